#!/usr/bin/env python3
"""Tests of check_api_pages.py: Doxygen, with the project's own settings, over small headers, each
with a fault that must be found (or none), and the check's verdict on its output.

    python3 docs/test_check_api_pages.py DOXYGEN DOXYFILE

DOXYFILE is the build's generated Doxyfile; each case runs it with INPUT and OUTPUT_DIRECTORY set to
a temporary folder and warnings not failing, so that the check alone decides. Exits 0 when every case
ends as it should, 1 naming those that did not.
"""

import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = os.path.join(HERE, "check_api_pages.py")

GOOD = """\
/// @file
/// A header.
#pragma once
#include <string_view>

/// Marks nothing.
#define FIXTURE_MACRO 1

/// The namespace.
namespace stringset {
namespace detail {
int hidden(int x);  // internal: needs no page
}  // namespace detail

/// A class.
class Thing {
 public:
  /// A nested class.
  class Inner {};
  /// A member.
  int value() const;

 private:
  struct Private {};  // not public: needs no page
};

/// Which one.
enum class Side {
  Left,   ///< the left one
  Right,  ///< the right one
};

/// A function.
int f(int x);
/// Another overload.
int f(std::string_view s);

/// A template, declared here and defined below.
template <typename R>
int g(R&& r);

/// An operator.
bool operator==(const Thing& a, const Thing& b);

template <typename R>
int g(R&& r) {
  return sizeof(r) > 0 ? 1 : 0;
}
}  // namespace stringset
"""

# (name, edits of the fixture as (this, replaced by that), whether the check passes, a text its report
# must hold)
CASES = [
    ("everything documented", [], True, "4 functions"),
    # Without a doc block for the namespace or the file, Doxygen drops every member of the namespace
    # without a warning.
    ("neither the namespace nor the file documented", [("/// The namespace.\n", ""), ("/// @file\n/// A header.\n", "")],
     False, "stringset::f"),
    ("a function without a comment", [("/// A function.\n", "")], False, "stringset::f(int"),
    ("an overload without a comment", [("/// Another overload.\n", "")], False, "stringset::f(std::string_view"),
    ("an operator without a comment", [("/// An operator.\n", "")], False, "stringset::operator=="),
    ("a class without a comment", [("/// A class.\n", "")], False, "class stringset::Thing"),
    ("a nested class without a comment", [("  /// A nested class.\n", "")], False, "stringset::Thing::Inner"),
    ("an enum without a comment", [("/// Which one.\n", "")], False, "enum stringset::Side"),
    ("an enumerator without a comment", [("  ///< the right one", "")], False, "stringset::Side::Right"),
    ("a macro without a comment", [("/// Marks nothing.\n", "")], False, "FIXTURE_MACRO"),
    ("a new function without a comment", [("}  // namespace stringset", "int h();\n}  // namespace stringset")],
     False, "stringset::h"),
    ("a function in a nested namespace without a doc block",
     [("}  // namespace stringset", "}  // namespace stringset\nnamespace stringset::v2 {\nint k();\n}")], False,
     "stringset::v2::k"),
]


def run_case(doxygen, doxyfile, name, edits, passes, expect):
    text = GOOD
    for old, new in edits:
        if old not in text:
            return f"{name}: the fixture has no {old!r}"
        text = text.replace(old, new, 1)
    with tempfile.TemporaryDirectory() as work:
        header = os.path.join(work, "Fixture.hpp")
        with open(header, "w", encoding="utf-8") as f:
            f.write(text)
        config = os.path.join(work, "Doxyfile")
        with open(doxyfile, encoding="utf-8") as f:
            base = f.read()
        with open(config, "w", encoding="utf-8") as f:
            f.write(base + f'\nINPUT = "{header}"\nOUTPUT_DIRECTORY = "{work}/docs"\nUSE_MDFILE_AS_MAINPAGE =\n'
                    f'STRIP_FROM_PATH = "{work}"\nWARN_AS_ERROR = NO\nWARNINGS = NO\nQUIET = YES\n')
        made = subprocess.run([doxygen, config], cwd=work, capture_output=True, text=True)
        if made.returncode != 0:
            return f"{name}: doxygen failed: {made.stderr.strip()}"
        out = subprocess.run([sys.executable, CHECK, os.path.join(work, "docs"), header], capture_output=True,
                             text=True)
        report = out.stdout + out.stderr
        want = 0 if passes else 1
        if out.returncode != want:
            return f"{name}: the check exited {out.returncode}, expected {want}:\n{report}"
        if expect not in report:
            return f"{name}: the report does not name {expect!r}:\n{report}"
    return None


def main(argv):
    if len(argv) != 3:
        print("usage: test_check_api_pages.py DOXYGEN DOXYFILE", file=sys.stderr)
        return 2
    failures = []
    for case in CASES:
        problem = run_case(argv[1], argv[2], *case)
        print(("FAIL " if problem else "ok   ") + case[0])
        if problem:
            failures.append(problem)
    for f in failures:
        print(f, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
