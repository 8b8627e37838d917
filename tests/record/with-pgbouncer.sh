#!/usr/bin/env bash
# with-pgbouncer.sh COMMAND [ARGS...]: run inside with-postgres.sh. Puts Debian's pgbouncer
# (package pgbouncer; scripts/install-deps.sh installs it) in front of the throw-away server, in
# transaction pooling, on 127.0.0.1 at a free port, and runs COMMAND with PGPORT pointing at it.
#   MPTOOL_PGBOUNCER_POOL   server connections pgbouncer keeps (default 20)
# On every way out pgbouncer is stopped (by its process id) and its folder removed. The exit
# status is the command's.
set -euo pipefail

if [ $# -eq 0 ] || [ -z "${PGPASSFILE:-}" ]; then
    echo "usage: with-postgres.sh $0 COMMAND [ARGS...]" >&2
    exit 2
fi
if ! command -v pgbouncer >/dev/null && [ ! -x /usr/sbin/pgbouncer ]; then
    echo "with-pgbouncer: pgbouncer is not installed (scripts/install-deps.sh installs it)" >&2
    exit 1
fi
program=$(command -v pgbouncer || echo /usr/sbin/pgbouncer)

work=$(mktemp -d "${TMPDIR:-/tmp}/mptool-pgbouncer.XXXXXX")
pid=""
cleanup() {
    local status=$?
    trap - EXIT INT TERM
    if [ -n "$pid" ]; then
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    fi
    rm -rf "$work"
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

run_as=()
if [ "$(id -u)" -eq 0 ]; then
    # pgbouncer refuses to run as root; with-postgres.sh made this user.
    chown mptool-pg: "$work"
    run_as=(runuser -u mptool-pg --)
fi
chmod 700 "$work"

# The server's password, from the file with-postgres.sh wrote (host:port:db:user:password).
password=$(cut -d: -f5- "$PGPASSFILE")
server_port=$PGPORT
( umask 077; printf '"%s" "%s"\n' "$PGUSER" "$password" >"$work/users.txt" )

port_in_use() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
port=""
for attempt in $(seq 1 20); do
    candidate=$((20000 + RANDOM % 40000))
    port_in_use "$candidate" || { port=$candidate; break; }
done
[ -n "$port" ] || { echo "with-pgbouncer: no free port" >&2; exit 1; }

cat >"$work/pgbouncer.ini" <<EOF
[databases]
* = host=127.0.0.1 port=$server_port

[pgbouncer]
listen_addr = 127.0.0.1
listen_port = $port
unix_socket_dir =
auth_type = scram-sha-256
auth_file = $work/users.txt
pool_mode = transaction
max_client_conn = 5000
default_pool_size = ${MPTOOL_PGBOUNCER_POOL:-20}
logfile = $work/pgbouncer.log
pidfile = $work/pgbouncer.pid
EOF
[ ${#run_as[@]} -eq 0 ] || chown mptool-pg: "$work/users.txt" "$work/pgbouncer.ini"

# Enough descriptors for every client and server connection.
ulimit -n 20000 2>/dev/null || true
"${run_as[@]}" "$program" "$work/pgbouncer.ini" >"$work/stdout.log" 2>&1 &
pid=$!

export PGPORT=$port
( umask 077; printf '127.0.0.1:%s:*:%s:%s\n' "$port" "$PGUSER" "$password" >"$work/client.pgpass" )
export PGPASSFILE=$work/client.pgpass
# Ready when it answers a query; it may take a moment to come up on a busy machine.
for attempt in $(seq 1 300); do
    if psql -X -q -t -A -c "SELECT 1" >/dev/null 2>&1; then break; fi
    if ! kill -0 "$pid" 2>/dev/null; then
        echo "with-pgbouncer: pgbouncer did not start:" >&2
        cat "$work/stdout.log" "$work/pgbouncer.log" >&2 2>/dev/null || true
        exit 1
    fi
    sleep 0.2
done
psql -X -q -t -A -c "SELECT 1" >/dev/null || { cat "$work/pgbouncer.log" >&2; exit 1; }

echo "with-pgbouncer: pgbouncer (transaction pooling) on 127.0.0.1:$port in front of $server_port"
set +e
"$@"
status=$?
set -e
exit "$status"
