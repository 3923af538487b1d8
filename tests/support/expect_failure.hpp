#pragma once

#include <gtest/gtest.h>

#include <string>

#include "kiv_market_escrow_lab/errors.hpp"

namespace kiv::fixture {

// The action fails with a format error carrying exactly `message`.
template <typename Action>
::testing::AssertionResult failsWith(Action&& action, const std::string& message) {
  try {
    action();
  } catch (const FormatError& e) {
    if (e.what() == message) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "format error \"" << e.what() << "\", expected \"" << message << "\"";
  } catch (const std::exception& e) {
    return ::testing::AssertionFailure()
           << "other failure \"" << e.what() << "\", expected \"" << message << "\"";
  }
  return ::testing::AssertionFailure() << "no failure, expected \"" << message << "\"";
}

}  // namespace kiv::fixture
