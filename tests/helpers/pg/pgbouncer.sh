#!/usr/bin/env bash
# A throw-away PgBouncer in transaction pooling mode in front of the tests' PostgreSQL server, on
# a Unix socket in DIR only.
#   pgbouncer.sh start DIR CONNINFO [POOL]   start it before the server CONNINFO names (host,
#                                            port, dbname, user), POOL server connections for
#                                            all its clients (1 unless given); prints the
#                                            libpq connection string of its database
#   pgbouncer.sh stop DIR                    stop it
# Exit code 77 when PgBouncer is not installed (Debian package pgbouncer). PgBouncer refuses to
# run as root: then it runs as the unprivileged user kvbtestpg, as the server does.
set -euo pipefail
for fd in /proc/$$/fd/*; do
    n=${fd##*/}
    if [ "$n" -gt 2 ] 2>/dev/null; then eval "exec $n>&-" 2>/dev/null || true; fi
done
cmd=$1
dir=$2
BIN=$(command -v pgbouncer || ls /usr/sbin/pgbouncer 2>/dev/null || true)
if [ -z "$BIN" ]; then
    echo "pgbouncer.sh: PgBouncer not found (Debian package pgbouncer)" >&2
    exit 77
fi
PORT=6432
if [ "$(id -u)" = 0 ]; then
    user=kvbtestpg
    id "$user" >/dev/null 2>&1 ||
        useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$user"
    chown "$user" "$dir"
    as_user() { runuser -u "$user" -- "$@"; }
else
    as_user() { "$@"; }
fi
case "$cmd" in
start)
    conninfo=$3
    pool=${4:-1}
    # the server's own words, each KEY=VALUE of the string
    declare -A kv=()
    for word in $conninfo; do kv[${word%%=*}]=${word#*=}; done
    cat >"$dir/pgbouncer.ini" <<INI
[databases]
${kv[dbname]} = host=${kv[host]} port=${kv[port]} dbname=${kv[dbname]} user=${kv[user]}
[pgbouncer]
listen_addr =
listen_port = $PORT
unix_socket_dir = $dir
auth_type = any
pool_mode = transaction
default_pool_size = $pool
max_client_conn = 1000
logfile = $dir/pgbouncer.log
pidfile = $dir/pgbouncer.pid
INI
    as_user "$BIN" -d -q "$dir/pgbouncer.ini" </dev/null >/dev/null 2>"$dir/pgbouncer.err" ||
        { cat "$dir/pgbouncer.err" "$dir/pgbouncer.log" >&2 2>/dev/null; exit 1; }
    for _ in $(seq 300); do
        [ -S "$dir/.s.PGSQL.$PORT" ] && break
        sleep 0.1
    done
    [ -S "$dir/.s.PGSQL.$PORT" ] || { echo "pgbouncer.sh: no socket in $dir" >&2; exit 1; }
    echo "host=$dir port=$PORT dbname=${kv[dbname]} user=${kv[user]}"
    ;;
stop)
    if [ -f "$dir/pgbouncer.pid" ]; then
        pid=$(cat "$dir/pgbouncer.pid")
        kill "$pid" 2>/dev/null || true
        for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    fi
    ;;
*)
    echo "usage: pgbouncer.sh start DIR CONNINFO [POOL] | stop DIR" >&2
    exit 2
    ;;
esac
