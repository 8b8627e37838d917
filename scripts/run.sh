#!/usr/bin/env bash
# The tool's main job. Installs what is missing, builds, then runs mptool:
# - with the real mice when any are attached (the operator presses Start All), or
# - with sixteen simulated mice, burned unattended to the end, when none are attached;
# - in the desktop window when there is a display, in the terminal panel otherwise.
# Extra arguments go to mptool (see mptool --help).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target mptool mptool-console

program=build/default/src/programs/mptool
vid=$(sed -n 's/^MPTOOL_APP_MODE_VENDOR_ID:STRING=0[xX]//p' build/default/CMakeCache.txt)
vid=$(printf '%08X' "0x${vid:-0}")

mice_attached() {
  local uevent
  for uevent in /sys/class/hidraw/*/device/uevent; do
    [ -r "$uevent" ] || continue
    if grep -qiE "^HID_ID=[0-9a-f]+:(00000603:00001020|${vid}:00002810)$" "$uevent"; then
      return 0
    fi
  done
  return 1
}

args=()
if mice_attached; then
  echo "run: mice attached: starting the tool for the operator"
else
  echo "run: no mice attached: burning sixteen simulated mice"
  args=(--simulate 16 --start-all --exit-when-done)
fi
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "run: no display: using the terminal panel"
fi
exec "$program" "${args[@]}" "$@"
