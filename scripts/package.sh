#!/usr/bin/env bash
# Builds the Debian package with Debian's hardening flags into build-package/ (or $BUILD_DIR)
# and prints the path of the .deb.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build-package}
"$top/scripts/install-deps.sh" --package
cd "$top"
eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
export CXXFLAGS="$CXXFLAGS $CPPFLAGS"
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release \
  -DORVANTA_BUILD_TESTS=OFF -DORVANTA_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j"${JOBS:-$(nproc)}" >/dev/null
rm -f "$build"/*.deb
(cd "$build" && cpack >/dev/null)
ls "$build"/*.deb
