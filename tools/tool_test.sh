#!/usr/bin/env bash
# Runs one case of the `stringset` tool against its expected output, messages and exit status.
#
#   tool_test.sh CASE STRINGSET WORDS
#
# STRINGSET is the tool; WORDS is the small committed word list (33 lines, "cat" twice). Exit status 77
# means the case was skipped.
set -uo pipefail

case_name=$1
tool=$2
words=$3

work=$(mktemp -d)
trap 'chmod -R u+rwx "$work" 2>/dev/null; rm -rf "$work"' EXIT

# A failure is marked by a file, since checks that read a pipe run in a subshell.
fail() {
  echo "FAIL [$case_name]: $*" >&2
  : >"$work/failed"
}

# run ARGS...: runs the tool, leaving standard output in $work/out, standard error in $work/err and
# the status in $status.
run() {
  "$tool" "$@" >"$work/out" 2>"$work/err" </dev/null
  status=$?
}

expect_status() {
  [ "$status" -eq "$1" ] || fail "exit status $status, expected $1 (stderr: $(head -c 300 "$work/err"))"
}

# expect_file out|err: compares that stream with the text on standard input, byte for byte.
expect_file() {
  if ! diff -u - "$work/$1" >"$work/diff"; then
    fail "standard $([ "$1" = out ] && echo output || echo error) differs:"
    cat "$work/diff" >&2
  fi
}

expect_empty() {
  [ ! -s "$work/$1" ] || fail "expected nothing on std$1, got: $(head -c 300 "$work/$1")"
}

# expect_error STATUS MESSAGE: the run failed with STATUS, printed nothing and said MESSAGE.
expect_error() {
  expect_status "$1"
  expect_empty out
  printf 'stringset: %s\n' "$2" | expect_file err
}

set_file=$work/words.sset
build_words() {
  "$tool" build "$words" "$set_file" || fail "cannot build $set_file"
}

large_words() {
  seq 1 200000 | sed 's/^/word-/' >"$work/large"
}

case $case_name in
help)
  run --help
  expect_status 0
  expect_empty err
  [ "$(head -n 1 "$work/out")" = "usage: stringset build WORDFILE OUT" ] || fail "--help does not start with the usage"
  grep -q '^Exit status: 0 on success, 1 when the output cannot be written, 2 for bad arguments' "$work/out" \
    || fail "--help does not give the exit statuses"
  cp "$work/out" "$work/help"
  run query --help
  expect_status 0
  diff -q "$work/help" "$work/out" >/dev/null || fail "query --help differs from --help"
  ;;

bad_arguments)
  see='(see stringset --help)'
  run
  expect_error 2 "no command $see"
  run frobnicate x
  expect_error 2 "unknown command 'frobnicate' $see"
  build_words
  run query --fast "$set_file" ca
  expect_error 2 "unknown option '--fast' for query $see"
  run stats --count "$set_file"
  expect_error 2 "unknown option '--count' for stats $see"
  run query "$set_file" ca --limit
  expect_error 2 "--limit needs a number $see"
  run query --limit many "$set_file" ca
  expect_error 2 "--limit needs a whole number, not 'many' $see"
  run query --limit=-1 "$set_file" ca
  expect_error 2 "--limit needs a whole number, not '-1' $see"
  run query --count --limit 2 "$set_file" ca
  expect_error 2 "--count and --limit do not go together $see"
  run query
  expect_error 2 "query needs FILE and at most one PREFIX $see"
  run query "$set_file" a b
  expect_error 2 "query needs FILE and at most one PREFIX $see"
  run build "$words"
  expect_error 2 "build needs WORDFILE and OUT $see"
  run stats
  expect_error 2 "stats needs FILE $see"
  ;;

build_and_query)
  run build "$words" "$set_file"
  expect_status 0
  expect_empty out
  expect_empty err
  run query "$set_file" cat
  expect_status 0
  expect_empty err
  printf 'cat\ncatalog\ncatch\ncater\ncattle\n' | expect_file out
  # Every key, in order, each once; with no prefix, or the empty one.
  sort -u "$words" | LC_ALL=C sort >"$work/all"
  run query "$set_file"
  expect_status 0
  expect_file out <"$work/all"
  run query "$set_file" ''
  expect_file out <"$work/all"
  # A prefix that nothing begins with, one that ends inside a key, one past every key.
  run query "$set_file" zz
  expect_status 0
  expect_empty out
  expect_empty err
  run query "$set_file" carefu
  printf 'careful\ncarefully\n' | expect_file out
  run query "$set_file" zebras
  expect_empty out
  # "--" ends the options, so a prefix may begin with a dash; standard input is a word list too.
  printf -- '-dash\n-dot\nplain\n' | "$tool" build - "$work/dash.sset" || fail "cannot build from standard input"
  run query "$work/dash.sset" -- -d
  expect_status 0
  printf -- '-dash\n-dot\n' | expect_file out
  # Building again replaces the file whole.
  printf 'other\n' >"$work/other"
  run build "$work/other" "$set_file"
  expect_status 0
  run query "$set_file"
  printf 'other\n' | expect_file out
  ;;

query_options)
  build_words
  run query --count "$set_file" ca
  expect_status 0
  expect_empty err
  printf '27\n' | expect_file out
  run query "$set_file" --count
  printf '32\n' | expect_file out
  run query --count "$set_file" nothing
  printf '0\n' | expect_file out
  run query --limit 3 "$set_file" ca
  expect_status 0
  printf 'car\ncard\ncare\n' | expect_file out
  run query "$set_file" ca --limit=2
  printf 'car\ncard\n' | expect_file out
  run query --limit 0 "$set_file" ca
  expect_status 0
  expect_empty out
  run query --limit 100 "$set_file" cat
  printf 'cat\ncatalog\ncatch\ncater\ncattle\n' | expect_file out
  ;;

escaped_bytes)
  # NUL, a control byte, the backslash, CRLF, valid UTF-8 (two, three and four bytes), and invalid
  # sequences: a lone continuation byte, bytes that never occur, a cut sequence, an overlong form,
  # a surrogate.
  printf '\x00a\ntab\there\nback\\slash\ncrlf\r\ncaf\xc3\xa9\n\xe2\x82\xac euro\n\xf0\x9f\x98\x80\n\x80lone\n\xff\xfe\ncut\xe2\x82\nover\xc0\xaf\nsur\xed\xa0\x80\ndel\x7f\n' >"$work/binary"
  "$tool" build "$work/binary" "$set_file" || fail "cannot build"
  run query "$set_file"
  expect_status 0
  expect_empty err
  cat >"$work/expected" <<'EOF'
\x00a
back\\slash
café
crlf
cut\xe2\x82
del\x7f
over\xc0\xaf
sur\xed\xa0\x80
tab\x09here
\x80lone
€ euro
😀
\xff\xfe
EOF
  expect_file out <"$work/expected"
  # A prefix may use the same escapes.
  run query "$set_file" '\x00'
  printf '%s\n' '\x00a' | expect_file out
  run query "$set_file" 'back\\'
  printf '%s\n' 'back\\slash' | expect_file out
  run query "$set_file" '\xff'
  printf '%s\n' '\xff\xfe' | expect_file out
  run query "$set_file" 'caf'
  printf 'caf\xc3\xa9\n' | expect_file out
  ;;

stats)
  build_words
  run stats "$set_file"
  expect_status 0
  expect_empty err
  size=$(stat -c %s "$set_file")
  ratio=$(awk -v s="$size" 'BEGIN { printf "%.3f", s / 169 }')
  cat >"$work/expected" <<EOF
keys: 32
key bytes: 169
file bytes: $size ($ratio of the key bytes)
nodes: 12
depth: 5 nodes on the longest walk from the root
longest key: 9 bytes
EOF
  expect_file out <"$work/expected"
  : >"$work/empty"
  "$tool" build "$work/empty" "$work/empty.sset" || fail "cannot build the empty set"
  run stats "$work/empty.sset"
  expect_status 0
  printf 'keys: 0\nkey bytes: 0\nfile bytes: 64\nnodes: 0\ndepth: 0 nodes on the longest walk from the root\nlongest key: 0 bytes\n' \
    | expect_file out
  ;;

missing_input)
  run build "$work/no-such-file" "$set_file"
  expect_error 2 "cannot read $work/no-such-file: No such file or directory"
  [ ! -e "$set_file" ] || fail "a file was written from a missing input"
  run build "$work" "$set_file"
  expect_error 2 "cannot read $work: Is a directory"
  for command in query stats; do
    run $command "$work/no-such-file"
    expect_error 2 "cannot open $work/no-such-file: No such file or directory"
    run $command "$work"
    expect_error 2 "cannot map $work: Is a directory"
  done
  ;;

damaged_file)
  build_words
  size=$(stat -c %s "$set_file")
  # One byte changed past the header: the checksum finds it.
  cp "$set_file" "$work/flipped"
  printf 'Z' | dd of="$work/flipped" bs=1 seek=$((size - 1)) conv=notrunc status=none
  for command in query stats; do
    run $command "$work/flipped"
    expect_status 2
    expect_empty out
    grep -Eq "^stringset: $work/flipped: wrong checksum: the header gives 0x[0-9a-f]{8}, the image sums to 0x[0-9a-f]{8} at byte 12\$" \
      "$work/err" || fail "unexpected message: $(cat "$work/err")"
  done
  # Cut short.
  head -c $((size - 5)) "$set_file" >"$work/cut"
  run query "$work/cut" ca
  expect_error 2 "$work/cut: truncated: the header gives $size bytes, the file has $((size - 5)) at byte $((size - 5))"
  head -c 10 "$set_file" >"$work/stub"
  run stats "$work/stub"
  expect_error 2 "$work/stub: truncated: 10 bytes, shorter than the 64-byte header at byte 10"
  ;;

not_a_set_file)
  run query "$words" ca
  expect_error 2 "$words: not a stringset file (wrong magic number) at byte 0"
  run stats /dev/null
  expect_error 2 "/dev/null: not a regular file (a character device), so it cannot be mapped"
  # A name with a newline in it stays on one line.
  printf 'x' >"$work/bad
name"
  run stats "$work/bad
name"
  expect_error 2 "$work/bad\\x0aname: not a stringset file (wrong magic number) at byte 0"
  ;;

output_failure)
  if [ ! -w /dev/full ]; then
    echo "skipped: /dev/full is missing" >&2
    exit 77
  fi
  build_words
  for args in "query $set_file" "query --count $set_file" "stats $set_file" "--help"; do
    # shellcheck disable=SC2086
    "$tool" $args >/dev/full 2>"$work/err"
    status=$?
    expect_status 1
    printf 'stringset: cannot write to standard output: No space left on device\n' | expect_file err
  done
  ;;

unwritable_out)
  run build "$words" "$work/no-such-dir/out.sset"
  expect_error 1 "cannot create a temporary file for $work/no-such-dir/out.sset in $work/no-such-dir: No such file or directory"
  mkdir "$work/taken"
  run build "$words" "$work/taken"
  expect_error 1 "cannot write $work/taken: Is a directory"
  [ -d "$work/taken" ] || fail "the directory in the way was harmed"
  [ "$(ls -A "$work/taken")" = "" ] || fail "something was left in the directory"
  [ "$(ls -A "$work" | grep -c tmp)" = 0 ] || fail "a temporary file was left behind: $(ls -A "$work")"
  ;;

disk_full)
  # A file-size limit makes writing fail part way, as a full disk does; the old file stays.
  build_words
  cp "$set_file" "$work/before"
  large_words
  (
    trap '' XFSZ
    ulimit -f 8
    exec "$tool" build "$work/large" "$set_file"
  ) >"$work/out" 2>"$work/err"
  status=$?
  expect_error 1 "cannot write $set_file: File too large"
  cmp -s "$set_file" "$work/before" || fail "the old file changed"
  [ "$(ls -A "$work" | grep -c tmp)" = 0 ] || fail "a temporary file was left behind: $(ls -A "$work")"
  ;;

quiet_when_not_a_terminal)
  large_words
  run build "$work/large" "$set_file"
  expect_status 0
  expect_empty out
  expect_empty err
  run query --count "$set_file" word-1999
  printf '111\n' | expect_file out
  ;;

progress_on_a_terminal)
  if ! command -v script >/dev/null 2>&1; then
    echo "skipped: 'script' (util-linux) is not installed" >&2
    exit 77
  fi
  large_words
  # script gives the tool a terminal for standard output and standard error.
  script -qec "'$tool' build '$work/large' '$set_file' </dev/null" /dev/null >"$work/tty" 2>&1
  status=$?
  expect_status 0
  grep -q "stringset: reading .*large \[#*-*\] *[0-9]*%" "$work/tty" || fail "no progress bar on the terminal"
  grep -q "stringset: wrote .*words.sset: 200000 keys" "$work/tty" || fail "no closing line on the terminal"
  "$tool" query --count "$set_file" >"$work/out" || fail "cannot query the result"
  printf '200000\n' | expect_file out
  ;;

*)
  echo "unknown case: $case_name" >&2
  exit 2
  ;;
esac

[ ! -e "$work/failed" ]
