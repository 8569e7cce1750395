#include "app/settings/advanced.hpp"

#include <array>
#include <string_view>

#include "app/settings/field_io.hpp"
#include "base/text.hpp"

namespace orvel_app::settings {

using orvel_base::text::trim_unicode;
namespace json = orvel_core::json;
namespace {

constexpr std::array<std::string_view, 5> kProxyKeys{"kind", "host", "port", "username", "password"};

constexpr std::array<std::string_view, 10> kAdvancedKeys{
    "hw_encode",
    "verbose_log",
    "recordings_folder",
    "update_url",
    "crash_reporting",
    "crash_upload_url",
    "proxy",
    "unsplash_access_key",
    "keep_credentials_in_file",
    "allowed_link_commands",
};

constexpr uint16_t kHttpDefaultPort = 8080;
constexpr uint16_t kSocks5DefaultPort = 1080;
constexpr std::string_view kRedactedPassword = "***";

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// Byte by byte: unreserved ASCII stays, every other byte becomes %XX.
std::string percent_encode(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (is_unreserved(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

// The address with `password_part` in place of the encoded password.
std::optional<std::string> proxy_address(const ProxySettings& p, const std::string* password_part) {
  if (p.kind == ProxyKind::Off) return std::nullopt;
  const std::string_view host = trim_unicode(p.host);
  if (host.empty()) return std::nullopt;
  const std::string_view scheme = p.kind == ProxyKind::Socks5 ? "socks5" : "http";
  std::string host_part(host);
  // An IPv6 address needs brackets so that its colons are not read as the port.
  if (host.find(':') != std::string_view::npos && host.front() != '[') host_part = "[" + host_part + "]";
  const uint16_t port =
      p.port != 0 ? p.port : (p.kind == ProxyKind::Socks5 ? kSocks5DefaultPort : kHttpDefaultPort);

  std::string out(scheme);
  out += "://";
  const std::string_view user = trim_unicode(p.username);
  if (!user.empty()) {
    out += percent_encode(user);
    out += ':';
    out += password_part ? *password_part : percent_encode(p.password);
    out += '@';
  }
  out += host_part;
  out += ':';
  out += std::to_string(port);
  return out;
}

}  // namespace

std::optional<std::string> ProxySettings::uri() const { return proxy_address(*this, nullptr); }

std::optional<std::string> ProxySettings::redacted_uri() const {
  const std::string mask(kRedactedPassword);
  return proxy_address(*this, &mask);
}

json::Result<ProxySettings> read_proxy(const json::Value& v) {
  auto rec = open_record(v, kProxyKeys, "struct ProxySettings");
  if (!rec) return std::unexpected(rec.error());
  ProxySettings p;
  FieldReader f(*rec);
  f("kind", p.kind);
  f("host", p.host);
  f("port", p.port);
  f("username", p.username);
  f("password", p.password);
  return f.finish(std::move(p));
}

void write_proxy(json::Writer& w, const ProxySettings& p) {
  w.begin_object();
  put(w, "kind", p.kind);
  put(w, "host", p.host);
  put(w, "port", p.port);
  put(w, "username", p.username);
  put(w, "password", p.password);
  w.end_object();
}

json::Result<AdvancedSettings> read_advanced(const json::Value& v) {
  auto rec = open_record(v, kAdvancedKeys, "struct AdvancedSettings");
  if (!rec) return std::unexpected(rec.error());
  AdvancedSettings a;
  FieldReader f(*rec);
  f("hw_encode", a.hw_encode);
  f("verbose_log", a.verbose_log);
  f("recordings_folder", a.recordings_folder);
  f("update_url", a.update_url);
  f("crash_reporting", a.crash_reporting);
  f("crash_upload_url", a.crash_upload_url);
  f.custom("proxy", a.proxy, read_proxy);
  f("unsplash_access_key", a.unsplash_access_key);
  f("keep_credentials_in_file", a.keep_credentials_in_file);
  f("allowed_link_commands", a.allowed_link_commands);
  return f.finish(std::move(a));
}

void write_advanced(json::Writer& w, const AdvancedSettings& a) {
  w.begin_object();
  put(w, "hw_encode", a.hw_encode);
  put(w, "verbose_log", a.verbose_log);
  put(w, "recordings_folder", a.recordings_folder);
  put(w, "update_url", a.update_url);
  put(w, "crash_reporting", a.crash_reporting);
  put(w, "crash_upload_url", a.crash_upload_url);
  w.key("proxy");
  write_proxy(w, a.proxy);
  put(w, "unsplash_access_key", a.unsplash_access_key);
  put(w, "keep_credentials_in_file", a.keep_credentials_in_file);
  put(w, "allowed_link_commands", a.allowed_link_commands);
  w.end_object();
}

}  // namespace orvel_app::settings
