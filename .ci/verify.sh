#!/usr/bin/env bash
# Verification after the plain test run: the test suite under sanitizers, a compiler matrix with
# warnings as errors, valgrind, static analysis, the format check, a short fuzzing run and the
# benchmarks' smoke mode. Every step runs even when an earlier one failed; the script exits non-zero
# when any did, and lists them at the end.
#
# Usage: bash .ci/verify.sh [STEP...]   (steps: asan tsan gcc clang valgrind tidy cppcheck format fuzz
# bench; default all). FUZZ_SECONDS sets the length of the fuzzing run (default 120).
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

jobs=$(nproc 2>/dev/null || echo 2)
fuzz_seconds=${FUZZ_SECONDS:-120}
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
    | grep -E "^$root/(stringset|selfcheck|examples|fuzz)/" | sort -u)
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
  for d in stringset selfcheck examples fuzz; do [ -d "$d" ] && dirs+=("$d"); done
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

step_bench() {
  if [ -f bench/run.sh ]; then
    bash bench/run.sh --smoke
  else
    echo "no bench/run.sh in this tree"
  fi
}

all_steps=(asan tsan gcc clang valgrind tidy cppcheck format fuzz bench)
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
