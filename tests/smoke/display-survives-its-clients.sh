#!/usr/bin/env bash
# Run under with-xvfb.sh. A test's parts each connect to the display and leave again; an X
# server that resets when its last client leaves is briefly gone for the next part, and
# everything set on it (here a property of the root window) is forgotten. The display must
# stay as the first part left it.
set -euo pipefail
for round in 1 2 3; do
  xprop -root -f MPTOOL_KEPT 8s -set MPTOOL_KEPT "round $round"
  if ! xprop -root MPTOOL_KEPT | grep -q "\"round $round\""; then
    echo "FAIL: the display was reset once its only client had left (round $round)"
    exit 1
  fi
done
echo "the display kept its state between clients"
