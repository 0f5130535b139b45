#!/usr/bin/env bash
# Installs from Debian's packages what building and the main job need (run as root; nothing is
# installed when everything is there): tools/install-deps.sh [--tests] [--bench]
# --tests adds what only the test suites need, --bench what only the benchmarks need.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config python3
  libssl-dev openssl ca-certificates zlib1g-dev libgcrypt20-dev libfreeimage3 libfltk1.3-dev libx11-dev
)
tests=0
for arg in "$@"; do
  case $arg in
    --tests)
      tests=1
      packages+=(
        libgtest-dev libgmock-dev
        # the sanitizer build and the fuzz targets
        clang libclang-rt-14-dev
        # the clock's and the service's tests: a loopback time server, windows, clicks and
        # screenshots under Xvfb; the check of a clean exit
        chrony xvfb x11-utils xdotool x11-apps valgrind
      ) ;;
    --bench) packages+=(libbenchmark-dev libpugixml-dev) ;;
    *) echo "install-deps: unknown option $arg" >&2; exit 2 ;;
  esac
done
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
((${#missing[@]})) || exit 0
if ((EUID != 0)); then
  echo "install-deps: these packages are missing and only root can install them: ${missing[*]}" >&2
  exit 1
fi

# A time server started by the package would set this machine's clock: while installing, service
# starts are refused (an existing policy is left as it is).
policy=/usr/sbin/policy-rc.d
own_policy=0
if ((tests)) && [[ ! -e $policy ]]; then
  printf '#!/bin/sh\n# refuse service starts while the build dependencies install\nexit 101\n' >"$policy"
  chmod 755 "$policy"
  own_policy=1
fi
cleanup() { if ((own_policy)); then rm -f "$policy"; fi; }
trap cleanup EXIT

export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"

if ((tests)); then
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
fi
