// A question to a user's folder (does this file exist, move this take) put
// on the folder pool with a time limit, its answer handed back on the UI
// thread. A folder on a share that stops answering holds up one thread of
// the pool, never the UI thread: when the limit passes first, the caller
// hears that the folder is silent, and the answer, if it ever comes, is
// handed on marked late, for the caller to apply or drop.
#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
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

}  // namespace orvel_ui::shell
