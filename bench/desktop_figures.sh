#!/usr/bin/env bash
# Whole-process figures of the desktop program under Xvfb, against the simulated board:
#   start-up  process start to the main window shown, the splash timer set to 0 (ORVIDANE_SPLASH_MS),
#             median of 5 runs: wall time, and the processor time the process had used by then
#             (the steadier figure on a loaded machine);
#   memory    resident set size after one simulated 6-hour cycle;
#   idle      processor time of the idle window over 30 s with the port open and the board silent;
#   stuck     time from a quit request (SIGTERM, which runs the same shutdown as Exit) to the end of
#             the process, while the board has stopped reading in the middle of a poll.
# Usage: bench/desktop_figures.sh [build dir]   (default build-release; ./dev.sh bench runs it)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
ORVIDANE_BUILD_DIR="$(cd "${1:-${ORVIDANE_BUILD_DIR:-$here/build-release}}" && pwd)"
export ORVIDANE_BUILD_DIR
if [ -z "${ORVIDANE_FIGURES_UNDER_XVFB:-}" ]; then
  ORVIDANE_FIGURES_UNDER_XVFB=1 exec xvfb-run -a -s "-screen 0 1280x900x24" "$0" "$@"
fi
# shellcheck source=tools/desktop-lib.sh
source "$here/tools/desktop-lib.sh"
need_programs "$sim" "$desktop"
trap stop_all EXIT
scratch="$build/figures-data"
now_ms() { date +%s%3N; }
# Processor time (user + system) of a process, in clock ticks.
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
wait_for() {  # <seconds> <command...>: true once the command succeeds
  local end=$(($(now_ms) + $1 * 1000))
  shift
  until "$@" >/dev/null 2>&1; do
    [ "$(now_ms)" -lt "$end" ] || return 1
    sleep 0.005
  done
}

# Start-up: no board; the window shows NOT CONNECTED and keeps retrying the port.
export ORVIDANE_SPLASH_MS=0
hz=$(getconf CLK_TCK)
times=() cpu=()
for _ in 1 2 3 4 5; do
  fresh_data_root "$scratch"
  start=$(now_ms)
  start_desktop
  wait_for 60 xdotool search --onlyvisible --name 'Orvidane v' || { echo "no window" >&2; exit 1; }
  times+=($(($(now_ms) - start)))
  cpu+=($(($(cpu_ticks "$desktop_pid") * 1000 / hz)))
  stop_all
done
median() { printf '%s\n' "$@" | sort -n | sed -n 3p; }
echo "startup_to_window_ms median=$(median "${times[@]}") runs=${times[*]}"
echo "startup_cpu_ms median=$(median "${cpu[@]}") runs=${cpu[*]}"

# Memory after one simulated cycle.
fresh_data_root "$scratch"
start_sim --scenario complete --duration 6h --speed 1500 --linger 600
start_desktop
wait_log "Cycle complete — report PDF saved." 120
sleep 2
echo "rss_after_cycle_kib $(awk '/^VmRSS/ { print $2 }' "/proc/$desktop_pid/status")"
stop_all

# Idle: the port open, the board silent (it only counts the polls).
fresh_data_root "$scratch"
printf '@silence 120\n' >"$demo/silent.txt"
start_sim --scenario-file "$demo/silent.txt" --linger 600
start_desktop
wait_log "Connected on" 60
sleep 2
before=$(cpu_ticks "$desktop_pid")
sleep 30
after=$(cpu_ticks "$desktop_pid")
echo "idle_cpu_percent_of_core $(awk "BEGIN { printf \"%.2f\", ($after - $before) * 100 / $hz / 30 }")"
stop_all

# A board that stops reading: polls long enough to fill the pseudo-terminal's buffer in a few
# writes, then the board is frozen (SIGSTOP) and the window is asked to quit.
fresh_data_root "$scratch"
poll=$(head -c 20000 /dev/zero | tr '\0' 'p')
sed -i "s/\"config_version\"/\"ping_message\": \"$poll\",\n  \"config_version\"/" "$root/config.json"
printf '@silence 600\n' >"$demo/silent.txt"
start_sim --scenario-file "$demo/silent.txt" --linger 600 --poll "$poll"
start_desktop
wait_log "Connected on" 60
sleep 3
kill -STOP "$sim_pid"
sleep 12  # several polls go out after the buffer is full: the reader is stuck in a write
asked=$(now_ms)
kill -TERM "$desktop_pid"
wait "$desktop_pid" || true
echo "quit_with_stuck_board_ms $(($(now_ms) - asked))"
desktop_pid=""
kill -CONT "$sim_pid"
stop_all
