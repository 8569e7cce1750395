// The proxy slot shared by every outgoing HTTP request, and the agent that
// makes those requests (libcurl).
//
// The slot holds the proxy address made from the advanced settings; every
// agent is built fresh from it, so a changed proxy applies to the next
// request without a restart. Agents are not pooled or shared.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/settings/advanced.hpp"

namespace orvel_ui::http {

// Stores the proxy address of `proxy` in the slot (none clears it).
void apply_proxy(const orvel_app::settings::ProxySettings& proxy);
// Stores an address as it stands (tests; "" or none clears).
void set_proxy_uri(std::optional<std::string> uri);
// A copy of the slot.
std::optional<std::string> proxy_uri();

// The address with any password replaced by "***" ("http://user:***@host:1"),
// for log lines.
std::string redact_uri(std::string_view uri);

// A proxy address the agent can use: scheme http, https, socks5 or socks5h,
// a host and a port; the parse error otherwise.
struct ProxyAddress {
  std::string scheme;
  std::string user;
  std::string password;
  std::string host;  // IPv6 without brackets
  uint16_t port = 0;
};
std::expected<ProxyAddress, std::string> parse_proxy(std::string_view uri);

struct Response {
  long status = 0;
  std::string body;
  std::map<std::string, std::string> headers;  // names in lower case
};

// One part of a multipart form: a file part, or a plain text field when it
// has neither a file name nor a content type.
struct FilePart {
  std::string field;
  std::string file_name;
  std::string content_type;
  std::string bytes;
};

// What a single request may add to the agent's defaults.
struct RequestOptions {
  // Extra request headers, name and value. A value with a control character
  // other than tab makes the request fail before anything is sent.
  std::vector<std::pair<std::string, std::string>> headers;
  // A reply body longer than this fails the request ("reply too large");
  // 0 takes any size.
  size_t max_body = 0;
  // Requests that carry credentials follow no redirect, so the credentials
  // never reach another host.
  bool follow_redirects = true;
};

class Agent {
 public:
  // Transport errors, unusable URLs and, when the agent was built so, error
  // statuses (4xx, 5xx) are errors; the text says what went wrong.
  std::expected<Response, std::string> get(const std::string& url) const;
  std::expected<Response, std::string> post(const std::string& url, std::string body,
                                            const std::string& content_type) const;
  std::expected<Response, std::string> post_multipart(const std::string& url,
                                                      const std::vector<FilePart>& parts,
                                                      const RequestOptions& options = {}) const;

  // The proxy this agent uses; none for the environment's (or none).
  const std::optional<ProxyAddress>& proxy() const { return proxy_; }
  uint64_t timeout_secs() const { return timeout_secs_; }
  bool error_status_fails() const { return error_status_fails_; }

 private:
  friend Agent agent(uint64_t, bool);
  std::optional<ProxyAddress> proxy_;
  uint64_t timeout_secs_ = 0;
  bool error_status_fails_ = true;
};

// A new agent from the slot: an address that does not parse is logged
// ("http: ignoring invalid proxy {}: {}", password hidden) and the
// environment's proxy is used instead.
Agent agent(uint64_t timeout_secs, bool error_status_fails);

}  // namespace orvel_ui::http
