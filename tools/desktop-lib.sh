# Shared by tools/demo.sh, tools/demo-headless.sh and tools/screenshots.sh (sourced): a data root of their own, the
# simulated board, the desktop program and pictures of its windows under an X server.

build="${ORVIDANE_BUILD_DIR:-$here/build}"
sim="$build/tools/mcu-sim/orvidane-mcu-sim"
desktop="$build/src/orvidane"

need_programs() {  # <program...>
  local program
  for program in "$@"; do
    [ -x "$program" ] || { echo "$0: $program is missing; build first (./dev.sh does)" >&2; exit 1; }
  done
}

# A fresh data root at $1 whose settings point at the board's link $1/ttyMCU, with the README's
# profile for the simulator's warm cycle. LOCALAPPDATA decides
# where the program keeps everything; TMPDIR keeps its single-instance socket apart from a copy the
# user may be running, XDG_CONFIG_HOME its autostart entry apart from the user's.
fresh_data_root() {  # <dir>
  demo="$1"
  root="$demo/Orvidane"
  link="$demo/ttyMCU"
  rm -rf "$demo"
  mkdir -p "$root"
  export LOCALAPPDATA="$demo" TMPDIR="$demo" XDG_CONFIG_HOME="$demo/xdg-config" ETO_SKIP_UPDATE=1
  cat > "$root/config.json" <<JSON
{
  "com_port": "$link",
  "baud_rate": 115200,
  "start_with_windows": false,
  "check_for_updates": false,
  "cycle_profiles": {"Warm Cycle": {"exposure_min_minutes": 59, "exposure_temp_min_c": 50,
    "exposure_temp_max_c": 60, "conditioning_rh_min_percent": 40, "aeration_min_minutes": 120,
    "heating_must_pass": true, "leak_test_must_pass": true}},
  "config_version": 7
}
JSON
}

sim_pid="" desktop_pid=""
stop_all() {
  [ -n "$desktop_pid" ] && kill "$desktop_pid" 2>/dev/null || true
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  desktop_pid="" sim_pid=""
}

start_sim() {  # <sim arguments...>
  "$sim" --link "$link" --baud 115200 --wait-for-poll --record "$demo/board-lines.txt" "$@" \
    >"$demo/sim-summary.txt" 2>"$demo/sim.log" &
  sim_pid=$!
  for _ in $(seq 100); do [ -L "$link" ] && break; sleep 0.1; done
  [ -L "$link" ] || { echo "$0: the simulator did not start; see $demo/sim.log" >&2; exit 1; }
}

start_desktop() {
  "$desktop" >"$demo/desktop-output.txt" 2>&1 &
  desktop_pid=$!
}

# Waits until monitor.log holds the text; fails after the seconds given.
wait_log() {  # <text> <seconds>
  local tenths=$(($2 * 10))
  for _ in $(seq "$tenths"); do
    grep -qF "$1" "$root/monitor.log" 2>/dev/null && return 0
    kill -0 "$desktop_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "$0: \"$1\" did not come; see $root/monitor.log" >&2
  return 1
}

# The main window's X id, once it is shown.
main_window_id() {
  timeout 60 xdotool search --sync --onlyvisible --name 'Orvidane v' | head -n1
}

shot() {  # <window id> <png>
  import -window "$1" "$2"
  echo "  $2"
}
