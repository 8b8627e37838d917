#!/usr/bin/env bash
# usage: display-unreachable.sh MPTOOL
# DISPLAY names a display nobody serves (a forwarded SSH display that is gone): on a terminal
# the tool says why in one line and shows the terminal panel; without one it stops with one
# clear error and status 2, never Qt's abort with its advice to reinstall.
set -euo pipefail
mptool=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }
printf '[Device]\nSerial number=100\n' >"$work/config.ini"
# A display number no server uses here: no socket of that name.
number=4093
while [ -e "/tmp/.X11-unix/X$number" ]; do number=$((number - 1)); done
gone=(env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY=":$number")

got=0
"${gone[@]}" "$mptool" --simulate 1 --start-all --exit-when-done --config "$work/config.ini" \
  </dev/null >"$work/out" 2>"$work/err" || got=$?
[ "$got" -eq 2 ] || fail "without a terminal: status $got, not 2"
grep -q "the X display :$number cannot be reached .*; nothing was started" "$work/err" ||
  fail "without a terminal: no clear error"
if grep -qi 'reinstall\|could not connect\|qt.qpa' "$work/err"; then fail "Qt's own abort reached the user"; fi
[ $status -eq 0 ] || cat "$work/err"

got=0
TERM=xterm script -qefc "stty cols 100 rows 30; ${gone[*]} $mptool --simulate 1 --start-all --exit-when-done --config $work/config.ini" \
  "$work/typescript" </dev/null >/dev/null 2>&1 || got=$?
[ "$got" -eq 0 ] || fail "on a terminal: status $got, not 0"
grep -q "the X display :$number cannot be reached .*: using the terminal panel" "$work/typescript" ||
  { fail "on a terminal: no word of why the panel"; cat -v "$work/typescript" | tail -20; }
grep -q 'SN:64H' "$work/typescript" || fail "on a terminal: the mouse was not burned"
exit $status
