#!/usr/bin/env bash
# Verification after the plain test run: the test suite under sanitizers, a compiler matrix with
# warnings as errors, valgrind, static analysis, the format check, a short fuzzing run and the
# benchmarks' smoke mode. Every step runs even when an earlier one failed; the script exits non-zero
# when any did, and lists them at the end.
#
# Usage: bash .ci/verify.sh [STEP...]   (steps: asan tsan gcc clang valgrind tidy cppcheck format docs
# deb fuzz filefuzz bench; default all). FUZZ_SECONDS sets the length of the fuzzing run (default 120),
# FILE_FUZZ_SECONDS that of the set-file fuzzing run (default 60).
#
# docs builds the API reference (Doxygen, warnings as errors). deb builds the Debian package with
# `cpack`, installs it into this machine with apt-get (as root), builds the example consumer against
# /usr through CMake and pkg-config, and removes the package again, whatever happened.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

jobs=$(nproc 2>/dev/null || echo 2)
fuzz_seconds=${FUZZ_SECONDS:-120}
file_fuzz_seconds=${FILE_FUZZ_SECONDS:-60}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}

failed=()
timings=()

# run_step NAME FUNCTION: runs one step, notes its time and whether it failed.
run_step() {
  local name=$1 fn=$2 start=$SECONDS
  echo
  echo "=== verify: $name"
  if "$fn"; then
    echo "=== verify: $name passed ($((SECONDS - start)) s)"
  else
    echo "=== verify: $name FAILED ($((SECONDS - start)) s)"
    failed+=("$name")
  fi
  timings+=("$name $((SECONDS - start))s")
}

# configure_build PRESET: configures and builds one preset, quietly unless something goes wrong.
configure_build() {
  local preset=$1
  cmake --preset "$preset" >"$scratch/configure-$preset.log" 2>&1 || {
    cat "$scratch/configure-$preset.log"
    return 1
  }
  cmake --build --preset "$preset" -j "$jobs"
}

# Processes that sanitizers run without address-space randomisation: some kernels map memory where
# TSan's shadow expects none, and the run is the same either way.
no_aslr() {
  if setarch "$(uname -m)" -R true 2>/dev/null; then
    setarch "$(uname -m)" -R "$@"
  else
    "$@"
  fi
}

step_asan() {
  configure_build asan && ctest --preset asan -j "$jobs"
}

step_tsan() {
  configure_build tsan || return 1
  no_aslr build-verify-tsan/bin/stringset_tests --gtest_filter='Threads*' 2>&1 | tee "$scratch/tsan.log"
  local rc=${PIPESTATUS[0]}
  [ "$rc" -eq 0 ] || return 1
  # A filter that matches nothing passes; make sure the thread tests ran.
  grep -Eq '^\[  PASSED  \] [1-9][0-9]* test' "$scratch/tsan.log" || {
    echo "no thread-sharing test ran"
    return 1
  }
}

step_gcc() {
  configure_build gcc && ctest --preset gcc -j "$jobs"
}

step_clang() {
  configure_build clang-release && ctest --preset clang-release -j "$jobs"
}

step_valgrind() {
  local vg=(valgrind -q --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite,indirect)
  local ok=0
  if [ -x build/bin/stringset-selfcheck ]; then
    "${vg[@]}" build/bin/stringset-selfcheck || ok=1
  elif [ -f selfcheck/CMakeLists.txt ]; then
    echo "build/bin/stringset-selfcheck is missing (make test builds it)"
    ok=1
  else
    echo "no self-check program in this tree"
  fi
  if [ -x build/bin/stringset-fuzz-replay ]; then
    "${vg[@]}" build/bin/stringset-fuzz-replay fuzz/corpus >/dev/null || ok=1
  fi
  return $ok
}

step_tidy() {
  local db=build-verify-clang-release
  [ -f $db/compile_commands.json ] || configure_build clang-release || return 1
  local files
  mapfile -t files < <(sed -n 's/^ *"file": "\(.*\)",\{0,1\}$/\1/p' $db/compile_commands.json \
    | grep -E "^$root/(stringset|selfcheck|examples|fuzz|tools)/" | sort -u)
  [ ${#files[@]} -gt 0 ] || {
    echo "no sources found in $db/compile_commands.json"
    return 1
  }
  echo "clang-tidy over ${#files[@]} sources"
  printf '%s\0' "${files[@]}" \
    | xargs -0 -P "$jobs" -n 1 clang-tidy-14 -p $db --quiet --warnings-as-errors='*' 2>"$scratch/tidy.err"
  local rc=$?
  [ $rc -eq 0 ] || grep -v 'warnings\? generated' "$scratch/tidy.err"
  return $rc
}

step_cppcheck() {
  local dirs=()
  for d in stringset selfcheck examples fuzz tools; do [ -d "$d" ] && dirs+=("$d"); done
  cppcheck --std=c++20 --language=c++ --enable=warning,performance,portability,style --force \
    --inline-suppr --suppressions-list=.cppcheck-suppressions --error-exitcode=1 --quiet -I . "${dirs[@]}"
}

step_format() {
  local files
  mapfile -t files < <(git ls-files '*.cpp' '*.hpp' '*.h' '*.cc')
  [ ${#files[@]} -gt 0 ] || return 0
  clang-format-14 --dry-run -Werror "${files[@]}" 2>&1 | grep -E 'warning:|error:' | sed -E 's/:[0-9]+:[0-9]+: .*//' | sort -u \
    | sed 's/^/needs clang-format: /'
  clang-format-14 --dry-run -Werror "${files[@]}" >/dev/null 2>&1
}

step_docs() {
  command -v doxygen >/dev/null || {
    echo "doxygen is not installed (Debian: apt-get install -y doxygen)"
    return 1
  }
  local dir=build-verify-docs
  cmake -S . -B $dir -DSTRINGSET_BUILD_TESTS=OFF -DSTRINGSET_BUILD_SELFCHECK=OFF -DSTRINGSET_BUILD_EXAMPLES=OFF \
    >"$scratch/configure-docs.log" 2>&1 || {
    cat "$scratch/configure-docs.log"
    return 1
  }
  cmake --build $dir --target docs || return 1
  [ -f $dir/docs/html/index.html ] || {
    echo "no $dir/docs/html/index.html"
    return 1
  }
}

# deb_consumer NAME KIND: examples/package through find_package against /usr; KIND static or shared.
deb_consumer() {
  local dir=$scratch/deb-$1
  cmake -S examples/package -B "$dir" -DCMAKE_CXX_FLAGS="-Wall -Wextra -Wpedantic -Werror" -DSTRINGSET_KIND="$2" \
    >"$dir.log" 2>&1 && cmake --build "$dir" >>"$dir.log" 2>&1 || {
    cat "$dir.log"
    return 1
  }
  grep -q "stringset .* from /usr/lib/cmake/stringset" "$dir.log" || {
    echo "find_package found another stringset: $(grep 'stringset .* from' "$dir.log")"
    return 1
  }
  local needed
  needed=$(readelf -dW "$dir/app" | grep -c 'NEEDED.*libstringset' || true)
  local want=0
  [ "$2" = shared ] && want=1
  if [ "$needed" -ne "$want" ]; then
    echo "the $2 consumer is linked wrongly: $(readelf -dW "$dir/app" | grep NEEDED | tr '\n' ' ')"
    return 1
  fi
  "$dir/app"
}

# The package's own test, in a subshell whose exit trap removes the package again.
deb_install_and_use() (
  local deb=$1
  export DEBIAN_FRONTEND=noninteractive
  trap 'apt-get remove -y --purge libstringset-dev >"$scratch/deb-remove.log" 2>&1 || cat "$scratch/deb-remove.log"
        if [ "$(dpkg-query -W -f="\${db:Status-Status}" libstringset-dev 2>/dev/null)" = installed ]; then
          echo "libstringset-dev is still installed"
          exit 1
        fi
        echo "removed libstringset-dev"' EXIT
  apt-get install -y "$deb" >"$scratch/deb-install.log" 2>&1 || {
    cat "$scratch/deb-install.log"
    exit 1
  }
  echo "installed $(dpkg-query -W -f='${Package} ${Version}' libstringset-dev)"
  deb_consumer cmake-static static || exit 1
  deb_consumer cmake-shared shared || exit 1
  [ "$(pkg-config --variable=pcfiledir stringset)" = /usr/lib/pkgconfig ] || {
    echo "pkg-config finds stringset.pc elsewhere: $(pkg-config --variable=pcfiledir stringset)"
    exit 1
  }
  make --no-print-directory -C "$scratch" -f "$root/examples/package/Makefile" SRCDIR="$root/examples/package" \
    CXXFLAGS="-std=c++20 -Wall -Wextra -Wpedantic -Werror" app-pc >"$scratch/deb-pc.log" 2>&1 || {
    cat "$scratch/deb-pc.log"
    exit 1
  }
  "$scratch/app-pc" || exit 1
  if [ -f tools/CMakeLists.txt ]; then
    [ -x /usr/bin/stringset ] || {
      echo "the package holds no /usr/bin/stringset"
      exit 1
    }
  fi
)

step_deb() {
  if [ "$(id -u)" -ne 0 ]; then
    echo "skipped: installing the package needs root"
    return 0
  fi
  local dir=build-verify-deb
  # A release build as a packager makes it: the compiler matrix above holds the warnings to account.
  cmake -S . -B $dir -DCMAKE_BUILD_TYPE=Release -DSTRINGSET_BUILD_STATIC_AND_SHARED=ON \
    -DSTRINGSET_BUILD_TESTS=OFF -DSTRINGSET_BUILD_SELFCHECK=OFF -DSTRINGSET_BUILD_EXAMPLES=OFF \
    >"$scratch/configure-deb.log" 2>&1 || {
    cat "$scratch/configure-deb.log"
    return 1
  }
  cmake --build $dir -j "$jobs" || return 1
  rm -f $dir/*.deb
  (cd $dir && cpack -G DEB) >"$scratch/cpack.log" 2>&1 || {
    cat "$scratch/cpack.log"
    return 1
  }
  local version arch deb
  version=$(sed -n 's/^#define STRINGSET_VERSION_STRING "\(.*\)"$/\1/p' $dir/include/stringset/Version.hpp)
  arch=$(dpkg --print-architecture)
  deb=$root/$dir/libstringset-dev_${version}_${arch}.deb
  [ -f "$deb" ] || {
    echo "cpack made no $(basename "$deb"): $(ls $dir/*.deb 2>/dev/null)"
    return 1
  }
  local want=(usr/include/stringset/StringSet.hpp usr/include/stringset/Version.hpp usr/include/stringset/Export.hpp
    usr/lib/libstringset.a "usr/lib/libstringset.so.${version%%.*}" usr/lib/libstringset.so
    usr/lib/cmake/stringset/stringsetConfig.cmake usr/lib/cmake/stringset/stringsetConfigVersion.cmake
    usr/lib/cmake/stringset/stringset-static-targets.cmake usr/lib/cmake/stringset/stringset-shared-targets.cmake
    usr/lib/pkgconfig/stringset.pc usr/share/doc/stringset/LICENSE)
  [ -f tools/CMakeLists.txt ] && want+=(usr/bin/stringset)
  dpkg-deb -c "$deb" | awk '{ print $6 }' | sed 's#^\./##' >"$scratch/deb-files"
  local f missing=0
  for f in "${want[@]}"; do
    grep -qx "$f" "$scratch/deb-files" || {
      echo "$(basename "$deb") holds no /$f"
      missing=1
    }
  done
  [ $missing -eq 0 ] || return 1
  echo "$(basename "$deb"): $(wc -l <"$scratch/deb-files") entries; $(dpkg-deb -f "$deb" Depends)"
  deb_install_and_use "$deb"
}

step_fuzz() {
  configure_build fuzz || return 1
  mkdir -p "$scratch/corpus" "$scratch/artifacts"
  build-verify-fuzz/bin/stringset-fuzz -max_total_time="$fuzz_seconds" -print_final_stats=1 -max_len=1024 \
    -timeout=60 -rss_limit_mb=4096 -artifact_prefix="$scratch/artifacts/" "$scratch/corpus" fuzz/corpus \
    >"$scratch/fuzz.log" 2>&1
  local rc=$?
  grep -E '^(#[0-9]+[[:space:]]+(INITED|DONE)|stat::)' "$scratch/fuzz.log"
  if [ $rc -ne 0 ]; then
    tail -n 60 "$scratch/fuzz.log"
    for f in "$scratch"/artifacts/*; do
      [ -f "$f" ] || continue
      echo "reproducer $(basename "$f") (add it to fuzz/corpus/ as crash-<name>):"
      od -An -tx1 -v "$f"
    done
  fi
  return $rc
}

# The set-file target: arbitrary bytes as images, fed to load and to a mapped set's queries.
step_filefuzz() {
  cmake --preset fuzz >"$scratch/configure-filefuzz.log" 2>&1 || {
    cat "$scratch/configure-filefuzz.log"
    return 1
  }
  cmake --build build-verify-fuzz --target stringset-file-fuzz -j "$jobs" || return 1
  mkdir -p "$scratch/file-corpus" "$scratch/file-artifacts"
  build-verify-fuzz/bin/stringset-file-fuzz -max_total_time="$file_fuzz_seconds" -print_final_stats=1 \
    -max_len=4096 -timeout=60 -rss_limit_mb=4096 -artifact_prefix="$scratch/file-artifacts/" "$scratch/file-corpus" \
    fuzz/file-corpus >"$scratch/filefuzz.log" 2>&1
  local rc=$?
  grep -E '^(#[0-9]+[[:space:]]+(INITED|DONE)|stat::)' "$scratch/filefuzz.log"
  if [ $rc -ne 0 ]; then
    tail -n 60 "$scratch/filefuzz.log"
    for f in "$scratch"/file-artifacts/*; do
      [ -f "$f" ] || continue
      echo "reproducer $(basename "$f") (add it to fuzz/file-corpus/ as crash-<name>):"
      od -An -tx1 -v "$f"
    done
  fi
  return $rc
}

step_bench() {
  if [ -f bench/run.sh ]; then
    bash bench/run.sh --smoke
  else
    echo "no bench/run.sh in this tree"
  fi
}

all_steps=(asan tsan gcc clang valgrind tidy cppcheck format docs deb fuzz filefuzz bench)
steps=("$@")
[ ${#steps[@]} -gt 0 ] || steps=("${all_steps[@]}")
for s in "${steps[@]}"; do
  if ! declare -F "step_$s" >/dev/null; then
    echo "unknown step: $s (steps: ${all_steps[*]})" >&2
    exit 2
  fi
  run_step "$s" "step_$s"
done

echo
echo "=== verify: times: ${timings[*]}"
if [ ${#failed[@]} -gt 0 ]; then
  echo "=== verify: FAILED: ${failed[*]}"
  exit 1
fi
echo "=== verify: all passed"
