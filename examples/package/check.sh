#!/usr/bin/env bash
# Proves that an installed stringset can be used: installs the library from a build directory into
# a temporary prefix, then builds and runs the program in this folder against that prefix twice,
# once through the CMake package (find_package) and once through pkg-config. It checks the library
# as that build made it (its compiler, flags and kind); tests/consumers/ covers the other ways to
# use it.
#
#   check.sh BUILD_DIR [CXX [EXTRA_FLAGS]]
#
# EXTRA_FLAGS go to the compiler and linker of both builds (for instance the sanitizer flags that
# the library was built with). Exit status 77: the CMake build passed, but pkg-config is missing.
set -euo pipefail

if [ $# -lt 1 ] || [ $# -gt 3 ]; then
  echo "usage: check.sh BUILD_DIR [CXX [EXTRA_FLAGS]]" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
cxx=${2:-c++}
extra=${3:-}
here=$(cd "$(dirname "$0")" && pwd)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
# The program chooses its language level; the package names none.
flags="-std=c++20 -Wall -Wextra -Wpedantic -Werror $extra"

step() { printf '== %s\n' "$*"; }

step "install $build into a temporary prefix"
cmake --install "$build" --prefix "$prefix" >"$work/install.log" || {
  cat "$work/install.log" >&2
  exit 1
}

step "CMake: find_package(stringset) and link stringset::stringset"
cmake -S "$here" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$extra" >"$work/configure.log" 2>&1 || {
  cat "$work/configure.log" >&2
  exit 1
}
cmake --build "$work/cmake-build" >"$work/build.log" 2>&1 || {
  cat "$work/build.log" >&2
  exit 1
}
"$work/cmake-build/app"

step "pkg-config: compile with pkg-config --cflags --libs stringset"
if ! command -v pkg-config >/dev/null 2>&1; then
  echo "skipped the pkg-config build: pkg-config is not installed (Debian: apt-get install -y pkg-config)" >&2
  exit 77
fi
pc=$(find "$prefix" -name stringset.pc -print -quit)
if [ -z "$pc" ]; then
  echo "FAIL: the install put no stringset.pc under the prefix" >&2
  exit 1
fi
export PKG_CONFIG_PATH
PKG_CONFIG_PATH=$(dirname "$pc")
# The flags must point into the prefix that the library was installed to; flags that point
# elsewhere would build against whatever happens to be installed there.
includedir=$(pkg-config --variable=includedir stringset)
libdir=$(pkg-config --variable=libdir stringset)
if [ ! -f "$includedir/stringset/StringSet.hpp" ] || [ "${includedir#"$prefix"}" = "$includedir" ] ||
  [ "${libdir#"$prefix"}" = "$libdir" ]; then
  echo "FAIL: stringset.pc does not follow its install prefix: it names includedir=$includedir" \
    "and libdir=$libdir, but the library was installed under $prefix. Its prefix is fixed when the" \
    "build is configured; it should be derived from the .pc file's own place (\${pcfiledir})." >&2
  exit 1
fi
make --no-print-directory -C "$work" -f "$here/Makefile" SRCDIR="$here" CXX="$cxx" CXXFLAGS="$flags" app-pc
# A shared library in the prefix is found at run time through the loader's path.
LD_LIBRARY_PATH=$libdir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH} "$work/app-pc"
