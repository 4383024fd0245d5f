#!/usr/bin/env bash
# Installs the Debian packages named on the command line that are missing:
# as root directly, otherwise through sudo where it can be used; else it
# prints the one command to run and stops. Waits for a dpkg lock that
# another install holds instead of failing.
set -euo pipefail
need=()
for pkg in "$@"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" ||
    need+=("$pkg")
done
((${#need[@]})) || exit 0

if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null && { sudo -n true 2>/dev/null || [ -t 0 ]; }; then
  as_root=(sudo)
else
  echo "These Debian packages are missing; install them, then run this again:"
  echo "  sudo apt-get install ${need[*]}"
  exit 1
fi
echo "Installing: ${need[*]}"
apt=("${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600)
"${apt[@]}" update -qq
"${apt[@]}" install -y -qq "${need[@]}" >/dev/null
