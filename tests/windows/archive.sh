#!/usr/bin/env bash
# The department archive from Windows: orvidane-headless.exe sets up a PostgreSQL server of this
# run's own on 127.0.0.1 (--archive-init, through the Windows libpq), records a cycle from the
# simulator and publishes every ledger row with its file, and --archive-verify finds the archive the
# same as the ledger.
#   tests/windows/archive.sh LINUX_BUILD WINDOWS_BUILD
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
lin="$(realpath "$1")"
win="$(realpath "$2")"
sim="$lin/tools/mcu-sim/orvidane-mcu-sim"
stage="$win/stage"
work="$win/e2e/archive"
prefix="$win/wine-e2e"
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
source "$here/tests/windows/lib.sh"

pg_bin="$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -n 1)"
[ -x "$pg_bin/initdb" ] || fail "no PostgreSQL server programs (scripts/install-deps installs them)"
rm -rf "$work"
mkdir -p "$work/board"
# initdb refuses root: the server runs as nobody then, in a folder of its own.
as_server() {
  if [ "$(id -u)" = 0 ]; then runuser -u nobody -- "$@"; else "$@"; fi
}
server="$work/server"
mkdir -p "$server"
[ "$(id -u)" != 0 ] || chown nobody "$server"
port="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
monitor_pid=""
stop_server() {
  as_server "$pg_bin/pg_ctl" -D "$server/data" -m fast stop >/dev/null 2>&1 || true
}
trap 'cleanup; stop_server' EXIT
# Trusted connections only from this machine's loopback, to a server that lives for this run.
as_server "$pg_bin/initdb" -D "$server/data" -U archive_admin --auth=trust -E UTF8 >"$work/initdb.log" 2>&1 ||
  fail "initdb failed; see $work/initdb.log"
as_server "$pg_bin/pg_ctl" -D "$server/data" -l "$server/server.log" -w \
  -o "-c listen_addresses=127.0.0.1 -p $port -k $server -c fsync=off" start >/dev/null ||
  fail "the PostgreSQL server did not start; see $server/server.log"
sql() { psql -h 127.0.0.1 -p "$port" -U archive_admin -d "$1" -tAc "$2"; }
sql postgres "CREATE DATABASE orvidane" >/dev/null

start_session
echo "== the archive from orvidane-headless.exe (PostgreSQL on 127.0.0.1:$port)"
url="postgresql://archive_admin@127.0.0.1:$port/orvidane"
wine "$stage/orvidane-headless.exe" --archive-init "$url" >"$work/init.txt" 2>&1 ||
  fail "--archive-init failed; see $work/init.txt"
sql orvidane "CREATE ROLE ward_win LOGIN IN ROLE orvidane_archive_writer" >/dev/null
# A writer login writes only the sterilizers its owner gave it.
wine "$stage/orvidane-headless.exe" --archive-add-sterilizer ward-win ward_win "$url" >"$work/add.txt" 2>&1 ||
  fail "--archive-add-sterilizer failed; see $work/add.txt"
echo "  --archive-init and --archive-add-sterilizer set the archive up through the Windows libpq"

# The settings that the Windows program reads: its default data root in the prefix.
settings="$prefix/drive_c/users/$(id -un)/AppData/Local/Orvidane"
mkdir -p "$settings" "$work/records"
cat >"$settings/config.json" <<JSON
{
  "com_port": "COM7",
  "baud_rate": 115200,
  "start_with_windows": false,
  "check_for_updates": false,
  "sterilizer_id": "ward-win",
  "archive_url": "postgresql://ward_win@127.0.0.1:$port/orvidane",
  "config_version": 7
}
JSON
start_sim "$work/board" --baud 115200 --wait-for-poll --scenario complete --rows 60 --speed 200 --seed 1 --linger 60
map_port COM7 "$work/board/tty"
wine "$stage/orvidane-headless.exe" --data-root "$(windows_path "$work/records")" >"$work/out.txt" 2>&1 &
monitor_pid=$!
wait_for_text "$work/out.txt" "Cycle complete — report PDF saved." 120
rows=0
for _ in $(seq 300); do
  ledger_rows=$(($(wc -l <"$work/records/cycles/ledger.csv") - 1))
  rows="$(sql orvidane "SELECT count(*) FROM archive.records WHERE sterilizer_id = 'ward-win'")"
  [ "$ledger_rows" -ge 3 ] && [ "$rows" = "$ledger_rows" ] && break
  sleep 0.1
done
[ "$rows" = "$ledger_rows" ] || fail "$rows of $ledger_rows ledger rows archived; see $work/out.txt"
stop_pid "$monitor_pid"
monitor_pid=""
stop_pid "$sim_pid"
sim_pid=""
unmap_port COM7
wine "$stage/orvidane-headless.exe" --archive-verify "$(windows_path "$work/records")" >"$work/verify.txt" 2>&1 ||
  fail "--archive-verify found differences; see $work/verify.txt"
echo "  the cycle's $rows ledger rows and files are in the archive; --archive-verify agrees"
