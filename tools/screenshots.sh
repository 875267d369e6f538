#!/usr/bin/env bash
# Pictures of the desktop program under Xvfb, at 100 % and at 150 % (QT_SCALE_FACTOR=1.5): the
# splash, the idle window, a running cycle, the data page after the report, its
# records verified, and the settings dialog,
# into build/screenshots/ (NAME.png and NAME@150.png). Called by ./dev.sh screenshots after the build.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [ -z "${ORVIDANE_SCREENSHOTS_UNDER_XVFB:-}" ]; then
  ORVIDANE_SCREENSHOTS_UNDER_XVFB=1 exec xvfb-run -a -s "-screen 0 1920x1200x24" "$0" "$@"
fi
# shellcheck source=tools/desktop-lib.sh
source "$here/tools/desktop-lib.sh"
need_programs "$sim" "$desktop"
out="$build/screenshots"
rm -rf "$out"
mkdir -p "$out"
trap stop_all EXIT

# Clicks the menu-bar entry at x (at 100 %) of the window.
click_menu() {  # <window id> <x>
  xdotool mousemove --window "$1" "$(awk "BEGIN { print int($2 * $scale) }")" \
    "$(awk "BEGIN { print int(10 * $scale) }")" click 1
}

for scale in 1 1.5; do
  suffix=""
  [ "$scale" = 1 ] || suffix="@150"
  export QT_SCALE_FACTOR="$scale"
  fresh_data_root "$build/screenshot-data"
  # Connected and idle for a while, then a two-hour cycle in about 15 s.
  printf '@silence 15\n@builtin complete\n' >"$demo/scenario.txt"
  start_sim --scenario-file "$demo/scenario.txt" --duration 2h --speed 500 --linger 600
  start_desktop
  splash="$(timeout 30 xdotool search --sync --onlyvisible --class orvidane | head -n1)"
  sleep 1
  shot "$splash" "$out/splash$suffix.png"
  window="$(main_window_id)"
  sleep 1
  shot "$window" "$out/idle$suffix.png"
  wait_log "New cycle started" 60
  sleep 6
  shot "$window" "$out/running$suffix.png"
  wait_log "Cycle complete — report PDF saved." 120
  click_menu "$window" 145  # "Data & reports…"
  sleep 1
  shot "$window" "$out/data-page$suffix.png"
  # A file from before the ledger beside the cycle, then the check of both (Alt+V: "Verify records").
  cycle_csv="$(ls "$root"/cycles/cycle_*.csv | grep -v active | head -n1)"
  cp "$cycle_csv" "$root/cycles/cycle_20240101_080000.csv"
  touch -d '2024-01-01 08:00' "$root/cycles/cycle_20240101_080000.csv"
  xdotool key --window "$window" alt+v
  sleep 2
  shot "$window" "$out/data-verified$suffix.png"
  click_menu "$window" 30  # "Settings…"
  dialog="$(timeout 30 xdotool search --sync --onlyvisible --name '^Settings$' | head -n1)"
  sleep 1
  shot "$dialog" "$out/settings$suffix.png"
  stop_all
done
echo "screenshots: $out"
