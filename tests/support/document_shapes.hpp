#pragma once

// Valid documents close under each review's ceiling, in the shapes that cost a reader and a
// writer differently: long texts, many small items, one wide object, and texts full of
// characters that must be escaped. The same documents feed the answer checks and the
// benchmarks.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "kiv_escrow_rehearsal/shared_order.hpp"
#include "tests/support/market_fixture.hpp"
#include "tests/support/spend_fixture.hpp"
#include "tests/support/withdrawal_fixture.hpp"

namespace kiv::fixture {

enum class Shape { text, items, wide, escapes };
inline constexpr std::array<Shape, 4> kShapes = {Shape::text, Shape::items, Shape::wide,
                                                 Shape::escapes};
std::string_view shapeName(Shape shape);

// How far under its ceiling each text ends.
inline constexpr std::size_t kShortOfCeiling = 10;

// Gives the contract's snapshot texts and its free shipping member the shape, adding at most
// `units` characters to the contract's compact text. Seal afterwards.
void shapeContract(json::Object& contract, Shape shape, std::size_t units);

struct ShapedContract {
  ContractOrder order;
  std::string text;  // compact, 10 characters under the contract ceiling
};
ShapedContract shapedContract(const Market& market, Shape shape);

// A funding request whose longest rebuilt contract request is 10 characters under the
// contract ceiling, indented where that fits, padded to 10 under the funding ceiling.
struct ShapedFunding {
  FundingOrder order;
  std::string text;
};
ShapedFunding shapedFunding(const Market& market, Shape shape);

// A payout request with its contract as above, padded to 10 under the payout ceiling.
struct ShapedPayout {
  PayoutOrder order;
  json::Object request;
  std::string text;
};
ShapedPayout shapedPayout(const Market& market, Shape shape);

// The shaped payout request in a signer envelope padded to 10 under the envelope ceiling.
std::string shapedTransfer(const ShapedPayout& payout);

// Withdrawal parents: one long output script (text), 100 inputs and 100 outputs filling the
// parent (items), a parent whose hex the request spells as \u escapes (escapes), and 100
// inputs and 100 outputs of ordinary size (`plainHundreds`). A withdrawal request has no
// member that could be a wide object. Request texts are padded to 10 under the ceiling.
enum class WithdrawalShape { text, items, escapes, plainHundreds };
inline constexpr std::array<WithdrawalShape, 4> kWithdrawalShapes = {
    WithdrawalShape::text, WithdrawalShape::items, WithdrawalShape::escapes,
    WithdrawalShape::plainHundreds};
std::string_view shapeName(WithdrawalShape shape);

struct ShapedWithdrawal {
  testing::WithdrawalFixture fixture;
  std::string requestHash;
  std::string text;
};
ShapedWithdrawal shapedWithdrawal(WithdrawalShape shape);

}  // namespace kiv::fixture
