#!/usr/bin/env bash
# Installs the Debian packages that are missing, through sudo when not run as root.
#   install-deps.sh [--tests] [--cluster] [--package] [--bench] [PACKAGE...]
# Without options: what building and running the program and the service need. --tests adds
# what the tests run (the test framework, Chromium with its driver, a proxy); --cluster the
# daemons of scripts/cluster.sh's throwaway cluster; --package what building the Debian package
# needs; --bench the peers and the lossy link of the command line's benchmark against curl, wget
# and aria2c. Further arguments are more packages.
#
# Daemons it installs are neither started nor left enabled, and PostgreSQL's default cluster,
# which its package makes, is removed again: the tests start daemons of their own.
set -euo pipefail

packages=(
  cmake g++ make pkg-config
  qt6-base-dev libgl-dev fonts-dejavu-core
  libxml2-dev libsqlite3-dev libssl-dev
  libcurl4-openssl-dev libmicrohttpd-dev libpq-dev nettle-dev
)
while (($#)); do
  case $1 in
    --tests) packages+=(libgtest-dev openssl curl tinyproxy haproxy chromium chromium-driver
                        python3-selenium python3-tuspy strace iproute2) ;;
    --cluster) packages+=(python3 curl postgresql-15 ceph-mon ceph-osd ceph-common radosgw haproxy) ;;
    --package) packages+=(dpkg-dev file) ;;
    --bench) packages+=(python3 iproute2 nftables vde2 nginx-light curl wget aria2) ;;
    *) packages+=("$1") ;;
  esac
  shift
done

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ "$status" == "install ok installed" || " ${missing[*]} " == *" $package "* ]] ||
    missing+=("$package")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

as_root=()
if [[ $(id -u) -ne 0 ]]; then
  if ! command -v sudo >/dev/null; then
    echo "install-deps: missing ${missing[*]}; install them as root, or install sudo" >&2
    exit 1
  fi
  as_root=(sudo)
fi
echo "Installing: ${missing[*]}"

# Debian starts a daemon as its package is installed unless policy-rc.d forbids it.
policy=/usr/sbin/policy-rc.d
if ! "${as_root[@]}" test -e "$policy"; then
  printf '#!/bin/sh\nexit 101\n' | "${as_root[@]}" tee "$policy" >/dev/null
  "${as_root[@]}" chmod 755 "$policy"
  trap '"${as_root[@]}" rm -f "$policy"' EXIT
fi
"${as_root[@]}" apt-get update -q
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
  apt-get install -y -q --no-install-recommends "${missing[@]}"

units=()
for package in "${missing[@]}"; do
  case $package in
    postgresql-15)
      units+=(postgresql)
      if [[ -d /etc/postgresql/15/main ]]; then
        "${as_root[@]}" pg_dropcluster --stop 15 main
      fi
      ;;
    haproxy | tinyproxy) units+=("$package") ;;
  esac
done
if ((${#units[@]})) && command -v systemctl >/dev/null; then
  "${as_root[@]}" systemctl disable --quiet "${units[@]}" 2>/dev/null || true
  if [[ -d /run/systemd/system ]]; then
    "${as_root[@]}" systemctl stop "${units[@]}" 2>/dev/null || true
  fi
fi
