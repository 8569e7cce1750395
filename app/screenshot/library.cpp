#include "app/screenshot/library.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>

#include "base/utf8.hpp"
#include "core/enum_words.hpp"
#include "core/files.hpp"

namespace orvel_app::screenshot {

namespace fs = std::filesystem;
namespace json = orvel_core::json;

namespace {

constexpr std::array<std::string_view, 7> kFields{"path", "created_unix", "width", "height",
                                                  "mode", "capture_rect", "baked"};
constexpr uint64_t kSecondsPerDay = 86'400;
// A history of a hundred thousand shots is a few tens of megabytes; a larger
// index is not read (and is kept aside at the next write).
constexpr uintmax_t kMaxIndexBytes = uintmax_t{32} << 20;

// The history's files live in the screenshots folder, which may be shared:
// a link planted in place of one would make a capture overwrite the file it
// names and copy that file's text into the folder. A link there is a damaged
// file, moved aside like one.
constexpr auto kNoLinks = orvel_core::files::Links::Refuse;

int64_t now_unix_seconds() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

// Paths compare by their components: "a/./b.png" and "a/b.png" are one file.
fs::path comparable(const fs::path& p) { return p.lexically_normal(); }

bool file_exists(const fs::path& path) {
  std::error_code ec;
  (void)fs::status(path, ec);
  return !ec;
}

json::Result<ShotEntry> read_entry(const json::Value& v) {
  auto reader = json::RecordReader::open(v, kFields, "struct ShotEntry");
  if (!reader) return std::unexpected(reader.error());
  ShotEntry e;
  const json::Value* f = reader->get("path");
  if (!f) return std::unexpected(reader->missing("path"));
  auto path = json::read_string(*f);
  if (!path) return std::unexpected(path.error());
  e.path = fs::path(*path);
  if (!(f = reader->get("created_unix"))) return std::unexpected(reader->missing("created_unix"));
  auto created = json::read_u64(*f);
  if (!created) return std::unexpected(created.error());
  e.created_unix = *created;
  if (!(f = reader->get("width"))) return std::unexpected(reader->missing("width"));
  auto width = json::read_u32(*f);
  if (!width) return std::unexpected(width.error());
  e.width = *width;
  if (!(f = reader->get("height"))) return std::unexpected(reader->missing("height"));
  auto height = json::read_u32(*f);
  if (!height) return std::unexpected(height.error());
  e.height = *height;
  if ((f = reader->get("mode"))) {
    auto mode = orvel_core::read_enum<orvel_core::ShotMode>(*f);
    if (!mode) return std::unexpected(mode.error());
    e.mode = *mode;
  }
  if ((f = reader->get("capture_rect"))) {
    auto rect = orvel_core::deserialize_capture_rect_opt(*f);
    if (!rect) return std::unexpected(rect.error());
    e.capture_rect = *rect;
  }
  if ((f = reader->get("baked"))) {
    auto baked = json::read_bool(*f);
    if (!baked) return std::unexpected(baked.error());
    e.baked = *baked;
  }
  return e;
}

// Every change to a history reads the index, changes it and writes it back;
// two of them at once would each write their own list and the first one's
// entry would be lost. One lock serialises them: a mutex among the threads
// of this process, and flock on the folder itself (no extra file in the
// user's folder) against another process.
// Never destroyed: the thread that writes waiting changes may hold it while
// the process exits.
std::timed_mutex& history_mutex() {
  static auto* m = new std::timed_mutex;
  return *m;
}

// How the index file looks now: it changes with every write, ours or
// another process's.
struct IndexStamp {
  ino_t inode = 0;
  off_t size = -1;
  int64_t mtime_ns = 0;
  friend bool operator==(const IndexStamp&, const IndexStamp&) = default;
};

IndexStamp stamp_of(const fs::path& index) {
  struct stat st {};
  if (::stat(index.c_str(), &st) != 0) return {};
  return {st.st_ino, st.st_size, int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec};
}

// Another process may hold the lock for as long as it likes (a stuck sync
// tool, a second copy of the program stopped in a debugger). The lock is
// given up once its holder has kept it kLockWait without writing anything;
// while the index keeps changing, the writers ahead are getting through and
// the wait goes on.
class HistoryLock {
 public:
  // `before_waiting` runs once, when the lock is not free at the first try
  // and the wait begins.
  explicit HistoryLock(const fs::path& folder, const std::function<void()>& before_waiting = {}) {
    using Clock = std::chrono::steady_clock;
    constexpr auto kStep = std::chrono::milliseconds(10);
    const fs::path index = folder / ScreenshotLibrary::kIndexName;
    IndexStamp seen = stamp_of(index);
    auto deadline = Clock::now() + ScreenshotLibrary::kLockWait;
    bool waited = false;
    auto still_waiting = [&] {
      if (!waited) {
        waited = true;
        if (before_waiting) before_waiting();
      }
      if (const IndexStamp now = stamp_of(index); now != seen) {
        seen = now;
        deadline = Clock::now() + ScreenshotLibrary::kLockWait;
      }
      return Clock::now() < deadline;
    };
    while (!history_mutex().try_lock_for(kStep)) {
      if (!still_waiting()) return;
    }
    mutex_held_ = true;
    fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) {
      held_ = true;  // a folder not made yet has no other writer either
      return;
    }
    while (true) {
      if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
        held_ = true;
        return;
      }
      if (errno != EWOULDBLOCK && errno != EINTR) {
        // A file system without flock: the mutex still orders this process.
        held_ = true;
        return;
      }
      if (!still_waiting()) return;
      std::this_thread::sleep_for(kStep);
    }
  }
  HistoryLock(const HistoryLock&) = delete;
  HistoryLock& operator=(const HistoryLock&) = delete;
  ~HistoryLock() {
    if (fd_ >= 0) ::close(fd_);  // also releases the flock
    if (mutex_held_) history_mutex().unlock();
  }

  bool held() const { return held_; }

 private:
  bool mutex_held_ = false;
  bool held_ = false;
  int fd_ = -1;
};

std::error_code busy() { return std::make_error_code(std::errc::device_or_resource_busy); }

// New entries waiting for the lock are also written down beside the index,
// so that they outlive this process: the next library that gets the lock
// takes them in and removes the file. Written without the lock (another
// process holds it), whole, through a temporary file; what the file held
// already (another run's waiting entries) is kept.
fs::path waiting_path(const fs::path& folder) { return folder / ScreenshotLibrary::kWaitingName; }

std::vector<ShotEntry> read_waiting(const fs::path& folder) {
  auto text = orvel_core::files::read_all(waiting_path(folder), kMaxIndexBytes, kNoLinks);
  if (!text) return {};
  auto entries = parse_shot_index(*text);
  return entries ? std::move(*entries) : std::vector<ShotEntry>{};
}

void write_waiting(const fs::path& folder, const std::vector<ShotEntry>& mine) {
  std::vector<ShotEntry> all = read_waiting(folder);
  for (const ShotEntry& e : mine) {
    const bool known = std::any_of(
        all.begin(), all.end(), [&](const ShotEntry& w) { return comparable(w.path) == comparable(e.path); });
    if (!known) all.push_back(e);
  }
  if (all.empty()) return;
  auto text = serialize_shot_index(all);
  if (!text) return;
  if (auto ec = orvel_core::files::write_atomic(waiting_path(folder), *text, 0600, kNoLinks))
    std::fprintf(stderr, "Could not note the history entry that waits: %s\n", ec.message().c_str());
}

// Changes that found the history held by another process: kept in this
// process until the lock comes free, so a shot saved meanwhile still gets
// its entry. Never destroyed: the thread that writes them may still run
// while the process exits.
struct PendingChange {
  uint64_t seq = 0;
  bool update = false;  // else a new entry
  ShotEntry entry;      // an update sets width, height and baked of the entry with its path
};

class PendingChanges {
 public:
  static PendingChanges& get() {
    static auto* store = new PendingChanges;
    return *store;
  }

  // Adds `change` for `folder` and makes sure a writer waits for the lock.
  void add(const fs::path& folder, uint32_t retention_days, PendingChange change) {
    std::lock_guard lock(mutex_);
    change.seq = ++last_seq_;
    Folder& f = by_folder_[comparable(folder)];
    f.retention_days = retention_days;
    f.changes.push_back(std::move(change));
    std::vector<ShotEntry> waiting;
    for (const PendingChange& c : f.changes)
      if (!c.update) waiting.push_back(c.entry);
    write_waiting(folder, waiting);
    if (writer_running_) return;
    writer_running_ = true;
    std::thread([this] { write_all(); }).detach();
  }

  std::vector<PendingChange> of(const fs::path& folder) const {
    std::lock_guard lock(mutex_);
    auto it = by_folder_.find(comparable(folder));
    return it == by_folder_.end() ? std::vector<PendingChange>{} : it->second.changes;
  }

  // The changes up to `seq` are in the index now.
  void written_through(const fs::path& folder, uint64_t seq) {
    if (seq == 0) return;
    std::lock_guard lock(mutex_);
    auto it = by_folder_.find(comparable(folder));
    if (it == by_folder_.end()) return;
    std::erase_if(it->second.changes, [seq](const PendingChange& c) { return c.seq <= seq; });
    if (it->second.changes.empty()) by_folder_.erase(it);
  }

 private:
  struct Folder {
    uint32_t retention_days = 1;
    std::vector<PendingChange> changes;
  };

  // Tries each folder's lock in turn, for as long as it takes, and writes
  // what waited; ends when nothing is left.
  void write_all() {
    (void)pthread_setname_np(pthread_self(), "glimara-history");
    while (true) {
      std::vector<std::pair<fs::path, uint32_t>> folders;
      {
        std::lock_guard lock(mutex_);
        if (by_folder_.empty()) {
          writer_running_ = false;
          return;
        }
        for (const auto& [folder, f] : by_folder_) folders.emplace_back(folder, f.retention_days);
      }
      bool written = false;
      for (const auto& [folder, days] : folders) written |= ScreenshotLibrary::write_pending(folder, days);
      // Each try waited kLockWait already; a pause keeps a lock held for
      // hours from costing more than a glance now and then.
      if (!written) std::this_thread::sleep_for(std::chrono::seconds(1));
    }
  }

  mutable std::mutex mutex_;
  std::map<fs::path, Folder> by_folder_;
  uint64_t last_seq_ = 0;
  bool writer_running_ = false;
};

// Which version of the index a text (or a read failure) is.
ScreenshotLibrary::FileMark mark_of(const std::expected<std::string, std::error_code>& text) {
  if (!text) return {text.error().value(), 0, 0};
  return {0, text->size(), std::hash<std::string_view>{}(*text)};
}

// A backup name not taken yet: the first is ".orvel-shots.json.bak", then
// ".orvel-shots.json.bak.2" and on, so an earlier backup is never replaced.
constexpr int kMaxBackups = 1000;
fs::path backup_name(const fs::path& folder, int n) {
  std::string name = ScreenshotLibrary::kBackupName;
  if (n > 1) name += "." + std::to_string(n);
  return folder / name;
}

// Copies `bytes` to the first free backup name; never replaces a file, and
// the backup appears only whole.
std::error_code write_backup(const fs::path& folder, std::string_view bytes) {
  auto written = orvel_core::files::write_new_named(
      folder,
      [&](int n) { return n > kMaxBackups ? std::string() : backup_name(folder, n).filename().string(); },
      bytes, 0644);
  return written ? std::error_code{} : written.error();
}

// Moves `index` to the first free backup name; never replaces a file.
std::error_code move_to_backup(const fs::path& folder, const fs::path& index) {
  for (int n = 1; n <= kMaxBackups; ++n) {
    const fs::path target = backup_name(folder, n);
    if (::renameat2(AT_FDCWD, index.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (errno == EEXIST) continue;
    if (errno != EINVAL && errno != ENOSYS) return {errno, std::system_category()};
    // A file system without the flag: a hard link cannot replace either.
    if (::link(index.c_str(), target.c_str()) != 0) {
      if (errno == EEXIST) continue;
      return {errno, std::system_category()};
    }
    ::unlink(index.c_str());
    return {};
  }
  return std::make_error_code(std::errc::file_exists);
}

}  // namespace

std::expected<std::string, std::error_code> serialize_shot_index(const std::vector<ShotEntry>& entries) {
  json::Writer w;
  w.begin_array();
  for (const ShotEntry& e : entries) {
    const std::string& path = e.path.native();
    if (!orvel_base::utf8::is_valid(path))
      return std::unexpected(std::make_error_code(std::errc::illegal_byte_sequence));
    w.begin_object();
    w.key("path");
    w.string(path);
    w.key("created_unix");
    w.u64(e.created_unix);
    w.key("width");
    w.u64(e.width);
    w.key("height");
    w.u64(e.height);
    orvel_core::serialize_mode_field(w, e.mode);
    orvel_core::serialize_capture_rect_field(w, e.capture_rect);
    w.key("baked");
    w.boolean(e.baked);
    w.end_object();
  }
  w.end_array();
  return w.take();
}

json::Result<std::vector<ShotEntry>> parse_shot_index(std::string_view text) {
  auto root = json::parse(text);
  if (!root) return std::unexpected(root.error());
  if (!root->is_array()) return std::unexpected(json::invalid_type(*root, "a sequence"));
  std::vector<ShotEntry> entries;
  entries.reserve(root->items().size());
  for (const json::Value& item : root->items()) {
    auto entry = read_entry(item);
    if (!entry) return std::unexpected(entry.error());
    entries.push_back(std::move(*entry));
  }
  return entries;
}

ScreenshotLibrary ScreenshotLibrary::read(const fs::path& folder, uint32_t retention_days) {
  ScreenshotLibrary lib;
  lib.folder_ = folder;
  lib.retention_days_ = retention_days;
  lib.load();
  return lib;
}

void ScreenshotLibrary::load() { take(orvel_core::files::read_all(index_path(), kMaxIndexBytes, kNoLinks)); }

void ScreenshotLibrary::take(const std::expected<std::string, std::error_code>& text) {
  entries_.clear();
  needs_backup_ = false;
  mark_ = mark_of(text);
  pending_through_ = 0;
  pending_unwritten_ = false;
  if (!text) {
    // A missing file is a fresh history; one that exists but cannot be read
    // must not be replaced without a copy.
    needs_backup_ = text.error() != std::errc::no_such_file_or_directory;
  } else if (auto entries = parse_shot_index(*text)) {
    entries_ = std::move(*entries);
  } else {
    needs_backup_ = true;
  }
  take_waiting();
  apply_pending();
}

void ScreenshotLibrary::take_waiting() {
  waiting_mark_.reset();
  auto text = orvel_core::files::read_all(waiting_path(folder_), kMaxIndexBytes, kNoLinks);
  if (!text) return;
  waiting_mark_ = mark_of(text);
  auto entries = parse_shot_index(*text);
  if (!entries) return;  // unreadable: removed with the next write all the same
  for (ShotEntry& e : *entries) {
    const auto same = std::find_if(entries_.begin(), entries_.end(), [&](const ShotEntry& x) {
      return comparable(x.path) == comparable(e.path);
    });
    if (same != entries_.end()) continue;
    auto at = std::find_if(entries_.begin(), entries_.end(),
                           [&](const ShotEntry& x) { return x.created_unix <= e.created_unix; });
    entries_.insert(at, std::move(e));
  }
  pending_unwritten_ = true;
}

void ScreenshotLibrary::drop_waiting_file() {
  if (!waiting_mark_) return;
  // Only the version taken in: one written meanwhile holds entries this
  // list has not seen.
  const fs::path path = waiting_path(folder_);
  if (mark_of(orvel_core::files::read_all(path, kMaxIndexBytes, kNoLinks)) == *waiting_mark_)
    ::unlink(path.c_str());
  waiting_mark_.reset();
}

void ScreenshotLibrary::apply_pending() {
  for (PendingChange& change : PendingChanges::get().of(folder_)) {
    if (change.seq <= pending_through_) continue;
    pending_through_ = change.seq;
    auto same = std::find_if(entries_.begin(), entries_.end(), [&](const ShotEntry& e) {
      return comparable(e.path) == comparable(change.entry.path);
    });
    if (change.update) {
      if (same == entries_.end()) continue;
      same->width = change.entry.width;
      same->height = change.entry.height;
      same->baked = change.entry.baked;
      same->capture_rect.reset();
    } else {
      if (same != entries_.end()) continue;  // in the index already
      // Newest first, also for an entry that waited.
      auto at = std::find_if(entries_.begin(), entries_.end(),
                             [&](const ShotEntry& e) { return e.created_unix <= change.entry.created_unix; });
      entries_.insert(at, std::move(change.entry));
    }
    pending_unwritten_ = true;
  }
}

void ScreenshotLibrary::catch_up() {
  auto text = orvel_core::files::read_all(index_path(), kMaxIndexBytes, kNoLinks);
  if (mark_of(text) != mark_) {
    take(text);
  } else {
    apply_pending();
  }
}

bool ScreenshotLibrary::write_pending(const fs::path& folder, uint32_t retention_days) {
  ScreenshotLibrary library;
  library.folder_ = folder;
  library.retention_days_ = retention_days;
  HistoryLock lock(folder);
  if (!lock.held()) return false;
  library.load();
  (void)library.drop_gone();
  // A history that cannot be written does not keep its changes waiting
  // either: they go, as a failed write of them would have lost them.
  if (!library.write_locked()) PendingChanges::get().written_through(folder, library.pending_through_);
  return true;
}

ScreenshotLibrary ScreenshotLibrary::open(const fs::path& folder, uint32_t retention_days) {
  ScreenshotLibrary lib = read(folder, retention_days);
  lib.prune();
  return lib;
}

uint64_t ScreenshotLibrary::cutoff() const {
  const int64_t now = now_unix_seconds();
  const uint64_t span = uint64_t{retention_days_} * kSecondsPerDay;
  if (now < 0 || static_cast<uint64_t>(now) < span) return 0;
  return static_cast<uint64_t>(now) - span;
}

void ScreenshotLibrary::prune() {
  HistoryLock lock(folder_);
  if (!lock.held()) {
    // Held by another process: the list is tidied here only.
    (void)drop_gone();
    return;
  }
  catch_up();
  if (drop_gone() || pending_unwritten_) (void)write_locked();
}

bool ScreenshotLibrary::drop_gone() {
  const uint64_t limit = cutoff();
  const size_t before = entries_.size();
  std::erase_if(entries_, [&](const ShotEntry& e) { return e.created_unix < limit || !file_exists(e.path); });
  return entries_.size() != before;
}

std::vector<ShotEntry> ScreenshotLibrary::list() {
  prune();
  return entries_;
}

std::vector<ShotEntry> ScreenshotLibrary::list_head_existing(size_t n) const {
  std::vector<ShotEntry> out;
  if (n == 0) return out;
  const bool clock_ok = now_unix_seconds() >= 0;
  const uint64_t limit = cutoff();
  for (const ShotEntry& e : entries_) {
    if (out.size() >= n) break;
    if (clock_ok && e.created_unix < limit) continue;
    if (file_exists(e.path)) out.push_back(e);
  }
  return out;
}

std::optional<ShotEntry> ScreenshotLibrary::restore_latest() {
  for (const ShotEntry& e : list()) {
    if (file_exists(e.path)) return e;
  }
  return std::nullopt;
}

LibraryResult ScreenshotLibrary::record(ShotEntry entry) {
  // The entry is written down beside the index before any wait for the
  // lock: a quit during the wait (the lock held by another program) must
  // not take it along.
  bool noted = false;
  HistoryLock lock(folder_, [&] {
    write_waiting(folder_, {entry});
    noted = true;
  });
  if (!lock.held()) {
    PendingChanges::get().add(folder_, retention_days_, {0, false, std::move(entry)});
    apply_pending();
    return std::unexpected(busy());
  }
  catch_up();
  // What waits beside the index (this entry, and any another process left)
  // comes in now, and the file goes with this write.
  if (noted) {
    take_waiting();
    std::erase_if(entries_, [&](const ShotEntry& e) {
      return e.created_unix == entry.created_unix && comparable(e.path) == comparable(entry.path);
    });
  }
  (void)drop_gone();
  entries_.insert(entries_.begin(), std::move(entry));
  return write_locked();
}

LibraryResult ScreenshotLibrary::update_entry(const fs::path& path, uint32_t width, uint32_t height,
                                              bool baked) {
  HistoryLock lock(folder_);
  if (!lock.held()) {
    ShotEntry change;
    change.path = path;
    change.width = width;
    change.height = height;
    change.baked = baked;
    PendingChanges::get().add(folder_, retention_days_, {0, true, std::move(change)});
    apply_pending();
    return std::unexpected(busy());
  }
  catch_up();
  auto it = std::find_if(entries_.begin(), entries_.end(),
                         [&](const ShotEntry& e) { return comparable(e.path) == comparable(path); });
  if (it == entries_.end()) return {};
  it->width = width;
  it->height = height;
  it->baked = baked;
  it->capture_rect.reset();
  return write_locked();
}

void ScreenshotLibrary::delete_owned_file(const fs::path& path) const {
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(path, ec))) return;
  // The file's real folder must be the library folder or inside it, so a
  // crafted index cannot reach files elsewhere (also through a linked folder).
  const fs::path root = fs::canonical(folder_, ec);
  if (ec) return;
  const fs::path parent = fs::canonical(fs::absolute(path, ec).parent_path(), ec);
  if (ec) return;
  auto [root_end, unused] = std::mismatch(root.begin(), root.end(), parent.begin(), parent.end());
  (void)unused;
  if (root_end != root.end()) return;
  fs::remove(path, ec);
}

std::expected<size_t, std::error_code> ScreenshotLibrary::delete_many(const std::vector<fs::path>& paths) {
  if (paths.empty()) return 0;
  HistoryLock lock(folder_);
  if (!lock.held()) return std::unexpected(busy());
  catch_up();
  std::set<fs::path> wanted;
  for (const fs::path& p : paths) wanted.insert(comparable(p));
  const size_t before = entries_.size();
  std::set<fs::path> deleted;
  std::erase_if(entries_, [&](const ShotEntry& e) {
    if (!wanted.contains(comparable(e.path))) return false;
    if (deleted.insert(e.path).second) delete_owned_file(e.path);
    return true;
  });
  const size_t removed = before - entries_.size();
  if (removed > 0) (void)write_locked();
  return removed;
}

LibraryResult ScreenshotLibrary::clear() {
  HistoryLock lock(folder_);
  if (!lock.held()) return std::unexpected(busy());
  catch_up();
  if (entries_.empty()) return {};
  for (const ShotEntry& e : entries_) delete_owned_file(e.path);
  entries_.clear();
  return write_locked();
}

LibraryResult ScreenshotLibrary::write_index() {
  HistoryLock lock(folder_);
  if (!lock.held()) return std::unexpected(busy());
  // An index someone else damaged or replaced since it was read is kept
  // aside all the same.
  if (auto text = orvel_core::files::read_all(index_path(), kMaxIndexBytes, kNoLinks);
      mark_of(text) != mark_) {
    std::vector<ShotEntry> mine = std::move(entries_);
    const uint64_t through = pending_through_;
    take(text);
    entries_ = std::move(mine);
    pending_through_ = through;
  }
  return write_locked();
}

LibraryResult ScreenshotLibrary::write_locked() {
  auto text = serialize_shot_index(entries_);
  if (!text) return std::unexpected(text.error());
  if (needs_backup_) {
    if (auto old = orvel_core::files::read_all(index_path(), kMaxIndexBytes, kNoLinks)) {
      if (auto ec = write_backup(folder_, *old)) return std::unexpected(ec);
    } else if (old.error() != std::errc::no_such_file_or_directory) {
      // What cannot be read cannot be copied: it moves aside whole, so the
      // history goes on and the old file is still there to look at.
      if (auto ec = move_to_backup(folder_, index_path())) return std::unexpected(ec);
    }
    needs_backup_ = false;
  }
  if (auto ec = orvel_core::files::write_atomic(index_path(), *text, 0644, kNoLinks))
    return std::unexpected(ec);
  mark_ = mark_of(std::expected<std::string, std::error_code>(std::move(*text)));
  PendingChanges::get().written_through(folder_, pending_through_);
  drop_waiting_file();
  pending_unwritten_ = false;
  return {};
}

}  // namespace orvel_app::screenshot
