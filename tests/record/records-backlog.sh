#!/usr/bin/env bash
# records-backlog.sh MPTOOL-CONSOLE MPTOOL-RECORDS: run through with-postgres.sh. A line
# station burns two simulated mice, then two more while its server is stopped (from its lease);
# mptool-records then shows the rows waiting in records.db. Once the server is back the station's
# next run sends them, and mptool-records shows no backlog and every row on the server.
set -euo pipefail
console=$1
records=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '[Device]\nSerial number=1\n[Record]\nStore=postgresql\nStation=st-backlog\nLine=backlog-%s\n' \
    "$$" >"$work/config.ini"
burn() {
    "$console" --simulate 2 --start-all --exit-when-done --config "$work/config.ini" \
        >"$work/out" 2>"$work/err" || { cat "$work/out" "$work/err"; exit 1; }
}
burn
bash -c "$MPTOOL_TEST_PG_STOP" >/dev/null
burn
if "$records" --config "$work/config.ini" >"$work/report" 2>&1; then
    echo "mptool-records succeeded with the server stopped"; exit 1
fi
cat "$work/report"
grep -q "backlog: 2 rows of st-backlog not on the server yet (or not in their newest state), oldest job started 20" \
    "$work/report" || { echo "no backlog shown"; exit 1; }
bash -c "$MPTOOL_TEST_PG_START" >/dev/null
burn
"$records" --config "$work/config.ini" >"$work/report" 2>&1 || { cat "$work/report"; exit 1; }
cat "$work/report"
grep -q "backlog: none, the server has every row of st-backlog" "$work/report" ||
    { echo "backlog not drained"; exit 1; }
[ "$(psql -X -t -A -c "SELECT count(*) FROM production_job WHERE station = 'st-backlog' AND result = 'success'")" = 6 ] ||
    { echo "the server does not hold the six rows"; exit 1; }
echo "the backlog was shown while the server was away and reached it once it was back"
