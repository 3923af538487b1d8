#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QScreen>
#include <QTimer>

#include <gtest/gtest.h>

#include <sstream>

#include "kiv_escrow_desktop/platform_services.hpp"
#include "macos/app_delegate.hpp"
#include "macos/main_window.hpp"
#include "tests/kiv_escrow_rehearsal/app_fixture.hpp"
#include "tests/support/market_fixture.hpp"

namespace kiv {
namespace {

using testing_support::qs;
namespace ids = widget_id;

// The texts of the start, as the user must read them.
constexpr char kConfigurationInvalidText[] =
    "Desktop signer configuration invalid. No identity opened.";

class Start : public testing_support::AppTest {};

TEST_F(Start, ApplicationRolesShowTheHomeScreenAfterOneRead) {
  for (const char* role : {"seller", "buyer"}) {
    SCOPED_TRACE(role);
    Configuration configuration = fixture::testConfiguration();
    configuration.role = role;
    const int before = host_.services->calls;
    start(configuration);
    ASSERT_NE(app_, nullptr);
    const QString title = qs("KIV Escrow · ") + qs(role);
    EXPECT_EQ(window_->windowTitle(), title);
    EXPECT_EQ(text(ids::kTitle), title);
    EXPECT_TRUE(state().storageOpen);
    // Starting writes nothing; the first key-store call is the home screen's one read.
    EXPECT_EQ(host_.services->calls - before, 1);
    EXPECT_EQ(storedRecords(), 0);
  }
}

TEST_F(Start, TheHomeScreenSaysWhenTheBuildPinsTheDevelopmentMarketKey) {
  start(fixture::testConfiguration());
  ASSERT_NE(app_, nullptr);
  EXPECT_TRUE(shown(ids::kDevelopmentKey));
  EXPECT_EQ(
      text(ids::kDevelopmentKey),
      qs("Development market key: this build trusts a published test key that anyone can sign "
         "with. Use it only for testing, never for real orders."));

  start(fixture::Market().configuration());
  ASSERT_NE(app_, nullptr);
  EXPECT_EQ(window_->findChild<QWidget*>(qs(ids::kDevelopmentKey)), nullptr);
}

TEST_F(Start, AnyOtherRoleShowsOnlyTheConfigurationText) {
  for (const char* role : {"market", "", "Seller", "seller ", "admin"}) {
    SCOPED_TRACE(role);
    Configuration configuration = fixture::testConfiguration();
    configuration.role = role;
    start(configuration);
    EXPECT_EQ(app_, nullptr);
    QTest::qWait(50);
    EXPECT_EQ(host_.services->calls, 0);
    EXPECT_EQ(window_->windowTitle(), QString());
    const QList<QLabel*> labels = window_->findChildren<QLabel*>();
    ASSERT_EQ(labels.size(), 1);
    EXPECT_EQ(labels.front()->text(), qs(kConfigurationInvalidText));
    EXPECT_NE(window_->findChild<QWidget*>(qs(ids::kConfigurationInvalid)), nullptr);
    EXPECT_TRUE(window_->findChildren<QAbstractButton*>().isEmpty());
    EXPECT_TRUE(window_->findChildren<QLineEdit*>().isEmpty());
    EXPECT_EQ(window_->locale(), QLocale(QLocale::English, QLocale::UnitedStates));
  }
}

TEST_F(Start, PresentationFollowsTheApplicationSettings) {
  start();
  // No display name is set, so the platform shows the window's title as it is, with nothing
  // appended.
  EXPECT_EQ(QGuiApplication::applicationDisplayName(), QGuiApplication::applicationName());
  ASSERT_NE(window_->windowHandle(), nullptr);
  EXPECT_EQ(window_->windowHandle()->title(), qs("KIV Escrow · seller"));
  EXPECT_EQ(QLocale(), QLocale(QLocale::English, QLocale::UnitedStates));
  EXPECT_EQ(window_->locale(), QLocale(QLocale::English, QLocale::UnitedStates));

  const QColor seed = QColor::fromRgba(ProductionReviewApp::kSeedColour);
  EXPECT_EQ(seed, QColor(0x20, 0x5A, 0x48));
  const QPalette light = ProductionReviewApp::seedPalette(seed, false);
  const QPalette dark = ProductionReviewApp::seedPalette(seed, true);
  EXPECT_EQ(light.color(QPalette::Highlight), seed);
  EXPECT_EQ(QGuiApplication::palette().color(QPalette::Highlight),
            ProductionReviewApp::platformPrefersDark() ? dark.color(QPalette::Highlight) : seed);
  for (const QPalette* palette : {&light, &dark}) {
    // Every variant keeps the seed's hue and readable text.
    EXPECT_NEAR(palette->color(QPalette::Highlight).hslHue(), seed.hslHue(), 2);
    EXPECT_GT(std::abs(palette->color(QPalette::Window).lightness() -
                       palette->color(QPalette::WindowText).lightness()),
              150);
    EXPECT_GT(std::abs(palette->color(QPalette::Highlight).lightness() -
                       palette->color(QPalette::HighlightedText).lightness()),
              80);
  }
  EXPECT_LT(dark.color(QPalette::Window).lightness(), light.color(QPalette::Window).lightness());
  EXPECT_TRUE(panel::isPrimary(find<QPushButton>(ids::kCreate)));
  EXPECT_FALSE(panel::isPrimary(find<QPushButton>(ids::kLock)));
}

TEST(PlatformServices, EachRegistrationFailsAloneWithOneConsoleLine) {
  platform::Factories factories = platform::qtFactories();
  std::ostringstream quiet;
  const platform::Services all = platform::registerServices(factories, quiet);
  EXPECT_EQ(quiet.str(), "");
  EXPECT_TRUE(all.dialogs && all.files && all.launcher);

  factories.dialogs = []() -> std::shared_ptr<platform::FileDialogs> {
    throw std::runtime_error("no dialog server");
  };
  factories.launcher = nullptr;
  std::ostringstream console;
  const platform::Services some = platform::registerServices(factories, console);
  EXPECT_EQ(console.str(),
            "Could not register file dialogs: no dialog server\n"
            "Could not register URL launcher: no implementation\n");
  EXPECT_FALSE(some.dialogs);
  EXPECT_TRUE(some.files);
  EXPECT_FALSE(some.launcher);
}

TEST(PlatformServices, FileAccessReadsTheAskedRangeAndWritesWholeFiles) {
  const QTemporaryDir folder;
  const std::string path = folder.path().toStdString() + "/request.json";
  const std::shared_ptr<platform::FileAccess> files = platform::qtFactories().files();
  files->write(path, view(std::string_view("0123456789")));
  std::string got;
  files->read(path, 2, 7, [&](ByteView chunk) {
    got.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
    return true;
  });
  EXPECT_EQ(got, "23456");
  got.clear();
  files->read(path, 8, 100, [&](ByteView chunk) {  // a range past the end stops at the end
    got.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
    return true;
  });
  EXPECT_EQ(got, "89");
  EXPECT_THROW(files->read(path + ".missing", 0, 10, [](ByteView) { return true; }),
               platform::PlatformError);
  EXPECT_THROW(files->write(folder.path().toStdString() + "/no/such/folder/file", {}),
               platform::PlatformError);
}

// The window opens inside the screen's free area, title bar included: a 1280x800 screen must not
// push it above the top edge.
TEST(HostWindow, OpensCentredAndWithinTheFreeAreaOfTheScreen) {
  struct Case {
    QRect available;
    QRect expected;
  };
  const Case cases[] = {
      {{0, 0, 1280, 800}, {360, 40, 560, 720}},
      {{0, 30, 1280, 770}, {360, 68, 560, 693}},       // a panel at the top
      {{0, 0, 1920, 1080}, {680, 130, 560, 820}},      // room for the preferred size
      {{1920, 0, 1280, 1024}, {2280, 102, 560, 820}},  // a second screen to the right
      {{0, 0, 400, 600}, {0, 30, 400, 540}},           // narrower than the preferred width
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.available.width() * 10000 + c.available.height());
    const QRect frame = host::MainWindow::initialGeometry(c.available);
    EXPECT_EQ(frame, c.expected);
    EXPECT_TRUE(c.available.contains(frame));
    EXPECT_LE(frame.height(), c.available.height() * 9 / 10);
  }
}

TEST(HostWindow, TheStartedWindowFitsTheScreenAndCanBeResized) {
  const QTemporaryDir folder;
  auto services = std::make_shared<testing_support::CountingServices>(folder.path().toStdString());
  host::MainWindow window(services);
  window.awake();
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_EQ(window.geometry(), host::MainWindow::initialGeometry(available));
  EXPECT_TRUE(available.contains(window.frameGeometry()));
  EXPECT_LE(window.height(), available.height() * 9 / 10);
  EXPECT_EQ(window.minimumWidth(), std::min(host::MainWindow::kMinimumWidth, available.width()));

  const QSize larger = window.size() + QSize(40, 30);
  window.resize(larger);
  EXPECT_EQ(window.size(), larger);
  window.resize(QSize(host::MainWindow::kMinimumWidth - 50, window.height()));
  EXPECT_EQ(window.width(), window.minimumWidth());
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return window.application()->home()->state().storageOpen; }, 10000));
}

// The host's window: the identity channel and its store exist once it is awake, the
// application draws inside it, and closing it ends the program.
TEST(HostWindow, WakesWithTheIdentityChannelAndTheApplicationAndClosingQuits) {
  const QTemporaryDir folder;
  auto services = std::make_shared<testing_support::CountingServices>(folder.path().toStdString());
  const bool quits = QGuiApplication::quitOnLastWindowClosed();
  {
    const host::AppDelegate delegate(*qApp);
    EXPECT_TRUE(QGuiApplication::quitOnLastWindowClosed());

    host::MainWindow window(services);
    EXPECT_FALSE(window.identityChannel().has_value());
    window.awake();
    ASSERT_TRUE(window.identityChannel().has_value());
    EXPECT_EQ(window.identityChannel()->name(), "kivmarket/macos-identity");
    ASSERT_NE(window.application(), nullptr);
    EXPECT_EQ(window.centralWidget(), window.application()->home());
    EXPECT_EQ(window.windowTitle(),
              qs("KIV Escrow · ") + QString::fromStdString(buildConfiguration().role));

    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return window.application()->home()->state().storageOpen; }, 10000));
    EXPECT_EQ(services->calls, 1);

    // Closing the window ends the application's event loop (a failure ends it with 1).
    QTimer::singleShot(0, &window, [&window] { window.close(); });
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    watchdog.start(10000);
    EXPECT_EQ(QCoreApplication::exec(), 0);
  }
  QGuiApplication::setQuitOnLastWindowClosed(quits);
}

}  // namespace
}  // namespace kiv
