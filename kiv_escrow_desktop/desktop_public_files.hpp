#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "kiv_escrow_desktop/method_codec.hpp"
#include "kiv_escrow_desktop/platform_services.hpp"
#include "kiv_escrow_desktop/public_transfer.hpp"
#include "kiv_escrow_rehearsal/async_task.hpp"
#include "kiv_escrow_rehearsal/configuration.hpp"

namespace kiv {

// The one place where the application touches user files and the browser: it reads a public
// request file the user picks, saves an approval where the user chooses, and hands a return link
// to the default browser. It has the shape of a method channel (a name, values of the method
// codec, an asynchronous invokeMethod), but every call is answered here in the process; nothing
// on its name reaches the host.
//
// One operation at a time: a call made while another is in progress fails at once, and the
// first is unaffected. Everything runs on the application's event loop but the reading of a
// chosen file, which a worker does (regular files only) while the loop goes on.
class DesktopPublicFiles {
 public:
  static constexpr const char* kName = "kivmarket/desktop-public-files";
  static constexpr const char* kFilterLabel = "KIV public JSON";

  // A request file is read up to this offset and no further ...
  static constexpr std::size_t kReadLimit = 100001;
  // ... and accepted only when it has at most this many bytes.
  static constexpr std::size_t kLargestRequest = 100000;

  static constexpr const char* kBusy = "Finish the file dialog first";
  static constexpr const char* kTooLarge = "Request too large";
  static constexpr const char* kNotUtf8 = "Invalid UTF-8 text.";
  static constexpr const char* kContentNotText = "Expected text content";
  static constexpr const char* kBrowserUnavailable = "Browser unavailable";
  static constexpr const char* kUnsupported = "Unsupported public file operation";

  // The configuration gives the role (the suggested file name) and the market origin (the
  // envelope checks and the return link). Services that failed to register stay empty; the
  // operations that need them then fail.
  DesktopPublicFiles(const Configuration& configuration, platform::Services services);
  DesktopPublicFiles(const DesktopPublicFiles&) = delete;
  DesktopPublicFiles& operator=(const DesktopPublicFiles&) = delete;

  const std::string& name() const noexcept { return name_; }
  bool busy() const noexcept { return busy_; }
  const std::string& role() const noexcept { return configuration_.role; }

  // "KIV public JSON" with the single extension "json".
  static platform::FileFilter filter();
  // "kiv-" + role + "-public-approval.json".
  std::string suggestedName() const;

  // "open" (no arguments): the checked request envelope text, or null when the dialog was
  // cancelled. "save" {"content": approval text}: true when written, false when cancelled; the
  // approval is checked before any dialog. "returnApproval" {"content": return envelope text}:
  // true once the browser was asked to open the return link. Any other name fails with
  // channel::ChannelMissing. Failures come through the task.
  async::Task<channel::Value> invokeMethod(std::string method, channel::Value arguments = {});

  // A request file the user dropped on the window: the busy guard, the read limit and every
  // check of "open", without the dialog.
  async::Task<channel::Value> openPath(std::string path);

  // "save" for the window: nothing is written when stillWanted says no once the dialog closes
  // (a lock came while it was open), and the answer is false as for a cancelled dialog.
  async::Task<channel::Value> save(channel::Value arguments, std::function<bool()> stillWanted);

 private:
  async::Task<channel::Value> open();
  async::Task<channel::Value> read(std::string path);
  channel::Value saveNow(const channel::Value& arguments, const std::function<bool()>& stillWanted);
  channel::Value returnApproval(const channel::Value& arguments);

  std::string name_ = kName;
  Configuration configuration_;
  DesktopPublicTransfer envelopes_{configuration_};
  platform::Services services_;
  bool busy_ = false;
};

}  // namespace kiv
