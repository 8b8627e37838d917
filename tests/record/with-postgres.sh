#!/usr/bin/env bash
# with-postgres.sh COMMAND [ARGS...]: runs COMMAND against a throw-away PostgreSQL server.
#
# The server is Debian's (package postgresql; scripts/install-deps.sh installs it, this script
# installs nothing). Its cluster lives in a fresh temporary folder, is made by initdb as an
# unprivileged user (as root: the system user mptool-pg, created when missing), listens on
# 127.0.0.1 only, at a free port, with no Unix socket, and takes a random password. COMMAND
# sees the standard libpq variables (PGHOST, PGPORT, PGUSER, PGDATABASE, PGPASSFILE) and
#   MPTOOL_TEST_PG_STOP / MPTOOL_TEST_PG_START    commands that stop and start the server
#   MPTOOL_TEST_PG_FREEZE / MPTOOL_TEST_PG_THAW   commands that freeze (SIGSTOP) every process
#                                                 of the server and let them go on (SIGCONT)
# On every way out (the command's end, an error, Ctrl-C, TERM) the server is stopped and the
# folder removed. The exit status is the command's.
set -euo pipefail

if [ $# -eq 0 ]; then
    echo "usage: $0 COMMAND [ARGS...]" >&2
    exit 2
fi

bin=""
for candidate in /usr/lib/postgresql/*/bin; do
    if [ -x "$candidate/initdb" ] && [ -x "$candidate/pg_ctl" ]; then bin=$candidate; fi
done
if [ -z "$bin" ]; then
    echo "with-postgres: no PostgreSQL server under /usr/lib/postgresql;" \
         "install the postgresql package (scripts/install-deps.sh does)" >&2
    exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/mptool-pg.XXXXXX")
run_as=()
started=0

cleanup() {
    local status=$?
    trap - EXIT INT TERM
    if [ "$started" = 1 ]; then
        # A frozen server would not hear the stop.
        [ -f "$work/thaw" ] && bash "$work/thaw" >/dev/null 2>&1
        "${run_as[@]}" "$bin/pg_ctl" -D "$work/data" -m immediate -w stop >/dev/null 2>&1 || true
    fi
    rm -rf "$work"
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

if [ "$(id -u)" -eq 0 ]; then
    # initdb refuses to run as root.
    user=mptool-pg
    if ! id -u "$user" >/dev/null 2>&1; then
        # Two copies of this script may race here; the loser finds the user made.
        useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin \
            "$user" 2>/dev/null || id -u "$user" >/dev/null
    fi
    chown "$user": "$work"
    run_as=(runuser -u "$user" --)
fi
chmod 700 "$work"

password=$(head -c 24 /dev/urandom | base64 | tr -dc 'A-Za-z0-9')
( umask 077; printf '%s\n' "$password" >"$work/pwfile" )
[ ${#run_as[@]} -eq 0 ] || chown mptool-pg: "$work/pwfile"
"${run_as[@]}" "$bin/initdb" -D "$work/data" -U mptool --auth=scram-sha-256 \
    --pwfile="$work/pwfile" -E UTF8 --no-locale --no-sync >"$work/initdb.log" 2>&1 || {
    cat "$work/initdb.log" >&2
    exit 1
}
rm -f "$work/pwfile"

options_for() {
    echo "-c listen_addresses=127.0.0.1 -p $1 -c unix_socket_directories= \
-c max_connections=${MPTOOL_PG_MAX_CONNECTIONS:-250}"
}

port_in_use() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

port=""
for attempt in $(seq 1 20); do
    candidate=$((20000 + RANDOM % 40000))
    port_in_use "$candidate" && continue
    if "${run_as[@]}" "$bin/pg_ctl" -D "$work/data" -l "$work/data/server.log" -w -t 60 \
        -o "$(options_for "$candidate")" start >/dev/null 2>&1; then
        port=$candidate
        started=1
        break
    fi
    # Another program took the port between the look and the start: try another.
    grep -q "could not bind" "$work/data/server.log" 2>/dev/null || {
        cat "$work/data/server.log" >&2
        exit 1
    }
done
if [ -z "$port" ]; then
    echo "with-postgres: no free port found for the server" >&2
    exit 1
fi

( umask 077; printf '127.0.0.1:%s:*:mptool:%s\n' "$port" "$password" >"$work/client.pgpass" )
unset PGSERVICE PGSERVICEFILE PGHOSTADDR PGPASSWORD PGSSLMODE PGOPTIONS
export PGHOST=127.0.0.1 PGPORT=$port PGUSER=mptool PGDATABASE=postgres
export PGPASSFILE=$work/client.pgpass
ctl="${run_as[*]} $bin/pg_ctl -D $work/data -l $work/data/server.log -w -t 60"
export MPTOOL_TEST_PG_STOP="$ctl -m fast stop"
export MPTOOL_TEST_PG_START="$ctl -o '$(options_for "$port")' start"

# The server's processes by id: the postmaster the pid file names and its children, nothing else.
pidfile="$work/data/postmaster.pid"
printf '%s\n' "pm=\$(head -n 1 '$pidfile') || exit 1" \
    'kill -STOP "$pm" && for child in $(pgrep -P "$pm"); do kill -STOP "$child"; done' \
    >"$work/freeze"
printf '%s\n' "[ -f '$pidfile' ] || exit 0" "pm=\$(head -n 1 '$pidfile')" \
    'for child in $(pgrep -P "$pm"); do kill -CONT "$child"; done; kill -CONT "$pm"' \
    >"$work/thaw"
export MPTOOL_TEST_PG_FREEZE="bash $work/freeze"
export MPTOOL_TEST_PG_THAW="bash $work/thaw"

echo "with-postgres: PostgreSQL $("$bin/postgres" --version | awk '{print $3}') on 127.0.0.1:$port"
set +e
"$@"
status=$?
set -e
exit "$status"
