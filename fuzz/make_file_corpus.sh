#!/usr/bin/env bash
# Rewrites the seeds of the set-file fuzz target in fuzz/file-corpus/ with the stringset tool:
#
#   bash fuzz/make_file_corpus.sh build/bin/stringset
#
# Sound images of sets of several shapes (empty, small, the example word list, every byte value, a
# node of 254 entries, keys long enough for wide numbers, a chain), and damaged ones: a changed byte,
# a cut, a text file. Inputs that fuzzing found faulty are committed as crash-<what-broke> and kept.
set -euo pipefail
tool=$1
cd "$(dirname "$0")"
out=file-corpus
mkdir -p "$out"
find "$out" -type f ! -name 'crash-*' -delete
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

seed() {  # seed NAME: the image of the keys on standard input
  cat >"$work/keys"
  "$tool" build "$work/keys" "$out/$1"
}

: | seed empty
printf 'ab\nabc\nabd\nb\n' | seed small
seed words <../examples/data/words.txt
printf '\x00\n\x00\x00\n\x7f\n\x7f\x80\n\x80\n\xff\n\xff\xff\xfe\na\x00b\n' | seed bytes
for b in $(seq 1 255); do
  [ "$b" -eq 10 ] || [ "$b" -eq 13 ] || printf "x\\x$(printf %02x "$b")\n"
done | seed wide
{ head -c 300 /dev/zero | tr '\0' 'k'; echo; head -c 1000 /dev/zero | tr '\0' 'k'; echo; echo kz; } | seed long
for n in $(seq 1 60); do head -c "$n" /dev/zero | tr '\0' 'a'; echo; done | seed chain

# Damaged: a byte changed in a record, the image cut short, and no image at all.
cp "$out/small" "$out/damaged-byte"
printf 'q' | dd of="$out/damaged-byte" bs=1 seek=75 conv=notrunc status=none
head -c 70 "$out/words" >"$out/damaged-cut"
printf 'apple\nbanana\n' >"$out/damaged-text"
