// Identity, backup, the identity channel, the key-store client and the identity session.
#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <filesystem>
#include <memory>

#include "kiv_escrow_desktop/identity_channel.hpp"
#include "kiv_escrow_desktop/macos_key_store.hpp"
#include "kiv_escrow_desktop/method_channel.hpp"
#include "kiv_escrow_rehearsal/async_task.hpp"
#include "kiv_escrow_rehearsal/production_identity.hpp"
#include "kiv_escrow_rehearsal/production_identity_session.hpp"
#include "macos/identity_channel_handler.hpp"
#include "macos/immutable_keychain.hpp"
#include "tools/conformance.hpp"

namespace kiv::conformance {
namespace {

using channel::Value;

// The channel and the session need an event loop; the tool has none until an op asks.
void ensureEventLoop() {
  if (QCoreApplication::instance() != nullptr) return;
  static int argc = 1;
  static char name[] = "kiv-conformance";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* application = new QCoreApplication(argc, argv);  // lives to the end
  (void)application;
}

Value toChannel(const json::Value& value) {
  switch (value.kind()) {
    case boost::json::kind::null:
      return Value();
    case boost::json::kind::bool_:
      return Value::boolean(value.get_bool());
    case boost::json::kind::int64:
      return Value::integer(value.get_int64());
    case boost::json::kind::uint64:
      throw UsageError("Channel integers must fit 64-bit signed");
    case boost::json::kind::double_:
      return Value::floating(value.get_double());
    case boost::json::kind::string:
      return Value::text(std::string(json::textOf(value.get_string())));
    case boost::json::kind::array: {
      std::vector<Value> items;
      for (const json::Value& item : value.get_array()) items.push_back(toChannel(item));
      return Value::list(std::move(items));
    }
    case boost::json::kind::object: {
      std::vector<std::pair<Value, Value>> entries;
      for (const auto& member : value.get_object()) {
        entries.emplace_back(Value::text(std::string(member.key())), toChannel(member.value()));
      }
      return Value::map(std::move(entries));
    }
  }
  return Value();
}

json::Value toJson(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::null:
      return nullptr;
    case Value::Kind::boolean:
      return value.asBool();
    case Value::Kind::integer:
      return value.asInteger();
    case Value::Kind::floating:
      return value.asFloating();
    case Value::Kind::text:
      return json::Value(value.asText());
    case Value::Kind::list: {
      json::Array out;
      for (std::size_t i = 0; i < value.size(); ++i) out.push_back(toJson(value.item(i)));
      return out;
    }
    case Value::Kind::map: {
      json::Object out;
      for (std::size_t i = 0; i < value.size(); ++i) {
        if (!value.key(i).isText())
          throw std::runtime_error("Reply map with a key that is not text");
        out[value.key(i).asText()] = toJson(value.value(i));
      }
      return out;
    }
  }
  return nullptr;
}

// The host's side over a write-once store in the named folder, and the application's channel.
struct Channel {
  explicit Channel(const std::string& folder)
      : host(std::string(identity_channel::kName), messenger),
        app(std::string(identity_channel::kName), messenger) {
    host::installIdentityChannel(
        host,
        std::make_shared<const ImmutableKeychain>(
            ImmutableKeychain::kService, std::make_shared<keychain::FileKeychainServices>(folder)));
  }
  channel::LocalMessenger messenger;
  channel::MethodChannel host;
  channel::MethodChannel app;
};

std::string storeFolder(const Request& r) {
  ensureEventLoop();
  return std::filesystem::absolute(std::filesystem::path(std::string(r.text("store")))).string();
}

}  // namespace

void addIdentityOps(Registry& registry) {
  registry["identity.backup"] = [](const Request& r) -> json::Value {
    const ProductionIdentity identity = ProductionIdentity::fromKey(
        crypto::PrivateKey::fromBytes(r.privateKey("privateKey").bytes()), r.configuration());
    return json::Value(identity.backup(SecretBytes::fromText(r.text("passphrase"))));
  };
  registry["identity.inspect"] = [](const Request& r) -> json::Value {
    return ProductionIdentity::inspect(r.text("backup"), r.configuration());
  };
  registry["identity.checkRecovery"] = [](const Request& r) -> json::Value {
    ProductionIdentity::checkRecovery(r.text("backup"), SecretBytes::fromText(r.text("passphrase")),
                                      r.configuration());
    return nullptr;
  };
  registry["identity.restore"] = [](const Request& r) -> json::Value {
    const ProductionIdentity identity = ProductionIdentity::restore(
        r.text("backup"), SecretBytes::fromText(r.text("passphrase")), r.configuration());
    json::Object out;
    out["publicKey"] = identity.publicKey();
    return out;
  };
  registry["channel"] = [](const Request& r) -> json::Value {
    const std::string folder = storeFolder(r);
    const std::string method(r.text("method"));
    const Value argument = r.has("arguments") ? toChannel(r.value("arguments")) : Value();
    Channel channel(folder);
    const channel::MethodReply reply = async::wait(channel.app.call(method, argument));
    json::Object out;
    switch (reply.kind()) {
      case channel::MethodReply::Kind::success:
        out["reply"] = "success";
        out["value"] = toJson(reply.value());
        break;
      case channel::MethodReply::Kind::error:
        out["reply"] = "error";
        out["code"] = reply.code();
        out["message"] = reply.message();
        break;
      case channel::MethodReply::Kind::notImplemented:
        out["reply"] = "notImplemented";
        break;
    }
    return out;
  };
  registry["keyStore.read"] = [](const Request& r) -> json::Value {
    Channel channel(storeFolder(r));
    const MacOSKeyStore store(channel.messenger);
    const std::optional<std::string> record =
        async::wait(store.read(std::string(r.text("namespace"))));
    return record ? json::Value(*record) : json::Value(nullptr);
  };
  registry["keyStore.write"] = [](const Request& r) -> json::Value {
    Channel channel(storeFolder(r));
    const MacOSKeyStore store(channel.messenger);
    async::wait(store.write(std::string(r.text("namespace")), std::string(r.text("record"))));
    return nullptr;
  };
  registry["session.enrollment"] = [](const Request& r) -> json::Value {
    ensureEventLoop();
    const QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/kiv-session-XXXXXX"));
    if (!folder.isValid()) throw std::runtime_error("No temporary folder");
    Channel channel(folder.path().toStdString());
    MacOSKeyStore store(channel.messenger);
    ProductionIdentitySession session(r.configuration(), store);
    async::wait(session.open());
    async::wait(
        session.restoreEmpty(r.text("backup"), SecretBytes::fromText(r.text("passphrase"))));
    if (r.flag("locked", false)) session.lock();
    return session.enrollment();
  };
}

}  // namespace kiv::conformance
