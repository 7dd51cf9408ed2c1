#!/usr/bin/env bash
# Installs the Debian packages that building and testing quarrow needs
# (the library itself needs only a C++17 compiler and CMake). Run as root;
# packages already present are left alone.
set -euo pipefail
need=()
have() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
for pkg in cmake g++ make pkg-config libgtest-dev zlib1g-dev libpng-dev libjpeg-dev "$@"; do
  have "$pkg" || need+=("$pkg")
done
if ((${#need[@]})); then
  if [ "$(id -u)" != 0 ]; then
    echo "missing packages (install as root): ${need[*]}" >&2
    exit 1
  fi
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}"
fi
