#!/usr/bin/env bash
# The run command: installs what is missing, builds, starts the reference service in the
# background and then the program; the service stops when the program exits.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
data=${ORVANTA_DATA_DIR:-${XDG_DATA_HOME:-$HOME/.local/share}/orvanta-service}
"$top/scripts/install-deps.sh"
BUILD_DIR=$build "$top/scripts/build.sh" -DORVANTA_BUILD_TESTS=OFF -DORVANTA_BUILD_BENCH=OFF

mkdir -p "$data"
"$build/service/orvanta-service" --data-dir "$data" &
service=$!
trap 'kill "$service" 2>/dev/null; wait "$service" 2>/dev/null || true' EXIT
echo "Reference service running (pid $service), files kept in $data"

"$build/src/app/orvanta-uploader"
