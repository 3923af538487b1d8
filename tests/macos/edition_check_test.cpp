#include "macos/edition_check.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kiv::host {
namespace {

constexpr Edition kSeller{"seller", "https://market.kiv.example"};

TEST(EditionCheckTest, StartsOnlyWithTheLibraryOfItsOwnEdition) {
  EXPECT_EQ(editionMismatch("KIV_Signer_SELLER", kSeller, kSeller), std::nullopt);
  // Exact comparison: a near miss is another edition, not a spelling of this one.
  const Edition others[] = {
      {"buyer", "https://market.kiv.example"},  {"seller", "https://market.example"},
      {"buyer", "https://market.example"},      {"seller", "https://market.kiv.example:8443"},
      {"Seller", "https://market.kiv.example"}, {"", ""},
  };
  for (const Edition& other : others) {
    SCOPED_TRACE(std::string(other.role) + " " + std::string(other.marketOrigin));
    EXPECT_NE(editionMismatch("KIV_Signer_SELLER", kSeller, other), std::nullopt);
    EXPECT_NE(editionMismatch("KIV_Signer_SELLER", other, kSeller), std::nullopt);
  }
}

TEST(EditionCheckTest, RefusalNamesBothEditions) {
  EXPECT_EQ(editionMismatch("KIV_Signer_SELLER", kSeller, {"buyer", "https://market.example"}),
            "KIV_Signer_SELLER is the seller edition for https://market.kiv.example, but its App "
            "library is the buyer edition for https://market.example. Reinstall one edition so "
            "that program and library match.");
}

}  // namespace
}  // namespace kiv::host
