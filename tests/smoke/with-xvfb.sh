#!/usr/bin/env bash
# usage: with-xvfb.sh WIDTHxHEIGHT COMMAND [ARGS...]
# Runs COMMAND on a virtual X display of that size (the real xcb platform, not the offscreen
# one) and returns its status. The display goes away with the command, and not before: the
# server does not reset when its last client leaves (-noreset), so a test's next part never
# finds it gone or forgotten.
set -euo pipefail
size=$1
shift

# The server picks a free display number itself and writes it once it is ready, so runs
# side by side never share a display.
number_file=$(mktemp)
log=$(mktemp)
Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp -noreset 3>"$number_file" >"$log" 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true; rm -f "$number_file" "$log"' EXIT
for _ in $(seq 300); do [ -s "$number_file" ] && break; sleep 0.1; done
[ -s "$number_file" ] || { echo "Xvfb did not start:" >&2; cat "$log" >&2; exit 1; }
display=":$(head -1 "$number_file")"

export QT_QPA_PLATFORM=xcb
export DISPLAY=$display
status=0
"$@" || status=$?
exit $status
