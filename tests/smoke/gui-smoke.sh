#!/usr/bin/env bash
# Starts the real desktop program on a virtual X display with sixteen simulated mice, lets
# it run to the end, and checks the screenshot it took before closing.
set -euo pipefail
mptool=$1
check=$2
work=$3/gui-smoke
rm -rf "$work"
mkdir -p "$work"

display=""
for n in $(seq 90 140); do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=":$n"; break; fi
done
[ -n "$display" ] || { echo "no free X display number"; exit 1; }

Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true' EXIT
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done

unset QT_QPA_PLATFORM  # the real xcb window, not the offscreen one
status=0
DISPLAY=$display LC_ALL=C.UTF-8 XDG_RUNTIME_DIR=$work timeout 120 "$mptool" --simulate 16 \
  --start-all --exit-when-done --config "$work/config.ini" --screenshot "$work/panel.png" \
  >"$work/mptool.log" 2>&1 || status=$?
tail -6 "$work/mptool.log"
[ "$status" -eq 0 ] || { echo "mptool exited with $status"; exit 1; }
grep -q "^Serial number=17" "$work/config.ini" || { echo "serial number not saved"; cat "$work/config.ini"; exit 1; }
"$check" "$work/panel.png" green
