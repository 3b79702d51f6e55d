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

# The demo needs the library, sta-dump and the Java classes, nothing else.
demo: setup
	cmake -S . -B $(HOST) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(HOST) -j $(JOBS) --target sta_jni sta-dump sta-pushd sta_demo
	scripts/demo.sh $(HOST)

clean:
	rm -rf $(BUILD)
