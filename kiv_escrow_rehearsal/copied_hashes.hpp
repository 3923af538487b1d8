#pragma once

#include <string_view>

namespace kiv {

// The hashes the user copied from the signed-in order page, each into its own field. Named, so
// that two of them cannot change places unnoticed: write them with their names,
// {.contract = ..., .fundingTerms = ..., .request = ...}.
struct CopiedHashes {
  std::string_view contract;
  std::string_view fundingTerms;
  std::string_view request;
};

}  // namespace kiv
