// After Lock, nothing of the passphrase or the identity key is left anywhere in the process's
// writable memory: the real screen is driven (typed, input-method and pasted entry, create,
// restore with its signed recovery check, unlock, Lock), then every writable mapping is read
// through /proc/self/mem and searched.
//
// The test keeps its own knowledge of the secrets in one mapping of its own that the scan skips
// (the search patterns and the scan's read buffer live there). The identity key comes from a
// child process that generates it and writes its bytes through a pipe straight into that
// mapping, so the test never holds a copy elsewhere. Strings the test has to build for Qt (a key
// event's text, the clipboard's text) are overwritten once Qt has let go of them.

#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QTest>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "kiv_escrow_rehearsal/configuration.hpp"
#include "kiv_escrow_rehearsal/production_app_home.hpp"
#include "kiv_escrow_rehearsal/production_identity.hpp"
#include "kiv_escrow_rehearsal/production_identity_panel.hpp"
#include "kiv_market_escrow_lab/crypto.hpp"
#include "tests/kiv_escrow_rehearsal/app_fixture.hpp"

namespace kiv {
namespace {

namespace ids = widget_id;

// Read-only data of the test binary, which the scan does not search. Runs of ordinary words
// occur by chance in any program's memory (a passphrase of lowercase words matches hundreds of
// times before it was ever typed), so every run of four of these characters is one that the
// program's own texts do not hold.
constexpr char32_t kAscii[] = U"Zq7#Vx!9|Kw^J2$fM~Pb&Y4%Rk;";
constexpr char32_t kNonAscii[] = U"Ñ7¿ж𝄞Qé£9東ø!京ß~☃Ω#λ";

constexpr std::size_t kRun = 4;        // consecutive characters that count as residue
constexpr std::size_t kMaxPitch = 64;  // widest spacing searched between characters
// Characters spaced at a pitch count from six on. A record per keystroke holds every character
// typed; four bytes at one of the 63 pitches occur by chance in the process's binary data
// (the glyph images of its fonts, for one) about once in a hundred scans.
constexpr std::size_t kPitchedRun = 6;
constexpr std::size_t kChunk = 1 << 20;
constexpr std::size_t kOverlap = 4096;  // covers the widest pattern across chunk borders

// Overwrites a string's characters once this copy is its only owner.
void overwrite(QString& text) {
  if (text.isDetached()) std::fill(text.data(), text.data() + text.size(), QChar(u'\0'));
  text = QString();
}

// One mapping that holds everything the test knows about the secrets; never searched.
class Vault {
 public:
  static constexpr std::size_t kSize = kChunk + kOverlap + (1 << 16);
  Vault() {
    void* memory = mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) std::abort();
    base_ = static_cast<std::uint8_t*>(memory);
  }
  ~Vault() {
    explicit_bzero(base_, kSize);
    munmap(base_, kSize);
  }
  Vault(const Vault&) = delete;
  Vault& operator=(const Vault&) = delete;

  bool contains(std::uintptr_t start, std::uintptr_t end) const {
    const auto own = reinterpret_cast<std::uintptr_t>(base_);
    return start < own + kSize && own < end;
  }
  std::uint8_t* readBuffer() const { return base_; }
  // Bump allocation behind the read buffer.
  template <class T>
  T* take(std::size_t count) {
    used_ = (used_ + alignof(T) - 1) / alignof(T) * alignof(T);
    if (kChunk + kOverlap + used_ + count * sizeof(T) > kSize) std::abort();
    T* out = reinterpret_cast<T*>(base_ + kChunk + kOverlap + used_);
    used_ += count * sizeof(T);
    return out;
  }

 private:
  std::uint8_t* base_ = nullptr;
  std::size_t used_ = 0;
};

// A character in the two encodings that text takes in this process.
struct Encoded {
  std::array<std::uint8_t, 4> utf8{};
  std::uint8_t utf8Size = 0;
  std::array<std::uint8_t, 4> utf16{};  // little-endian units
  std::uint8_t utf16Size = 0;
};

Encoded encode(char32_t c) {
  Encoded e;
  if (c < 0x80) {
    e.utf8 = {std::uint8_t(c)};
    e.utf8Size = 1;
  } else if (c < 0x800) {
    e.utf8 = {std::uint8_t(0xC0 | (c >> 6)), std::uint8_t(0x80 | (c & 0x3F))};
    e.utf8Size = 2;
  } else if (c < 0x10000) {
    e.utf8 = {std::uint8_t(0xE0 | (c >> 12)), std::uint8_t(0x80 | ((c >> 6) & 0x3F)),
              std::uint8_t(0x80 | (c & 0x3F))};
    e.utf8Size = 3;
  } else {
    e.utf8 = {std::uint8_t(0xF0 | (c >> 18)), std::uint8_t(0x80 | ((c >> 12) & 0x3F)),
              std::uint8_t(0x80 | ((c >> 6) & 0x3F)), std::uint8_t(0x80 | (c & 0x3F))};
    e.utf8Size = 4;
  }
  if (c < 0x10000) {
    e.utf16 = {std::uint8_t(c), std::uint8_t(c >> 8)};
    e.utf16Size = 2;
  } else {
    const char32_t v = c - 0x10000;
    const char16_t high = char16_t(0xD800 + (v >> 10));
    const char16_t low = char16_t(0xDC00 + (v & 0x3FF));
    e.utf16 = {std::uint8_t(high), std::uint8_t(high >> 8), std::uint8_t(low),
               std::uint8_t(low >> 8)};
    e.utf16Size = 4;
  }
  return e;
}

struct Hit {
  std::uintptr_t address;
  std::string kind;
  std::string mapping;
};

// What the scan looks for, all of it inside the vault.
class Patterns {
 public:
  Patterns(Vault& vault, const char32_t* passphrase, std::size_t length)
      : chars_(vault.take<Encoded>(length)), length_(length) {
    for (std::size_t i = 0; i < length; ++i) chars_[i] = encode(passphrase[i]);
    for (std::size_t i = 0; i + kRun <= length; ++i) {
      interesting_[chars_[i].utf8[0]] = true;
      interesting_[chars_[i].utf16[0]] = true;
    }
  }

  // Eight-byte slices of the key in both byte orders and sixteen-character slices of its hex:
  // any one of them is 64 bits that occur by chance nowhere.
  void addKey(Vault& vault, const std::uint8_t* key) {
    constexpr char kHex[] = "0123456789abcdef";
    std::uint8_t* reversed = vault.take<std::uint8_t>(32);
    char* hex = vault.take<char>(64);
    for (std::size_t i = 0; i < 32; ++i) {
      reversed[i] = key[31 - i];
      hex[2 * i] = kHex[key[i] >> 4];
      hex[2 * i + 1] = kHex[key[i] & 15];
    }
    for (std::size_t i = 0; i < 4; ++i) {
      keys_.push_back({key + 8 * i, 8, "key bytes"});
      keys_.push_back({reversed + 8 * i, 8, "key bytes reversed"});
      keys_.push_back({reinterpret_cast<const std::uint8_t*>(hex) + 16 * i, 16, "key hex"});
    }
  }

  void search(const std::uint8_t* data, std::size_t size, std::uintptr_t address,
              const std::string& mapping, std::vector<Hit>& hits) const {
    for (const Key& key : keys_) {
      const std::uint8_t* from = data;
      while (const void* found =
                 memmem(from, size - std::size_t(from - data), key.bytes, key.size)) {
        const auto* at = static_cast<const std::uint8_t*>(found);
        hits.push_back({address + std::size_t(at - data), key.kind, mapping});
        from = at + 1;
      }
    }
    for (std::size_t p = 0; p < size; ++p) {
      if (!interesting_[data[p]]) continue;
      for (std::size_t i = 0; i + kRun <= length_; ++i) {
        if (chars_[i].utf8[0] == data[p])
          passphraseAt(data, size, p, i, true, address, mapping, hits);
        if (chars_[i].utf16[0] == data[p]) {
          passphraseAt(data, size, p, i, false, address, mapping, hits);
        }
      }
    }
  }

 private:
  struct Key {
    const std::uint8_t* bytes;
    std::size_t size;
    const char* kind;
  };

  static std::string from(std::size_t i, std::size_t run) {
    return " (characters " + std::to_string(i) + " to " + std::to_string(i + run - 1) + ")";
  }

  static std::pair<const std::uint8_t*, std::size_t> unit(const Encoded& e, bool utf8) {
    return utf8 ? std::pair{e.utf8.data(), std::size_t(e.utf8Size)}
                : std::pair{e.utf16.data(), std::size_t(e.utf16Size)};
  }

  // Characters i.. at p: contiguous, or spaced at a fixed pitch (one record per keystroke).
  void passphraseAt(const std::uint8_t* data, std::size_t size, std::size_t p, std::size_t i,
                    bool utf8, std::uintptr_t address, const std::string& mapping,
                    std::vector<Hit>& hits) const {
    const char* encoding = utf8 ? "UTF-8" : "UTF-16";
    std::size_t at = p;
    bool contiguous = true;
    for (std::size_t k = 0; k < kRun && contiguous; ++k) {
      const auto [bytes, length] = unit(chars_[i + k], utf8);
      contiguous = at + length <= size && std::memcmp(data + at, bytes, length) == 0;
      at += length;
    }
    if (contiguous) {
      hits.push_back({address + p, std::string(encoding) + " run" + from(i, kRun), mapping});
      return;
    }
    if (i + kPitchedRun > length_) return;
    const auto [first, firstLength] = unit(chars_[i], utf8);
    if (p + firstLength > size || std::memcmp(data + p, first, firstLength) != 0) return;
    const std::uint8_t next = unit(chars_[i + 1], utf8).first[0];
    for (std::size_t pitch = 2; pitch <= kMaxPitch; ++pitch) {
      if (p + pitch >= size || data[p + pitch] != next) continue;
      bool match = true;
      for (std::size_t k = 0; k < kPitchedRun && match; ++k) {
        const auto [bytes, length] = unit(chars_[i + k], utf8);
        const std::size_t offset = p + k * pitch;
        match = length <= pitch && offset + length <= size &&
                std::memcmp(data + offset, bytes, length) == 0;
      }
      if (match) {
        hits.push_back({address + p,
                        std::string(encoding) + " at a pitch of " + std::to_string(pitch) +
                            from(i, kPitchedRun),
                        mapping});
      }
    }
  }

  Encoded* chars_;
  std::size_t length_;
  std::array<bool, 256> interesting_{};
  std::vector<Key> keys_;
};

// Every writable mapping of the process, read through /proc/self/mem; ranges that cannot be
// read (guard pages) are skipped. The read-only mappings (program text and constants of every
// library, this test's literals among them) are not searched.
std::vector<Hit> scanMemory(const Vault& vault, const Patterns& patterns, std::size_t& scanned) {
  struct Range {
    std::uintptr_t start, end;
    std::string name;
  };
  std::vector<Range> ranges;
  {
    // Read into the vault: the list of addresses is text that a freed heap copy would leave
    // behind, where hex digits and spaces at the list's line pitch match by chance.
    std::uint8_t* text = vault.readBuffer();
    std::size_t size = 0;
    const int maps = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    for (ssize_t n; size < kChunk && (n = read(maps, text + size, kChunk - size)) > 0;) {
      size += std::size_t(n);
    }
    close(maps);
    const std::string_view all(reinterpret_cast<const char*>(text), size);
    for (std::size_t from = 0; from < all.size();) {
      std::size_t end = all.find('\n', from);
      if (end == std::string_view::npos) end = all.size();
      const std::string_view line = all.substr(from, end - from);
      from = end + 1;
      unsigned long start = 0, stop = 0;
      char perms[5] = {};
      int name = 0;
      char fields[256] = {};
      std::memcpy(fields, line.data(), std::min(line.size(), sizeof fields - 1));
      if (std::sscanf(fields, "%lx-%lx %4s %*s %*s %*s %n", &start, &stop, perms, &name) < 3) {
        continue;
      }
      explicit_bzero(fields, sizeof fields);
      if (perms[0] != 'r' || perms[1] != 'w') continue;
      // The sanitizers' shadow memory: terabytes of reservations that hold no program data.
      if (stop - start > (std::uintptr_t(1) << 36)) continue;
      if (vault.contains(start, stop)) continue;
      const std::size_t at = name > 0 ? std::min(std::size_t(name), line.size()) : line.size();
      ranges.push_back({start, stop, std::string(line.substr(at))});
    }
  }
  std::vector<Hit> hits;
  scanned = 0;
  const int mem = open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
  if (mem < 0) return {{0, "cannot open /proc/self/mem", ""}};
  std::uint8_t* buffer = vault.readBuffer();
  for (const Range& range : ranges) {
    for (std::uintptr_t at = range.start; at < range.end;) {
      const std::size_t want = std::min<std::uintptr_t>(kChunk + kOverlap, range.end - at);
      const ssize_t got = pread(mem, buffer, want, off_t(at));
      if (got <= 0) {
        at += 4096;  // an unreadable page
        continue;
      }
      patterns.search(buffer, std::size_t(got), at, range.name, hits);
      scanned += std::size_t(got);
      if (std::size_t(got) < want || at + std::size_t(got) >= range.end) {
        at += std::size_t(got);
      } else {
        at += std::size_t(got) - kOverlap;  // the next chunk searches the seam again
      }
    }
  }
  close(mem);
  // A run found twice across a seam counts once.
  std::sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
    return a.address != b.address ? a.address < b.address : a.kind < b.kind;
  });
  hits.erase(std::unique(hits.begin(), hits.end(),
                         [](const Hit& a, const Hit& b) {
                           return a.address == b.address && a.kind == b.kind;
                         }),
             hits.end());
  return hits;
}

std::string describe(const std::vector<Hit>& hits) {
  std::map<std::string, int> kinds;
  for (const Hit& hit : hits) ++kinds[hit.kind];
  std::string out;
  for (const auto& [kind, count] : kinds) out += "  " + std::to_string(count) + "x " + kind + "\n";
  out += "first:\n";
  for (std::size_t i = 0; i < hits.size() && i < 20; ++i) {
    char address[32];
    std::snprintf(address, sizeof address, "0x%lx", static_cast<unsigned long>(hits[i].address));
    out += "  " + hits[i].kind + " at " + address + " in [" + hits[i].mapping + "]\n";
  }
  return out;
}

// The child's side, run only when a residue test starts it (disabled otherwise): a fresh
// identity key and its backup under the named passphrase, written to descriptor 3, the key's 32
// bytes first. A new process of this program rather than a fork of the test: a fork of a process
// with threads may hang on a lock that another thread held.
constexpr int kChildOutput = 3;
constexpr char kChildTest[] = "ResidueChild.DISABLED_MakesAnIdentity";
constexpr char kChildPassphrase[] = "KIV_RESIDUE_PASSPHRASE";

TEST(ResidueChild, DISABLED_MakesAnIdentity) {
  const char* which = std::getenv(kChildPassphrase);
  ASSERT_NE(which, nullptr);
  const char32_t* passphrase = std::string_view(which) == "ascii" ? kAscii : kNonAscii;
  std::string utf8;
  for (std::size_t i = 0; passphrase[i] != 0; ++i) {
    const Encoded e = encode(passphrase[i]);
    utf8.append(reinterpret_cast<const char*>(e.utf8.data()), e.utf8Size);
  }
  const crypto::PrivateKey generated = crypto::PrivateKey::generate();
  const std::string backup =
      ProductionIdentity::fromKey(crypto::PrivateKey::fromBytes(generated.secret().bytes()),
                                  fixture::testConfiguration())
          .backup(SecretBytes::fromText(utf8));
  ASSERT_EQ(write(kChildOutput, generated.secret().data(), 32), 32);
  ASSERT_EQ(write(kChildOutput, backup.data(), backup.size()), ssize_t(backup.size()));
  close(kChildOutput);
}

// Starts the child and reads the key straight into `key` (in the vault); returns the backup.
std::string identityInChild(const char* passphrase, std::uint8_t* key) {
  int channel[2];
  if (pipe2(channel, O_CLOEXEC) != 0) return {};
  const std::string filter = std::string("--gtest_filter=") + kChildTest;
  const std::string choice = std::string(kChildPassphrase) + "=" + passphrase;
  const pid_t child = fork();
  if (child == 0) {
    // Only calls that are safe between fork and exec.
    dup2(channel[1], kChildOutput);  // the copy stays open across exec
    char* const argv[] = {const_cast<char*>("kiv-app-tests"),
                          const_cast<char*>("--gtest_also_run_disabled_tests"),
                          const_cast<char*>(filter.c_str()), nullptr};
    char* const env[] = {const_cast<char*>("QT_QPA_PLATFORM=offscreen"),
                         const_cast<char*>(choice.c_str()), nullptr};
    execve("/proc/self/exe", argv, env);
    _exit(127);
  }
  close(channel[1]);
  std::size_t got = 0;
  std::string backup;
  for (;;) {
    pollfd ready{channel[0], POLLIN, 0};
    if (poll(&ready, 1, 120000) <= 0) break;
    if (got < 32) {
      const ssize_t n = read(channel[0], key + got, 32 - got);
      if (n <= 0) break;
      got += std::size_t(n);
      continue;
    }
    char buffer[4096];
    const ssize_t n = read(channel[0], buffer, sizeof buffer);
    if (n <= 0) break;
    backup.append(buffer, std::size_t(n));
  }
  close(channel[0]);
  if (got != 32) kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  if (got != 32 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  return backup;
}

enum class Entry { typed, pasted };

struct Case {
  const char* name;
  const char32_t* passphrase;
  std::size_t length;
  Entry entry;
};

void PrintTo(const Case& c, std::ostream* out) {
  *out << c.name;
}

class Residue : public testing_support::AppTest, public ::testing::WithParamInterface<Case> {
 protected:
  // The passphrase into a field: one key event per character (every third through the input
  // method, as auto-type tools and input methods deliver text), or pasted from the clipboard.
  void enter(const char* identifier) {
    QWidget* field = find(identifier);
    ASSERT_NE(field, nullptr);
    ASSERT_TRUE(field->isVisible()) << identifier;
    field->setFocus();
    const Case& c = GetParam();
    if (c.entry == Entry::pasted) {
      QString text = QString::fromUcs4(c.passphrase, qsizetype(c.length));
      QGuiApplication::clipboard()->setText(text);
      QTest::keySequence(field, QKeySequence::Paste);
      QGuiApplication::clipboard()->clear();  // the clipboard's copy is the user's, not ours
      overwrite(text);
      return;
    }
    for (std::size_t i = 0; i < c.length; ++i) {
      QString one = QString::fromUcs4(c.passphrase + i, 1);
      if (i % 3 == 2) {
        QInputMethodEvent event;
        event.setCommitString(one);
        QApplication::sendEvent(field, &event);
      } else {
        QTest::sendKeyEvent(QTest::Click, field, Qt::Key_unknown, one, Qt::NoModifier);
      }
      overwrite(one);
    }
  }

  void lock() {
    press(ids::kLock);
    ASSERT_EQ(status(), testing_support::qs(ProductionReviewHome::kLocked));
    ASSERT_FALSE(session().unlocked());
  }

  Vault vault_;
};

// The scan itself, on planted bytes: a run of four characters and a record per keystroke are
// residue; four characters at a pitch alone, the shape of a chance match, are not.
TEST(ResidueScan, FindsRunsAndKeystrokeRecordsButNotFourBytesAtAPitch) {
  Vault vault;  // the planted bytes too: a later scan in this process must not find them
  Patterns patterns(vault, kAscii, std::size(kAscii) - 1);
  constexpr std::size_t kBytes = 4096;
  const auto planted = [&](std::size_t start, std::size_t pitch, std::size_t from,
                           std::size_t count) {
    std::uint8_t* data = vault.take<std::uint8_t>(kBytes);
    std::fill(data, data + kBytes, std::uint8_t(0));
    for (std::size_t k = 0; k < count; ++k)
      data[start + pitch * k] = std::uint8_t(kAscii[from + k]);
    std::vector<Hit> hits;
    patterns.search(data, kBytes, 0, "planted", hits);
    return hits.size();
  };
  EXPECT_EQ(planted(0, 1, 0, 0), 0u);
  EXPECT_EQ(planted(100, 1, 16, kRun), 1u);
  // A record per keystroke, 40 bytes each.
  EXPECT_GT(planted(80, 40, 0, std::size(kAscii) - 1), 0u);
  EXPECT_EQ(planted(100, 48, 16, kRun), 0u);
}

TEST_P(Residue, NothingOfThePassphraseOrTheKeyOutlivesLock) {
  const Case& c = GetParam();
  std::uint8_t* key = vault_.take<std::uint8_t>(32);
  Patterns patterns(vault_, c.passphrase, c.length);
  const std::string backup = identityInChild(c.passphrase == kAscii ? "ascii" : "nonascii", key);
  ASSERT_FALSE(backup.empty()) << "the child made no identity";
  patterns.addKey(vault_, key);

  // A new identity through both passphrase fields.
  start();
  enter(ids::kPassword);
  enter(ids::kRepeat);
  press(ids::kCreate);
  ASSERT_TRUE(settled());
  ASSERT_EQ(identityStatus(), testing_support::qs(ProductionIdentityTexts::kIdentitySaved))
      << status().toStdString();
  lock();

  // The child's identity restored on another store: derives the key and signs the recovery
  // check on the screen's thread; then locked, unlocked and locked again.
  useFreshStore();
  start();
  expandBackup();
  paste(ids::kBackup, QString::fromStdString(backup));
  enter(ids::kPassword);
  press(ids::kRecover);
  ASSERT_TRUE(settled());
  ASSERT_EQ(identityStatus(), testing_support::qs(ProductionIdentityTexts::kRecoveryVerified))
      << status().toStdString();
  lock();
  enter(ids::kPassword);
  press(ids::kUnlock);
  ASSERT_TRUE(settled());
  ASSERT_TRUE(session().unlocked()) << status().toStdString();
  lock();
  QGuiApplication::clipboard()->clear();
  QCoreApplication::processEvents();

  std::size_t scanned = 0;
  const std::vector<Hit> hits = scanMemory(vault_, patterns, scanned);
  EXPECT_GT(scanned, std::size_t(1) << 20);
  EXPECT_TRUE(hits.empty()) << hits.size() << " residues of the passphrase or key after Lock ("
                            << scanned / 1024 << " KiB searched):\n"
                            << describe(hits);
}

INSTANTIATE_TEST_SUITE_P(
    Entries, Residue,
    ::testing::Values(Case{"TypedAscii", kAscii, std::size(kAscii) - 1, Entry::typed},
                      Case{"TypedNonAscii", kNonAscii, std::size(kNonAscii) - 1, Entry::typed},
                      Case{"PastedAscii", kAscii, std::size(kAscii) - 1, Entry::pasted},
                      Case{"PastedNonAscii", kNonAscii, std::size(kNonAscii) - 1, Entry::pasted}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kiv
