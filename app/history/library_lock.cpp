#include "app/history/library_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

#include "app/history/library_text.hpp"
#include "core/files.hpp"

namespace orvel_app::history::detail {

namespace fs = std::filesystem;

namespace {

// The lock among this process's threads. Never destroyed: the thread that
// writes waiting changes may hold it while the process exits.
std::timed_mutex& history_mutex() {
  static auto* m = new std::timed_mutex;
  return *m;
}

}  // namespace

HistoryLock::HistoryLock(const fs::path& folder, const std::function<void()>& before_waiting) {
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

HistoryLock::~HistoryLock() {
  if (fd_ >= 0) ::close(fd_);  // also releases the flock
  if (mutex_held_) history_mutex().unlock();
}

fs::path waiting_path(const fs::path& folder) { return folder / ScreenshotLibrary::kWaitingName; }

std::vector<ShotEntry> read_waiting(const fs::path& folder) {
  auto text = orvel_core::files::read_all(waiting_path(folder), kMaxIndexBytes, kNoLinks);
  if (!text) return {};
  auto entries = parse_shot_index(*text);
  return entries ? std::move(*entries) : std::vector<ShotEntry>{};
}

std::mutex& waiting_file_mutex() {
  static auto* mutex = new std::mutex;  // outlives captures still waiting at the end
  return *mutex;
}

void write_waiting(const fs::path& folder, const std::vector<ShotEntry>& mine) {
  std::lock_guard hold(waiting_file_mutex());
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

PendingChanges& PendingChanges::get() {
  static auto* store = new PendingChanges;
  return *store;
}

void PendingChanges::add(const fs::path& folder, uint32_t retention_days, PendingChange change) {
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
  writer_pool().start([this] {
    try {
      write_all();
    } catch (...) {
      // The next change starts a writer again; the pool logs why.
      std::lock_guard lock(mutex_);
      writer_running_ = false;
      throw;
    }
  });
}

std::vector<PendingChange> PendingChanges::of(const fs::path& folder) const {
  std::lock_guard lock(mutex_);
  auto it = by_folder_.find(comparable(folder));
  return it == by_folder_.end() ? std::vector<PendingChange>{} : it->second.changes;
}

void PendingChanges::written_through(const fs::path& folder, uint64_t seq) {
  if (seq == 0) return;
  std::lock_guard lock(mutex_);
  auto it = by_folder_.find(comparable(folder));
  if (it == by_folder_.end()) return;
  std::erase_if(it->second.changes, [seq](const PendingChange& c) { return c.seq <= seq; });
  if (it->second.changes.empty()) by_folder_.erase(it);
}

orvel_base::JobPool& PendingChanges::writer_pool() {
  static auto* pool = new orvel_base::JobPool("glimara-history", 1);
  return *pool;
}

void PendingChanges::write_all() {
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

}  // namespace orvel_app::history::detail
