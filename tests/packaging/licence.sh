#!/usr/bin/env bash
# The program is under the Apache License 2.0: the tree carries its text, and the package's
# copyright file says so in Debian's machine-readable form (one Files paragraph naming the
# licence, a stand-alone License paragraph pointing at Debian's copy of the text).
set -euo pipefail
source_dir=$1
status=0
fail() { echo "FAIL: $*"; status=1; }

grep -q 'Apache License' "$source_dir/LICENSE" && grep -q 'Version 2.0, January 2004' "$source_dir/LICENSE" ||
  fail "LICENSE is not the Apache License 2.0"
copyright=$source_dir/packaging/debian/copyright.in
head -1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "copyright has no machine-readable Format line"
awk '/^Files: \*$/ {files=1} files && /^License: / {print $2; exit}' "$copyright" | grep -qx 'Apache-2.0' ||
  fail "the Files: * paragraph does not name Apache-2.0"
grep -qx 'License: Apache-2.0' "$copyright" && [ "$(grep -cx 'License: Apache-2.0' "$copyright")" -eq 2 ] ||
  fail "no stand-alone License: Apache-2.0 paragraph"
grep -q '/usr/share/common-licenses/Apache-2.0' "$copyright" || fail "no pointer to Debian's copy of the text"
if grep -qi 'all rights reserved' "$copyright"; then fail "copyright still reserves all rights"; fi
exit $status
