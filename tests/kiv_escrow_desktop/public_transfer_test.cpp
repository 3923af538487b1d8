/*
 * Checks how DesktopPublicTransfer validates and carries JSON texts. An incoming request is tied
 * to the configured origin and role, an approval is recognised by its schema, and an approval
 * wrapped in a return envelope becomes a percent-encoded link. Many cases compare the message that
 * failure() catches, so that a text is refused for the expected reason. The approval and
 * returnEnvelope calls are static, while request and returnUri work on an object built from
 * kConfiguration.
 */
#include "kiv_escrow_desktop/public_transfer.hpp"

#include <gtest/gtest.h>

#include "kiv_market_escrow_lab/errors.hpp"
#include "tests/support/repeated_member.hpp"

namespace kiv {
namespace {

const Configuration kConfiguration{
    "seller",
    "https://market.kiv.example",
    "03957aa2bb900fc6e501eb63a8c458763b9f1e1eef2b78018557eaf690f3248816",
    true,
    true,
    false};

// Turns a refusal into its message for comparison. Only FormatError is caught: another exception
// leaves the helper and fails the test, and an action that succeeds yields a text that matches
// none of the expected messages.
std::string failure(const std::function<void()>& action) {
  try {
    action();
  } catch (const FormatError& e) {
    return e.what();
  }
  return "no failure";
}

// A request envelope padded with a text member to exactly `bytes` UTF-8 bytes.
std::string requestOfSize(std::size_t bytes, std::string_view filler = "a") {
  const std::string head =
      R"({"schema":"kiv-signer-transfer-v1","origin":"https://market.kiv.example","role":"seller","request":{"pad":")";
  const std::string tail = R"("}})";
  // Head and tail take 110 bytes, so a size of 100000 leaves 99890 for the pad, which is 49945
  // two-byte characters. The second loop fills the gap a wider filler can leave. Below 110 bytes
  // neither loop runs and the text is longer than asked.
  std::string pad;
  while (head.size() + pad.size() + tail.size() + filler.size() <= bytes) pad += filler;
  while (head.size() + pad.size() + tail.size() < bytes) pad += 'a';
  return head + pad + tail;
}

// The limit is inclusive: 100000 bytes pass and 100001 are refused. The size assertion guards the
// helper, since another length would miss the boundary.
TEST(PublicRequest, SizeIsCountedInUtf8Bytes) {
  const DesktopPublicTransfer transfer(kConfiguration);
  const std::string exact = requestOfSize(100000, "\xc3\xa9");
  ASSERT_EQ(exact.size(), 100000u);
  EXPECT_EQ(transfer.request(exact), exact);
  EXPECT_EQ(failure([&] { transfer.request(requestOfSize(100001)); }), "Public file too large");
}

TEST(PublicRequest, BoundToThisMarketAndRoleAndReturnedUnchanged) {
  const DesktopPublicTransfer transfer(kConfiguration);
  const std::string spaced =
      "{ \"schema\": \"kiv-signer-transfer-v1\",\n \"origin\": \"https://market.kiv.example\", "
      "\"role\": \"seller\", \"request\": {} }\n";
  EXPECT_EQ(transfer.request(spaced), spaced);
  // Each text departs from an accepted one in a single point. The slash after the origin shows
  // that it is compared as exact text, and the last two show that a member may be neither added
  // nor left out.
  const char* wrong[] = {
      R"({"schema":"kiv-signer-transfer-v2","origin":"https://market.kiv.example","role":"seller","request":{}})",
      R"({"schema":"kiv-signer-transfer-v1","origin":"https://market.kiv.example/","role":"seller","request":{}})",
      R"({"schema":"kiv-signer-transfer-v1","origin":"https://market.kiv.example","role":"buyer","request":{}})",
      R"({"schema":"kiv-signer-transfer-v1","origin":"https://market.kiv.example","role":"seller","request":[]})",
      R"({"schema":"kiv-signer-transfer-v1","origin":"https://market.kiv.example","role":"seller","request":{},"x":1})",
      R"({"schema":"kiv-signer-transfer-v1","origin":"https://market.kiv.example","role":"seller"})",
  };
  for (const char* text : wrong) {
    EXPECT_EQ(failure([&] { transfer.request(text); }), "Wrong public request") << text;
  }
  // Text that does not parse is a FormatError, whereas valid JSON whose top level is an array is a
  // TypeError, which failure() would let through.
  EXPECT_THROW(transfer.request("{\"schema\":"), FormatError);
  EXPECT_THROW(transfer.request("[1]"), TypeError);
}

TEST(PublicApproval, OnlyTheSixSchemas) {
  EXPECT_NO_THROW(DesktopPublicTransfer::approval(
      R"({"schema":"kiv-order-withdrawal-signed-v1","anything":[1,2],"more":null})"));
  for (const char* schema :
       {"kiv-signer-selection-v1", "kiv-production-contract-proof-v1",
        "kiv-production-funding-proof-v1", "kiv-production-resolution-proof-v1",
        "kiv-production-spend-signed-v2", "kiv-order-withdrawal-signed-v1"}) {
    EXPECT_NO_THROW(
        DesktopPublicTransfer::approval(std::string(R"({"schema":")") + schema + "\"}"));
  }
  for (const char* text : {R"({"schema":"kiv-production-withdrawal-signed-v1"})", R"({})",
                           R"({"schema":1})", R"({"Schema":"kiv-signer-selection-v1"})"}) {
    EXPECT_EQ(failure([&] { DesktopPublicTransfer::approval(text); }), "Not a public approval");
  }
  // The schema is an accepted one, so only the size can refuse this text: 43 bytes before the pad,
  // 24000 in it and 2 after make 24045.
  const std::string big =
      R"({"schema":"kiv-signer-selection-v1","pad":")" + std::string(24000, 'a') + "\"}";
  EXPECT_EQ(failure([&] { DesktopPublicTransfer::approval(big); }), "Public file too large");
}

TEST(ReturnLink, PercentEncodesTheEnvelopeAsGiven) {
  const DesktopPublicTransfer transfer(kConfiguration);
  const std::string envelope =
      R"({"schema":"kiv-signer-return-v1","result":{"schema":"kiv-signer-selection-v1","n":"a b&c=d/e+f#g"},"sellerId":null})";
  const std::string link = transfer.returnUri(envelope);
  const std::string prefix = "https://market.kiv.example/market/signer-return#";
  ASSERT_EQ(link.substr(0, prefix.size()), prefix);
  const std::string fragment = link.substr(prefix.size());
  EXPECT_EQ(fragment.substr(0, 40), "%7B%22schema%22%3A%22kiv-signer-return-v");
  // The envelope holds each of these characters, so finding none here shows that they were
  // escaped. A raw one could be taken for a delimiter.
  EXPECT_EQ(fragment.find_first_of("#&=/+ {}\":"), std::string::npos);
  // The characters left alone are those of JavaScript's encodeURIComponent. Others are escaped
  // byte by byte in uppercase hex, so one two-byte character gives two escapes.
  EXPECT_EQ(percentEncode("-_.!~*'()AZaz09 \xc3\xa9"), "-_.!~*'()AZaz09%20%C3%A9");

  EXPECT_NO_THROW(transfer.returnUri(
      R"({"sellerId":"s-1","result":{"schema":"kiv-signer-selection-v1"},"schema":"kiv-signer-return-v1"})"));
}

// The envelope built for an approval is one that the return link accepts, members in order.
TEST(ReturnLink, EnvelopeIsBuiltAroundTheApprovalAsAnObject) {
  const DesktopPublicTransfer transfer(kConfiguration);
  const std::string approval = R"({"schema":"kiv-signer-selection-v1","n":"a b"})";
  const std::pair<json::Value, const char*> sellers[] = {
      {json::Value("s-1"), R"("s-1")"},
      {json::Value(nullptr), "null"},
  };
  for (const auto& [sellerId, shown] : sellers) {
    const std::string envelope = DesktopPublicTransfer::returnEnvelope(approval, sellerId);
    // The approval stands in the envelope as a nested object, not as a quoted string, and a null
    // seller is written out rather than omitted.
    EXPECT_EQ(envelope, R"({"schema":"kiv-signer-return-v1","result":)" + approval +
                            R"(,"sellerId":)" + shown + "}");
    EXPECT_NO_THROW(transfer.returnUri(envelope)) << envelope;
  }
  for (const char* notAnObject : {"[]", "\"x\"", "{"}) {
    EXPECT_ANY_THROW(DesktopPublicTransfer::returnEnvelope(notAnObject, json::Value(nullptr)))
        << notAnObject;
  }
}

TEST(ReturnLink, EnvelopeShapeAndSize) {
  const DesktopPublicTransfer transfer(kConfiguration);
  // The sellerId must be present and be a string or null. In the last case the envelope itself is
  // well formed, and the message is the one approval() gives, because the nested result must pass
  // as an approval too.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"schema":"kiv-signer-return-v1","result":{"schema":"kiv-signer-selection-v1"},"sellerId":7})",
       "Wrong return envelope"},
      {R"({"schema":"kiv-signer-return-v1","result":{"schema":"kiv-signer-selection-v1"}})",
       "Wrong return envelope"},
      {R"({"schema":"kiv-signer-return-v1","result":{"schema":"kiv-signer-selection-v1"},"other":null})",
       "Wrong return envelope"},
      {R"({"schema":"kiv-signer-return-v2","result":{"schema":"kiv-signer-selection-v1"},"sellerId":null})",
       "Wrong return envelope"},
      {R"({"schema":"kiv-signer-return-v1","result":"x","sellerId":null})",
       "Wrong return envelope"},
      {R"({"schema":"kiv-signer-return-v1","result":{"schema":"x"},"sellerId":null})",
       "Not a public approval"},
  };
  for (const auto& [text, message] : cases) {
    // Clang before 16 cannot capture a structured binding, so the lambda takes a copy.
    EXPECT_EQ(failure([&, text = text] { transfer.returnUri(text); }), message) << text;
  }
  // Characters that need escaping triple in the link.
  std::string envelope =
      R"({"schema":"kiv-signer-return-v1","result":{"schema":"kiv-signer-selection-v1","pad":")";
  // The envelope ends up 23919 bytes long, but its 23815 spaces become %20, which is 71445
  // characters. The refusal therefore concerns the length of the link.
  envelope += std::string(23900 - envelope.size(), ' ') + R"("},"sellerId":null})";
  ASSERT_LE(envelope.size(), 24000u);
  EXPECT_EQ(failure([&] { transfer.returnUri(envelope); }), "Return too large");
}

}  // namespace
// A member written twice is malformed JSON in every public file the bridge checks.
TEST(PublicFiles, RepeatedMemberNamesAreInvalidJson) {
  const DesktopPublicTransfer transfer(kConfiguration);
  const std::string request =
      R"({"schema":"kiv-signer-transfer-v1","origin":"https://market.kiv.example",)"
      R"("role":"seller","request":{"a":{"b":1}}})";
  const std::string approval = R"({"schema":"kiv-signer-selection-v1","n":{"m":[{"k":1}]}})";
  const std::string envelope = DesktopPublicTransfer::returnEnvelope(approval, json::Value("s-1"));
  ASSERT_NO_THROW(transfer.request(request));
  ASSERT_NO_THROW(DesktopPublicTransfer::approval(approval));
  ASSERT_NO_THROW(transfer.returnUri(envelope));
  // The member b lies inside a nested object whose content is otherwise free, so repeats are
  // refused at depth too. A repeated schema is reported as bad JSON, not as a wrong request.
  for (const char* name : {"schema", "role", "request", "b"}) {
    EXPECT_EQ(failure([&] { transfer.request(fixture::withRepeatedMember(request, name)); }),
              "Invalid JSON text.")
        << name;
  }
  for (const char* name : {"schema", "m", "k"}) {
    const std::string repeated = fixture::withRepeatedMember(approval, name);
    EXPECT_EQ(failure([&] { DesktopPublicTransfer::approval(repeated); }), "Invalid JSON text.")
        << name;
    EXPECT_EQ(failure([&] { DesktopPublicTransfer::returnEnvelope(repeated, json::Value("s-1")); }),
              "Invalid JSON text.")
        << name;
  }
  for (const char* name : {"schema", "result", "k", "sellerId"}) {
    EXPECT_EQ(failure([&] { transfer.returnUri(fixture::withRepeatedMember(envelope, name)); }),
              "Invalid JSON text.")
        << name;
  }
}

}  // namespace kiv
