#!/usr/bin/env bash
# The Python package as a user installs it: builds the sdist and from it the wheel
# with Debian's interpreter and packages (offline: no index is asked), installs the
# wheel into a fresh virtual environment that sees the system's NumPy and
# scikit-learn, runs the installed package's smoke test (python/smoke) and its two
# commands there, then checks that pip uninstall leaves the environment as it was.
#   tools/test_wheel.sh [WHEEL]     (a wheel built already, e.g. by tools/run_tests.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
python=/usr/bin/python3
version=$(cat VERSION)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

wheel=${1:-}
if [ -z "$wheel" ]; then
  if ! "$python" -m build --no-isolation --outdir "$work/dist" . > "$work/build.log" 2>&1; then
    echo "wheel build failed:"
    tail -n 60 "$work/build.log"
    exit 1
  fi
  wheel=$(ls "$work"/dist/*.whl)
fi
echo "wheel: $(basename "$wheel")"

venv=$work/venv
"$python" -m venv --system-site-packages "$venv"
listing() { (cd "$venv" && find . | LC_ALL=C sort); }
listing > "$work/before"
# The index is never asked: NumPy (and scikit-learn) come from the system.
env -u PYTHONPATH "$venv/bin/python" -m pip install -q --no-index "$wheel"
env -u PYTHONPATH "$venv/bin/python" -m pip show vostek | grep -x "Version: $version" > /dev/null

mkdir "$work/elsewhere"
cp python/smoke/smoke_test.py "$work/elsewhere/"
(cd "$work/elsewhere" && env -u PYTHONPATH "$venv/bin/python" smoke_test.py "$version")
for command in convert report; do
  usage=$(cd "$work/elsewhere" && env -u PYTHONPATH "$venv/bin/vostek-$command" --help)
  case $usage in
    "usage: vostek-$command"*) ;;
    *) echo "vostek-$command --help printed: $usage"; exit 1 ;;
  esac
done

env -u PYTHONPATH "$venv/bin/python" -m pip uninstall -q -y vostek
listing > "$work/after"
if ! diff "$work/before" "$work/after" > "$work/left"; then
  echo "pip uninstall left the environment changed:"
  cat "$work/left"
  exit 1
fi
echo "installed, smoke-tested, uninstalled without a trace"
