#!/usr/bin/env bash
# Writes the manual page stringset(1) from the tool's --help text, so the two say the same.
#
#   tools/make_manpage.sh STRINGSET >tools/stringset.1
#
# The help text's layout is the page's: the "usage:" lines are the synopsis, the paragraph after them
# the description; a line "Heading:" starts a section; a line indented by two spaces is an entry (its
# term, then after two or more spaces its text), a line indented further goes on with the entry's
# text; a line that is not indented is running text, and a blank line ends a paragraph. The lines of
# the section "Examples" are kept as they are.
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 STRINGSET" >&2
  exit 2
fi

"$1" --help | LC_ALL=C awk '
# Text for roff: backslashes and dashes escaped, a leading "." or "\047" made harmless.
function esc(s,    out, i, c) {
  out = ""
  for (i = 1; i <= length(s); i++) {
    c = substr(s, i, 1)
    if (c == "\\") out = out "\\e"
    else if (c == "-") out = out "\\-"
    else out = out c
  }
  if (out ~ /^[.\047]/) out = "\\&" out
  return out
}
function endExamples() {
  if (examples) print ".fi\n.RE"
  examples = 0
}
BEGIN {
  print ".\\\" Written by tools/make_manpage.sh from the text of stringset --help; do not edit."
  print ".TH STRINGSET 1 \"\" \"stringset\" \"User Commands\""
  print ".SH NAME"
  print "stringset \\- build files of sets of byte strings, and query them"
  print ".SH SYNOPSIS"
  print ".nf"
  part = "synopsis"
}
part == "synopsis" {
  if ($0 == "") {
    print ".fi"
    print ".SH DESCRIPTION"
    part = "text"
    fresh = 1
    next
  }
  line = $0
  sub(/^usage: /, "", line)
  sub(/^ +/, "", line)
  sub(/^stringset/, "", line)
  print "\\fBstringset\\fR" esc(line)
  next
}
/^[A-Z][A-Za-z ]*:$/ {
  endExamples()
  heading = substr($0, 1, length($0) - 1)
  print ".SH " toupper(heading)
  if (heading == "Examples") {
    print ".RS\n.nf"
    examples = 1
  }
  fresh = 1
  entry = 0
  next
}
examples {
  line = $0
  sub(/^  /, "", line)
  print esc(line)
  next
}
/^$/ {
  pause = 1
  next
}
/^  [^ ]/ {
  line = substr($0, 3)
  if (match(line, /  +/)) {
    term = substr(line, 1, RSTART - 1)
    text = substr(line, RSTART + RLENGTH)
  } else {
    term = line
    text = ""
  }
  print ".TP"
  print "\\fB" esc(term) "\\fR"
  if (text != "") print esc(text)
  entry = 1
  pause = 0
  fresh = 0
  next
}
/^    / {
  line = $0
  sub(/^ +/, "", line)
  print esc(line)
  next
}
{
  if (!fresh && (pause || entry)) print ".PP"
  print esc($0)
  entry = 0
  pause = 0
  fresh = 0
}
END {
  endExamples()
}
'
