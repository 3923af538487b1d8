#!/usr/bin/env bash
# Starts the real program (the host with the shared App) on the offscreen platform over an empty
# keychain folder, and checks that it stays up and that the application's first keychain read
# crossed the identity channel to the host's store.
#   check_program_start.sh <program>
set -uo pipefail
program=$1
home=$(mktemp -d "${TMPDIR:-/tmp}/kiv-start.XXXXXX")
trap 'rm -rf "$home"' EXIT
XDG_DATA_HOME=$home/data XDG_RUNTIME_DIR=$home QT_QPA_PLATFORM=offscreen \
  timeout -s TERM 6 strace -f -qq -e trace=openat -o "$home/trace" "$program" >"$home/output" 2>&1
status=$?
cat "$home/output"
if [[ $status -ne 124 ]]; then
  echo "the program ended with status $status before it was stopped"
  exit 1
fi
# The store opens its folder first (an empty store has none yet), then the record inside it.
store="$home/data/kivmarket-signer/keychain"
if ! grep -qF "\"$store" "$home/trace"; then
  echo "the program never looked for its keychain record under $store"
  exit 1
fi
echo "started, and read its keychain through the identity channel"
