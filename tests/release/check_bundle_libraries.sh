#!/usr/bin/env bash
# Fails when a Mach-O file of the application bundle loads a library from outside the bundle
# and the system (/usr/lib, /System), names one that is not there, or has a run path that leads
# outside the bundle, where a library of the same name could be put; or when the bundle lacks
# App, Qt's platform plugin or the qt.conf that makes Qt load its plugins from the bundle (Qt
# would otherwise take them from the folder it was built in, which only the build machine has).
#   check_bundle_libraries.sh <bundle .app>
# macOS only (otool); written for its bash 3.2.
set -euo pipefail
bundle=$(cd "$1" && pwd -P)
program=$bundle/Contents/MacOS/$(basename "$bundle" .app)

# Lexically normalised absolute path: no ".", ".." or repeated slashes.
normal() {
  local part result=""
  local IFS=/
  for part in $1; do
    case "$part" in
      "" | .) ;;
      ..) result=${result%/*} ;;
      *) result=$result/$part ;;
    esac
  done
  echo "${result:-/}"
}

# @executable_path and @loader_path of a name, as the loader expands them.
expand() {
  local name=$1 loader=$2
  case "$name" in
    @executable_path/*) name=$bundle/Contents/MacOS/${name#@executable_path/} ;;
    @loader_path/*) name=$(dirname "$loader")/${name#@loader_path/} ;;
  esac
  normal "$name"
}

inside() {
  case "$1/" in
    "$bundle"/*) return 0 ;;
    *) return 1 ;;
  esac
}

rpaths() {
  otool -l "$1" | awk '$1 == "cmd" { rpath = ($2 == "LC_RPATH") } rpath && $1 == "path" { print $2 }'
}

failures=0
fail() {
  echo "$1"
  failures=$((failures + 1))
}

for part in Frameworks/libApp.dylib PlugIns/platforms/libqcocoa.dylib Resources/qt.conf; do
  [[ -f "$bundle/Contents/$part" ]] || fail "the bundle lacks Contents/$part"
done

checked=0
while IFS= read -r -d '' file; do
  case "$(file -b "$file")" in
    Mach-O*) ;;
    *) continue ;;
  esac
  checked=$((checked + 1))
  own=$(otool -D "$file" | sed -n '2p')
  while IFS= read -r rpath; do
    folder=$(expand "$rpath" "$file")
    inside "$folder" || fail "${file#"$bundle"/}: run path $rpath leads outside the bundle"
  done < <(rpaths "$file")
  while IFS= read -r name; do
    [[ "$name" == "$own" ]] && continue
    case "$name" in
      /usr/lib/* | /System/*) continue ;;
      @rpath/*)
        found=""
        while IFS= read -r rpath; do
          candidate=$(expand "$rpath" "$file")/${name#@rpath/}
          if [[ -e "$candidate" ]]; then
            found=$candidate
            break
          fi
        done < <(rpaths "$file"; rpaths "$program")
        ;;
      *) found=$(expand "$name" "$file") ;;
    esac
    if [[ -z "$found" || ! -e "$found" ]]; then
      fail "${file#"$bundle"/}: loads $name, which is not in the bundle"
    elif ! inside "$(normal "$found")"; then
      fail "${file#"$bundle"/}: loads $name from outside the bundle"
    fi
  done < <(otool -L "$file" | awk '/^\t/ { sub(/^\t/, ""); sub(/ \(compatibility version.*$/, ""); print }' | sort -u)
done < <(find "$bundle/Contents" -type f -print0)

echo "$checked Mach-O files checked in $bundle"
if [[ $checked -eq 0 ]]; then
  echo "no Mach-O file found"
  exit 1
fi
[[ $failures -eq 0 ]]
