#!/bin/bash
# The libtorrent check on a small tree with planted uses: an include in a core header and a
# libtorrent type in a page must both be reported; the engine's own use, a file named as an
# exception and a mere mention of the library's name must not.
#
#   libtorrent_check_catches_planted.sh <libtorrent_only_in_engine.sh>
set -euo pipefail

check="${1:?usage: $0 <libtorrent_only_in_engine.sh>}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/layering" "$work/src/torrent" "$work/src/views" "$work/src/core"
cp "$check" "$work/layering/check.sh"
echo "core/Kept.h   # still needs it" > "$work/layering/libtorrent_exceptions.txt"
printf '#include <libtorrent/torrent_status.hpp>\nint seedsOf(const lt::torrent_status &);\n' \
    > "$work/src/torrent/Engine.h"
printf '#include "torrent/Engine.h"\nint rowSeeds(const lt::torrent_status &s) { return seedsOf(s); }\n' \
    > "$work/src/views/Rows.cpp"
printf '#include "libtorrent/session_handle.hpp"\n' > "$work/src/core/Figures.h"
printf '#include <libtorrent/sha1_hash.hpp>\n' > "$work/src/core/Kept.h"
printf '// Words alone are no use of libtorrent or of lt.\nint plain();\n' > "$work/src/core/Plain.h"

status=0
output="$("$work/layering/check.sh" "$work/src" 2>&1)" || status=$?
echo "$output"
fail() { echo "FAIL: $1"; exit 1; }
[ "$status" = 1 ] || fail "the check passed a tree with planted uses (exit $status)"
grep -q '^views/Rows.cpp:2:' <<<"$output" || fail "a libtorrent type in a page went unnoticed"
grep -q '^core/Figures.h:1:' <<<"$output" || fail "a libtorrent include in the core went unnoticed"
! grep -q 'torrent/Engine.h\|core/Kept.h\|core/Plain.h' <<<"$output" ||
    fail "the engine, an exception or a mere mention was reported"
echo "the planted uses were caught"
