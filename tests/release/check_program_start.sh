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
record="$home/data/kivmarket-signer/keychain/kivmarket.signer.identity.v1/"
if ! grep -qF "\"$record" "$home/trace"; then
  echo "the program never read its keychain record under $record"
  exit 1
fi
echo "started, and read its keychain through the identity channel"
