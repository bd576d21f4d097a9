#!/usr/bin/env bash
# The plot script turns a saved training run into a PNG (skipped without gnuplot).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
if ! command -v gnuplot > /dev/null; then
  echo "gnuplot missing: skipped"
  exit 77
fi
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
"$here/../../tools/plot_training.sh" "$here/fixture/run.log" "$here/fixture/macurtrace.txt" "$out/run.png"
head -c 8 "$out/run.png" | od -An -tx1 | grep -q '89 50 4e 47 0d 0a 1a 0a' || { echo "not a PNG"; exit 1; }
# An empty trace (no validation pass) still plots, without a word from gnuplot.
: > "$out/empty_trace.txt"
"$here/../../tools/plot_training.sh" "$here/fixture/run.log" "$out/empty_trace.txt" "$out/no_vld.png" > /dev/null 2> "$out/err"
[ ! -s "$out/err" ] || { echo "empty trace: $(cat "$out/err")"; exit 1; }
head -c 8 "$out/no_vld.png" | od -An -tx1 | grep -q '89 50 4e 47 0d 0a 1a 0a' || { echo "empty trace: not a PNG"; exit 1; }
# A log without epoch lines is refused with a message.
if "$here/../../tools/plot_training.sh" /dev/null "$here/fixture/macurtrace.txt" "$out/x.png" 2> "$out/err"; then
  echo "empty log accepted"; exit 1
fi
grep -q 'no epoch lines' "$out/err"
echo "plotted"
