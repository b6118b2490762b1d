#!/bin/bash
# Fails when a service library refers to anything Qt Gui or Qt Widgets defines.
#
#   no_gui_symbols.sh <libQt6Gui.so> <libQt6Widgets.so> -- <static library>... [--forbid <name>...]
#
# The services (engine, HTTP server, publishing workflow, update client, settings store and
# the core that owns them) run headless on QCoreApplication; one page class linked into them
# by accident would pull the GUI back in. The check compares the symbols each archive leaves
# undefined with the symbols the two GUI libraries export, so it catches a call through any
# header, not only the ones a grep would think of. Names after --forbid (a class, say) must
# not appear among the demangled symbols the archives need either: the engine, for one, is
# given its settings and must not reach for the settings store.
set -euo pipefail

gui_libs=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
    gui_libs+=("$1")
    shift
done
shift
archives=()
while [ $# -gt 0 ] && [ "$1" != "--forbid" ]; do
    archives+=("$1")
    shift
done
[ $# -gt 0 ] && shift
forbidden_names=("$@")
[ ${#gui_libs[@]} -gt 0 ] && [ ${#archives[@]} -gt 0 ] || {
    echo "usage: $0 <gui shared library>... -- <static library>... [--forbid <name>...]" >&2
    exit 2
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for lib in "${gui_libs[@]}"; do
    # Versioned names ("_ZN7QWidget4showEv@@Qt_6") are compared without their version.
    nm -D --defined-only "$lib" | awk 'NF >= 3 { sub(/@.*/, "", $3); print $3 }'
done | sort -u >"$work/gui"
[ -s "$work/gui" ] || { echo "no symbols read from ${gui_libs[*]}" >&2; exit 2; }

status=0
for archive in "${archives[@]}"; do
    nm --undefined-only "$archive" 2>/dev/null | awk 'NF >= 2 { print $2 }' | sort -u >"$work/undefined"
    [ -s "$work/undefined" ] || { echo "no symbols read from $archive" >&2; exit 2; }
    for name in "${forbidden_names[@]}"; do
        if c++filt <"$work/undefined" | grep -F -e "$name" >"$work/named"; then
            echo "$(basename "$archive") refers to $name, e.g.:"
            head -n 5 "$work/named" | sed 's/^/    /'
            status=1
        fi
    done
    comm -12 "$work/gui" "$work/undefined" >"$work/found"
    if [ -s "$work/found" ]; then
        echo "$(basename "$archive") refers to $(wc -l <"$work/found") Qt Gui/Widgets symbols, e.g.:"
        head -n 10 "$work/found" | c++filt | sed 's/^/    /'
        status=1
    else
        echo "$(basename "$archive"): no Qt Gui/Widgets symbol"
    fi
done
exit $status
