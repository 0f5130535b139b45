#!/usr/bin/env bash
# Installs what building and testing need, from Debian's packages (run as root).
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config git python3 clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libssl-dev openssl ca-certificates zlib1g-dev libgcrypt20-dev libfreeimage3
  libfltk1.3-dev libx11-dev xvfb x11-utils libpugixml-dev
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
