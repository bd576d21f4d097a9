#!/usr/bin/env bash
# Draws one PNG of a training run from its console output and its macurtrace.txt:
# the population's mean outputs of both classes per epoch against their targets
# 0.9 and 0.1, the best training fitness, and the validation fitness.
#
#   vostek t ... | tee run.log
#   tools/plot_training.sh run.log macurtrace.txt run.png
#
# Needs gnuplot (Debian: apt-get install gnuplot-nox); installs nothing itself.
set -euo pipefail

if [ $# -ne 3 ]; then
  echo "usage: $0 CONSOLE_LOG MACURTRACE_TXT OUTPUT_PNG" >&2
  exit 2
fi
log=$1
trace=$2
png=$3
if ! command -v gnuplot >/dev/null 2>&1; then
  echo "gnuplot is missing: install it (Debian: apt-get install gnuplot-nox)" >&2
  exit 1
fi
for f in "$log" "$trace"; do
  [ -r "$f" ] || { echo "cannot read $f" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One row per epoch: epoch mean1 mean2 bestFitness. The bOrg text shares its
# console line with the vld report, so an epoch has a validation pass exactly
# when " vld: " follows its bOrg text; the k-th such epoch wrote trace line k.
awk '
  /^  epoch: / { epoch = $2; mean1 = $3; mean2 = $4; next }
  /^  bOrg: / {
    fit = ""
    for (i = 1; i <= NF; i++) if ($i == "fit") fit = $(i + 1)
    print epoch, mean1, mean2, fit > "'"$work"'/epochs.dat"
    if (index($0, " vld: ") > 0) print epoch > "'"$work"'/vld_epochs.dat"
  }
' "$log"
if [ ! -s "$work/epochs.dat" ]; then
  echo "no epoch lines in $log" >&2
  exit 1
fi
touch "$work/vld_epochs.dat"
paste -d ' ' "$work/vld_epochs.dat" "$trace" | awk 'NF == 2' > "$work/validation.dat"
# A run without validation passes (no validation set, or means never on both sides of
# TH) has an empty trace: draw the training fitness alone rather than an empty series.
validation=""
if [ -s "$work/validation.dat" ]; then
  validation=", \"$work/validation.dat\" using 1:2 with linespoints pt 7 ps 0.6 title \"validation fitness\""
fi

gnuplot <<PLOT
set terminal pngcairo size 900,700 noenhanced font ",10"
set output "$png"
set multiplot layout 2,1 title "training run: $(basename "$log")"
set grid
set xlabel "epoch"
set key outside right
set lmargin 10
set rmargin 30
set ylabel "mean output"
set yrange [0:1]
plot "$work/epochs.dat" using 1:2 with lines lw 2 title "class 1 mean", \
     "$work/epochs.dat" using 1:3 with lines lw 2 title "class 2 mean", \
     0.9 with lines dt 2 lc rgb "gray40" title "target 0.9", \
     0.1 with lines dt 2 lc rgb "gray60" title "target 0.1"
set autoscale y
set ylabel "fitness"
plot "$work/epochs.dat" using 1:4 with lines lw 2 title "best training fitness"$validation
unset multiplot
PLOT
echo "wrote $png"
