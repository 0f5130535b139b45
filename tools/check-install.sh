#!/usr/bin/env bash
# Checks an installed tree as a deployment gets it: tools/check-install.sh PREFIX
# Each program answers --version with its name and version alone (a build for tests says that it is
# one), qvService answers --help, and the engine ignores the test clock of the environment: with
# QV_FIXED_TIME at 2000-01-01 a Log request still lands in today's log file. Exit status 0 when the
# tree is the product's, 1 when a check fails (each failure is said), 2 on wrong arguments.
set -euo pipefail
(($# == 1)) || { echo "usage: tools/check-install.sh PREFIX" >&2; exit 2; }
bin=$1/bin
failed=0
fail() { echo "check-install: $*" >&2; failed=1; }

for program in qvService qvClock qvRequest; do
  if [[ ! -x $bin/$program ]]; then
    fail "$bin/$program is not installed"
    continue
  fi
  version=$("$bin/$program" --version </dev/null 2>&1) || fail "$program --version failed: $version"
  if [[ $version == *"a build for tests"* ]]; then
    fail "$program is a build for tests: $version"
  elif ! [[ $version =~ ^$program\ [0-9]+\.[0-9]+\.[0-9]+$ ]]; then
    fail "$program --version says \"$version\""
  fi
done
[[ -x $bin/qvService ]] && { "$bin/qvService" --help >/dev/null 2>&1 || fail "qvService --help failed"; }

if [[ -x $bin/qvRequest ]]; then
  root=$(mktemp -d)
  trap 'rm -rf "$root"' EXIT
  before=$(date +%F)
  answer=$(printf '<Log><Message>install check</Message></Log>' |
    QV_ROOT=$root QV_FIXED_TIME=946684800000 QV_FIXED_TZ_BIAS=0 "$bin/qvRequest" - 2>&1) ||
    fail "the installed engine refused a Log request: $answer"
  after=$(date +%F)
  logs=$root/ProgramData/Quorvane/Logs
  if compgen -G "$logs/* - 2000-01-01.LOG" >/dev/null; then
    fail "the installed engine took its time from QV_FIXED_TIME (its log is named 2000-01-01)"
  elif [[ ! -f "$logs/qvRequest - $before.LOG" && ! -f "$logs/qvRequest - $after.LOG" ]]; then
    fail "the installed engine wrote no log of today: $(ls "$logs" 2>&1 | tr '\n' ' ')"
  fi
fi
((failed)) && exit 1
echo "check-install: $1 holds the product"
