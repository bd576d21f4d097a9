#!/usr/bin/env bash
# Classifies the example test list with the shipped trained network.
#
#   examples/run.sh path/to/vostek
#
# Works on a scratch copy of this folder, so the examples stay untouched.
# trained.nn is a 24-1-1 network set by hand: its hidden neuron weighs each value by
# how early it comes (23 - t), so the early pulses of class 1 score high and the late
# ones of class 2 low; the output neuron puts those above and below 0.5.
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
"$binary" r trained.nn test.txt
