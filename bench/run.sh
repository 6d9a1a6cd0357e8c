#!/usr/bin/env bash
# Builds and runs the benchmarks, then prints the table of times and ratios to std::set.
#
#   bash bench/run.sh                  the whole suite, 5 repetitions: the program's JSON in
#                                      build-bench/results.json, the tables in bench/results.md and the
#                                      targets and summary in docs/benchmarks.md
#   bash bench/run.sh --smoke          a few seconds on tiny data, 1 repetition (build-bench-smoke/)
#   bash bench/run.sh --filter REGEX   only the benchmarks whose "<operation>/<data set>/<structure>"
#                                      name matches; keep std::set in it for the ratios, e.g.
#                                      --filter '^exists-hit/words/'. Results go to build-bench/filtered.*
#   bash bench/run.sh --build DIR      build and write the JSON in DIR instead of build-bench/
#                                      (or build-bench-smoke/)
#   bash bench/run.sh ... -- ARGS      ARGS go to stringset-bench as they are
#                                      (e.g. -- --benchmark_repetitions=3)
set -euo pipefail
cd "$(dirname "$0")/.."

smoke=0
filter=""
build=""
extra=()
while [ $# -gt 0 ]; do
  case "$1" in
    --smoke) smoke=1 ;;
    --filter)
      [ $# -ge 2 ] || { echo "bench/run.sh: --filter needs a regular expression" >&2; exit 2; }
      filter="$2"
      shift
      ;;
    --build)
      [ $# -ge 2 ] && [ -n "$2" ] || { echo "bench/run.sh: --build needs a directory" >&2; exit 2; }
      build="$2"
      shift
      ;;
    --) shift; extra=("$@"); break ;;
    *) echo "bench/run.sh: unknown argument '$1' (see the top of bench/run.sh)" >&2; exit 2 ;;
  esac
  shift
done

bash bench/setup.sh

readme=""
if [ "$smoke" -eq 1 ]; then
  build=${build:-build-bench-smoke}
  args=(--key_cap=300 --benchmark_min_time=0.001 --benchmark_repetitions=1)
  json=$build/results.json
  md=$build/results.md
else
  build=${build:-build-bench}
  args=(--benchmark_min_time=0.2 --benchmark_repetitions=5)
  if [ -n "$filter" ]; then
    json=$build/filtered.json
    md=$build/filtered.md
  else
    json=$build/results.json
    md=bench/results.md
    readme=docs/benchmarks.md
  fi
fi
if [ -n "$filter" ]; then
  args+=("--benchmark_filter=$filter")
fi

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DSTRINGSET_BUILD_BENCH=ON -DSTRINGSET_WERROR=ON \
  -DSTRINGSET_BUILD_TESTS=OFF -DSTRINGSET_BUILD_SELFCHECK=OFF -DSTRINGSET_BUILD_EXAMPLES=OFF \
  -DSTRINGSET_INSTALL=OFF >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target stringset-bench
mkdir -p "$(dirname "$json")"

# The commit measured, marked when the library's sources differ from it.
commit=$(git rev-parse --short HEAD 2>/dev/null || echo unknown)
if ! git diff --quiet HEAD -- stringset 2>/dev/null; then
  commit="$commit+changes"
fi

"$build/bin/stringset-bench" "${args[@]}" --benchmark_out="$json" --benchmark_out_format=json \
  --benchmark_display_aggregates_only=true --benchmark_context="stringset_commit=$commit" "${extra[@]}"
echo
report=(--out "$md")
if [ -n "$readme" ]; then
  report+=(--readme "$readme")
fi
python3 bench/report.py "$json" "${report[@]}"
echo
echo "bench/run.sh: results in $json, tables written to $md${readme:+ and $readme}"
