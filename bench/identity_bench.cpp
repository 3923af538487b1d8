// Identity custody: key derivation, the session's operations over the real channel and file
// store, how long the event loop is ever kept from running during them, and the memory one
// unlock needs. scrypt-bound, so every benchmark runs only a few iterations.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "kiv_escrow_desktop/identity_channel.hpp"
#include "kiv_escrow_desktop/macos_key_store.hpp"
#include "kiv_escrow_desktop/method_channel.hpp"
#include "kiv_escrow_rehearsal/passphrase_strength.hpp"
#include "kiv_escrow_rehearsal/production_identity.hpp"
#include "kiv_escrow_rehearsal/production_identity_session.hpp"
#include "macos/identity_channel_handler.hpp"
#include "macos/immutable_keychain.hpp"

namespace {

using namespace kiv;

constexpr const char* kPassphrase = "a private passphrase of mine";

void ensureApplication() {
  if (QCoreApplication::instance() != nullptr) return;
  static int argc = 1;
  static char name[] = "kiv-bench";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* application = new QCoreApplication(argc, argv);
  (void)application;
}

const std::string& backupText() {
  static const std::string text = [] {
    const Bytes bytes(32, 0x41);
    return ProductionIdentity::fromKey(crypto::PrivateKey::fromBytes(bytes), buildConfiguration())
        .backup(SecretBytes::fromText(kPassphrase));
  }();
  return text;
}

// A session over the real channel and a write-once store in a fresh folder.
struct Setup {
  Setup()
      : hostChannel(std::string(identity_channel::kName), messenger),
        store(messenger),
        session(buildConfiguration(), store) {
    host::installIdentityChannel(
        hostChannel,
        std::make_shared<const ImmutableKeychain>(
            ImmutableKeychain::kService,
            std::make_shared<keychain::FileKeychainServices>(folder.path().toStdString())));
    async::wait(session.open());
  }
  QTemporaryDir folder;
  channel::LocalMessenger messenger;
  channel::MethodChannel hostChannel;
  MacOSKeyStore store;
  ProductionIdentitySession session;
};

// Runs the task to its end while a 1 ms timer ticks, and gives the longest gap between two
// ticks: the longest time the event loop was kept from running anything.
template <class T>
double longestGapMs(async::Task<T> task) {
  QTimer timer;
  timer.setTimerType(Qt::PreciseTimer);
  timer.setInterval(1);
  QElapsedTimer clock;
  clock.start();
  qint64 last = clock.nsecsElapsed();
  qint64 longest = 0;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    const qint64 now = clock.nsecsElapsed();
    longest = std::max(longest, now - last);
    last = now;
  });
  timer.start();
  async::wait(std::move(task));
  timer.stop();
  longest = std::max(longest, clock.nsecsElapsed() - last);
  return double(longest) / 1e6;
}

long statusKiB(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
  }
  return -1;
}

void BM_ScryptDerivation(benchmark::State& state) {
  const Bytes salt(16, 7);
  for (auto _ : state) {
    SecretBytes key = crypto::scrypt(view(std::string_view(kPassphrase)), salt);
    benchmark::DoNotOptimize(key.data());
  }
}
BENCHMARK(BM_ScryptDerivation)->Unit(benchmark::kMillisecond)->Iterations(5);

// One derivation on this thread, in milliseconds, for comparing an operation with the
// derivations it needs in the same moment (the machine's speed drifts between runs).
double derivationMs() {
  const Bytes salt(16, 7);
  const auto start = std::chrono::steady_clock::now();
  SecretBytes key = crypto::scrypt(view(std::string_view(kPassphrase)), salt);
  benchmark::DoNotOptimize(key.data());
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// Wall time of an identity operation beside `derivations` derivations timed just before it:
// overMs is the median of (operation - derivations), the figure the targets bound (10 ms).
template <class Operation>
void compareWithDerivations(benchmark::State& state, Setup& setup, int derivations,
                            Operation operation) {
  std::vector<double> over;
  double gap = 0;
  for (auto _ : state) {
    state.PauseTiming();
    double derived = 0;
    for (int i = 0; i < derivations; ++i) derived += derivationMs();
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    gap = std::max(gap, longestGapMs(operation(setup.session)));
    over.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count() -
        derived);
  }
  state.counters["overMs"] = median(over);
  state.counters["longestGapMs"] = gap;
}

// Unlock with a remembered recovery check: the longest unlock path.
void BM_SessionUnlock(benchmark::State& state) {
  ensureApplication();
  Setup setup;
  async::wait(setup.session.restoreEmpty(backupText(), SecretBytes::fromText(kPassphrase)));
  compareWithDerivations(state, setup, 1, [](ProductionIdentitySession& s) {
    return s.unlock(SecretBytes::fromText(kPassphrase));
  });
  if (!setup.session.recoveryVerified()) state.SkipWithError("unlock did not verify");
}
BENCHMARK(BM_SessionUnlock)->Unit(benchmark::kMillisecond)->Iterations(9);

void BM_SessionVerifyRecovery(benchmark::State& state) {
  ensureApplication();
  Setup setup;
  async::wait(setup.session.restoreEmpty(backupText(), SecretBytes::fromText(kPassphrase)));
  compareWithDerivations(state, setup, 2, [](ProductionIdentitySession& s) {
    return s.verifyRecovery(backupText(), SecretBytes::fromText(kPassphrase));
  });
}
BENCHMARK(BM_SessionVerifyRecovery)->Unit(benchmark::kMillisecond)->Iterations(5);

// create and restoreEmpty need empty storage, so each iteration gets a fresh store.
template <class Operation>
void onFreshStores(benchmark::State& state, Operation operation) {
  ensureApplication();
  double gap = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto setup = std::make_unique<Setup>();
    state.ResumeTiming();
    gap = std::max(gap, longestGapMs(operation(setup->session)));
    state.PauseTiming();
    setup.reset();
    state.ResumeTiming();
  }
  state.counters["longestGapMs"] = gap;
}

void BM_SessionCreate(benchmark::State& state) {
  onFreshStores(state, [](ProductionIdentitySession& s) {
    return s.create(SecretBytes::fromText(kPassphrase));
  });
}
BENCHMARK(BM_SessionCreate)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SessionRestoreEmpty(benchmark::State& state) {
  onFreshStores(state, [](ProductionIdentitySession& s) {
    return s.restoreEmpty(backupText(), SecretBytes::fromText(kPassphrase));
  });
}
BENCHMARK(BM_SessionRestoreEmpty)->Unit(benchmark::kMillisecond)->Iterations(3);

// Peak resident memory of one unlock above the idle process (Linux: the peak is reset first).
void BM_UnlockPeakMemory(benchmark::State& state) {
  ensureApplication();
  Setup setup;
  async::wait(setup.session.restoreEmpty(backupText(), SecretBytes::fromText(kPassphrase)));
  double peakMiB = 0;
  for (auto _ : state) {
    state.PauseTiming();
    setup.session.lock();
    std::ofstream("/proc/self/clear_refs") << "5";  // resets the peak to the current size
    const long idle = statusKiB("VmRSS:");
    state.ResumeTiming();
    async::wait(setup.session.unlock(SecretBytes::fromText(kPassphrase)));
    peakMiB = std::max(peakMiB, double(statusKiB("VmHWM:") - idle) / 1024.0);
  }
  state.counters["peakAboveIdleMiB"] = peakMiB;
}
BENCHMARK(BM_UnlockPeakMemory)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

// The strength estimate runs on the event loop at every keystroke in a new passphrase, so even
// the longest field content of the least friendly shape must take well under a frame (16 ms).
void PassphraseStrengthEstimate(benchmark::State& state) {
  const std::string kind = state.range(1) == 0 ? "words" : state.range(1) == 1 ? "repeat" : "euro";
  const std::size_t characters = std::size_t(state.range(0));
  std::string passphrase;
  for (std::size_t i = 0; passphrase.size() < characters * (kind == "euro" ? 3 : 1); ++i) {
    if (kind == "words") passphrase += "correct horse battery staple "[i % 29];
    if (kind == "repeat") passphrase += 'a';
    if (kind == "euro") passphrase += "\xE2\x82\xAC";
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(kiv::PassphraseStrength::estimate(passphrase).bits);
  }
  state.SetLabel(kind);
}
BENCHMARK(PassphraseStrengthEstimate)
    ->ArgsProduct({{16, 64, 1024}, {0, 1, 2}})
    ->Unit(benchmark::kMicrosecond);
