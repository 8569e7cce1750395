// A question to a user's folder (does this file exist, move this take) put
// on the folder pool with a time limit, its answer handed back on the UI
// thread. A folder on a share that stops answering holds up one thread of
// the pool, never the UI thread: when the limit passes first, the caller
// hears that the folder is silent, and the answer, if it ever comes, is
// handed on marked late, for the caller to apply or drop.
//
// A folder that has not answered a question of one kind is not asked it
// again until it has (the kinds `ask_folder` and `answer_within` name): each
// question it holds takes a thread of the pool, and the pool's few threads
// are for the other folders.
#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <atomic>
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

// Whether an answer came within the question's limit.
enum class Timing : uint8_t { InTime, Late };

// Runs `work()` on folder_pool(). On the UI thread, while `receiver` lives:
// `answer(result, Timing)` once the work ends, and `silent()` when `limit`
// passes before it does (then the answer that follows is Timing::Late).
// Work that throws is logged and answers the failure its result type can
// say, or nothing at all (a question that never answers stays silent).
// Call from the UI thread.
template <class Work, class Answer, class Silent>
void ask_folder(QObject* receiver, std::chrono::milliseconds limit, Work work, Answer answer, Silent silent) {
  using Result = std::invoke_result_t<Work&>;
  struct Question {
    QPointer<QObject> receiver;
    Work work;
    Answer answer;
    Silent silent;
    // Set on the UI thread only: the limit passed first.
    bool late = false;
    bool answered = false;
  };
  auto q = std::make_shared<Question>(
      Question{QPointer<QObject>(receiver), std::move(work), std::move(answer), std::move(silent)});
  QTimer::singleShot(limit, receiver, [q] {
    if (q->answered || q->late) return;
    q->late = true;
    q->silent();
  });
  folder_pool().start([q] {
    std::optional<Result> result;
    try {
      result.emplace(q->work());
    } catch (const std::exception& e) {
      detail::log_failed_job(e.what());
      result = detail::failure_result<Result>(e.what());
    } catch (...) {
      detail::log_failed_job("an exception of no known type");
      result = detail::failure_result<Result>("failed");
    }
    if (!result) return;
    detail::post_to_ui([q, result = std::move(*result)]() mutable {
      if (!q->receiver || q->answered) return;
      q->answered = true;
      q->answer(std::move(result), q->late ? Timing::Late : Timing::InTime);
    });
  });
}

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
using QuestionKey = std::pair<std::string, std::filesystem::path>;
// False when the same question is still out.
inline bool hold_question(const QuestionKey& key) {
  OutQuestions& out = out_questions();
  std::lock_guard lock(out.mutex);
  return out.questions.insert(key).second;
}
inline void release_question(const QuestionKey& key) {
  OutQuestions& out = out_questions();
  std::lock_guard lock(out.mutex);
  out.questions.erase(key);
}
// Lets its question go however the question ends.
struct HeldQuestion {
  QuestionKey key;
  explicit HeldQuestion(QuestionKey held) : key(std::move(held)) {}
  HeldQuestion(const HeldQuestion&) = delete;
  HeldQuestion& operator=(const HeldQuestion&) = delete;
  ~HeldQuestion() { release_question(key); }
};

}  // namespace detail

// The answer of `question` (of the kind `kind`) about `folder`, run on the
// folder pool; none when it took longer than `limit` (or failed), or when
// the folder has not answered the same kind of question yet. Waits: never
// on the UI thread.
template <class Question>
auto answer_within(std::string kind, const std::filesystem::path& folder, Question question,
                   std::chrono::milliseconds limit) -> std::optional<std::invoke_result_t<Question&>> {
  using Answer = std::invoke_result_t<Question&>;
  detail::QuestionKey key(std::move(kind), folder);
  if (!detail::hold_question(key)) return std::nullopt;
  auto said = std::make_shared<std::promise<Answer>>();
  std::future<Answer> answer = said->get_future();
  folder_pool().start([key, question = std::move(question), said]() mutable {
    const detail::HeldQuestion held{key};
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

// `ask_folder` for a question of a kind: `told` hears, on the UI thread
// while `receiver` lives, the answer, or none when the folder did not answer
// within `limit`, when the question failed, or when the folder still holds
// the same question; a late answer is dropped.
template <class Question, class Told>
void ask_folder(QObject* receiver, std::string kind, const std::filesystem::path& folder, Question question,
                std::chrono::milliseconds limit, Told told) {
  using Answer = std::invoke_result_t<Question&>;
  auto tell = std::make_shared<Told>(std::move(told));
  detail::QuestionKey key(std::move(kind), folder);
  if (!detail::hold_question(key)) {
    QTimer::singleShot(0, receiver, [tell] { (*tell)(std::optional<Answer>()); });
    return;
  }
  ask_folder(
      receiver, limit,
      [key = std::move(key), question = std::move(question)]() mutable {
        const detail::HeldQuestion held{key};
        return std::optional<Answer>(question());
      },
      [tell](std::optional<Answer> answer, Timing timing) {
        if (timing == Timing::InTime) (*tell)(std::move(answer));
      },
      [tell] { (*tell)(std::optional<Answer>()); });
}

}  // namespace orvel_ui::shell
