#!/usr/bin/env bash
# Shows the window under a virtual X server with a window manager, saves the picture of the
# README (docs/window.png, or the path given) and prints how the window as drawn differs from its
# design.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
output=${1:-$top/docs/window.png}
"$top/scripts/install-deps.sh" xvfb xauth openbox imagemagick
[[ -n "${SKIP_BUILD:-}" ]] || BUILD_DIR=$build "$top/scripts/build.sh"

display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1024x640x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $wm $xvfb 2>/dev/null || true' EXIT
sleep 1
DISPLAY=$display openbox >/dev/null 2>&1 &
wm=$!
sleep 1

mkdir -p "$(dirname "$output")"
screen=$(mktemp --suffix=.png)
(cd "$(mktemp -d)" && DISPLAY=$display QT_QPA_PLATFORM=xcb "$build/tests/app/window_snapshot" "$screen")
# The window with its frame, and a margin of the desktop around it.
convert "$screen" -crop 640x470+291+96 +repage "$output"
rm -f "$screen"
echo "picture: $output"
