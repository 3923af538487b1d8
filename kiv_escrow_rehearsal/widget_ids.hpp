#pragma once

// The identifiers (objectName) of the screens' widgets, in one place for the screens that set
// them and for the tests, tools and benchmarks that find widgets by them. Identifiers never
// change with the wording; they are not shown to the user and not read by assistive technology.

namespace kiv::widget_id {

// A collapsible section's toggle is the section's identifier followed by this.
inline constexpr char kToggleSuffix[] = "-toggle";
// A reviewed document's amounts are its display text's identifier followed by this; inside,
// each amount is a line and a readable form under it.
inline constexpr char kAmountsSuffix[] = "-amounts";
inline constexpr char kAmountLine[] = "amount-line";
inline constexpr char kAmountAid[] = "amount-aid";

// The screen shown instead of the home screen when the build's role is not usable.
inline constexpr char kConfigurationInvalid[] = "configuration-invalid";

// The home screen: title bar, progress and status lines.
inline constexpr char kHome[] = "production-home";
inline constexpr char kTitleBar[] = "production-title-bar";
inline constexpr char kTitle[] = "production-title";
inline constexpr char kLock[] = "production-lock";
inline constexpr char kProgress[] = "production-progress";
inline constexpr char kOperationStatus[] = "production-operation-status";
inline constexpr char kIdentityStatus[] = "production-status";
inline constexpr char kOpen[] = "production-open";
// Shown only by builds that trust the published development market key.
inline constexpr char kDevelopmentKey[] = "production-development-key";

// The identity flows: open, create, unlock, backup and restore.
inline constexpr char kIdentityPanel[] = "production-identity-panel";

// The identity block.
inline constexpr char kPassword[] = "production-password";
inline constexpr char kRepeat[] = "production-repeat";
inline constexpr char kStrength[] = "production-strength";
inline constexpr char kStrengthBar[] = "production-strength-bar";
inline constexpr char kCreate[] = "production-create";
inline constexpr char kUnlock[] = "production-unlock";

// The encrypted backup shown for copying, and the backup section. The section's identifier is
// this prefix, then "true" or "false" for unlocked and verified, "-", and the same for unlocked.
inline constexpr char kEncryptedBackup[] = "production-encrypted-backup";
inline constexpr char kCopyBackup[] = "production-copy-backup";
inline constexpr char kBackupFileHint[] = "production-backup-file-hint";
inline constexpr char kRecoveryOptionsPrefix[] = "production-recovery-options-";
inline constexpr char kExport[] = "production-export";
inline constexpr char kSaveBackupFile[] = "production-save-backup-file";
inline constexpr char kLoadBackupFile[] = "production-load-backup-file";
inline constexpr char kBackup[] = "production-backup";
inline constexpr char kRecover[] = "production-recover";

// Enrollment, the manual requests section, the public result and the public identity.
inline constexpr char kEnrollment[] = "production-enrollment";
inline constexpr char kAdvanced[] = "production-advanced";
inline constexpr char kPublicResult[] = "production-public-result";
inline constexpr char kCopyPublic[] = "production-copy-public";
inline constexpr char kPublicIdentity[] = "production-public-identity";
inline constexpr char kPublicKey[] = "production-public-key";
inline constexpr char kWithdrawalSection[] = "production-withdrawal-section";

// The contract review section of the home screen.
inline constexpr char kContractReview[] = "production-contract-review";
inline constexpr char kHash[] = "production-hash";
inline constexpr char kRequest[] = "production-request";
inline constexpr char kClearPublic[] = "production-clear-public";
inline constexpr char kReview[] = "production-review";
inline constexpr char kReviewedContract[] = "production-reviewed-contract";
inline constexpr char kConfirm[] = "production-confirm";
inline constexpr char kSign[] = "production-sign";

// The guided transfer panel.
inline constexpr char kTransferPanel[] = "guided-transfer-panel";
inline constexpr char kTransferOpen[] = "transfer-open";
inline constexpr char kTransferHint[] = "transfer-hint";
inline constexpr char kTransferReview[] = "transfer-review";
inline constexpr char kTransferStatus[] = "transfer-status";
inline constexpr char kTransferReviewBlock[] = "transfer-review-block";
inline constexpr char kTransferCode[] = "transfer-code";
inline constexpr char kTransferCodeConfirm[] = "transfer-code-confirm";
inline constexpr char kTransferAction[] = "transfer-action";
inline constexpr char kTransferTitle[] = "transfer-title";
inline constexpr char kTransferOrder[] = "transfer-order";
inline constexpr char kTransferRole[] = "transfer-role";
inline constexpr char kTransferOrigin[] = "transfer-origin";
inline constexpr char kTransferTerms[] = "transfer-terms";
inline constexpr char kTransferFacts[] = "transfer-facts";
inline constexpr char kTransferFact[] = "transfer-fact";  // each line inside the facts
inline constexpr char kTransferAddressAid[] = "transfer-address-aid";
inline constexpr char kTransferAmountAid[] = "transfer-amount-aid";
inline constexpr char kTransferWarning[] = "transfer-warning";
inline constexpr char kTransferConsequence[] = "transfer-consequence";
inline constexpr char kTransferTechnical[] = "transfer-technical";
inline constexpr char kTransferRequestJson[] = "transfer-request-json";
inline constexpr char kTransferApprovalConfirm[] = "transfer-approval-confirm";
inline constexpr char kTransferApprove[] = "transfer-approve";
inline constexpr char kTransferApproved[] = "transfer-approved";
inline constexpr char kTransferReturn[] = "transfer-return";
inline constexpr char kTransferSave[] = "transfer-save";

// What every manual request panel has; each panel's own fields follow it below.
struct RequestPanelIds {
  const char* panel;
  const char* clear;
  const char* review;
  const char* reviewed;  // the review's display text
  const char* confirm;
  const char* sign;
  const char* status;
  const char* result;
  const char* copy;
};

inline constexpr RequestPanelIds kFunding{
    .panel = "funding-panel",
    .clear = "funding-clear",
    .review = "funding-review",
    .reviewed = "funding-reviewed",
    .confirm = "funding-confirm",
    .sign = "funding-sign",
    .status = "funding-status",
    .result = "funding-result",
    .copy = "funding-copy",
};
inline constexpr char kFundingContract[] = "funding-contract";
inline constexpr char kFundingTerms[] = "funding-terms";
inline constexpr char kFundingRequest[] = "funding-request";

inline constexpr RequestPanelIds kSpend{
    .panel = "spend-panel",
    .clear = "spend-clear",
    .review = "spend-review",
    .reviewed = "spend-reviewed",
    .confirm = "spend-confirm",
    .sign = "spend-sign",
    .status = "spend-status",
    .result = "spend-result",
    .copy = "spend-copy",
};
inline constexpr char kSpendContract[] = "spend-contract";
inline constexpr char kSpendTerms[] = "spend-terms";
inline constexpr char kSpendPayout[] = "spend-payout";
inline constexpr char kSpendRequest[] = "spend-request";

inline constexpr RequestPanelIds kWithdrawal{
    .panel = "withdrawal-panel",
    .clear = "withdrawal-clear",
    .review = "withdrawal-review",
    .reviewed = "withdrawal-reviewed",
    .confirm = "withdrawal-confirm",
    .sign = "withdrawal-sign",
    .status = "withdrawal-status",
    .result = "withdrawal-result",
    .copy = "withdrawal-copy",
};
inline constexpr char kWithdrawalDestination[] = "withdrawal-destination";
inline constexpr char kWithdrawalFee[] = "withdrawal-fee";
inline constexpr char kWithdrawalPayout[] = "withdrawal-payout";
inline constexpr char kWithdrawalRequest[] = "withdrawal-request";
inline constexpr char kWithdrawalAddressAid[] = "withdrawal-address-aid";

}  // namespace kiv::widget_id
