#include "ui/shell/crash_upload.hpp"

#include <pthread.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <system_error>
#include <thread>

#include "base/text.hpp"
#include "ui/dlog.hpp"
#include "ui/shell/crash.hpp"
#include "ui/shell/http.hpp"

namespace orvel_ui::crash {

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kTimeoutSecs = 30;

std::string lower_ascii(std::string_view s) { return orvel_base::text::ascii_lower(s); }

// The host of an absolute URL ("scheme://[userinfo@]host[:port]/..."),
// lower-cased, IPv6 without brackets; empty when there is none.
std::string url_host(std::string_view url) {
  const size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return {};
  std::string_view rest = url.substr(scheme_end + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  if (rest.starts_with('[')) {
    const size_t close = rest.find(']');
    return close == std::string_view::npos ? std::string{} : lower_ascii(rest.substr(1, close - 1));
  }
  return lower_ascii(rest.substr(0, rest.find(':')));
}

bool is_loopback_host(const std::string& host) {
  if (host == "localhost" || host == "::1") return true;
  // 127.0.0.0/8 written as a dotted quad.
  int parts = 0;
  size_t i = 0;
  unsigned first = 0;
  while (i <= host.size()) {
    size_t j = i;
    unsigned value = 0;
    while (j < host.size() && std::isdigit(static_cast<unsigned char>(host[j]))) {
      value = value * 10 + static_cast<unsigned>(host[j] - '0');
      if (value > 255) return false;
      ++j;
    }
    if (j == i || j - i > 3) return false;
    if (parts == 0) first = value;
    ++parts;
    if (j == host.size()) break;
    if (host[j] != '.') return false;
    i = j + 1;
  }
  return parts == 4 && first == 127;
}

std::optional<std::string> read_file(const fs::path& path, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::error_code ec(errno, std::generic_category());
    error = ec.message();
    return std::nullopt;
  }
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    error = "read error";
    return std::nullopt;
  }
  return bytes;
}

void log_failure(const fs::path& report, std::string_view error) {
  dlog::log("crash: upload " + report.string() + " failed: " + std::string(error));
}

}  // namespace

std::optional<std::string> endpoint_refusal(std::string_view endpoint) {
  const std::string lowered = lower_ascii(endpoint.substr(0, 8));
  if (lowered.starts_with("https://")) return std::nullopt;
  if (lowered.starts_with("http://") && is_loopback_host(url_host(endpoint))) return std::nullopt;
  return std::string("crash reports go only to https addresses or to this machine");
}

void upload_reports(const std::vector<fs::path>& reports, const std::string& endpoint) {
  const std::optional<std::string> refusal = endpoint_refusal(endpoint);
  for (const fs::path& report : reports) {
    std::string error;
    std::optional<std::string> bytes = read_file(report, error);
    if (!bytes) {
      log_failure(report, error);
      continue;
    }
    if (refusal) {
      log_failure(report, *refusal);
      continue;
    }
    std::string name = report.has_filename() ? report.filename().string() : std::string("panic.json");
    if (!orvel_base::text::is_valid_utf8(name)) name = "panic.json";
    const http::Agent agent = http::agent(kTimeoutSecs, true);
    // A redirect could lead the report off https: none is followed, and a
    // report that was only redirected was not accepted.
    http::RequestOptions options;
    options.follow_redirects = false;
    auto sent = agent.post_multipart(endpoint,
                                     {http::FilePart{
                                         .field = "upload_file_minidump",
                                         .file_name = name,
                                         .content_type = "application/json",
                                         .bytes = std::move(*bytes),
                                     }},
                                     options);
    if (!sent) {
      log_failure(report, sent.error());
      continue;
    }
    if (sent->status >= 300) {
      log_failure(report, "http status: " + std::to_string(sent->status) + " (redirects are not followed)");
      continue;
    }
    const fs::path uploaded = report.parent_path().parent_path() / "uploaded";
    std::error_code ec;
    fs::create_directories(uploaded, ec);
    fs::permissions(uploaded, fs::perms::owner_all, ec);
    const fs::path destination =
        uploaded / (report.has_filename() ? report.filename() : fs::path("panic.json"));
    fs::rename(report, destination, ec);
    dlog::log("crash: uploaded " + destination.string());
  }
}

bool spawn_upload(const orvel_app::settings::AdvancedSettings& advanced) {
  if (!advanced.crash_reporting || !advanced.crash_upload_url) return false;
  if (orvel_base::text::trim_unicode(*advanced.crash_upload_url).empty()) return false;
  std::vector<fs::path> reports = pending_artifacts();
  if (reports.empty()) return false;
  // The listing is in descending order; reports go out in the byte order
  // of their names.
  std::sort(reports.begin(), reports.end());
  std::thread([reports = std::move(reports), endpoint = *advanced.crash_upload_url] {
    pthread_setname_np(pthread_self(), "orvel-crash-upload");
    upload_reports(reports, endpoint);
  }).detach();
  return true;
}

}  // namespace orvel_ui::crash
