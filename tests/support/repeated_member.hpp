#pragma once
// Documents that name one member twice, for the readers that must refuse them.
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kiv::fixture {

// The compact text with the first member called `name` written twice, with the same value, so
// that a reader keeping either value sees the valid document.
inline std::string withRepeatedMember(const std::string& text, std::string_view name) {
  const std::string quoted = "\"" + std::string(name) + "\":";
  const std::size_t at = text.find(quoted);
  if (at == std::string::npos) throw std::logic_error("no member " + std::string(name));
  // The end of the value: scalars run to the next separator, texts and containers are skipped
  // as a whole.
  std::size_t end = at + quoted.size();
  int depth = 0;
  bool inText = false;
  for (; end < text.size(); ++end) {
    const char c = text[end];
    if (inText) {
      if (c == '\\') {
        ++end;
      } else if (c == '"') {
        inText = false;
        if (depth == 0) break;
      }
    } else if (c == '"') {
      inText = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (depth == 0) {
        --end;
        break;
      }
      if (--depth == 0) break;
    } else if (c == ',' && depth == 0) {
      --end;
      break;
    }
  }
  ++end;
  return text.substr(0, at) + text.substr(at, end - at) + "," + text.substr(at);
}

}  // namespace kiv::fixture
