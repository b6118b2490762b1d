#!/usr/bin/env bash
# Pictures of the program: every page of the real window, in English and in Chinese, one PNG
# per page and language, taken on an X server of its own (Xvfb, the X11 platform plug-in)
# with a small generated sample directory published and the loopback switch on.
#
# Usage: scripts/screenshots.sh [output dir]     (default: build/screenshots)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="$(realpath -m "${1:-$root/build/screenshots}")"

if ! command -v Xvfb >/dev/null; then
    echo "screenshots.sh: Xvfb is missing; install it with: sudo apt-get install xvfb" >&2
    exit 1
fi
if ! fc-list :lang=zh 2>/dev/null | grep -q .; then
    echo "screenshots.sh: no Chinese font; the Chinese pictures will show boxes" \
         "(sudo apt-get install fonts-wqy-microhei)" >&2
fi

cd "$root"
[ -f build/ci/build.ninja ] || cmake --preset ci >/dev/null
cmake --build --preset ci -j 2 --target vexo_screenshots
driver="$root/build/ci/bin/vexo_screenshots"
[ -x "$driver" ] || driver="$(find "$root/build/ci" -name vexo_screenshots -type f -perm -u+x | head -n 1)"

# Short, so that the published directory's node in the navigation is readable.
work="$(mktemp -d /tmp/vx.XXX)"
xvfb_pid=""
cleanup() {
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# A display number nobody uses.
display=""
for n in $(seq 91 140); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then
        display="$n"
        break
    fi
done
[ -n "$display" ] || { echo "screenshots.sh: no free X display number" >&2; exit 1; }
Xvfb ":$display" -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 50); do
    [ -e "/tmp/.X11-unix/X$display" ] && break
    sleep 0.1
done
[ -e "/tmp/.X11-unix/X$display" ] || { cat "$work/xvfb.log" >&2; exit 1; }

mkdir -p "$out"
for language in en zh_CN; do
    mkdir -p "$work/$language"
    DISPLAY=":$display" QT_QPA_PLATFORM=xcb VEXO_NETWORK=loopback VEXO_HOME="$work/$language" \
        "$driver" "$language" "$out" "$work/Movies"
done
echo "Pictures in $out"
