#!/usr/bin/env bash
# Notarises a bundle signed with a real identity (KIV_CODESIGN_IDENTITY), staples the ticket to
# it and checks it as Gatekeeper does. macOS only.
#   scripts/notarize.sh [bundle .app | build folder]      (default: build-release)
# The notary service's credentials, either
#   NOTARY_KEYCHAIN_PROFILE   a profile stored with `xcrun notarytool store-credentials`, or
#   APPLE_ID, APPLE_TEAM_ID and APPLE_APP_PASSWORD (a password made for this use in that Apple ID account).
# An ad hoc signature (the default "-") cannot be notarised, so the script refuses it.
set -euo pipefail
target=${1:-build-release}
if [[ -d "$target" && "$target" != *.app && "$target" != *.app/ ]]; then
  if [[ ! -f "$target/signer-program" ]]; then
    echo "$target is neither an application bundle nor a configured build folder" >&2
    exit 2
  fi
  program=$(cat "$target/signer-program")
  target=${program%/Contents/MacOS/*}
fi
bundle=${target%/}
if [[ ! -d "$bundle/Contents/MacOS" ]]; then
  echo "$bundle is not an application bundle (build it first)" >&2
  exit 2
fi

signature=$(codesign --display --verbose=2 "$bundle" 2>&1)
if grep -q '^Signature=adhoc' <<<"$signature" || ! grep -q '^Authority=' <<<"$signature"; then
  cat >&2 <<MESSAGE
$bundle is signed ad hoc, and the notary service accepts only a Developer ID signature.
Build it signed with a real identity, for example
  KIV_CODESIGN_IDENTITY="Developer ID Application: <name> (<team>)" ./scripts/configure.sh release build-release
  cmake --build build-release
MESSAGE
  exit 1
fi

if [[ -n "${NOTARY_KEYCHAIN_PROFILE:-}" ]]; then
  credentials=(--keychain-profile "$NOTARY_KEYCHAIN_PROFILE")
elif [[ -n "${APPLE_ID:-}" && -n "${APPLE_TEAM_ID:-}" && -n "${APPLE_APP_PASSWORD:-}" ]]; then
  credentials=(--apple-id "$APPLE_ID" --team-id "$APPLE_TEAM_ID" --password "$APPLE_APP_PASSWORD")
else
  echo "Give NOTARY_KEYCHAIN_PROFILE, or APPLE_ID, APPLE_TEAM_ID and APPLE_APP_PASSWORD" >&2
  exit 2
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/kiv-notarize.XXXXXX")
trap 'rm -rf "$work"' EXIT
archive=$work/$(basename "$bundle" .app).zip
ditto -c -k --keepParent "$bundle" "$archive"
echo "Submitting $bundle to the notary service (this waits for its answer)"
xcrun notarytool submit "$archive" "${credentials[@]}" --wait | tee "$work/answer"
# notarytool ends well on a finished review whatever its verdict; the status line tells.
if ! grep -q 'status: Accepted' "$work/answer"; then
  id=$(awk '$1 == "id:" { print $2; exit }' "$work/answer")
  echo "The notary service did not accept the bundle; its log tells why:" >&2
  echo "  xcrun notarytool log ${id:-<submission id>} <the same credentials>" >&2
  exit 1
fi
xcrun stapler staple "$bundle"
xcrun stapler validate "$bundle"
spctl --assess --type execute --verbose=4 "$bundle"
