#!/usr/bin/env bash
# Installs the Debian 12 packages one job needs, and only those that are missing, so a second
# run costs a few seconds:
#   run      build and run the tool (scripts/run.sh)
#   package  also build and check the Debian package (scripts/package.sh)
#   test     everything the whole suite needs (scripts/test.sh; the default)
# Only the apt step runs with privilege (directly as root, through sudo otherwise): the build
# that follows stays the invoking user's, so the build folder remains theirs.
set -euo pipefail

job=${1:-test}

run_packages=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev qt6-base-dev-tools libgl-dev libxcb1-dev
  libudev-dev libusb-1.0-0-dev libncurses-dev
  libsqlite3-dev libpq-dev
  fonts-noto-cjk fonts-dejavu-core
)
package_packages=(
  help2man file lintian desktop-file-utils
  debootstrap
)
test_packages=(
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  xvfb xauth xdotool x11-utils tmux
  qemu-system-x86 busybox-static cpio
  clang libclang-rt-14-dev
  postgresql
)

case "$job" in
  run) packages=("${run_packages[@]}") ;;
  package) packages=("${run_packages[@]}" "${package_packages[@]}") ;;
  test) packages=("${run_packages[@]}" "${package_packages[@]}" "${test_packages[@]}") ;;
  *)
    echo "usage: $0 [run|package|test]" >&2
    exit 2
    ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages for '$job' present"
  exit 0
fi

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "install-deps: missing packages: ${missing[*]}" >&2
    echo "install-deps: install them as root: apt-get install ${missing[*]}" >&2
    exit 1
  fi
  as_root=(sudo)
fi

echo "install-deps: installing ${missing[*]}"
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
  apt-get install -y -q --no-install-recommends "${missing[@]}"
