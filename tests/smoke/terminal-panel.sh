#!/usr/bin/env bash
# Drives the interactive terminal panel of the real program through tmux, as an operator at
# the keyboard would: sixteen simulated mice, Start All, one slot stopped and started again
# by its key, Exit refused while slots burn, a language switch, then Exit. Every step polls
# the captured screen until a deadline, so a slow machine only makes it wait longer.
#   terminal-panel.sh MPTOOL CHECK WORKDIR [RENDER]
# RENDER (optional) turns the final screen into WORKDIR/terminal-panel/terminal-panel.png.
set -euo pipefail
mptool=$1
check=$2
work=$3/terminal-panel
render=${4:-}
rm -rf "$work"
mkdir -p "$work"

socket="mptool-test-$$"
tm() { tmux -L "$socket" -f /dev/null "$@"; }
trap 'tm kill-server 2>/dev/null || true' EXIT

deadline=${MPTOOL_PANEL_DEADLINE:-90}
target=panel
capture() { tm capture-pane -p -e -t "$target" >"$work/screen.ansi"; tm capture-pane -p -t "$target" >"$work/screen.txt"; }
fail() {
  echo "FAIL: $*"
  echo "--- last screen:"; cat "$work/screen.txt" 2>/dev/null || true
  exit 1
}
# wait_for DESCRIPTION COMMAND...: polls the screen until COMMAND succeeds.
wait_for() {
  local what=$1; shift
  local end=$((SECONDS + deadline))
  while :; do
    capture
    if "$@" >/dev/null 2>&1; then echo "ok: $what"; return 0; fi
    [ -e "$work/exit" ] && fail "the program ended while waiting for: $what"
    [ $SECONDS -ge $end ] && fail "no $what within ${deadline}s"
    sleep 0.2
  done
}
shows() { grep -Eq -- "$1" "$work/screen.txt"; }

tm new-session -d -s panel -x 100 -y 30 -e LC_ALL=C.UTF-8 -e TERM=screen \
  "\"$mptool\" --simulate 16 --config \"$work/config.ini\" 2>\"$work/stderr.log\"; echo \$? >\"$work/exit\"; sleep 600"

wait_for "all sixteen mice bound" shows "Device16 Arrival"
# What the program warned about as it started is on the message line, not only behind the panel.
if grep -q "WARNING: this build carries the placeholder" "$work/stderr.log"; then
  wait_for "the start-up warning on the message line" shows "^ Warning: mptool: WARNING: this build carries"
fi
wait_for "every tile yellow" "$check" "$work/screen.ansi" yellow

tm resize-window -t panel -x 60 -y 20
wait_for "the too-small message" shows "Terminal too small: the panel needs 77 x 24"
tm resize-window -t panel -x 100 -y 30
wait_for "the panel back at full size" shows "Device16 Arrival"

# Start All, then slot 3's key stops it again: both keys reach the panel before the erase ends.
tm send-keys -t panel Enter c
wait_for "slot 3 stopped" shows "│ +Stop +│"
# Slot 3's key starts it again, which disables Exit at once: x is refused.
tm send-keys -t panel c x
wait_for "Exit refused while slots burn" shows "Exit is disabled now"

tm send-keys -t panel 1
wait_for "the panel in Simplified Chinese" shows "全部开始"
wait_for "the panel's own help line in Simplified Chinese" shows "开始或停止槽位"
tm send-keys -t panel 3
wait_for "the panel back in English" shows "Start All"

wait_for "the counters at 16 / 0" shows "Success: 16 +Fail: 0"
# The last tile's colour may reach the screen a redraw after the counters.
wait_for "every tile green" "$check" "$work/screen.ansi" green
cp "$work/screen.ansi" "$work/final.ansi"
if [ -n "$render" ]; then mkdir -p -m 700 "$work/xdg"; XDG_RUNTIME_DIR=$work/xdg "$render" "$work/final.ansi" "$work/terminal-panel.png"; fi

tm send-keys -t panel Escape
end=$((SECONDS + deadline))
while [ ! -e "$work/exit" ]; do
  [ $SECONDS -ge $end ] && { capture; fail "Exit did not close the program"; }
  sleep 0.2
done
sleep 0.2
status=$(cat "$work/exit")
capture
[ "$status" = 0 ] || fail "mptool exited with $status"
grep -q "16 green SN:10H" "$work/screen.txt" || fail "the summary after the panel is missing"
# Past every number handed out: 16 mice, and slot 3 took a later one when it ran again.
saved=$(sed -n 's/^Serial number=//p' "$work/config.ini" | tr -d '\r')
[ "${saved:-0}" -gt 16 ] 2>/dev/null || fail "serial number not saved (config.ini has '${saved}')"

# Standard error on the terminal itself: a line the program writes while the panel is drawn
# (here the record refusing every job) shows on the panel's message line, not over the grid,
# and stays on the terminal once the panel has closed.
rm -f "$work/exit"
mkdir -p "$work/errors/records.db"  # a folder where the record's file belongs
target=errors
tm new-session -d -s errors -x 100 -y 30 -e LC_ALL=C.UTF-8 -e TERM=screen \
  "\"$mptool\" --simulate 2 --config \"$work/errors/config.ini\"; echo \$? >\"$work/exit\"; sleep 600"
wait_for "both mice bound" shows "Device2 Arrival"
tm send-keys -t errors Enter
# A record that is down is told once a session, however many slots it refuses.
refusal="^ mptool: record unavailable"
wait_for "the record's refusal on the message line" shows "$refusal"
[ "$(grep -Ec "$refusal" "$work/screen.txt")" = 1 ] || fail "a message line is on the screen more than once"
head -1 "$work/screen.txt" | grep -q "MP Tool" || fail "the title line was written over"
wait_for "both slots failed" shows "Fail: 2"
tm send-keys -t errors Escape
end=$((SECONDS + deadline))
while [ ! -e "$work/exit" ]; do
  [ $SECONDS -ge $end ] && { capture; fail "Exit did not close the program"; }
  sleep 0.2
done
capture
grep -q "^mptool: record unavailable" "$work/screen.txt" || fail "the line did not stay on the terminal after the panel"

# The terminal closed mid-burn, both ways it happens: the shell that owned it ends, and the
# kernel hangs up the panel with SIGHUP; or the shell lives on (it traps the hang-up), and the
# panel only finds its terminal gone. Either way the program closes as Exit does: the jobs
# under way stopped, every row completed, the serial number saved, the program ended.
records=${MPTOOL_RECORDS:-$(dirname "$mptool")/mptool-records}
rm -f "$work/exit"
for shell in plain trapping; do
  dir=$work/hang-up-$shell
  mkdir -p "$dir"
  printf '[Device]\nSerial number=100\n' >"$dir/config.ini"
  trap_hup=""
  [ $shell = trapping ] && trap_hup="trap : HUP;"
  target=hup-$shell
  tm new-session -d -s "$target" -x 100 -y 30 -e LC_ALL=C.UTF-8 -e TERM=screen \
    "bash -c '$trap_hup \"$mptool\" --simulate 2 --config \"$dir/config.ini\" 2>\"$dir/stderr.log\"; echo \$? >\"$dir/exit\"'"
  wait_for "both mice bound ($shell)" shows "Device2 Arrival"
  tm send-keys -t "$target" Enter
  # Each job saves the next number as it starts: both are then under way.
  end=$((SECONDS + deadline))
  until grep -qx 'Serial number=102' "$dir/config.ini"; do
    [ $SECONDS -ge $end ] && fail "the burns never started ($shell)"
    sleep 0.1
  done
  pid=$(pgrep -f -- "--config $dir/config.ini" | head -1)
  [ -n "$pid" ] || fail "no program to hang up ($shell)"
  tm kill-session -t "$target"
  end=$((SECONDS + deadline))
  while kill -0 "$pid" 2>/dev/null; do
    [ $SECONDS -ge $end ] && { kill -KILL "$pid"; fail "the program outlived its terminal ($shell)"; }
    sleep 0.2
  done
  if [ $shell = trapping ]; then
    [ "$(cat "$dir/exit" 2>/dev/null)" = 0 ] || fail "status '$(cat "$dir/exit" 2>/dev/null)' after the terminal went ($shell)"
  fi
  report=$("$records" --config "$dir/config.ini" 2>&1) || fail "no record ($shell): $report"
  # One day, one station: burned failed stopped unfinished erased.
  row=$(echo "$report" | awk 'NR == 2 {print $3 + $4 + $5, $6}')
  [ "$row" = "2 0" ] || fail "two rows, none unfinished, expected ($shell): $report"
  echo "ok: the terminal closed mid-burn ($shell)"
done
echo "PASS: terminal panel"
