#!/bin/sh
# Usage: check_links_core_only.sh LIBRARY.a FORBIDDEN.so... [-- PATTERN...]
# Fails when the static library refers to a symbol that one of the forbidden shared
# libraries defines (Qt Gui or Widgets, say), or to a demangled name matching one of the
# patterns (the settings store, say). A library that must run without a screen has to be
# free of both, whatever the libraries it is linked with today happen to bring along.
set -eu
library=$1
shift
forbidden=""
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
    forbidden="$forbidden $1"
    shift
done
[ $# -gt 0 ] && shift

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
nm --undefined-only --format=just-symbols "$library" 2>/dev/null | sort -u >"$work/needed"
: >"$work/offered"
for shared in $forbidden; do
    nm -D --defined-only --format=just-symbols "$shared" | sed 's/@.*//' >>"$work/offered"
done
sort -u -o "$work/offered" "$work/offered"

status=0
comm -12 "$work/needed" "$work/offered" >"$work/hits"
if [ -s "$work/hits" ]; then
    echo "$library refers to symbols of$forbidden:"
    c++filt <"$work/hits" | head -20
    status=1
fi
for pattern in "$@"; do
    if c++filt <"$work/needed" | grep -e "$pattern" >"$work/named"; then
        echo "$library refers to $pattern:"
        head -20 "$work/named"
        status=1
    fi
done
[ -s "$work/needed" ] || { echo "no symbols read from $library"; status=1; }
exit $status
