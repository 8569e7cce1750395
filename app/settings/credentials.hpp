// The credentials the settings hold: the proxy password and three service
// keys. Their values live in the desktop's keyring (core/keyring.hpp), each
// an item under its dotted key; settings.json keeps each key with an empty
// string, so that stored files and older readers stay valid. A file that
// still holds one (an older version, a hand-written file) is read as before
// and written back unchanged until the keyring has taken the value; the user
// may also choose to keep every credential in the file
// (`advanced.keep_credentials_in_file`).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvel_app::settings {

struct Settings;

enum class Credential : uint8_t { ProxyPassword, UnsplashKey, ElevenlabsKey, AiKey };

inline constexpr std::array<Credential, 4> kCredentials{Credential::ProxyPassword, Credential::UnsplashKey,
                                                        Credential::ElevenlabsKey, Credential::AiKey};

class CredentialSet {
 public:
  bool has(Credential c) const { return (bits_ & bit(c)) != 0; }
  void add(Credential c) { bits_ = static_cast<uint8_t>(bits_ | bit(c)); }
  void remove(Credential c) { bits_ = static_cast<uint8_t>(bits_ & ~bit(c)); }
  bool empty() const { return bits_ == 0; }
  friend bool operator==(const CredentialSet&, const CredentialSet&) = default;

 private:
  static uint8_t bit(Credential c) { return static_cast<uint8_t>(1u << static_cast<unsigned>(c)); }
  uint8_t bits_ = 0;
};

// The dotted key in settings.json ("ai_chat.api_key"); also the keyring
// item's key.
std::string_view credential_key(Credential c);

// The keyring item's label, as the keyring's own window lists it.
std::string_view credential_label(Credential c);

std::string& credential_value(Settings& s, Credential c);
const std::string& credential_value(const Settings& s, Credential c);

// Whether the next save writes the value of `c` into settings.json: the
// user chose the file, or the file held it and the keyring has not taken it.
bool written_to_file(const Settings& s, Credential c);

// `text` (a settings file, whole, broken or cut short) with the string
// value of each credential key replaced by an empty string, and everything
// else byte for byte as it was; `found`, when given, gets the values taken
// out. Reads the keys of objects and, for sections written as arrays, the
// places of those keys.
struct CredentialsTakenOut {
  std::array<std::optional<std::string>, kCredentials.size()> values;
  bool any() const {
    for (const auto& v : values)
      if (v) return true;
    return false;
  }
};
std::string without_credentials(std::string_view text, CredentialsTakenOut* found = nullptr);

}  // namespace orvel_app::settings
