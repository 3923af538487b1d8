#include "kiv_market_escrow_lab/secret.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <vector>

namespace kiv {
namespace {

// A secret is never made from bytes by accident, only by an explicit copy.
static_assert(!std::is_convertible_v<std::span<const std::uint8_t>, SecretBytes>);
static_assert(!std::is_copy_constructible_v<SecretBytes>);

// What each released buffer held at the moment it went back.
struct Release {
  const std::uint8_t* data;
  std::size_t size;
  bool zeroed;
};

std::vector<Release>& releases() {
  static std::vector<Release> seen;
  return seen;
}

void record(std::span<const std::uint8_t> bytes) noexcept {
  const bool zeroed =
      std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
  releases().push_back({bytes.data(), bytes.size(), zeroed});
}

class SecretBytesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    releases().clear();
    releases().reserve(16);
    SecretBytes::watchReleases(record);
  }
  void TearDown() override { SecretBytes::watchReleases(nullptr); }

  static void expectOneWipedRelease(const std::uint8_t* data, std::size_t size) {
    ASSERT_EQ(releases().size(), 1u);
    EXPECT_EQ(releases()[0].data, data);
    EXPECT_EQ(releases()[0].size, size);
    EXPECT_TRUE(releases()[0].zeroed);
  }
};

TEST_F(SecretBytesTest, CopiesItsSourceAndReadsBackAsText) {
  std::array<std::uint8_t, 3> source{0x61, 0x62, 0x63};
  const SecretBytes copied(source);
  source.fill(0);
  EXPECT_EQ(copied.view(), "abc");

  const SecretBytes text = SecretBytes::fromText("pass phrase\xe2\x82\xac");
  EXPECT_EQ(text.size(), 14u);
  EXPECT_EQ(text.view(), "pass phrase\xe2\x82\xac");
  EXPECT_TRUE(SecretBytes::fromText("").empty());
}

TEST_F(SecretBytesTest, DestructionWipesTheBufferBeforeReleasingIt) {
  const std::uint8_t* data = nullptr;
  {
    SecretBytes secret = SecretBytes::fromText("a private passphrase of mine");
    data = secret.data();
  }
  expectOneWipedRelease(data, 28);

  releases().clear();
  try {
    const SecretBytes secret = SecretBytes::fromText("held while something fails");
    data = secret.data();
    throw std::runtime_error("failure");
  } catch (const std::runtime_error&) {
  }
  expectOneWipedRelease(data, 26);
}

TEST_F(SecretBytesTest, WipeReleasesAtOnceAndOnlyOnce) {
  SecretBytes secret(32);
  std::fill(secret.bytes().begin(), secret.bytes().end(), std::uint8_t{0xa5});
  const std::uint8_t* data = secret.data();
  secret.wipe();
  EXPECT_TRUE(secret.empty());
  EXPECT_EQ(secret.data(), nullptr);
  secret.wipe();
  expectOneWipedRelease(data, 32);
}

TEST_F(SecretBytesTest, MovingHandsTheBufferOverAndLeavesTheSourceEmpty) {
  SecretBytes source = SecretBytes::fromText("moved, not copied");
  const std::uint8_t* data = source.data();
  SecretBytes target(std::move(source));
  EXPECT_TRUE(source.empty());
  EXPECT_EQ(source.data(), nullptr);
  EXPECT_EQ(target.data(), data);
  EXPECT_EQ(target.view(), "moved, not copied");
  EXPECT_TRUE(releases().empty());

  // Assignment wipes what the target held and takes the source's buffer as it is.
  SecretBytes other = SecretBytes::fromText("replaced");
  const std::uint8_t* replaced = other.data();
  other = std::move(target);
  EXPECT_TRUE(target.empty());
  EXPECT_EQ(other.data(), data);
  expectOneWipedRelease(replaced, 8);

  auto& self = other;
  other = std::move(self);
  EXPECT_EQ(other.view(), "moved, not copied");
  EXPECT_EQ(releases().size(), 1u);
}

}  // namespace
}  // namespace kiv
