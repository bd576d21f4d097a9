#!/usr/bin/env bash
# The walk on from runTraining, measured: the engine built without optimization and
# with -finstrument-functions (hooks.c records the main thread's entries and exits),
# driver.cpp runs one training run from arrays into memory (as Python's train does),
# and walk.py maps the first 1,600 events to their source files. Prints the rooms
# visited and the returns to rooms already left, the most returned-to first.
#
#   [EVENTS=N] tools/seam_walk/walk.sh [SOURCE_ROOT] [--before]   (N: 1600; a large N walks the whole run)
#
# --before: the source tree is one from before runTraining took a TrainingRequest
# (driver.cpp then calls it on a TrainingRun). Builds in a scratch folder it removes.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "${1:-$here/../..}" && pwd)
define=""
[ "${2:-}" = --before ] && define=-DBEFORE
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
exclude="-finstrument-functions -finstrument-functions-exclude-file-list=/usr/include,/usr/lib"
gcc -O1 -c "$here/hooks.c" -o "$scratch/hooks.o"
cmake -S "$root" -B "$scratch/build" -DCMAKE_BUILD_TYPE=Debug -DVOSTEK_TESTS=OFF -DVOSTEK_PYTHON=OFF \
  -DVOSTEK_WITH_MPI=OFF "-DCMAKE_CXX_FLAGS=$exclude" > "$scratch/configure.log"
cmake --build "$scratch/build" -j"${JOBS:-2}" --target vostek_training > "$scratch/build.log"
b=$scratch/build
includes=$(for d in "$b"/include/*; do printf -- '-I%s ' "$d"; done)
# shellcheck disable=SC2086
g++ -std=c++17 -g -O0 $exclude $define $includes "$here/driver.cpp" -o "$b/driver" "$scratch/hooks.o" \
  "$b"/training/libvostek_training.a "$b"/scoring/libvostek_scoring.a "$b"/kernels/libvostek_kernels.a \
  "$b"/genetic/libvostek_genetic.a "$b"/net/libvostek_net.a "$b"/data/libvostek_data.a \
  "$b"/platform/libvostek_platform.a -lpthread
WALK_FILE="$scratch/events" "$b/driver"
python3 "$here/walk.py" "$b/driver" "$scratch/events" "$root" "${EVENTS:-1600}"
