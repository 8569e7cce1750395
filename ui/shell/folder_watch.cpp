#include "ui/shell/folder_watch.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <utility>

#include "capture/contract.hpp"
#include "ui/background.hpp"

namespace orvel_ui::shell {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Why a take could not write into `folder`, or none when it can: a folder
// that is missing is made (as the take would), and a file is created and
// removed in it, which also holds for a read-only mount or a user whose
// rights the mode bits do not tell.
std::optional<std::string> unwritable_reason(const fs::path& folder) {
  std::error_code ec;
  const auto status = fs::status(folder, ec);
  if (fs::exists(status) && !fs::is_directory(status)) return std::generic_category().message(ENOTDIR);
  if (!fs::exists(status)) {
    fs::create_directories(folder, ec);
    if (ec) return ec.message();
  }
  std::string probe = (folder / ".glimara-probe-XXXXXX").string();
  const int fd = ::mkstemp(probe.data());
  if (fd < 0) return std::generic_category().message(errno);
  ::close(fd);
  ::unlink(probe.c_str());
  return std::nullopt;
}

}  // namespace

Pool& folder_pool() {
  static Pool* pool = new Pool("glimara-folder", 4);
  return *pool;
}

FolderReading measure_folder(const fs::path& folder, bool check_writing) {
  FolderReading r;
  if (check_writing) {
    r.unwritable = unwritable_reason(folder);
    r.writable_checked = true;
  }
  const auto free = orvel_capture::free_disk_space(folder);
  r.free_bytes = free ? *free : 0;
  return r;
}

struct FolderWatch::Inner {
  FolderMeasure measure;
  mutable std::mutex mutex;
  std::condition_variable answered_cv;
  // The folder the answers below are of.
  fs::path folder;
  std::optional<FolderReading> reading;
  // The question out to `folder`, and since when; questions to folders
  // asked about before are counted only so that one is not put twice.
  std::optional<Clock::time_point> out_since;
  bool out_writing = false;
  uint64_t answers = 0;
  std::function<void()> answered;
  bool closed = false;
};

FolderWatch::FolderWatch(FolderMeasure measure) : inner_(std::make_shared<Inner>()) {
  inner_->measure = std::move(measure);
}

FolderWatch::~FolderWatch() {
  std::lock_guard lock(inner_->mutex);
  inner_->closed = true;
  inner_->answered = nullptr;
}

bool FolderWatch::ask(const fs::path& folder, bool check_writing, std::chrono::milliseconds grace) {
  std::unique_lock lock(inner_->mutex);
  const auto asked = Clock::now();
  for (;;) {
    if (folder != inner_->folder) {
      inner_->folder = folder;
      inner_->reading.reset();
      inner_->out_since.reset();
    }
    const uint64_t awaited = inner_->answers + 1;
    if (!inner_->out_since) {
      put(folder, check_writing);
    } else if (check_writing && !inner_->out_writing) {
      // The answer on its way leaves writing out: the question that checks
      // it is put after that one.
      const auto until = std::min(asked, *inner_->out_since) + grace;
      if (!inner_->answered_cv.wait_until(lock, until, [&] { return !inner_->out_since.has_value(); }))
        return false;
      continue;
    }
    // A question already out past the grace is not waited on again.
    const auto until = std::min(asked, *inner_->out_since) + grace;
    return inner_->answered_cv.wait_until(lock, until, [&] { return inner_->answers >= awaited; });
  }
}

void FolderWatch::put(const fs::path& folder, bool check_writing) {
  inner_->out_since = Clock::now();
  inner_->out_writing = check_writing;
  folder_pool().start([inner = inner_, folder, check_writing] {
    FolderReading r = inner->measure(folder, check_writing);
    std::function<void()> tell;
    {
      std::lock_guard lock(inner->mutex);
      if (inner->closed || inner->folder != folder) return;
      // A writing check of an earlier answer stands until asked again.
      if (!r.writable_checked && inner->reading && inner->reading->writable_checked) {
        r.unwritable = inner->reading->unwritable;
        r.writable_checked = true;
      }
      inner->reading = std::move(r);
      inner->out_since.reset();
      ++inner->answers;
      tell = inner->answered;
    }
    inner->answered_cv.notify_all();
    if (tell) tell();
  });
}

std::optional<FolderReading> FolderWatch::last(const fs::path& folder) const {
  std::lock_guard lock(inner_->mutex);
  if (folder != inner_->folder) return std::nullopt;
  return inner_->reading;
}

bool FolderWatch::silent(const fs::path& folder) const {
  std::lock_guard lock(inner_->mutex);
  return folder == inner_->folder && inner_->out_since && Clock::now() - *inner_->out_since >= kAnswerLimit;
}

void FolderWatch::on_answer(std::function<void()> answered) {
  std::lock_guard lock(inner_->mutex);
  inner_->answered = std::move(answered);
}

}  // namespace orvel_ui::shell
