#!/usr/bin/env bash
# Starts the real desktop program with sixteen simulated mice on the virtual X display it is
# given (run under with-xvfb.sh), lets it run to the end, and checks the screenshot it took
# before closing.
set -euo pipefail
mptool=$1
check=$2
work=$3/gui-smoke
rm -rf "$work"
mkdir -p -m 700 "$work"

status=0
LC_ALL=C.UTF-8 XDG_RUNTIME_DIR=$work timeout 120 "$mptool" --simulate 16 \
  --start-all --exit-when-done --config "$work/config.ini" --screenshot "$work/panel.png" \
  >"$work/mptool.log" 2>&1 || status=$?
tail -6 "$work/mptool.log"
[ "$status" -eq 0 ] || { echo "mptool exited with $status"; exit 1; }
grep -qxE $'Serial number=17\r?' "$work/config.ini" || { echo "serial number not saved"; cat "$work/config.ini"; exit 1; }
"$check" "$work/panel.png" green
