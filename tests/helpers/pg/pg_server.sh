#!/usr/bin/env bash
# A throw-away PostgreSQL server for the records tests, on a Unix socket in DIR only.
#   pg_server.sh init DIR    initdb into DIR/data
#   pg_server.sh start DIR   start it; prints the libpq connection string
#   pg_server.sh stop DIR    stop it (fast shutdown), when it runs
# PostgreSQL refuses to run as root: then the server runs as the unprivileged user kvbtestpg,
# made here when missing.
set -euo pipefail
# The server lives on after this script: it must not hold descriptors the caller gave us
# (a caller waiting for the end of our output would wait for ever).
for fd in /proc/$$/fd/*; do
    n=${fd##*/}
    if [ "$n" -gt 2 ] 2>/dev/null; then eval "exec $n>&-" 2>/dev/null || true; fi
done
cmd=$1
dir=$2
BIN=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)
if [ -z "$BIN" ] || [ ! -x "$BIN/initdb" ]; then
    echo "pg_server.sh: PostgreSQL server programs not found (Debian package postgresql)" >&2
    exit 1
fi
PORT=54329
if [ "$(id -u)" = 0 ]; then
    user=kvbtestpg
    id "$user" >/dev/null 2>&1 ||
        useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$user"
    chown "$user" "$dir"
    as_user() { runuser -u "$user" -- "$@"; }
else
    user=$(id -un)
    as_user() { "$@"; }
fi
case "$cmd" in
init)
    as_user "$BIN/initdb" -D "$dir/data" -A trust -U "$user" -E UTF8 --locale=C --no-sync \
        >"$dir/initdb.log" 2>&1 || { cat "$dir/initdb.log" >&2; exit 1; }
    ;;
start)
    as_user "$BIN/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 30 \
        -o "-k $dir -c listen_addresses= -p $PORT -F" start </dev/null >/dev/null 2>"$dir/pg_ctl.err" ||
        { cat "$dir/pg_ctl.err" "$dir/server.log" >&2; exit 1; }
    echo "host=$dir port=$PORT dbname=postgres user=$user"
    ;;
stop)
    # a server a test stopped already (a line's primary gone) is left as it is
    as_user "$BIN/pg_ctl" -D "$dir/data" status </dev/null >/dev/null 2>&1 || exit 0
    as_user "$BIN/pg_ctl" -D "$dir/data" -m fast -w -t 30 stop </dev/null >/dev/null 2>&1
    ;;
*)
    echo "usage: pg_server.sh init|start|stop DIR" >&2
    exit 2
    ;;
esac
