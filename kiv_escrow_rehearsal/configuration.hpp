#pragma once

#include <string>

namespace kiv {

// The application configuration: fixed when the program is built, one record per process.
// Core functions take it as a parameter, so tests and tools can use other settings.
struct Configuration {
  std::string role;
  std::string marketOrigin;
  std::string marketPublicKey;
  bool allowFundingRequests = true;
  bool allowPayoutRequests = true;
  bool allowResolutionRequests = false;
};

// The record compiled from the build settings.
const Configuration& buildConfiguration();

}  // namespace kiv
