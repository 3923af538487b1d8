#pragma once

#include <stdexcept>
#include <string>

namespace kiv {

// Failures raised by the layers below the identity. Screens catch them all and show their own
// fixed texts; the fourth kind, IdentityFailure, belongs to the identity layer with the texts
// the home screen shows for it.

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
