#!/usr/bin/env bash
# Starts the real program (the host with the shared App) on the offscreen platform over an empty
# keychain folder, and checks that it stays up and that the application's first keychain read
# crossed the identity channel to the host's store.
#   check_program_start.sh <program>
# The program makes itself undumpable, so a tracer of the same user cannot read the paths it
# opens; the store's folder is watched from outside instead.
set -uo pipefail
program=$1
home=$(mktemp -d "${TMPDIR:-/tmp}/kiv-start.XXXXXX")
trap 'rm -rf "$home"' EXIT
store=$home/data/kivmarket-signer/keychain
mkdir -p -m 0700 "$home/data" "$home/data/kivmarket-signer" "$store"
inotifywait -q -m -e open --format '%e' "$store" >"$home/events" 2>&1 &
watcher=$!
sleep 0.5  # the watch is in place once inotifywait has started; give it a moment
XDG_DATA_HOME=$home/data XDG_RUNTIME_DIR=$home QT_QPA_PLATFORM=offscreen \
  timeout -s TERM 6 "$program" >"$home/output" 2>&1
status=$?
kill "$watcher" 2>/dev/null
wait "$watcher" 2>/dev/null
cat "$home/output"
if [[ $status -ne 124 ]]; then
  echo "the program ended with status $status before it was stopped"
  exit 1
fi
if ! grep -q 'OPEN' "$home/events"; then
  echo "the program never opened its keychain folder $store"
  exit 1
fi
echo "started, and read its keychain through the identity channel"
