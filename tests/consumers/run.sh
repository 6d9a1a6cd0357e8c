#!/usr/bin/env bash
# Builds programs that use stringset the ways other projects do, and runs them. Each mode builds the
# library from the source tree in a temporary folder with the compiler it is given, so it tests the
# sources whatever the build that runs it was configured with.
#
#   run.sh SOURCE_DIR installed CXX [probe]
#       The library, static and shared, installed into a temporary prefix. Consumers of the installed
#       package through find_package and through pkg-config, static and shared, C++20 and C++23, and
#       a C++17 build that must stop at the header's #error. With `probe`, also checks that the shared
#       library exports every public function (check_exports.sh).
#   run.sh SOURCE_DIR subdirectory CXX static|shared 20|23
#   run.sh SOURCE_DIR fetchcontent CXX static|shared 20|23
#       A project that includes stringset with add_subdirectory, or with FetchContent from a git
#       clone of the source tree's committed HEAD, and installs and exports a target of its own
#       that links it.
#
# Exit status 77: skipped, with the reason on standard error (the compiler is not installed, or the
# source tree is not a git checkout).
set -euo pipefail

if [ $# -lt 3 ]; then
  echo "usage: run.sh SOURCE_DIR installed|subdirectory|fetchcontent CXX [...]" >&2
  exit 2
fi
src=$(cd "$1" && pwd)
mode=$2
cxx=$3
shift 3
if [ -z "$cxx" ] || ! command -v "$cxx" >/dev/null 2>&1; then
  echo "NOTICE: skipped: the compiler '${cxx:-clang++}' is not installed (Debian: apt-get install -y clang-14)" >&2
  exit 77
fi
cxx=$(command -v "$cxx")

here=$(cd "$(dirname "$0")" && pwd)
app=$src/examples/package
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
jobs=${CONSUMER_JOBS:-4}
warnings="-Wall -Wextra -Wpedantic -Werror"
have_pc=$(command -v pkg-config || true)
skipped=0
major=$(sed -n 's/^project(stringset VERSION \([0-9]*\)\..*/\1/p' "$src/CMakeLists.txt")

step() { printf '== %s\n' "$*"; }
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
# quiet LOG COMMAND...: runs COMMAND with its output in LOG; on failure shows LOG and fails.
quiet() {
  local log=$1
  shift
  "$@" >"$log" 2>&1 || {
    cat "$log" >&2
    fail "$*"
  }
}

# std_flag LEVEL: the compiler's flag for C++LEVEL (clang 14 knows C++23 as c++2b).
std_flag() {
  local flag
  for flag in "-std=c++$1" "-std=c++2b"; do
    if echo 'int main() {}' | "$cxx" "$flag" -x c++ -fsyntax-only - 2>/dev/null; then
      echo "$flag"
      return
    fi
  done
  fail "$cxx knows no flag for C++$1"
}

# newer_flag LEVEL: the define with which app.cpp checks that a C++23 build stayed C++23.
newer_flag() { [ "$1" -le 20 ] || echo "-DSTRINGSET_EXPECT_NEWER_THAN_CXX20"; }

# check_linkage PROGRAM static|shared: a shared link needs libstringset.so.MAJOR, a static one none.
check_linkage() {
  local needed
  needed=$(readelf -dW "$1" | sed -n 's/.*(NEEDED).*\[\(libstringset[^]]*\)\].*/\1/p')
  if [ "$2" = shared ]; then
    [ "$needed" = "libstringset.so.$major" ] ||
      fail "$(basename "$1") should need libstringset.so.$major, but needs '${needed:-no libstringset}'"
  else
    [ -z "$needed" ] || fail "$(basename "$1") should hold the static library, but needs $needed"
  fi
}

# cmake_consumer NAME KIND STD COMPONENT: examples/package through find_package.
cmake_consumer() {
  local name=$1 kind=$2 std=$3 component=$4 dir=$work/$1
  step "find_package, ${component:-no component} (the $kind library), C++$std, $(basename "$cxx")"
  quiet "$work/$name.log" cmake -S "$app" -B "$dir" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_CXX_STANDARD="$std" -DCMAKE_CXX_STANDARD_REQUIRED=ON -DCMAKE_CXX_EXTENSIONS=OFF \
    -DCMAKE_CXX_FLAGS="$warnings" -DSTRINGSET_KIND="$component"
  grep -q "stringset .* from $prefix/" "$work/$name.log" || fail "find_package found another stringset: $(grep 'stringset .* from' "$work/$name.log")"
  quiet "$work/$name-build.log" cmake --build "$dir"
  check_linkage "$dir/app" "$kind"
  "$dir/app"
}

# pc_consumer NAME KIND STD: examples/package's Makefile through pkg-config.
pc_consumer() {
  local name=$1 kind=$2 std=$3 dir=$work/$1 target=app-pc
  if [ -z "$have_pc" ]; then
    echo "NOTICE: skipped the pkg-config build ($kind, C++$std): pkg-config is not installed" >&2
    skipped=1
    return
  fi
  [ "$kind" = static ] && target=app-pc-static
  step "pkg-config, the $kind library, C++$std, $(basename "$cxx")"
  mkdir -p "$dir"
  quiet "$work/$name.log" make --no-print-directory -C "$dir" -f "$app/Makefile" SRCDIR="$app" CXX="$cxx" \
    CXXFLAGS="$(std_flag "$std") $(newer_flag "$std") $warnings" "$target"
  check_linkage "$dir/$target" "$kind"
  LD_LIBRARY_PATH=$prefix/lib "$dir/$target"
}

# pre_cxx20: a C++17 build stops at the header's one clear line, not in a cascade of errors.
pre_cxx20() {
  step "C++17: the header stops the compiler with its #error, $(basename "$cxx")"
  local out=$work/cxx17.log
  if "$cxx" -std=c++17 -I"$prefix/include" -fsyntax-only "$app/app.cpp" >"$out" 2>&1; then
    fail "a C++17 build of a stringset consumer compiled"
  fi
  local first
  first=$(grep -m 1 'error:' "$out" || true)
  case $first in
  *"stringset needs C++20 or later"*) ;;
  *)
    cat "$out" >&2
    fail "the first error of a C++17 build is not the header's #error"
    ;;
  esac
  # The #error, and the stop right after it.
  if [ "$(grep -c 'error:' "$out")" -gt 2 ]; then
    cat "$out" >&2
    fail "the C++17 build went on past the #error"
  fi
  echo "$first"
}

installed() {
  local probe=${1:-}
  prefix=$work/prefix
  step "build the library with $(basename "$cxx"), static and shared, and install it into a temporary prefix"
  quiet "$work/lib.log" cmake -S "$src" -B "$work/lib" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE= \
    -DBUILD_SHARED_LIBS=ON -DSTRINGSET_BUILD_STATIC_AND_SHARED=ON -DSTRINGSET_WERROR=ON \
    -DSTRINGSET_BUILD_TESTS=OFF -DSTRINGSET_BUILD_SELFCHECK=OFF -DSTRINGSET_BUILD_EXAMPLES=OFF -DSTRINGSET_BUILD_TOOLS=OFF \
    -DSTRINGSET_EXPORTS_PROBE="$([ "$probe" = probe ] && echo ON || echo OFF)" -DCMAKE_INSTALL_LIBDIR=lib
  quiet "$work/lib-build.log" cmake --build "$work/lib" -j "$jobs"
  quiet "$work/install.log" cmake --install "$work/lib" --prefix "$prefix"

  step "the shared library carries its major version"
  local soname
  soname=$(readelf -dW "$prefix/lib/libstringset.so" | sed -n 's/.*(SONAME).*\[\(.*\)\].*/\1/p')
  [ "$soname" = "libstringset.so.$major" ] || fail "SONAME is '$soname', not libstringset.so.$major"
  [ -f "$prefix/lib/libstringset.a" ] || fail "the static library was not installed"
  echo "SONAME $soname"
  if [ "$probe" = probe ]; then
    step "the shared library exports the public interface, and nothing else"
    quiet "$work/probe.log" cmake --build "$work/lib" -j "$jobs" --target stringset_exports_probe
    bash "$here/check_exports.sh" "$prefix/lib/libstringset.so" \
      "$(find "$work/lib" -name 'libstringset_exports_probe.a' -print -quit)" "$prefix"/include/stringset/*.hpp
  fi

  export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
  if [ -n "$have_pc" ]; then
    step "pkg-config: no -std= flag, and the language level as a variable"
    local cflags
    cflags=$(pkg-config --cflags stringset)
    case $cflags in *-std=*) fail "pkg-config --cflags names a language level: $cflags" ;; esac
    [ "$(pkg-config --variable=cxxstd stringset)" = c++20 ] || fail "stringset.pc has no cxxstd=c++20"
    echo "Cflags: $cflags"
  fi

  # Between the two compilers, each way of linking meets both levels.
  if [[ $(basename "$cxx") == clang* ]]; then
    cmake_consumer cmake-shared-20 shared 20 shared
    cmake_consumer cmake-static-23 static 23 static
    pc_consumer pc-static-20 static 20
    pc_consumer pc-shared-23 shared 23
  else
    cmake_consumer cmake-static-20 static 20 ""
    cmake_consumer cmake-shared-23 shared 23 shared
    pc_consumer pc-shared-20 shared 20
    pc_consumer pc-static-23 static 23
  fi
  pre_cxx20
}

embedded() {
  local how=$1 kind=$2 std=$3
  local args=(-DSTRINGSET_FROM="$how" -DSTRINGSET_APP="$app/app.cpp")
  if [ "$how" = fetchcontent ]; then
    if ! git -C "$src" rev-parse --verify -q HEAD >/dev/null 2>&1; then
      echo "NOTICE: skipped: $src is not a git checkout with a commit, so FetchContent has nothing to clone" >&2
      exit 77
    fi
    local head
    head=$(git -C "$src" rev-parse HEAD)
    step "a bare clone of $src at $(git -C "$src" rev-parse --short HEAD), for FetchContent"
    if [ -n "$(git -C "$src" status --porcelain --untracked-files=no 2>/dev/null)" ]; then
      echo "NOTICE: FetchContent builds the committed HEAD; changes not yet committed are not in this test"
    fi
    quiet "$work/clone.log" git clone -q --bare "$src" "$work/stringset.git"
    args+=(-DSTRINGSET_GIT_URL="file://$work/stringset.git" -DSTRINGSET_GIT_TAG="$head")
  else
    args+=(-DSTRINGSET_SOURCE_DIR="$src")
  fi
  local shared=OFF
  [ "$kind" = shared ] && shared=ON
  step "$how, the $kind library, C++$std, $(basename "$cxx")"
  quiet "$work/configure.log" cmake -S "$here/project" -B "$work/build" "${args[@]}" -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_BUILD_TYPE= -DBUILD_SHARED_LIBS="$shared" -DCMAKE_CXX_STANDARD="$std" -DCMAKE_CXX_STANDARD_REQUIRED=ON \
    -DCMAKE_CXX_EXTENSIONS=OFF -DCMAKE_CXX_FLAGS="$warnings" -DCMAKE_INSTALL_LIBDIR=lib
  quiet "$work/build.log" cmake --build "$work/build" -j "$jobs"
  check_linkage "$work/build/app" "$kind"
  "$work/build/app"

  step "$how: the project installs its own exported target, and stringset with it"
  quiet "$work/install.log" cmake --install "$work/build" --prefix "$work/prefix"
  local f
  for f in lib/cmake/wordlist/wordlistTargets.cmake lib/cmake/stringset/stringsetConfig.cmake \
    "lib/cmake/stringset/stringset-$kind-targets.cmake" include/stringset/StringSet.hpp \
    include/stringset/Version.hpp lib/pkgconfig/stringset.pc; do
    [ -f "$work/prefix/$f" ] || fail "the install of the embedding project has no $f"
  done
  if [ "$kind" = shared ]; then
    [ -e "$work/prefix/lib/libstringset.so.$major" ] || fail "the install has no libstringset.so.$major"
  else
    [ -f "$work/prefix/lib/libstringset.a" ] || fail "the install has no libstringset.a"
  fi
  echo "installed: wordlist's exported target, and stringset's library, headers and package files"
}

case $mode in
installed) installed "$@" ;;
subdirectory | fetchcontent)
  [ $# -eq 2 ] || fail "usage: run.sh SOURCE_DIR $mode CXX static|shared 20|23"
  embedded "$mode" "$1" "$2"
  ;;
*)
  echo "unknown mode: $mode" >&2
  exit 2
  ;;
esac
if [ "$skipped" -ne 0 ]; then
  echo "consumers ($mode): passed, but some builds were skipped (see the notices)"
  exit 77
fi
echo "consumers ($mode): all passed"
