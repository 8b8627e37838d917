#!/usr/bin/env bash
# usage: with-xvfb.sh WIDTHxHEIGHT COMMAND [ARGS...]
# Runs COMMAND on a virtual X display of that size (the real xcb platform, not the offscreen
# one) and returns its status. The display goes away with the command.
set -euo pipefail
size=$1
shift

display=""
for n in $(seq 90 160); do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=":$n"; break; fi
done
[ -n "$display" ] || { echo "no free X display number" >&2; exit 1; }

log=$(mktemp)
Xvfb "$display" -screen 0 "${size}x24" -nolisten tcp >"$log" 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true; rm -f "$log"' EXIT
for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done
[ -e "/tmp/.X11-unix/X${display#:}" ] || { echo "Xvfb did not start:" >&2; cat "$log" >&2; exit 1; }

export QT_QPA_PLATFORM=xcb
export DISPLAY=$display
status=0
"$@" || status=$?
exit $status
