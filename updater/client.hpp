// HTTP for the updater, on libcurl: the feed request and the artifact
// download share one configuration (proxy, time-outs, redirects).
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "updater/manifest.hpp"

namespace orvel_updater::client {

inline constexpr std::chrono::seconds kFeedTimeout{15};
inline constexpr size_t kMaxManifestBytes = 10 * 1024 * 1024;
inline constexpr long kMaxRedirects = 10;

struct Agent {
  // A proxy URI of the forms the settings write (http:// or socks5://, user
  // and password before the host, an IPv6 host in brackets); none: the
  // standard proxy environment variables apply.
  std::optional<std::string> proxy;
  // Bounds a whole request, connecting to the end of the body; none: no bound.
  std::optional<std::chrono::milliseconds> timeout;
  // A transfer slower than 1 byte a second for this long is a network error,
  // so a stalled connection never hangs a download for ever.
  std::chrono::seconds low_speed_time{60};
  // An extra trust anchor (PEM) beside the system's; empty: the system's only.
  std::string ca_file;
};

// Whether `text` is a proxy URI the agent accepts.
bool valid_proxy(std::string_view text);

// The agent for a proxy text (one that does not parse is ignored) and a
// time-out.
Agent build_agent(const std::optional<std::string>& proxy,
                  std::optional<std::chrono::milliseconds> timeout = std::nullopt);

// GET the feed with "Accept: application/json" (15 s, at most 10 MiB of
// UTF-8), read the manifest and verify its signature.
Result<UpdateManifest> fetch_manifest(std::string_view feed_url, const std::optional<std::string>& proxy);
Result<UpdateManifest> fetch_manifest(std::string_view feed_url, const Agent& agent);

// The body of a feed request, before any JSON is read (tests, tools).
Result<std::string> fetch_text(std::string_view url, const Agent& agent);

// Whether the updater may fetch from `url`: https anywhere, plain http only
// on this machine (127.0.0.1, [::1], localhost). Every address of a request,
// redirects included, must pass; an https start is never redirected to http.
bool allowed_url(std::string_view url);
// Performs the request set up on `c` from `start`, following redirects
// itself (at most kMaxRedirects) so that each address is checked before it
// is contacted: every one must pass `allowed_url`, and none after an https
// one may be plain http. `next_hop` runs before each redirected request (a
// redirect's own body is not wanted). The transfer's result, or the refusal.
Result<CURLcode> perform_following(CURL* c, std::string_view start, const std::function<void()>& next_hop);
// The Network error text of an address that is refused.
std::string insecure_url_text(std::string_view url);
// The refusal of `url` for its scheme, worded by a window in its language.
UpdateError insecure_url(std::string_view url);
// A request that `curl_easy_perform` ended with `code` (libcurl's CURLcode)
// and the error buffer's `text` (may be empty): the English text is
// libcurl's; a window words the kind of failure in its language.
UpdateError transfer_failed(int code, const char* text);
// A request that could not be set up.
UpdateError no_request();

// libcurl's process-wide start, once; every request calls it.
void init_curl();

}  // namespace orvel_updater::client
