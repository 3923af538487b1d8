#!/usr/bin/env bash
# Reads the hardening of built ELF files with readelf, as Debian's hardening-check does:
#   check_hardening.sh skip <reason>
#   check_hardening.sh check <fortify yes|no> <cet yes|no> <start file> <our objects (archive)>
#                      <program> [library ...]
# fortify: whether the build is optimised, so calls the compiler can bound go through __*_chk.
# cet: whether the compiler marks objects for IBT and SHSTK. The linker keeps the mark on a
# binary only when every object in it has it, the C library's start files included; when the
# start file lacks it, the check reads the mark on our own objects instead.
set -uo pipefail
if [[ "$1" == skip ]]; then
  echo "not hardened: $2"
  exit 77
fi
fortify=$2 cet=$3 start_file=$4 objects=$5
shift 5
program=$1
failures=0
fail() {
  echo "MISSING $1: $2"
  failures=$((failures + 1))
}

cet_on_binaries=no
if [[ "$cet" == yes ]]; then
  if readelf -nW "$start_file" | grep -q 'x86 feature: IBT, SHSTK'; then
    cet_on_binaries=yes
  else
    echo "note: $start_file has no IBT/SHSTK mark, so no linked binary can carry it;" \
         "checking our objects in $objects"
    members=$(readelf -nW "$objects" | grep -c '^File: ')
    marked=$(readelf -nW "$objects" | grep -c 'x86 feature: IBT, SHSTK')
    [[ "$members" -gt 0 && "$members" -eq "$marked" ]] ||
      fail CET "$marked of $members objects in $objects carry IBT, SHSTK"
  fi
fi

for file in "$@"; do
  header=$(readelf -hW "$file") || { fail ELF "$file is not readable"; continue; }
  dynamic=$(readelf -dW "$file")
  segments=$(readelf -lW "$file")
  symbols=$(readelf --dyn-syms -W "$file")
  grep -q 'Type: *DYN' <<<"$header" || fail PIE "$file is not position independent"
  if [[ "$file" == "$program" ]]; then
    grep -Eq '\(FLAGS_1\).*\bPIE\b' <<<"$dynamic" || fail PIE "$file is not a PIE program"
  fi
  grep -q ' __stack_chk_fail' <<<"$symbols" || fail "stack protector" "$file"
  if [[ "$fortify" == yes ]]; then
    grep -Eq ' __[a-z0-9_]+_chk(@| |$)' <<<"$symbols" || fail FORTIFY "$file calls no __*_chk"
  fi
  grep -Eq '\(FLAGS\).*\bBIND_NOW\b|\(FLAGS_1\).*\bNOW\b' <<<"$dynamic" || fail BIND_NOW "$file"
  grep -q 'GNU_RELRO' <<<"$segments" || fail RELRO "$file"
  stack=$(grep 'GNU_STACK' <<<"$segments")
  [[ -n "$stack" && "$stack" != *RWE* ]] || fail "non-executable stack" "$file"
  if [[ "$cet_on_binaries" == yes ]]; then
    readelf -nW "$file" | grep -q 'x86 feature: IBT, SHSTK' || fail CET "$file"
  fi
done
[[ $failures -eq 0 ]] && echo "hardened: $*"
exit $((failures > 0))
