#!/usr/bin/env bash
# Fails when the shared library exports a symbol of ours (one naming a kiv:: entity, or one of
# our types in a template) that is not in the allowed list, one demangled name per line.
#   check_exports.sh <library> <allowed list>
set -euo pipefail
library=$1
allowed=$2
exported=$(nm -D --defined-only -C "$library" | cut -d' ' -f3- | grep 'kiv' | sort -u || true)
unexpected=$(comm -23 <(echo "$exported") <(grep -v '^#' "$allowed" | sort -u) | sed '/^$/d')
echo "$(nm -D --defined-only "$library" | wc -l) exported symbols," \
     "$(echo "$exported" | sed '/^$/d' | wc -l) of ours"
if [[ -n "$unexpected" ]]; then
  echo "exported beyond $allowed:"
  echo "$unexpected"
  exit 1
fi
