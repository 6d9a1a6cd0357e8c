#!/usr/bin/env bash
# Runs one case of the `complete` example against its expected output and exit status.
#
#   complete_test.sh CASE COMPLETE COMPLETE_WITH_TEST_DEFAULT TEST_DEFAULT_PATH WORDS
#
# COMPLETE is the example itself; COMPLETE_WITH_TEST_DEFAULT is the same source built with
# TEST_DEFAULT_PATH as its default word file, so the case "default_file" can make that file appear
# and disappear. WORDS is the small committed word list. Exit status 77 means the case was skipped.
set -uo pipefail

case_name=$1
complete=$2
complete_default=$3
default_path=$4
words=$5

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A failure is marked by a file, since checks that read a pipe run in a subshell.
fail() {
  echo "FAIL [$case_name]: $*" >&2
  : >"$work/failed"
}

# run STDIN_TEXT PROGRAM ARGS...: runs with STDIN_TEXT on standard input (printf format),
# leaving standard output in $work/out, standard error in $work/err and the status in $status.
run() {
  local input=$1
  shift
  # shellcheck disable=SC2059
  printf "$input" | "$@" >"$work/out" 2>"$work/err"
  status=${PIPESTATUS[1]}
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

usage='usage: complete [WORDFILE]'

case $case_name in
missing_file)
  run 'cat\n' "$complete" "$work/no-such-file"
  expect_status 2
  expect_empty out
  expect_file err <<<"complete: cannot read $work/no-such-file: No such file or directory"

  # A path that runs through a file: an error even for root.
  cp "$words" "$work/plain"
  run 'cat\n' "$complete" "$work/plain/words"
  expect_status 2
  expect_empty out
  expect_file err <<<"complete: cannot read $work/plain/words: Not a directory"
  ;;

directory)
  run 'cat\n' "$complete" "$work"
  expect_status 2
  expect_empty out
  expect_file err <<<"complete: cannot read $work: Is a directory"
  ;;

unreadable_file)
  if [ "$(id -u)" -eq 0 ]; then
    # root reads a file whatever its mode; a file of mode 000 proves nothing here.
    echo "skipped: running as root" >&2
    exit 77
  fi
  cp "$words" "$work/locked"
  chmod 000 "$work/locked"
  run 'cat\n' "$complete" "$work/locked"
  expect_status 2
  expect_file err <<<"complete: cannot read $work/locked: Permission denied"
  ;;

bad_arguments)
  run '' "$complete" "$words" "$words"
  expect_status 2
  expect_empty out
  printf 'complete: too many arguments\n%s\n' "$usage" | expect_file err

  run '' "$complete" -x
  expect_status 2
  printf 'complete: unknown option -x\n%s\n' "$usage" | expect_file err

  run '' "$complete" -
  expect_status 2
  printf 'complete: unknown option -\n%s\n' "$usage" | expect_file err

  run '' "$complete" --help
  expect_status 0
  expect_empty err
  [ "$(head -n 1 "$work/out")" = "$usage" ] || fail "--help does not start with the usage line"

  # "--" ends the options, so a word file may be named like one.
  printf 'dash\n' >"$work/-words"
  run 'd\n' "$complete" -- "$work/-words"
  expect_status 0
  expect_file out <<<"dash"
  ;;

default_file)
  rm -f "$default_path"
  run 'cat\n' "$complete_default"
  expect_status 2
  expect_empty out
  printf 'complete: no word file named, and %s does not exist\n%s\n' "$default_path" "$usage" | expect_file err

  cp "$words" "$default_path"
  run 'zeb\n' "$complete_default"
  rm -f "$default_path"
  expect_status 0
  expect_empty err
  expect_file out <<<"zebra"
  ;;

query)
  # More than 20 keys: the first 20 in order, then the count of the rest.
  run 'ca\n' "$complete" "$words"
  expect_status 0
  expect_empty err
  expect_file out <<'EOF'
car
card
care
cared
careful
carefully
cargo
carpet
carrot
cart
carton
cartoon
cascade
case
cash
cask
cast
castle
casual
cat
... and 7 more
EOF

  # A stored key comes before its extensions, once however often the file lists it; a prefix
  # that ends inside a key, that runs past one, or that nothing begins with.
  run 'cat\ncarefull\nzebras\ncaz\nCat\n' "$complete" "$words"
  expect_status 0
  expect_file out <<'EOF'
cat
catalog
catch
cater
cattle
carefully
no keys begin with "zebras"
no keys begin with "caz"
no keys begin with "Cat"
EOF

  # Exactly 20 keys: no count line.
  : >"$work/twenty"
  for i in $(seq 10 29); do echo "k$i" >>"$work/twenty"; done
  run 'k\n' "$complete" "$work/twenty"
  expect_status 0
  seq 10 29 | sed 's/^/k/' | expect_file out
  ;;

empty_prefix)
  # The empty prefix lists the first 20 keys of the whole set and the count of the rest.
  run '\n' "$complete" "$words"
  expect_status 0
  expect_empty err
  expect_file out <<'EOF'
apple
apricot
banana
car
card
care
cared
careful
carefully
cargo
carpet
carrot
cart
carton
cartoon
cascade
case
cash
cask
cast
... and 12 more
EOF

  # A file with no keys at all (only empty lines).
  printf '\n\r\n\n' >"$work/blank"
  run '\nx\n' "$complete" "$work/blank"
  expect_status 0
  expect_empty err
  printf 'the word list holds no keys\nno keys begin with "x"\n' | expect_file out
  ;;

end_of_input)
  # No input at all: nothing to answer, status 0.
  run '' "$complete" "$words"
  expect_status 0
  expect_empty out
  expect_empty err

  # A last line without "\n" is still answered; input lines may end in "\r\n".
  run 'zeb\r\ncatc' "$complete" "$words"
  expect_status 0
  expect_empty err
  printf 'zebra\ncatch\n' | expect_file out
  ;;

binary_file)
  # Keys are bytes: NUL, escape sequences, the bytes around the printable range, bytes above 0x7F,
  # a backslash, CRLF line ends.
  printf 'edge\x1f \x7e\x7f\n\x00a\nesc\x1b[31mred\n\xff\xfe\ntab\there\nback\\slash\ncrlf\r\n\r\nnul\x00mid\ncr\rinside\n\x80' >"$work/binary"
  run '\n\\x00\n\\xFF\ncrlf\r\nback\\\\\nnul\\x00\ncr\\x0d\n\\xzz\n' "$complete" "$work/binary"
  expect_status 0
  expect_empty err
  expect_file out <<'EOF'
\x00a
back\\slash
cr\x0dinside
crlf
edge\x1f ~\x7f
esc\x1b[31mred
nul\x00mid
tab\x09here
\x80
\xff\xfe
\x00a
\xff\xfe
crlf
back\\slash
nul\x00mid
cr\x0dinside
no keys begin with "\\xzz"
EOF
  if LC_ALL=C grep -q '[^ -~]' "$work/out"; then
    fail "standard output holds a byte outside 0x20..0x7E besides the line ends"
  fi

  # Keys that are valid UTF-8 print as they are, up to U+10FFFF. Escaped: each byte of an invalid
  # sequence: a lone continuation byte, a byte that never starts one (C0, F5), an overlong form
  # (C0 AF, E0 80 AF), a surrogate (ED A0 80), a code point above U+10FFFF (F4 90 80 80), a sequence
  # cut short at the end of the key or by an ASCII byte.
  printf 'caf\xc3\xa9\nna\xc3\xafve\n\xe6\x97\xa5\xe6\x9c\xac\n\xf0\x9d\x84\x9eclef\nov\xc0\xafer\no3\xe0\x80\xaf\n' >"$work/utf8"
  printf 'sur\xed\xa0\x80\nbig\xf4\x90\x80\x80\nmax\xf4\x8f\xbf\xbf\ncut\xe2\x82\ncut\xe2\x82x\nnel\xc2\n\xbf\xf5x\n' >>"$work/utf8"
  # A typed prefix is bytes too: UTF-8 as typed, spelled with escapes, or cut inside a character.
  run '\ncaf\xc3\xa9\ncaf\\xc3\\xa9\n\xe6\x97\nnel\\xc2\nna\xc3\n' "$complete" "$work/utf8"
  expect_status 0
  expect_empty err
  expect_file out <<'EOF'
big\xf4\x90\x80\x80
café
cut\xe2\x82
cut\xe2\x82x
max􏿿
naïve
nel\xc2
o3\xe0\x80\xaf
ov\xc0\xafer
sur\xed\xa0\x80
\xbf\xf5x
日本
𝄞clef
café
café
日本
nel\xc2
naïve
EOF
  ;;

quiet_when_not_a_terminal)
  # A large file shows no progress line when standard error is not a terminal.
  seq 1 200000 | sed 's/^/word-/' >"$work/large"
  run 'word-19999\n' "$complete" "$work/large"
  expect_status 0
  expect_empty err
  printf 'word-19999\nword-199990\nword-199991\nword-199992\nword-199993\nword-199994\nword-199995\nword-199996\nword-199997\nword-199998\nword-199999\n' | expect_file out
  ;;

progress_on_a_terminal)
  if ! command -v script >/dev/null 2>&1; then
    echo "skipped: 'script' (util-linux) is not installed" >&2
    exit 77
  fi
  seq 1 200000 | sed 's/^/word-/' >"$work/large"
  # script gives the program a terminal for standard output and standard error; standard input
  # stays a file, so the program does not prompt.
  script -qec "'$complete' '$work/large' </dev/null" /dev/null >"$work/tty" 2>&1
  status=$?
  expect_status 0
  grep -q 'complete: loading .*large: [0-9]*%' "$work/tty" || fail "no progress line on the terminal"
  grep -q "complete: loaded 200000 lines from .*large" "$work/tty" || fail "no closing progress line on the terminal"
  ;;

write_failure)
  if [ ! -w /dev/full ]; then
    echo "skipped: /dev/full is missing" >&2
    exit 77
  fi
  # Answers that cannot be written are an error, not a success.
  yes ca | head -n 2000 >"$work/in"
  "$complete" "$words" <"$work/in" >/dev/full 2>"$work/err"
  status=$?
  expect_status 1
  expect_file err <<<"complete: cannot write the answers: No space left on device"
  ;;

*)
  echo "unknown case: $case_name" >&2
  exit 2
  ;;
esac

[ ! -e "$work/failed" ]
