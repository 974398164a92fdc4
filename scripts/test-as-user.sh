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

home=$(getent passwd "$user" | cut -d: -f6)
clone=$home/orvanta
rm -rf "$clone"
runuser -u "$user" -- git -c safe.directory="$top" clone -q "$top" "$clone"
runuser -l "$user" -c "cd '$clone' && bash scripts/test.sh"
