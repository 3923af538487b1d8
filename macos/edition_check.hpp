#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kiv::host {

// What tells two editions apart: the role they sign for and the market they serve.
struct Edition {
  std::string_view role;
  std::string_view marketOrigin;
};

// Nothing when the library was built for the host program's own edition; otherwise the line
// that refuses the start, naming both editions.
std::optional<std::string> editionMismatch(std::string_view program, Edition host, Edition library);

}  // namespace kiv::host
