#!/usr/bin/env bash
# The Windows programs end to end under Wine, held against the Linux build.
#   tests/windows/e2e.sh LINUX_BUILD WINDOWS_BUILD
# orvidane-headless.exe records a complete, an aborted and a killed cycle from the simulator, which
# runs on Linux behind a COM port mapped to its pseudo-terminal; each cycle file, report and ledger
# row must be the Linux build's for the same scenario, but for the monitor's own clock readings.
# Then the archive on a PostgreSQL server of its own (tests/windows/archive.sh), orvidane.exe under
# Xvfb (tests/windows/desktop.sh) and the installer (tests/windows/installer.sh).
# Everything lives in WINDOWS_BUILD/e2e and a Wine prefix of its own, WINDOWS_BUILD/wine-e2e.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
lin="$(realpath "$1")"
win="$(realpath "$2")"
sim="$lin/tools/mcu-sim/orvidane-mcu-sim"
linux_monitor="$lin/src/orvidane-headless"
stage="$win/stage"
work="$win/e2e"
prefix="$win/wine-e2e"
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
source "$here/tests/windows/lib.sh"

rm -rf "$work"
mkdir -p "$work"
trap cleanup EXIT
start_session
# The programs' own data root in the prefix (%LOCALAPPDATA%\Orvidane) starts empty, as on a new PC:
# the single-instance locks of copies killed in an earlier run name process numbers that this
# session hands to other processes, whose names Wine does not tell, so they would look alive.
rm -rf "$prefix/drive_c/users/$(id -un)/AppData/Local/Orvidane"

# The same board for both: a fixed clock, seed and length; it waits for the monitor's first poll.
sim_args=(--baud 115200 --wait-for-poll --interval 2 --start 2026-01-05T08:00:00 --seed 1 --linger 60)

# run_cycle <linux|windows> <dir> <done text> <sim args...>: records one cycle into <dir>/Orvidane.
run_cycle() {
  local platform="$1" dir="$2" done_text="$3"
  shift 3
  mkdir -p "$dir/Orvidane"
  start_sim "$dir" "${sim_args[@]}" "$@"
  if [ "$platform" = linux ]; then
    write_config "$dir/Orvidane/config.json" "$dir/tty"
    LOCALAPPDATA="$dir" ETO_SKIP_UPDATE=1 "$linux_monitor" >"$dir/out.txt" 2>&1 &
  else
    map_port COM7 "$dir/tty"
    wine "$stage/orvidane-headless.exe" --port COM7 --data-root "$(windows_path "$dir/Orvidane")" \
      >"$dir/out.txt" 2>&1 &
  fi
  monitor_pid=$!
  wait_for_text "$dir/out.txt" "$done_text" 120
}

end_cycle() {  # <dir>
  # A finished cycle's check is entered by a worker after the file is finalized.
  if grep -q "data finalized" "$1/out.txt"; then
    wait_for_text "$1/Orvidane/cycles/ledger.csv" ",check," 30
  fi
  stop_pid "$monitor_pid"
  monitor_pid=""
  stop_pid "$sim_pid"
  sim_pid=""
  unmap_port COM7
}

# The cycle file with the monitor's own time stamps (the EVENT rows' date and time) taken out.
normalised_csv() {  # <file>
  awk -F, -v OFS=, '$1 == "EVENT" { $5 = "-"; $6 = "-" } { print }' "$1"
}

# The ledger without the times, names and digests that follow from the monitor's clock.
normalised_ledger() {  # <ledger>
  python3 - "$1" <<'PY'
import csv, sys
rows = list(csv.reader(open(sys.argv[1], newline="", encoding="utf-8")))
for row in rows[1:]:
    seq, _, kind, _, size, _, entry, _, _ = row
    print(seq, kind, size if kind != "pdf" else "-", entry, sep="|")
PY
}

# The time stamps differ between the runs, and so does the sterilizer's default name, which is made of
# the computer's name and the port (a COM port here, a pseudo-terminal there).
normalised_report() {  # <pdf>
  pdftotext -layout "$1" - | sed -E 's/[0-9]{8}_[0-9]{6}/STAMP/g; s#[0-9]{2}/[0-9]{2}/[0-9]{4} [0-9]{2}:[0-9]{2}(:[0-9]{2})?#DATE#g; s/^(Sterilizer +: ).*/\1NAME/'
}

compare_records() {  # <name> <linux dir> <windows dir> <file pattern>
  local name="$1" a="$2/Orvidane" b="$3/Orvidane" pattern="$4"
  local csv_a csv_b pdf_a pdf_b
  csv_a="$(ls "$a"/cycles/$pattern.csv)"
  csv_b="$(ls "$b"/cycles/$pattern.csv)"
  diff <(normalised_csv "$csv_a") <(normalised_csv "$csv_b") >"$work/$name.csv.diff" ||
    fail "$name: the cycle files differ ($work/$name.csv.diff)"
  diff <(normalised_ledger "$a/cycles/ledger.csv") <(normalised_ledger "$b/cycles/ledger.csv") \
    >"$work/$name.ledger.diff" || fail "$name: the ledgers differ ($work/$name.ledger.diff)"
  pdf_a="$(ls "$a"/graphs/*.pdf 2>/dev/null || true)"
  pdf_b="$(ls "$b"/graphs/*.pdf 2>/dev/null || true)"
  if [ -n "$pdf_a" ] || [ -n "$pdf_b" ]; then
    [ -n "$pdf_a" ] && [ -n "$pdf_b" ] || fail "$name: a report on one side only"
    qpdf --check "$pdf_b" >/dev/null || fail "$name: qpdf refuses the Windows report"
    diff <(normalised_report "$pdf_a") <(normalised_report "$pdf_b") >"$work/$name.pdf.diff" ||
      fail "$name: the reports read differently ($work/$name.pdf.diff)"
  fi
  wine "$stage/orvidane-headless.exe" --verify "$(windows_path "$b")" >"$work/$name.verify.txt" 2>&1 ||
    fail "$name: --verify of the Windows records failed ($work/$name.verify.txt)"
  echo "  $name: cycle file, ledger rows$([ -n "$pdf_b" ] && echo ", report") as on Linux; --verify passes"
}

monitor_pid=""
echo "== orvidane-headless.exe against the simulator through COM7 (Linux build alongside)"
for platform in linux windows; do
  run_cycle "$platform" "$work/$platform-complete" "Cycle complete — report PDF saved." --scenario complete --rows 120 --speed 200
  end_cycle "$work/$platform-complete"
  run_cycle "$platform" "$work/$platform-aborted" "data finalized: cycle_" --scenario aborted --rows 120 --speed 200
  end_cycle "$work/$platform-aborted"
done
compare_records complete "$work/linux-complete" "$work/windows-complete" 'cycle_*[0-9]'
compare_records aborted "$work/linux-aborted" "$work/windows-aborted" 'cycle_*_aborted'

# Killed in the middle of a cycle, then started again: the rows recorded so far come back as an
# incomplete cycle, entered in the ledger, on both.
for platform in linux windows; do
  dir="$work/$platform-killed"
  run_cycle "$platform" "$dir" "New cycle started" --scenario complete --rows 2000 --speed 20
  wait_for_rows "$dir/Orvidane/cycles" 40 60
  kill -KILL "$monitor_pid"
  wait "$monitor_pid" 2>/dev/null || true
  stop_pid "$sim_pid"
  sim_pid=""
  mv "$dir/out.txt" "$dir/out-killed.txt"
  if [ "$platform" = linux ]; then
    LOCALAPPDATA="$dir" ETO_SKIP_UPDATE=1 "$linux_monitor" >"$dir/out.txt" 2>&1 &
  else
    wine "$stage/orvidane-headless.exe" --port COM7 --data-root "$(windows_path "$dir/Orvidane")" >"$dir/out.txt" 2>&1 &
  fi
  monitor_pid=$!
  wait_for_file "$dir/Orvidane/cycles/ledger.csv" 60
  sleep 2
  end_cycle "$dir"
  ls "$dir"/Orvidane/cycles/cycle_*_incomplete.csv >/dev/null 2>&1 || fail "$platform: no incomplete cycle after the kill"
done
# The same board, killed at another row: every row kept is the board's, in order, on both.
lin_rows="$work/linux-killed/rows.txt"
win_rows="$work/windows-killed/rows.txt"
grep '^DATA,' "$work"/linux-killed/Orvidane/cycles/cycle_*_incomplete.csv >"$lin_rows"
grep '^DATA,' "$work"/windows-killed/Orvidane/cycles/cycle_*_incomplete.csv >"$win_rows"
kept=$(($(wc -l <"$lin_rows") < $(wc -l <"$win_rows") ? $(wc -l <"$lin_rows") : $(wc -l <"$win_rows")))
[ "$kept" -ge 40 ] || fail "killed: only $kept rows kept"
cmp -s <(head -n "$kept" "$lin_rows") <(head -n "$kept" "$win_rows") || fail "killed: the kept rows differ"
echo "  killed: $(wc -l <"$win_rows") rows kept on Windows, $(wc -l <"$lin_rows") on Linux, the first $kept the same"
diff <(normalised_ledger "$work/linux-killed/Orvidane/cycles/ledger.csv" | cut -d'|' -f1,2) \
  <(normalised_ledger "$work/windows-killed/Orvidane/cycles/ledger.csv" | cut -d'|' -f1,2) >"$work/killed.ledger.diff" ||
  fail "killed: the ledgers differ ($work/killed.ledger.diff)"
echo "  killed: the recovered cycle is entered in the ledger as on Linux"

"$here/scripts/wine-session" stop "$prefix"
session_started=""
"$here/tests/windows/archive.sh" "$lin" "$win"
"$here/tests/windows/desktop.sh" "$lin" "$win"
"$here/tests/windows/installer.sh" "$lin" "$win"
echo "== the Windows programs under Wine: all end-to-end checks passed"
