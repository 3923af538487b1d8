#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace kiv {

// The four kinds of failure. Screens catch them all and show their own fixed texts; only an
// IdentityProblem's message is ever shown as raised.

// A malformed or mismatching document; the message is the document family's fixed text.
class FormatError : public std::runtime_error {
 public:
  explicit FormatError(const std::string& message) : std::runtime_error(message) {}
};

// A precondition that does not hold, or an internal diagnostic.
class StateError : public std::runtime_error {
 public:
  explicit StateError(const std::string& message) : std::runtime_error(message) {}
};

// Malformed input handed to the key-store client.
class ArgumentError : public std::runtime_error {
 public:
  explicit ArgumentError(const std::string& message) : std::runtime_error(message) {}
};

enum class IdentityProblem {
  passphrase,
  backup,
  role,
  origin,
  format,
  decrypt,
  read,
  write,
  verifyWrite,
};

// The member's name, as in "IdentityProblem." + name.
std::string_view name(IdentityProblem problem);
// The user-facing text the home screen shows.
std::string_view message(IdentityProblem problem);

class IdentityFailure : public std::runtime_error {
 public:
  explicit IdentityFailure(IdentityProblem problem);
  IdentityProblem problem() const noexcept { return problem_; }

 private:
  IdentityProblem problem_;
};

// A JSON value of the wrong kind met while reading a document (not one of the four kinds:
// it is what a typed read of an untyped value raises).
class TypeError : public std::runtime_error {
 public:
  explicit TypeError(const std::string& message) : std::runtime_error(message) {}
};

// The cryptographic facility's own failure: an invalid key or point, malformed DER.
class CryptoError : public std::runtime_error {
 public:
  explicit CryptoError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace kiv
