#include "tests/support/document_shapes.hpp"

#include <algorithm>
#include <stdexcept>

#include "kiv_escrow_rehearsal/production_contract.hpp"
#include "kiv_escrow_rehearsal/production_funding.hpp"
#include "kiv_escrow_rehearsal/production_spend.hpp"
#include "kiv_escrow_rehearsal/production_transfer.hpp"
#include "kiv_escrow_rehearsal/production_withdrawal.hpp"
#include "kiv_market_escrow_lab/encoding.hpp"
#include "tests/support/transfer_fixture.hpp"

namespace kiv::fixture {
namespace {

constexpr std::size_t kSnapshotText = 9990;  // under the 10000 of each snapshot text
// Left for the final exact growth: the filling below never quite reaches its budget.
constexpr std::size_t kSlack = 40;

constexpr std::string_view kProse =
    "Hand-thrown stoneware mug, 350 ml, caf\xc3\xa9 glaze; dishwasher safe. ";
// Quotes, a backslash, a tab, a line break, a control character, an accent and an emoji.
constexpr std::string_view kEscapes = "\"q\" \\ a\tb\n\x01 \xc3\xa9\xf0\x9f\x98\x80 ";

// Prefix and number, appended rather than added: GCC 12 at -O3 warns falsely on
// "literal" + std::string.
std::string numbered(std::string_view prefix, std::size_t number) {
  std::string out(prefix);
  out += std::to_string(number);
  return out;
}

std::size_t written(const json::Value& value) {
  return utf16Length(json::compact(value));
}

// `piece` repeated while the text stays within `ownLimit` UTF-16 units and its written form
// (quotes included) within `writtenLimit`.
std::string repeated(std::string_view piece, std::size_t ownLimit, std::size_t writtenLimit) {
  const std::size_t own = utf16Length(piece);
  const std::size_t each = written(json::Value(piece)) - 2;
  if (writtenLimit < 2) return {};
  const std::size_t count = std::min(ownLimit / own, (writtenLimit - 2) / each);
  std::string out;
  out.reserve(count * piece.size());
  for (std::size_t i = 0; i < count; ++i) out += piece;
  return out;
}

// Replaces the text at `path` with `piece` repeated, within the remaining budget.
void fillText(json::Object& contract, std::string_view path, std::string_view piece,
              std::size_t ownLimit, std::size_t& remaining) {
  json::Value& value = member(contract, path);
  const std::size_t before = written(value);
  std::string text = repeated(piece, ownLimit, remaining + before);
  if (text.empty()) return;
  const std::size_t after = written(json::Value(text));
  value = std::move(text);
  remaining = remaining + before - after;
}

// Doubles of every written form: plain decimals, integral values, tiny and huge exponents.
double itemWeight(std::size_t i) {
  switch (i % 5) {
    case 0:
      return 0.125 + double(i % 64) / 8.0;
    case 1:
      return double(i) * 1e-7;
    case 2:
      return -double(i) * 1.5e21;
    case 3:
      return double(i % 90);
    default:
      return 1.0 / double(i + 3);
  }
}

json::Value wideValue(std::size_t i) {
  switch (i % 4) {
    case 0:
      return json::Value(std::int64_t(i) * 37);
    case 1:
      return json::Value(numbered("v", i));
    case 2:
      return json::Value(itemWeight(i));
    default:
      return json::Value(i % 8 == 3);
  }
}

// Adds elements (array) or members (object) made by `make` while the contract's compact text
// stays within `limit`; the last addition that overshoots is taken back.
template <typename Add, typename Remove>
void fillWhile(json::Object& contract, std::size_t limit, Add add, Remove remove) {
  // Grows in steps, measuring the whole text only now and then.
  std::size_t step = 64;
  for (;;) {
    std::size_t added = 0;
    for (; added < step; ++added) add();
    if (written(contract) <= limit) continue;
    for (std::size_t i = 0; i < added; ++i) remove();
    if (step == 1) return;
    step = std::max<std::size_t>(1, step / 4);
  }
}

std::string displayOrCompact(const json::Value& value, std::size_t units) {
  std::string text = json::display(value);
  if (utf16Length(text) > units) text = json::compact(value);
  return padded(std::move(text), units);
}

std::size_t longestContractRequest(const FundingOrder& order) {
  std::size_t longest = 0;
  for (std::string_view role : {"buyer", "seller", "market"}) {
    const json::Object& proof = order.proofs.at(role).get_object();
    longest = std::max(longest, utf16Length(json::compact(Market::contractRequest(
                                    order.contract, proof.at("challenge").get_object()))));
  }
  return longest;
}

constexpr std::size_t kContractTarget =
    ProductionContractReview::kMaxRequestLength - kShortOfCeiling;

}  // namespace

std::string_view shapeName(Shape shape) {
  switch (shape) {
    case Shape::text:
      return "text";
    case Shape::items:
      return "items";
    case Shape::wide:
      return "wide";
    case Shape::escapes:
      return "escapes";
  }
  return "?";
}

std::string_view shapeName(WithdrawalShape shape) {
  switch (shape) {
    case WithdrawalShape::text:
      return "text";
    case WithdrawalShape::items:
      return "items";
    case WithdrawalShape::escapes:
      return "escapes";
    case WithdrawalShape::plainHundreds:
      return "100x100";
  }
  return "?";
}

void shapeContract(json::Object& contract, Shape shape, std::size_t units) {
  std::size_t remaining = units;
  const std::size_t limit = written(contract) + units;
  json::Object& shipping = member(contract, "snapshot/shipping").get_object();
  switch (shape) {
    case Shape::text:
    case Shape::escapes: {
      const std::string_view piece = shape == Shape::text ? kProse : kEscapes;
      for (std::string_view path : {"snapshot/description", "snapshot/terms", "snapshot/title"}) {
        fillText(contract, path, piece, kSnapshotText, remaining);
      }
      fillText(contract, "snapshot/shipping/notes", piece, remaining, remaining);
      return;
    }
    case Shape::items: {
      json::Array& items = (shipping["items"] = json::Array()).get_array();
      fillWhile(
          contract, limit,
          [&] {
            const std::size_t i = items.size();
            items.push_back(json::Object{{"sku", numbered("A", 1000 + i)},
                                         {"qty", std::int64_t(i % 9 + 1)},
                                         {"kg", itemWeight(i)},
                                         {"ok", i % 3 != 0}});
          },
          [&] { items.pop_back(); });
      return;
    }
    case Shape::wide: {
      json::Object& wide = (shipping["dimensions"] = json::Object()).get_object();
      std::size_t next = 0;
      std::vector<std::string> order;
      fillWhile(
          contract, limit,
          [&] {
            // Names out of their sorted order, so that canonical writing has to sort them.
            const std::size_t i = next++;
            std::string name = numbered("m", (i * 7919) % 100003);
            wide.emplace(name, wideValue(i));
            order.push_back(std::move(name));
          },
          [&] {
            wide.erase(order.back());
            order.pop_back();
            --next;
          });
      return;
    }
  }
}

ShapedContract shapedContract(const Market& market, Shape shape) {
  ShapedContract out{market.contractOrder(), {}};
  shapeContract(out.order.contract, shape, kContractTarget - kSlack - out.order.units());
  market.reseal(out.order);
  Market::grow(out.order.contract, kContractTarget - out.order.units());
  market.reseal(out.order);
  out.text = out.order.text();
  if (utf16Length(out.text) != kContractTarget) throw std::logic_error("contract off its size");
  return out;
}

ShapedFunding shapedFunding(const Market& market, Shape shape) {
  ShapedFunding out{market.fundingOrder(), {}};
  shapeContract(out.order.contract, shape,
                kContractTarget - kSlack - longestContractRequest(out.order));
  market.sealContract(out.order);
  Market::grow(out.order.contract, kContractTarget - longestContractRequest(out.order));
  market.sealContract(out.order);
  out.text = displayOrCompact(out.order.request(),
                              ProductionFundingReview::kMaxRequestLength - kShortOfCeiling);
  return out;
}

ShapedPayout shapedPayout(const Market& market, Shape shape) {
  const PayoutMarket payouts(market);
  ShapedPayout out{payouts.payoutOrder(), {}, {}};
  FundingOrder& funding = out.order.funding;
  shapeContract(funding.contract, shape,
                kContractTarget - kSlack - longestContractRequest(funding));
  payouts.sealContract(out.order);
  Market::grow(funding.contract, kContractTarget - longestContractRequest(funding));
  payouts.sealContract(out.order);
  out.request = out.order.request();
  out.text =
      displayOrCompact(out.request, ProductionSpendReview::kMaxRequestLength - kShortOfCeiling);
  return out;
}

std::string shapedTransfer(const ShapedPayout& payout) {
  return displayOrCompact(envelope(payout.request),
                          ProductionTransfer::kMaxLength - kShortOfCeiling);
}

ShapedWithdrawal shapedWithdrawal(WithdrawalShape shape) {
  ShapedWithdrawal out;
  testing::WithdrawalFixture& w = out.fixture;
  constexpr std::size_t kParentCeiling = 100000;  // bytes
  const auto script = [](std::size_t size, std::size_t seed) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = std::uint8_t(i * 31 + seed * 7);
    return bytes;
  };
  // Grows (or shrinks) one output script until the parent has `size` bytes.
  const auto fit = [&](testing::RawOutput& output, std::size_t size) {
    for (int round = 0; round < 3; ++round) {
      const std::size_t have = w.parentBytes().size();
      output.script.resize(output.script.size() + size - have, 0x6a);
    }
    if (w.parentBytes().size() != size) throw std::logic_error("parent off its size");
  };
  const auto hundreds = [&](std::size_t scriptSize) {
    w.parent.inputs.clear();
    w.parent.outputs.clear();
    for (std::size_t i = 0; i < 100; ++i) {
      w.parent.inputs.push_back(
          {Bytes(32, std::uint8_t(i + 1)), std::uint32_t(i), {0xff, 0xff, 0xff, 0xfe}});
      w.parent.outputs.push_back({25000 + i, script(scriptSize, i)});
    }
    w.vout = 57;
    w.parent.outputs[w.vout].script = w.sourceScript;
  };
  switch (shape) {
    case WithdrawalShape::text:
      w.parent.outputs[0].script = script(1000, 1);
      fit(w.parent.outputs[0], kParentCeiling - kShortOfCeiling);
      break;
    case WithdrawalShape::items:
      hundreds(900);
      fit(w.parent.outputs[0], kParentCeiling - kShortOfCeiling);
      break;
    case WithdrawalShape::plainHundreds:
      hundreds(22);
      break;
    case WithdrawalShape::escapes: {
      // Each hex character of the parent is spelled \u00XX: twelve characters per byte.
      const std::size_t others = json::compact(w.request()).size() - 2 * w.parentBytes().size();
      w.parent.outputs[0].script = script(1000, 2);
      fit(w.parent.outputs[0],
          (ProductionWithdrawalReview::kMaxRequest - kShortOfCeiling - others) / 12);
      break;
    }
  }
  const json::Object request = w.request();
  out.requestHash = std::string(json::asText(request.at("requestHash")));
  if (shape == WithdrawalShape::escapes) {
    std::string text = json::compact(request);
    const std::string_view name = "\"parentHex\":\"";
    const std::size_t start = text.find(name) + name.size();
    const std::size_t end = text.find('"', start);
    std::string spelled;
    spelled.reserve((end - start) * 6);
    for (std::size_t i = start; i < end; ++i) {
      spelled += "\\u00";
      spelled += toHex(Bytes{std::uint8_t(text[i])});
    }
    text.replace(start, end - start, spelled);
    out.text = padded(std::move(text), ProductionWithdrawalReview::kMaxRequest - kShortOfCeiling);
  } else if (shape == WithdrawalShape::plainHundreds) {
    out.text = json::display(request);
  } else {
    out.text = displayOrCompact(request, ProductionWithdrawalReview::kMaxRequest - kShortOfCeiling);
  }
  return out;
}

}  // namespace kiv::fixture
