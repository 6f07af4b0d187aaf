# Entry points for developers and CI. Every target installs what is missing first.
PYTHON     ?= /usr/bin/python3
BUILD      ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
FUZZ_CXX   ?= clang++-16
# Seconds per fuzz target; FUZZ_TARGETS picks some (default: all); FUZZ_SEED fixes the seed.
FUZZ_SECONDS ?= 60
FUZZ_TARGETS ?=
FUZZ_SEED    ?=
JOBS       ?= $(shell nproc)

CMAKE_ARGS = -G Ninja -DPython3_EXECUTABLE=$(PYTHON)
CONFIGURE  = cmake -S . -B $(BUILD) $(CMAKE_ARGS) -DCMAKE_BUILD_TYPE=Release >/dev/null

.PHONY: deps build build-module build-tests build-bench build-asan build-fuzz example test test-asan \
  fuzz bench clean

deps:
	@scripts/install-deps

# Each command builds what it runs: the module alone, the tests and what they check, or the
# benchmarks. `build` builds all of it.
build: deps
	@$(CONFIGURE)
	@cmake --build $(BUILD) -j $(JOBS)

build-module: deps
	@$(CONFIGURE)
	@cmake --build $(BUILD) -j $(JOBS) --target tev_dsl

build-tests: deps
	@$(CONFIGURE)
	@cmake --build $(BUILD) -j $(JOBS) --target tev_test_targets

build-bench: deps
	@$(CONFIGURE)
	@cmake --build $(BUILD) -j $(JOBS) --target tev_dsl tev_bench

build-asan: deps
	@cmake -S . -B $(ASAN_BUILD) $(CMAKE_ARGS) -DCMAKE_BUILD_TYPE=Debug -DTEV_SANITIZE=ON -DTEV_BENCH=OFF >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS) --target tev_test_targets

build-fuzz: deps
	@cmake -S . -B $(FUZZ_BUILD) $(CMAKE_ARGS) -DCMAKE_CXX_COMPILER=$(FUZZ_CXX) -DCMAKE_BUILD_TYPE=Debug \
	  -DTEV_FUZZ=ON -DTEV_BENCH=OFF >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS) --target tev_fuzz

example: build-module
	PYTHONPATH=$(BUILD)/python $(PYTHON) examples/quickstart.py

# Last, the types: the stub beside the module must match the module (stubtest), and the
# examples must type-check against it.
test: build-tests
	ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure
	PYTHONPATH=$(BUILD)/python $(PYTHON) -m pytest -q tests/python
	cd $(BUILD) && MYPYPATH=python PYTHONPATH=python $(PYTHON) -m mypy.stubtest tev_dsl
	MYPYPATH=$(BUILD)/python $(PYTHON) -m mypy --strict --cache-dir $(BUILD)/mypy-cache examples/*.py

# The interpreter is not instrumented, so the sanitizer runtime must be loaded first and
# Python's own allocator turned off for ASan to see every block.
test-asan: build-asan
	ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(ASAN_BUILD) -j $(JOBS) --output-on-failure
	LD_PRELOAD="$$($(CXX) -print-file-name=libasan.so) $$($(CXX) -print-file-name=libubsan.so)" \
	  PYTHONMALLOC=malloc ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  PYTHONPATH=$(ASAN_BUILD)/python $(PYTHON) -m pytest -q -p no:cacheprovider tests/python

fuzz: build-fuzz
	FUZZ_SECONDS=$(FUZZ_SECONDS) FUZZ_SEED=$(FUZZ_SEED) FUZZ_JOBS=$(JOBS) \
	  fuzz/run $(FUZZ_BUILD) $(FUZZ_TARGETS)

bench: build-bench
	$(PYTHON) bench/run.py $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
