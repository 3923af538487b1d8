#include "kiv_escrow_desktop/method_channel.hpp"

#include <QMetaObject>

namespace kiv::channel {
namespace {

template <class T>
async::Task<T> failed(std::exception_ptr error) {
  async::Completion<T> completion;
  completion.reject(std::move(error));
  return completion.task();
}

}  // namespace

LocalMessenger::LocalMessenger() : host_(std::make_unique<QObject>()) {
  host_->moveToThread(&thread_);
  thread_.start();
}

LocalMessenger::~LocalMessenger() {
  thread_.quit();
  thread_.wait();
  host_.reset();  // its thread has finished, so nothing can be delivering to it
}

void LocalMessenger::send(std::string channel, Bytes message, Reply reply) {
  QMetaObject::invokeMethod(
      host_.get(),
      [this, channel = std::move(channel), message = std::move(message), reply = std::move(reply)] {
        std::optional<Bytes> answer;
        if (const auto found = handlers_.find(channel); found != handlers_.end()) {
          try {
            answer = found->second(message);
          } catch (...) {
            answer.reset();  // a handler that fails has not answered
          }
        }
        QMetaObject::invokeMethod(
            &replies_, [reply, answer = std::move(answer)] { reply(answer); },
            Qt::QueuedConnection);
      },
      Qt::QueuedConnection);
}

void LocalMessenger::setHandler(std::string channel, Handler handler) {
  // Posted like the messages, so a handler installed before a send is in place when it arrives.
  QMetaObject::invokeMethod(
      host_.get(),
      [this, channel = std::move(channel), handler = std::move(handler)]() mutable {
        if (handler) {
          handlers_[channel] = std::move(handler);
        } else {
          handlers_.erase(channel);
        }
      },
      Qt::QueuedConnection);
}

ChannelError::ChannelError(std::string code, std::string message, Value details)
    : ChannelFailure(code + ": " + message),
      code_(std::move(code)),
      message_(std::move(message)),
      details_(std::move(details)) {}

MethodChannel::MethodChannel(std::string name, Messenger& messenger)
    : name_(std::move(name)), messenger_(&messenger) {}

async::Task<MethodReply> MethodChannel::call(std::string method, Value argument) const {
  Bytes message;
  try {
    message = encodeCall({std::move(method), std::move(argument)});
  } catch (...) {
    return failed<MethodReply>(std::current_exception());
  }
  async::Completion<MethodReply> completion;
  messenger_->send(
      name_, std::move(message), [completion, name = name_](std::optional<Bytes> reply) mutable {
        if (!reply) {
          completion.reject(
              std::make_exception_ptr(ChannelMissing("No handler answered on channel " + name)));
          return;
        }
        std::optional<MethodReply> decoded = decodeReply(*reply);
        if (!decoded) {
          completion.reject(
              std::make_exception_ptr(ChannelFailure("Undecodable reply on channel " + name)));
          return;
        }
        completion.resolve(std::move(*decoded));
      });
  return completion.task();
}

async::Task<Value> MethodChannel::invoke(std::string method, Value argument) const {
  const std::string called = method;
  MethodReply reply = co_await call(std::move(method), std::move(argument));
  switch (reply.kind()) {
    case MethodReply::Kind::success:
      co_return reply.value();
    case MethodReply::Kind::error:
      throw ChannelError(reply.code(), reply.message(), reply.value());
    case MethodReply::Kind::notImplemented:
      break;
  }
  throw ChannelMissing("Method " + called + " is not implemented on channel " + name_);
}

void MethodChannel::setMethodCallHandler(CallHandler handler, MethodReply undecodable) {
  messenger_->setHandler(
      name_, [handler = std::move(handler), undecodable = std::move(undecodable)](ByteView bytes) {
        const std::optional<MethodCall> call = decodeCall(bytes);
        return encodeReply(call ? handler(*call) : undecodable);
      });
}

}  // namespace kiv::channel
