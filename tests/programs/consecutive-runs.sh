#!/usr/bin/env bash
# Consecutive runs of the console program on one config.ini, with mouse counts that change
# from run to run and a start just below the wrap: no serial number twice, none whose 16 bits
# the mice reserve.
set -euo pipefail
program=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '[Device]\nSerial number=65530\n' >"$work/config.ini"

: >"$work/numbers"
for count in 3 5 2 16 1 7 4; do
  "$program" --simulate "$count" --start-all --exit-when-done --config "$work/config.ini" \
    >"$work/out" 2>"$work/err" || { cat "$work/out" "$work/err"; exit 1; }
  # The summary after the log: the log's own lines start with the time.
  grep -v '^[0-9][0-9]:' "$work/out" | grep -o 'SN:[0-9a-f]*H' >"$work/shown" || true
  found=$(wc -l <"$work/shown")
  if [ "$found" -ne "$count" ]; then
    echo "run of $count mice showed $found serial numbers"; cat "$work/out"; exit 1
  fi
  sed 's/SN:\(.*\)H/\1/' "$work/shown" >>"$work/numbers"
done

status=0
while read -r hex; do
  low=$(( 0x$hex & 0xFFFF ))
  case $low in 0|4660|43605|65535) echo "reserved number reached a mouse: $hex"; status=1 ;; esac
  echo "$low"
done <"$work/numbers" | sort -n | uniq -d >"$work/twice"
if [ -s "$work/twice" ]; then
  echo "given twice:"; cat "$work/twice"; status=1
fi
echo "$(wc -l <"$work/numbers") numbers over 7 runs, saved base now $(grep -i 'serial number=' "$work/config.ini")"
exit $status
