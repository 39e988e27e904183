# Sundrix: the commands a user or CI runs. See README.md.
#   make demo   install the native build's needs, build the programs, split a
#               sample file, join it back and show the result; split it with
#               recovery files and repair lost pieces with par2
#   make test   install everything, build both targets, run every test
#   make build  build the native and the Windows programs and their tests
#   make bench  measure splitting speed against md5sum, split and cp
#   make fuzz   run every fuzz target for FUZZ_SECONDS each (default 60)
#   make dist   build the release: a Debian package and a Windows zip in build/dist
# Each installs only the package groups of cmake/install-deps.sh it needs.
SHELL := /bin/bash
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=Release
# The tests are built unless a target needs only the programs (TESTS=OFF);
# the benchmark programs only by make bench.
TESTS := ON
BENCH := OFF
# What make native builds: everything unless TARGETS names some.
TARGETS :=
FUZZ_SECONDS ?= 60

.PHONY: all deps build native windows asan tsan test fuzz demo bench dist clean

all: build

# make deps: every group; the targets below name theirs.
deps:
	@bash cmake/install-deps.sh

build:
	@bash cmake/install-deps.sh native windows tests
	@$(MAKE) --no-print-directory native windows

native:
	cmake -S . -B $(BUILD)/native $(CMAKE_FLAGS) -DSUNDRIX_TESTS=$(TESTS) -DSUNDRIX_BENCH=$(BENCH) >/dev/null
	cmake --build $(BUILD)/native -j $(JOBS) $(if $(TARGETS),--target $(TARGETS))

windows:
	cmake -S . -B $(BUILD)/windows $(CMAKE_FLAGS) -DSUNDRIX_TESTS=$(TESTS) -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-w64-x86_64.cmake >/dev/null
	cmake --build $(BUILD)/windows -j $(JOBS)

asan:
	cmake -S . -B $(BUILD)/asan -DCMAKE_BUILD_TYPE=Debug -DSUNDRIX_SANITIZE=address,undefined >/dev/null
	cmake --build $(BUILD)/asan -j $(JOBS)

tsan:
	cmake -S . -B $(BUILD)/tsan -DCMAKE_BUILD_TYPE=Debug -DSUNDRIX_SANITIZE=thread >/dev/null
	cmake --build $(BUILD)/tsan -j $(JOBS) --target tsan_tests  # only what the tests labelled tsan run

test:
	@bash cmake/install-deps.sh native windows tests fuzz release
	@$(MAKE) --no-print-directory native windows asan tsan
	@bash tests/run.sh $(BUILD)

fuzz:
	@bash cmake/install-deps.sh native fuzz
	@bash tests/fuzz/run.sh $(BUILD) $(FUZZ_SECONDS)

demo:
	@bash cmake/install-deps.sh native demo
	@$(MAKE) --no-print-directory native TESTS=OFF TARGETS="Sundrix_Console Sundrix_Join"
	@bash cmake/demo.sh $(BUILD)/native/bin

bench:
	@bash cmake/install-deps.sh native bench
	@$(MAKE) --no-print-directory native TESTS=OFF BENCH=ON
	@bash bench/run.sh $(BUILD)

dist:
	@bash cmake/install-deps.sh native windows release
	@$(MAKE) --no-print-directory native windows TESTS=OFF
	@bash packaging/dist.sh $(BUILD)
	@ls -l $(BUILD)/dist

clean:
	rm -rf $(BUILD)
