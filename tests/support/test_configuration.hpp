#pragma once

// The settings every test runs with, whatever the build was configured for: a seller with the
// default market origin and the development market key, and the default switches. Only the test
// of the shipped settings reads buildConfiguration().

#include <chrono>
#include <string>
#include <string_view>

#include "kiv_escrow_rehearsal/configuration.hpp"

namespace kiv::fixture {

inline constexpr std::string_view kOrigin = "https://market.kiv.example";

inline Configuration testConfiguration() {
  Configuration configuration;
  configuration.role = "seller";
  configuration.marketOrigin = kOrigin;
  configuration.marketPublicKey = std::string(developmentMarketPublicKey());
  configuration.allowFundingRequests = true;
  configuration.allowPayoutRequests = true;
  configuration.allowResolutionRequests = false;
  configuration.idleLock = std::chrono::minutes(5);
  return configuration;
}

}  // namespace kiv::fixture
