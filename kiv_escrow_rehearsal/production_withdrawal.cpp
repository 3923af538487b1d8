/*
 * Checks a withdrawal request against what the user typed and the open identity's key, rebuilds
 * its one-input, one-output transaction, and signs that rebuilt transaction. parse and check both
 * run verify, but only parse keeps the resulting review; check discards it and just passes or
 * throws. verify goes from the exact set of members to the request hash, the fee, the parent
 * transaction and finally the rebuilt bytes, each step relying on the ones before. reviewJson,
 * amounts and sign then read the stored request, transaction, input amount and source script
 * without checking them against each other again.
 */
#include "kiv_escrow_rehearsal/production_withdrawal.hpp"

#include <array>
#include <vector>

#include "kiv_escrow_rehearsal/compact_length.hpp"
#include "kiv_escrow_rehearsal/shared_validators.hpp"
#include "kiv_market_escrow_lab/bech32.hpp"
#include "kiv_market_escrow_lab/errors.hpp"
#include "kiv_market_escrow_lab/unified_digest.hpp"

namespace kiv {
namespace {

using Review = ProductionWithdrawalReview;

constexpr std::string_view kSchema = "kiv-production-withdrawal-request-v1";
constexpr std::string_view kSignedSchema = "kiv-production-withdrawal-signed-v1";
constexpr std::int64_t kMaxFeeCeiling = 10000;
constexpr std::int64_t kMaxSats = 2100000000000000;
constexpr std::int64_t kDust = 546;
constexpr std::size_t kMinParentBytes = 10;
// In hex this is 200000 characters, which leaves 20000 of kMaxRequest's 220000 units for the other
// members.
constexpr std::size_t kMaxParentBytes = 100000;
constexpr std::size_t kMaxParentItems = 100;

// Serves both as the exact set of members a request must have and as the input to its hash, so a
// key added or removed here changes which requests are accepted and what their digest is. The
// listing order is free, because unhashedDigest sorts it.
constexpr std::array<std::string_view, 13> kKeys{
    "schema",    "chainProfile", "origin", "role",       "publicKey",   "destination", "feeSats",
    "parentHex", "vout",         "parent", "outputSats", "unsignedHex", "requestHash"};

// Both arrays are in wire order, least significant byte first: version 2 and sequence 0xfffffffe.
constexpr std::array<std::uint8_t, 4> kVersion{0x02, 0x00, 0x00, 0x00};
constexpr std::array<std::uint8_t, 4> kSequence{0xfe, 0xff, 0xff, 0xff};

std::string_view text(const json::Object& object, std::string_view key) {
  return json::asText(json::at(object, key));
}

// ^[1-9][0-9]{0,4}$ as its value, or nothing.
std::optional<std::int64_t> feeValue(std::string_view value) {
  // Five digits at most, so the sum below cannot overflow. "0" and "0500" are refused, which makes
  // each accepted value have one spelling; "99999" passes here and is left to the caller's
  // ceiling.
  if (value.empty() || value.size() > 5 || value[0] < '1' || value[0] > '9') return std::nullopt;
  std::int64_t out = 0;
  for (const char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    out = out * 10 + (c - '0');
  }
  return out;
}

// The digest of the request without requestHash, its members (exactly kKeys, checked before)
// streamed in canonical order instead of copied into an object of their own. A parentHex already
// read as lowercase hex has nothing to escape and goes in as it stands: the writer would scan
// its 200000 characters for nothing.
std::string unhashedDigest(const json::Object& request, bool plainParentHex) {
  static const std::vector<std::string_view> order = json::sortedKeys(kKeys, "requestHash");
  json::CanonicalHasher hasher;
  for (std::string_view key : order) {
    if (plainParentHex && key == "parentHex") {
      hasher.plainStringMember(key, text(request, key));
    } else {
      hasher.member(key, request.at(key));
    }
  }
  return hasher.finish();
}

}  // namespace

// The single message tells the caller that something disagreed, not which check failed.
void Review::need(bool condition) {
  if (!condition) throw FormatError(kMismatch);
}

Bytes Review::le(std::uint64_t value, std::size_t count) {
  Bytes out;
  for (std::size_t i = 0; i < count; ++i) {
    // Past the eighth byte zeros are written, since shifting a 64-bit value by 64 or more is
    // undefined. For example, 258 in four bytes gives 02 01 00 00.
    out.push_back(i < 8 ? static_cast<std::uint8_t>(value >> (8 * i)) : 0);
  }
  return out;
}

std::string Review::destinationScript(std::string_view address) {
  const std::optional<Bytes> program = bech32::segwitV0Program("bc", address);
  need(program.has_value());
  // The result is hex of OP_0 and a push of the program: "0014" and 40 digits for 20 bytes, "0020"
  // and 64 digits for 32. addressAid tells the types apart by that prefix.
  return toHex(tx::encodeScript({tx::op(0x00), tx::pushData(*program)}));
}

std::optional<Review::AddressAid> Review::addressAid(std::string_view address) {
  std::string script;
  try {
    script = destinationScript(address);
  } catch (const FormatError&) {
    return std::nullopt;
  }
  AddressAid aid;
  if (script.starts_with("0014")) {
    aid.type = "P2WPKH";
  } else if (script.starts_with("0020")) {
    aid.type = "P2WSH";
  } else {
    return std::nullopt;
  }
  // substr stops at the end of the text, so the last group may be shorter: 42 characters give ten
  // groups of four and one of two.
  for (std::size_t i = 0; i < address.size(); i += 4) {
    if (i != 0) aid.grouped += ' ';
    aid.grouped += address.substr(i, 4);
  }
  return aid;
}

Review Review::parse(const Configuration& configuration, std::string_view requestText,
                     std::string_view destination, std::string_view requestHash,
                     std::string_view feeCeiling, std::string_view publicKey) {
  // UTF-8 never takes fewer bytes than UTF-16 takes units, so a byte count within the limit
  // settles it and the units are counted only for longer text.
  need(requestText.size() <= kMaxRequest || utf16Length(requestText) <= kMaxRequest);
  std::optional<json::Value> parsed = json::read(requestText);
  need(parsed.has_value());
  // Called for its check alone; the value must be known to be an object before its storage is
  // moved out.
  json::asObject(*parsed);
  // Moved, not copied: the request keeps the reader's storage, its parent text included.
  Review review(std::move(parsed->get_object()));
  // The request passed in is the review's own member. That works because verify only reads it and
  // writes the review's other fields.
  verify(configuration, review.request_, destination, requestHash, feeCeiling, publicKey, review);
  return review;
}

void Review::check(const Configuration& configuration, const json::Object& request,
                   std::string_view destination, std::string_view requestHash,
                   std::string_view feeCeiling, std::string_view publicKey) {
  need(json::measureCompact(request).units <= kMaxRequest);
  Review review;
  verify(configuration, request, destination, requestHash, feeCeiling, publicKey, review);
}

void Review::verify(const Configuration& configuration, const json::Object& request,
                    std::string_view destination, std::string_view requestHash,
                    std::string_view feeCeiling, std::string_view publicKey, Review& review) {
  // Must come first: the direct request.at calls here and in unhashedDigest count on every key
  // being present.
  validators::exact(request, std::span<const std::string_view>(kKeys));

  need(text(request, "schema") == kSchema);
  need(validators::digest(json::at(request, "chainProfile")) ==
       json::productionChainProfileDigest());
  need(namesParticipant(configuration.role));
  need(text(request, "role") == configuration.role);
  need(isLowerHex(publicKey, 66) && text(request, "publicKey") == publicKey);
  need(isMarketOrigin(configuration.marketOrigin) &&
       text(request, "origin") == configuration.marketOrigin);
  need(text(request, "destination") == destination);

  // The hash copied separately must equal both the one the request states and, below, the one
  // computed from its content, so changing any member breaks the match.
  need(isLowerHex(requestHash, 64) && text(request, "requestHash") == requestHash);
  // The parent's bytes, when its text is lowercase hex; its other checks come in their turn.
  const json::Value& parentHexValue = request.at("parentHex");
  std::optional<Bytes> parentBytes;
  if (parentHexValue.is_string())
    parentBytes = fromLowerHex(json::textOf(parentHexValue.get_string()));
  need(unhashedDigest(request, parentBytes.has_value()) == requestHash);

  const std::optional<std::int64_t> ceiling = feeValue(feeCeiling);
  // The typed ceiling is itself capped, so a mistyped "50000" is refused even when the request's
  // fee is small.
  need(ceiling && *ceiling <= kMaxFeeCeiling);
  const std::optional<std::int64_t> fee = feeValue(text(request, "feeSats"));
  need(fee && *fee <= *ceiling);

  const std::string_view parentHex = text(request, "parentHex");
  need(parentHex.size() % 2 == 0 && parentHex.size() >= 2 * kMinParentBytes &&
       parentHex.size() <= 2 * kMaxParentBytes);
  // Lowercase hex, so the bytes stand for the text; and the one encoding of what they hold.
  need(parentBytes.has_value());
  // Read in place: the parent's scripts stay views into its bytes, which outlive them here.
  tx::TransactionView parent;
  try {
    parent = tx::viewCanonical(*parentBytes);
  } catch (const FormatError&) {
    // Turns a decoding failure into the common mismatch error.
    need(false);
  }
  need(parent.inputCount != 0 && parent.inputCount <= kMaxParentItems);
  need(!parent.outputs.empty() && parent.outputs.size() <= kMaxParentItems);

  // An integer beyond the signed range is still an integer, just not an output index.
  const json::Value& voutValue = json::at(request, "vout");
  // Compared while still unsigned, before asInteger reads the value as a signed number.
  need(!voutValue.is_uint64() || voutValue.get_uint64() < parent.outputs.size());
  const std::int64_t vout = json::asInteger(voutValue);
  need(vout >= 0 && static_cast<std::uint64_t>(vout) < parent.outputs.size());
  const tx::TransactionView::Output& spent = parent.outputs[static_cast<std::size_t>(vout)];

  // Computed from the parent's bytes; the txid the request states is only compared with it, and
  // the rebuilt input uses this one.
  const tx::Txid parentId = tx::transactionIdBytes(parent);
  const std::string source = toHex(tx::p2wpkhScript(fromHex(publicKey)));

  const json::Object& parentMembers = json::asObject(json::at(request, "parent"));
  validators::exact(parentMembers, {"txid", "valueSats", "scriptPubKey"});
  need(tx::txidFromHex(text(parentMembers, "txid")) == parentId);
  // The spent output must pay to the identity's own key, as this key is the only one sign will
  // use.
  need(toHex(spent.script) == source);
  need(text(parentMembers, "scriptPubKey") == source);
  need(text(parentMembers, "valueSats") == std::to_string(spent.amount));

  need(spent.amount <= kMaxSats);
  const std::int64_t received = spent.amount - *fee;
  // With 1000 spent, a fee of 454 leaves 546 and passes, while 455 leaves 545 and is refused. This
  // also turns away an output smaller than the fee.
  need(received >= kDust);
  need(text(request, "outputSats") == std::to_string(received));

  const std::string target = destinationScript(destination);
  // Refuses a withdrawal that would pay back to the script it spends from.
  need(target != source);

  tx::Transaction rebuilt;
  rebuilt.version = kVersion;
  rebuilt.inputs.push_back({.previousTxid = parentId,
                            .outputIndex = static_cast<std::uint32_t>(vout),
                            .scriptSig = {},
                            .sequence = kSequence,
                            .witness = {}});
  rebuilt.outputs.push_back({.amount = received, .script = fromHex(target)});
  // The request's transaction is never decoded, only compared as text with the one built here, so
  // an extra output or a different sequence cannot go unnoticed.
  need(toHex(tx::encode(rebuilt)) == text(request, "unsignedHex"));

  // Stored only after the last check, so a failure leaves these fields untouched.
  review.transaction_ = std::move(rebuilt);
  review.inputSats_ = static_cast<std::uint64_t>(spent.amount);
  review.sourceScript_ = source;
}

std::string Review::reviewJson() const {
  const json::Object& parent = json::asObject(json::at(request_, "parent"));
  json::Object shown;
  shown["network"] = "KIV Blake2b mainnet";
  shown["role"] = json::at(request_, "role");
  shown["sourceTxid"] = json::at(parent, "txid");
  shown["sourceOutput"] = json::at(request_, "vout");
  shown["inputSats"] = json::at(parent, "valueSats");
  shown["destination"] = json::at(request_, "destination");
  shown["receiveSats"] = json::at(request_, "outputSats");
  shown["feeSats"] = json::at(request_, "feeSats");
  shown["requestHash"] = json::at(request_, "requestHash");
  // Fixed at false: the checks use the request and its parent bytes and look nothing up on the
  // chain.
  shown["liveConfirmationsVerifiedByPhone"] = false;
  return json::display(shown);
}

std::vector<SatsFact> Review::amounts() const {
  const auto input = static_cast<std::int64_t>(inputSats_);
  const std::int64_t received = transaction_.outputs.front().amount;
  // The fee is derived, not read from the request, yet equals feeSats because verify set received
  // to the spent amount less that fee: 50000 in and 49000 received show 1000.
  return {{"Spent amount", input}, {"Receive amount", received}, {"Network fee", input - received}};
}

json::Object Review::sign(const crypto::PrivateKey& privateKey, bool confirmed,
                          bool recoveryVerified) const {
  try {
    const std::string_view publicKey = text(request_, "publicKey");
    // Both confirmations and the matching key are required before any digest is computed.
    need(confirmed && recoveryVerified && privateKey.publicKey().hex() == publicKey);

    // The P2PKH form of the key hash is what a P2WPKH spend commits to: OP_DUP OP_HASH160
    // <hash> OP_EQUALVERIFY OP_CHECKSIG.
    const Bytes scriptCode =
        tx::encodeScript({tx::op(0x76), tx::op(0xa9),
                          tx::pushData(fromHex(std::string_view(sourceScript_).substr(4))),
                          tx::op(0x88), tx::op(0xac)});

    // One amount and one script, matching the single input signed at index 0.
    const std::array<std::uint64_t, 1> amounts{inputSats_};
    const std::array<Bytes, 1> scripts{fromHex(sourceScript_)};
    const crypto::Hash256 digest = escrowDigest(transaction_, 0, scriptCode, amounts, scripts);

    Bytes signature = crypto::signWithHashType(privateKey, digest, kUnifiedSighash);
    // The hash type is the last byte; it is checked and removed, so that what is verified and
    // returned is the bare DER signature.
    need(!signature.empty() && signature.back() == kUnifiedSighash);
    signature.pop_back();
    need(crypto::verifyDer(crypto::PublicKey::parseHex(publicKey), digest, signature));

    json::Object out;
    out["schema"] = kSignedSchema;
    out["requestHash"] = json::at(request_, "requestHash");
    out["publicKey"] = publicKey;
    out["signature"] = base64Encode(signature);
    return out;
  } catch (const std::exception&) {
    // Any failure, including one from the crypto calls, reaches the caller as the same mismatch
    // error.
    throw FormatError(kMismatch);
  }
}

}  // namespace kiv
