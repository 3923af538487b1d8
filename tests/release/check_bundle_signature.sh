#!/usr/bin/env bash
# Checks the application bundle's signature as Gatekeeper's loader does (every nested item,
# strict format) and that the program carries its sandbox entitlements.
#   check_bundle_signature.sh <bundle .app>
# macOS only (codesign).
set -euo pipefail
bundle=$1
codesign --verify --deep --strict --verbose=2 "$bundle"
entitlements=$(codesign --display --entitlements - "$bundle" 2>/dev/null)
for entitlement in com.apple.security.app-sandbox com.apple.security.files.user-selected.read-write; do
  if [[ "$entitlements" != *"$entitlement"* ]]; then
    echo "the signature of $bundle lacks the entitlement $entitlement"
    exit 1
  fi
done
codesign --display --verbose=2 "$bundle" 2>&1 | grep -E '^(Identifier|Authority|Signature|TeamIdentifier)='
