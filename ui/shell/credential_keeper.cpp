#include "ui/shell/credential_keeper.hpp"

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtCore/QThread>
#include <memory>

#include "ui/background.hpp"
#include "ui/dlog.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/shell/http.hpp"

namespace orvel_ui {

namespace s = orvel_app::settings;
namespace keyring = orvel_core::keyring;

namespace {

// At the application's end a value typed a moment ago may still be on its
// way to the keyring; a keyring that hangs does not hold the exit longer.
constexpr int kEndWaitMs = 5000;

// One thread: the calls for one key reach the keyring in the order made.
Pool& keyring_pool() {
  static Pool* pool = new Pool("glimara-keyring", 1);
  QCoreApplication* app = QCoreApplication::instance();
  if (app != nullptr && QThread::currentThread() == app->thread()) {
    static QPointer<QCoreApplication> registered;
    if (registered != app) {
      registered = app;
      qAddPostRoutine([] { keyring_pool().waitForDone(kEndWaitMs); });
    }
  }
  return *pool;
}

std::string key_of(s::Credential c) { return std::string(s::credential_key(c)); }

}  // namespace

void CredentialKeeper::start(const Settings& st) {
  for (const Credential c : s::kCredentials) {
    Slot& sl = slot(c);
    const std::string& value = s::credential_value(st, c);
    sl.file_value = st.credentials_from_file.has(c) ? value : std::string();
    if (value.empty()) {
      send(c, Call::Lookup, {});
    } else if (!st.advanced.keep_credentials_in_file) {
      // The file (or the caller) gave it: the keyring takes it over.
      send(c, Call::Store, value);
    }
  }
}

void CredentialKeeper::edited(Settings& st) const {
  for (const Credential c : s::kCredentials) {
    if (st.credentials_from_file.has(c) && s::credential_value(st, c) != slot(c).file_value)
      st.credentials_from_file.remove(c);
  }
}

void CredentialKeeper::written(const Settings& st) {
  if (st.advanced.keep_credentials_in_file) return;
  for (const Credential c : s::kCredentials) {
    const std::string& value = s::credential_value(st, c);
    if (value != slot(c).asked) send(c, Call::Store, value);
  }
}

void CredentialKeeper::send(Credential c, Call call, std::string value) {
  Slot& sl = slot(c);
  sl.asked = value;
  const uint64_t serial = ++sl.serial;
  ++pending_;
  QPointer<AppState> owner(&owner_);
  keyring_pool().start([owner, c, call, serial, value = std::move(value)] {
    const std::string key = key_of(c);
    keyring::Reply reply = call == Call::Lookup ? keyring::lookup(key)
                           : value.empty()      ? keyring::erase(key)
                                                : keyring::store(key, s::credential_label(c), value);
    detail::post_to_ui([owner, c, call, serial, value, reply = std::move(reply)] {
      if (owner) owner->credentials.answered(c, call, serial, value, reply);
    });
  });
}

void CredentialKeeper::answered(Credential c, Call call, uint64_t serial, const std::string& value,
                                const keyring::Reply& reply) {
  --pending_;
  Slot& sl = slot(c);
  // A later call for this key is on its way: its answer is the one to tell.
  if (serial != sl.serial) return;
  sl.answer = reply.status;
  sl.error = reply.ok() ? std::string() : reply.error;
  if (!reply.ok()) {
    // The key's name and the service's words; never the value.
    dlog::log("credentials: " + key_of(c) + " not " + (call == Call::Lookup ? "read from" : "stored in") +
              " the keyring: " + reply.error);
    owner_.notify(StateChange::Settings);
    return;
  }
  SavedSettings& saved = owner_.settings;
  if (call == Call::Lookup) {
    if (reply.value && !reply.value->empty() && s::credential_value(*saved, c).empty()) {
      sl.asked = *reply.value;
      saved.change_unwritten([&](Settings& st) { s::credential_value(st, c) = *reply.value; });
      if (c == Credential::ProxyPassword) http::apply_proxy(saved->advanced.proxy);
    } else {
      owner_.notify(StateChange::Settings);
    }
    return;
  }
  // Stored: a value the file still held is blanked there now.
  if (saved->credentials_from_file.has(c) && s::credential_value(*saved, c) == value) {
    saved.change_unwritten([c](Settings& st) { st.credentials_from_file.remove(c); });
    saved.write();
    dlog::log("credentials: " + key_of(c) + " moved from settings.json into the keyring");
  } else {
    owner_.notify(StateChange::Settings);
  }
}

std::optional<std::string> CredentialKeeper::notice(const Settings& st, Credential c) const {
  if (st.advanced.keep_credentials_in_file) return i18n::lookup("settings-credential-in-file");
  const Slot& sl = slot(c);
  if (!sl.answer || *sl.answer == keyring::Status::Ok) return std::nullopt;
  const bool no_service = *sl.answer == keyring::Status::NoService;
  if (st.credentials_from_file.has(c)) {
    return no_service ? i18n::lookup("settings-credential-file-no-keyring")
                      : i18n::lookup("settings-credential-file-refused", {{"reason", sl.error}});
  }
  return no_service ? i18n::lookup("settings-credential-no-keyring")
                    : i18n::lookup("settings-credential-refused", {{"reason", sl.error}});
}

}  // namespace orvel_ui
