// A question to a user's folder (does it exist, make it, what is free in
// it) with a time limit: it runs on the folder pool, and whoever asked hears
// "not answering" once the limit passes. A share that hangs holds up one of
// the pool's threads until it answers, never the asker; the late answer is
// dropped.
#pragma once

#include <chrono>
#include <exception>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <utility>

#include "ui/background.hpp"
#include "ui/shell/folder_watch.hpp"

namespace orvel_ui::shell {

// How long a folder the user is about to use (a dialog's start, the place
// a file goes) may take to answer before it counts as not answering.
inline constexpr std::chrono::milliseconds kFolderAnswerLimit{1500};

namespace detail {

// The questions still out, by kind and folder. A folder that has not
// answered a question is not asked it again until it has: each question it
// holds takes a thread of the pool, and the pool's few threads are for the
// other folders.
struct OutQuestions {
  std::mutex mutex;
  std::set<std::pair<std::string, std::filesystem::path>> questions;
};
inline OutQuestions& out_questions() {
  static auto* out = new OutQuestions;  // outlives questions held at the end
  return *out;
}

}  // namespace detail

// The answer of `question` (of the kind `kind`) about `folder`, run on the
// folder pool; none when it took longer than `limit` (or failed), or when
// the folder has not answered the same kind of question yet. Waits: never
// on the UI thread.
template <class Question>
auto answer_within(std::string kind, const std::filesystem::path& folder, Question question,
                   std::chrono::milliseconds limit) -> std::optional<std::invoke_result_t<Question&>> {
  using Answer = std::invoke_result_t<Question&>;
  auto key = std::make_pair(std::move(kind), folder);
  {
    detail::OutQuestions& out = detail::out_questions();
    std::lock_guard lock(out.mutex);
    if (!out.questions.insert(key).second) return std::nullopt;
  }
  auto said = std::make_shared<std::promise<Answer>>();
  std::future<Answer> answer = said->get_future();
  folder_pool().start([key, question = std::move(question), said]() mutable {
    try {
      said->set_value(question());
    } catch (...) {
      said->set_exception(std::current_exception());
    }
    detail::OutQuestions& out = detail::out_questions();
    std::lock_guard lock(out.mutex);
    out.questions.erase(key);
  });
  if (answer.wait_for(limit) != std::future_status::ready) return std::nullopt;
  try {
    return answer.get();
  } catch (...) {
    return std::nullopt;
  }
}

// The same from the UI thread: `told` hears the answer (none for a folder
// that did not answer within `limit`) on the UI thread, while `receiver`
// lives. The waiting is done on the pool for jobs that may wait.
template <class Question, class Told>
void ask_folder(QObject* receiver, std::string kind, const std::filesystem::path& folder, Question question,
                std::chrono::milliseconds limit, Told told) {
  run_on(
      wait_pool(), receiver,
      [kind = std::move(kind), folder, question = std::move(question), limit]() mutable {
        return answer_within(kind, folder, std::move(question), limit);
      },
      std::move(told));
}

}  // namespace orvel_ui::shell
