#pragma once

#include <chrono>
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
  // Time without user input after which an unlocked identity locks.
  std::chrono::milliseconds idleLock{std::chrono::minutes(5)};
};

// The record compiled from the build settings.
const Configuration& buildConfiguration();

}  // namespace kiv
