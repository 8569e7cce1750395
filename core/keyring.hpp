// The desktop's keyring: the Secret Service (GNOME Keyring, KWallet,
// KeePassXC and others speak it) on the session bus, through libsecret.
// Each value is an item of its own, found by the attributes
// application=glimara and key=<name>.
//
// Every call blocks: it talks to another process over D-Bus, and a locked
// keyring may ask the user to unlock it first. Call from a thread of its own,
// never the UI thread. A session bus that the environment does not name
// (DBUS_SESSION_BUS_ADDRESS, or the bus socket in $XDG_RUNTIME_DIR) counts as
// no keyring: no bus is started for it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvel_core::keyring {

enum class Status : unsigned char {
  Ok,
  // No Secret Service answers: no session bus, or nothing on it owns or
  // can start the service.
  NoService,
  // A service answered and did not do it: locked and not unlocked, a
  // refused prompt, an error of its own.
  Refused,
};

struct Reply {
  Status status = Status::NoService;
  // What a lookup found; none when the keyring holds no such item.
  std::optional<std::string> value;
  // Why, when not Ok: the service's or the bus's own words.
  std::string error;

  bool ok() const { return status == Status::Ok; }
};

// The value stored under `key`.
Reply lookup(std::string_view key);

// Stores `value` under `key`, replacing an earlier one; `label` is what the
// keyring's own window shows for the item.
Reply store(std::string_view key, std::string_view label, std::string_view value);

// Removes the item under `key`; Ok when there was none.
Reply erase(std::string_view key);

}  // namespace orvel_core::keyring
