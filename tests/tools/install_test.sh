#!/usr/bin/env bash
# cmake --install into a temporary prefix puts the binary and the manual page in place.
set -eu
build_dir=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build_dir" --prefix "$prefix" > /dev/null
test -x "$prefix/bin/vostek" || { echo "bin/vostek not installed"; exit 1; }
test -f "$prefix/share/man/man1/vostek.1" || { echo "man page not installed"; exit 1; }
test -x "$prefix/bin/vostek-plot" || { echo "bin/vostek-plot not installed"; exit 1; }
"$prefix/bin/vostek-plot" 2>&1 | grep -q '^usage: ' || { echo "installed plot script does not run"; exit 1; }
"$prefix/bin/vostek" x | grep -qx 'argv\[1\] t-train, r-run' || { echo "installed binary does not run"; exit 1; }
if command -v man > /dev/null; then
  warnings=$(MANWIDTH=80 man --warnings -l "$prefix/share/man/man1/vostek.1" 2>&1 > /dev/null)
  [ -z "$warnings" ] || { echo "man page warnings: $warnings"; exit 1; }
  # The fitness formulas render with nothing between their factors but the sign.
  rendered=$(LC_ALL=C.UTF-8 MANWIDTH=200 man -l "$prefix/share/man/man1/vostek.1" 2> /dev/null)
  for formula in 'sqrt(se×sp)' 'sqrt(se×ppv)' 'se×sp×acc' 'se×sp×ppv×npv×acc'; do
    grep -qF "$formula" <<< "$rendered" || { echo "man page does not render $formula"; exit 1; }
  done
  # The page gives an unknown mode the status the binary ends with.
  status=0
  "$prefix/bin/vostek" x > /dev/null || status=$?
  sed -n '/^EXIT STATUS/,/^[A-Z]/p' <<< "$rendered" | grep -qE "^ +$status +an unknown mode" ||
    { echo "man page does not give an unknown mode exit status $status"; exit 1; }
fi
echo "installed and rendered"
