#include "updater/client.hpp"

#include <curl/curl.h>

#include <functional>
#include <memory>
#include <mutex>

#include "base/utf8.hpp"
#include "updater/signing.hpp"

namespace orvel_updater::client {

namespace {

bool valid_host_port(std::string_view hp) {
  std::string_view host, port;
  if (hp.starts_with('[')) {
    const size_t close = hp.find(']');
    if (close == std::string_view::npos || close + 1 >= hp.size() || hp[close + 1] != ':') return false;
    host = hp.substr(1, close - 1);
    port = hp.substr(close + 2);
    if (host.find_first_not_of("0123456789abcdefABCDEF:.") != std::string_view::npos) return false;
  } else {
    const size_t colon = hp.rfind(':');
    if (colon == std::string_view::npos) return false;
    host = hp.substr(0, colon);
    port = hp.substr(colon + 1);
    if (host.find_first_of(":/?#[]@ ") != std::string_view::npos) return false;
  }
  if (host.empty() || port.empty() || port.size() > 5) return false;
  unsigned long p = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
    p = p * 10 + static_cast<unsigned long>(c - '0');
  }
  return p > 0 && p <= 65535;
}

size_t collect(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<std::string*>(user);
  const size_t n = size * count;
  if (body->size() + n > kMaxManifestBytes) return 0;  // aborts the transfer
  body->append(data, n);
  return n;
}

}  // namespace

bool allowed_url(std::string_view url) {
  init_curl();
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
  if (!u) return false;
  const std::string text(url);
  if (curl_url_set(u.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return false;
  char* scheme = nullptr;
  char* host = nullptr;
  curl_url_get(u.get(), CURLUPART_SCHEME, &scheme, 0);
  curl_url_get(u.get(), CURLUPART_HOST, &host, 0);
  const std::string s = scheme ? scheme : "";
  const std::string h = host ? host : "";
  curl_free(scheme);
  curl_free(host);
  if (s == "https") return true;
  // Plain http only to this machine, where no one sits between the ends.
  return s == "http" && (h == "127.0.0.1" || h == "[::1]" || h == "localhost");
}

Result<CURLcode> perform_following(CURL* c, std::string_view start, const std::function<void()>& next_hop) {
  std::string url(start);
  for (long hop = 0;; ++hop) {
    if (!allowed_url(url)) return std::unexpected(insecure_url(url));
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    const CURLcode rc = curl_easy_perform(c);
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    char* next = nullptr;
    if (rc != CURLE_OK || status < 300 || status > 399 ||
        curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &next) != CURLE_OK || next == nullptr)
      return rc;
    if (hop >= kMaxRedirects)
      return std::unexpected(UpdateError::worded(
          UpdateError::Kind::Network, "more than " + std::to_string(kMaxRedirects) + " redirects",
          "updater-detail-redirects", {{"count", std::to_string(kMaxRedirects)}}));
    const std::string to = next;
    // Once private, a request stays private.
    if (url.starts_with("https:") && !to.starts_with("https:"))
      return std::unexpected(UpdateError::worded(UpdateError::Kind::Network,
                                                 "refused redirect from https to " + to,
                                                 "updater-detail-redirect-downgrade", {{"url", to}}));
    url = to;
    if (next_hop) next_hop();
  }
}

void init_curl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string insecure_url_text(std::string_view url) {
  return "refused address (https required): " + std::string(url);
}

UpdateError insecure_url(std::string_view url) {
  return UpdateError::worded(UpdateError::Kind::Network, insecure_url_text(url),
                             "updater-detail-https-required", {{"url", std::string(url)}});
}

UpdateError no_request() {
  return UpdateError::worded(UpdateError::Kind::Network, "cannot start a request",
                             "updater-detail-no-request");
}

UpdateError transfer_failed(int code, const char* text) {
  const auto rc = static_cast<CURLcode>(code);
  std::string english = text && text[0] ? text : curl_easy_strerror(rc);
  const char* id = "updater-detail-transfer";
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      id = "updater-detail-resolve";
      break;
    case CURLE_COULDNT_CONNECT:
      id = "updater-detail-connect";
      break;
    case CURLE_OPERATION_TIMEDOUT:
      id = "updater-detail-timeout";
      break;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
      id = "updater-detail-tls";
      break;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
      id = "updater-detail-cut";
      break;
    default:
      break;
  }
  return UpdateError::worded(UpdateError::Kind::Network, std::move(english), id,
                             {{"code", std::to_string(code)}});
}

bool valid_proxy(std::string_view text) {
  std::string_view rest;
  if (text.starts_with("http://")) {
    rest = text.substr(7);
  } else if (text.starts_with("socks5://")) {
    rest = text.substr(9);
  } else {
    return false;
  }
  if (const size_t at = rest.rfind('@'); at != std::string_view::npos) {
    if (at == 0) return false;
    rest = rest.substr(at + 1);
  }
  while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  return valid_host_port(rest);
}

Agent build_agent(const std::optional<std::string>& proxy, std::optional<std::chrono::milliseconds> timeout) {
  Agent a;
  if (proxy && !proxy->empty() && valid_proxy(*proxy)) a.proxy = *proxy;
  a.timeout = timeout;
  return a;
}

Result<std::string> fetch_text(std::string_view url, const Agent& agent) {
  init_curl();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return std::unexpected(no_request());
  std::string body;
  char error[CURL_ERROR_SIZE] = {};
  const std::string u(url);
  curl_slist* headers = curl_slist_append(nullptr, "Accept: application/json");
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> own_headers(headers, curl_slist_free_all);
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(agent.low_speed_time.count()));
  if (agent.timeout) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(agent.timeout->count()));
  if (agent.proxy) curl_easy_setopt(c, CURLOPT_PROXY, agent.proxy->c_str());
  if (!agent.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, agent.ca_file.c_str());
  const auto performed = perform_following(c, u, [&] { body.clear(); });
  if (!performed) return std::unexpected(performed.error());
  const CURLcode rc = *performed;
  if (rc == CURLE_WRITE_ERROR && body.size() + CURL_MAX_WRITE_SIZE > kMaxManifestBytes)
    return std::unexpected(UpdateError::worded(UpdateError::Kind::Network, "response body larger than 10 MiB",
                                               "updater-detail-body-too-large"));
  if (rc == CURLE_HTTP_RETURNED_ERROR) {
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    return std::unexpected(
        UpdateError::worded(UpdateError::Kind::Network, error[0] ? error : curl_easy_strerror(rc),
                            "updater-detail-http-status", {{"status", std::to_string(status)}}));
  }
  if (rc != CURLE_OK) return std::unexpected(transfer_failed(rc, error));
  if (!orvel_base::utf8::is_valid(body))
    return std::unexpected(UpdateError::worded(UpdateError::Kind::Network, "response body is not UTF-8",
                                               "updater-detail-not-utf8"));
  return body;
}

Result<UpdateManifest> fetch_manifest(std::string_view feed_url, const Agent& agent) {
  auto body = fetch_text(feed_url, agent);
  if (!body) return std::unexpected(body.error());
  auto m = UpdateManifest::from_json(*body);
  if (!m) return std::unexpected(m.error());
  if (auto ok = signing::verify_manifest(*m); !ok) return std::unexpected(ok.error());
  return m;
}

Result<UpdateManifest> fetch_manifest(std::string_view feed_url, const std::optional<std::string>& proxy) {
  return fetch_manifest(feed_url, build_agent(proxy, kFeedTimeout));
}

}  // namespace orvel_updater::client
