#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the run need, when any is missing.
# With --cluster, also what the throwaway cluster of scripts/cluster.sh runs (the tests need it;
# the window does not). Further arguments are more packages.
set -euo pipefail

packages=(
  cmake g++ make pkg-config dpkg-dev
  qt6-base-dev libgl-dev
  libxml2-dev libsqlite3-dev libssl-dev
  libcurl4-openssl-dev libmicrohttpd-dev libpq-dev
  libgtest-dev tinyproxy openssl
  curl fonts-dejavu-core
  chromium chromium-driver python3-selenium
)
if [[ ${1:-} == --cluster ]]; then
  shift
  packages+=(postgresql-15 ceph-mon ceph-osd ceph-common radosgw haproxy python3)
fi
packages+=("$@")

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$package")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing: ${missing[*]}"
as_root=()
[[ $(id -u) -eq 0 ]] || as_root=(sudo)
"${as_root[@]}" apt-get update -q
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
