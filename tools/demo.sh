#!/usr/bin/env bash
# The desktop program against the sterilizer simulator: a whole 6-hour warm cycle, compressed into
# about 15 seconds, in a demo data root of its own (build/demo-data; nothing of the user's is touched).
# With a display the window opens there and stays until it is closed. Without one it runs under Xvfb
# and writes pictures of the window at the start, during the cycle and after the report.
# Called by ./dev.sh demo after the build; --headless runs the window-free monitor instead.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [ "${1:-}" = "--headless" ]; then
  exec "$here/tools/demo-headless.sh"
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${ORVIDANE_DEMO_UNDER_XVFB:-}" ]; then
  ORVIDANE_DEMO_UNDER_XVFB=1 exec xvfb-run -a -s "-screen 0 1280x900x24" "$0" "$@"
fi
# shellcheck source=tools/desktop-lib.sh
source "$here/tools/desktop-lib.sh"
need_programs "$sim" "$desktop"
fresh_data_root "$build/demo-data"
trap stop_all EXIT

echo "== Simulated board on a pseudo-terminal at $link: a 6 h warm cycle at 1500x (about 15 s)"
start_sim --scenario complete --duration 6h --speed 1500 --linger 600
echo "== orvidane (the splash, then the main window)"
start_desktop

pictures="$build/demo-screenshots"
if [ -n "${ORVIDANE_DEMO_UNDER_XVFB:-}" ]; then
  rm -rf "$pictures"
  mkdir -p "$pictures"
  echo "== No display: running under Xvfb; pictures of the window"
  window="$(main_window_id)"
  shot "$window" "$pictures/1-start.png"
  wait_log "New cycle started" 60
  sleep 7
  shot "$window" "$pictures/2-mid-cycle.png"
fi
wait_log "Cycle complete — report PDF saved." 120
[ -n "${ORVIDANE_DEMO_UNDER_XVFB:-}" ] && sleep 1 && shot "$window" "$pictures/3-after-report.png"

csv="$(ls "$root"/cycles/cycle_*.csv | head -n1)"
pdf="$(ls "$root"/graphs/cycle_*.pdf | head -n1)"
echo
echo "== Result"
echo "cycle CSV: $csv ($(grep -c '^DATA,' "$csv") telemetry rows)"
echo "report:    $pdf"
echo "log:       $root/monitor.log"
if [ -z "${ORVIDANE_DEMO_UNDER_XVFB:-}" ]; then
  echo "== Close the window (or Exit) to end the demo."
  wait "$desktop_pid" || true
  desktop_pid=""
fi
