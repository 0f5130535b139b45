#!/usr/bin/env bash
# The system's main job, for a few seconds: in a temporary drive root with a test terminal and a
# trust list signed by the test PKI, qvService asks the engine whether its program is trusted,
# starts it with a fresh identifier, starts it again after it is killed, and asks it to close when
# the service stops. Then the engine answers Trust for a file no list names.
#   tools/demo.sh [build-folder]     (after: tools/build.sh build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
for f in service/qvService tests/programs/qvSupervised tools/qvRequest; do
  [[ -x $build/$f ]] || { echo "demo: $build/$f is missing; build it first" >&2; exit 2; }
done

work=$(mktemp -d /tmp/qv-demo.XXXXXX)
service=0
child=0
cleanup() {
  if ((service)); then kill "$service" 2>/dev/null || true; fi
  if ((child)); then kill "$child" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
say() { printf '\n== %s\n' "$*"; }

export QV_ROOT=$work/c
signed=$QV_ROOT/ProgramData/Quorvane/Kestrin
mkdir -p "$work/bin" "$signed"
# Copies, not links: the service finds its configuration and its program beside its own file.
cp "$build/service/qvService" "$build/tests/programs/qvSupervised" "$work/bin/"
cat >"$work/bin/qvService.XML" <<'EOF'
<Config Name="qvDemo" DisplayName="Demo service" Description="Keeps the demo program running"
  Shell="($App)\qvSupervised" Guard="1"/>
EOF
say "drive C: is $QV_ROOT; the service and its configuration are in $work/bin"
cat "$work/bin/qvService.XML"

pki=tests/fixtures/pki
if python3 tools/enrol-terminal.py --id 00112233445566778899AABBCCDDEEFF "$pki/terminal.key" "$pki/terminal.cer" \
    "$QV_ROOT/ProgramData/Quorvane/Terminal" >/dev/null 2>&1; then
  echo "test terminal 00112233445566778899AABBCCDDEEFF enrolled"
else
  # Debian's own python3-cryptography has no IDEA; a trust list without a terminal binding needs none.
  echo "(no terminal enrolled: python3's cryptography package here has no IDEA; the trust list below needs none)"
fi
digest=$(sha1sum "$work/bin/qvSupervised" | cut -c1-40 | tr a-f A-F)
python3 tools/make-test-signed.py "$signed/demo.THC" --digests "$digest" \
  --signer "$pki/publisher.cer" "$pki/publisher.key" --certs "$pki/publisher.cer,$pki/ca.cer,$pki/root.cer" >/dev/null
echo "trust list $signed/demo.THC, signed by the test publisher, names qvSupervised ($digest)"

# The service writes its event log and the program its own lines to one pipe, so they come in order
# (and /dev/stdout can be opened again whatever our own output is).
children() {  # the processes the service started (read from /proc: no procps needed)
  local stat line fields
  for stat in /proc/[0-9]*/stat; do
    { read -r line <"$stat"; } 2>/dev/null || continue
    read -ra fields <<<"${line##*) }"
    [[ ${fields[1]} == "$service" && $line == *"(qvSupervised)"* ]] && basename "$(dirname "$stat")"
  done
  return 0
}
wait_for_child() {  # a program other than $1
  for _ in $(seq 300); do
    local c; c=$(children)
    if [[ -n $c && $c != "${1:-}" ]]; then echo "$c"; return 0; fi
    kill -0 "$service" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

say "qvService runs in the foreground, supervising qvSupervised"
exec 3> >(cat)
QV_EVENTLOG_FILE=/dev/stdout "$work/bin/qvService" >&3 2>&1 &
service=$!
first=$(wait_for_child) || { echo "demo: the service started no program" >&2; wait "$service" || true; exit 1; }
child=$first
sleep 1.5
say "the program (process $first) is killed; the service starts it again with a new identifier"
kill -KILL "$first"
second=$(wait_for_child "$first") || { echo "demo: the program was not started again" >&2; exit 1; }
child=$second
sleep 1.5
say "the service is stopped (SIGTERM, as systemd stops it): it asks its program to close and ends"
kill -TERM "$service"
status=0
wait "$service" || status=$?
service=0
for _ in $(seq 50); do kill -0 "$second" 2>/dev/null || break; sleep 0.1; done
child=0
echo "qvService ended with status $status"

say "Trust for a file no list names (Z:\\bin\\sh):"
printf '<Trust><FileName>Z:\\bin\\sh</FileName></Trust>' | "$build/tools/qvRequest" - || true
exit "$status"
