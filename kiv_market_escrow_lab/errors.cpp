#include "kiv_market_escrow_lab/errors.hpp"

namespace kiv {

std::string_view name(IdentityProblem problem) {
  switch (problem) {
    case IdentityProblem::passphrase:
      return "passphrase";
    case IdentityProblem::backup:
      return "backup";
    case IdentityProblem::role:
      return "role";
    case IdentityProblem::origin:
      return "origin";
    case IdentityProblem::format:
      return "format";
    case IdentityProblem::decrypt:
      return "decrypt";
    case IdentityProblem::read:
      return "read";
    case IdentityProblem::write:
      return "write";
    case IdentityProblem::verifyWrite:
      return "verifyWrite";
  }
  return "format";
}

std::string_view message(IdentityProblem problem) {
  switch (problem) {
    case IdentityProblem::passphrase:
      return "Enter the original backup passphrase (16\u20131024 UTF-8 bytes). Switching apps "
             "clears this field.";
    case IdentityProblem::backup:
      return "Paste the complete encrypted recovery JSON from your saved backup.";
    case IdentityProblem::role:
      return "This backup belongs to a different role. Use the matching buyer or seller TEST app.";
    case IdentityProblem::origin:
      return "This backup belongs to a different site configuration. Keep it; do not edit its "
             "contents.";
    case IdentityProblem::format:
      return "The backup format or contents are not valid for this app. Keep the original saved "
             "copy.";
    case IdentityProblem::decrypt:
      return "The backup could not be decrypted. The passphrase may differ or the backup may be "
             "damaged. Neither was changed.";
    case IdentityProblem::read:
      return "Secure storage could not be read. Keep the app installed and preserve your backup.";
    case IdentityProblem::write:
      return "Secure storage could not save the identity. Keep your backup and reopen the app "
             "before retrying.";
    case IdentityProblem::verifyWrite:
      return "The saved identity could not be read back. Keep your backup and reopen the app; do "
             "not create another identity.";
  }
  return {};
}

IdentityFailure::IdentityFailure(IdentityProblem problem)
    : std::runtime_error("Identity check: " + std::string(name(problem))), problem_(problem) {}

}  // namespace kiv
