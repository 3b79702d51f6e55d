# Drives CMake; the build itself is CMake's. `make test` and `make demo`
# install what is missing first (scripts/setup.sh).
BUILD ?= build
JOBS ?= $(shell nproc)
HOST := $(BUILD)/host
BENCH := $(BUILD)/bench

.PHONY: all setup build test bench demo clean

all: build

setup:
	@scripts/setup.sh

# The test build compiles the benchmarks too (a few seconds), so that a
# broken bench is caught; only `make bench` runs them.
build: setup
	cmake -S . -B $(HOST) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSTA_BUILD_BENCH=ON
	cmake --build $(HOST) -j $(JOBS)

test: build
	cd $(HOST) && ctest --output-on-failure -j $(JOBS)

# Benchmarks: an optimised build tree of their own; writes BENCHMARKS.md.
bench: setup
	cmake -S . -B $(BENCH) -DCMAKE_BUILD_TYPE=Release -DSTA_BUILD_TESTS=OFF -DSTA_BUILD_BENCH=ON
	cmake --build $(BENCH) -j $(JOBS)
	python3 bench/run_bench.py $(BENCH)/bench/bench_config.json BENCHMARKS.md

# The demo needs the library, sta-dump and the Java classes, nothing else.
demo: setup
	cmake -S . -B $(HOST) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(HOST) -j $(JOBS) --target sta_jni sta-dump sta-pushd sta_demo
	scripts/demo.sh $(HOST)

clean:
	rm -rf $(BUILD)
