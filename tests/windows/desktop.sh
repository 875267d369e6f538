#!/usr/bin/env bash
# orvidane.exe under Xvfb at 1366x768, in Wine, against the simulator behind COM8: the splash and the
# window, CONNECTED, RUNNING and back (screenshots into WINDOWS_BUILD/e2e/screenshots), a second
# copy that exits 0, the Run value written and removed, Alt+F4 ending it; then the time
# from start to window against the Linux build's, and the processor time of an idle open port.
#   tests/windows/desktop.sh LINUX_BUILD WINDOWS_BUILD
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
lin="$(realpath "$1")"
win="$(realpath "$2")"
sim="$lin/tools/mcu-sim/orvidane-mcu-sim"
stage="$win/stage"
work="$win/e2e/desktop"
shots="$win/e2e/screenshots"
prefix="$win/wine-e2e"
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
source "$here/tests/windows/lib.sh"

rm -rf "$work" "$shots"
mkdir -p "$work" "$shots"
xvfb_pid=""
desktop_pid=""
stop_desktop() {
  stop_pid "$desktop_pid"
  desktop_pid=""
}
cleanup_desktop() {
  stop_desktop
  cleanup
  stop_pid "$xvfb_pid"
}
trap cleanup_desktop EXIT

# A display of our own, at the size of a common hospital PC's screen.
exec 5>"$work/display"
Xvfb -displayfd 5 -screen 0 1366x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$work/display")"
start_session

# What the program under Wine sees as %LOCALAPPDATA%\Orvidane: its default data root.
root="$prefix/drive_c/users/$(id -un)/AppData/Local/Orvidane"
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
rm -rf "$root"
mkdir -p "$root"
write_config "$root/config.json" COM8 true

wait_log() {  # <text> <seconds>
  wait_for_text "$root/monitor.log" "$1" "$2"
}
shot() {  # <window id> <name>
  import -window "$1" "$shots/$2.png"
  echo "  screenshot $shots/$2.png"
}
window_of() {  # <name pattern>
  timeout 60 xdotool search --sync --onlyvisible --name "$1" | head -n1
}

echo "== orvidane.exe under Xvfb ($DISPLAY, 1366x768)"
# Connected and idle for a while, then a two-hour cycle in about 15 s.
printf '@silence 12\n@builtin complete\n' >"$work/scenario.txt"
start_sim "$work" --baud 115200 --wait-for-poll --scenario-file "$work/scenario.txt" --duration 2h \
  --speed 500 --seed 1 --linger 600
map_port COM8 "$work/tty"
wine "$stage/orvidane.exe" >"$work/desktop-out.txt" 2>&1 &
desktop_pid=$!
splash="$(timeout 60 xdotool search --sync --onlyvisible --class orvidane | head -n1)"
sleep 1
shot "$splash" splash
window="$(window_of ' — Orvidane v')"
wait_log "Connected on COM8" 60
sleep 2
shot "$window" connected
wait_log "New cycle started" 60
sleep 4
shot "$window" running
wait_log "Cycle complete — report PDF saved." 120
sleep 2
shot "$window" after-cycle
grep -q "State -> RUNNING" "$root/monitor.log" || fail "the window never went RUNNING"

value="$(wine reg query "$run_key" /v Orvidane 2>/dev/null | tr -d '\r' | grep -i 'REG_SZ' || true)"
[[ "$value" == *'"'*'orvidane.exe"'* ]] || fail "no Run value for orvidane.exe: '$value'"
echo "  Run value: ${value##*REG_SZ    }"

# A second copy hands over to the first and ends with 0.
timeout 60 wine "$stage/orvidane.exe" >"$work/second-out.txt" 2>&1 || fail "the second copy exited $?"
kill -0 "$desktop_pid" 2>/dev/null || fail "the first copy ended with the second"
echo "  a second copy exits 0; the first runs on"

# Alt+F4 ends the program (a failure after 10 s); the time it takes is printed.
close_with_alt_f4() {  # <window id>
  # No window manager runs: a click gives the window the focus, as Wine's own desktop does, and
  # Alt+F4 then reaches the window as on Windows.
  xdotool mousemove --window "$1" 450 30 click 1
  sleep 0.5
  xdotool key alt+F4
  local t0
  t0=$(date +%s%N)
  for _ in $(seq 200); do
    kill -0 "$desktop_pid" 2>/dev/null || break
    sleep 0.05
  done
  kill -0 "$desktop_pid" 2>/dev/null && fail "Alt+F4 did not end the program within 10 s"
  wait "$desktop_pid" 2>/dev/null || true
  desktop_pid=""
  echo "  Alt+F4 ended it in $((($(date +%s%N) - t0) / 1000000)) ms"
}
close_with_alt_f4 "$window"

# Switched off in the settings, the next start removes the value.
write_config "$root/config.json" COM8 false
ORVIDANE_SPLASH_MS=0 wine "$stage/orvidane.exe" >"$work/desktop-out2.txt" 2>&1 &
desktop_pid=$!
window="$(window_of ' — Orvidane v')"
sleep 2
if wine reg query "$run_key" /v Orvidane >/dev/null 2>&1; then
  fail "the Run value stayed after start_with_windows was switched off"
fi
echo "  Run value removed once start_with_windows is off"
close_with_alt_f4 "$window"
stop_pid "$sim_pid"
sim_pid=""
unmap_port COM8

# Start to window, without the splash's wait: five runs each, the median.
startup_ms() {  # <command...>
  local t0 t1
  t0=$(date +%s%N)
  "$@" >/dev/null 2>&1 &
  desktop_pid=$!
  # Polled rather than --sync: a window that goes while xdotool looks at it ends a --sync search.
  for _ in $(seq 1200); do
    xdotool search --onlyvisible --name ' — Orvidane v' >/dev/null 2>&1 && break
    sleep 0.05
  done
  t1=$(date +%s%N)
  stop_desktop
  echo $(((t1 - t0) / 1000000))
}
median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
write_config "$root/config.json" COM8 false
export ORVIDANE_SPLASH_MS=0
win_ms="$(for _ in 1 2 3 4 5; do startup_ms wine "$stage/orvidane.exe"; done | median)"
lin_root="$work/linux-data"
mkdir -p "$lin_root/Orvidane"
write_config "$lin_root/Orvidane/config.json" "$work/no-port"
lin_ms="$(for _ in 1 2 3 4 5; do LOCALAPPDATA="$lin_root" TMPDIR="$lin_root" XDG_CONFIG_HOME="$lin_root/xdg" ETO_SKIP_UPDATE=1 \
  startup_ms "$lin/src/orvidane"; done | median)"
unset ORVIDANE_SPLASH_MS
echo "  start to window (median of 5, splash wait off): ${win_ms} ms under Wine, ${lin_ms} ms on Linux"

# An open port with nothing on the line: the board never answers, the monitor polls it.
printf '@silence 600\n' >"$work/silent.txt"
start_sim "$work" --baud 115200 --scenario-file "$work/silent.txt" --linger 600
map_port COM8 "$work/tty"
wine "$stage/orvidane.exe" >"$work/idle-out.txt" 2>&1 &
desktop_pid=$!
window_of ' — Orvidane v' >/dev/null
wait_log "Connected on COM8" 60
sleep 5
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
server_pid="$(session_server_pid)"
t0=$(cpu_ticks "$desktop_pid")
s0=$([ -n "$server_pid" ] && cpu_ticks "$server_pid" || echo 0)
sleep 20
t1=$(cpu_ticks "$desktop_pid")
s1=$([ -n "$server_pid" ] && cpu_ticks "$server_pid" || echo 0)
hz=$(getconf CLK_TCK)
echo "  idle open port over 20 s: orvidane.exe $(( (t1 - t0) * 1000 / hz )) ms of processor time," \
  "wineserver $(( (s1 - s0) * 1000 / hz )) ms"
stop_desktop
