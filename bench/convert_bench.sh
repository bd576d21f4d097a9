#!/bin/bash
# vostek-convert on a generated table: wall time and peak memory of each package
# given, side by side in one run (e.g. the build's and an older checkout's).
#   bash bench/convert_bench.sh MB PACKAGE_DIR [PACKAGE_DIR ...]
# A table of MB megabytes: an id, 30 normal features ("%.6g") and a label B/M.
set -eu
mb=$1
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 - "$work/table.csv" "$mb" <<'PY'
import sys
import numpy as np
path, mb = sys.argv[1], float(sys.argv[2])
rng = np.random.default_rng(1)
with open(path, "w") as f:
    f.write(",".join(["id"] + ["f%d" % i for i in range(30)] + ["label"]) + "\n")
    size = row = 0
    while size < mb * 1e6:
        X, y = rng.normal(0, 3, (10000, 30)), rng.integers(0, 2, 10000)
        text = "".join("%d,%s,%s\n" % (row + k, ",".join("%.6g" % v for v in X[k]), "BM"[y[k]])
                       for k in range(10000))
        f.write(text)
        size += len(text)
        row += 10000
PY
cells=$(( $(wc -l < "$work/table.csv") * 32 ))
echo "table: $(du -m "$work/table.csv" | cut -f1) MB, $cells cells"
for package in "$@"; do
  rm -rf "$work/out"
  PYTHONPATH=$package /usr/bin/time -f "%e %M" -o "$work/time" \
    /usr/bin/python3 -m vostek.convert "$work/table.csv" "$work/out" --label label > /dev/null
  read -r seconds kb < "$work/time"
  awk -v p="$package" -v s="$seconds" -v kb="$kb" -v c="$cells" \
    'BEGIN { printf "%s: %.2f s (%.2f us per cell), peak %d MB\n", p, s, s * 1e6 / c, kb / 1024 }'
done
