#!/usr/bin/env bash
# Runs the README's test command as a plain user with passwordless sudo (made when missing), on
# a fresh clone of this checkout and with a login shell's PATH, which has no sbin folder: what
# only works for root fails here. Run it as root.
#   test-as-user.sh [USER]      (default orvanta-ci)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
user=${1:-orvanta-ci}
if [[ $(id -u) -ne 0 ]]; then
  echo "test-as-user: run it as root" >&2
  exit 2
fi
id "$user" >/dev/null 2>&1 || useradd --create-home --shell /bin/bash "$user"
sudoers=/etc/sudoers.d/orvanta-test-user
printf '%s ALL=(ALL) NOPASSWD:ALL\n' "$user" >"$sudoers.new"
chmod 440 "$sudoers.new"
mv "$sudoers.new" "$sudoers"

home=$(getent passwd "$user" | awk -F: '{ print $6 }')
clone=$home/orvanta
rm -rf "$clone"
# Through a bundle: git refuses to read a repository that another user owns.
bundle=$(mktemp --suffix=.bundle)
trap 'rm -f "$bundle"' EXIT
git -C "$top" bundle create -q "$bundle" HEAD
chmod 644 "$bundle"
runuser -u "$user" -- git -c advice.detachedHead=false clone -q "$bundle" "$clone"
runuser -l "$user" -c "cd '$clone' && bash scripts/test.sh"
