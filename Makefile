# Thin driver over CMake.
#   make run       build the self-check program alone and run it (no GoogleTest needed)
#   make test      build everything and run every test
#   make docs      the API reference, at $(BUILD)/docs/html/index.html (needs doxygen)
#   make package   the Debian package $(BUILD)/libstringset-dev_<version>_<arch>.deb
BUILD ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

define need
	@command -v $(1) >/dev/null 2>&1 || { echo "error: '$(1)' not found; install it (Debian: apt-get install -y $(2))" >&2; exit 1; }
endef

.PHONY: all configure build run test docs package bench bench-plot clean

all: build

configure:
	$(call need,cmake,cmake)
	$(call need,c++,g++)
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DSTRINGSET_WERROR=ON $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: configure
	cmake --build $(BUILD) -j $(JOBS) --target stringset-selfcheck
	./$(BUILD)/bin/stringset-selfcheck

test: build
	$(call need,ctest,cmake)
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

docs: configure
	$(call need,doxygen,doxygen)
	cmake --build $(BUILD) --target docs

package: override CMAKE_FLAGS += -DSTRINGSET_BUILD_STATIC_AND_SHARED=ON
package: build
	$(call need,dpkg-deb,dpkg)
	cd $(BUILD) && cpack -G DEB

bench:
	bash bench/run.sh

bench-plot:
	bash bench/plot.sh

clean:
	rm -rf $(BUILD)
