#!/usr/bin/env bash
# Shows the window under a virtual X server with a window manager, saves its picture and prints
# how the window as drawn differs from its design.
#   screenshot.sh [--update-docs | PATH]
# The picture goes to build/pictures/window.png (or PATH); --update-docs writes the README's
# docs/window.png instead.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
case ${1:-} in
  --update-docs) output=$top/docs/window.png ;;
  "") output=$build/pictures/window.png ;;
  *) output=$1 ;;
esac
"$top/scripts/install-deps.sh" --tests xvfb xauth openbox imagemagick
[[ -n "${SKIP_BUILD:-}" ]] || BUILD_DIR=$build "$top/scripts/build.sh" -DORVANTA_BUILD_TESTS=ON

# The X server picks a free display itself and writes its number to the pipe.
displays=$(mktemp -u)
mkfifo "$displays"
Xvfb -displayfd 3 -screen 0 1024x640x24 -nolisten tcp 3>"$displays" >/dev/null 2>&1 &
xvfb=$!
wm=
trap 'kill $wm $xvfb 2>/dev/null || true; rm -f "$displays"' EXIT
read -r number <"$displays"
display=:$number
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
