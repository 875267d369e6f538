#!/usr/bin/env bash
# Peak memory of reading and appending to a large ledger: --verify of a data root whose ledger is
# 2 GiB (about 1.36 million rows), and --release of its cycle, whose rules read every row under the
# ledger's lock before the decision is appended. sha256sum reading the same file is the yardstick for
# a tool that streams it. Peak resident set size from /usr/bin/time -v.
# Usage: bench/ledger_memory.sh [build dir] [MiB]   (defaults: build-release, 2048)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-$here/build-release}" && pwd)"
mib="${2:-2048}"
scratch="$(mktemp -d "${TMPDIR:-/tmp}/ledger-memory.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
export LOCALAPPDATA="$scratch/localappdata"
root="$scratch/root"
"$build/bench/ledger_fill" "$root" "$mib"
ledger="$root/cycles/ledger.csv"
measure() {  # <label> <command...>: peak RSS and wall time
  local label="$1" out="$scratch/time.txt" status=0
  shift
  /usr/bin/time -v -o "$out" "$@" >/dev/null 2>&1 || status=$?
  printf '%-28s peak %6d MiB  wall %s  (exit %d)\n' "$label" \
    "$(($(awk -F': ' '/Maximum resident/ {print $2}' "$out") / 1024))" \
    "$(awk -F': ' '/Elapsed \(wall/ {print $2}' "$out")" "$status"
}
measure "sha256sum (yardstick)" sha256sum "$ledger"
measure "orvidane-headless --verify" "$build/src/orvidane-headless" --verify "$root"
measure "orvidane-headless --release" "$build/src/orvidane-headless" --release "$root/cycles/cycle_20240108_210000.csv" \
  --decision rejected --by "Bench Mark"
echo "ledger rows after the append: $(($(wc -l <"$ledger") - 1))"
