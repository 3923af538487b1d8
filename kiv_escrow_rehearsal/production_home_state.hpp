#pragma once

#include <QString>

#include <cstdint>
#include <optional>

#include "kiv_escrow_rehearsal/production_contract.hpp"

namespace kiv {

// The home screen's own state, shared with the sections it holds (identity, contract review).
// Everything shown or enabled is derived from it and from the session's state in the refresh
// functions. The text fields hold their own text.
struct ProductionHomeState {
  bool busy = false;         // an identity operation runs
  bool storageOpen = false;  // this screen opened the session's storage
  bool fileDialog = false;   // a backup file is being chosen, read or written
  bool confirmed = false;    // contract review: the confirmation box is ticked
  std::optional<ProductionContractReview> review;  // contract review: the last good review
  std::uint64_t epoch = 0;  // increased by every lock; panels drop their state when it changes
  QString status;           // the status line
  QString publicResult;     // a contract approval or the enrollment, for copying
  QString shownBackup;      // the encrypted backup, for copying
};

}  // namespace kiv
