#!/usr/bin/env bash
# Installs the Debian package on a clean Debian system (a minimal debootstrap chroot from the
# mirror the host's apt uses) with apt, as an operator would, and checks what the package
# promises: both programs run from their installed path, two operators in turn share one
# serial-number sequence in the station folder, the man pages, menu entry, icon and udev rule
# lie where the system looks for them, and removing the package keeps the serial numbers.
#
#   tests/packaging/install-test.sh build/package/mptool_<version>_amd64.deb [work folder]
#
# Needs root (debootstrap, chroot); run by a user with sudo it asks sudo for itself. Downloads
# are kept in <work folder>/cache for the next run; the system itself is made anew every time.
set -euo pipefail

deb=$(realpath "${1:?usage: $0 PACKAGE.deb [WORK-FOLDER]}")
work=$(realpath -m "${2:-$(dirname "$deb")/install-test}")
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null; then exec sudo "$0" "$deb" "$work"; fi
  echo "install-test: needs root (debootstrap and chroot)" >&2
  exit 1
fi

started=$SECONDS
root=$work/root
cache=$work/cache
mkdir -p "$cache/debootstrap" "$cache/apt"

# The suite and mirror of this machine's own apt sources.
. /etc/os-release
suite=${VERSION_CODENAME:?no VERSION_CODENAME in /etc/os-release}
mirror=$( (cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null || true) |
  awk -v s="$suite" '$1 == "deb" && $3 == s { print $2; exit }')
if [ -z "$mirror" ]; then
  mirror=$( (cat /etc/apt/sources.list.d/*.sources 2>/dev/null || true) | awk -v s="$suite" '
    /^URIs:/ { uri = $2 } /^Suites:/ { for (i = 2; i <= NF; i++) if ($i == s) { print uri; exit } }')
fi
mirror=${mirror:-http://deb.debian.org/debian}

release_mounts() {
  local mount
  for mount in $(findmnt -rno TARGET | grep "^$root/" | sort -r); do umount -l "$mount"; done
}
cleanup() {
  release_mounts
  # Only once nothing is mounted inside, and never across into another file system.
  if ! findmnt -rno TARGET | grep -q "^$root/"; then rm -rf --one-file-system "$root"; fi
}
trap cleanup EXIT
cleanup

echo "install-test: a minimal $suite system from $mirror"
debootstrap --variant=minbase --cache-dir="$cache/debootstrap" "$suite" "$root" "$mirror" \
  >"$work/debootstrap.log" 2>&1 || { tail -20 "$work/debootstrap.log"; exit 1; }
mount -t proc proc "$root/proc"
mount --bind "$cache/apt" "$root/var/cache/apt/archives"
cp "$deb" "$root/tmp/"

in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@"; }
as_operator() {
  local user=$1
  shift
  in_root runuser -u "$user" -- env HOME="/home/$user" "$@"
}

echo "install-test: apt-get install ./$(basename "$deb") (and udev and man-db, as a station has)"
in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
  "/tmp/$(basename "$deb")" udev man-db >"$work/apt.log" 2>&1 || { tail -30 "$work/apt.log"; exit 1; }

passed=0
failed=0
check() {
  local what=$1
  shift
  if "$@" >"$work/check.log" 2>&1; then
    echo "PASS: $what"
    passed=$((passed + 1))
  else
    echo "FAIL: $what"
    sed 's/^/    /' "$work/check.log"
    failed=$((failed + 1))
  fi
}
file_has() { grep -q -- "$2" "$root$1"; }
serial_is() { grep -qx "Serial number=$1" "$root/var/lib/mptool/config.ini"; }

for user in op1 op2; do
  in_root adduser --disabled-password --gecos "" --quiet "$user"
  in_root adduser --quiet "$user" mptool
done

check "mptool-console is on the PATH at /usr/bin" \
  test "$(in_root sh -c 'command -v mptool-console')" = /usr/bin/mptool-console
check "station folder /var/lib/mptool: root, group mptool, setgid, group-writable" \
  test "$(in_root stat -c '%U %G %a' /var/lib/mptool)" = "root mptool 2775"
check "its config.ini is writable by the group" \
  test "$(in_root stat -c '%G %a' /var/lib/mptool/config.ini)" = "mptool 664"

burn() {
  as_operator "$1" mptool-console --simulate 4 --start-all --exit-when-done >"$work/burn-$1.log" 2>&1 ||
    { cat "$work/burn-$1.log"; return 1; }
  grep -q "Success: 4 *Fail: 0" "$work/burn-$1.log"
}
check "operator op1 burns four simulated mice from the installed path" burn op1
check "op1's serial numbers are saved in the station folder" serial_is 5
check "op2, at shift change, continues op1's numbering" burn op2
check "op2's serial numbers follow in the same file" serial_is 9
check "... which the group may still write, whoever saved it last" \
  test "$(in_root stat -c '%G %a' /var/lib/mptool/config.ini)" = "mptool 664"
record_rows() {
  as_operator op1 mptool-records --csv /tmp/jobs.csv && test "$(($(wc -l <"$root/tmp/jobs.csv") - 1))" -ge 8
}
check "the production record beside it holds both operators' eight jobs" record_rows
check "... and stays writable by the group" \
  test "$(in_root stat -c '%G %a' /var/lib/mptool/records.db)" = "mptool 664"
check "the desktop program's libraries are all there (mptool --version)" \
  test "$(in_root mptool --version)" = "$(in_root mptool-console --version | sed 's/-console//')"
check "mptool runs the terminal panel with --headless" \
  as_operator op1 mptool --headless --simulate 1 --start-all --exit-when-done
check "... and continues the same numbering" serial_is 10

man_lists_every_option() {
  local program=$1 page option
  page=$(as_operator op1 env MANWIDTH=100 man "$program" | col -b)
  [ -n "$page" ] || return 1
  for option in $(in_root "$program" --help | grep -o -- '^  --[a-z-]*'); do
    grep -q -- "$option" <<<"$page" || { echo "$program: man page lacks $option"; return 1; }
  done
}
for program in mptool mptool-console mptool-records mptool-line; do
  check "man finds $program(1)" test "$(in_root man -w "$program")" = "/usr/share/man/man1/$program.1.gz"
  check "$program(1) describes every option of $program --help" man_lists_every_option "$program"
done

check "the line page's service is installed" test -s "$root/usr/lib/systemd/system/mptool-line.service"
check "... and not enabled" test -z "$(find "$root/etc/systemd" -name mptool-line.service 2>/dev/null)"
check "its settings (they may hold its token) are root's alone" \
  test "$(in_root stat -c '%U %a' /etc/mptool/line.ini)" = "root 600"
line_page_serves() {
  local out=$work/line.out
  in_root mptool-line --config /etc/mptool/line.ini --port 0 --sqlite /var/lib/mptool/records.db \
    >"$out" 2>&1 &
  local pid=$! tries=0
  until grep -q "serving" "$out" || [ $tries -ge 100 ]; do sleep 0.1; tries=$((tries + 1)); done
  kill "$pid"
  wait "$pid" || true
  grep -q "serving SQLite /var/lib/mptool/records.db at http://127.0.0.1:" "$out"
}
check "mptool-line starts on the station's record" line_page_serves

udev_rules_dir() { dirname "$(in_root dpkg -L udev | grep -m1 '/rules\.d/.*\.rules$')"; }
same_folder() { [ "$(in_root readlink -f "$1")" = "$(in_root readlink -f "$2")" ]; }
check "udev rule lies in the folder of udev's own rules" \
  same_folder /usr/lib/udev/rules.d "$(udev_rules_dir)"
check "udev rule gives the operator the mice (uaccess)" \
  file_has /usr/lib/udev/rules.d/70-mptool-mice.rules 'TAG+="uaccess"'
check "menu entry in /usr/share/applications starts mptool" \
  file_has /usr/share/applications/mptool.desktop '^Exec=mptool$'
check "the menu entry's icon is in the hicolor theme" \
  test -s "$root/usr/share/icons/hicolor/48x48/apps/mptool.png"
check "README, copyright and changelog in /usr/share/doc/mptool" \
  test -s "$root/usr/share/doc/mptool/README.md" -a -s "$root/usr/share/doc/mptool/copyright" \
  -a -s "$root/usr/share/doc/mptool/changelog.gz"

in_root env DEBIAN_FRONTEND=noninteractive apt-get purge -y -q mptool >>"$work/apt.log" 2>&1
check "purging the package removes the programs" test ! -e "$root/usr/bin/mptool-console"
check "... and keeps the station's serial numbers" serial_is 10

echo "install-test: $passed checks passed, $failed failed ($((SECONDS - started)) s)"
[ "$failed" -eq 0 ]
