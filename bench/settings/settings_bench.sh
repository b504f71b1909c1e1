#!/usr/bin/env bash
# Settings benchmark: how long loading migration_version.json takes, and how much memory, as the
# file grows: 1,000 / 30,000 / 100,000 / 1,000,000 members, and a 50 MB list of 25 million
# elements held by a further member and by baud_try. The program reads at most 1 MiB of the file
# (30,000 members are just below it); a larger one is handed to the JSON reader alone, whose time
# must stay close to linear whatever the size (a member's lookup grows with the logarithm of their
# number). Prints, for each file, its size, the median time, the time per byte (constant when
# reading is linear), the peak resident memory, and that peak above the smallest file's, over the
# file's size.
#
# Usage: bench/settings/settings_bench.sh [RUNS]   (default 5)
set -euo pipefail

# Built in the tree the other benchmarks use, as a release build.
src="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cmake -S "$src" -B "$src/build-bench" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$src/build-bench" -j "$(nproc)" --target settings_bench >/dev/null
bench="$src/build-bench/bench/settings/settings_bench"
runs="${1:-5}"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
make_file() {  # NAME ARGS...: writes NAME/migration_version.json
  mkdir -p "$work/$1"
  "$bench" "${@:2}" "$work/$1/migration_version.json"
}
make_file "1,000 members" members 1000
make_file "30,000 members" members 30000
make_file "100,000 members" members 100000
make_file "1,000,000 members" members 1000000
make_file "50 MB list" list 50000000 data
make_file "50 MB list, baud_try" list 50000000 baud_try

"$bench" time "$runs" "$work/1,000 members" "$work/30,000 members" "$work/100,000 members" \
  "$work/1,000,000 members" "$work/50 MB list" "$work/50 MB list, baud_try"
