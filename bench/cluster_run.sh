#!/usr/bin/env bash
# Times training across 1, 2 and 4 ranks of an MPI job on this machine (threads per
# rank: the machine's, divided among its ranks) for 100,000 and 1,000,000 Samples of
# 60-20-1, 40 epochs each:
#   bench/cluster_run.sh [build-bench]
set -euo pipefail
build=${1:-build-bench}
bench="$build/bench/cluster_run"
[ -x "$bench" ] || { echo "no $bench: build with -DVOSTEK_BENCH=ON and MPI installed" >&2; exit 1; }
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT
root=()
[ "$(id -u)" = 0 ] && root=(--allow-run-as-root)
for samples in 100000 1000000; do
  for ranks in 1 2 4; do
    mpirun "${root[@]}" --oversubscribe --bind-to none -n "$ranks" "$bench" "$samples" 40 "$data/$samples"
  done
done
