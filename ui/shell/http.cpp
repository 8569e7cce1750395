#include "ui/shell/http.hpp"

#include <curl/curl.h>

#include <cctype>
#include <charconv>
#include <functional>
#include <mutex>

#include "base/text.hpp"
#include "ui/dlog.hpp"

namespace orvel_ui::http {

namespace {

struct Slot {
  std::mutex mutex;
  std::optional<std::string> uri;
};

Slot& slot() {
  static Slot* s = new Slot;  // never destroyed: agents may be built during exit
  return *s;
}

}  // namespace

void apply_proxy(const orvel_app::settings::ProxySettings& proxy) { set_proxy_uri(proxy.uri()); }

void set_proxy_uri(std::optional<std::string> uri) {
  if (uri && uri->empty()) uri.reset();
  std::lock_guard lock(slot().mutex);
  slot().uri = std::move(uri);
}

std::optional<std::string> proxy_uri() {
  std::lock_guard lock(slot().mutex);
  return slot().uri;
}

}  // namespace orvel_ui::http

// ---------------------------------------------------------------------------
// Addresses and the agent

namespace orvel_ui::http {

namespace {

std::optional<std::string> percent_decode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    if (i + 2 >= s.size()) return std::nullopt;
    int v = 0;
    auto [p, ec] = std::from_chars(s.data() + i + 1, s.data() + i + 3, v, 16);
    if (ec != std::errc{} || p != s.data() + i + 3) return std::nullopt;
    out += static_cast<char>(v);
    i += 2;
  }
  return out;
}

void curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The body being read and the most it may grow to (0: no limit).
struct BodySink {
  std::string* body;
  size_t max = 0;
  bool overflowed = false;
};

size_t collect(char* data, size_t size, size_t count, void* context) {
  auto* sink = static_cast<BodySink*>(context);
  const size_t n = size * count;
  if (sink->max != 0 && sink->body->size() + n > sink->max) {
    sink->overflowed = true;
    return 0;  // makes libcurl stop with a write error
  }
  sink->body->append(data, n);
  return n;
}

bool has_control_char(std::string_view s) {
  for (unsigned char c : s)
    if ((c < 0x20 && c != '\t') || c == 0x7f) return true;
  return false;
}

size_t collect_header(char* data, size_t size, size_t count, void* context) {
  auto* headers = static_cast<std::map<std::string, std::string>*>(context);
  std::string_view line(data, size * count);
  const auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    const std::string name = orvel_base::text::ascii_lower(line.substr(0, colon));
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.remove_suffix(1);
    (*headers)[name] = std::string(value);
  }
  return size * count;
}

using Easy = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;

}  // namespace

std::string redact_uri(std::string_view uri) {
  const auto scheme_end = uri.find("://");
  const size_t auth_start = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
  const auto at = uri.find('@', auth_start);
  if (at == std::string_view::npos) return std::string(uri);
  const auto colon = uri.find(':', auth_start);
  if (colon == std::string_view::npos || colon > at) return std::string(uri);
  return std::string(uri.substr(0, colon + 1)) + "***" + std::string(uri.substr(at));
}

std::expected<ProxyAddress, std::string> parse_proxy(std::string_view uri) {
  ProxyAddress out;
  const auto scheme_end = uri.find("://");
  if (scheme_end == std::string_view::npos) return std::unexpected("missing scheme");
  out.scheme = orvel_base::text::ascii_lower(uri.substr(0, scheme_end));
  if (out.scheme != "http" && out.scheme != "https" && out.scheme != "socks5" && out.scheme != "socks5h")
    return std::unexpected("unsupported proxy scheme " + out.scheme);
  std::string_view rest = uri.substr(scheme_end + 3);
  if (auto slash = rest.find('/'); slash != std::string_view::npos) {
    if (rest.substr(slash) != "/") return std::unexpected("a proxy address has no path");
    rest = rest.substr(0, slash);
  }
  if (auto at = rest.rfind('@'); at != std::string_view::npos) {
    std::string_view auth = rest.substr(0, at);
    rest = rest.substr(at + 1);
    const auto colon = auth.find(':');
    auto user = percent_decode(auth.substr(0, colon));
    auto pass = colon == std::string_view::npos ? std::optional<std::string>("")
                                                : percent_decode(auth.substr(colon + 1));
    if (!user || !pass) return std::unexpected("invalid percent-encoding in the credentials");
    out.user = *user;
    out.password = *pass;
  }
  std::string_view port_text;
  if (!rest.empty() && rest.front() == '[') {
    const auto close = rest.find(']');
    if (close == std::string_view::npos) return std::unexpected("unclosed IPv6 host");
    out.host = std::string(rest.substr(1, close - 1));
    rest = rest.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::unexpected("invalid text after the host");
      port_text = rest.substr(1);
    }
  } else {
    const auto colon = rest.rfind(':');
    out.host = std::string(rest.substr(0, colon));
    if (colon != std::string_view::npos) port_text = rest.substr(colon + 1);
  }
  if (out.host.empty()) return std::unexpected("empty host");
  for (unsigned char c : out.host) {
    if (!(std::isalnum(c) || c == '.' || c == '-' || c == '_' || c == ':'))
      return std::unexpected("invalid host");
  }
  if (port_text.empty()) {
    out.port = out.scheme.starts_with("socks") ? 1080 : 8080;
  } else {
    unsigned v = 0;
    auto [p, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), v);
    if (ec != std::errc{} || p != port_text.data() + port_text.size() || v == 0 || v > 65535)
      return std::unexpected("invalid port");
    out.port = static_cast<uint16_t>(v);
  }
  return out;
}

Agent agent(uint64_t timeout_secs, bool error_status_fails) {
  Agent a;
  a.timeout_secs_ = timeout_secs;
  a.error_status_fails_ = error_status_fails;
  if (auto uri = proxy_uri(); uri && !uri->empty()) {
    auto parsed = parse_proxy(*uri);
    if (parsed) {
      a.proxy_ = std::move(*parsed);
    } else {
      // The address may hold the proxy password: never log it in clear.
      dlog::log("http: ignoring invalid proxy " + redact_uri(*uri) + ": " + parsed.error());
    }
  }
  return a;
}

namespace {

std::expected<Response, std::string> perform(const Agent& a, const std::string& url,
                                             const std::function<void(CURL*)>& setup,
                                             const RequestOptions& options = {}) {
  curl_once();
  Easy easy(curl_easy_init(), &curl_easy_cleanup);
  if (!easy) return std::unexpected("cannot create an HTTP request");
  CURL* c = easy.get();
  Response response;
  char error[CURL_ERROR_SIZE] = "";
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, options.follow_redirects ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(a.timeout_secs()));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  BodySink sink{&response.body, options.max_body};
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, collect_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &response.headers);
  std::string proxy_address;
  if (const auto& p = a.proxy()) {
    const std::string host = p->host.find(':') != std::string::npos ? "[" + p->host + "]" : p->host;
    proxy_address = p->scheme + "://" + host + ":" + std::to_string(p->port);
    curl_easy_setopt(c, CURLOPT_PROXY, proxy_address.c_str());
    if (!p->user.empty()) {
      curl_easy_setopt(c, CURLOPT_PROXYUSERNAME, p->user.c_str());
      curl_easy_setopt(c, CURLOPT_PROXYPASSWORD, p->password.c_str());
    }
  }
  setup(c);
  curl_slist* extra = nullptr;
  for (const auto& [name, value] : options.headers) {
    if (has_control_char(name) || has_control_char(value) || name.find(':') != std::string::npos) {
      curl_slist_free_all(extra);
      return std::unexpected("invalid request header");
    }
    extra = curl_slist_append(extra, (name + ": " + value).c_str());
  }
  if (extra != nullptr) curl_easy_setopt(c, CURLOPT_HTTPHEADER, extra);
  const CURLcode rc = curl_easy_perform(c);
  curl_slist_free_all(extra);
  if (sink.overflowed) return std::unexpected("reply too large");
  if (rc != CURLE_OK) return std::unexpected(std::string(error[0] ? error : curl_easy_strerror(rc)));
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
  if (a.error_status_fails() && response.status >= 400)
    return std::unexpected("http status: " + std::to_string(response.status));
  return response;
}

}  // namespace

std::expected<Response, std::string> Agent::get(const std::string& url) const {
  return perform(*this, url, [](CURL* c) { curl_easy_setopt(c, CURLOPT_HTTPGET, 1L); });
}

std::expected<Response, std::string> Agent::post(const std::string& url, std::string body,
                                                 const std::string& content_type) const {
  curl_slist* headers = curl_slist_append(nullptr, ("Content-Type: " + content_type).c_str());
  auto result = perform(*this, url, [&](CURL* c) {
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  });
  curl_slist_free_all(headers);
  return result;
}

std::expected<Response, std::string> Agent::post_multipart(const std::string& url,
                                                           const std::vector<FilePart>& parts,
                                                           const RequestOptions& options) const {
  curl_once();
  curl_mime* mime = nullptr;
  auto result = perform(
      *this, url,
      [&](CURL* c) {
        mime = curl_mime_init(c);
        for (const FilePart& part : parts) {
          curl_mimepart* p = curl_mime_addpart(mime);
          curl_mime_name(p, part.field.c_str());
          if (!part.file_name.empty()) curl_mime_filename(p, part.file_name.c_str());
          if (!part.content_type.empty()) curl_mime_type(p, part.content_type.c_str());
          curl_mime_data(p, part.bytes.data(), part.bytes.size());
        }
        curl_easy_setopt(c, CURLOPT_MIMEPOST, mime);
      },
      options);
  curl_mime_free(mime);
  return result;
}

}  // namespace orvel_ui::http
