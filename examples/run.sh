#!/usr/bin/env bash
# Trains the example network on the example data, then classifies the test list
# with the trained network.
#
#   examples/run.sh path/to/vostek
#
# Works on a scratch copy of this folder, so the examples stay untouched.
# net.nn holds only the layer sizes (24 6 1): training starts from random weights.
# The settings: 2000 epochs, population 50, crossover chance 2, mutation chance 50,
# the validation and test lists, TH 0.5, the default fitness (1 / mse) and min-max
# normalization, whose input coefficients travel with the trained network. It takes
# a few seconds; the random generator is seeded from the clock, so every run differs
# a little. Pressing q ends training early.
# trained.nn is a hand-set network for the same data: "vostek r trained.nn test.txt".
set -eu
if [ $# -lt 1 ]; then
  echo "usage: $0 path/to/vostek" >&2
  exit 2
fi
binary=$(readlink -f "$1")
if [ ! -x "$binary" ]; then
  echo "not an executable: $1" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cp -a "$here/." "$scratch/"
cd "$scratch"
"$binary" t net.nn class1.txt class2.txt 2000 50 2 50 validation.txt test.txt 0.5 0 1
echo
"$binary" r net.nn test.txt
