#pragma once

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/string.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kiv_market_escrow_lab/crypto.hpp"

// Canonical JSON: the strict reader, the compact, canonical and display writers, and the
// digest that ties every document to the market byte for byte.
namespace kiv::json {

using Value = boost::json::value;
using Object = boost::json::object;
using Array = boost::json::array;

// Ample for every document; hostile input deeper than this fails instead of exhausting the stack
// of the recursive writers.
inline constexpr std::size_t kMaxDepth = 64;

// Strict RFC 8259 with member order kept, integers apart from floating values and floating
// values correctly rounded. Any defect, a number out of double range or nesting deeper than
// maxDepth gives nothing.
std::optional<Value> read(std::string_view text, std::size_t maxDepth = kMaxDepth);

// Compact text with members in their own order.
std::string compact(const Value& value);
void appendCompact(std::string& out, const Value& value);
// Compact text of the key-sorted copy, written without building the copy.
std::string canonical(const Value& value);
// The object overloads write an object in place: passed where a value is expected, it would be
// copied whole first.
std::string canonical(const Object& object);
// Two-space indented text, one member or element per line, ": " after keys.
std::string display(const Value& value);

// A copy whose objects have their keys in ascending UTF-16 code unit order at every depth.
Value sortedJson(const Value& value);
// Ascending order of UTF-16 code units for UTF-8 texts.
bool lessUtf16(std::string_view a, std::string_view b);

// Member names in canonical order without `leftOut`, for digests streamed member by member.
std::vector<std::string_view> sortedKeys(std::span<const std::string_view> keys,
                                         std::string_view leftOut);

// SHA-256 of the canonical text as 64 lowercase hex characters.
std::string digest(const Value& value);
std::string digest(const Object& object);
// SHA-256 of the statement followed directly by the canonical text of the challenge.
std::string statementHash(std::string_view statement, const Value& challenge);

// Within the outermost of these on a thread, the canonical text of each large object read by
// `read` is kept when first written and copied when the same object is written again: a review
// digests nested parts of one document many times. The objects must not change in the scope.
class CanonicalReuse {
 public:
  CanonicalReuse();
  ~CanonicalReuse();
  CanonicalReuse(const CanonicalReuse&) = delete;
  CanonicalReuse& operator=(const CanonicalReuse&) = delete;

 private:
  bool outermost_;
};

// The compact size of a large object read by `read`, kept within the outermost CanonicalReuse
// once measured or written: a review measures the ceilings of nested parts of one document
// many times. UTF-16 code units of the compact text and the nesting depth of its objects and
// arrays (1 for an object of scalars).
struct KeptSize {
  std::size_t units = 0;
  std::size_t depth = 0;
};
// Nothing outside a CanonicalReuse, for objects not read by `read`, and before the first measure.
const KeptSize* keptSize(const Object& object);
// Kept only where texts are kept and for objects of at least 1024 units; shorter ones are cheap
// to measure again.
void keepSize(const Object& object, KeptSize size);

// The digest of an object whose canonical member texts the caller already holds, streamed into
// SHA-256 member by member instead of written out again. Members come in canonical key order;
// their names are plain identifiers, which the writer never escapes.
class CanonicalHasher {
 public:
  void member(std::string_view key, std::string_view canonicalValue);
  // A member whose canonical text is streamed in as it is written.
  void member(std::string_view key, const Value& value);
  // A string member whose text the caller knows holds nothing to escape (lowercase hex).
  void plainStringMember(std::string_view key, std::string_view text);
  // A member that is an object given as its members' names and canonical texts, in canonical
  // order.
  void member(std::string_view key,
              std::span<const std::pair<std::string_view, std::string_view>> members);
  // 64 lowercase hex characters; "{}" when no member was given.
  std::string finish();

 private:
  crypto::Sha256 hasher_;
  char separator_ = '{';
};

// The constant chain profile, members in the order network, genesis, checkpointHeight,
// checkpointHash.
const Object& productionChainProfile();
const std::string& productionChainProfileDigest();

// Typed reads of document values; a value of another kind raises TypeError.
const Object& asObject(const Value& value);
const Array& asArray(const Value& value);
std::string_view asText(const Value& value);
std::int64_t asInteger(const Value& value);
bool asBool(const Value& value);
// The member's value; a missing member raises TypeError, as a read of null would.
const Value& at(const Object& object, std::string_view key);

inline std::string_view textOf(const boost::json::string& text) {
  return {text.data(), text.size()};
}

}  // namespace kiv::json
