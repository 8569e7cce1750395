// Keeps the settings' credentials in the desktop's keyring.
//
// At start the keeper reads from the keyring the credentials settings.json
// does not hold, and moves into it those the file still holds (an older
// version, a hand-written file): once the keyring has taken one, it is
// blanked in the file; while it refuses, the value stays in the file. After
// every write of the settings, a credential whose value changed is stored
// (an emptied one removed). Where no keyring answers, a credential lives in
// memory only, for this session, unless the user chose to keep credentials
// in settings.json; the Settings page says which (`notice`).
//
// Keyring calls block (another process, perhaps a prompt to unlock): they
// run one after another on a thread of their own, in the order made, and
// their answers come back to the UI thread. Everything else here lives on
// the UI thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "app/settings/settings.hpp"
#include "core/keyring.hpp"

namespace orvel_ui {

class AppState;

class CredentialKeeper {
 public:
  using Credential = orvel_app::settings::Credential;
  using Settings = orvel_app::settings::Settings;

  explicit CredentialKeeper(AppState& owner) : owner_(owner) {}
  CredentialKeeper(const CredentialKeeper&) = delete;
  CredentialKeeper& operator=(const CredentialKeeper&) = delete;

  // Once the settings are there: reads and moves (see above).
  void start(const Settings& s);
  // After an edit of the settings: a credential that is no longer the value
  // the file held is no longer the file's to keep.
  void edited(Settings& s) const;
  // After a write of settings.json: stores the values that changed.
  void written(const Settings& s);

  // What the keyring last said about `c`: none before it answered.
  std::optional<orvel_core::keyring::Status> answer(Credential c) const { return slot(c).answer; }
  const std::string& error(Credential c) const { return slot(c).error; }
  // No keyring call is under way or waiting.
  bool settled() const { return pending_ == 0; }
  // The value typed for `c` before the program last ended never reached the
  // keyring, and none typed since has.
  bool unstored(Credential c) const { return slot(c).unstored; }

  // At the program's end, from any thread: waits at most `limit` for the
  // keyring calls under way and for the note naming the values still
  // unstored to be on disk; false when the limit passed first.
  static bool finish(std::chrono::milliseconds limit);
  // The note's file: the names of the credentials not yet stored, one a line.
  static std::filesystem::path note_file();

  // The Settings page's words beside the field of `c`, in the current
  // language: where the value is kept when that is not the keyring; none
  // when the keyring keeps it (or has not answered yet).
  std::optional<std::string> notice(const Settings& s, Credential c) const;

 private:
  struct Slot {
    // What settings.json held at start.
    std::string file_value;
    // The value last sent to or read from the keyring.
    std::string asked;
    // Counts the calls made: only the latest call's answer counts.
    uint64_t serial = 0;
    std::optional<orvel_core::keyring::Status> answer;
    std::string error;
    // Named in the note at start: lost at the last end (see above).
    bool unstored = false;
  };
  class Note;
  enum class Call : uint8_t { Lookup, Store };

  Slot& slot(Credential c) { return slots_[static_cast<size_t>(c)]; }
  const Slot& slot(Credential c) const { return slots_[static_cast<size_t>(c)]; }
  // `typed`: a value the user gave, held nowhere else; named in the note
  // until the keyring took it.
  void send(Credential c, Call call, std::string value, bool typed = false);
  void answered(Credential c, Call call, uint64_t serial, const std::string& value,
                const orvel_core::keyring::Reply& reply);

  AppState& owner_;
  std::array<Slot, orvel_app::settings::kCredentials.size()> slots_;
  int pending_ = 0;
  std::shared_ptr<Note> note_;
};

}  // namespace orvel_ui
