// Signer requests from the website, reviewed and approved through a real identity session.
#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <memory>
#include <stdexcept>

#include "kiv_escrow_desktop/identity_channel.hpp"
#include "kiv_escrow_desktop/macos_key_store.hpp"
#include "kiv_escrow_desktop/method_channel.hpp"
#include "kiv_escrow_rehearsal/async_task.hpp"
#include "kiv_escrow_rehearsal/production_identity_session.hpp"
#include "kiv_escrow_rehearsal/production_transfer.hpp"
#include "macos/identity_channel_handler.hpp"
#include "macos/immutable_keychain.hpp"
#include "tools/conformance.hpp"

namespace kiv::conformance {
namespace {

// The session needs an event loop; the tool has none until an op asks.
void ensureEventLoop() {
  if (QCoreApplication::instance() != nullptr) return;
  static int argc = 1;
  static char name[] = "kiv-conformance";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* application = new QCoreApplication(argc, argv);  // lives to the end
  (void)application;
}

// The request's backup restored into empty storage of a fresh temporary store (so the identity
// is unlocked and its recovery verified), then locked if the request asks. The store is gone
// when the op ends.
class RestoredSession {
 public:
  explicit RestoredSession(const Request& r)
      : folder_(QDir::tempPath() + QStringLiteral("/kiv-transfer-XXXXXX")),
        host_(std::string(identity_channel::kName), messenger_),
        app_(std::string(identity_channel::kName), messenger_),
        store_(messenger_),
        session_(r.configuration(), store_) {
    if (!folder_.isValid()) throw std::runtime_error("No temporary folder");
    host::installIdentityChannel(
        host_, std::make_shared<const ImmutableKeychain>(
                   ImmutableKeychain::kService,
                   std::make_shared<keychain::FileKeychainServices>(folder_.path().toStdString())));
    async::wait(session_.open());
    async::wait(
        session_.restoreEmpty(r.text("backup"), SecretBytes::fromText(r.text("passphrase"))));
    if (r.flag("locked", false)) session_.lock();
  }
  const ProductionIdentitySession& session() const { return session_; }

 private:
  QTemporaryDir folder_;
  channel::LocalMessenger messenger_;
  channel::MethodChannel host_;
  channel::MethodChannel app_;
  MacOSKeyStore store_;
  ProductionIdentitySession session_;
};

}  // namespace

void addTransferOps(Registry& registry) {
  registry["transfer.review"] = [](const Request& r) -> json::Value {
    const std::int64_t now = r.integer("now");
    const std::string_view request = r.text("request");
    ensureEventLoop();
    const RestoredSession restored(r);
    const ProductionTransfer transfer = ProductionTransfer::parse(request, restored.session(), now);
    return json::Object{
        {"kind", transfer.kind()},       {"code", transfer.code()},
        {"title", transfer.title()},     {"terms", transfer.terms()},
        {"orderId", transfer.orderId()}, {"action", transfer.action()},
        {"encoded", transfer.encoded()},
    };
  };
  registry["transfer.approve"] = [](const Request& r) -> json::Value {
    const std::int64_t now = r.integer("now");
    const std::int64_t approveAt = r.integer("approveAt");
    const std::string_view request = r.text("request");
    ensureEventLoop();
    const RestoredSession restored(r);
    const ProductionTransfer transfer = ProductionTransfer::parse(request, restored.session(), now);
    return transfer.approve(restored.session(), approveAt);
  };
}

}  // namespace kiv::conformance
