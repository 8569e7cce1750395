#include "app/recording/library.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <set>

#include "app/recording/bundle.hpp"
#include "app/recording/folder_tree.hpp"
#include "app/settings/recording.hpp"
#include "app/settings/settings.hpp"
#include "base/text.hpp"
#include "capture/x11/text.hpp"
#include "core/files.hpp"
#include "core/timeline.hpp"

namespace orvel_app {

namespace fs = std::filesystem;
namespace json = orvel_core::json;
using orvel_capture::CaptureEvent;
using orvel_capture::IoError;

namespace {

// ---------------------------------------------------------------------------
// UTF-8

// Decodes one code point at `i` (advancing it); bad bytes give U+FFFD and
// advance by one byte, as a lossy decoder replaces them.
char32_t next_code_point(std::string_view s, size_t& i) {
  const auto lead = static_cast<uint8_t>(s[i]);
  if (lead < 0x80) {
    ++i;
    return lead;
  }
  size_t extra = 0;
  char32_t cp = 0;
  if ((lead & 0xE0) == 0xC0) {
    extra = 1;
    cp = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2;
    cp = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3;
    cp = lead & 0x07;
  } else {
    ++i;
    return U'\uFFFD';
  }
  if (i + extra >= s.size()) {
    ++i;
    return U'\uFFFD';
  }
  for (size_t k = 1; k <= extra; ++k) {
    const auto next = static_cast<uint8_t>(s[i + k]);
    if ((next & 0xC0) != 0x80) {
      ++i;
      return U'\uFFFD';
    }
    cp = (cp << 6) | (next & 0x3F);
  }
  static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
  if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return U'\uFFFD';
  }
  i += extra + 1;
  return cp;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// ---------------------------------------------------------------------------
// Events

constexpr std::array<std::string_view, 3> kEventTypes = {"cursor_move", "click", "key_press"};
constexpr std::array<std::string_view, 3> kButtons = {"left", "right", "middle"};

// Reads a required member of an event object, refusing a repeated one.
json::Result<const json::Value*> member(const json::Value& object, std::string_view key) {
  const json::Value* found = nullptr;
  for (const json::Member& m : object.members()) {
    if (m.key != key) continue;
    if (found != nullptr) return std::unexpected(json::duplicate_field(key, m.key_pos));
    found = &m.value;
  }
  if (found == nullptr) return std::unexpected(json::missing_field(key, object.pos()));
  return found;
}

json::Result<uint64_t> member_u64(const json::Value& object, std::string_view key) {
  auto v = member(object, key);
  if (!v) return std::unexpected(v.error());
  return json::read_u64(**v);
}

json::Result<double> member_f64(const json::Value& object, std::string_view key) {
  auto v = member(object, key);
  if (!v) return std::unexpected(v.error());
  return json::read_f64(**v);
}

// The tail of events.jsonl: the time of its last readable event.
constexpr size_t kJsonlTailBytes = 16384;

std::optional<uint64_t> last_jsonl_event_ms(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size <= 0) {
    ::close(fd);
    return std::nullopt;
  }
  const auto size = static_cast<uint64_t>(st.st_size);
  const uint64_t start = size > kJsonlTailBytes ? size - kJsonlTailBytes : 0;
  std::string tail(static_cast<size_t>(size - start), '\0');
  size_t got = 0;
  while (got < tail.size()) {
    const ssize_t n = ::pread(fd, tail.data() + got, tail.size() - got, static_cast<off_t>(start + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  tail.resize(got);
  const std::string text = orvel_capture::x11::sanitize_utf8(tail);

  std::string_view rest = text;
  while (!rest.empty()) {
    const size_t newline = rest.rfind('\n', rest.size() - 1);
    std::string_view line;
    if (newline == std::string_view::npos) {
      line = rest;
      rest = {};
    } else if (newline + 1 == rest.size()) {
      // A line end closing the text: look before it.
      rest.remove_suffix(1);
      continue;
    } else {
      line = rest.substr(newline + 1);
      rest = rest.substr(0, newline + 1);
    }
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = orvel_base::text::trim_unicode(line);
    if (line.empty()) continue;
    if (auto event = project::parse_capture_event(line)) return event->t_ms();
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// Deleting

std::unexpected<IoError> last_error() { return std::unexpected(IoError::from_errno(errno)); }

IoError refused(std::string message) {
  return IoError::custom(std::errc::operation_not_permitted, std::move(message));
}

// The listings' bundle paths, which delete_recording trusts.
std::mutex g_listed_mutex;
std::set<fs::path> g_listed;  // lexically normal paths

bool was_listed(const fs::path& bundle) {
  const fs::path key = bundle.lexically_normal();
  std::lock_guard lock(g_listed_mutex);
  return g_listed.contains(key);
}

std::optional<fs::path> real_path(const fs::path& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::nullopt;
  fs::path out(resolved);
  std::free(resolved);
  return out;
}

// A path's last component, also for paths ending in a separator.
fs::path last_component(const fs::path& path) {
  fs::path name = path.filename();
  if (name.empty()) name = path.parent_path().filename();
  return name;
}

}  // namespace

// ---------------------------------------------------------------------------

namespace project {

std::expected<std::string, IoError> sanitize_project_title(std::string_view title) {
  std::string kept;
  kept.reserve(title.size());
  for (size_t i = 0; i < title.size();) {
    const char32_t cp = next_code_point(title, i);
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) continue;
    append_utf8(kept, cp);
  }
  const std::string_view trimmed = orvel_base::text::trim_unicode(kept);
  std::string out;
  size_t chars = 0;
  for (size_t i = 0; i < trimmed.size() && chars < kMaxTitleChars; ++chars) {
    append_utf8(out, next_code_point(trimmed, i));
  }
  if (out.empty())
    return std::unexpected(IoError::custom(std::errc::invalid_argument, "name cannot be empty"));
  return out;
}

std::optional<std::string> read_project_title(const fs::path& bundle) {
  auto text = orvel_core::files::read_all(bundle / kTitleFileName);
  if (!text || !orvel_base::text::is_valid_utf8(*text)) return std::nullopt;
  auto doc = json::parse(*text);
  if (!doc) return std::nullopt;
  static constexpr std::string_view kFields[] = {"name"};
  auto reader = json::RecordReader::open(*doc, kFields, "struct ProjectNameRecord");
  if (!reader) return std::nullopt;
  const json::Value* name = reader->get("name");
  if (name == nullptr) return std::nullopt;
  auto value = json::read_string(*name);
  if (!value) return std::nullopt;
  auto clean = sanitize_project_title(*value);
  if (!clean) return std::nullopt;
  return std::move(*clean);
}

std::string project_title(const fs::path& bundle) {
  if (auto title = read_project_title(bundle)) return std::move(*title);
  const std::string name = last_component(bundle).native();
  if (!name.empty() && orvel_base::text::is_valid_utf8(name)) return project_display_stem(name);
  return "Untitled";
}

json::Result<CaptureEvent> parse_capture_event(std::string_view line) {
  auto doc = json::parse(line);
  if (!doc) return std::unexpected(doc.error());
  const json::Value& v = *doc;
  if (!v.is_object()) return std::unexpected(json::invalid_type(v, "internally tagged enum CaptureEvent"));
  auto tag = member(v, "type");
  if (!tag) return std::unexpected(tag.error());
  auto kind = json::read_word(**tag, kEventTypes);
  if (!kind) return std::unexpected(kind.error());
  auto t_ms = member_u64(v, "t_ms");
  if (!t_ms) return std::unexpected(t_ms.error());
  if (*kind == 2) {
    auto key = member(v, "key");
    if (!key) return std::unexpected(key.error());
    auto text = json::read_string(**key);
    if (!text) return std::unexpected(text.error());
    return CaptureEvent(CaptureEvent::KeyPress{*t_ms, std::move(*text)});
  }
  auto x = member_f64(v, "x");
  if (!x) return std::unexpected(x.error());
  auto y = member_f64(v, "y");
  if (!y) return std::unexpected(y.error());
  if (*kind == 0) return CaptureEvent(CaptureEvent::CursorMove{*t_ms, *x, *y});
  auto button_value = member(v, "button");
  if (!button_value) return std::unexpected(button_value.error());
  auto button = json::read_word(**button_value, kButtons);
  if (!button) return std::unexpected(button.error());
  return CaptureEvent(CaptureEvent::Click{*t_ms, *x, *y, static_cast<orvel_capture::MouseButton>(*button)});
}

std::optional<uint64_t> peek_event_duration_ms(const fs::path& bundle) {
  const std::optional<uint64_t> a = orvel_core::timeline::peek_duration_ms(bundle);
  std::optional<uint64_t> b = orvel_core::events_db::max_t_ms(bundle);
  if (!b) b = last_jsonl_event_ms(bundle / kLegacyEventsName);
  if (a && b) return std::max(*a, *b);
  return a ? a : b;
}

}  // namespace project

// ---------------------------------------------------------------------------

namespace library {

std::optional<FileTime> modified_time(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  if (st.st_mtim.tv_nsec < 0 || st.st_mtim.tv_nsec >= 1000000000L) return FileTime{};
  return FileTime{static_cast<int64_t>(st.st_mtim.tv_sec), static_cast<uint32_t>(st.st_mtim.tv_nsec)};
}

fs::path recordings_dir() {
  const settings::Settings s = settings::Settings::load();
  if (s.advanced.recordings_folder && !s.advanced.recordings_folder->empty())
    return *s.advanced.recordings_folder;
  return settings::default_recordings_dir();
}

uint64_t dir_size(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;
  // Walks with descriptors so that a link never leads the count elsewhere.
  struct Walker {
    static uint64_t walk(int dir_fd, int depth) {
      auto names = folder_tree::list_names(dir_fd);
      if (!names) return 0;
      uint64_t total = 0;
      for (const std::string& name : *names) {
        struct stat st {};
        if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISREG(st.st_mode)) {
          total += static_cast<uint64_t>(st.st_size);
        } else if (S_ISDIR(st.st_mode) && depth < 256) {
          const int sub = ::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
          if (sub < 0) continue;
          total += walk(sub, depth + 1);
          ::close(sub);
        }
      }
      return total;
    }
  };
  const uint64_t total = Walker::walk(fd, 0);
  ::close(fd);
  return total;
}

std::vector<RecordingEntry> list_recordings() { return list_recordings_in(recordings_dir()); }

std::vector<RecordingEntry> list_recordings_in(const fs::path& folder) {
  std::vector<RecordingEntry> entries;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path path = it->path();
    const std::string name = path.filename().native();
    std::error_code dir_ec;
    if (!fs::is_directory(path, dir_ec)) continue;
    if (!project::is_project_bundle_name(name)) continue;
    const auto modified = modified_time(path);
    if (!modified) continue;
    entries.push_back(RecordingEntry{path, project::project_title(path),
                                     project::peek_event_duration_ms(path), *modified, dir_size(path)});
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const RecordingEntry& a, const RecordingEntry& b) { return a.modified > b.modified; });
  if (entries.size() > kMaxListed) entries.resize(kMaxListed);
  for (const RecordingEntry& e : entries) note_listed(e.path);
  return entries;
}

void note_listed(const fs::path& bundle) {
  std::lock_guard lock(g_listed_mutex);
  g_listed.insert(bundle.lexically_normal());
}

std::expected<void, IoError> remove_bundle_tree(const fs::path& bundle) {
  const fs::path name = last_component(bundle);
  if (name.empty() || name == "." || name == "..") {
    return std::unexpected(refused("not a recording bundle path"));
  }
  fs::path parent = bundle.lexically_normal();
  if (parent.filename().empty()) parent = parent.parent_path();
  parent = parent.parent_path();
  if (parent.empty()) parent = ".";

  if (!was_listed(bundle)) {
    // A path from elsewhere (a URL, a stale banner) must sit in the recordings folder itself.
    const auto real_parent = real_path(parent);
    const auto real_library = real_path(recordings_dir());
    if (!real_parent || !real_library || *real_parent != *real_library) {
      return std::unexpected(refused("refusing to delete a bundle outside the recordings folder"));
    }
  }

  const int parent_fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent_fd < 0) return last_error();
  struct stat st {};
  if (::fstatat(parent_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    const int err = errno;
    ::close(parent_fd);
    return std::unexpected(IoError::from_errno(err));
  }
  if (S_ISLNK(st.st_mode)) {
    ::close(parent_fd);
    return std::unexpected(refused("refusing to delete a recording bundle that is a symbolic link"));
  }
  if (!S_ISDIR(st.st_mode)) {
    ::close(parent_fd);
    return std::unexpected(IoError::from_errno(ENOTDIR));
  }
  const int fd = ::openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    ::close(parent_fd);
    if (err == ELOOP)
      return std::unexpected(refused("refusing to delete a recording bundle that is a symbolic link"));
    return std::unexpected(IoError::from_errno(err));
  }
  auto emptied = folder_tree::remove_entries(fd);
  ::close(fd);
  if (!emptied) {
    ::close(parent_fd);
    return emptied;
  }
  const int rc = ::unlinkat(parent_fd, name.c_str(), AT_REMOVEDIR);
  const int err = errno;
  ::close(parent_fd);
  if (rc != 0) return std::unexpected(IoError::from_errno(err));
  std::lock_guard lock(g_listed_mutex);
  g_listed.erase(bundle.lexically_normal());
  return {};
}

std::expected<void, IoError> delete_recording(const fs::path& bundle) {
  const std::string name = last_component(bundle).native();
  if (!project::is_project_bundle_name(name)) {
    return std::unexpected(IoError::custom(std::errc::invalid_argument, "can only delete Glimara projects"));
  }
  return remove_bundle_tree(bundle);
}

}  // namespace library

}  // namespace orvel_app
