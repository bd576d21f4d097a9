#!/usr/bin/env bash
# Runs one end-to-end case against the real binary and compares everything it produced.
#
#   run_case.sh BINARY CASE_DIR [--update]
#
# A case folder holds:
#   cmd              shell lines run in a scratch folder; `vostek ARGS...` runs the binary
#                    under a frozen clock (2026-01-01 00:00:00), `vostek_live` without it;
#                    `vostek_exec ARGS... &` replaces its subshell, so that $! can be signalled
#                    (`vostek_exec_frozen` likewise, under the frozen clock)
#   input/           copied into the scratch folder first (optional): the files of this case alone
#   fixtures         lines "NAME [FIXTURE]": the shared input file tests/e2e/fixtures/FIXTURE
#                    (FIXTURE: NAME when it is left out) copied to NAME in the scratch folder,
#                    after input/ (optional); each input two cases use is kept there once
#   expected/stdout  the whole standard output, byte for byte
#   expected/status  the exit status of the last command of cmd (0 when absent)
#   expected/files/  each file here must exist in the scratch folder with the same bytes
#   expected/absent  names (one per line) that must not exist afterwards (optional)
#   skip_when        lines "asan REASON" or "valgrind REASON": the case does not run in
#                    that mode (out-of-memory cases: neither tool lets an allocation fail)
#   needs            lines naming what the case needs: a command (mpirun), "mpi" for a
#                    binary built with MPI, or "no mpi" for one built without it; without
#                    it the case says so and is skipped; or "nobody" for a case that, run as
#                    root, drops to the user nobody: the binary is then run from a copy in
#                    the scratch folder (the build may sit in a private folder), and when
#                    nobody cannot reach that copy the case says why and is skipped
# A skipped case exits with status 77, which CTest reports as skipped.
# --update writes what the run produced into expected/ (check it by hand before committing).
#
# VOSTEK_E2E_VALGRIND=1 in the environment runs every vostek call under valgrind; any
# invalid access or definite leak gives exit status 99 and fails the case.
set -u
binary=$(readlink -f "$1")
case_dir=$(readlink -f "$2")
update=${3:-}

# A binary built with the address sanitizer, or a valgrind run, skips what the tool cannot do.
mode=""
[ "${VOSTEK_E2E_VALGRIND:-}" = 1 ] && mode=valgrind
[ -z "$mode" ] && grep -qa __asan_init "$binary" && mode=asan
if [ -n "$mode" ] && [ -f "$case_dir/skip_when" ]; then
  reason=$(sed -n "s/^$mode //p" "$case_dir/skip_when")
  if [ -n "$reason" ]; then
    echo "skipped under $mode: $reason"
    exit 77
  fi
fi
if [ -f "$case_dir/needs" ]; then
  while IFS= read -r need; do
    [ -z "$need" ] && continue
    if [ "$need" = nobody ]; then
      continue  # see below, once the scratch folder exists
    elif [ "$need" = mpi ]; then
      ldd "$binary" 2> /dev/null | grep -q 'libmpi' || { echo "skipped: the binary is built without MPI"; exit 77; }
    elif [ "$need" = "no mpi" ]; then
      ! ldd "$binary" 2> /dev/null | grep -q 'libmpi' || { echo "skipped: the binary is built with MPI"; exit 77; }
    elif ! command -v "$need" > /dev/null; then
      echo "skipped: $need is missing"
      exit 77
    fi
  done < "$case_dir/needs"
fi
wrapper=""
if [ "$mode" = valgrind ]; then
  # Only what fails a case is printed: a run ended by a signal leaves its threads' blocks
  # "possibly lost", and that report would land in the standard error a case reads.
  wrapper="valgrind --quiet --error-exitcode=99 --leak-check=full --show-leak-kinds=definite --errors-for-leak-kinds=definite"
fi

faketime_library=$(ls /usr/lib/*/faketime/libfaketime.so.1 2> /dev/null | head -n 1)
# The faketime library makes /dev/shm/faketime_shm_PID and sem.faketime_sem_PID for each
# process it is loaded into and removes them as the process ends, but not when a signal
# ends it; a later process that gets the same number then cannot start under the library
# ("shm_open failed: File exists"), and the cases kill many such processes. The files
# of processes that are gone are removed before and after each case.
sweep_faketime_files() {
  local file pid
  for file in /dev/shm/faketime_shm_* /dev/shm/sem.faketime_sem_*; do
    pid=${file##*_}
    [ -e "$file" ] && [ ! -d "/proc/$pid" ] && rm -f "$file"
  done
  return 0
}
sweep_faketime_files
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"; sweep_faketime_files' EXIT
if [ -d "$case_dir/input" ]; then
  cp -a "$case_dir/input/." "$scratch/"
fi
if [ -f "$case_dir/fixtures" ]; then
  fixtures=$(dirname "$(readlink -f "$0")")/fixtures
  while read -r name fixture; do
    [ -z "$name" ] && continue
    mkdir -p "$scratch/$(dirname "$name")"
    cp "$fixtures/${fixture:-$name}" "$scratch/$name" || exit 1
  done < "$case_dir/fixtures"
fi
if [ "$(id -u)" = 0 ] && [ -f "$case_dir/needs" ] && grep -qx nobody "$case_dir/needs"; then
  # A hidden folder: the cases list and change what the scratch folder holds.
  mkdir "$scratch/.unprivileged"
  cp "$binary" "$scratch/.unprivileged/vostek"
  chmod 755 "$scratch" "$scratch/.unprivileged" "$scratch/.unprivileged/vostek"
  binary="$scratch/.unprivileged/vostek"
  if ! setpriv --reuid=65534 --regid=65534 --clear-groups test -x "$binary"; then
    echo "skipped: the user nobody cannot reach the scratch folder $scratch (a private folder above it)"
    exit 77
  fi
fi

runner="$scratch/.runner.sh"
cat > "$runner" <<RUNNER
VOSTEK='$binary'
# Sanitizer builds: the runtime must not insist on coming first (faketime preloads its own
# library), and a finding must never exit with the status 1 of a fatal message. Under
# faketime the symbolizer crashes, so reports there show addresses only.
export ASAN_OPTIONS="\${ASAN_OPTIONS:+\$ASAN_OPTIONS:}verify_asan_link_order=0:exitcode=98"
export UBSAN_OPTIONS="\${UBSAN_OPTIONS:+\$UBSAN_OPTIONS:}exitcode=97:print_stacktrace=1"
# The clock is frozen by preloading the faketime library itself: its wrapper program
# keeps a semaphore named after its process number, which one killed in an earlier run
# leaves behind for a later process of the same number to trip over.
export FAKETIME_LIBRARY='$faketime_library'
vostek() { ASAN_OPTIONS="\$ASAN_OPTIONS:symbolize=0" LD_PRELOAD="\$FAKETIME_LIBRARY" FAKETIME='2026-01-01 00:00:00' $wrapper "\$VOSTEK" "\$@"; }
vostek_live() { $wrapper "\$VOSTEK" "\$@"; }
# For a run in the background that the case signals: \$! is then the binary itself.
vostek_exec() { exec $wrapper "\$VOSTEK" "\$@"; }
vostek_exec_frozen() { ASAN_OPTIONS="\$ASAN_OPTIONS:symbolize=0" LD_PRELOAD="\$FAKETIME_LIBRARY" FAKETIME='2026-01-01 00:00:00' exec $wrapper "\$VOSTEK" "\$@"; }
RUNNER
cat "$case_dir/cmd" >> "$runner"

(cd "$scratch" && bash "$runner" < /dev/null > "$scratch/.stdout" 2> "$scratch/.stderr")
status=$?
rm -f "$runner"

if [ "$update" = "--update" ]; then
  mkdir -p "$case_dir/expected"
  cp "$scratch/.stdout" "$case_dir/expected/stdout"
  echo "$status" > "$case_dir/expected/status"
  if [ -d "$case_dir/expected/files" ]; then
    for f in $(cd "$case_dir/expected/files" && find . -type f); do
      cp "$scratch/$f" "$case_dir/expected/files/$f"
    done
  fi
  echo "updated $case_dir"
  exit 0
fi

failed=0
expected_status=0
[ -f "$case_dir/expected/status" ] && expected_status=$(cat "$case_dir/expected/status")
if [ "$status" != "$expected_status" ]; then
  echo "exit status $status, expected $expected_status"
  failed=1
fi
if ! cmp -s "$scratch/.stdout" "$case_dir/expected/stdout"; then
  echo "standard output differs:"
  diff <(cat -A "$case_dir/expected/stdout") <(cat -A "$scratch/.stdout") | head -40
  failed=1
fi
if [ -d "$case_dir/expected/files" ]; then
  while IFS= read -r -d '' f; do
    rel=${f#"$case_dir/expected/files/"}
    if [ ! -f "$scratch/$rel" ]; then
      echo "missing file $rel"
      failed=1
    elif ! cmp -s "$f" "$scratch/$rel"; then
      echo "file $rel differs:"
      diff <(cat -A "$f") <(cat -A "$scratch/$rel") | head -40
      failed=1
    fi
  done < <(find "$case_dir/expected/files" -type f -print0)
fi
if [ -f "$case_dir/expected/absent" ]; then
  while IFS= read -r name; do
    [ -z "$name" ] && continue
    if [ -e "$scratch/$name" ]; then
      echo "file $name should not exist"
      failed=1
    fi
  done < "$case_dir/expected/absent"
fi
if [ "$failed" != 0 ] && [ -s "$scratch/.stderr" ]; then
  echo "standard error:"
  head -20 "$scratch/.stderr"
fi
exit "$failed"
