#include "macos/edition_check.hpp"

namespace kiv::host {

namespace {

std::string describe(Edition edition) {
  return std::string(edition.role) + " edition for " + std::string(edition.marketOrigin);
}

}  // namespace

std::optional<std::string> editionMismatch(std::string_view program, Edition host,
                                           Edition library) {
  if (host.role == library.role && host.marketOrigin == library.marketOrigin) return std::nullopt;
  return std::string(program) + " is the " + describe(host) + ", but its App library is the " +
         describe(library) + ". Reinstall one edition so that program and library match.";
}

}  // namespace kiv::host
