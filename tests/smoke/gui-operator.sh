#!/usr/bin/env bash
# The desktop window driven as on a line, on a virtual X display (run under with-xvfb.sh):
#  1. The tool is started before any mouse is plugged in; the operator's Enter must not
#     close it. Sixteen mice arrive, Enter: all sixteen burn green and the tool stays open.
#  2. Enter, and SIGTERM while the sixteen burn: the tool stops them, keeps the serial
#     number and closes on its own, with its summary, instead of dying mid-write.
# Waits poll what the operator would see (the tile colours) or the saved serial number, so
# a slow machine only makes the test slower.
set -euo pipefail
mptool=$1
check=$2
work=$3/gui-operator
rm -rf "$work"
mkdir -p -m 700 "$work"
export XDG_RUNTIME_DIR=$work LC_ALL=C.UTF-8

fail() { echo "FAIL: $*"; for f in "$work"/*.log; do echo "--- $f"; cat "$f"; done; exit 1; }

# wait_for SECONDS COMMAND...: true once COMMAND succeeds, false after SECONDS.
wait_for() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@" >/dev/null 2>&1; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.2
  done
}

window_of() {
  local id
  id=$(xdotool search --onlyvisible --name 'MP Tool' 2>/dev/null | head -1)
  [ -n "$id" ] && echo "$id"
}

# A build with the placeholder image warns in a box of its own at start; the operator reads
# it and closes it.
close_warnings() {  # close_warnings LOG
  local box
  grep -q "WARNING" "$1" || return 0
  wait_for 30 xdotool search --onlyvisible --name '^Warning$' || fail "no warning box"
  for box in $(xdotool search --onlyvisible --name '^Warning$'); do
    xdotool windowactivate --sync "$box" key Return 2>/dev/null || xdotool windowclose "$box" 2>/dev/null || true
  done
  wait_for 10 sh -c "! xdotool search --onlyvisible --name '^Warning\$'"
}

press_enter() {
  xdotool windowfocus --sync "$1"
  xdotool key Return
}

serial_at_least() {  # serial_at_least FILE N
  local value
  value=$(sed -n 's/^Serial number=//p' "$1" 2>/dev/null | tr -d '\r')
  [ -n "$value" ] && [ "$value" -ge "$2" ]
}

tiles() { "$check" --window "$1" "$2"; }

summary_count() {  # summary_count LOG Success|Fail
  sed -n "s/.*$2: *\([0-9][0-9]*\).*/\1/p" "$1" | tail -1
}

echo "== 1. started before the mice, Enter, mice plugged in, Enter"
"$mptool" --simulate 16 --plug-after 6 --config "$work/one.ini" >"$work/one.log" 2>&1 &
pid=$!
trap 'kill -9 $pid 2>/dev/null || true' EXIT
wait_for 60 window_of || fail "no window"
win=$(window_of)
close_warnings "$work/one.log"
tiles "$win" white >/dev/null 2>&1 || fail "mice bound before the test could press Enter on an empty panel"
press_enter "$win"
sleep 1
kill -0 "$pid" 2>/dev/null || fail "Enter on the empty panel closed the tool"

wait_for 90 tiles "$win" yellow || fail "sixteen mice not bound"
press_enter "$win"
wait_for 120 tiles "$win" green || fail "not every tile turned green"
sleep 1
kill -0 "$pid" 2>/dev/null || fail "the tool closed after the burn"
serial_at_least "$work/one.ini" 17 || fail "serial number not saved"
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
[ "$status" -eq 0 ] || fail "closing on SIGTERM exited with $status"
[ "$(summary_count "$work/one.log" Success)" = 16 ] || fail "summary does not count 16 successes"
echo "sixteen green, tool stayed open"

echo "== 2. SIGTERM while sixteen mice burn"
"$mptool" --simulate 16 --config "$work/two.ini" >"$work/two.log" 2>&1 &
pid=$!
wait_for 60 window_of || fail "no window"
win=$(window_of)
close_warnings "$work/two.log"
wait_for 90 tiles "$win" yellow || fail "sixteen mice not bound"
press_enter "$win"
# Every job saves the next free number before it touches its mouse: once that reads 17, all
# sixteen are under way (and wait two seconds after their erase).
wait_for 60 serial_at_least "$work/two.ini" 17 || fail "the burn did not start"
kill -TERM "$pid"
status=0
timeout 60 tail --pid="$pid" -f /dev/null || fail "still running 60 s after SIGTERM"
wait "$pid" || status=$?
[ "$status" -eq 0 ] || fail "SIGTERM mid-burn: exit status $status (killed rather than closed)"
grep -q "interrupted (Terminated)" "$work/two.log" || fail "no word of the interruption"
successes=$(summary_count "$work/two.log" Success)
[ -n "$successes" ] || fail "no summary: the tool did not close its window"
[ "$successes" -lt 16 ] || fail "every mouse had finished before the signal; nothing was stopped"
serial_at_least "$work/two.ini" 17 || fail "serial number not kept"
echo "closed after stopping the running jobs ($successes of 16 had finished), serial number saved"
tail -7 "$work/two.log"
