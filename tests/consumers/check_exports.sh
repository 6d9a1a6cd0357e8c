#!/usr/bin/env bash
# Checks that a shared build of stringset exports every public function and nothing else.
#
#   check_exports.sh LIBSTRINGSET.so PROBE.a PUBLIC_HEADER...
#
# PROBE.a is the library's sources compiled with every declaration of the public headers visible
# (target stringset_exports_probe): its global, default-visibility definitions are what the public
# headers declare and the library defines. The shared library, built with hidden visibility, must
# export each of them; a missing one lacks STRINGSET_EXPORT (see stringset/Export.hpp). Members of
# classes that the public headers only forward-declare (the internal node types) are not public and
# are left out, as are inline functions and templates (weak definitions, emitted where they are used).
set -euo pipefail

if [ $# -lt 3 ]; then
  echo "usage: check_exports.sh LIBSTRINGSET.so PROBE.a PUBLIC_HEADER..." >&2
  exit 2
fi
lib=$1 probe=$2
shift 2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Strong, default-visibility definitions of functions and objects: readelf -s columns are
# Num Value Size Type Bind Vis Ndx Name.
strong_default() {
  readelf -sW "$@" | awk '$4 ~ /^(FUNC|OBJECT)$/ && $5 == "GLOBAL" && $6 == "DEFAULT" && $7 != "UND" { print $8 }' |
    sed 's/@.*//' | sort -u
}
strong_default "$probe" >"$work/declared"
readelf --dyn-syms -W "$lib" |
  awk '$4 ~ /^(FUNC|OBJECT)$/ && ($5 == "GLOBAL" || $5 == "WEAK") && $6 == "DEFAULT" && $7 != "UND" { print $8 }' |
  sed 's/@.*//' | sort -u >"$work/exported"

if [ ! -s "$work/declared" ]; then
  echo "FAIL: the probe $probe defines no public function; it was not built with the probe header" >&2
  exit 1
fi

# Classes that the public headers declare but never define, e.g. `struct NodeRep;`.
forward_only() {
  local name
  sed -nE 's/^[[:space:]]*(class|struct)[[:space:]]+([A-Za-z_][A-Za-z_0-9]*)[[:space:]]*;.*/\2/p' "$@" | sort -u |
    while read -r name; do
      grep -Eq "(class|struct)[[:space:]]+([A-Za-z_]+[[:space:]]+)*([A-Za-z_0-9]+::)*$name\b[^;]*\{" "$@" ||
        echo "$name"
    done
}
mapfile -t internal < <(forward_only "$@")

comm -23 "$work/declared" "$work/exported" >"$work/missing-mangled"
: >"$work/missing"
while read -r sym; do
  name=$(c++filt "$sym")
  skip=0
  for cls in "${internal[@]}"; do
    case $name in *"::$cls::"*) skip=1 ;; esac
  done
  [ $skip -eq 1 ] || echo "$name" >>"$work/missing"
done <"$work/missing-mangled"
sort -u -o "$work/missing" "$work/missing"  # a constructor is defined twice (complete and base object)

# The other way round: what the shared library exports beyond the public interface.
comm -13 "$work/declared" "$work/exported" | grep '^_ZN9stringset' | c++filt >"$work/extra" || true

status=0
if [ -s "$work/missing" ]; then
  echo "FAIL: public functions that $(basename "$lib") does not export (mark them STRINGSET_EXPORT," \
    "or their class; see stringset/Export.hpp):" >&2
  sed 's/^/  /' "$work/missing" >&2
  status=1
fi
if [ -s "$work/extra" ]; then
  echo "FAIL: $(basename "$lib") exports names that no public header declares:" >&2
  sed 's/^/  /' "$work/extra" >&2
  status=1
fi
if [ $status -eq 0 ]; then
  echo "exports: $(wc -l <"$work/declared") public functions, all exported, nothing else" \
    "(internal types left out: ${internal[*]:-none})"
fi
exit $status
