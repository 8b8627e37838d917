#!/usr/bin/env bash
# SIGHUP (the terminal or SSH session closed) and SIGTERM close the console program as Exit
# does, also mid-burn: running slots stopped, every row of the record completed, the serial
# number saved and the summary printed, instead of dying with the rows unfinished.
set -euo pipefail
console=$1
records=$2
work=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null; rm -rf "$work"' EXIT
status=0
fail() { echo "FAIL ($signal): $*"; status=1; }

for signal in HUP TERM INT; do
  rm -f "$work"/*
  printf '[Device]\nSerial number=100\n' >"$work/config.ini"
  "$console" --simulate 2 --start-all --config "$work/config.ini" >"$work/out" 2>&1 &
  pid=$!
  deadline=$((SECONDS + 120))
  until grep -q 'Device2 Arrival' "$work/out"; do
    [ $SECONDS -lt $deadline ] || { fail "the mice were never bound"; cat "$work/out"; break; }
    sleep 0.05
  done
  sleep 0.3  # Start All follows the binding: the signal then finds the slots burning
  kill -"$signal" "$pid"
  got=0
  wait "$pid" || got=$?
  pid=
  [ "$got" -lt 128 ] || { fail "killed by the signal (status $got)"; cat "$work/out"; continue; }
  grep -q 'interrupted: closing' "$work/out" || fail "no word of the closing"
  grep -q '^Success: [0-9]*   Fail: [0-9]*' "$work/out" || { fail "no summary"; cat "$work/out"; }
  grep -qi '^serial number=10[0-9]' "$work/config.ini" || fail "serial number not saved"
  report=$("$records" --config "$work/config.ini" 2>&1) || fail "no record: $report"
  # One day, one station: burned failed stopped unfinished erased, unfinished must be 0.
  unfinished=$(echo "$report" | awk 'NR == 2 {print $6}')
  [ "$unfinished" = 0 ] || fail "rows left unfinished: $report"
done
exit $status
