#!/usr/bin/env bash
# Runs the service's browser test, which takes pictures of the form and of the answer page, and
# prints where they are; --update-docs copies them to docs/, where the README shows them.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
"$top/scripts/install-deps.sh" --tests
BUILD_DIR=$build "$top/scripts/build.sh" -DORVANTA_BUILD_TESTS=ON
(cd "$build" && ctest --output-on-failure -R '^service_browser_test$')
pictures=("$build/tests/service/pictures/service-form.png" "$build/tests/service/pictures/service-answer.png")
if [[ ${1:-} == --update-docs ]]; then
  cp "${pictures[@]}" "$top/docs/"
  pictures=("$top/docs/service-form.png" "$top/docs/service-answer.png")
fi
echo "pictures: ${pictures[*]}"
