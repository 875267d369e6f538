#!/usr/bin/env bash
# The installer under Wine: WINDOWS_BUILD/Orvidane_Setup.exe (makensis over the deployed tree)
# installs silently per user, the installed orvidane-headless.exe starts and records a cycle from
# the simulator, and the uninstaller removes the programs and leaves the user's records.
#   tests/windows/installer.sh LINUX_BUILD WINDOWS_BUILD
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
lin="$(realpath "$1")"
win="$(realpath "$2")"
sim="$lin/tools/mcu-sim/orvidane-mcu-sim"
work="$win/e2e/installer"
prefix="$win/wine-e2e"
setup="$win/Orvidane_Setup.exe"
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
source "$here/tests/windows/lib.sh"

[ -f "$setup" ] || fail "$setup is missing (./dev.sh winapp makes it)"
rm -rf "$work"
mkdir -p "$work"
monitor_pid=""
trap cleanup EXIT
start_session

profile="$prefix/drive_c/users/$(id -un)"
installed="$profile/AppData/Local/Programs/Orvidane"
root="$profile/AppData/Local/Orvidane"
rm -rf "$installed" "$root"

echo "== Orvidane_Setup.exe ($(du -k "$setup" | cut -f1) KiB) under Wine"
wine "$setup" /S >"$work/setup-out.txt" 2>&1 || fail "the installer exited $?"
for f in orvidane.exe orvidane-headless.exe Qt5Core.dll platforms/qwindows.dll styles/qwindowsvistastyle.dll \
         VERSION Uninstall.exe; do
  [ -f "$installed/$f" ] || fail "not installed: $f"
done
echo "  installed silently into %LOCALAPPDATA%\\Programs\\Orvidane"

# The installed program records a cycle in its default data root.
mkdir -p "$work/board"
start_sim "$work/board" --baud 115200 --wait-for-poll --scenario complete --rows 60 --speed 200 --seed 1 --linger 60
map_port COM9 "$work/board/tty"
mkdir -p "$root"
write_config "$root/config.json" COM9
wine "$installed/orvidane-headless.exe" >"$work/headless-out.txt" 2>&1 &
monitor_pid=$!
wait_for_text "$work/headless-out.txt" "Cycle complete — report PDF saved." 120
stop_pid "$monitor_pid"
monitor_pid=""
stop_pid "$sim_pid"
sim_pid=""
unmap_port COM9
ls "$root"/cycles/cycle_*.csv "$root"/graphs/cycle_*.pdf >/dev/null || fail "the installed program recorded nothing"
echo "  the installed orvidane-headless.exe recorded a cycle with its report"

# _?= runs the uninstaller in place, so that it has finished when it returns.
wine "$installed/Uninstall.exe" /S "_?=$(windows_path "$installed")" >"$work/uninstall-out.txt" 2>&1 ||
  fail "the uninstaller exited $?"
for f in orvidane.exe orvidane-headless.exe Qt5Core.dll platforms styles printsupport imageformats VERSION; do
  [ ! -e "$installed/$f" ] || fail "left after uninstalling: $f"
done
ls "$root"/cycles/cycle_*.csv "$root"/graphs/cycle_*.pdf "$root"/cycles/ledger.csv >/dev/null ||
  fail "uninstalling touched the records"
echo "  uninstalled: the programs are gone, the records stay"
