#!/bin/bash
# Fails when the window module holds its own copy of code or data that the program holds.
#
#   one_copy_of_the_services.sh <program> <window module>
#
# The module takes the services from the program it is loaded into. A copy linked into the
# module would be a second set of service state and meta-objects in one process, which works
# by chance of symbol lookup order at best (and AddressSanitizer stops such a program at
# start). Inline and template code is defined weakly wherever it is used and is left out.
set -euo pipefail

[ $# -eq 2 ] || { echo "usage: $0 <program> <window module>" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Strong definitions only: code (T), data (D, B) and read-only data (R); not the section
# bounds the linker defines in every object.
strong() {
    nm -D --defined-only "$1" | awk '$2 ~ /^[TDBR]$/ { print $3 }' |
        grep -v -x -E '_edata|_end|__bss_start|_init|_fini' | sort -u
}
strong "$1" >"$work/program"
strong "$2" >"$work/module"
[ -s "$work/program" ] && [ -s "$work/module" ] || { echo "no symbols read" >&2; exit 2; }
comm -12 "$work/program" "$work/module" >"$work/both"
if [ -s "$work/both" ]; then
    echo "$(basename "$2") defines $(wc -l <"$work/both") symbols of $(basename "$1") again, e.g.:"
    head -n 10 "$work/both" | c++filt | sed 's/^/    /'
    exit 1
fi
echo "$(basename "$2"): no definition of $(basename "$1") repeated"
