// kiv-screenshots [folder]: renders the signer's main states as PNG files by driving the real
// widgets over a temporary keychain folder (first run, identity created, unlocked and verified).
// Renders offscreen unless QT_QPA_PLATFORM says otherwise. Writes into docs/screenshots by
// default; exits with 1 when a state is not reached.
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QThreadPool>

#include <iostream>
#include <memory>
#include <string>

#include "kiv_escrow_desktop/identity_channel.hpp"
#include "kiv_escrow_desktop/main.hpp"
#include "kiv_escrow_desktop/method_channel.hpp"
#include "kiv_escrow_rehearsal/production_app_home.hpp"
#include "kiv_escrow_rehearsal/secret_field.hpp"
#include "kiv_escrow_rehearsal/widget_ids.hpp"
#include "macos/identity_channel_handler.hpp"
#include "macos/immutable_keychain.hpp"
#include "macos/keychain_services.hpp"

namespace {

using kiv::ProductionReviewHome;
namespace ids = kiv::widget_id;

// Used both to create the identity and to recover it later in the run, so the two steps must keep
// sharing this one value.
constexpr const char* kPassphrase = "correct horse battery staple, privately";

// Members are destroyed in reverse order of declaration: app, window, channel, then messenger.
// Keep that order, because the channel is built on the messenger and the app is started with both
// the messenger and the window.
class Signer {
 public:
  explicit Signer(const QString& store)
      : hostChannel_(std::string(kiv::identity_channel::kName), messenger_) {
    // The keychain handler is installed before start(), so a call the app makes while starting
    // already finds its host side.
    kiv::host::installIdentityChannel(
        hostChannel_,
        std::make_shared<const kiv::ImmutableKeychain>(
            kiv::ImmutableKeychain::kService,
            std::make_shared<kiv::keychain::FileKeychainServices>(store.toStdString())));
    app_ = kiv::desktop::start(kiv::buildConfiguration(), {messenger_, {}, window_});
    window_.show();
  }
  ~Signer() {
    // Home is deleted while the app, window and channel still exist. The wait then blocks until
    // the global pool has drained, so none of its tasks runs while the members are being
    // destroyed.
    delete app_->home();
    QThreadPool::globalInstance()->waitForDone();
  }

  ProductionReviewHome& home() { return *app_->home(); }

  template <class W = QWidget>
  W* find(const char* identifier) {
    // The search is recursive and matches both object name and type, so a widget of another class
    // under the right name is also reported as missing.
    W* widget = window_.findChild<W*>(QString::fromUtf8(identifier));
    if (widget == nullptr) throw std::runtime_error(std::string("no widget ") + identifier);
    return widget;
  }
  // click() does nothing on a disabled button, so a press that had no effect shows only in the
  // state checked afterwards.
  void press(const char* identifier) { find<QAbstractButton>(identifier)->click(); }

  bool settle() {
    QElapsedTimer clock;
    clock.start();
    // Events are pumped here because the busy flag is watched from the same thread that runs the
    // widgets. After 20 seconds the loop gives up and the result is false. If busy is not yet set
    // on entry, only the single pass below runs.
    while (home().state().busy && clock.elapsed() < 20000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    QCoreApplication::processEvents();
    return !home().state().busy;
  }

  // The whole screen, without scrolling: the window as tall as its content.
  void shoot(const QString& path) {
    auto* scroll = window_.findChild<QScrollArea*>();
    // Content hint plus title bar hint plus 8 pixels: 900 and 48 give a window 956 high.
    const int height =
        scroll->widget()->sizeHint().height() + find(ids::kTitleBar)->sizeHint().height() + 8;
    window_.resize(560, height);
    // Lets the resize and pending layout work take effect before the window is grabbed.
    QCoreApplication::processEvents();
    if (!window_.grab().save(path)) throw std::runtime_error("cannot write " + path.toStdString());
    std::cout << path.toStdString() << "\n";
  }

 private:
  kiv::channel::LocalMessenger messenger_;
  kiv::channel::MethodChannel hostChannel_;
  QMainWindow window_;
  std::unique_ptr<kiv::ProductionReviewApp> app_;
};

void expect(bool reached, const char* state) {
  if (!reached) throw std::runtime_error(std::string("state not reached: ") + state);
}

}  // namespace

int main(int argc, char** argv) {
  // Must come before QApplication is constructed, since that is when Qt picks its platform plugin.
  // An empty variable counts as unset.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  const QString folder =
      argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("docs/screenshots");
  try {
    if (!QDir().mkpath(folder)) throw std::runtime_error("cannot create " + folder.toStdString());
    // Declared before the session so that it is destroyed after it, also when an exception
    // unwinds: the folder is removed only once the signer has shut down.
    const QTemporaryDir store;
    Signer session(store.path());

    expect(session.settle() && session.home().state().storageOpen, "first run");
    // Typed, so that the strength estimate shows.
    session.find<kiv::panel::SecretField>(ids::kPassword)
        ->setSecret(kiv::SecretBytes::fromText(kPassphrase));
    session.find<kiv::panel::SecretField>(ids::kRepeat)
        ->setSecret(kiv::SecretBytes::fromText(kPassphrase));
    session.shoot(folder + QStringLiteral("/first-run.png"));

    session.press(ids::kCreate);
    expect(session.settle() && !session.home().state().shownBackup.isEmpty(), "identity created");
    session.shoot(folder + QStringLiteral("/identity-created.png"));

    // A copy is kept because the text is typed back in below, after further clicks that may change
    // the state.
    const QString backup = session.home().state().shownBackup;
    // Matched by prefix, so every button whose object name starts with it is clicked once.
    for (auto* toggle : session.find<QWidget>(ids::kHome)->findChildren<QAbstractButton*>()) {
      if (toggle->objectName().startsWith(ids::kRecoveryOptionsPrefix)) {
        toggle->click();
      }
    }
    session.find<QPlainTextEdit>(ids::kBackup)->setPlainText(backup);
    session.find<kiv::panel::SecretField>(ids::kPassword)
        ->setSecret(kiv::SecretBytes::fromText(kPassphrase));
    session.press(ids::kRecover);
    expect(session.settle() &&
               session.home().state().status == QString::fromUtf8(ProductionReviewHome::kRecovered),
           "unlocked and verified");
    session.press(ids::kEnrollment);
    // The joined string is a temporary that lives until the end of the statement, so the pointer
    // stays valid throughout press().
    session.press((std::string(ids::kPublicIdentity) + ids::kToggleSuffix).c_str());
    session.shoot(folder + QStringLiteral("/unlocked-verified.png"));
  } catch (const std::exception& e) {
    // Screenshots saved before the failure stay in the folder.
    std::cerr << "kiv-screenshots: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
