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
here=$(cd "$(dirname "$0")" && pwd)

work=$(mktemp -d)
trap 'chmod -R u+rwx "$work" 2>/dev/null; rm -rf "$work"' EXIT

# A failure is marked by a file, since checks that read a pipe run in a subshell.
fail() {
  echo "FAIL [$case_name]: $*" >&2
  : >"$work/failed"
}

skip() {
  echo "skipped: $*" >&2
  exit 77
}

# run ARGS...: runs the tool, leaving standard output in $work/out, standard error in $work/err and
# the status in $status. Standard input is $work/in when it exists, else /dev/null.
run() {
  local input=/dev/null
  [ -e "$work/in" ] && input=$work/in
  "$tool" "$@" >"$work/out" 2>"$work/err" <"$input"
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

# expect_answer STATUS TEXT: the run printed TEXT (printf's format), said nothing and ended with STATUS.
expect_answer() {
  expect_status "$1"
  expect_empty err
  # shellcheck disable=SC2059
  printf -- "$2" | expect_file out
}

# only_in DIR NAME...: DIR holds those names and nothing else (no temporary file, say), besides the
# files of this script (out, err, diff, failed, in).
only_in() {
  local dir=$1
  shift
  local expected
  expected=$(printf '%s\n' "$@" | sort)
  local got
  got=$(ls -A "$dir" | grep -Ev '^(out|err|diff|failed|in)$' | sort)
  [ "$got" = "$expected" ] || fail "$dir holds [$(echo $got)], expected [$(echo $expected)]"
}

set_file=$work/words.sset
build_words() {
  "$tool" build "$words" "$set_file" || fail "cannot build $set_file"
}

large_words() {
  seq 1 200000 | sed 's/^/word-/' >"$work/large"
}


see='(see stringset --help)'

case $case_name in
help)
  run --help
  expect_status 0
  expect_empty err
  [ "$(head -n 1 "$work/out")" = "usage: stringset build [--sorted] WORDFILE OUT" ] || fail "--help does not start with the usage"
  grep -q '^Exit status:$' "$work/out" || fail "--help does not give the exit statuses"
  grep -q '^  2    trouble: ' "$work/out" || fail "--help does not give status 2"
  cp "$work/out" "$work/help"
  for args in "query --help" "help" "-h" "build -h" "stats --help"; do
    # shellcheck disable=SC2086
    run $args
    expect_status 0
    cmp -s "$work/help" "$work/out" || fail "'$args' differs from --help"
  done
  ;;

version)
  run --version
  expect_status 0
  expect_empty err
  grep -Eqx 'stringset [0-9]+\.[0-9]+\.[0-9]+' "$work/out" || fail "unexpected version line: $(cat "$work/out")"
  ;;

manual_page)
  # The committed page is the one the --help text gives, so the two cannot drift apart.
  bash "$here/make_manpage.sh" "$tool" >"$work/page" || fail "make_manpage.sh failed"
  diff -u "$here/stringset.1" "$work/page" >"$work/diff" \
    || { fail "tools/stringset.1 differs from the --help text; run tools/make_manpage.sh"; cat "$work/diff" >&2; }
  grep -q '^\.SH EXIT STATUS$' "$work/page" || fail "the page has no EXIT STATUS section"
  if command -v groff >/dev/null 2>&1; then
    groff -man -ww -z "$work/page" 2>"$work/groff" || fail "groff cannot format the page"
    [ ! -s "$work/groff" ] || fail "groff warns: $(cat "$work/groff")"
  fi
  ;;

bad_arguments)
  build_words
  # One case a line: the message, then the arguments (split at spaces; FILE stands for a set file).
  while IFS='|' read -r message args; do
    # shellcheck disable=SC2086
    run ${args//FILE/$set_file}
    expect_error 2 "$message"
  done <<EOF
no command $see|
unknown command 'frobnicate' $see|frobnicate x
unknown option '--fast' for query $see|query --fast FILE ca
unknown option '--count' for stats $see|stats --count FILE
unknown option '-c' for longest $see|longest -c FILE cat
unknown option '-n' for contains $see|contains -n 2 FILE cat
unknown option '--sorted' for query $see|query --sorted FILE
unknown option '--raw' for build $see|build --raw FILE x
--limit needs a number $see|query FILE ca --limit
-n needs a number $see|query FILE ca -n
--limit needs a whole number, not 'many' $see|query --limit many FILE ca
--limit needs a whole number, not '-1' $see|query --limit=-1 FILE ca
--limit needs a whole number, not 'x' $see|query -nx FILE ca
--count and --limit do not go together $see|query --count --limit 2 FILE ca
--count and --limit do not go together $see|query -c -n2 FILE ca
query needs FILE $see|query
contains needs FILE and at least one KEY $see|contains FILE
longest needs FILE and at least one TEXT $see|longest FILE
build needs WORDFILE and OUT $see|build FILE
build --sorted needs WORDFILE and OUT $see|build --sorted FILE
merge needs at least one FILE and OUT $see|merge FILE
check needs at least one FILE $see|check
stats needs FILE $see|stats
stats needs FILE $see|stats FILE FILE
EOF
  ;;

build_and_query)
  run build "$words" "$set_file"
  expect_status 0
  expect_empty out
  expect_empty err
  run query "$set_file" cat
  expect_answer 0 'cat\ncatalog\ncatch\ncater\ncattle\n'
  # Every key, in order, each once; with no prefix, or the empty one.
  sort -u "$words" | LC_ALL=C sort >"$work/all"
  run query "$set_file"
  expect_status 0
  expect_file out <"$work/all"
  run query "$set_file" ''
  expect_file out <"$work/all"
  # A prefix that ends inside a key; several prefixes answer one after the other, in their order.
  run query "$set_file" carefu
  expect_answer 0 'careful\ncarefully\n'
  run query "$set_file" dog ap zz banana
  expect_answer 0 'dog\napple\napricot\nbanana\n'
  # "--" ends the options, so a prefix may begin with a dash; standard input is a word list too.
  printf -- '-dash\n-dot\nplain\n' | "$tool" build - "$work/dash.sset" || fail "cannot build from standard input"
  run query "$work/dash.sset" -- -d
  expect_answer 0 '-dash\n-dot\n'
  run query "$work/dash.sset" '\x2d'
  expect_answer 0 '-dash\n-dot\n'
  # Building again replaces the file whole, keeping its mode.
  chmod 0640 "$set_file"
  printf 'other\n' >"$work/other"
  run build "$work/other" "$set_file"
  expect_status 0
  [ "$(stat -c %a "$set_file")" = 640 ] || fail "the file's mode changed to $(stat -c %a "$set_file")"
  run query "$set_file"
  expect_answer 0 'other\n'
  ;;

query_options)
  build_words
  # One case a line: the expected output (printf's format), then the arguments.
  while IFS='|' read -r expected args; do
    # shellcheck disable=SC2086
    run ${args//FILE/$set_file}
    expect_answer 0 "$expected"
  done <<'EOF'
27\n|query --count FILE ca
27\n|query -c FILE ca
32\n|query FILE --count
27\n1\n0\n|query -c FILE ca dog nothing
car\ncard\ncare\n|query --limit 3 FILE ca
car\ncard\n|query FILE ca --limit=2
car\ncard\n|query -n 2 FILE ca
car\n|query -n1 FILE ca
car\ndog\n|query -n 1 FILE ca dog
cat\ncatalog\ncatch\ncater\ncattle\n|query --limit 100 FILE cat
EOF
  run query --limit 0 "$set_file" ca
  expect_answer 1 ''
  ;;

statuses)
  build_words
  cp "$set_file" "$work/damaged"
  printf 'Z' | dd of="$work/damaged" bs=1 seek=0 conv=notrunc status=none
  : >"$work/empty"
  "$tool" build "$work/empty" "$work/empty.sset" || fail "cannot build the empty set"
  # As grep gives them: 0 something found, 1 nothing found, 2 trouble. One case a line: the status,
  # then the arguments (FILE: the words; EMPTY: the empty set; DAMAGED: a file with a damaged header).
  while IFS='|' read -r expected args; do
    args=${args//FILE/$set_file}
    args=${args//EMPTY/$work/empty.sset}
    # shellcheck disable=SC2086
    run ${args//DAMAGED/$work/damaged}
    [ "$status" -eq "$expected" ] || fail "stringset $args: status $status, expected $expected"
  done <<'EOF'
0|query FILE ca
1|query FILE zz
0|query FILE zz ca
1|query -c FILE zz
0|query -c FILE zz ca
1|query EMPTY
1|query -c EMPTY
0|contains FILE zz cat
1|contains FILE zz ca
1|contains -c FILE zz
0|longest FILE category
1|longest FILE zz
2|query DAMAGED ca
2|query FILE/nothing ca
2|contains -x FILE cat
0|check FILE EMPTY
2|check FILE DAMAGED
0|stats EMPTY
EOF
  ;;

questions)
  build_words
  run contains "$set_file" cat dog doge ca zebra
  expect_answer 0 'cat\ndog\nzebra\n'
  run contains -c "$set_file" cat dog doge ca zebra
  expect_answer 0 '3\n'
  run contains "$set_file" ''
  expect_answer 1 ''
  run longest "$set_file" carefulness category dogs x cartoonist
  expect_answer 0 'careful\ncat\ndog\ncartoon\n'
  run longest "$set_file" ca
  expect_answer 1 ''
  # The whole file is checked only when asked.
  run contains --verify "$set_file" cat
  expect_answer 0 'cat\n'
  ;;

questions_from_standard_input)
  build_words
  # One question a line, a trailing \r dropped, empty lines skipped, escapes undone.
  printf 'cat\r\n\ndo\n\\x64og\nzz\ncarto' >"$work/in"
  run query "$set_file" -
  expect_answer 0 'cat\ncatalog\ncatch\ncater\ncattle\ndog\ndog\ncarton\ncartoon\n'
  run query -c "$set_file" -
  expect_answer 0 '5\n1\n1\n0\n2\n'
  run query -n 1 "$set_file" -
  expect_answer 0 'cat\ndog\ndog\ncarton\n'
  run contains "$set_file" -
  expect_answer 0 'cat\ndog\n'
  run longest "$set_file" -
  expect_answer 0 'cat\ndog\ncart\n'
  : >"$work/in"
  run query "$set_file" -
  expect_answer 1 ''
  rm "$work/in"
  # "-" among other questions is an ordinary prefix.
  run query "$set_file" - cat
  expect_answer 0 'cat\ncatalog\ncatch\ncater\ncattle\n'
  # Answers so far are written out whenever the input waits, so a program can hold a conversation.
  coproc ASK { exec "$tool" contains "$set_file" - 2>"$work/err"; }
  for question in cat doge dog; do
    printf '%s\n' "$question" >&"${ASK[1]}"
  done
  answers=()
  for _ in 1 2; do
    IFS= read -r -t 10 line <&"${ASK[0]}" || { fail "no answer while the input stays open"; break; }
    answers+=("$line")
  done
  [ "${answers[*]-}" = "cat dog" ] || fail "answers [${answers[*]-}], expected [cat dog]"
  eval "exec ${ASK[1]}>&-"
  wait "$ASK_PID"
  status=$?
  expect_status 0
  ;;

raw)
  printf 'back\\slash\ntab\there\n\xff\xfe\n' >"$work/binary"
  "$tool" build "$work/binary" "$set_file" || fail "cannot build"
  # Printed as the bytes they are, and typed as bytes: a backslash is a backslash.
  run query --raw "$set_file"
  expect_answer 0 'back\\slash\ntab\there\n\xff\xfe\n'
  run query --raw "$set_file" 'back\'
  expect_answer 0 'back\\slash\n'
  run query --raw "$set_file" 'back\\'
  expect_answer 1 ''
  run query "$set_file" 'back\\'
  expect_answer 0 'back\\\\slash\n'
  run contains --raw "$set_file" "$(printf '\xff\xfe')" 'tab\x09here'
  expect_answer 0 '\xff\xfe\n'
  printf 'tab\there\n' >"$work/in"
  run longest --raw "$set_file" -
  expect_answer 0 'tab\there\n'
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
  expect_answer 0 'keys: 0\nkey bytes: 0\nfile bytes: 64\nnodes: 0\ndepth: 0 nodes on the longest walk from the root\nlongest key: 0 bytes\n'
  ;;

check)
  build_words
  run check "$set_file"
  expect_answer 0 ''
  size=$(stat -c %s "$set_file")
  # One byte changed past the header: the open does not read it, the whole-file check does.
  cp "$set_file" "$work/flipped"
  printf 'Z' | dd of="$work/flipped" bs=1 seek=$((size - 1)) conv=notrunc status=none
  checksum="^stringset: $work/flipped: wrong checksum: the header gives 0x[0-9a-f]{8}, the image sums to 0x[0-9a-f]{8} at byte 12\$"
  for args in "check $work/flipped" "stats $work/flipped" "query --verify $work/flipped ca" \
    "contains --verify $work/flipped cat" "longest --verify $work/flipped cats"; do
    # shellcheck disable=SC2086
    run $args
    expect_status 2
    expect_empty out
    grep -Eq "$checksum" "$work/err" || fail "$args: unexpected message: $(cat "$work/err")"
  done
  # Without --verify the questions trust the open: they answer (from what is there) and never fail
  # for lack of a whole-file check.
  run query "$work/flipped" dog
  [ "$status" -le 1 ] || fail "a question failed on a file that passed the open: status $status"
  expect_empty err
  # Each file is checked and each fault named; the status is 2 when any is not sound.
  run check "$work/flipped" "$set_file" "$work/no-such-file"
  expect_status 2
  expect_empty out
  [ "$(wc -l <"$work/err")" -eq 2 ] || fail "expected two messages, got: $(cat "$work/err")"
  grep -q "^stringset: cannot open $work/no-such-file: No such file or directory\$" "$work/err" \
    || fail "the missing file is not named: $(cat "$work/err")"
  ;;

missing_input)
  run build "$work/no-such-file" "$set_file"
  expect_error 2 "cannot read $work/no-such-file: No such file or directory"
  [ ! -e "$set_file" ] || fail "a file was written from a missing input"
  run build "$work" "$set_file"
  expect_error 2 "cannot read $work: Is a directory"
  for command in "query" "stats" "check" "contains --verify" "longest"; do
    more=x
    [ "$command" = stats ] || [ "$command" = check ] && more=
    # shellcheck disable=SC2086
    run $command "$work/no-such-file" $more
    expect_error 2 "cannot open $work/no-such-file: No such file or directory"
    # shellcheck disable=SC2086
    run $command "$work" $more
    expect_error 2 "cannot map $work: Is a directory"
  done
  ;;

damaged_file)
  build_words
  size=$(stat -c %s "$set_file")
  # Cut short: the open's header check finds it.
  head -c $((size - 5)) "$set_file" >"$work/cut"
  for command in "query" "contains" "longest"; do
    run $command "$work/cut" ca
    expect_error 2 "$work/cut: truncated: the header gives $size bytes, the file has $((size - 5)) at byte $((size - 5))"
  done
  head -c 10 "$set_file" >"$work/stub"
  run stats "$work/stub"
  expect_error 2 "$work/stub: truncated: 10 bytes, shorter than the 64-byte header at byte 10"
  # Every byte after the header overwritten in turn: a question may answer wrongly from a damaged
  # record, but it never crashes or hangs, and --verify refuses each such file.
  for ((at = 64; at < size; at++)); do
    cp "$set_file" "$work/bad"
    printf '\xff' | dd of="$work/bad" bs=1 seek=$at conv=notrunc status=none
    cmp -s "$set_file" "$work/bad" && continue
    for args in "query $work/bad" "query -c $work/bad ca" "contains $work/bad cat zebra" "longest $work/bad cartoons"; do
      # shellcheck disable=SC2086
      timeout 10 "$tool" $args >/dev/null 2>"$work/err"
      status=$?
      [ "$status" -le 2 ] || fail "stringset $args with byte $at damaged: status $status"
    done
    run query --verify "$work/bad"
    expect_status 2
  done
  ;;

not_a_set_file)
  run query "$words" ca
  expect_error 2 "$words: not a stringset file (wrong magic number) at byte 0"
  run stats /dev/null
  expect_error 2 "/dev/null: not a regular file (a character device), so it cannot be mapped"
  # A FIFO without a writer is refused at once, never waited on.
  mkfifo "$work/fifo"
  status=0
  timeout 10 "$tool" query "$work/fifo" >"$work/out" 2>"$work/err" || status=$?
  expect_error 2 "$work/fifo: not a regular file (a FIFO), so it cannot be mapped"
  # A name with a newline in it stays on one line.
  printf 'x' >"$work/bad
name"
  run stats "$work/bad
name"
  expect_error 2 "$work/bad\\x0aname: not a stringset file (wrong magic number) at byte 0"
  ;;

output_failure)
  [ -w /dev/full ] || skip "/dev/full is missing"
  build_words
  for args in "query $set_file" "query --count $set_file" "contains $set_file cat" "stats $set_file" \
    "--help" "--version" "build $words -"; do
    # shellcheck disable=SC2086
    "$tool" $args >/dev/full 2>"$work/err"
    status=$?
    [ "$status" -eq 2 ] || fail "stringset $args >/dev/full: status $status, expected 2"
    printf 'stringset: cannot write to standard output: No space left on device\n' | expect_file err
  done
  ;;

closed_pipe)
  large_words
  "$tool" build "$work/large" "$set_file" || fail "cannot build"
  # A reader that stops early ends a question quietly, with the status of what was found: never by
  # SIGPIPE (141), never with a message.
  for args in "query $set_file" "query $set_file word-1" "contains $set_file -" "longest $set_file -"; do
    # shellcheck disable=SC2086
    "$tool" $args <"$work/large" 2>"$work/err" | head -n 1 >"$work/out"
    status=${PIPESTATUS[0]}
    expect_status 0
    expect_empty err
    [ "$(wc -l <"$work/out")" -eq 1 ] || fail "$args | head -n 1 printed $(wc -l <"$work/out") lines"
  done
  # An image that does not get through whole is trouble.
  "$tool" build "$work/large" - 2>"$work/err" | head -c 100 >/dev/null
  status=${PIPESTATUS[0]}
  expect_status 2
  printf 'stringset: cannot write to standard output: Broken pipe\n' | expect_file err
  ;;

unwritable_out)
  run build "$words" "$work/no-such-dir/out.sset"
  expect_error 2 "cannot create a temporary file for $work/no-such-dir/out.sset in $work/no-such-dir: No such file or directory"
  mkdir "$work/taken"
  run build "$words" "$work/taken"
  expect_error 2 "cannot write $work/taken: Is a directory"
  [ -d "$work/taken" ] || fail "the directory in the way was harmed"
  only_in "$work/taken"
  if [ "$(id -u)" -ne 0 ]; then
    mkdir "$work/locked"
    chmod 0555 "$work/locked"
    run build "$words" "$work/locked/out.sset"
    expect_status 2
    grep -q "Permission denied" "$work/err" || fail "unexpected message: $(cat "$work/err")"
    only_in "$work/locked"
  fi
  only_in "$work" taken $([ -d "$work/locked" ] && echo locked)
  ;;

targets)
  # Anything at OUT but a regular file (or a link to one) is refused before the build and left as
  # it is. One case a line: the kind as the message names it, then how to make it at $target.
  build_words
  while IFS='|' read -r kind make; do
    target=$work/target
    eval "$make" || { echo "cannot make $kind here; not tried" >&2; continue; }
    before=$(stat -c '%F %a %i' "$target")
    run build "$words" "$target"
    expect_error 2 "cannot replace $target, $kind and not a regular file, so it is left as it is (\"-\" writes to standard output)"
    [ "$(stat -c '%F %a %i' "$target")" = "$before" ] || fail "the $kind changed"
    only_in "$work" words.sset target
    rm -f "$target"
  done <<'EOF'
a FIFO|mkfifo "$target"
a socket|python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' "$target" 2>/dev/null
a character device|[ "$(id -u)" -eq 0 ] && mknod "$target" c 1 3
EOF
  # A symbolic link is written through: the file it names gets the set, the link stays.
  cp "$words" "$work/named"
  ln -s named "$work/link"
  run build "$words" "$work/link"
  expect_answer 0 ''
  [ -L "$work/link" ] || fail "the link was replaced"
  cmp -s "$set_file" "$work/named" || fail "the file the link names does not hold the set"
  ;;

standard_output)
  build_words
  # "-" for OUT is standard output, and the bytes are the file's.
  "$tool" build "$words" - >"$work/piped.sset" 2>"$work/err" || fail "build to standard output failed: $(cat "$work/err")"
  cmp -s "$set_file" "$work/piped.sset" || fail "the image on standard output differs from the file's"
  "$tool" build - - <"$words" >"$work/both.sset" || fail "build - - failed"
  cmp -s "$set_file" "$work/both.sset" || fail "build - - gives other bytes"
  only_in "$work" words.sset piped.sset both.sset
  # Never to a terminal.
  if command -v script >/dev/null 2>&1; then
    script -qec "'$tool' build '$words' -; echo \"status \$?\"" /dev/null </dev/null >"$work/tty" 2>&1
    grep -q "stringset: will not write a set file to a terminal" "$work/tty" || fail "no refusal on a terminal: $(cat -v "$work/tty")"
    grep -q "status 2" "$work/tty" || fail "not status 2 on a terminal: $(cat -v "$work/tty")"
    ! grep -q "STRSET" "$work/tty" || fail "the image went to the terminal"
  fi
  ;;

disk_full)
  # A file-size limit makes writing fail part way, as a full disk does: an error with a message (the
  # tool does not die of SIGXFSZ), the old file as it was and nothing left behind.
  build_words
  cp "$set_file" "$work/before"
  large_words
  (
    ulimit -f 8
    exec "$tool" build "$work/large" "$set_file"
  ) >"$work/out" 2>"$work/err"
  status=$?
  expect_error 2 "cannot write $set_file: File too large"
  cmp -s "$set_file" "$work/before" || fail "the old file changed"
  only_in "$work" words.sset before large
  (
    ulimit -f 8
    exec "$tool" build "$work/large" - >"$work/piped.sset"
  ) 2>"$work/err"
  status=$?
  expect_status 2
  printf 'stringset: cannot write to standard output: File too large\n' | expect_file err
  ;;

killed_build)
  # A build killed by SIGINT, SIGTERM or SIGHUP while it writes its file leaves no temporary file,
  # and the file it would have replaced stays as it was (or, killed just after the rename, is the new
  # set whole).
  mkdir "$work/in" "$work/out"
  seq -w 1 1500000 | sed 's/^/key-/' >"$work/in/big"
  build_words
  cp "$set_file" "$work/out/set.sset"
  modes=(build --sorted)
  # A shell starts background commands with SIGINT ignored; env gives it back its default action.
  signals=(TERM HUP)
  launch=()
  if env --default-signal=INT true 2>/dev/null; then
    signals+=(INT)
    launch=(env --default-signal=INT)
  fi
  for mode in "${modes[@]}"; do
    for signal in "${signals[@]}"; do
      if [ "$mode" = --sorted ]; then
        "${launch[@]}" "$tool" build --sorted "$work/in/big" "$work/out/set.sset" &
      else
        "${launch[@]}" "$tool" build "$work/in/big" "$work/out/set.sset" &
      fi
      pid=$!
      # Wait until the tool has a file open in the output's directory: it is writing.
      caught=0
      for ((i = 0; i < 20000; i++)); do
        if ls -l "/proc/$pid/fd" 2>/dev/null | grep -q " -> $work/out/"; then
          kill -s "$signal" "$pid"
          caught=1
          break
        fi
        kill -0 "$pid" 2>/dev/null || break
      done
      wait "$pid"
      status=$?
      only_in "$work/out" set.sset
      if [ $caught -eq 1 ]; then
        [ $status -gt 128 ] || fail "$mode, SIG$signal: status $status, expected death by the signal"
        if ! cmp -s "$set_file" "$work/out/set.sset"; then
          "$tool" check "$work/out/set.sset" && [ "$("$tool" query -c "$work/out/set.sset")" = 1500000 ] \
            || fail "$mode, SIG$signal: the old file changed, and is not the new one whole"
        fi
        cp "$set_file" "$work/out/set.sset"
      else
        [ $status -eq 0 ] || fail "$mode: status $status"
        echo "$mode, SIG$signal: the build ended before it could be caught writing" >&2
        cp "$set_file" "$work/out/set.sset"
      fi
    done
  done
  ;;

sorted_build)
  # The same bytes as a build of the same keys, from a file or standard input, to a file or standard
  # output; repeats, CRLF and empty lines as build takes them.
  LC_ALL=C sort "$words" >"$work/sorted"
  build_words
  while IFS='|' read -r input target; do
    rm -f "$work/streamed.sset"
    if [ "$input" = - ]; then
      "$tool" build --sorted - "$target" <"$work/sorted" >"$work/stdout" 2>"$work/err"
    else
      "$tool" build --sorted "$work/sorted" "$target" >"$work/stdout" 2>"$work/err"
    fi
    status=$?
    expect_status 0
    expect_empty err
    result=$work/streamed.sset
    [ "$target" = - ] && result=$work/stdout
    cmp -s "$set_file" "$result" || fail "build --sorted $input $target gives other bytes than build"
  done <<EOF
file|$work/streamed.sset
-|$work/streamed.sset
file|-
-|-
EOF
  printf 'a\r\n\nab\nab\r\nb\n' >"$work/crlf"
  printf 'a\nab\nb\n' | "$tool" build - "$work/expected.sset"
  run build --sorted "$work/crlf" "$work/crlf.sset"
  expect_answer 0 ''
  cmp -s "$work/expected.sset" "$work/crlf.sset" || fail "CRLF, empty lines and repeats differ from build"
  : >"$work/empty"
  run build --sorted "$work/empty" "$work/empty.sset"
  expect_answer 0 ''
  run stats "$work/empty.sset"
  grep -q '^keys: 0$' "$work/out" || fail "the empty input does not give the empty set"
  # Input out of order stops the build with its line; the file at OUT stays as it was, alone.
  mkdir "$work/dir"
  cp "$set_file" "$work/dir/set.sset"
  printf 'apple\nbanana\n\ncherry\nbanana\n' >"$work/unsorted"
  run build --sorted "$work/unsorted" "$work/dir/set.sset"
  expect_error 2 "$work/unsorted:5: not in ascending byte order: 'banana' after 'cherry'"
  printf 'a\n\xff\nb\n' | "$tool" build --sorted - "$work/dir/set.sset" 2>"$work/err"
  status=$?
  expect_status 2
  printf "stringset: standard input:3: not in ascending byte order: 'b' after '\\\\xff'\n" | expect_file err
  cmp -s "$set_file" "$work/dir/set.sset" || fail "the old file changed"
  only_in "$work/dir" set.sset
  ;;

merge)
  printf 'cat\ndog\nzebra\n' | "$tool" build - "$work/a.sset"
  printf 'ant\ncat\ncatalog\n' | "$tool" build - "$work/b.sset"
  printf 'dog\n' | "$tool" build - "$work/c.sset"
  : | "$tool" build - "$work/none.sset"
  printf 'ant\ncat\ncatalog\ndog\nzebra\n' | "$tool" build - "$work/union.sset"
  # The union, the same bytes as a build of its keys; an input that is also OUT is read before it
  # is replaced.
  for inputs in "a b c" "c b a none" "a a b c"; do
    files=()
    for f in $inputs; do files+=("$work/$f.sset"); done
    run merge "${files[@]}" "$work/merged.sset"
    expect_answer 0 ''
    cmp -s "$work/union.sset" "$work/merged.sset" || fail "merge $inputs differs from the union"
  done
  run merge "$work/none.sset" -
  expect_status 0
  cmp -s "$work/none.sset" "$work/out" || fail "merge of the empty set differs from it"
  run merge "$work/a.sset" "$work/b.sset" -
  expect_status 0
  cmp -s "$work/union.sset" "$work/out" || fail "merge to standard output differs from the union"
  "$tool" merge "$work/a.sset" "$work/b.sset" "$work/c.sset" "$work/a.sset" || fail "merge into an input failed"
  cmp -s "$work/union.sset" "$work/a.sset" || fail "merge into one of its inputs differs from the union"
  # A damaged input is refused before anything is written.
  cp "$work/b.sset" "$work/bad.sset"
  size=$(stat -c %s "$work/bad.sset")
  printf 'Z' | dd of="$work/bad.sset" bs=1 seek=$((size - 1)) conv=notrunc status=none
  cp "$work/c.sset" "$work/before"
  run merge "$work/a.sset" "$work/bad.sset" "$work/c.sset"
  expect_status 2
  grep -q "^stringset: $work/bad.sset: wrong checksum" "$work/err" || fail "unexpected message: $(cat "$work/err")"
  cmp -s "$work/before" "$work/c.sset" || fail "the output changed"
  ;;

quiet_when_not_a_terminal)
  large_words
  run build "$work/large" "$set_file"
  expect_answer 0 ''
  run query --count "$set_file" word-1999
  expect_answer 0 '111\n'
  ;;

progress_on_a_terminal)
  command -v script >/dev/null 2>&1 || skip "'script' (util-linux) is not installed"
  large_words
  # script gives the tool a terminal for standard output and standard error: a bar for a file...
  script -qec "'$tool' build '$work/large' '$set_file' </dev/null" /dev/null >"$work/tty" 2>&1
  status=$?
  expect_status 0
  grep -q "stringset: reading .*large \[#*-*\] *[0-9]*%" "$work/tty" || fail "no progress bar on the terminal"
  grep -q "stringset: wrote .*words.sset: 200000 keys" "$work/tty" || fail "no closing line on the terminal"
  "$tool" query --count "$set_file" >"$work/out" || fail "cannot query the result"
  printf '200000\n' | expect_file out
  # ... and the bytes read so far for standard input.
  script -qec "cat '$work/large' | '$tool' build - '$work/piped.sset'" /dev/null >"$work/tty" 2>&1
  grep -q "stringset: reading standard input: [0-9]* MiB" "$work/tty" || fail "no progress line for standard input: $(cat -v "$work/tty")"
  grep -q "stringset: wrote .*piped.sset: 200000 keys" "$work/tty" || fail "no closing line for standard input"
  cmp -s "$set_file" "$work/piped.sset" || fail "the set from standard input differs"
  ;;

*)
  echo "unknown case: $case_name" >&2
  exit 2
  ;;
esac

[ ! -e "$work/failed" ]
