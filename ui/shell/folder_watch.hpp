// What the recordings folder last said about itself (its free space, and
// whether a take can write into it), asked on a thread of the watch's own
// with a time limit: a folder on a share that stops answering holds up that
// thread, never the caller, who reads the last answer and learns that the
// folder has gone silent.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace orvel_ui {
class Pool;
}

namespace orvel_ui::shell {

// The pool of questions to the user's folders (their existence, free space,
// a probe file, a look for leftovers in them): a few threads of their own
// ("glimara-folder"), so that one folder that hangs holds up neither the UI
// thread nor the other work. Never destroyed: a question hung in the kernel
// may outlast every object of the program, and the program's end never
// waits for it.
Pool& folder_pool();

struct FolderReading {
  // The free bytes of the folder's volume; 0 when the query failed.
  uint64_t free_bytes = 0;
  // Why a take cannot write into the folder; none when it can, or when the
  // question did not ask (writable_checked).
  std::optional<std::string> unwritable;
  bool writable_checked = false;
};

// The questions a watch puts to a folder, on the thread that answers them.
// `check_writing` makes a missing folder and creates and removes a file in
// it, as a take would.
using FolderMeasure = std::function<FolderReading(const std::filesystem::path& folder, bool check_writing)>;

// The real questions: the volume's free space, and a probe file.
FolderReading measure_folder(const std::filesystem::path& folder, bool check_writing);

class FolderWatch {
 public:
  // A question unanswered for this long: the folder is not answering.
  static constexpr std::chrono::milliseconds kAnswerLimit{1500};
  // How long the UI thread waits for an answer at most: a folder that
  // answers at all answers within it, and one that hangs costs it this
  // once, not every time it is asked.
  static constexpr std::chrono::milliseconds kGrace{100};
  // The same before a take starts, which needs a fresh answer.
  static constexpr std::chrono::milliseconds kStartGrace{250};

  explicit FolderWatch(FolderMeasure measure = measure_folder);
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;
  // A question still out is left to end on its own; its answer is dropped.
  ~FolderWatch();

  // Puts the question to `folder` again, unless one is still out there, and
  // waits at most `grace` for its answer. True when an answer came within
  // the grace (this question's, or one still out that ended meanwhile).
  bool ask(const std::filesystem::path& folder, bool check_writing,
           std::chrono::milliseconds grace = std::chrono::milliseconds(0));

  // The last answer of `folder`, none before its first (or after the watch
  // was asked about another folder).
  std::optional<FolderReading> last(const std::filesystem::path& folder) const;

  // A question to `folder` has been out for longer than kAnswerLimit.
  bool silent(const std::filesystem::path& folder) const;

  // Called, on the answering thread, after each answer; the caller hands
  // it on to its own thread.
  void on_answer(std::function<void()> answered);

 private:
  struct Inner;
  // Under the lock: a question to `folder` goes out.
  void put(const std::filesystem::path& folder, bool check_writing);
  std::shared_ptr<Inner> inner_;
};

}  // namespace orvel_ui::shell
