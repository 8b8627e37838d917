#!/usr/bin/env bash
# The tool's main job. Installs what building it needs (only that), builds, then runs mptool:
# - with the real mice when any are attached (the operator presses Start All), or
# - with sixteen simulated mice, burned unattended to the end, when none are attached
#   (unless the arguments choose a simulation of their own);
# - in the desktop window when there is a display, in the terminal panel otherwise.
# Extra arguments go to mptool (see mptool --help). Run it as yourself: only the package
# installation asks for root (through sudo), so the build folder stays yours.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh run
# The suite's test programs need packages this job does not install; build them only when
# they are there (scripts/test.sh turns them back on).
tests=OFF
if dpkg-query -W -f='${Status}' libgtest-dev 2>/dev/null | grep -q 'install ok installed'; then
  tests=ON
fi
cmake --preset default -DMPTOOL_BUILD_TESTS=$tests >/dev/null
cmake --build --preset default -j "$(nproc)" --target mptool mptool-console

program=build/default/src/programs/mptool
vid=$(sed -n 's/^MPTOOL_APP_MODE_VENDOR_HEX:INTERNAL=//p' build/default/CMakeCache.txt)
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

own_simulation=false
for arg in "$@"; do
  case "$arg" in
    --simulate | --simulate-app) own_simulation=true ;;
    --help | -h | --version | --convert-hex) exec "$program" "$@" ;;
  esac
done

args=()
if ! $own_simulation && ! mice_attached; then
  echo "run: no mice attached"
  args=(--simulate 16 --start-all --exit-when-done)
fi
args+=("$@")

# Say what the program will do with these arguments, as it reads them (the last one counts).
simulated=0
app_mode=0
start_all=""
exit_when_done=false
headless=false
unattended=false
for ((i = 0; i < ${#args[@]}; i++)); do
  case "${args[i]}" in
    --simulate) simulated=${args[i + 1]:-0} ;;
    --simulate-app) app_mode=${args[i + 1]:-0} ;;
    --start-all) start_all=all ;;
    --start-all=*) start_all=${args[i]#--start-all=} ;;
    --exit-when-done) exit_when_done=true ;;
    --headless) headless=true ;;
    --unattended) unattended=true ;;
  esac
done
mice() { if [ "$1" = 1 ]; then echo "1 $2 mouse"; else echo "$1 $2 mice"; fi; }
if [ "$((simulated + app_mode))" -gt 0 ]; then
  what="burning $(mice "$simulated" simulated)"
  [ "$app_mode" -gt 0 ] && what="$what and $app_mode more in their product firmware"
else
  what="the real mice attached to this station"
fi
case "$start_all" in
  "") if $unattended; then
    what="$what; each mouse is started as soon as it is bound (unattended)"
  else
    what="$what; the operator presses Start All"
  fi ;;
  all) what="$what; Start All is pressed once they are all bound" ;;
  *) what="$what; Start All is pressed once $start_all are bound" ;;
esac
$exit_when_done && what="$what; the program exits when they have finished"
echo "run: $what"

if $headless; then
  echo "run: the terminal panel (--headless)"
elif [ "${QT_QPA_PLATFORM:-}" = offscreen ]; then
  echo "run: the desktop window on Qt's offscreen platform (QT_QPA_PLATFORM): nothing is shown"
elif [ -n "${QT_QPA_PLATFORM:-}" ]; then
  echo "run: the desktop window on Qt's '$QT_QPA_PLATFORM' platform (QT_QPA_PLATFORM)"
elif [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "run: the desktop window"
else
  echo "run: no display: the terminal panel"
fi
exec "$program" "${args[@]}"
