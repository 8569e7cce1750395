// The lock that orders every change to a history, among the threads of this
// process and against other processes, and the changes that found it held:
// kept here and beside the index until it comes free. Internal to the
// history (app/history/).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "app/history/library.hpp"
#include "base/work_pool.hpp"

namespace orvel_app::history::detail {

// Every change to a history reads the index, changes it and writes it back;
// two of them at once would each write their own list and the first one's
// entry would be lost. One lock serialises them: a mutex among the threads
// of this process, and flock on the folder itself (no extra file in the
// user's folder) against another process.
//
// Another process may hold the lock for as long as it likes (a stuck sync
// tool, a second copy of the program stopped in a debugger). The lock is
// given up once its holder has kept it kLockWait without writing anything;
// while the index keeps changing, the writers ahead are getting through and
// the wait goes on.
class HistoryLock {
 public:
  // `before_waiting` runs once, when the lock is not free at the first try
  // and the wait begins.
  explicit HistoryLock(const std::filesystem::path& folder, const std::function<void()>& before_waiting = {});
  HistoryLock(const HistoryLock&) = delete;
  HistoryLock& operator=(const HistoryLock&) = delete;
  ~HistoryLock();

  bool held() const { return held_; }

 private:
  bool mutex_held_ = false;
  bool held_ = false;
  int fd_ = -1;
};

// New entries waiting for the lock are also written down beside the index,
// so that they outlive this process: the next library that gets the lock
// takes them in and removes the file. Written without the lock (another
// process holds it), whole, through a temporary file; what the file held
// already (another run's waiting entries) is kept.
std::filesystem::path waiting_path(const std::filesystem::path& folder);
std::vector<ShotEntry> read_waiting(const std::filesystem::path& folder);
void write_waiting(const std::filesystem::path& folder, const std::vector<ShotEntry>& mine);
// Held over each change of the waiting file: two captures of this process
// noting their entries at once, or a note written between the lock
// holder's look at the file and its removal, would drop one of them.
std::mutex& waiting_file_mutex();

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
  static PendingChanges& get();

  // Adds `change` for `folder` and makes sure a writer waits for the lock.
  void add(const std::filesystem::path& folder, uint32_t retention_days, PendingChange change);
  std::vector<PendingChange> of(const std::filesystem::path& folder) const;
  // The changes up to `seq` are in the index now.
  void written_through(const std::filesystem::path& folder, uint64_t seq);

 private:
  struct Folder {
    uint32_t retention_days = 1;
    std::vector<PendingChange> changes;
  };

  // The writer's thread: it may wait for hours on a lock another process
  // holds, so it keeps to a pool of its own. Never destroyed, like the
  // changes it writes.
  static orvel_base::JobPool& writer_pool();
  // Tries each folder's lock in turn, for as long as it takes, and writes
  // what waited; ends when nothing is left.
  void write_all();

  mutable std::mutex mutex_;
  std::map<std::filesystem::path, Folder> by_folder_;
  uint64_t last_seq_ = 0;
  bool writer_running_ = false;
};

}  // namespace orvel_app::history::detail
