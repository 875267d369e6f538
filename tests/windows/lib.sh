# Shared by the end-to-end scripts of tests/windows (sourced). Expects here, work, prefix, sim and
# WINEPREFIX to be set.

sim_pid=""
session_started=""

fail() {
  echo "e2e: $*" >&2
  exit 1
}

stop_pid() {  # <pid>: SIGTERM, then SIGKILL after 5 s
  local pid="$1"
  [ -n "$pid" ] || return 0
  kill -TERM "$pid" 2>/dev/null || return 0
  for _ in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

cleanup() {
  stop_pid "${monitor_pid:-}"
  stop_pid "$sim_pid"
  [ -z "$session_started" ] || "$here/scripts/wine-session" stop "$prefix"
}

start_session() {
  "$here/scripts/wine-session" start "$prefix" >/dev/null
  session_started=1
}

windows_path() {  # <unix path>
  local p
  p="$(realpath -m "$1")"
  echo "Z:${p//\//\\}"
}

# The board on a pseudo-terminal linked at <dir>/tty.
start_sim() {  # <dir> <sim args...>
  local dir="$1"
  shift
  rm -f "$dir/tty"
  "$sim" --link "$dir/tty" --record "$dir/board-lines.txt" "$@" >"$dir/sim-summary.txt" 2>"$dir/sim.log" &
  sim_pid=$!
  for _ in $(seq 100); do [ -L "$dir/tty" ] && return 0; sleep 0.1; done
  fail "the simulator did not start; see $dir/sim.log"
}

map_port() {  # <COMn> <link to a pseudo-terminal>
  "$here/scripts/wine-session" map "$prefix" "$1" "$(readlink -f "$2")"
}

unmap_port() {  # <COMn>
  "$here/scripts/wine-session" unmap "$prefix" "$1"
}

# Settings for a data root: the port, no update check, no autostart.
write_config() {  # <config.json> <port> [start_with_windows]
  cat >"$1" <<JSON
{
  "com_port": "$2",
  "baud_rate": 115200,
  "start_with_windows": ${3:-false},
  "minimize_to_tray": false,
  "check_for_updates": false,
  "config_version": 7
}
JSON
}

wait_for_text() {  # <file> <text> <seconds>
  local tenths=$(($3 * 10))
  for _ in $(seq "$tenths"); do
    grep -qF "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  fail "\"$2\" did not come in $3 s; see $1"
}

wait_for_file() {  # <file> <seconds>
  for _ in $(seq $(($2 * 10))); do
    [ -e "$1" ] && return 0
    sleep 0.1
  done
  fail "$1 did not appear in $2 s"
}

wait_for_rows() {  # <cycles dir> <rows> <seconds>: telemetry rows in the active cycle file
  for _ in $(seq $(($3 * 10))); do
    if [ "$(cat "$1"/*.active.csv 2>/dev/null | grep -c '^DATA,')" -ge "$2" ]; then
      return 0
    fi
    sleep 0.1
  done
  fail "fewer than $2 rows in $1 after $3 s"
}

# The wineserver of this session: the one whose environment names our prefix.
session_server_pid() {
  local dir
  for dir in /proc/[0-9]*; do
    case "$(cat "$dir/comm" 2>/dev/null)" in
      wineserver*) tr '\0' '\n' <"$dir/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$prefix" && basename "$dir" && return 0 ;;
    esac
  done
  return 0
}
