#!/usr/bin/env bash
# The cluster script's own word, before anything starts: every command in --help, a bad command
# line refused, a balancer port held by another program said at once.
set -euo pipefail
script=$1
work=$(mktemp -d)
holder=
trap '[[ -n $holder ]] && kill "$holder"; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

help=$(bash "$script" --help) || fail "--help exited $?"
for word in "cluster.sh start" "cluster.sh stop" "cluster.sh status" "cluster.sh restart" \
  --state --nodes --port --service NODE-OPTIONS; do
  grep -qF -- "$word" <<<"$help" || fail "--help does not name $word"
done
[[ $(bash "$script" start --help) == "$help" ]] || fail "start --help differs from --help"

for line in "" "bogus" "start --nodes many" "start --port 70000" "stop" "restart $work"; do
  status=0
  # shellcheck disable=SC2086
  bash "$script" $line >/dev/null 2>&1 || status=$?
  ((status == 2)) || fail "'cluster.sh $line' exited $status, expected 2"
done

# A listener of this test's own holds the port.
python3 -c 'import socket, sys, time
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen()
print(s.getsockname()[1], flush=True); time.sleep(60)' >"$work/port" &
holder=$!
until [[ -s $work/port ]]; do sleep 0.05; done
port=$(<"$work/port")
started=$SECONDS
status=0
bash "$script" start --state "$work/state" --port "$port" 2>"$work/said" || status=$?
((status == 1)) || fail "start on a held port exited $status"
grep -q "port $port is taken" "$work/said" || fail "start on a held port said: $(<"$work/said")"
((SECONDS - started < 5)) || fail "start on a held port took $((SECONDS - started)) s"
[[ ! -e $work/state/pids ]] || fail "start on a held port started daemons"
