#!/usr/bin/env bash
# --verify of many small cycle files beside openssl hashing the same folder, in turn, several times:
# CPU seconds (user + system), wall seconds and peak resident set size from /usr/bin/time -v.
# Usage: bench/verify_small_files.sh [build dir] [files] [rounds]   (defaults: build-release, 100000, 5)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-$here/build-release}" && pwd)"
files="${2:-100000}"
rounds="${3:-5}"
scratch="$(mktemp -d "${TMPDIR:-/tmp}/verify-small.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
export LOCALAPPDATA="$scratch/localappdata"
root="$scratch/root"
"$build/bench/records_fill" "$root" "$files"
measure() {  # <label> <command...>
  local label="$1" out="$scratch/time.txt"
  shift
  /usr/bin/time -v -o "$out" "$@" >/dev/null 2>&1 || true
  awk -F': ' -v label="$label" '
    /User time/ {user = $2} /System time/ {sys = $2} /Elapsed \(wall/ {wall = $2}
    /Maximum resident/ {peak = $2}
    END {printf "%-24s cpu %6.2f s  wall %s  peak %4d MiB\n", label, user + sys, wall, peak / 1024}' "$out"
}
for _ in $(seq "$rounds"); do
  measure "orvidane-headless" "$build/src/orvidane-headless" --verify "$root"
  measure "openssl (yardstick)" sh -c "find '$root/cycles' -type f -print0 | xargs -0 openssl dgst -sha256"
done
