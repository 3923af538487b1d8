#include "kiv_escrow_desktop/desktop_public_files.hpp"

#include <utility>

#include "kiv_escrow_desktop/dialog_call.hpp"
#include "kiv_escrow_desktop/method_channel.hpp"
#include "kiv_market_escrow_lab/encoding.hpp"
#include "kiv_market_escrow_lab/errors.hpp"

namespace kiv {
namespace {

using dialog_call::NextTurn;
using dialog_call::Release;

const std::string& contentOf(const channel::Value& arguments) {
  const channel::Value* content = arguments.find("content");
  if (content == nullptr || !content->isText()) {
    throw TypeError(DesktopPublicFiles::kContentNotText);
  }
  return content->asText();
}

template <class Service>
Service& required(const std::shared_ptr<Service>& service, const char* what) {
  if (!service) throw channel::ChannelMissing(std::string("No implementation of ") + what);
  return *service;
}

}  // namespace

DesktopPublicFiles::DesktopPublicFiles(const Configuration& configuration,
                                       platform::Services services)
    : configuration_(configuration), services_(std::move(services)) {}

platform::FileFilter DesktopPublicFiles::filter() {
  return platform::FileFilter{kFilterLabel, {"json"}};
}

std::string DesktopPublicFiles::suggestedName() const {
  return "kiv-" + configuration_.role + "-public-approval.json";
}

async::Task<channel::Value> DesktopPublicFiles::invokeMethod(std::string method,
                                                             channel::Value arguments) {
  if (busy_) throw StateError(kBusy);  // the flag belongs to the call in progress
  busy_ = true;
  const Release release(busy_);
  co_await NextTurn{};
  if (method == "open") co_return co_await open();
  if (method == "save") co_return saveNow(arguments, {});
  if (method == "returnApproval") co_return returnApproval(arguments);
  throw channel::ChannelMissing(kUnsupported);
}

async::Task<channel::Value> DesktopPublicFiles::openPath(std::string path) {
  if (busy_) throw StateError(kBusy);
  busy_ = true;
  const Release release(busy_);
  co_await NextTurn{};
  co_return co_await read(std::move(path));
}

async::Task<channel::Value> DesktopPublicFiles::open() {
  std::optional<std::string> path =
      required(services_.dialogs, "file dialogs").chooseOpen(filter());
  if (!path) co_return channel::Value();
  co_return co_await read(std::move(*path));
}

async::Task<channel::Value> DesktopPublicFiles::read(std::string path) {
  required(services_.files, "file access");
  const std::string bytes =
      co_await dialog_call::readHeadOnWorker(services_.files, std::move(path), kReadLimit);
  if (bytes.size() > kLargestRequest) throw FormatError(kTooLarge);
  if (!isUtf8(bytes)) throw FormatError(kNotUtf8);
  co_return channel::Value::text(envelopes_.request(bytes));
}

async::Task<channel::Value> DesktopPublicFiles::save(channel::Value arguments,
                                                     std::function<bool()> stillWanted) {
  if (busy_) throw StateError(kBusy);
  busy_ = true;
  const Release release(busy_);
  co_await NextTurn{};
  co_return saveNow(arguments, stillWanted);
}

channel::Value DesktopPublicFiles::saveNow(const channel::Value& arguments,
                                           const std::function<bool()>& stillWanted) {
  const std::string& content = contentOf(arguments);
  DesktopPublicTransfer::approval(content);  // before any dialog is shown
  const std::optional<std::string> path =
      required(services_.dialogs, "file dialogs").chooseSave(filter(), suggestedName());
  if (!path || (stillWanted && !stillWanted())) return channel::Value::boolean(false);
  required(services_.files, "file access").write(*path, view(content));
  return channel::Value::boolean(true);
}

channel::Value DesktopPublicFiles::returnApproval(const channel::Value& arguments) {
  const std::string link = envelopes_.returnUri(contentOf(arguments));
  if (!services_.launcher || !services_.launcher->launchExternal(link)) {
    throw StateError(kBrowserUnavailable);
  }
  return channel::Value::boolean(true);
}

}  // namespace kiv
