#!/usr/bin/env bash
# Kills save_loop with SIGKILL at random moments and counts the kills that left a file
# beside the network file (a temporary file of the save that was under way). Prints one
# line of figures; the folder is on the file system of TMPDIR (or /tmp).
#
#   kill_during_save.sh SAVE_LOOP_BINARY [KILLS] [HIDDEN_NEURONS] [named]
#
# "named" makes the saves take the named temporary file (file systems without O_TMPFILE).
set -u
binary=$(readlink -f "$1")
kills=${2:-40}
hidden=${3:-30000}
named=${4:-}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

left=0
torn=0
for _ in $(seq "$kills"); do
  "$binary" "$dir/net.nn" "$hidden" $named &
  pid=$!
  # Anywhere from 20 to 420 ms: many saves of about a megabyte in that time.
  sleep "0.$(printf '%03d' $((20 + RANDOM % 400)))"
  kill -KILL "$pid"
  wait "$pid" 2> /dev/null
  others=$(find "$dir" -mindepth 1 ! -name net.nn | wc -l)
  [ "$others" -gt 0 ] && left=$((left + 1))
  # The network file itself must be whole: it ends with its last empty line.
  if [ -e "$dir/net.nn" ] && [ "$(tail -c 2 "$dir/net.nn" | od -An -c | tr -d ' ')" != '\n\n' ]; then
    torn=$((torn + 1))
  fi
  find "$dir" -mindepth 1 ! -name net.nn -delete
done
echo "$left of $kills kills left a temporary file; $torn left a torn net.nn ($(df -T "$dir" | awk 'NR == 2 { print $2 }'))"
