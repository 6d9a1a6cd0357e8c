# Thin driver over CMake.
#   make run       build the self-check program alone and run it (no GoogleTest needed)
#   make test      build everything and run every test
#   make docs      the API reference, at $(BUILD)/docs/html/index.html (needs doxygen)
#   make package   the Debian packages libstringset0, libstringset-dev and stringset-tools, in
#                  $(PACKAGE_BUILD)/<package>_<version>_<arch>.deb
#   make python    the Python module, into $(BUILD)/python/ (needs pybind11-dev and python3-dev)
BUILD ?= build
# The packages' own build: Release for /usr (the multiarch libdir), shared with the static library
# beside it, without the internal asserts, the tests, the self-check program or the examples.
PACKAGE_BUILD ?= build-package
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

define need
	@command -v $(1) >/dev/null 2>&1 || { echo "error: '$(1)' not found; install it (Debian: apt-get install -y $(2))" >&2; exit 1; }
endef

.PHONY: all configure build run test docs package python bench bench-plot clean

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

package:
	$(call need,cmake,cmake)
	$(call need,c++,g++)
	$(call need,dpkg-deb,dpkg)
	$(call need,file,file)
	cmake -S . -B $(PACKAGE_BUILD) -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DBUILD_SHARED_LIBS=ON \
	  -DSTRINGSET_BUILD_STATIC_AND_SHARED=ON -DSTRINGSET_ASSERTS=OFF -DSTRINGSET_BUILD_TESTS=OFF \
	  -DSTRINGSET_BUILD_SELFCHECK=OFF -DSTRINGSET_BUILD_EXAMPLES=OFF $(CMAKE_FLAGS)
	cmake --build $(PACKAGE_BUILD) -j $(JOBS)
	rm -f $(PACKAGE_BUILD)/*.deb
	cd $(PACKAGE_BUILD) && cpack -G DEB

python: configure
	cmake --build $(BUILD) -j $(JOBS) --target stringset-python

bench:
	bash bench/run.sh

bench-plot:
	bash bench/plot.sh

clean:
	rm -rf $(BUILD)
