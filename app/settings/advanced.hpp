// The `advanced` section of the settings (encoding, logging, recordings
// folder, update feed, crash reporting, network proxy, Unsplash key) and the
// proxy address built from it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/settings/enums.hpp"
#include "core/json.hpp"

namespace orvel_app::settings {

struct ProxySettings {
  ProxyKind kind = ProxyKind::Off;
  // Host name or address, without a scheme.
  std::string host;
  // 0 means the kind's default port (8080 for HTTP, 1080 for SOCKS5).
  uint16_t port = 0;
  // Empty means the proxy takes no login.
  std::string username;
  // A credential (kept in the keyring, see credentials.hpp): never put it
  // in a log line; use redacted_uri() there.
  std::string password;

  // The proxy address for the HTTP layer ("http://user:pw@host:8080"), or
  // none when no proxy is to be used. Holds the password: not for logs.
  std::optional<std::string> uri() const;

  // The same address with the password replaced by "***", for log lines and
  // display.
  std::optional<std::string> redacted_uri() const;

  friend bool operator==(const ProxySettings&, const ProxySettings&) = default;
};

struct AdvancedSettings {
  bool hw_encode = true;
  bool verbose_log = false;
  // None means default_recordings_dir().
  std::optional<std::filesystem::path> recordings_folder;
  // Address of the update manifest; none disables update checks.
  std::optional<std::string> update_url;
  // Keep crash artefacts locally when the application crashes.
  bool crash_reporting = true;
  // Target of crash artefact uploads; none keeps them local.
  std::optional<std::string> crash_upload_url;
  ProxySettings proxy;
  // A credential for the Unsplash photo service.
  std::string unsplash_access_key;
  // The user chose to keep the credentials in settings.json, unencrypted,
  // where no keyring takes them (see credentials.hpp).
  bool keep_credentials_in_file = false;
  // The kinds of link command (url_scheme::permission_key) the user allowed
  // other programs to run without asking, in the order allowed.
  std::vector<std::string> allowed_link_commands;

  friend bool operator==(const AdvancedSettings&, const AdvancedSettings&) = default;
};

orvel_core::json::Result<ProxySettings> read_proxy(const orvel_core::json::Value& v);
void write_proxy(orvel_core::json::Writer& w, const ProxySettings& p);

orvel_core::json::Result<AdvancedSettings> read_advanced(const orvel_core::json::Value& v);
void write_advanced(orvel_core::json::Writer& w, const AdvancedSettings& a);

}  // namespace orvel_app::settings
