#include "ui/shell/credential_keeper.hpp"

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtCore/QThread>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>

#include "core/files.hpp"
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
constexpr std::chrono::milliseconds kEndWait{5000};

// One thread: the calls for one key reach the keyring in the order made.
Pool& keyring_pool() {
  static Pool* pool = new Pool("glimara-keyring", 1);
  QCoreApplication* app = QCoreApplication::instance();
  if (app != nullptr && QThread::currentThread() == app->thread()) {
    static QPointer<QCoreApplication> registered;
    if (registered != app) {
      registered = app;
      qAddPostRoutine([] { CredentialKeeper::finish(kEndWait); });
    }
  }
  return *pool;
}

// The note's writes, in the order made, never behind a keyring call that
// hangs: a value typed while the keyring is stuck is named at once.
Pool& note_pool() {
  static Pool* pool = new Pool("glimara-keynote", 1);
  return *pool;
}

std::string key_of(s::Credential c) { return std::string(s::credential_key(c)); }

}  // namespace

// The names of the credentials whose typed values the keyring has not yet
// taken, mirrored into the note's file. Shared by the UI thread, which names
// a value before sending it, and the keyring's thread, which clears the name
// as soon as the keyring took it (also while the program ends and the UI
// thread no longer runs its loop).
class CredentialKeeper::Note : public std::enable_shared_from_this<Note> {
 public:
  explicit Note(std::filesystem::path file) : file_(std::move(file)) {}

  // The names the last run left; they stay named until stored.
  std::vector<std::string> load() {
    std::vector<std::string> found;
    const auto text = orvel_core::files::read_all(file_, 64 * 1024);
    if (!text) return found;
    std::lock_guard lock(mutex_);
    size_t at = 0;
    while (at < text->size()) {
      size_t end = text->find('\n', at);
      if (end == std::string::npos) end = text->size();
      const std::string line = text->substr(at, end - at);
      at = end + 1;
      for (const Credential c : s::kCredentials) {
        if (line == key_of(c) && !held_.contains(line)) {
          held_[line] = 0;
          found.push_back(line);
        }
      }
    }
    return found;
  }
  // Names `key` for the value about to be sent; the number to clear it by.
  uint64_t hold(const std::string& key) {
    uint64_t n = 0;
    {
      std::lock_guard lock(mutex_);
      n = ++next_;
      held_[key] = n;
    }
    schedule();
    return n;
  }
  // The value numbered `n` got its answer: unless a later one is on its way,
  // `key` is named no more.
  void release(const std::string& key, uint64_t n) {
    {
      std::lock_guard lock(mutex_);
      auto it = held_.find(key);
      if (it == held_.end() || it->second != n) return;
      held_.erase(it);
    }
    schedule();
  }

 private:
  void schedule() {
    note_pool().start([self = shared_from_this()] { self->write(); });
  }
  // The names as they stand now: the last write made is the last state.
  void write() {
    std::string text;
    {
      std::lock_guard lock(mutex_);
      for (const auto& [key, n] : held_) text += key + "\n";
    }
    std::error_code ec;
    if (text.empty()) {
      std::filesystem::remove(file_, ec);
      if (ec) dlog::log("credentials: the note " + file_.string() + " could not be removed: " + ec.message());
      return;
    }
    std::filesystem::create_directories(file_.parent_path(), ec);
    ec = orvel_core::files::write_atomic(file_, text, 0600);
    if (ec) dlog::log("credentials: the note " + file_.string() + " could not be written: " + ec.message());
  }

  const std::filesystem::path file_;
  std::mutex mutex_;
  std::map<std::string, uint64_t> held_;
  uint64_t next_ = 0;
};

std::filesystem::path CredentialKeeper::note_file() { return s::config_dir() / "credentials-unstored"; }

bool CredentialKeeper::finish(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const bool answered = keyring_pool().waitForDone(static_cast<int>(limit.count()));
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  // The note is local and small: it gets its moment even when the keyring
  // took the whole limit.
  const bool noted = note_pool().waitForDone(static_cast<int>(std::max<int64_t>(left.count(), 1000)));
  return answered && noted;
}

void CredentialKeeper::start(const Settings& st) {
  note_ = std::make_shared<Note>(note_file());
  for (const std::string& key : note_->load()) {
    for (const Credential c : s::kCredentials)
      if (key_of(c) == key) slot(c).unstored = true;
    dlog::log("credentials: " + key + " was typed before the last end and never reached the keyring");
  }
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
    if (value != slot(c).asked) send(c, Call::Store, value, !value.empty());
  }
}

void CredentialKeeper::send(Credential c, Call call, std::string value, bool typed) {
  Slot& sl = slot(c);
  sl.asked = value;
  const uint64_t serial = ++sl.serial;
  ++pending_;
  QPointer<AppState> owner(&owner_);
  std::shared_ptr<Note> note = typed && note_ ? note_ : nullptr;
  const uint64_t noted = note ? note->hold(key_of(c)) : 0;
  keyring_pool().start([owner, c, call, serial, note, noted, value = std::move(value)] {
    const std::string key = key_of(c);
    keyring::Reply reply = call == Call::Lookup ? keyring::lookup(key)
                           : value.empty()      ? keyring::erase(key)
                                                : keyring::store(key, s::credential_label(c), value);
    // Taken: named no more, whether or not the UI thread still runs. A
    // refusal is told in this session, by the UI thread.
    if (note && reply.ok()) note->release(key, noted);
    detail::post_to_ui([owner, c, call, serial, value, note, noted, reply = std::move(reply)] {
      if (!owner) return;
      if (note && !reply.ok()) note->release(key_of(c), noted);
      owner->credentials.answered(c, call, serial, value, reply);
    });
  });
}

void CredentialKeeper::answered(Credential c, Call call, uint64_t serial, const std::string& value,
                                const keyring::Reply& reply) {
  --pending_;
  Slot& sl = slot(c);
  // A later call for this key is on its way: its answer is the one to tell.
  if (serial != sl.serial) return;
  // A value stored, or a refusal told now, replaces what the last end left.
  if (call == Call::Store && !value.empty()) sl.unstored = false;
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
  const Slot& sl = slot(c);
  if (sl.unstored && s::credential_value(st, c).empty())
    return i18n::lookup("settings-credential-not-stored");
  if (st.advanced.keep_credentials_in_file) return i18n::lookup("settings-credential-in-file");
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
