#!/usr/bin/env bash
# mptool-records on a record the console program made: it never destroys what it reads (a
# CSV named like the record, config.ini or another SQLite file is refused), reads a record
# it may not write, refuses impossible periods, and shows stored control characters escaped.
set -euo pipefail
console=$1
records=$2
work=$(mktemp -d)
chmod 755 "$work"
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }

printf '[Device]\nSerial number=100\n[Record]\nStation=st\x1b[2Jation\n' >"$work/config.ini"
"$console" --simulate 2 --start-all --exit-when-done --config "$work/config.ini" \
  >"$work/out" 2>&1 || { cat "$work/out"; exit 1; }
[ -s "$work/records.db" ] || { echo "no record made"; exit 1; }

# Expects the exit status and a text on standard error.
expect() {
  local want=$1 says=$2; shift 2
  local got=0
  "$records" --config "$work/config.ini" "$@" >"$work/rout" 2>"$work/rerr" || got=$?
  if [ "$got" -ne "$want" ]; then fail "$* exited $got, not $want"; cat "$work/rerr"; fi
  if [ -n "$says" ] && ! grep -qF -- "$says" "$work/rerr"; then fail "$*: no '$says'"; cat "$work/rerr"; fi
}

before=$(sha256sum "$work/records.db" "$work/config.ini")
cp "$work/records.db" "$work/other.db"
expect 2 "is the station's production record; nothing written" --csv "$work/records.db"
expect 2 "is the station's production record" --csv "$work/records.db-wal"
expect 2 "is the station's config.ini" --csv "$work/config.ini"
expect 2 "is an SQLite database, not a CSV file" --csv "$work/other.db"
[ "$before" = "$(sha256sum "$work/records.db" "$work/config.ini")" ] || fail "a refused CSV changed the record"
cmp -s "$work/records.db" "$work/other.db" || fail "the other SQLite file was written"

expect 2 "2024-02-30: not a time" --from 2024-02-30
expect 2 "2023-02-29: not a time" --to 2023-02-29
expect 2 "--from 2024-05-02 is after --to 2024-05-01" --from 2024-05-02 --to 2024-05-01
expect 0 "" --from 2024-02-29 --to 2024-02-29

# The CSV goes through a temporary file: when the disk takes no more (here a file size
# limit of 0), the earlier CSV stays whole and nothing is left behind.
expect 0 "2 rows" --csv "$work/jobs.csv"
[ "$(grep -c '"success"' "$work/jobs.csv")" -eq 2 ] || fail "the CSV lacks the two jobs"
cp "$work/jobs.csv" "$work/earlier.csv"
got=0
# Its messages through a pipe, which the limit does not cover.
said=$( (trap '' XFSZ; ulimit -f 0; "$records" --config "$work/config.ini" --csv "$work/jobs.csv") 2>&1) || got=$?
[ "$got" -eq 1 ] || fail "a CSV that could not be written exited $got: $said"
[[ "$said" == *"cannot write $work/jobs.csv: File too large"* ]] || fail "no reason: $said"
cmp -s "$work/jobs.csv" "$work/earlier.csv" || fail "a failed CSV write damaged the earlier CSV"
[ "$(ls -A "$work" | grep -c '\.new-' || true)" -eq 0 ] || fail "a temporary file was left behind"

# The station name holds an escape sequence: shown escaped, never sent to the terminal.
"$records" --config "$work/config.ini" >"$work/report" 2>&1 || fail "report failed"
grep -qF 'st\x1B[2Jation' "$work/report" || { fail "control character not escaped"; cat -v "$work/report"; }
if grep -q $'\x1b' "$work/report"; then fail "a raw escape reached the terminal"; fi

# Reading leaves no files of its own beside the record.
[ ! -e "$work/records.db-shm" ] && [ ! -e "$work/records.db-wal" ] || { fail "reading left log files"; ls -la "$work"; }

# An operator who may not write the record (nor its folder) still reports, changing nothing.
chmod 555 "$work"; chmod 444 "$work/records.db" "$work/config.ini"
before=$(ls -lA --time-style=full-iso "$work"; sha256sum "$work/records.db")
if [ "$(id -u)" -eq 0 ]; then
  reader=(setpriv --reuid=65534 --regid=65534 --clear-groups)
else
  reader=()
fi
report=$("${reader[@]}" "$records" --config "$work/config.ini" 2>&1) ||
  fail "a reader without write access could not report: $report"
[[ "$report" == *"     2  "* ]] || fail "read-only report lacks the jobs: $report"
[ "$before" = "$(ls -lA --time-style=full-iso "$work"; sha256sum "$work/records.db")" ] ||
  { fail "reading changed the record's folder"; echo "$before"; ls -lA --time-style=full-iso "$work"; }
exit $status
