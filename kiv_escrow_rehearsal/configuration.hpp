#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "kiv_escrow_rehearsal/role.hpp"

namespace kiv {

// The application configuration: fixed when the program is built, one record per process.
// Core functions take it as a parameter, so tests and tools can use other settings.
struct Configuration {
  // The role as the build settings spell it. It stays text because a build may name no role at
  // all, which the application answers with its configuration-invalid screen; code compares
  // parseRole(role).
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

// The market key that development builds pin by default. Its private key is derived from a
// published phrase, so anyone can sign as that market.
std::string_view developmentMarketPublicKey();

// A build that pins the development key must say so where the user sees it.
inline bool usesDevelopmentMarketKey(const Configuration& configuration) {
  return configuration.marketPublicKey == developmentMarketPublicKey();
}

}  // namespace kiv
