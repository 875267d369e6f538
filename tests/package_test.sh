#!/usr/bin/env bash
# The Debian package on this machine: built from this build tree, installed with apt-get, the
# installed orvidane-headless run against the installed orvidane-mcu-sim for a short compressed
# cycle (and the installed desktop program started, when the package has it), then removed, with
# nothing of it left outside the user's data roots. Exit status 77 (skipped) where dpkg is absent.
#   package_test.sh <build dir> <cpack>
set -euo pipefail
build="$1"
cpack="$2"

if ! command -v dpkg >/dev/null || ! command -v apt-get >/dev/null; then
  echo "skipped: dpkg is absent on this machine, so there is no Debian package to test"
  exit 77
fi
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo -n)

fail() { echo "package test: $*" >&2; exit 1; }

work="$(mktemp -d)"
chmod 755 "$work"  # apt reads the package as its own unprivileged user
installed=0 sim_pid="" monitor_pid="" desktop_pid=""
cleanup() {
  for pid in "$desktop_pid" "$monitor_pid" "$sim_pid"; do
    [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null || true
  done
  wait 2>/dev/null || true
  if [ "$installed" = 1 ]; then
    "${as_root[@]}" apt-get -o DPkg::Lock::Timeout=600 remove -y -qq orvidane >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# Several developers share a machine, and the package is installed system-wide: one test at a time.
lock=/tmp/orvidane-package-test.lock
[ -e "$lock" ] || (umask 000 && : >"$lock")
exec 9<"$lock"
flock -w 1200 9 || fail "another package test held $lock for 20 minutes"
if dpkg-query -W -f='${Status}' orvidane 2>/dev/null | grep -q 'ok installed'; then
  fail "orvidane is already installed on this machine; this test does not touch an installation it did not make"
fi

echo "== building the package"
"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work/pkg" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack failed"; }
debs=("$work"/pkg/orvidane_*.deb)
[ ${#debs[@]} = 1 ] && [ -f "${debs[0]}" ] || fail "expected one orvidane_*.deb, found: ${debs[*]}"
deb="${debs[0]}"
chmod 644 "$deb"
dpkg-deb --contents "$deb" | awk '{print substr($6, 2)}' | sed 's|/$||' | grep -v '^$' >"$work/contents"
has_desktop=0
grep -qx /usr/bin/orvidane "$work/contents" && has_desktop=1

system_dirs=(/usr /etc /opt /var/lib /var/cache)
leftovers() { find "${system_dirs[@]}" -xdev -iname '*orvidane*' 2>/dev/null | sort; }
leftovers >"$work/before"

echo "== installing $(basename "$deb")"
installed=1
cd "$work"
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq \
  --no-install-recommends "./pkg/$(basename "$deb")" >"$work/apt.log" 2>&1 ||
  { cat "$work/apt.log"; fail "apt-get install failed"; }
for path in /usr/bin/orvidane-headless /usr/bin/orvidane-mcu-sim /usr/share/orvidane/VERSION \
  /usr/share/man/man1/orvidane-headless.1.gz /usr/share/man/man1/orvidane-mcu-sim.1.gz \
  /usr/share/doc/orvidane/copyright; do
  [ -f "$path" ] || fail "$path was not installed"
done
version="$(sed -n '/[^[:space:]]/{s/^[[:space:]]*//;s/[[:space:]]*$//;p;q}' /usr/share/orvidane/VERSION)"
[ "$(/usr/bin/orvidane-headless --version)" = "orvidane-headless $version" ] || fail "headless --version"
[ "$(/usr/bin/orvidane-mcu-sim --version)" = "orvidane-mcu-sim $version" ] || fail "mcu-sim --version"

# A user of our own: nothing of the machine's real users is read or written.
home="$work/home"
mkdir -p "$home" "$work/tmp" "$work/runtime"
chmod 700 "$work/runtime"
settings_root="$home/.local/share/Orvidane"
records="$home/sterilizer-records"
run_env=(env -i PATH=/usr/bin:/bin HOME="$home" TMPDIR="$work/tmp" XDG_RUNTIME_DIR="$work/runtime"
  LANG=C.UTF-8 ETO_SKIP_UPDATE=1)
mkdir -p "$settings_root"
printf '{\n  "baud_rate": 115200,\n  "config_version": 7\n}\n' >"$settings_root/config.json"

echo "== the installed monitor against the installed simulator"
link="$work/ttyMCU"
"${run_env[@]}" /usr/bin/orvidane-mcu-sim --link "$link" --baud 115200 --scenario complete --rows 300 \
  --speed 100000 --start 2017-01-08T21:09:05 --wait-for-poll --linger 5 >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
for _ in $(seq 100); do [ -L "$link" ] && break; sleep 0.1; done
[ -L "$link" ] || { cat "$work/sim.err"; fail "the simulator did not publish its port"; }
"${run_env[@]}" /usr/bin/orvidane-headless --port "$link" --data-root "$records" \
  >"$work/monitor.out" 2>"$work/monitor.err" &
monitor_pid=$!
for _ in $(seq 1200); do
  grep -qF "Cycle complete — report PDF saved." "$work/monitor.out" && break
  kill -0 "$monitor_pid" 2>/dev/null || break
  sleep 0.1
done
kill -TERM "$monitor_pid" 2>/dev/null || true
status=0
wait "$monitor_pid" || status=$?
monitor_pid=""
kill -TERM "$sim_pid" 2>/dev/null || true
wait "$sim_pid" || true
sim_pid=""
grep -qF "Cycle complete — report PDF saved." "$work/monitor.out" ||
  { cat "$work/monitor.out" "$work/monitor.err"; fail "the cycle did not complete"; }
[ "$status" = 0 ] || fail "orvidane-headless ended with status $status after SIGTERM"

csvs=("$records"/cycles/cycle_*.csv)
[ ${#csvs[@]} = 1 ] && [ -f "${csvs[0]}" ] || fail "expected one cycle CSV in $records/cycles"
[ "$(head -n1 "${csvs[0]}")" = $'TYPE,TEMP,RH%,PRESS,DATE,TIME,MESSAGE\r' ] || fail "CSV header"
rows="$(grep -c '^DATA,' "${csvs[0]}")"
[ "$rows" = 300 ] || fail "the CSV holds $rows telemetry rows, not 300"
pdf="$records/graphs/$(basename "${csvs[0]}" .csv).pdf"
qpdf --check "$pdf" >/dev/null || fail "qpdf rejects $pdf"
text="$(pdftotext "$pdf" -)"
for word in "Warm Cycle" "CSSD" "1234"; do
  grep -qF "$word" <<<"$text" || fail "the report lacks \"$word\""
done
grep -qF " INFO Cycle complete — report PDF saved." "$records/monitor.log" || fail "monitor.log"
# The options held for that run only.
grep -qF "$work" "$settings_root/config.json" && fail "the run's port or data root was written to the settings"

if [ "$has_desktop" = 1 ]; then
  echo "== the installed desktop program starts"
  for path in /usr/share/applications/com.quenvale.orvidane.desktop \
    /usr/share/metainfo/com.quenvale.orvidane.metainfo.xml /usr/share/man/man1/orvidane.1.gz; do
    [ -f "$path" ] || fail "$path was not installed"
  done
  if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate /usr/share/applications/com.quenvale.orvidane.desktop || fail "desktop entry"
  fi
  if command -v appstreamcli >/dev/null; then
    appstreamcli validate --no-net /usr/share/metainfo/com.quenvale.orvidane.metainfo.xml >/dev/null ||
      fail "AppStream metainfo"
  fi
  "${run_env[@]}" QT_QPA_PLATFORM=offscreen /usr/bin/orvidane >"$work/desktop.out" 2>&1 &
  desktop_pid=$!
  # The window writes its first status messages to monitor.log once it is built (after the splash).
  for _ in $(seq 300); do
    grep -q ' INFO ' "$settings_root/monitor.log" 2>/dev/null && break
    kill -0 "$desktop_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$desktop_pid" 2>/dev/null || { cat "$work/desktop.out"; fail "orvidane ended on its own"; }
  grep -q ' INFO ' "$settings_root/monitor.log" 2>/dev/null ||
    { cat "$work/desktop.out"; fail "orvidane wrote no status message to its log within 30 s"; }
  kill -TERM "$desktop_pid" 2>/dev/null || true
  for _ in $(seq 100); do kill -0 "$desktop_pid" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$desktop_pid" 2>/dev/null || true
  wait "$desktop_pid" 2>/dev/null || true
  desktop_pid=""
fi

echo "== removing the package"
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 remove -y -qq orvidane \
  >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt-get remove failed"; }
installed=0
state="$(dpkg-query -W -f='${db:Status-Status}' orvidane 2>/dev/null || true)"
[ -z "$state" ] || [ "$state" = not-installed ] || fail "after removal dpkg still has orvidane as $state"
while read -r path; do
  [ -d "$path" ] && continue  # shared directories such as /usr/bin
  [ -e "$path" ] || [ -L "$path" ] && fail "$path is left after removal"
done <"$work/contents"
for dir in /usr/share/orvidane /usr/share/doc/orvidane; do
  [ -e "$dir" ] && fail "$dir is left after removal"
done
leftovers >"$work/after"
diff "$work/before" "$work/after" >/dev/null || { diff "$work/before" "$work/after"; fail "files left behind"; }
# In the user's home only the data roots remain, and the log-in entry the desktop program keeps.
outside="$(find "$home" -mindepth 1 \( -path "$settings_root" -o -path "$records" \) -prune -o -type f -print |
  grep -vx "$home/.config/autostart/orvidane.desktop" || true)"
[ -z "$outside" ] || fail "files outside the data roots: $outside"
[ -z "$(ls -A "$work/tmp")" ] || fail "files left in TMPDIR: $(ls -A "$work/tmp")"
echo "package test: installed, ran a cycle, removed cleanly"
