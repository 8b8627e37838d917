#!/usr/bin/env bash
# line-of-stations.sh MPTOOL-CONSOLE [STATIONS]: run through with-postgres.sh. Several
# stations, each with its own config.ini starting at the same serial number, burn sixteen
# simulated mice each at the same time against the one server: every number across the line
# is unique, and every job has its completed row.
set -euo pipefail
program=$1
stations=${2:-3}
line="line-$$"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

pids=()
for n in $(seq 1 "$stations"); do
    mkdir "$work/st$n"
    printf '[Device]\nSerial number=1\n[Record]\nStore=postgresql\nStation=st%s-%s\nLine=%s\n' \
        "$n" "$$" "$line" >"$work/st$n/config.ini"
    "$program" --simulate 16 --start-all --exit-when-done --config "$work/st$n/config.ini" \
        >"$work/st$n/out" 2>"$work/st$n/err" &
    pids+=($!)
done
status=0
for n in $(seq 1 "$stations"); do
    if ! wait "${pids[$((n - 1))]}"; then
        echo "station $n failed:"; cat "$work/st$n/out" "$work/st$n/err"; status=1
    fi
done
[ "$status" = 0 ] || exit 1

# The numbers the tiles showed (the summary after the log; the log's lines start with the time).
for n in $(seq 1 "$stations"); do
    grep -v '^[0-9][0-9]:' "$work/st$n/out" | grep -o 'SN:[0-9a-f]*H' | sed 's/SN:\(.*\)H/\1/'
done | while read -r hex; do echo $((0x$hex & 0xFFFF)); done | sort -n >"$work/shown"
shown=$(wc -l <"$work/shown")
twice=$(uniq -d "$work/shown" | wc -l)

query() { psql -X -q -t -A -v ON_ERROR_STOP=1 -c "$1"; }
rows=$(query "SELECT count(*) FROM production_job WHERE scope = '$line'")
complete=$(query "SELECT count(*) FROM production_job WHERE scope = '$line'
                  AND result = 'success' AND ended_at_ms IS NOT NULL")
query "SELECT serial16 FROM production_job WHERE scope = '$line' ORDER BY serial16" >"$work/stored"
expected=$((stations * 16))
echo "stations $stations, mice $expected: shown $shown (given twice: $twice), rows $rows, completed $complete"

[ "$shown" = "$expected" ] || { echo "expected $expected numbers on the tiles"; exit 1; }
[ "$twice" = 0 ] || { echo "numbers given twice:"; uniq -d "$work/shown"; exit 1; }
[ "$rows" = "$expected" ] && [ "$complete" = "$expected" ] || { echo "rows missing or unfinished"; exit 1; }
cmp -s "$work/shown" "$work/stored" || { echo "the tiles and the record disagree"; diff "$work/shown" "$work/stored"; exit 1; }
echo "every number unique across the line, every job with its completed row"
