# Quick start: `make run` and `make test`. Every target installs missing Debian packages first.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps test-deps configure build run run-sample test test-asan test-tsan fuzz leakcheck bench \
  package format check-format tidy clean

all: build

deps:
	@./scripts/install_deps.sh

# What only the tests need: the browser of the page tests, the schema checker, the package checks.
test-deps:
	@./scripts/install_deps.sh --for-tests

configure: deps
	cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

# The demo: a broker of its own, the vehicle node and a fleet controller driving one order through it.
# The demo in one protocol version: make run VERSION=3.0.0 (2.0.0, 2.1.0 or 3.0.0; default 2.1.0).
VERSION ?= 2.1.0
run: deps
	VDA5050_VERSION=$(VERSION) ./scripts/run_demo.sh $(BUILD_DIR)

# The sample robot node of the core alone, until Ctrl-C.
run-sample: build
	$(BUILD_DIR)/bin/wiring_sample --params-file config/tavrel_params.yaml

test: test-deps build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

# The whole suite once more under AddressSanitizer + UndefinedBehaviorSanitizer, and its concurrency tests
# under ThreadSanitizer; the benchmarks' smoke runs only in the plain build. Sanitizer builds are optimised
# at -O1 with line tables only: they build in half the time of -O2 -g and their tests run no slower.
SANITIZER_FLAGS = -DTAVREL_BUILD_BENCHMARKS=OFF '-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG'
test-asan: test-deps
	$(MAKE) test BUILD_DIR=build-asan \
	  CMAKE_FLAGS="-DTAVREL_SANITIZE='address;undefined' $(SANITIZER_FLAGS) $(CMAKE_FLAGS)"

test-tsan: test-deps
	cmake -S . -B build-tsan -DTAVREL_SANITIZE=thread $(SANITIZER_FLAGS) $(CMAKE_FLAGS)
	cmake --build build-tsan -j $(JOBS) --target concurrency_tests
	cd build-tsan && ctest --output-on-failure -j $(JOBS) -L concurrency

# Each libFuzzer target for a bounded time (FUZZ_SECONDS each), built with clang in build-fuzz.
FUZZ_SECONDS ?= 60
fuzz:
	@./scripts/install_deps.sh clang libclang-rt-14-dev
	./scripts/run_fuzzers.sh build-fuzz $(FUZZ_SECONDS) $(CMAKE_FLAGS)

# wiring_sample under valgrind memcheck from start to SIGINT.
leakcheck: build
	@./scripts/install_deps.sh valgrind
	./scripts/leak_check.sh $(BUILD_DIR)

# The benchmark programs in full, with their ratio table.
bench: build
	./scripts/run_benchmarks.sh $(BUILD_DIR)

# Debian packages of the build: libtavrel0, libtavrel-dev, tavrel-vehicle, tavrel-fleetview, tavrel-tools.
package: build
	cd $(BUILD_DIR) && cpack -G DEB

# The tracked C++ files formatted as .clang-format says (in place), or only checked, as CI does.
format:
	@./scripts/install_deps.sh clang-format-14
	git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format-14 -i

check-format:
	@./scripts/install_deps.sh clang-format-14
	./scripts/check_format.sh

# clang-tidy with .clang-tidy over every tracked translation unit, on a compile database in build-tidy.
tidy:
	@./scripts/install_deps.sh clang clang-tidy-14
	./scripts/run_clang_tidy.sh build-tidy $(JOBS)

clean:
	rm -rf build build-asan build-tsan build-fuzz build-tidy
