# shellcheck shell=bash
# Sourced by the scripts on macOS: where the libraries without a Homebrew formula are put, and
# the prefixes CMake searches.

# zxcvbn, built by scripts/build-zxcvbn.sh.
kiv_zxcvbn_prefix=${ZXCVBN_PREFIX:-$HOME/.local/opt/zxcvbn-c}

# Homebrew's own prefix (whatever is linked there), the keg-only formulae that CMake would not
# find there, and zxcvbn's prefix, joined as a CMake list.
kiv_macos_prefix_path() {
  local brew_prefix
  brew_prefix=$(brew --prefix)
  printf '%s;%s;%s;%s' "$brew_prefix" "$(brew --prefix qtbase)" "$(brew --prefix openssl@3)" \
    "$kiv_zxcvbn_prefix"
}
