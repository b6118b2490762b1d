#!/bin/bash
# Fails when code outside the engine's folder includes a libtorrent header or names a
# libtorrent type. The rest of the program asks the engine in its own types; one include in
# a page or in the core would let the library's types spread again.
#
#   libtorrent_only_in_engine.sh <source dir>
#
# Looks at every C++ file below <source dir> outside torrent/, except the files listed in
# libtorrent_exceptions.txt next to this script (relative paths, one a line, each with the
# reason it still needs the library). Every offending line is printed as file:line: text.
set -euo pipefail

root="${1:?usage: $0 <source dir>}"
[ -d "$root/torrent" ] || { echo "no torrent/ below $root" >&2; exit 2; }
exceptions="$(cd "$(dirname "$0")" && pwd)/libtorrent_exceptions.txt"

cd "$root"
mapfile -t files < <(find . -path ./torrent -prune -o -type f \( -name '*.h' -o -name '*.cpp' \) -print |
    sed 's|^\./||' | sort)
allowed=()
if [ -f "$exceptions" ]; then
    mapfile -t allowed < <(sed -e 's/#.*//' -e 's/[[:space:]]*$//' "$exceptions" | grep -v '^$' || true)
fi

found=0
for file in "${files[@]}"; do
    skip=0
    for exception in "${allowed[@]}"; do
        [ "$file" = "$exception" ] && skip=1
    done
    [ "$skip" = 1 ] && continue
    if grep -nE '#[[:space:]]*include[[:space:]]*[<"]libtorrent/|\b(lt|libtorrent)::' "$file" |
        sed "s|^|$file:|"; then
        found=1
    fi
done
if [ "$found" = 1 ]; then
    echo "libtorrent outside the engine: ask the engine (src/torrent) in the program's own types" >&2
    exit 1
fi
echo "no libtorrent outside the engine"
