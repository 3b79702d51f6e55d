# Drives CMake; the build itself is CMake's. `make test` and `make demo`
# install what is missing first (scripts/setup.sh).
BUILD ?= build
JOBS ?= $(shell nproc)
HOST := $(BUILD)/host

.PHONY: all setup build test demo clean

all: build

setup:
	@scripts/setup.sh

build: setup
	cmake -S . -B $(HOST) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(HOST) -j $(JOBS)

test: build
	cd $(HOST) && ctest --output-on-failure -j $(JOBS)

demo: build
	@echo "libsta_jni.so: $(abspath $(HOST)/libsta_jni.so)"

clean:
	rm -rf $(BUILD)
