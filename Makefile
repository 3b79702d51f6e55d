# Drives CMake; the build itself is CMake's. `make test` and `make demo`
# install what is missing first (scripts/setup.sh).
#
# `make test` builds and runs five trees under $(BUILD), each with the
# library checks (CTest label library: exports, ELF headers):
#   host   the library with its C++ and Java tests (g++)
#   asan   the C++ tests and the fuzzers under AddressSanitizer and
#          UndefinedBehaviorSanitizer (clang); each fuzzer runs FUZZ_SECONDS
#   tsan   the threaded tests (*_threads_test) under ThreadSanitizer (clang)
#   armhf  the library, the C++ tests and the Java tests for 32-bit ARM, run
#          under qemu-arm (the Java tests in Debian's armhf JVM)
#   libcxx the library and the C++ tests linked as the NDK links: clang,
#          libc++, lld, --no-undefined-version
# `make fuzz FUZZ_SECONDS=600` runs only the fuzzers, for longer.
# `make docs` writes the Java API reference (javadoc, doclint on, warnings
# fail it); `make test-host` runs it first.
BUILD ?= build
JOBS ?= $(shell n=$$(nproc); echo $$((n < 4 ? n : 4)))
FUZZ_SECONDS ?= 20

HOST := $(BUILD)/host
ASAN := $(BUILD)/asan
TSAN := $(BUILD)/tsan
ARMHF := $(BUILD)/armhf
LIBCXX := $(BUILD)/libcxx
BENCH := $(BUILD)/bench
APPLINK := $(BUILD)/applink

CLANG := -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DSTA_BUILD_JAVA=OFF
ASAN_CONFIG := $(CLANG) -DSTA_SANITIZE=address,undefined -DSTA_FUZZ=ON -DSTA_FUZZ_SECONDS=$(FUZZ_SECONDS)
TSAN_CONFIG := $(CLANG) -DSTA_SANITIZE=thread -DSTA_TESTS_MATCHING='_threads_test$$'
ARMHF_CONFIG := -DCMAKE_TOOLCHAIN_FILE=cmake/armhf.cmake
# GoogleTest is built from source there: Debian's is built for libstdc++.
LIBCXX_LINK := -stdlib=libc++ -fuse-ld=lld
LIBCXX_CONFIG := $(CLANG) -DSTA_APP_LINK=ON -DCMAKE_CXX_FLAGS=-stdlib=libc++ -DCMAKE_EXE_LINKER_FLAGS='$(LIBCXX_LINK)' \
  -DCMAKE_SHARED_LINKER_FLAGS='$(LIBCXX_LINK) -Wl,--no-undefined-version' -DSTA_GTEST_SOURCE=/usr/src/googletest

export UBSAN_OPTIONS ?= print_stacktrace=1

# $(call tree,DIR,OPTIONS): configure and build one tree.
tree = cmake -S . -B $(1) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(2) && cmake --build $(1) -j $(JOBS)
# $(call run,DIR,CTEST OPTIONS): run its tests.
run = cd $(1) && ctest --output-on-failure -j $(JOBS) $(2)

.PHONY: all setup build docs test test-host test-asan test-tsan test-armhf test-libcxx fuzz bench demo clean

all: build

setup:
	@scripts/setup.sh

# The test build compiles the benchmarks too (a few seconds), so that a
# broken bench is caught; only `make bench` runs them.
build: setup
	$(call tree,$(HOST),-DSTA_BUILD_BENCH=ON)

test: test-host test-asan test-tsan test-armhf test-libcxx

test-host: build docs
	$(call run,$(HOST))

# The API reference of every public class in java/src, into $(BUILD)/docs;
# any doclint warning (a missing @param, a broken link, bad HTML) fails it.
JAVADOC := javadoc -Xdoclint:all -Werror -quiet -encoding UTF-8
docs: setup
	$(JAVADOC) -d $(BUILD)/docs -sourcepath java/src $$(find java/src -name '*.java')

test-asan: setup
	$(call tree,$(ASAN),$(ASAN_CONFIG))
	$(call run,$(ASAN))

test-tsan: setup
	$(call tree,$(TSAN),$(TSAN_CONFIG))
	$(call run,$(TSAN),-L 'threads|library')

test-armhf: setup
	$(call tree,$(ARMHF),$(ARMHF_CONFIG))
	$(call run,$(ARMHF))

test-libcxx: setup
	$(call tree,$(LIBCXX),$(LIBCXX_CONFIG))
	$(call run,$(LIBCXX))

fuzz: setup
	$(call tree,$(ASAN),$(ASAN_CONFIG))
	$(call run,$(ASAN),-L fuzz)

# Benchmarks: an optimised build tree of their own; writes BENCHMARKS.md from
# one run, with the size of the library linked as an app links it (tree
# $(APPLINK): the libcxx tree's link, the library only). `make bench PIN=2-5`
# runs the bench programs on those CPUs only (taskset -c), and BENCHMARKS.md
# says so.
PIN ?=
bench: setup
	cmake -S . -B $(BENCH) -DCMAKE_BUILD_TYPE=Release -DSTA_BUILD_TESTS=OFF -DSTA_BUILD_BENCH=ON
	cmake --build $(BENCH) -j $(JOBS)
	cmake -S . -B $(APPLINK) --no-warn-unused-cli -DCMAKE_BUILD_TYPE=RelWithDebInfo $(LIBCXX_CONFIG) -DSTA_BUILD_TESTS=OFF
	cmake --build $(APPLINK) -j $(JOBS) --target sta_jni
	python3 bench/run_bench.py $(if $(PIN),--pin $(PIN)) --app-lib $(APPLINK)/libsta_jni.so \
	  $(BENCH)/bench/bench_config.json BENCHMARKS.md

# The demo needs the library, sta-dump and the Java classes, nothing else.
demo: setup
	cmake -S . -B $(HOST) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(HOST) -j $(JOBS) --target sta_jni sta-dump sta-pushd sta_demo
	scripts/demo.sh $(HOST)

clean:
	rm -rf $(BUILD)
