#!/usr/bin/env bash
# Builds the Debian package and fails on any lintian error or warning and on any complaint of
# desktop-file-validate or appstreamcli about the files the package installs.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh" --package lintian desktop-file-utils appstream
deb=$("$top/scripts/package.sh" | tail -n 1)

echo "lintian $(basename "$deb")"
lintian --fail-on error,warning --info "$deb"

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"
for entry in "$root"/usr/share/applications/*.desktop; do
  echo "desktop-file-validate $(basename "$entry")"
  # It exits 0 after a warning: any output is a complaint.
  complaints=$(desktop-file-validate "$entry" 2>&1) || true
  if [[ -n "$complaints" ]]; then
    echo "$complaints" >&2
    exit 1
  fi
done
for record in "$root"/usr/share/metainfo/*.xml; do
  echo "appstreamcli validate $(basename "$record")"
  appstreamcli validate --no-net --strict "$record"
done
echo "package check passed: $deb"
