#include "app/history/library.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>
#include <unordered_set>

#include "app/history/entry_probe.hpp"
#include "app/history/library_journal.hpp"
#include "app/history/library_lock.hpp"
#include "app/history/library_text.hpp"
#include "core/files.hpp"

namespace orvel_app::history {

namespace fs = std::filesystem;

using namespace detail;

namespace {

constexpr uint64_t kSecondsPerDay = 86'400;

int64_t now_unix_seconds() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

// The history's own files, beside its index.
bool own_file_exists(const fs::path& path) {
  std::error_code ec;
  (void)fs::status(path, ec);
  return !ec;
}

// The entries' files may be on a folder that stops answering (a share whose
// server went away): they are asked on the probe's threads, each for a
// bounded time, and one that does not answer is kept, never dropped on a
// guess.
std::vector<bool> surely_gone(std::vector<fs::path> paths) {
  const auto there = entry_probe::exist_within(std::move(paths));
  std::vector<bool> gone(there.size());
  for (size_t i = 0; i < there.size(); ++i) gone[i] = there[i] && !*there[i];
  return gone;
}

std::error_code busy() { return std::make_error_code(std::errc::device_or_resource_busy); }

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

// The index this process last read or wrote in a folder, while the file is
// still that one: of each entry, only when it was made and where it stands
// in the file. That is all a record needs to write the index again; the few
// paths it looks at are read from the file. The entries themselves would
// hold some 150 bytes each, tens of megabytes for a long history, for as
// long as the process runs.
struct KnownIndex {
  IndexStamp stamp;
  ScreenshotLibrary::FileMark mark;
  std::vector<uint64_t> created;  // created_unix of each entry
  std::vector<uint64_t> ends;     // as lay_out gives them
  size_t cursor = 0;              // where the next record looks for gone files
};

std::vector<uint64_t> created_of(const std::vector<ShotEntry>& entries) {
  std::vector<uint64_t> out;
  out.reserve(entries.size());
  for (const ShotEntry& e : entries) out.push_back(e.created_unix);
  return out;
}

// The path of entry `i` of the known index, read from the file `fd` holds;
// none when the bytes there are not such an entry.
std::optional<fs::path> known_path(int fd, const KnownIndex& known, size_t i) {
  const uint64_t from = i == 0 ? 2 : known.ends[i - 1] + 2;
  if (known.ends[i] <= from) return std::nullopt;
  std::string bytes(known.ends[i] - from, '\0');
  size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(from + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    got += static_cast<size_t>(n);
  }
  auto value = orvel_core::json::parse(bytes);
  if (!value) return std::nullopt;
  auto entry = read_entry(*value);
  if (!entry) return std::nullopt;
  return std::move(entry->path);
}

// A record looks for the files of this many entries: the others are looked
// at by the next prune that looks at every entry (History, restore).
constexpr size_t kLooksPerRecord = 32;

class KnownIndexes {
 public:
  static KnownIndexes& get() {
    static auto* known = new KnownIndexes;  // never destroyed, like the lock
    return *known;
  }
  void remember(const fs::path& folder, KnownIndex index) {
    std::lock_guard lock(mutex_);
    const size_t cursor = by_folder_.contains(comparable(folder)) ? by_folder_[comparable(folder)].cursor : 0;
    index.cursor = cursor;
    by_folder_[comparable(folder)] = std::move(index);
  }
  // Whether the file, still `stamp`, is the index known as `mark`.
  bool is(const fs::path& folder, const IndexStamp& stamp, const ScreenshotLibrary::FileMark& mark) const {
    std::lock_guard lock(mutex_);
    auto it = by_folder_.find(comparable(folder));
    return it != by_folder_.end() && it->second.stamp == stamp && it->second.mark == mark;
  }
  // Copies where the entries of the known index of `folder` stand when the
  // file is still `stamp`; false without one.
  bool copy_if(const fs::path& folder, const IndexStamp& stamp, std::vector<uint64_t>& created,
               std::vector<uint64_t>& ends) const {
    std::lock_guard lock(mutex_);
    auto it = by_folder_.find(comparable(folder));
    if (it == by_folder_.end() || it->second.stamp != stamp) return false;
    created = it->second.created;
    ends = it->second.ends;
    return true;
  }
  bool knows(const fs::path& folder, const IndexStamp& stamp) const {
    std::lock_guard lock(mutex_);
    auto it = by_folder_.find(comparable(folder));
    return it != by_folder_.end() && it->second.stamp == stamp;
  }
  void forget(const fs::path& folder) {
    std::lock_guard lock(mutex_);
    by_folder_.erase(comparable(folder));
  }
  // Runs `change` on the known index of `folder` when the file is still
  // `stamp`; false without one.
  template <class Change>
  bool change_if(const fs::path& folder, const IndexStamp& stamp, Change&& change) {
    std::lock_guard lock(mutex_);
    auto it = by_folder_.find(comparable(folder));
    if (it == by_folder_.end() || it->second.stamp != stamp) return false;
    change(it->second);
    return true;
  }

 private:
  mutable std::mutex mutex_;
  std::map<fs::path, KnownIndex> by_folder_;
};

// Remembers the index read as `text` when the file is still the one read
// (`before` was its stamp before the read) and is laid out as this process
// writes it.
void remember_read(const fs::path& folder, const IndexStamp& before, std::string_view text,
                   const std::vector<ShotEntry>& entries, const ScreenshotLibrary::FileMark& mark) {
  if (before.size < 0 || stamp_of(folder / ScreenshotLibrary::kIndexName) != before) return;
  auto ends = laid_out_ends(text, entries);
  if (!ends) {
    KnownIndexes::get().forget(folder);
    return;
  }
  KnownIndexes::get().remember(folder, KnownIndex{before, mark, created_of(entries), std::move(*ends), 0});
  // What reading a long index took goes back to the system.
  if (text.size() > (size_t{4} << 20)) ::malloc_trim(0);
}

// A new file beside `target`, for writing, that no other name shares.
std::expected<std::pair<fs::path, int>, std::error_code> create_beside(const fs::path& target) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    uint64_t random = 0;
    if (getrandom(&random, sizeof random, GRND_NONBLOCK) != sizeof random)
      random = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) + attempt;
    const fs::path temp =
        target.parent_path() / ("." + target.filename().string() + "." + std::to_string(::getpid()) + "." +
                                std::to_string(random) + ".tmp");
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd >= 0) return std::pair{temp, fd};
    if (errno != EEXIST) return std::unexpected(std::error_code(errno, std::system_category()));
  }
  return std::unexpected(std::make_error_code(std::errc::file_exists));
}

std::error_code write_bytes(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::error_code(errno ? errno : EIO, std::system_category());
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// Copies `length` bytes of `from` at `offset` to the end of `to`, in the
// kernel where it can.
std::error_code copy_range(int from, int to, uint64_t offset, uint64_t length) {
  auto in = static_cast<off_t>(offset);
  while (length > 0) {
    const ssize_t n = ::copy_file_range(from, &in, to, nullptr, static_cast<size_t>(length), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n > 0) {
      length -= static_cast<uint64_t>(n);
      continue;
    }
    if (n == 0) return std::make_error_code(std::errc::io_error);  // the file is shorter than known
    if (errno != EXDEV && errno != ENOSYS && errno != EOPNOTSUPP && errno != EINVAL)
      return std::error_code(errno, std::system_category());
    // No kernel copy here: through a buffer.
    std::vector<char> buffer(std::min<uint64_t>(length, uint64_t{1} << 20));
    while (length > 0) {
      const ssize_t r = ::pread(from, buffer.data(), std::min<uint64_t>(length, buffer.size()), in);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return std::make_error_code(std::errc::io_error);
      if (auto ec = write_bytes(to, std::string_view(buffer.data(), static_cast<size_t>(r)))) return ec;
      in += r;
      length -= static_cast<uint64_t>(r);
    }
  }
  return {};
}

std::expected<std::string, std::error_code> read_whole(int fd, size_t size) {
  std::string bytes(size, '\0');
  size_t got = 0;
  while (got < size) {
    const ssize_t n = ::pread(fd, bytes.data() + got, size - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(std::error_code(errno, std::system_category()));
    if (n == 0) return std::unexpected(std::make_error_code(std::errc::io_error));  // shorter than it was
    got += static_cast<size_t>(n);
  }
  return bytes;
}

enum class Fold {
  Done,     // the index holds the journal's entries (and the journal those since)
  Held,     // another process holds the history
  Changed,  // the index or the journal changed while the new index was made
  Whole,    // not for this way: read and written whole
};

// Folds the journal of a long index into it with the lock held only while
// the new index is put in place: the journal's entries laid out, then the
// index's own bytes copied as they stand (where each entry ends is known,
// or read here once, off the captures' way). The shots the journal took
// meanwhile stay in it, now following the new index.
Fold fold_beside(const fs::path& folder) {
  const fs::path index = folder / ScreenshotLibrary::kIndexName;
  const std::optional<Journal> taken = read_journal(folder);
  if (!taken || taken->entries.empty()) return Fold::Whole;
  const int fd = ::open(index.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return Fold::Whole;
  const std::unique_ptr<const int, void (*)(const int*)> close_index(&fd, [](const int* f) { ::close(*f); });
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return Fold::Whole;
  const IndexStamp stamp{st.st_ino, st.st_size,
                         int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec};
  if (!follows(*taken, stamp)) return Fold::Whole;
  std::vector<uint64_t> created;
  std::vector<uint64_t> ends;
  if (!KnownIndexes::get().copy_if(folder, stamp, created, ends)) {
    if (static_cast<uintmax_t>(st.st_size) > kMaxIndexBytes) return Fold::Whole;
    auto text = read_whole(fd, static_cast<size_t>(st.st_size));
    if (!text) return Fold::Whole;
    {
      auto entries = parse_shot_index(*text);
      if (!entries) return Fold::Whole;
      auto laid = laid_out_ends(*text, *entries);
      if (!laid) return Fold::Whole;
      created = created_of(*entries);
      ends = std::move(*laid);
    }
    KnownIndexes::get().remember(folder, KnownIndex{stamp, mark_of(text), created, ends, 0});
    text = std::string();
    ::malloc_trim(0);
  }
  if (created.size() != ends.size()) return Fold::Whole;
  auto head = lay_out(taken->entries);
  if (!head) return Fold::Whole;
  auto temp = create_beside(index);
  if (!temp) return Fold::Whole;
  const auto& [temp_path, temp_fd] = *temp;
  const uint64_t head_end = head->ends.back();
  std::error_code ec = write_bytes(temp_fd, std::string_view(head->text).substr(0, head_end));
  if (!ec && !ends.empty()) {
    ec = write_bytes(temp_fd, ",\n");
    if (!ec) ec = copy_range(fd, temp_fd, 2, ends.back() - 2);
  }
  if (!ec) ec = write_bytes(temp_fd, "\n]");
  if (!ec && ::fsync(temp_fd) != 0) ec = std::error_code(errno, std::system_category());
  if (::close(temp_fd) != 0 && !ec) ec = std::error_code(errno, std::system_category());
  if (ec) {
    ::unlink(temp_path.c_str());
    return Fold::Whole;  // which reports what fails
  }

  HistoryLock lock(folder);
  if (!lock.held()) {
    ::unlink(temp_path.c_str());
    return Fold::Held;
  }
  // Captures only ever put entries before the journal's: what it holds now
  // must end with what was folded.
  const std::optional<Journal> now = read_journal(folder);
  const bool same = now && follows(*now, stamp) && stamp_of(index) == stamp &&
                    now->entries.size() >= taken->entries.size() &&
                    std::equal(taken->entries.rbegin(), taken->entries.rend(), now->entries.rbegin());
  if (!same || ::rename(temp_path.c_str(), index.c_str()) != 0) {
    ::unlink(temp_path.c_str());
    return same ? Fold::Whole : Fold::Changed;
  }
  if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  const IndexStamp written = stamp_of(index);
  const size_t since = now->entries.size() - taken->entries.size();
  if (since == 0) {
    ::unlink(journal_path(folder).c_str());
  } else {
    // Should this fail, the journal follows the old index: its entries are
    // taken by their path, none lost and none twice.
    Journal rest{written, std::vector<ShotEntry>(now->entries.begin(),
                                                 now->entries.begin() + static_cast<long>(since))};
    if (auto text = journal_text(rest))
      (void)orvel_core::files::write_atomic(journal_path(folder), *text, 0644, kNoLinks);
  }
  std::vector<uint64_t> new_created;
  new_created.reserve(taken->entries.size() + created.size());
  for (const ShotEntry& e : taken->entries) new_created.push_back(e.created_unix);
  new_created.insert(new_created.end(), created.begin(), created.end());
  std::vector<uint64_t> new_ends = std::move(head->ends);
  new_ends.reserve(new_created.size());
  for (const uint64_t end : ends) new_ends.push_back(end + head_end);
  const uint64_t size = (ends.empty() ? head_end : ends.back() + head_end) + 2;
  // What the file holds is known by its entries; the mark of a text not
  // read here is its size alone.
  KnownIndexes::get().remember(folder, KnownIndex{written, ScreenshotLibrary::FileMark{0, size, 0},
                                                  std::move(new_created), std::move(new_ends), 0});
  return Fold::Done;
}

}  // namespace

ScreenshotLibrary ScreenshotLibrary::read(const fs::path& folder, uint32_t retention_days) {
  ScreenshotLibrary lib;
  lib.folder_ = folder;
  lib.retention_days_ = retention_days;
  return lib;
}

void ScreenshotLibrary::ensure_loaded() const {
  if (!loaded_) load();
}

void ScreenshotLibrary::load() const {
  // A read takes no lock: a fold may put a new index in place between the
  // index's read and the journal's, and the journal then written for the new
  // index lacks the entries the fold moved into it. An index that changed
  // during the read is read again; only captures that never pause for a
  // few reads could keep a reader at its last try.
  constexpr int kTries = 8;
  for (int tries = 1;; ++tries) {
    const IndexStamp before = stamp_of(index_path());
    const auto text = orvel_core::files::read_all(index_path(), kMaxIndexBytes, kNoLinks);
    take_index(text);
    if (text && !needs_backup_) remember_read(folder_, before, *text, entries_, mark_);
    take_beside(before);
    if (tries >= kTries || stamp_of(index_path()) == before) return;
  }
}

void ScreenshotLibrary::take(const std::expected<std::string, std::error_code>& text) const {
  take_index(text);
  take_beside(stamp_of(index_path()));
}

void ScreenshotLibrary::take_index(const std::expected<std::string, std::error_code>& text) const {
  loaded_ = true;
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
}

void ScreenshotLibrary::take_beside(const IndexStamp& index) const {
  take_journal(index);
  take_waiting();
  apply_pending();
}

void ScreenshotLibrary::take_journal(const IndexStamp& index) const {
  std::optional<Journal> journal = read_journal(folder_, &journal_mark_);
  if (!journal) return;
  if (follows(*journal, index)) {
    // Recorded since the index was written: newer than all of it.
    entries_.insert(entries_.begin(), std::make_move_iterator(journal->entries.begin()),
                    std::make_move_iterator(journal->entries.end()));
  } else {
    // The index is not the file the journal was written beside: touched,
    // copied back from a backup, moved to another disk, or rewritten by a
    // write that did not get to remove the journal. Its entries are taken
    // by their file: those the index lacks come in, in time order, and the
    // next write puts them in the index.
    std::unordered_set<std::string> known;
    known.reserve(entries_.size());
    for (const ShotEntry& e : entries_) known.insert(comparable(e.path).native());
    for (ShotEntry& e : journal->entries) {
      if (!known.insert(comparable(e.path).native()).second) continue;
      auto at = std::find_if(entries_.begin(), entries_.end(),
                             [&](const ShotEntry& x) { return x.created_unix <= e.created_unix; });
      entries_.insert(at, std::move(e));
      pending_unwritten_ = true;
    }
  }
  if (!journal->entries.empty())
    schedule_journal_fold(folder_, retention_days_, journal->entries.size() >= kJournalMost);
}

void ScreenshotLibrary::take_waiting() const {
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
  std::lock_guard hold(waiting_file_mutex());
  if (mark_of(orvel_core::files::read_all(path, kMaxIndexBytes, kNoLinks)) == *waiting_mark_)
    ::unlink(path.c_str());
  waiting_mark_.reset();
}

void ScreenshotLibrary::apply_pending() const {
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
  if (!loaded_) {
    load();
    return;
  }
  // Another process's shots since may be in the journal alone.
  const bool same_journal =
      mark_of(orvel_core::files::read_all(journal_path(folder_), kMaxIndexBytes, kNoLinks)) == journal_mark_;
  if (KnownIndexes::get().is(folder_, stamp_of(index_path()), mark_)) {
    if (same_journal) {
      apply_pending();
    } else {
      load();  // the journal read again, with the index
    }
    return;
  }
  auto text = orvel_core::files::read_all(index_path(), kMaxIndexBytes, kNoLinks);
  if (!same_journal || mark_of(text) != mark_) {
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

bool ScreenshotLibrary::fold_journal(const fs::path& folder, uint32_t retention_days) {
  if (!own_file_exists(journal_path(folder))) return true;
  // The new index is made without the lock, which captures meanwhile need
  // for the journal; a fold that finds the index or the journal changed
  // when it comes to put it in place starts over.
  for (int tries = 0; tries < 3; ++tries) {
    const Fold fold = fold_beside(folder);
    if (fold == Fold::Done) return true;
    if (fold == Fold::Held) return false;
    if (fold == Fold::Whole) break;
  }
  // Not a journal of a long index as this process writes it (damaged, of
  // another index, the index damaged or laid out by another program): read
  // and written whole, with the lock held.
  ScreenshotLibrary library;
  library.folder_ = folder;
  library.retention_days_ = retention_days;
  HistoryLock lock(folder);
  if (!lock.held()) return false;
  library.load();
  const std::optional<Journal> journal = read_journal(folder);
  if (!journal) {
    // Damaged, or gone with a write meanwhile: nothing in it can be read.
    ::unlink(journal_path(folder).c_str());
  } else if (!follows(*journal, stamp_of(library.index_path())) && !library.pending_unwritten_) {
    // Another index's journal whose entries are all in this one already.
    ::unlink(journal_path(folder).c_str());
  } else {
    (void)library.write_locked();
  }
  // The fold runs once the captures pause, on its own: nobody holds the
  // list it read.
  if (library.entries_.size() >= kLongList) library.release_list();
  return true;
}

void ScreenshotLibrary::set_journal_quiet(std::chrono::milliseconds quiet) { set_journal_fold_quiet(quiet); }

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
  ensure_loaded();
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
  std::erase_if(entries_, [&](const ShotEntry& e) { return e.created_unix < limit; });
  std::vector<fs::path> paths;
  paths.reserve(entries_.size());
  for (const ShotEntry& e : entries_) paths.push_back(e.path);
  const std::vector<bool> gone = surely_gone(std::move(paths));
  size_t i = 0;
  std::erase_if(entries_, [&](const ShotEntry&) { return gone[i++]; });
  return entries_.size() != before;
}

std::vector<ShotEntry> ScreenshotLibrary::list() & {
  prune();
  return entries_;
}

std::vector<ShotEntry> ScreenshotLibrary::list() && {
  prune();
  loaded_ = false;
  return std::move(entries_);
}

std::vector<ShotEntry> ScreenshotLibrary::list_head_existing(size_t n) const {
  std::vector<ShotEntry> out;
  if (n == 0) return out;
  ensure_loaded();
  const bool clock_ok = now_unix_seconds() >= 0;
  const uint64_t limit = cutoff();
  // Asked a few at a time, as many as are still wanted: a file that does
  // not answer in time is left out.
  std::vector<const ShotEntry*> batch;
  std::vector<fs::path> paths;
  auto ask = [&] {
    const auto there = entry_probe::exist_within(paths);
    for (size_t i = 0; i < batch.size() && out.size() < n; ++i)
      if (there[i].value_or(false)) out.push_back(*batch[i]);
    batch.clear();
    paths.clear();
  };
  for (const ShotEntry& e : entries_) {
    if (out.size() >= n) break;
    if (clock_ok && e.created_unix < limit) continue;
    batch.push_back(&e);
    paths.push_back(e.path);
    if (batch.size() >= n - out.size()) ask();
  }
  ask();
  return out;
}

std::optional<ShotEntry> ScreenshotLibrary::restore_latest() {
  for (const ShotEntry& e : list()) {
    if (entry_probe::exists_within(e.path).value_or(false)) return e;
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
    ensure_loaded();
    PendingChanges::get().add(folder_, retention_days_, {0, false, std::move(entry)});
    apply_pending();
    return std::unexpected(busy());
  }
  if (!noted) {
    if (auto recorded = record_known(entry)) return *recorded;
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
  const LibraryResult written = write_locked();
  if (written && entries_.size() >= kLongList) {
    // A capture does not look at the list again: a long one goes back to
    // the system now, not with the value at some later moment, and this
    // value reads the index again at its next use.
    release_list();
  }
  return written;
}

void ScreenshotLibrary::release_list() {
  entries_ = {};
  loaded_ = false;
  ::malloc_trim(0);
}

std::optional<LibraryResult> ScreenshotLibrary::record_known(ShotEntry& entry) {
  // A list of this library's own that is not written yet has to be written
  // whole.
  if (loaded_ && (needs_backup_ || pending_unwritten_)) return std::nullopt;
  if (!PendingChanges::get().of(folder_).empty() || own_file_exists(waiting_path(folder_)))
    return std::nullopt;
  const fs::path index = index_path();
  const IndexStamp stamp = stamp_of(index);
  // A long index takes the entry in its journal while that has room; a full
  // journal's entries go into the index with it.
  const bool long_index = stamp.size >= 0 && static_cast<uint64_t>(stamp.size) >= kJournalFromBytes;
  std::vector<ShotEntry> head{entry};
  if (std::optional<Journal> journal = read_journal(folder_)) {
    // A journal of another index holds entries this one may lack: they
    // are folded in by a whole write.
    if (!follows(*journal, stamp)) return std::nullopt;
    if (long_index)
      head.insert(head.end(), std::make_move_iterator(journal->entries.begin()),
                  std::make_move_iterator(journal->entries.end()));
  }
  // A full journal is folded on a thread of its own, never on the capture's
  // way: it takes the shots meanwhile, up to a bound that keeps its own
  // rewrite small should the fold keep failing.
  const bool to_journal = long_index && head.size() <= kJournalMost * kJournalSlack;
  // The index's own layout of the new entries, for a write of the index.
  auto laid_head = to_journal ? std::expected<LaidOut, std::error_code>(LaidOut{}) : lay_out(head);
  if (!laid_head) return std::nullopt;  // written (and refused) the usual way
  const std::string_view head_text =
      to_journal ? std::string_view()
                 : std::string_view(laid_head->text).substr(2, laid_head->ends.back() - 2);
  const uint64_t limit = cutoff();
  std::optional<LibraryResult> result;
  if (to_journal) {
    // The journal names the index it follows: the index need not be read
    // for it, so the first capture after a start costs no more than the
    // others, however long the history.
    auto text = journal_text({stamp, head});
    if (!text) return std::nullopt;
    if (auto ec = orvel_core::files::write_atomic(journal_path(folder_), *text, 0644, kNoLinks)) {
      result = std::unexpected(ec);
    } else {
      result = LibraryResult{};
      // At once when that is a copy of the index known here; a fold that
      // has to read a long index first waits for the pause (a History
      // opened meanwhile would read it twice) unless the journal grows
      // long.
      const bool full = head.size() >= kJournalMost &&
                        (KnownIndexes::get().knows(folder_, stamp) || head.size() >= 4 * kJournalMost);
      schedule_journal_fold(folder_, retention_days_, full);
    }
  }
  KnownIndexes::get().change_if(folder_, stamp, [&](KnownIndex& known) {
    if (to_journal) return;  // written above
    const size_t n = known.created.size();
    if (known.ends.size() != n) return;
    const int old_fd = ::open(index.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (old_fd < 0) return;
    const std::unique_ptr<const int, void (*)(const int*)> close_old(&old_fd,
                                                                     [](const int* f) { ::close(*f); });
    // What goes: the expired entries, and those whose file is gone among
    // the few looked at this time.
    std::vector<bool> drop(n, false);
    for (size_t i = 0; i < n; ++i) drop[i] = known.created[i] < limit;
    std::vector<size_t> looked;
    std::vector<fs::path> paths;
    for (size_t k = 0; k < std::min(n, kLooksPerRecord); ++k) {
      const size_t i = (known.cursor + k) % n;
      if (drop[i]) continue;
      std::optional<fs::path> path = known_path(old_fd, known, i);
      if (!path) return;  // not the file known: it is read and written whole
      looked.push_back(i);
      paths.push_back(std::move(*path));
    }
    const std::vector<bool> gone = surely_gone(std::move(paths));
    for (size_t k = 0; k < looked.size(); ++k)
      if (gone[k]) drop[looked[k]] = true;
    auto temp = create_beside(index);
    if (!temp) {
      result = std::unexpected(temp.error());
      return;
    }
    const auto& [temp_path, temp_fd] = *temp;
    // The new entries, then the kept ones as they stand in the file: each
    // run of kept entries is one copy, the ",\n" between them included.
    std::vector<uint64_t> ends = std::move(laid_head->ends);
    ends.reserve(n + ends.size());
    std::error_code ec = write_bytes(temp_fd, "[\n");
    if (!ec) ec = write_bytes(temp_fd, head_text);
    uint64_t written = ends.back();
    for (size_t i = 0; i < n && !ec;) {
      if (drop[i]) {
        ++i;
        continue;
      }
      size_t j = i;
      while (j + 1 < n && !drop[j + 1]) ++j;
      const uint64_t from = i == 0 ? 2 : known.ends[i - 1] + 2;
      ec = write_bytes(temp_fd, ",\n");
      if (!ec) ec = copy_range(old_fd, temp_fd, from, known.ends[j] - from);
      const uint64_t shift = written + 2 - from;
      for (size_t k = i; k <= j; ++k) ends.push_back(known.ends[k] + shift);
      written = ends.back();
      i = j + 1;
    }
    if (!ec) ec = write_bytes(temp_fd, "\n]");
    if (!ec && ::fsync(temp_fd) != 0) ec = std::error_code(errno, std::system_category());
    if (::close(temp_fd) != 0 && !ec) ec = std::error_code(errno, std::system_category());
    if (!ec && ::rename(temp_path.c_str(), index.c_str()) != 0)
      ec = std::error_code(errno, std::system_category());
    if (ec) {
      ::unlink(temp_path.c_str());
      result = std::unexpected(ec);
      return;
    }
    if (const int dir = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
      ::fsync(dir);
      ::close(dir);
    }
    // Should this not reach the disk, the journal no longer follows the
    // index and is ignored all the same.
    if (long_index) ::unlink(journal_path(folder_).c_str());
    std::vector<uint64_t> created;
    created.reserve(n + head.size());
    for (const ShotEntry& e : head) created.push_back(e.created_unix);
    for (size_t i = 0; i < n; ++i)
      if (!drop[i]) created.push_back(known.created[i]);
    known.created = std::move(created);
    known.ends = std::move(ends);
    known.cursor = n == 0 ? 0 : (known.cursor + kLooksPerRecord) % std::max<size_t>(known.created.size(), 1);
    known.stamp = stamp_of(index);
    // What the file holds is known by its entries; the mark of a text not
    // read here is its size alone.
    known.mark = FileMark{0, written + 2, 0};
    result = LibraryResult{};
  });
  if (result && *result) {
    // This value reads the index again at its next use, from what is known.
    loaded_ = false;
    entries_.clear();
  }
  return result;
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
    ensure_loaded();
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
  ensure_loaded();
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
  auto laid = lay_out(entries_);
  if (!laid) return std::unexpected(laid.error());
  std::string* text = &laid->text;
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
  if (auto ec = orvel_core::files::write_atomic(index_path(), *text, 0644, kNoLinks)) {
    KnownIndexes::get().forget(folder_);
    return std::unexpected(ec);
  }
  // The journal's entries are in the index now (a journal that did not
  // follow the index was in it already).
  ::unlink(journal_path(folder_).c_str());
  journal_mark_ = {ENOENT, 0, 0};
  const bool long_index = text->size() > (size_t{4} << 20);
  mark_ = mark_of(std::expected<std::string, std::error_code>(std::move(*text)));
  KnownIndexes::get().remember(
      folder_, KnownIndex{stamp_of(index_path()), mark_, created_of(entries_), std::move(laid->ends), 0});
  PendingChanges::get().written_through(folder_, pending_through_);
  drop_waiting_file();
  pending_unwritten_ = false;
  if (long_index) {
    // What laying out a long index took goes back to the system.
    *laid = LaidOut{};
    ::malloc_trim(0);
  }
  return {};
}

}  // namespace orvel_app::history
