#include "ui/dlog.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <deque>
#include <mutex>

#include "core/folders.hpp"

namespace orvel_ui::dlog {

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kRingSize = 64;
// The longest line the ring keeps, in bytes.
constexpr size_t kCrumbLimit = 4096;

// The ring of the newest lines, kept for crash reports whatever the verbosity.
struct Crumbs {
  std::mutex mutex;
  std::deque<std::string> lines;
};

// The log file, opened on the first verbose line. `tried` stays true after a
// failed open so a broken folder costs one attempt per process, not one per line.
struct LogFile {
  std::mutex mutex;
  bool tried = false;
  int fd = -1;
};

Clock::time_point start() {
  static const Clock::time_point instant = Clock::now();
  return instant;
}

Crumbs& crumbs() {
  static Crumbs* instance = new Crumbs;  // never destroyed: lines may come during exit
  return *instance;
}

LogFile& log_file() {
  static LogFile* instance = new LogFile;  // never destroyed: lines may come during exit
  return *instance;
}

std::atomic<bool>& verbose_flag() {
  static std::atomic<bool> flag{false};
  return flag;
}

// Writes all of `bytes`, retrying interrupted and short writes; any other
// error drops the rest, since a log must never hold up its caller.
void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

// Opens the log file for appending. The folder is private (0700) and the file
// 0600: the log may describe what the user captured and where it went. A
// folder or file left more open by an older version is closed up here too.
int open_log_file() {
  auto path = log_path();
  if (!path) return -1;
  orvel_core::folders::create_dirs(path->parent_path(), 0700);
  ::chmod(path->parent_path().c_str(), 0700);
  const int fd = ::open(path->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) ::fchmod(fd, 0600);
  return fd;
}

void remember(std::string entry) {
  // A line quoting something huge (a link from a web page) keeps its start:
  // the ring is copied into every crash report.
  if (entry.size() > kCrumbLimit) {
    entry.resize(kCrumbLimit);
    entry += "…";
  }
  Crumbs& ring = crumbs();
  std::lock_guard lock(ring.mutex);
  ring.lines.push_back(std::move(entry));
  while (ring.lines.size() > kRingSize) ring.lines.pop_front();
}

void append_to_file(std::string_view line) {
  LogFile& file = log_file();
  std::lock_guard lock(file.mutex);
  if (!file.tried) {
    file.tried = true;
    file.fd = open_log_file();
  }
  if (file.fd >= 0) write_all(file.fd, line);
}

}  // namespace

std::string timestamp_text(Clock::duration since_start) {
  double seconds = 0.0;
  if (since_start > Clock::duration::zero()) {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_start).count();
    seconds = static_cast<double>(ns / 1'000'000'000) + static_cast<double>(ns % 1'000'000'000) / 1e9;
  }
  char buffer[64] = "+";
  auto result = std::to_chars(buffer + 1, buffer + sizeof buffer - 1, seconds, std::chars_format::fixed, 3);
  *result.ptr++ = 's';
  return std::string(buffer, result.ptr);
}

void log(std::string_view message) {
  Clock::time_point now = Clock::now();
  std::string stamp = timestamp_text(now - start());

  std::string entry = stamp;
  entry += ' ';
  entry += message;
  remember(std::move(entry));

  if (!verbose_flag().load(std::memory_order_relaxed)) return;
  std::string line = "[orvel " + stamp + "] ";
  line += message;
  line += '\n';
  // One write per line keeps concurrent lines from interleaving on stderr.
  write_all(STDERR_FILENO, line);
  append_to_file(line);
}

void begin_session() {
  if (!verbose()) return;
  auto path = log_path();
  std::string shown = path ? path->string() : std::string("(no log path)");
  log("======== session start pid=" + std::to_string(::getpid()) + " log=" + shown + " ========");
}

std::vector<std::string> breadcrumbs() {
  Crumbs& ring = crumbs();
  std::lock_guard lock(ring.mutex);
  return {ring.lines.begin(), ring.lines.end()};
}

bool try_visit_breadcrumbs(void (*visit)(const char*, size_t, void*), void* context) {
  Crumbs& ring = crumbs();
  std::unique_lock lock(ring.mutex, std::try_to_lock);
  if (!lock.owns_lock()) return false;
  for (const std::string& line : ring.lines) visit(line.data(), line.size(), context);
  return true;
}

void hold_ring_lock_for_tests() { crumbs().mutex.lock(); }
void release_ring_lock_for_tests() { crumbs().mutex.unlock(); }

std::optional<std::filesystem::path> log_path() {
  std::filesystem::path dir = orvel_core::folders::logs_dir("Glimara");
  if (dir.empty()) return std::nullopt;
  return dir / "glimara.log";
}

void set_verbose(bool on) { verbose_flag().store(on, std::memory_order_relaxed); }

bool verbose() { return verbose_flag().load(std::memory_order_relaxed); }

}  // namespace orvel_ui::dlog
