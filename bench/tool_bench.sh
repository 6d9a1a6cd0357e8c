#!/usr/bin/env bash
# Times the `stringset` tool beside the shell's own tools for word lists: `look` (a binary search of
# a sorted text file) and marisa's `marisa-lookup` and `marisa-predictive-search` (a static trie,
# memory-mapped), on the same words and the same questions.
#
#   bash bench/tool_bench.sh [--build DIR] [--runs N] [--readme] [--big N]
#
# --build DIR  where the tool is built (Release) and the sets are kept (default build-bench-tool)
# --runs N     runs of each command (default 200; the 1,000-question rows take a tenth of them)
# --readme     also writes the table into bench/README.md, between its tool-table markers
# --big N      also builds a set of N generated keys with build --sorted from a pipe and reports its
#              time and peak memory (10^8 keys need about 1 GB of text and a few minutes)
#
# Timing is hyperfine's (Debian: hyperfine) when it is there, which subtracts the shell's own start;
# without it, a loop timed with `date +%s%N`, less the same loop of `true`. The peers come from
# Debian's marisa and bsdextrautils, the words from wamerican-huge; run as root, the script installs
# whichever of them is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

build=build-bench-tool
runs=200
readme=0
big=0
while [ $# -gt 0 ]; do
  case $1 in
  --build) build=$2; shift 2 ;;
  --runs) runs=$2; shift 2 ;;
  --readme) readme=1; shift ;;
  --big) big=$2; shift 2 ;;
  *) echo "usage: $0 [--build DIR] [--runs N] [--readme] [--big N]" >&2; exit 2 ;;
  esac
done

# The peers, installed when missing and this is root.
missing=()
command -v look >/dev/null 2>&1 || missing+=(bsdextrautils)
command -v marisa-build >/dev/null 2>&1 || missing+=(marisa)
command -v hyperfine >/dev/null 2>&1 || missing+=(hyperfine)
words_file=/usr/share/dict/american-english-huge
[ -f "$words_file" ] || missing+=(wamerican-huge)
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then
    echo "tool_bench.sh: installing ${missing[*]}"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  else
    echo "tool_bench.sh: missing ${missing[*]} (Debian packages; run as root to install them)" >&2
  fi
fi
for needed in look marisa-build marisa-lookup marisa-predictive-search; do
  command -v $needed >/dev/null 2>&1 || { echo "tool_bench.sh: '$needed' is not installed" >&2; exit 2; }
done
[ -f "$words_file" ] || { echo "tool_bench.sh: no $words_file (Debian: wamerican-huge)" >&2; exit 2; }

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DSTRINGSET_BUILD_TESTS=OFF -DSTRINGSET_BUILD_SELFCHECK=OFF \
  -DSTRINGSET_BUILD_EXAMPLES=OFF >"$build.configure.log" 2>&1 || { cat "$build.configure.log"; exit 2; }
rm -f "$build.configure.log"
cmake --build "$build" --target stringset-tool -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
tool=$root/$build/bin/stringset

# The data: the words in byte order (look needs its file sorted as it compares), the set files, and
# 1,000 questions drawn from the words with a fixed seed: whole words, and their first four bytes.
data=$root/$build/tool-bench
mkdir -p "$data"
export LC_ALL=C
sort -u "$words_file" >"$data/words"
nwords=$(wc -l <"$data/words")
"$tool" build "$data/words" "$data/words.sset"
marisa-build -o "$data/words.marisa" "$data/words" 2>/dev/null
awk 'BEGIN { srand(20); } { line[NR] = $0 } END { for (i = 0; i < 1000; i++) print line[int(rand() * NR) + 1] }' \
  "$data/words" >"$data/keys1000"
cut -c1-4 "$data/keys1000" >"$data/prefixes1000"
prefix=catalo
key=catalogue
printf '%s\n' "$prefix" >"$data/prefix1"
printf '%s\n' "$key" >"$data/key1"

# Same answers, or the timings mean nothing.
"$tool" query "$data/words.sset" "$prefix" >"$data/a"
look "$prefix" "$data/words" >"$data/b"
cmp -s "$data/a" "$data/b" || { echo "tool_bench.sh: stringset query and look disagree" >&2; exit 1; }
"$tool" contains "$data/words.sset" - <"$data/keys1000" >"$data/a"
cmp -s "$data/a" "$data/keys1000" || { echo "tool_bench.sh: stringset contains misses keys" >&2; exit 1; }
[ "$(marisa-lookup "$data/words.marisa" <"$data/keys1000" | grep -vc 'not found')" -eq 1000 ] \
  || { echo "tool_bench.sh: marisa-lookup misses keys" >&2; exit 1; }
"$tool" query -n 10 "$data/words.sset" - <"$data/prefixes1000" >"$data/a"
marisa-predictive-search "$data/words.marisa" <"$data/prefixes1000" | grep -v ' found$' | cut -f2 | sort >"$data/b"
sort "$data/a" | cmp -s - "$data/b" || echo "tool_bench.sh: note: the first 10 keys of a prefix differ (marisa lists its own order)" >&2

# measure NAME COMMAND RUNS: the mean wall time and the mean user + system time of COMMAND, in ms.
results=()
measure() {
  local name=$1 command=$2 n=$3 mean cpu
  if command -v hyperfine >/dev/null 2>&1; then
    hyperfine --style none -w 20 -r "$n" --export-json "$data/h.json" "$command" >/dev/null 2>&1
    mean=$(tr -d ' \n' <"$data/h.json" | sed 's/.*"mean":\([0-9.e+-]*\).*/\1/')
    local user system
    user=$(tr -d ' \n' <"$data/h.json" | sed 's/.*"user":\([0-9.e+-]*\).*/\1/')
    system=$(tr -d ' \n' <"$data/h.json" | sed 's/.*"system":\([0-9.e+-]*\).*/\1/')
    mean=$(awk -v m="$mean" 'BEGIN { printf "%.2f", m * 1000 }')
    cpu=$(awk -v u="$user" -v s="$system" 'BEGIN { printf "%.2f", (u + s) * 1000 }')
  else
    local start end empty
    start=$(date +%s%N)
    for ((i = 0; i < n; i++)); do sh -c true; done
    empty=$(($(date +%s%N) - start))
    start=$(date +%s%N)
    for ((i = 0; i < n; i++)); do sh -c "$command" >/dev/null; done
    end=$(date +%s%N)
    mean=$(awk -v t=$((end - start - empty)) -v n="$n" 'BEGIN { printf "%.2f", t / n / 1e6 }')
    cpu="-"
  fi
  results+=("$name|$mean|$cpu")
  echo "  $name: $mean ms (user + system $cpu ms)" >&2
}

cd "$data"
echo "tool_bench.sh: $nwords words, $runs runs a command" >&2
few=$((runs / 10 > 5 ? runs / 10 : 5))
measure "one prefix: stringset query" "$tool query words.sset $prefix" "$runs"
measure "one prefix: look" "look $prefix words" "$runs"
measure "one prefix: marisa-predictive-search -n 0" "marisa-predictive-search -n 0 words.marisa <prefix1" "$runs"
measure "one key: stringset contains" "$tool contains words.sset $key" "$runs"
measure "one key: marisa-lookup" "marisa-lookup words.marisa <key1" "$runs"
measure "1,000 prefixes, 10 keys each: stringset query -n 10 FILE -" "$tool query -n 10 words.sset - <prefixes1000" "$few"
measure "1,000 prefixes, 10 keys each: marisa-predictive-search" "marisa-predictive-search words.marisa <prefixes1000" "$few"
measure "1,000 prefixes, every key: stringset query FILE -" "$tool query words.sset - <prefixes1000" "$few"
measure "1,000 prefixes, every key: marisa-predictive-search -n 0" "marisa-predictive-search -n 0 words.marisa <prefixes1000" "$few"
measure "1,000 keys: stringset contains FILE -" "$tool contains words.sset - <keys1000" "$few"
measure "1,000 keys: marisa-lookup" "marisa-lookup words.marisa <keys1000" "$few"
measure "build: stringset build" "$tool build words out.sset" "$few"
measure "build: stringset build --sorted" "$tool build --sorted words out.sset" "$few"
measure "build: marisa-build" "marisa-build -o out.marisa words 2>/dev/null" "$few"
cd "$root"

# ratio A B: the first figure over the second.
ratio() {
  awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0 && a != "-" && b != "-") printf "%.2f", a / b; else printf "-" }'
}
figure() {
  local name=$1 column=$2 entry
  for entry in "${results[@]}"; do
    if [ "${entry%%|*}" = "$name" ]; then
      echo "$entry" | cut -d'|' -f"$column"
      return
    fi
  done
}

table=$data/table.md
{
  echo "| command | mean ms | user + system ms | against the peer |"
  echo "|---|---:|---:|---|"
  for entry in "${results[@]}"; do
    name=${entry%%|*}
    mean=$(echo "$entry" | cut -d'|' -f2)
    cpu=$(echo "$entry" | cut -d'|' -f3)
    against=""
    case $name in
    "one prefix: stringset query")
      against="$(ratio "$mean" "$(figure "one prefix: look" 2)")x look (target 1.5x)" ;;
    "one key: stringset contains")
      against="$(ratio "$mean" "$(figure "one key: marisa-lookup" 2)")x marisa-lookup" ;;
    "1,000 prefixes, 10 keys each: stringset"*)
      against="$(ratio "$mean" "$(figure "1,000 prefixes, 10 keys each: marisa-predictive-search" 2)")x marisa-predictive-search (target 2x)" ;;
    "1,000 prefixes, every key: stringset"*)
      against="$(ratio "$mean" "$(figure "1,000 prefixes, every key: marisa-predictive-search -n 0" 2)")x marisa-predictive-search -n 0" ;;
    "1,000 keys: stringset"*)
      against="$(ratio "$mean" "$(figure "1,000 keys: marisa-lookup" 2)")x marisa-lookup" ;;
    "build: stringset"*)
      against="$(ratio "$mean" "$(figure "build: marisa-build" 2)")x marisa-build" ;;
    esac
    echo "| \`${name#*: }\` ($(echo "${name%%: *}")) | $mean | $cpu | $against |"
  done
  echo
  echo "$nwords words ($(basename "$words_file"), Debian wamerican-huge, sorted in byte order), $(uname -m), $(
    command -v hyperfine >/dev/null 2>&1 && hyperfine --version || echo "a date +%s%N loop"), $runs runs a command ($few for the 1,000-question and build rows); stringset $("$tool" --version | cut -d' ' -f2) at $(git rev-parse --short HEAD 2>/dev/null || echo '?'), Release."
} >"$table"

if [ "$big" -gt 0 ] && ! [ -x /usr/bin/time ]; then
  echo "tool_bench.sh: --big needs /usr/bin/time (Debian: time)" >&2
elif [ "$big" -gt 0 ]; then
  # Keys of equal width in counting order are in byte order too.
  width=${#big}
  start=$(date +%s%N)
  seq -w 1 "$big" | /usr/bin/time -f '%M' -o "$data/big.rss" "$tool" build --sorted - "$data/big.sset"
  seconds=$(awk -v t=$(($(date +%s%N) - start)) 'BEGIN { printf "%.1f", t / 1e9 }')
  rss=$(tail -n 1 "$data/big.rss")
  size=$(stat -c %s "$data/big.sset")
  {
    echo
    echo "\`seq -w 1 $big | stringset build --sorted - big.sset\` ($big keys of $width digits): $seconds s, peak RSS $((rss / 1024)) MiB, file $((size / 1048576)) MiB."
  } >>"$table"
  rm -f "$data/big.sset"
fi

cat "$table"
if [ $readme -eq 1 ]; then
  awk -v table="$table" '
    /<!-- tool-table:begin -->/ { print; while ((getline line < table) > 0) print line; skip = 1; next }
    /<!-- tool-table:end -->/ { skip = 0 }
    !skip { print }
  ' bench/README.md >"$data/README.md"
  cp "$data/README.md" bench/README.md
  echo "tool_bench.sh: wrote the table into bench/README.md" >&2
fi
