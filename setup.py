"""Builds the extension module with the project's own CMake build."""
import os
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        source = os.path.dirname(os.path.abspath(__file__))
        build = os.path.abspath(os.path.join(self.build_temp, "cmake"))
        subprocess.check_call(["cmake", "-S", source, "-B", build, "-G", "Ninja",
                               "-DCMAKE_BUILD_TYPE=Release", "-DTEV_BENCH=OFF",
                               f"-DPython3_EXECUTABLE={sys.executable}"])
        subprocess.check_call(["cmake", "--build", build, "--target", "tev_dsl"])
        target = self.get_ext_fullpath(ext.name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        built = next(f for f in os.listdir(os.path.join(build, "python"))
                     if f.startswith("tev_dsl") and f.endswith(".so"))
        self.copy_file(os.path.join(build, "python", built), target)
        # The types: the stub beside the module (pyright, and mypy on a search path), and the
        # same file as a stub-only package, the one form mypy finds in site-packages for a
        # module that is not a package.
        stub = os.path.join(build, "python", "tev_dsl.pyi")
        self.copy_file(stub, os.path.join(os.path.dirname(target), "tev_dsl.pyi"))
        stubs_package = os.path.join(os.path.dirname(target), "tev_dsl-stubs")
        os.makedirs(stubs_package, exist_ok=True)
        self.copy_file(stub, os.path.join(stubs_package, "__init__.pyi"))


setup(ext_modules=[Extension("tev_dsl", sources=[])], cmdclass={"build_ext": CMakeBuild})
