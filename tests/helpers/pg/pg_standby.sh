#!/usr/bin/env bash
# A streaming-replication hot standby of the tests' PostgreSQL server (pg_server.sh), made by
# pg_basebackup, on a Unix socket in its own DIR only.
#   pg_standby.sh start DIR PRIMARY_DIR   copy the server of PRIMARY_DIR and start the copy as
#                                         its standby; prints the libpq connection string
#   pg_standby.sh promote DIR             make it a primary (pg_ctl promote, waited for)
#   pg_standby.sh stop DIR                stop it (fast shutdown)
# PostgreSQL refuses to run as root: then the standby runs as kvbtestpg, as the server does.
set -euo pipefail
for fd in /proc/$$/fd/*; do
    n=${fd##*/}
    if [ "$n" -gt 2 ] 2>/dev/null; then eval "exec $n>&-" 2>/dev/null || true; fi
done
cmd=$1
dir=$2
BIN=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)
if [ -z "$BIN" ] || [ ! -x "$BIN/pg_basebackup" ]; then
    echo "pg_standby.sh: PostgreSQL server programs not found (Debian package postgresql)" >&2
    exit 1
fi
PORT=54329 # the primary's port too: each listens on its own directory's socket
if [ "$(id -u)" = 0 ]; then
    user=kvbtestpg
    chown "$user" "$dir"
    as_user() { runuser -u "$user" -- "$@"; }
else
    user=$(id -un)
    as_user() { "$@"; }
fi
case "$cmd" in
start)
    primary=$3
    as_user "$BIN/pg_basebackup" -h "$primary" -p "$PORT" -U "$user" -D "$dir/data" -R \
        -X stream -c fast >"$dir/basebackup.log" 2>&1 || { cat "$dir/basebackup.log" >&2; exit 1; }
    as_user "$BIN/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
        -o "-k $dir -c listen_addresses= -p $PORT -F -c hot_standby=on" start </dev/null \
        >/dev/null 2>"$dir/pg_ctl.err" || { cat "$dir/pg_ctl.err" "$dir/server.log" >&2; exit 1; }
    echo "host=$dir port=$PORT dbname=postgres user=$user"
    ;;
promote)
    as_user "$BIN/pg_ctl" -D "$dir/data" -w -t 60 promote </dev/null >/dev/null
    ;;
stop)
    as_user "$BIN/pg_ctl" -D "$dir/data" -m fast -w -t 30 stop </dev/null >/dev/null 2>&1
    ;;
*)
    echo "usage: pg_standby.sh start DIR PRIMARY_DIR | promote DIR | stop DIR" >&2
    exit 2
    ;;
esac
