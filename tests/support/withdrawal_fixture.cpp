/*
 * Encodes segwit addresses and builds a withdrawal request from the fixture's fields. The parent
 * bytes, its txid, the withdrawal transaction and the request are worked out anew on each call, so
 * a change of the amount, fee or output index reaches all that depends on it. The public key, the
 * source script and the destination's script are plain fields, and a test that changes the
 * identity or the destination has to set them to match.
 */
#include "tests/support/withdrawal_fixture.hpp"

#include <vector>

namespace kiv::testing {

std::string bech32Encode(const std::string& prefix, const std::vector<std::uint8_t>& values,
                         bool bech32m) {
  static constexpr char kAlphabet[] = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";
  static constexpr std::uint32_t kGenerator[5] = {0x3b6a57b2, 0x26508e6d, 0x1ea119fa, 0x3d4233dd,
                                                  0x2a1462b3};
  std::vector<std::uint8_t> checked;
  // The checksum covers the prefix as its high bits, a zero and its low five bits, so 'b' (0x62)
  // gives 3 and later 2. The six zeros at the end hold the place of the checksum.
  for (const char c : prefix) checked.push_back(std::uint8_t(c >> 5));
  checked.push_back(0);
  for (const char c : prefix) checked.push_back(std::uint8_t(c & 31));
  checked.insert(checked.end(), values.begin(), values.end());
  checked.insert(checked.end(), 6, 0);
  std::uint32_t check = 1;
  for (const std::uint8_t value : checked) {
    // The register holds 30 bits. The five that the shift would push out choose which generators
    // are mixed back in.
    const std::uint32_t top = check >> 25;
    check = (check & 0x1ffffff) << 5 ^ value;
    for (int i = 0; i < 5; ++i) {
      if (top >> i & 1) check ^= kGenerator[i];
    }
  }
  // This final constant is the only difference between bech32 and bech32m.
  check ^= bech32m ? 0x2bc830a3 : 1;
  std::string out = prefix + "1";
  // Values must be below 32, as they index the alphabet.
  for (const std::uint8_t value : values) out.push_back(kAlphabet[value]);
  for (int i = 0; i < 6; ++i) out.push_back(kAlphabet[check >> 5 * (5 - i) & 31]);
  return out;
}

std::string segwitAddress(const std::string& prefix, std::uint8_t version, const Bytes& program,
                          bool bech32m, std::uint8_t padding) {
  // The version is a 5-bit value of its own and is not regrouped with the program.
  std::vector<std::uint8_t> values{version};
  std::uint32_t accumulator = 0;
  int bits = 0;
  for (const std::uint8_t byte : program) {
    // At most four bits are left over from the previous byte, so twelve bits are enough.
    accumulator = (accumulator << 8 | byte) & 0xfff;
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      values.push_back(std::uint8_t(accumulator >> bits & 31));
    }
  }
  // A 20-byte program splits evenly into 32 values, and `padding` has no effect. A 32-byte program
  // leaves one bit over, so padding values up to 15 touch just the four free bits.
  if (bits > 0) values.push_back(std::uint8_t((accumulator << (5 - bits) & 31) | (padding & 31)));
  return bech32Encode(prefix, values, bech32m);
}

WithdrawalFixture::WithdrawalFixture() : identity(keyFromByte(0x5e)) {
  configuration = fixture::testConfiguration();
  publicKey = identity.publicKey().hex();
  const auto& point = identity.publicKey().bytes();
  const crypto::Hash160 program = crypto::hash160(Bytes(point.begin(), point.end()));
  sourceScript = concat({{0x00, 0x14}, Bytes(program.begin(), program.end())});

  // Output 1 pays the identity, in line with the default vout. The input and output 0 are fixed
  // filler.
  parent.inputs.push_back({Bytes(32, 0x9c), 3, {0xff, 0xff, 0xff, 0xff}});
  parent.outputs.push_back({250000, concat({{0x00, 0x14}, Bytes(20, 0xb1)})});
  parent.outputs.push_back({spentSats, sourceScript});
}

Bytes WithdrawalFixture::parentBytes() const {
  return parentBytes(witnessParent);
}

Bytes WithdrawalFixture::parentBytes(bool witnessForm) const {
  RawTransaction body = parent;
  // Works on a copy, so that a spentSats changed after construction shows in the parent bytes and
  // the txid while `parent` itself stays as it was.
  for (RawOutput& output : body.outputs) {
    if (output.script == sourceScript) output.amount = spentSats;
  }
  const Bytes plain = body.serialise();
  if (!witnessForm) return plain;
  // version, marker and flag, the body, one witness item per input, the lock time
  Bytes out = concat({Bytes(plain.begin(), plain.begin() + 4),
                      {0x00, 0x01},
                      Bytes(plain.begin() + 4, plain.end() - 4)});
  // Each input gets one witness item of two bytes: count 01, length 02, then ab cd.
  for (std::size_t i = 0; i < body.inputs.size(); ++i)
    out = concat({out, {0x01, 0x02, 0xab, 0xcd}});
  return concat({out, Bytes(plain.end() - 4, plain.end())});
}

// Hashes the non-witness form whatever witnessParent says, so both forms of the parent have the
// same txid.
std::string WithdrawalFixture::parentTxid() const {
  const crypto::Hash256 once = crypto::sha256(parentBytes(false));
  const crypto::Hash256 twice = crypto::sha256(once);
  return toHex(Bytes(twice.rbegin(), twice.rend()));
}

// With the defaults, 100000 - 1500 = 98500. The fee must not exceed spentSats, since the
// subtraction is unsigned.
std::uint64_t WithdrawalFixture::receivedSats() const {
  return spentSats - std::stoull(feeSats);
}

RawTransaction WithdrawalFixture::withdrawal() const {
  RawTransaction out;
  const Bytes display = fromHex(parentTxid());
  // parentTxid() is in display order and is turned back to the byte order of a serialised input.
  out.inputs.push_back({Bytes(display.rbegin(), display.rend()), vout, {0xfe, 0xff, 0xff, 0xff}});
  out.outputs.push_back({receivedSats(), destinationScript});
  return out;
}

json::Object WithdrawalFixture::request() const {
  json::Object request;
  request["schema"] = "kiv-production-withdrawal-request-v1";
  request["chainProfile"] = json::productionChainProfile();
  request["origin"] = configuration.marketOrigin;
  request["role"] = configuration.role;
  request["publicKey"] = publicKey;
  request["destination"] = destination;
  request["feeSats"] = feeSats;
  request["parentHex"] = toHex(parentBytes());
  request["vout"] = vout;
  json::Object spent;
  spent["txid"] = parentTxid();
  spent["valueSats"] = std::to_string(spentSats);
  spent["scriptPubKey"] = toHex(sourceScript);
  request["parent"] = std::move(spent);
  request["outputSats"] = std::to_string(receivedSats());
  request["unsignedHex"] = toHex(withdrawal().serialise());
  // Set last, because the hash covers all the other members.
  request["requestHash"] = hashOf(request);
  return request;
}

std::string WithdrawalFixture::hashOf(const json::Object& request) {
  // Erases from a copy. A request that has no requestHash yet is fine too, which request() relies
  // on.
  json::Object rest = request;
  rest.erase("requestHash");
  return json::digest(rest);
}

std::string WithdrawalFixture::hashed(json::Object request) {
  request["requestHash"] = hashOf(request);
  return json::compact(request);
}

}  // namespace kiv::testing
