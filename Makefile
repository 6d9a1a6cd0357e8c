# Thin driver over CMake. `make run` builds and runs the self-check; `make test` builds and runs every test.
BUILD ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

define need
	@command -v $(1) >/dev/null 2>&1 || { echo "error: '$(1)' not found; install it (Debian: apt-get install -y $(2))" >&2; exit 1; }
endef

.PHONY: all configure build run test bench bench-plot clean

all: build

configure:
	$(call need,cmake,cmake)
	$(call need,c++,g++)
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DSTRINGSET_WERROR=ON $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/bin/stringset-selfcheck

test: build
	$(call need,ctest,cmake)
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

bench:
	bash bench/run.sh

bench-plot:
	bash bench/plot.sh

clean:
	rm -rf $(BUILD)
