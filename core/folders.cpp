#include "core/folders.hpp"

#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace orvel_core::folders {

namespace fs = std::filesystem;

namespace {

// The value of an XDG variable that is usable as a folder: set, not empty and
// absolute. Relative values are meaningless to the base directory rules.
std::optional<fs::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return fs::path(value);
}

// An XDG base folder: the variable when usable, else `fallback` under the home
// folder, else empty.
fs::path xdg_base(const char* variable, const char* fallback) {
  if (auto value = absolute_env(variable)) return *value;
  fs::path h = home();
  if (h.empty()) return {};
  return h / fallback;
}

std::string user_database_home() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  while (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
    if (buffer.size() > (1u << 20)) return {};
    buffer.resize(buffer.size() * 2);
  }
  if (found == nullptr || found->pw_dir == nullptr) return {};
  return found->pw_dir;
}

// Reads a double-quoted user-dirs.dirs value whose opening quote is already
// consumed, up to the closing quote; a backslash keeps the next character as
// it is. Nothing when the closing quote is missing.
std::optional<std::string> read_quoted(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '"') return out;
    if (text[i] == '\\' && i + 1 < text.size()) ++i;
    out.push_back(text[i]);
  }
  return std::nullopt;
}

// The folder that a user-dirs.dirs value names, or nothing when it is not an
// absolute path after a leading $HOME is expanded.
std::optional<fs::path> expand_user_dir(const std::string& value) {
  static constexpr std::string_view kHome = "$HOME";
  if (value.starts_with(kHome) && (value.size() == kHome.size() || value[kHome.size()] == '/')) {
    fs::path h = home();
    if (h.empty()) return std::nullopt;
    std::string rest = value.substr(kHome.size());
    while (rest.starts_with('/')) rest.erase(0, 1);
    return rest.empty() ? h : h / rest;
  }
  if (value.starts_with('/')) return fs::path(value);
  return std::nullopt;
}

// Looks `key` up in $XDG_CONFIG_HOME/user-dirs.dirs, whose lines read
// KEY="$HOME/Folder" or KEY="/absolute/folder". The last usable line wins, as
// when the file is sourced by a shell.
std::optional<fs::path> user_dirs_entry(std::string_view key) {
  fs::path config = xdg_base("XDG_CONFIG_HOME", ".config");
  if (config.empty()) return std::nullopt;
  std::ifstream in(config / "user-dirs.dirs");
  std::optional<fs::path> result;
  std::string line;
  while (std::getline(in, line)) {
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    std::string_view rest = std::string_view(line).substr(start);
    if (!rest.starts_with(key) || rest.substr(key.size()).substr(0, 2) != "=\"") continue;
    auto value = read_quoted(rest.substr(key.size() + 2));
    if (!value) continue;
    if (auto dir = expand_user_dir(*value)) result = dir;
  }
  return result;
}

fs::path user_dir(const char* variable, const char* fallback) {
  if (auto value = absolute_env(variable)) return *value;
  if (auto entry = user_dirs_entry(variable)) return *entry;
  fs::path h = home();
  if (h.empty()) return {};
  return h / fallback;
}

bool is_real_directory(const fs::path& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Where the private folder goes: the runtime folder is per user and cleaned at
// log-out, so it is preferred; the temp folder is the shared fallback.
fs::path temp_parent() {
  for (const char* variable : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
    auto value = absolute_env(variable);
    if (value && is_real_directory(*value)) return *value;
  }
  return "/tmp";
}

// The process id in the name lets a later run tell a leftover of a process
// that has ended from the folder of one that still runs.
std::expected<fs::path, std::error_code> make_private_dir() {
  std::string pattern = (temp_parent() / ("glimara-" + std::to_string(getpid()) + "-XXXXXX")).string();
  // mkdtemp picks a fresh name with O_EXCL semantics and creates it 0700.
  if (mkdtemp(pattern.data()) == nullptr)
    return std::unexpected(std::error_code(errno, std::generic_category()));
  return fs::path(pattern);
}

// Makes one folder unless a folder is already there. Looking first keeps
// existing ancestors that the user may not write to (such as /home) from
// failing the whole chain.
std::error_code ensure_dir(const fs::path& path, unsigned mode) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    if (mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0) return {};
    int err = errno;
    // Another thread or process may have made it a moment ago.
    if (err != EEXIST || stat(path.c_str(), &st) != 0) return std::error_code(err, std::generic_category());
  }
  if (!S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::not_a_directory);
  return {};
}

}  // namespace

fs::path home() {
  const char* value = std::getenv("HOME");
  if (value != nullptr && *value != '\0') return fs::path(value);
  return fs::path(user_database_home());
}

fs::path config_dir() {
  fs::path base = xdg_base("XDG_CONFIG_HOME", ".config");
  if (!base.empty()) return base / "Glimara";
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  return ec ? fs::path(".glimara") : cwd / ".glimara";
}

fs::path data_home() { return xdg_base("XDG_DATA_HOME", ".local/share"); }

fs::path logs_dir(std::string_view name) {
  fs::path base = xdg_base("XDG_STATE_HOME", ".local/state");
  if (base.empty()) return {};
  return base / name;
}

fs::path pictures_dir() { return user_dir("XDG_PICTURES_DIR", "Pictures"); }

fs::path videos_dir() { return user_dir("XDG_VIDEOS_DIR", "Videos"); }

fs::path desktop_dir() { return user_dir("XDG_DESKTOP_DIR", "Desktop"); }

namespace {

std::mutex& private_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Every folder this process made, the current one last.
std::vector<fs::path>& private_dirs() {
  static std::vector<fs::path> dirs;
  return dirs;
}

// The process id that a private folder's name carries, or none when the name
// is not one of ours ("glimara-<pid>-XXXXXX").
std::optional<pid_t> owner_pid(const std::string& name) {
  static constexpr std::string_view kPrefix = "glimara-";
  if (!name.starts_with(kPrefix)) return std::nullopt;
  const size_t dash = name.find('-', kPrefix.size());
  if (dash == std::string::npos || dash == kPrefix.size() || dash - kPrefix.size() > 9 ||
      name.size() - dash - 1 != 6)
    return std::nullopt;
  pid_t pid = 0;
  for (size_t i = kPrefix.size(); i < dash; ++i) {
    if (name[i] < '0' || name[i] > '9') return std::nullopt;
    pid = pid * 10 + (name[i] - '0');
  }
  return pid > 0 ? std::optional<pid_t>(pid) : std::nullopt;
}

}  // namespace

std::expected<fs::path, std::error_code> private_temp_dir() {
  std::lock_guard lock(private_mutex());
  auto& made = private_dirs();
  // A temp cleaner may have removed the folder since; then a fresh one is made
  // rather than handing out a path that no longer exists.
  if (!made.empty() && is_real_directory(made.back())) return made.back();
  auto dir = make_private_dir();
  if (dir) made.push_back(*dir);
  return dir;
}

void remove_private_temp_dirs() {
  std::lock_guard lock(private_mutex());
  for (const fs::path& dir : private_dirs()) {
    std::error_code ec;
    // remove_all never follows a link inside the folder; the folder itself
    // must still be a real folder, not a link planted in its place.
    if (is_real_directory(dir)) fs::remove_all(dir, ec);
  }
  private_dirs().clear();
}

size_t prune_stale_private_temp_dirs() {
  size_t removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(temp_parent(), ec), end; !ec && it != end; it.increment(ec)) {
    const auto pid = owner_pid(it->path().filename().string());
    if (!pid || *pid == getpid()) continue;
    struct stat st {};
    // Only real folders of this user; a link or another user's folder stays.
    if (lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) continue;
    // A process that still runs (or that we may not signal) keeps its folder.
    if (::kill(*pid, 0) == 0 || errno != ESRCH) continue;
    std::error_code e;
    if (fs::remove_all(it->path(), e) > 0 && !e) ++removed;
  }
  return removed;
}

std::error_code create_dirs(const fs::path& dir, unsigned mode) {
  if (dir.empty()) return std::make_error_code(std::errc::invalid_argument);
  fs::path prefix;
  for (const fs::path& part : dir) {
    prefix /= part;
    if (part.empty() || part == "/") continue;
    if (std::error_code ec = ensure_dir(prefix, mode)) return ec;
  }
  return {};
}

}  // namespace orvel_core::folders
