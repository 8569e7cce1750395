#include "core/keyring.hpp"

#include <libsecret/secret.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

namespace orvel_core::keyring {

namespace {

constexpr const char* kApplication = "glimara";
// A D-Bus call that takes longer is a service that does not answer. A
// prompt to unlock is not a call: it waits for the user.
constexpr int kCallTimeoutMs = 20000;

const SecretSchema* schema() {
  static const SecretSchema s = [] {
    SecretSchema out{};
    out.name = "org.glimara.Credential";
    out.flags = SECRET_SCHEMA_NONE;
    out.attributes[0] = {"application", SECRET_SCHEMA_ATTRIBUTE_STRING};
    out.attributes[1] = {"key", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return out;
  }();
  return &s;
}

// The session bus the environment names. GLib would start one of its own
// for an X display when none is named; a keyring reached through a bus
// nobody else uses would hold what no later run finds.
std::optional<std::string> bus_address() {
  if (const char* env = std::getenv("DBUS_SESSION_BUS_ADDRESS"); env && *env) return std::string(env);
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || *runtime != '/') return std::nullopt;
  const std::string socket = std::string(runtime) + "/bus";
  struct stat st {};
  if (::stat(socket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return std::nullopt;
  gchar* escaped = g_dbus_address_escape_value(socket.c_str());
  std::string address = std::string("unix:path=") + escaped;
  g_free(escaped);
  return address;
}

Status classify(const GError* e) {
  if (e->domain == G_DBUS_ERROR) {
    switch (e->code) {
      case G_DBUS_ERROR_SERVICE_UNKNOWN:
      case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
      case G_DBUS_ERROR_NO_SERVER:
      case G_DBUS_ERROR_NO_REPLY:
      case G_DBUS_ERROR_TIMEOUT:
      case G_DBUS_ERROR_TIMED_OUT:
      case G_DBUS_ERROR_DISCONNECTED:
      case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
      case G_DBUS_ERROR_SPAWN_FORK_FAILED:
      case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
      case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
      case G_DBUS_ERROR_SPAWN_FAILED:
      case G_DBUS_ERROR_SPAWN_SETUP_FAILED:
      case G_DBUS_ERROR_SPAWN_CONFIG_INVALID:
      case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
      case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
      case G_DBUS_ERROR_SPAWN_PERMISSIONS_INVALID:
      case G_DBUS_ERROR_SPAWN_FILE_INVALID:
      case G_DBUS_ERROR_SPAWN_NO_MEMORY:
        return Status::NoService;
      default:
        return Status::Refused;
    }
  }
  if (e->domain == G_IO_ERROR) {
    switch (e->code) {
      case G_IO_ERROR_CLOSED:
      case G_IO_ERROR_TIMED_OUT:
      case G_IO_ERROR_CONNECTION_REFUSED:
      case G_IO_ERROR_NOT_FOUND:
      case G_IO_ERROR_BROKEN_PIPE:
        return Status::NoService;
      default:
        break;
    }
  }
  return Status::Refused;
}

Reply failed(GError* e) {
  Reply r;
  r.status = classify(e);
  g_dbus_error_strip_remote_error(e);
  r.error = e->message ? e->message : "";
  g_error_free(e);
  return r;
}

// The keyring service on the session bus, libsecret's shared one. The bus
// connection is GLib's shared one too, told not to end the process when the
// bus goes away (the desktop session ends): that costs a failed call. A
// service that did not answer is let go, so that the next call looks again
// (a keyring started later).
class Service {
 public:
  Service() {
    if (!bus_address()) {
      reply_.error = "no session bus";
      return;
    }
    GError* e = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e);
    if (!bus) {
      reply_ = failed(e);
      reply_.status = Status::NoService;
      return;
    }
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    g_object_unref(bus);
    service_ = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &e);
    if (!service_) {
      reply_ = failed(e);
      return;
    }
    g_dbus_proxy_set_default_timeout(G_DBUS_PROXY(service_), kCallTimeoutMs);
    reply_.status = Status::Ok;
  }
  ~Service() {
    if (service_) g_object_unref(service_);
  }
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  SecretService* get() const { return service_; }
  // Why there is none.
  const Reply& reply() const { return reply_; }
  // The answer of a call through it; a service that did not answer is let go.
  Reply answer(Reply r) const {
    if (r.status == Status::NoService) secret_service_disconnect();
    return r;
  }

 private:
  SecretService* service_ = nullptr;
  Reply reply_;
};

class Attributes {
 public:
  explicit Attributes(std::string_view key) : key_(key) {
    table_ = secret_attributes_build(schema(), "application", kApplication, "key", key_.c_str(), nullptr);
  }
  ~Attributes() { g_hash_table_unref(table_); }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
  GHashTable* get() const { return table_; }

 private:
  std::string key_;
  GHashTable* table_;
};

}  // namespace

Reply lookup(std::string_view key) {
  Service service;
  if (!service.get()) return service.reply();
  Attributes attributes(key);
  GError* e = nullptr;
  SecretValue* value = secret_service_lookup_sync(service.get(), schema(), attributes.get(), nullptr, &e);
  if (e) return service.answer(failed(e));
  Reply r;
  r.status = Status::Ok;
  if (value) {
    gsize size = 0;
    const gchar* bytes = secret_value_get(value, &size);
    r.value = std::string(bytes, size);
    secret_value_unref(value);
  }
  return r;
}

Reply store(std::string_view key, std::string_view label, std::string_view value) {
  Service service;
  if (!service.get()) return service.reply();
  Attributes attributes(key);
  const std::string label_text(label);
  SecretValue* secret = secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain");
  GError* e = nullptr;
  const gboolean stored =
      secret_service_store_sync(service.get(), schema(), attributes.get(), SECRET_COLLECTION_DEFAULT,
                                label_text.c_str(), secret, nullptr, &e);
  secret_value_unref(secret);
  if (e) return service.answer(failed(e));
  Reply r;
  if (!stored) {
    // A prompt the user dismissed ends without an error.
    r.status = Status::Refused;
    r.error = "the keyring was not unlocked";
    return r;
  }
  r.status = Status::Ok;
  return r;
}

Reply erase(std::string_view key) {
  Service service;
  if (!service.get()) return service.reply();
  Attributes attributes(key);
  GError* e = nullptr;
  secret_service_clear_sync(service.get(), schema(), attributes.get(), nullptr, &e);
  if (e) return service.answer(failed(e));
  Reply r;
  r.status = Status::Ok;
  return r;
}

}  // namespace orvel_core::keyring
