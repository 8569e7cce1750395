#include "updater/download.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "core/folders.hpp"
#include "updater/verify.hpp"

namespace orvel_updater::download {

namespace fs = std::filesystem;

namespace {

std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

// One transfer's state, shared with libcurl's callbacks.
struct Transfer {
  CURL* curl = nullptr;
  fs::path partial;
  uint64_t offset = 0;    // bytes on disk when the request went out
  uint64_t expected = 0;  // 0: not given
  const Progress* progress = nullptr;
  const CancelFlag* cancel = nullptr;
  int fd = -1;
  uint64_t count = 0;
  long status = 0;
  bool cancelled = false;
  bool oversize = false;  // more than the signed size arrived
  std::error_code write_error;

  ~Transfer() {
    if (fd >= 0) ::close(fd);
  }

  bool is_cancelled() const { return *cancel && (*cancel)->load(); }

  // Opens the partial file once the status is known: appended to for a 206
  // answer to a ranged request, started anew otherwise.
  bool open_file() {
    if (fd >= 0) return true;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 400) return false;

    if (offset > 0 && status == 206) {
      fd = ::open(partial.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
      count = offset;
    } else {
      fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
      count = 0;
    }
    if (fd < 0) write_error = last_error();
    return fd >= 0;
  }
};

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * n;
  if (t->is_cancelled()) {
    t->cancelled = true;
    return 0;
  }
  // A redirect's own body: the next hop brings the archive.
  long status = 0;
  curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 300 && status <= 399) return len;
  if (!t->open_file()) return 0;
  // Nothing beyond the signed size is written: a server that sends more is
  // not sending the release.
  const uint64_t limit = t->expected != 0 ? t->expected : kMaxUnsizedArchive;
  if (t->count + len > limit) {
    t->oversize = true;
    return 0;
  }
  size_t done = 0;
  while (done < len) {
    const ssize_t w = ::write(t->fd, data + done, len - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      t->write_error = last_error();
      return 0;
    }
    done += static_cast<size_t>(w);
  }
  t->count += len;
  if (*t->progress) (*t->progress)(t->count, t->expected);
  return len;
}

// Called by libcurl at least once a second, also while nothing arrives.
int on_tick(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->is_cancelled()) {
    t->cancelled = true;
    return 1;
  }
  return 0;
}

Result<fs::path> finish(const fs::path& partial, const fs::path& finished, uint64_t expected,
                        const Progress& progress) {
  if (::rename(partial.c_str(), finished.c_str()) != 0) return std::unexpected(UpdateError::io(last_error()));
  if (progress) progress(expected, expected);
  return finished;
}

std::optional<uint64_t> size_on_disk(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

}  // namespace

void remove_if_empty(const fs::path& dir) { ::rmdir(dir.c_str()); }

void tidy(std::string_view keep) {
  std::error_code ec;
  const fs::path root = updates_dir();
  for (const auto& entry : fs::directory_iterator(root, ec)) {
    const std::string name = entry.path().filename().string();
    if (name == keep || !entry.is_directory(ec) || entry.is_symlink(ec)) continue;
    // A release folder: its archive goes, its state record (which says
    // whether that release was rolled back) stays.
    for (std::string_view file : {kPartialName, kFinishedName}) ::unlink((entry.path() / file).c_str());
    remove_if_empty(entry.path());
  }
}

fs::path updates_dir() {
  if (const char* d = std::getenv("ORVEL_UPDATES_DIR"); d && d[0] != '\0') return d;
  return orvel_core::folders::config_dir() / "updates";
}

fs::path release_dir(const UpdateManifest& m) { return updates_dir() / m.version; }

Result<fs::path> download(const UpdateManifest& m, const Progress& progress, const CancelFlag& cancel,
                          const client::Agent& agent) {
  if (!client::allowed_url(m.artifact.url)) return std::unexpected(client::insecure_url(m.artifact.url));
  const fs::path dir = release_dir(m);
  if (auto ec = orvel_core::folders::create_dirs(dir, 0777)) return std::unexpected(UpdateError::io(ec));
  // Only this release's transfer is worth keeping from here on.
  tidy(m.version);
  const fs::path partial = dir / kPartialName;
  const fs::path finished = dir / kFinishedName;
  const uint64_t expected = m.artifact.size;
  if (size_on_disk(finished)) {
    if (progress) progress(expected, expected);
    return finished;
  }
  client::init_curl();
  bool restarted = false;
  while (true) {
    uint64_t offset = size_on_disk(partial).value_or(0);
    if (expected != 0 && offset == expected) return finish(partial, finished, expected, progress);
    if (expected != 0 && offset > expected) {
      // Longer than the archive: it can never become the archive.
      ::unlink(partial.c_str());
      offset = 0;
    }
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return std::unexpected(client::no_request());
    Transfer t;
    t.curl = curl.get();
    t.partial = partial;
    t.offset = offset;
    t.expected = expected;
    t.progress = &progress;
    t.cancel = &cancel;
    char error[CURL_ERROR_SIZE] = {};
    const std::string range = std::to_string(offset) + "-";
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_tick);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 65536L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(agent.low_speed_time.count()));
    if (agent.timeout) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(agent.timeout->count()));
    if (agent.proxy) curl_easy_setopt(c, CURLOPT_PROXY, agent.proxy->c_str());
    if (!agent.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, agent.ca_file.c_str());
    if (offset > 0) curl_easy_setopt(c, CURLOPT_RANGE, range.c_str());
    if (t.is_cancelled()) return std::unexpected(UpdateError::of(UpdateError::Kind::Cancelled));
    const auto performed = client::perform_following(c, m.artifact.url, nullptr);
    // A refused redirect or a body beyond the signed size is not the
    // release: nothing of it is kept to resume from.
    const auto discard = [&] {
      if (t.fd >= 0) ::close(t.fd);
      t.fd = -1;
      ::unlink(partial.c_str());
      remove_if_empty(dir);
    };
    if (!performed) {
      // Refused before a byte came: a partial file from an earlier try stays.
      if (t.fd < 0 && offset > 0) return std::unexpected(performed.error());
      discard();
      return std::unexpected(performed.error());
    }
    const CURLcode rc = *performed;
    if (t.cancelled) return std::unexpected(UpdateError::of(UpdateError::Kind::Cancelled));
    if (t.write_error) return std::unexpected(UpdateError::io(t.write_error));
    if (t.oversize) {
      discard();
      return std::unexpected(UpdateError::over_signed_size(expected != 0 ? expected : kMaxUnsizedArchive));
    }
    if (rc == CURLE_UNSUPPORTED_PROTOCOL)
      return std::unexpected(
          UpdateError::worded(UpdateError::Kind::Network,
                              std::string("refused redirect: ") + (error[0] ? error : curl_easy_strerror(rc)),
                              "updater-detail-redirect-refused"));
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &t.status);
    if (rc == CURLE_OK || t.status >= 400) {
      if (t.status >= 400) {
        // A partial file the server will not resume from is dropped once.
        if (t.status == 416 && offset > 0 && !restarted) {
          ::unlink(partial.c_str());
          restarted = true;
          continue;
        }
        return std::unexpected(UpdateError::worded(
            UpdateError::Kind::Network, "The requested URL returned error: " + std::to_string(t.status),
            "updater-detail-http-status", {{"status", std::to_string(t.status)}}));
      }
    }
    if (rc != CURLE_OK) return std::unexpected(client::transfer_failed(rc, error));
    if (!t.open_file()) return std::unexpected(UpdateError::io(t.write_error));  // an empty body
    ::close(t.fd);
    t.fd = -1;
    if (expected != 0 && t.count != expected)
      return std::unexpected(UpdateError::size_mismatch(t.count, expected));
    return finish(partial, finished, expected, progress);
  }
}

Result<fs::path> download(const UpdateManifest& m, const Progress& progress, const CancelFlag& cancel,
                          const std::optional<std::string>& proxy) {
  return download(m, progress, cancel, client::build_agent(proxy));
}

Result<void> verify_or_discard(const fs::path& finished, const Artifact& artifact) {
  auto ok = verify::verify_download(finished, artifact);
  if (!ok && (ok.error().kind == UpdateError::Kind::Sha256Mismatch ||
              ok.error().kind == UpdateError::Kind::BadArtifactSignature)) {
    ::unlink(finished.c_str());
    remove_if_empty(finished.parent_path());
  }
  return ok;
}

}  // namespace orvel_updater::download
