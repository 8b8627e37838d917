#!/usr/bin/env bash
# Builds the Debian package build/package/mptool_<version>_amd64.deb from a Release build and
# checks it: lintian (no errors allowed) and desktop-file-validate on the menu entry.
# Arguments go to cmake, for the product's build:
#   scripts/package.sh -DMPTOOL_FIRMWARE_IMAGE=/path/image.bin -DMPTOOL_APP_MODE_VENDOR_ID=0x…
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh package

# Debian's own optimisation and hardening flags, as the distribution's tools would give a
# package (-O2, not Release's -O3: GCC 12 reports false -Wrestrict errors there). -Wdate-time is
# left out: the window shows the build date, which GCC takes from SOURCE_DATE_EPOCH below, so
# the build stays reproducible.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cppflags=$(dpkg-buildflags --get CPPFLAGS | sed 's/-Wdate-time//')
cxxflags="$cppflags $(dpkg-buildflags --get CXXFLAGS)"
cflags="$cppflags $(dpkg-buildflags --get CFLAGS)"
ldflags="$(dpkg-buildflags --get LDFLAGS)"
# The build date of the changelog and man pages: the last commit's, so the same sources give
# the same package.
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null || date +%s)
export SOURCE_DATE_EPOCH

cmake --preset package -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_C_FLAGS="$cflags" \
  -DCMAKE_EXE_LINKER_FLAGS="$ldflags" "$@" >/dev/null
cmake --build --preset package -j "$(nproc)"
rm -f build/package/mptool_*.deb
(cd build/package && cpack --config CPackConfig.cmake >/dev/null)
deb=$(ls build/package/mptool_*_amd64.deb)
echo "package: $deb"
dpkg-deb --field "$deb"

# No error, and no warning but those packaging/lintian-kept.txt lists with the reason each stays.
report=$(lintian --info "$deb" 2>&1 || true)
[ -z "$report" ] || printf '%s\n' "$report"
kept=$(sed -n 's/^\([a-z0-9][a-z0-9-]*\)[[:space:]].*/\1/p' packaging/lintian-kept.txt)
unexpected=$(printf '%s\n' "$report" | awk -v kept="$kept" '
  BEGIN { n = split(kept, k, "\n"); for (i = 1; i <= n; i++) keep[k[i]] = 1 }
  /^E: / { print; next }
  /^W: / { tag = $3; sub(/^.*: /, "", $2); if (!(tag in keep)) print }')
if [ -n "$unexpected" ]; then
  echo "package: lintian: errors or warnings not in packaging/lintian-kept.txt:" >&2
  printf '%s\n' "$unexpected" >&2
  exit 1
fi
echo "package: lintian: no errors, no warnings but the kept ones"

desktop=$(mktemp -d)
trap 'rm -rf "$desktop"' EXIT
dpkg-deb -x "$deb" "$desktop"
desktop-file-validate "$desktop"/usr/share/applications/mptool.desktop
echo "package: desktop-file-validate: passed"
