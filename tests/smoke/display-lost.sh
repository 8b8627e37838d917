#!/usr/bin/env bash
# usage: display-lost.sh MPTOOL MPTOOL-RECORDS
# The X server goes away while the window burns: the tool closes as Exit does (running slots
# stopped, workers joined, every row completed, the number saved, the summary printed)
# instead of aborting with its rows unfinished.
set -euo pipefail
mptool=$1
records=$2
work=$(mktemp -d)
xvfb=
tool=
trap '[ -n "$tool" ] && kill -KILL "$tool" 2>/dev/null; [ -n "$xvfb" ] && kill -KILL "$xvfb" 2>/dev/null; rm -rf "$work"' EXIT

Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb=$!
for _ in $(seq 300); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "Xvfb did not start:"; cat "$work/xvfb.log"; exit 1; }

printf '[Device]\nSerial number=100\n' >"$work/config.ini"
DISPLAY=":$(head -1 "$work/display")" QT_QPA_PLATFORM=xcb \
  "$mptool" --simulate 2 --start-all --config "$work/config.ini" >"$work/out" 2>"$work/err" &
tool=$!

# Burning: the record holds the jobs' rows, not finished yet (each waits 2 s after its erase).
deadline=$((SECONDS + 120))
until "$records" --config "$work/config.ini" 2>/dev/null | awk 'NR == 2 && $6 > 0 {found = 1} END {exit !found}'; do
  [ $SECONDS -lt $deadline ] || { echo "FAIL: the burns never started"; cat "$work/err"; exit 1; }
  sleep 0.05
done
kill -KILL "$xvfb"
xvfb=
status=0
wait "$tool" || status=$?
tool=
result=0
fail() { echo "FAIL: $*"; result=1; }
[ "$status" -eq 1 ] || fail "exit status $status, not 1"
grep -q 'the display went away: closing as Exit does' "$work/err" || fail "no word of why it closed"
grep -q '^Success: [0-9]*   Fail: [0-9]*' "$work/out" || fail "no summary"
grep -qi '^serial number=10[1-9]' "$work/config.ini" || fail "serial number not saved: $(cat "$work/config.ini")"
report=$("$records" --config "$work/config.ini" 2>&1)
[ "$(echo "$report" | awk 'NR == 2 {print $6}')" = 0 ] || fail "rows left unfinished: $report"
[ $result -eq 0 ] || { cat "$work/out" "$work/err"; }
exit $result
