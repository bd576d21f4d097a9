#!/usr/bin/env bash
# Builds vostek and runs every test (after installing what is missing, see below):
#   1. the release build: unit and end-to-end tests, then the Python package's tests
#      (pytest, with /usr/bin/python3, which sees the Debian packages), then its wheel
#      installed into a fresh virtual environment and smoke-tested there
#      (tools/test_wheel.sh);
#   2. the whole suite again built with AddressSanitizer and UndefinedBehaviorSanitizer;
#   3. the end-to-end cases of the release build under valgrind;
#   4. the libFuzzer harnesses (clang), each for FUZZ_SECONDS (default 60), over their
#      committed seeds and regression inputs; any finding fails the script.
# The four builds run side by side, then the test stages one after another, those that
# leave a processor idle (pytest, the wheel's test, the tests that mostly wait) in the
# background beside the others; each stage prints its time.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

# What the tests need that a fresh Debian machine may lack: installed when running as
# root, otherwise the one line that installs them is printed and nothing runs.
# clang and its runtime build the fuzz harnesses; valgrind, faketime, gnuplot and man
# are used by the end-to-end and tool tests; setpriv (util-linux) drops privileges; Open
# MPI runs the cluster cases; the Python package builds with python3-dev, pybind11-dev
# and python3-numpy, and its tests need scikit-learn, pytest and matplotlib; its wheel
# is built offline with python3-build, python3-setuptools, python3-wheel and
# python3-pybind11, and installed into a python3-venv environment; the report's HTML page
# is opened in chromium, headless.
needed="cmake g++ make libgtest-dev libbenchmark-dev faketime gnuplot-nox man-db clang libclang-rt-14-dev valgrind util-linux python3 openmpi-bin libopenmpi-dev python3-dev pybind11-dev python3-numpy python3-sklearn python3-pytest python3-matplotlib python3-build python3-setuptools python3-wheel python3-pybind11 python3-venv chromium"
missing=""
for package in $needed; do
  dpkg -s "$package" > /dev/null 2>&1 || missing="$missing $package"
done
if [ -n "$missing" ]; then
  if [ "$(id -u)" = 0 ]; then
    echo "== installing:$missing"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing > /dev/null
  else
    echo "missing packages; install them, then run this again:"
    echo "  sudo apt-get install -y$missing"
    exit 1
  fi
fi
# Everything the tests use is installed now: the HTML report's test fails, not skips, without chromium.
export VOSTEK_TEST_COMMAND=1
jobs=$(nproc)
fuzz_seconds=${FUZZ_SECONDS:-60}
harnesses="network_file class_list sample_file options"
logs=$(mktemp -d)
trap ended EXIT

# Each stage starts with its "==" line and ends with its time and the time so far.
stage_start=
stage_name=
stage_done() {
  [ -z "$stage_start" ] || echo "   ($((SECONDS - stage_start)) s; $SECONDS s in all)"
}
stage() {
  stage_done
  echo "== $*"
  stage_name=$*
  stage_start=$SECONDS
}

# A stage run in the background: its output, and its own time, are printed once it is
# waited for (joined), which fails as the stage did.
declare -A beside_pids
beside() {  # name, then the command
  local name=$1
  shift
  { start=$SECONDS
    status=0
    "$@" || status=$?
    echo "   (run beside the others: $((SECONDS - start)) s)"
    exit $status; } > "$logs/beside_$name.log" 2>&1 < /dev/null &
  beside_pids[$name]=$!
}
joined() {  # name
  local status=0
  wait "${beside_pids[$1]}" || status=$?
  unset "beside_pids[$1]"
  cat "$logs/beside_$1.log"
  return $status
}

# The processes under pid, deepest first, then pid itself.
descendants() {
  local child
  for child in $(ps -o pid= --ppid "$1" 2> /dev/null); do descendants "$child"; done
  echo "$1"
}
# On a failure the script says which stage failed and ends the stages still running
# in the background (and everything they started) before it exits.
ended() {
  local status=$? pid
  trap - EXIT
  if [ "$status" != 0 ]; then
    for pid in "${beside_pids[@]}"; do
      kill $(descendants "$pid") 2> /dev/null || true
    done
    wait 2> /dev/null || true
    echo "== FAILED: ${stage_name:-setup} (exit status $status)"
  fi
  rm -rf "$logs"
  exit "$status"
}

build() {  # name, then cmake arguments
  local name=$1 start=$SECONDS
  shift
  if ! { cmake "$@" && cmake --build "$name" -j"$jobs"; } > "$logs/$name.log" 2>&1; then
    echo "build $name failed:"
    tail -n 60 "$logs/$name.log"
    return 1
  fi
  echo "   build $name: $((SECONDS - start)) s"
}

stage "builds: release, sanitizers, fuzz harnesses, the Python wheel"
# VOSTEK_PYTHON=ON: a Python package that cannot be built fails the build, rather than
# leaving its tests to skip.
build build -S . -B build -DCMAKE_BUILD_TYPE=Release -DVOSTEK_PYTHON=ON &
release=$!
build build-asan -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOSTEK_SANITIZE=ON &
asan=$!
build build-fuzz -S fuzz -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ &
fuzz=$!
# The sdist, then the wheel built from it, as a user's pip or build would (offline).
{ start=$SECONDS
  /usr/bin/python3 -m build --no-isolation --outdir "$logs/dist" . > "$logs/wheel.log" 2>&1 ||
    { echo "build wheel failed:"; tail -n 60 "$logs/wheel.log"; exit 1; }
  echo "   build wheel: $((SECONDS - start)) s"; } &
wheel=$!
failed=0
wait $release || failed=1
wait $asan || failed=1
wait $fuzz || failed=1
wait $wheel || failed=1
[ "$failed" = 0 ] || exit 1

stage "release build: unit and end-to-end tests (beside them: the Python package's tests and the tests that mostly wait)"
# The Python package's tests (the CTest test labelled "beside") and the wheel's test are
# one process each, and the tests labelled "waits" (see tests/CMakeLists.txt) next to
# none: they run in the background beside the release tests, which keep both processors
# busy (the waiting ones on through the sanitizer and valgrind stages too), and their
# output follows once each is waited for.
beside waits ctest --test-dir build --output-on-failure -L waits
beside pytest ctest --test-dir build --output-on-failure -L beside
beside wheel bash tools/test_wheel.sh "$logs"/dist/*.whl
ctest --test-dir build --output-on-failure -j"$jobs" -LE 'waits|beside'

stage "Python package: pytest"
joined pytest

stage "Python package: the wheel installed into a fresh virtual environment"
joined wheel

stage "sanitizer build: unit and end-to-end tests"
# A finding must never pass for a test's expected exit status 1; tests that run the binary
# under faketime need the runtime not to insist on coming first in the library list.
ASAN_OPTIONS=exitcode=98:verify_asan_link_order=0 UBSAN_OPTIONS=exitcode=97:print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j"$jobs"

stage "valgrind: end-to-end cases of the release build"
VOSTEK_E2E_VALGRIND=1 ctest --test-dir build --output-on-failure -j"$jobs" -R '^e2e\.'

stage "release build: the tests that mostly wait (run since the release tests began)"
joined waits

stage "fuzzing: ${fuzz_seconds} s per harness"
# Paths are absolute: the class list harness works inside its own scratch folder.
pids=""
for h in $harnesses; do
  mkdir -p "$logs/corpus_$h" "$logs/artifacts_$h"
  corpora="$logs/corpus_$h $root/fuzz/corpus/$h"
  [ -d "$root/fuzz/regressions/$h" ] && corpora="$corpora $root/fuzz/regressions/$h"
  # shellcheck disable=SC2086
  "$root/build-fuzz/${h}_fuzz" $corpora -max_total_time="$fuzz_seconds" -timeout=10 \
    -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix="$logs/artifacts_$h/" \
    > "$logs/fuzz_$h.log" 2>&1 &
  pids="$pids $!"
done
fuzz_passed=0
fuzz_failed=0
set -- $pids
for h in $harnesses; do
  status=0
  wait "$1" || status=$?
  shift
  findings=$(find "$logs/artifacts_$h" -type f | wc -l)
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$logs/fuzz_$h.log")
  if [ "$status" = 0 ] && [ "$findings" = 0 ]; then
    echo "fuzz $h: ${runs:-?} runs, no finding"
    fuzz_passed=$((fuzz_passed + 1))
  else
    echo "fuzz $h: FINDING (exit status $status); its input is kept in build-fuzz/findings/$h/"
    mkdir -p "$root/build-fuzz/findings/$h"
    cp "$logs/artifacts_$h"/* "$root/build-fuzz/findings/$h/" 2>/dev/null || true
    grep -E -A30 'ERROR|check failed|runtime error' "$logs/fuzz_$h.log" | head -n 60
    fuzz_failed=$((fuzz_failed + 1))
  fi
done
echo "fuzz: $fuzz_passed passed, $fuzz_failed failed"
stage_done
[ "$fuzz_failed" = 0 ]
