#pragma once

#include <QObject>
#include <QThread>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "kiv_escrow_desktop/method_codec.hpp"
#include "kiv_escrow_rehearsal/async_task.hpp"

namespace kiv::channel {

// Carries encoded messages between the application and the host. The application sends bytes
// and later gets the host's reply bytes; the host installs one handler per channel name.
class Messenger {
 public:
  // The reply bytes, or nothing when no handler answered.
  using Reply = std::function<void(std::optional<Bytes>)>;
  using Handler = std::function<Bytes(ByteView)>;

  virtual ~Messenger() = default;
  // The reply callback runs later on the application's event loop, never before send returns.
  virtual void send(std::string channel, Bytes message, Reply reply) = 0;
  // Installs the channel's one handler; an empty handler removes it.
  virtual void setHandler(std::string channel, Handler handler) = 0;
};

// A messenger whose host side runs on a thread of its own, as the host's main thread does
// beside the application's event loop: handlers run there one message at a time in arrival
// order, and replies come back to the event loop of the thread that created the messenger (the
// application's). Only bytes cross, by copy.
class LocalMessenger final : public Messenger {
 public:
  LocalMessenger();
  ~LocalMessenger() override;  // stops the host thread; replies still in flight are dropped
  LocalMessenger(const LocalMessenger&) = delete;
  LocalMessenger& operator=(const LocalMessenger&) = delete;

  void send(std::string channel, Bytes message, Reply reply) override;
  void setHandler(std::string channel, Handler handler) override;

 private:
  QThread thread_;
  std::unique_ptr<QObject> host_;  // lives on thread_; the handler table is touched only there
  QObject replies_;                // lives on the constructing thread
  std::map<std::string, Handler, std::less<>> handlers_;
};

// A call that did not give a success value.
class ChannelFailure : public std::runtime_error {
 public:
  explicit ChannelFailure(const std::string& message) : std::runtime_error(message) {}
};

// The host answered with an error reply.
class ChannelError : public ChannelFailure {
 public:
  ChannelError(std::string code, std::string message, Value details);
  const std::string& code() const noexcept { return code_; }
  const std::string& message() const noexcept { return message_; }
  const Value& details() const noexcept { return details_; }

 private:
  std::string code_;
  std::string message_;
  Value details_;
};

// No handler answered, or the host's handler does not implement the method.
class ChannelMissing : public ChannelFailure {
 public:
  explicit ChannelMissing(const std::string& message) : ChannelFailure(message) {}
};

// One named channel on a messenger, with the method codec. The application side calls methods;
// the host side installs the one handler that answers them.
class MethodChannel {
 public:
  using CallHandler = std::function<MethodReply(const MethodCall&)>;

  MethodChannel(std::string name, Messenger& messenger);

  const std::string& name() const noexcept { return name_; }

  // The host's reply. Fails with ChannelMissing when no handler answered and with
  // ChannelFailure when the reply does not decode; a value that cannot be encoded fails with
  // CodecError before anything is sent.
  async::Task<MethodReply> call(std::string method, Value argument) const;
  // The success value; an error reply fails with ChannelError, not implemented with
  // ChannelMissing.
  async::Task<Value> invoke(std::string method, Value argument) const;

  // Host side: handler answers each decoded call synchronously; a message that does not decode
  // as a call gets `undecodable` without reaching the handler.
  void setMethodCallHandler(CallHandler handler, MethodReply undecodable);

 private:
  std::string name_;
  Messenger* messenger_;
};

}  // namespace kiv::channel
