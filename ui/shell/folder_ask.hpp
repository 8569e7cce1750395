// A question to a user's folder (does it exist, make it, what is free in
// it) with a time limit: it runs on the folder pool, and whoever asked hears
// "not answering" once the limit passes. A share that hangs holds up one of
// the pool's threads until it answers, never the asker; the late answer is
// dropped.
#pragma once

#include <chrono>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "ui/background.hpp"
#include "ui/shell/folder_watch.hpp"

namespace orvel_ui::shell {

// How long a folder the user is about to use (a dialog's start, the place
// a file goes) may take to answer before it counts as not answering.
inline constexpr std::chrono::milliseconds kFolderAnswerLimit{1500};

// The answer of `question` run on the folder pool, none when it took longer
// than `limit` (or failed). Waits: never on the UI thread.
template <class Question>
auto answer_within(Question question, std::chrono::milliseconds limit)
    -> std::optional<std::invoke_result_t<Question&>> {
  using Answer = std::invoke_result_t<Question&>;
  auto said = std::make_shared<std::promise<Answer>>();
  std::future<Answer> answer = said->get_future();
  folder_pool().start([question = std::move(question), said]() mutable {
    try {
      said->set_value(question());
    } catch (...) {
      said->set_exception(std::current_exception());
    }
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
void ask_folder(QObject* receiver, Question question, std::chrono::milliseconds limit, Told told) {
  run_on(
      wait_pool(), receiver,
      [question = std::move(question), limit]() mutable { return answer_within(std::move(question), limit); },
      std::move(told));
}

}  // namespace orvel_ui::shell
