#!/usr/bin/env bash
# Installs what building and testing need, from Debian's packages (run as root).
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config git python3 clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libssl-dev openssl ca-certificates zlib1g-dev libgcrypt20-dev libfreeimage3
  libfltk1.3-dev libx11-dev xvfb x11-utils libpugixml-dev
  # the clock's tests: a loopback time server, clicks and screenshots under Xvfb
  chrony xdotool x11-apps
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

# A time server started by the package would set this machine's clock: while installing, service
# starts are refused (an existing policy is left as it is).
policy=/usr/sbin/policy-rc.d
own_policy=0
if ((${#missing[@]})) && [[ ! -e $policy ]]; then
  printf '#!/bin/sh\n# refuse service starts while the build dependencies install\nexit 101\n' >"$policy"
  chmod 755 "$policy"
  own_policy=1
fi
cleanup() { if ((own_policy)); then rm -f "$policy"; fi; }
trap cleanup EXIT

if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Any time server that runs now without -x (never touch the clock) was started by the install: stop it.
for pid in $(pidof chronyd 2>/dev/null || true); do
  if ! tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -qE '(^| )-[a-zA-Z]*x'; then
    echo "install-deps: stopping chronyd $pid started by the install" >&2
    kill "$pid" 2>/dev/null || true
  fi
done
if command -v systemctl >/dev/null 2>&1 && systemctl is-active --quiet chrony 2>/dev/null; then
  systemctl stop chrony || true
  systemctl disable chrony || true
fi
