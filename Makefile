# Sundrix: the commands a user or CI runs. See README.md.
#   make demo   install, build, split a sample file and show the result
#   make test   install, build both targets, run every test
#   make build  build the native and the Windows programs
#   make bench  measure splitting speed against md5sum, split and cp
#   make fuzz   run every fuzz target for FUZZ_SECONDS each (default 60)
#   make dist   build the release: a Debian package and a Windows zip in build/dist
SHELL := /bin/bash
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=Release
# The benchmark programs are built in the native build only by make bench.
BENCH := OFF
FUZZ_SECONDS ?= 60

.PHONY: all deps build native windows asan tsan test fuzz demo bench dist clean

all: build

deps:
	@bash cmake/install-deps.sh

build: deps native windows

native:
	cmake -S . -B $(BUILD)/native $(CMAKE_FLAGS) -DSUNDRIX_BENCH=$(BENCH) >/dev/null
	cmake --build $(BUILD)/native -j $(JOBS)

windows:
	cmake -S . -B $(BUILD)/windows $(CMAKE_FLAGS) -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-w64-x86_64.cmake >/dev/null
	cmake --build $(BUILD)/windows -j $(JOBS)

asan:
	cmake -S . -B $(BUILD)/asan -DCMAKE_BUILD_TYPE=Debug -DSUNDRIX_SANITIZE=address,undefined >/dev/null
	cmake --build $(BUILD)/asan -j $(JOBS)

tsan:
	cmake -S . -B $(BUILD)/tsan -DCMAKE_BUILD_TYPE=Debug -DSUNDRIX_SANITIZE=thread >/dev/null
	cmake --build $(BUILD)/tsan -j $(JOBS)

test: deps native windows asan tsan
	@bash tests/run.sh $(BUILD)

fuzz: deps
	@bash tests/fuzz/run.sh $(BUILD) $(FUZZ_SECONDS)

demo: deps native
	@bash cmake/demo.sh $(BUILD)/native/bin

bench: BENCH := ON
bench: deps native
	@bash bench/run.sh $(BUILD)

dist: deps native windows
	@bash packaging/dist.sh $(BUILD)
	@ls -l $(BUILD)/dist

clean:
	rm -rf $(BUILD)
