#!/bin/bash
# Fails when the program's binary would load Qt Gui or Qt Widgets when it starts, directly or
# through another library.
#
#   no_gui_libraries.sh <program>
#
# Only the window module may bring them in: a copy that hands its command line over, and a
# headless copy, must start without them. The dynamic loader itself lists what it would load,
# so a library that pulls the GUI in behind another one is caught as well.
set -euo pipefail

[ $# -eq 1 ] || { echo "usage: $0 <program>" >&2; exit 2; }
program=$1
libraries=$(ldd "$program")
echo "$libraries" | grep -q 'libQt6Core' || { echo "cannot read what $program loads" >&2; exit 2; }
if echo "$libraries" | grep -E 'libQt6(Gui|Widgets|OpenGL|DBus|XcbQpa)' ; then
    echo "$(basename "$program") loads GUI libraries when it starts (above)"
    exit 1
fi
echo "$(basename "$program"): no GUI library at start"
