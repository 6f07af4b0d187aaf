// A registry file and the namespaces it gives to paths and to a tree. The input is the TOML
// text, then any number of paths, separated by NUL bytes. Loading reads a real file, so each
// input writes the text into a directory of its own first; the paths that stay inside that
// directory are also made as empty files there, for resolve_files to walk.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz_support.h"
#include "registry/namespace_registry.h"
#include "registry/path_text.h"
#include "registry/registry_file.h"
#include "registry/resolve_files.h"

using namespace tev;
namespace fs = std::filesystem;

namespace {

// A directory of the input's own, gone when the input is done: a run that is stopped from
// outside (a fork, a merge, a time limit) then leaves at most one behind.
struct ScratchTree {
  fs::path dir;
  ScratchTree() {
    std::string pattern = (fs::temp_directory_path() / "tev-fuzz-registry-XXXXXX").string();
    if (!mkdtemp(pattern.data())) fuzz::fail("a scratch directory can be made");
    dir = pattern;
    fs::create_directories(dir / "src" / "core");
  }
  ~ScratchTree() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // An empty file at `relative` when it is a short relative path without "..";
  // anything the file system refuses is left out.
  void add_file(std::string_view relative) const {
    const fs::path path(relative);
    if (relative.empty() || relative.size() > 200 || path.is_absolute()) return;
    for (const auto& component : path) {
      if (component == "..") return;
    }
    std::error_code ec;
    fs::create_directories((dir / path).parent_path(), ec);
    if (!ec) std::ofstream(dir / path, std::ios::binary | std::ios::app);
  }
};

// resolve_files in both modes: the lenient one fails only where the tree or a pattern does,
// the strict one agrees with it wherever it answers, and every file is listed once, in order.
void check_resolution(const registry::NamespaceRegistry& loaded) {
  auto lenient = registry::resolve_files(loaded, false);
  if (!lenient) {
    fuzz::check(lenient.error().kind != registry::RegistryError::AmbiguousNamespace,
                "without the ambiguity check no tie fails", lenient.error().message());
    return;
  }
  for (std::size_t i = 0; i < lenient->size(); ++i) {
    const fs::path& path = (*lenient)[i].path;
    fuzz::check(fs::is_regular_file(fs::symlink_status(path)), "only regular files are listed", path.native());
    fuzz::check(path.lexically_relative(loaded.root).begin()->native() != "..", "files lie below the root",
                path.native());
    if (i > 0) {
      fuzz::check(registry::component_less((*lenient)[i - 1].path.native(), path.native()),
                  "files are listed once, sorted", path.native());
    }
  }
  auto strict = registry::resolve_files(loaded, true);
  if (!strict) return;
  fuzz::check(strict->size() == lenient->size(), "both modes list the same files");
  for (std::size_t i = 0; i < strict->size(); ++i) {
    fuzz::check((*strict)[i].path == (*lenient)[i].path && (*strict)[i].namespace_ == (*lenient)[i].namespace_,
                "both modes agree where neither fails", (*strict)[i].path.native());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = fuzz::split_parts(data, size);
  const ScratchTree tree;
  const fs::path file = tree.dir / registry::kRegistryFileName;
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(parts[0].data(), static_cast<std::streamsize>(parts[0].size()));
  }
  auto loaded = registry::from_file(file);
  if (!loaded) return 0;
  for (std::size_t i = 1; i < parts.size(); ++i) {
    auto lenient = registry::namespace_for(*loaded, parts[i], false);
    fuzz::check(lenient.has_value(), "without the ambiguity check every path gets a namespace");
    auto strict = registry::namespace_for(*loaded, parts[i], true);
    if (strict) fuzz::check(*strict == *lenient, "both modes agree where neither fails");
    tree.add_file(parts[i]);
  }
  check_resolution(*loaded);
  return 0;
}
