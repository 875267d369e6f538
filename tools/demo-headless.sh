#!/usr/bin/env bash
# The monitor against the sterilizer simulator: a whole 6-hour warm cycle, compressed into about
# 15 seconds, recorded by orvidane-headless in a demo data root of its own. Called by ./dev.sh demo --headless
# after the build; it touches nothing of the user's (settings, cycles, reports, log all stay in
# build/demo-data).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=tools/desktop-lib.sh
source "$here/tools/desktop-lib.sh"
monitor="$build/src/orvidane-headless"
need_programs "$sim" "$monitor"

fresh_data_root "$build/demo-data"
monitor_pid=""
cleanup() {
  [ -n "$monitor_pid" ] && kill "$monitor_pid" 2>/dev/null || true
  stop_all
}
trap cleanup EXIT

echo "== Simulated board on a pseudo-terminal at $link: a 6 h warm cycle at 1500x (about 15 s)"
start_sim --scenario complete --duration 6h --speed 1500 --linger 5

echo "== orvidane-headless (status messages as they come)"
"$monitor" 2>"$demo/monitor-stderr.txt" > >(tee "$demo/monitor-output.txt") &
monitor_pid=$!

done_text="Cycle complete — report PDF saved."
for _ in $(seq 600); do
  grep -qF "$done_text" "$demo/monitor-output.txt" 2>/dev/null && break
  kill -0 "$monitor_pid" 2>/dev/null || break
  sleep 0.1
done
kill -TERM "$monitor_pid" 2>/dev/null || true
wait "$monitor_pid" || true
monitor_pid=""
kill -TERM "$sim_pid" 2>/dev/null || true
wait "$sim_pid" || true
sim_pid=""

csv="$(ls "$root"/cycles/cycle_*.csv 2>/dev/null | head -n1)"
pdf="$(ls "$root"/graphs/cycle_*.pdf 2>/dev/null | head -n1)"
echo
echo "== Result"
echo "board:     $(cat "$demo/sim-summary.txt")"
if [ -z "$csv" ] || [ -z "$pdf" ]; then
  echo "demo: the cycle was not completed; see $root/monitor.log" >&2
  exit 1
fi
echo "cycle CSV: $csv ($(grep -c '^DATA,' "$csv") telemetry rows)"
echo "report:    $pdf"
echo "log:       $root/monitor.log"
echo "ledger:    $root/cycles/ledger.csv"
echo "verify:    $("$monitor" --verify "$root" | tail -n1 || true)"
