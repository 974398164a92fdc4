#!/usr/bin/env bash
# Runs the service's browser test and copies its pictures of the form and of the answer page to
# docs/, where the README shows them.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
"$top/scripts/install-deps.sh"
BUILD_DIR=$build "$top/scripts/build.sh" -DORVANTA_BUILD_TESTS=ON
(cd "$build" && ctest --output-on-failure -R '^service_browser_test$')
cp "$build/tests/service/pictures/service-form.png" "$build/tests/service/pictures/service-answer.png" "$top/docs/"
echo "pictures: $top/docs/service-form.png $top/docs/service-answer.png"
