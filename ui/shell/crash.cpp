#include "ui/shell/crash.hpp"

#include <dirent.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <mutex>
#include <typeinfo>

#include "core/folders.hpp"
#include "ui/dlog.hpp"
#include "updater/version.hpp"

#ifndef GLIMARA_GIT_SHA
#define GLIMARA_GIT_SHA "unknown"
#endif

namespace orvel_ui::crash {

namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------------------
// State prepared at init for the handler

// The session id, and the JSON text of the fields from "crash_type" to
// "locale" with the leading ",\n" and without a trailing comma.
char g_session[64];
size_t g_session_size = 0;
char g_fixed_fields[8192];
size_t g_fixed_size = 0;
// The pending folder, NUL-terminated.
char g_pending_dir[4096];
std::atomic<bool> g_installed{false};
std::atomic<uint64_t> g_screen{0};  // width << 32 | height
std::terminate_handler g_previous_terminate = nullptr;
struct sigaction g_previous_actions[32];
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

// A report writer over one file descriptor with a fixed buffer; never
// allocates.
class Writer {
 public:
  explicit Writer(int fd) : fd_(fd) {}
  ~Writer() { flush(); }
  void raw(const char* s, size_t n) {
    for (size_t i = 0; i < n; ++i) put(s[i]);
  }
  void raw(const char* s) { raw(s, std::strlen(s)); }
  // A JSON string body: quotes, backslashes and control characters escaped.
  void escaped(const char* s, size_t n) {
    static const char hex[] = "0123456789abcdef";
    for (size_t i = 0; i < n; ++i) {
      const unsigned char c = static_cast<unsigned char>(s[i]);
      if (c == '"' || c == '\\') {
        put('\\');
        put(static_cast<char>(c));
      } else if (c == '\n') {
        raw("\\n");
      } else if (c < 0x20) {
        raw("\\u00");
        put(hex[c >> 4]);
        put(hex[c & 15]);
      } else {
        put(static_cast<char>(c));
      }
    }
  }
  void escaped(const char* s) { escaped(s, std::strlen(s)); }
  void number(uint64_t v, int base = 10) {
    char digits[32];
    int n = 0;
    do {
      digits[n++] = "0123456789abcdef"[v % base];
      v /= base;
    } while (v);
    while (n) put(digits[--n]);
  }
  void flush() {
    size_t done = 0;
    while (done < used_) {
      ssize_t n = ::write(fd_, buf_ + done, used_ - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    used_ = 0;
  }

 private:
  void put(char c) {
    if (used_ == sizeof buf_) flush();
    buf_[used_++] = c;
  }
  int fd_;
  char buf_[4096];
  size_t used_ = 0;
};

// The event id: the time in milliseconds in hex, a hyphen, the pid.
void event_id_text(char* out, size_t size, uint64_t ms) {
  char hex[32];
  int n = 0;
  uint64_t v = ms;
  do {
    hex[n++] = "0123456789abcdef"[v % 16];
    v /= 16;
  } while (v);
  size_t used = 0;
  while (n && used + 1 < size) out[used++] = hex[--n];
  char pid[24];
  int m = 0;
  uint64_t p = static_cast<uint64_t>(::getpid());
  do {
    pid[m++] = static_cast<char>('0' + p % 10);
    p /= 10;
  } while (p);
  if (used + 1 < size) out[used++] = '-';
  while (m && used + 1 < size) out[used++] = pid[--m];
  out[used] = '\0';
}

// Creates the pending folder and its missing parents, private to the user
// (someone may have removed it since init). mkdir only: safe in a handler.
bool make_pending_dir() {
  char path[sizeof g_pending_dir];
  size_t n = 0;
  while (g_pending_dir[n] && n + 1 < sizeof path) {
    path[n] = g_pending_dir[n];
    ++n;
  }
  path[n] = '\0';
  for (size_t i = 1; i <= n; ++i) {
    if (i < n && path[i] != '/') continue;
    const char saved = path[i];
    path[i] = '\0';
    if (::mkdir(path, 0700) != 0 && errno != EEXIST) return false;
    path[i] = saved;
  }
  return true;
}

// Where each frame of a backtrace lies: the mapped file and the offset in
// it. Static, since the handler may run on the small alternate stack; one
// crashing thread at a time uses it (g_placing).
constexpr int kMaxFrames = 64;
struct Place {
  char path[192];
  uint64_t offset;
};
Place g_places[kMaxFrames];
std::atomic<bool> g_placing{false};

// Parses a hexadecimal number at `p`, moving `p` past it.
uint64_t parse_hex(const char*& p) {
  uint64_t v = 0;
  for (;; ++p) {
    const char c = *p;
    if (c >= '0' && c <= '9')
      v = v * 16 + static_cast<uint64_t>(c - '0');
    else if (c >= 'a' && c <= 'f')
      v = v * 16 + static_cast<uint64_t>(c - 'a' + 10);
    else
      return v;
  }
}

// One line of /proc/self/maps: "start-end perms offset dev inode   path".
void place_line(const char* line, void* const* frames, int depth) {
  const char* p = line;
  const uint64_t start = parse_hex(p);
  if (*p++ != '-') return;
  const uint64_t end = parse_hex(p);
  while (*p == ' ') ++p;  // perms
  while (*p && *p != ' ') ++p;
  while (*p == ' ') ++p;
  const uint64_t file_offset = parse_hex(p);
  for (int field = 0; field < 2; ++field) {  // dev, inode
    while (*p == ' ') ++p;
    while (*p && *p != ' ') ++p;
  }
  while (*p == ' ') ++p;
  if (*p != '/' && *p != '[') return;
  for (int i = 0; i < depth; ++i) {
    const auto a = reinterpret_cast<uintptr_t>(frames[i]);
    if (a < start || a >= end || g_places[i].path[0]) continue;
    size_t n = 0;
    while (p[n] && n + 1 < sizeof g_places[i].path) {
      g_places[i].path[n] = p[n];
      ++n;
    }
    g_places[i].path[n] = '\0';
    g_places[i].offset = a - start + file_offset;
  }
}

// Fills g_places from /proc/self/maps with open/read only.
bool place_frames(void* const* frames, int depth) {
  for (int i = 0; i < depth; ++i) g_places[i].path[0] = '\0';
  const int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char chunk[2048];
  char line[512];
  size_t used = 0;
  bool overlong = false;
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      if (chunk[i] != '\n') {
        if (used + 1 < sizeof line)
          line[used++] = chunk[i];
        else
          overlong = true;
        continue;
      }
      line[used] = '\0';
      if (!overlong) place_line(line, frames, depth);
      used = 0;
      overlong = false;
    }
  }
  ::close(fd);
  return true;
}

// Opens a new report file: panic-{id}.json, or panic-{id}-2.json and so on
// when a crash of the same millisecond already wrote one.
int open_report(const char* id) {
  for (unsigned attempt = 1; attempt < 1000; ++attempt) {
    char path[4096 + 128];
    size_t used = 0;
    auto add = [&](const char* s) {
      while (*s && used + 1 < sizeof path) path[used++] = *s++;
    };
    add(g_pending_dir);
    add("/panic-");
    add(id);
    if (attempt > 1) {
      char n[12];
      int k = 0;
      unsigned v = attempt;
      while (v) {
        n[k++] = static_cast<char>('0' + v % 10);
        v /= 10;
      }
      add("-");
      while (k) path[used++] = n[--k];
    }
    add(".json");
    path[used] = '\0';
    int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno == ENOENT && make_pending_dir())
      fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// Writes one report. Async-signal-safe: open/write/clock_gettime, the
// prepared buffers, atomics, and the log ring only through try_lock.
void write_report(const char* message, const char* location) {
  if (!g_installed.load(std::memory_order_acquire)) return;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const uint64_t ms = now.tv_sec < 0 ? 0
                                     : static_cast<uint64_t>(now.tv_sec) * 1000 +
                                           static_cast<uint64_t>(now.tv_nsec) / 1'000'000;
  char id[64];
  event_id_text(id, sizeof id, ms);
  const int fd = open_report(id);
  if (fd < 0) {
    const char msg[] = "crash: write panic artifact failed\n";
    [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, msg, sizeof msg - 1);
    return;
  }
  {
    Writer w(fd);
    w.raw("{\n  \"event_id\": \"");
    w.escaped(id);
    w.raw("\",\n  \"session_id\": \"");
    w.raw(g_session, g_session_size);
    w.raw("\",\n  \"timestamp\": \"");
    w.number(ms);
    w.raw("\"");
    w.raw(g_fixed_fields, g_fixed_size);
    const uint64_t screen = g_screen.load(std::memory_order_relaxed);
    w.raw(",\n  \"screen_size\": [\n    ");
    w.number(screen >> 32);
    w.raw(",\n    ");
    w.number(screen & 0xffffffffu);
    w.raw("\n  ],\n  \"panic_message\": \"");
    w.escaped(message);
    w.raw("\",\n  \"panic_location\": ");
    if (location) {
      w.raw("\"");
      w.escaped(location);
      w.raw("\"");
    } else {
      w.raw("null");
    }
    w.raw(",\n  \"backtrace\": \"");
    void* frames[kMaxFrames];
    const int depth = ::backtrace(frames, kMaxFrames);
    // Addresses move with every start: name the mapped file and the offset
    // in it too, which addr2line turns into a source line later.
    const bool mine = !g_placing.exchange(true);
    const bool placed = mine && place_frames(frames, depth);
    for (int i = 0; i < depth; ++i) {
      w.raw(i ? "\\n" : "");
      w.number(static_cast<uint64_t>(i));
      w.raw(": 0x");
      w.number(reinterpret_cast<uintptr_t>(frames[i]), 16);
      if (placed && g_places[i].path[0]) {
        w.raw(" ");
        w.escaped(g_places[i].path);
        w.raw("+0x");
        w.number(g_places[i].offset, 16);
      }
    }
    if (mine) g_placing.store(false);
    w.raw("\",\n  \"breadcrumbs\": [");
    // The ring's lock may be held by the thread that crashed or by one that
    // will never run again: skip the lines rather than wait.
    struct Crumbs {
      Writer* w;
      bool any = false;
    } crumbs{&w};
    dlog::try_visit_breadcrumbs(
        [](const char* text, size_t size, void* context) {
          auto* c = static_cast<Crumbs*>(context);
          c->w->raw(c->any ? ",\n    \"" : "\n    \"");
          c->w->escaped(text, size);
          c->w->raw("\"");
          c->any = true;
        },
        &crumbs);
    w.raw(crumbs.any ? "\n  ]\n}\n" : "]\n}\n");
  }
  ::close(fd);
}

const char* signal_text(int sig) {
  switch (sig) {
    case SIGSEGV:
      return "fatal signal SIGSEGV (segmentation fault)";
    case SIGBUS:
      return "fatal signal SIGBUS (bus error)";
    case SIGILL:
      return "fatal signal SIGILL (illegal instruction)";
    case SIGFPE:
      return "fatal signal SIGFPE (arithmetic error)";
    case SIGABRT:
      return "fatal signal SIGABRT (abort)";
  }
  return "fatal signal";
}

// Set by the terminate hook so that the abort it ends in does not write a
// second report for the same failure.
thread_local bool t_reported = false;

void on_signal(int sig, siginfo_t* info, void*) {
  if (!t_reported) {
    t_reported = true;
    write_report(signal_text(sig), nullptr);
  }
  // Hand the signal to whatever handled it before us (the default action:
  // the process ends as it would have without us). A fault raised by an
  // instruction comes again when the handler returns; a sent one is sent again.
  struct sigaction previous = g_previous_actions[sig];
  if (!(previous.sa_flags & SA_SIGINFO) && previous.sa_handler == SIG_IGN) previous.sa_handler = SIG_DFL;
  ::sigaction(sig, &previous, nullptr);
  if (info == nullptr || info->si_code <= 0 || sig == SIGABRT) ::raise(sig);
}

void on_terminate() {
  std::string message = "unknown panic";
  if (std::exception_ptr current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      message = e.what();
    } catch (const std::string& s) {
      message = s;
    } catch (const char* s) {
      message = s ? s : "unknown panic";
    } catch (...) {
    }
  }
  if (!t_reported) {
    t_reported = true;
    write_report(message.c_str(), nullptr);
  }
  if (g_previous_terminate) g_previous_terminate();
  std::abort();
}

// ---------------------------------------------------------------------------
// Facts gathered once

std::string read_trimmed(const fs::path& path) {
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  size_t start = 0;
  while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start]))) ++start;
  return text.substr(start);
}

std::string os_release_value(const std::string& text, const std::string& key) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (line.rfind(key + "=", 0) != 0) continue;
    std::string value = line.substr(key.size() + 1);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    return value;
  }
  return {};
}

std::string json_string(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

uint64_t now_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

void prepare_fixed_fields() {
  const SystemFacts facts = gather_system_facts();
  const std::string& session = session_id();
  g_session_size = std::min(session.size(), sizeof g_session);
  std::memcpy(g_session, session.data(), g_session_size);
  std::string text;
  text += ",\n  \"crash_type\": " + json_string(kCrashType);
  text += ",\n  \"app_version\": " + json_string(orvel_updater::version::current().version.text());
  text += ",\n  \"git_sha\": " + json_string(git_sha());
  text += ",\n  \"os_version\": " + json_string(facts.os_version);
  text += ",\n  \"arch\": " + json_string(facts.arch);
  text += ",\n  \"cpu\": " + json_string(facts.cpu);
  text += ",\n  \"gpu\": " + json_string(facts.gpu);
  text += ",\n  \"memory_bytes\": " + std::to_string(facts.memory_bytes);
  text += ",\n  \"locale\": " + json_string(facts.locale);
  g_fixed_size = std::min(text.size(), sizeof g_fixed_fields);
  std::memcpy(g_fixed_fields, text.data(), g_fixed_size);
}

void install_handlers() {
  // An alternate stack lets a stack overflow on the main thread still report.
  static char* alt_stack = new char[1 << 16];
  stack_t ss{};
  ss.ss_sp = alt_stack;
  ss.ss_size = 1 << 16;
  ::sigaltstack(&ss, nullptr);
  // backtrace() loads its unwinder on first use; do that now, not in a crash.
  void* warm[2];
  ::backtrace(warm, 2);
  for (int sig : kSignals) {
    struct sigaction sa {};
    sa.sa_sigaction = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    ::sigaction(sig, &sa, &g_previous_actions[sig]);
  }
  g_previous_terminate = std::set_terminate(on_terminate);
}

}  // namespace

const std::string& session_id() {
  static const std::string id = [] {
    char buf[64];
    event_id_text(buf, sizeof buf, now_ms());
    return std::string(buf);
  }();
  return id;
}

const std::string& git_sha() {
  static const std::string sha = GLIMARA_GIT_SHA;
  return sha;
}

SystemFacts gather_system_facts() {
  SystemFacts f;
  const std::string release = read_trimmed("/etc/os-release");
  f.os_version = os_release_value(release, "PRETTY_NAME");
  if (f.os_version.empty()) f.os_version = os_release_value(release, "NAME");
  if (f.os_version.empty()) f.os_version = "unknown";
  utsname u{};
  f.arch = ::uname(&u) == 0 && u.machine[0] ? u.machine : "unknown";
  f.cpu = "unknown";
  {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("model name", 0) == 0) {
        auto colon = line.find(':');
        if (colon != std::string::npos) {
          std::string v = line.substr(colon + 1);
          while (!v.empty() && v.front() == ' ') v.erase(v.begin());
          if (!v.empty()) f.cpu = v;
        }
        break;
      }
    }
  }
  f.gpu = "unknown";
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page = ::sysconf(_SC_PAGESIZE);
  f.memory_bytes = pages > 0 && page > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(page) : 0;
  f.locale = "unknown";
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(name);
    if (v && *v) {
      f.locale = v;
      break;
    }
  }
  return f;
}

fs::path crashes_root() {
  fs::path logs = orvel_core::folders::logs_dir("Orvel");
  if (logs.empty()) return fs::path(".");
  return logs / "crashes";
}

std::vector<fs::path> pending_artifacts() {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(crashes_root() / "pending", ec);
  if (ec) return out;
  for (const auto& entry : it) {
    if (entry.path().extension() == ".json") out.push_back(entry.path());
  }
  std::sort(out.begin(), out.end());
  std::reverse(out.begin(), out.end());
  return out;
}

void write_panic_report(const char* message) { write_report(message, nullptr); }

void note_screen_size(uint32_t width, uint32_t height) {
  g_screen.store(uint64_t{width} << 32 | height, std::memory_order_relaxed);
}

bool init(const orvel_app::settings::AdvancedSettings& advanced) {
  if (!advanced.crash_reporting) {
    dlog::log("crash: disabled");
    return false;
  }
  const fs::path root = crashes_root();
  // Reports carry paths and recent log lines: private to the user.
  for (const fs::path& dir : {root, root / "pending", root / "uploaded"}) {
    orvel_core::folders::create_dirs(dir, 0700);
    ::chmod(dir.c_str(), 0700);
  }
  if (!g_installed.load()) {
    const std::string pending = (root / "pending").string();
    const size_t n = std::min(pending.size(), sizeof g_pending_dir - 1);
    std::memcpy(g_pending_dir, pending.data(), n);
    g_pending_dir[n] = '\0';
    prepare_fixed_fields();
    g_installed.store(true, std::memory_order_release);
    install_handlers();
  }
  dlog::log("crash: crashpad_handler not found, panic.json only");
  return false;
}

}  // namespace orvel_ui::crash
