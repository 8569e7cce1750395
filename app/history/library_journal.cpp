#include "app/history/library_journal.hpp"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>

#include "base/utf8.hpp"
#include "base/work_pool.hpp"

namespace orvel_app::history::detail {

namespace fs = std::filesystem;
namespace json = orvel_core::json;

fs::path journal_path(const fs::path& folder) { return folder / ScreenshotLibrary::kJournalName; }

std::expected<std::string, std::error_code> journal_text(const Journal& journal) {
  json::Writer w;
  w.begin_object();
  w.key("follows");
  w.begin_object();
  w.key("inode");
  w.u64(journal.follows.inode);
  w.key("size");
  w.i64(journal.follows.size);
  w.key("mtime_ns");
  w.i64(journal.follows.mtime_ns);
  w.end_object();
  w.key("entries");
  w.begin_array();
  for (const ShotEntry& e : journal.entries) {
    if (!orvel_base::utf8::is_valid(e.path.native()))
      return std::unexpected(std::make_error_code(std::errc::illegal_byte_sequence));
    write_entry(w, e);
  }
  w.end_array();
  w.end_object();
  return w.take();
}

// None for a journal that is not one (damaged, or of another form).
std::optional<Journal> parse_journal(std::string_view text) {
  auto root = json::parse(text);
  if (!root || !root->is_object()) return std::nullopt;
  const json::Value* follows = root->find("follows");
  const json::Value* entries = root->find("entries");
  if (!follows || !entries || !entries->is_array()) return std::nullopt;
  Journal journal;
  const json::Value* inode = follows->find("inode");
  const json::Value* size = follows->find("size");
  const json::Value* mtime = follows->find("mtime_ns");
  if (!inode || !size || !mtime) return std::nullopt;
  auto i = json::read_u64(*inode);
  auto n = json::read_i64(*size);
  auto m = json::read_i64(*mtime);
  if (!i || !n || !m) return std::nullopt;
  journal.follows = {static_cast<ino_t>(*i), static_cast<off_t>(*n), *m};
  for (const json::Value& item : entries->items()) {
    auto entry = read_entry(item);
    if (!entry) return std::nullopt;
    journal.entries.push_back(std::move(*entry));
  }
  return journal;
}

// The journal beside the index; none for no journal or a damaged one.
std::optional<Journal> read_journal(const fs::path& folder, ScreenshotLibrary::FileMark* mark) {
  auto text = orvel_core::files::read_all(journal_path(folder), kMaxIndexBytes, kNoLinks);
  if (mark) *mark = mark_of(text);
  if (!text) return std::nullopt;
  return parse_journal(*text);
}

// Whether `journal` holds the entries recorded on the index stamped `index`
// since it was written, and nothing of it.
bool follows(const Journal& journal, const IndexStamp& index) {
  return index.size >= 0 && journal.follows == index;
}

namespace {

// A journal spares a capture the rewrite of a long index, but only the
// history reads it: another program, an older copy of this one or a backup
// tool sees the index alone. So once the captures pause, the index is
// written whole with the journal's entries and the journal goes. The pause
// is kJournalQuiet after the journal last changed; a burst of shots costs
// one rewrite, on a thread of its own. Never destroyed, like the lock.
thread_local bool folding_journal = false;

class JournalFolds {
 public:
  using Clock = std::chrono::steady_clock;

  static JournalFolds& get() {
    static auto* folds = new JournalFolds;
    return *folds;
  }

  // Folds `folder`'s journal once nothing has changed it for the pause.
  void schedule(const fs::path& folder, uint32_t retention_days, bool full) {
    if (folding_journal) return;  // the fold's own reading
    std::lock_guard lock(mutex_);
    Due& due = due_[folder.lexically_normal()];
    due.folder = folder;
    due.retention_days = retention_days;
    if (full) {
      due.at = Clock::now();
      due.full = true;
    } else if (!due.full) {
      due.at = Clock::now() + quiet_;
    }
    if (running_) {
      wake_.notify_one();
      return;
    }
    running_ = true;
    pool().start([this] {
      try {
        run();
      } catch (...) {
        std::lock_guard again(mutex_);
        running_ = false;
        throw;  // the pool logs it; the next journal starts a fold again
      }
    });
  }

  void set_quiet(std::chrono::milliseconds quiet) {
    std::lock_guard lock(mutex_);
    quiet_ = quiet;
  }

 private:
  struct Due {
    fs::path folder;
    uint32_t retention_days = 1;
    Clock::time_point at;
    bool full = false;  // due at once, whatever comes after
  };

  static orvel_base::JobPool& pool() {
    static auto* pool = new orvel_base::JobPool("glimara-fold", 1);
    return *pool;
  }

  void run() {
    std::unique_lock lock(mutex_);
    while (!due_.empty()) {
      auto next = std::min_element(due_.begin(), due_.end(),
                                   [](const auto& a, const auto& b) { return a.second.at < b.second.at; });
      if (Clock::now() < next->second.at) {
        wake_.wait_until(lock, next->second.at);
        continue;
      }
      const fs::path key = next->first;
      Due due = std::move(next->second);
      due_.erase(next);
      lock.unlock();
      folding_journal = true;
      const bool done = ScreenshotLibrary::fold_journal(due.folder, due.retention_days);
      folding_journal = false;
      lock.lock();
      if (!done && !due_.contains(key)) {
        // Another process holds the history: try again later.
        due.at = Clock::now() + std::max<Clock::duration>(quiet_, std::chrono::seconds(1));
        due_.emplace(key, std::move(due));
      }
    }
    running_ = false;
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::map<fs::path, Due> due_;
  std::chrono::milliseconds quiet_ = ScreenshotLibrary::kJournalQuiet;
  bool running_ = false;
};

}  // namespace

void schedule_journal_fold(const fs::path& folder, uint32_t retention_days, bool full) {
  JournalFolds::get().schedule(folder, retention_days, full);
}

void set_journal_fold_quiet(std::chrono::milliseconds quiet) { JournalFolds::get().set_quiet(quiet); }

}  // namespace orvel_app::history::detail
