// Work off the UI thread, result back on it.
//
// The UI thread never waits on decoding, encoding, file I/O, OCR, D-Bus or
// child processes. A view hands such work to `run_in_background` with itself
// as the receiver:
//
//   orvel_ui::run_in_background(this, [path] { return decode(path); },
//                               [this](Decoded d) { image_ = std::move(d); sync(); });
//
// The work runs on the application's own pool (`work_pool`), never on Qt's
// global one: Qt's raster engine splits its fills across the global pool and
// waits for them, so one of our jobs waiting there (a file lock, a disk, a
// long decode) would stop every window from painting. The result is
// delivered on the UI thread, and only while the receiver still lives: a
// view closed in the meantime simply never hears of it. Work that belongs to a generation (a
// picker session, a search the user has typed past) passes a `Generation`;
// a result whose generation is no longer current is dropped as well.
#pragma once

#include <QtCore/QCoreApplication>
#include <QtCore/QMetaObject>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <atomic>
#include <concepts>
#include <cstdint>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "base/work_pool.hpp"

namespace orvel_ui {

// A counter that invalidates earlier work: `next()` starts a new generation,
// and results of older ones are dropped on delivery. Readable from any thread.
class Generation {
 public:
  uint64_t next() { return value_.fetch_add(1, std::memory_order_acq_rel) + 1; }
  uint64_t current() const { return value_.load(std::memory_order_acquire); }
  bool is_current(uint64_t g) const { return current() == g; }

 private:
  std::atomic<uint64_t> value_{0};
};

// A pool of worker threads of the application's own (a base JobPool), named
// so that top, gdb and crash reports tell them apart. Safe from any thread.
class Pool {
 public:
  Pool(const char* name, int threads);
  // Runs `job` on one of the pool's threads, now or when one is free.
  void start(std::function<void()> job) { jobs_.start(std::move(job)); }
  // Waits until every job started has ended; false when `ms` (>= 0) passed
  // first. Named as Qt names it, for the tests that drain the pool.
  bool waitForDone(int ms = -1);
  // Threads running a job, or about to take one that waits.
  int activeThreadCount() const { return static_cast<int>(jobs_.busy_threads()); }

 private:
  orvel_base::JobPool jobs_;
};

// The pool every job of ours runs on: decoding, encoding, files, OCR, locks
// with a time limit. It has at least four threads whatever the core count,
// so that one job held up on a disk or a lock leaves others running
// ("glimara-work").
Pool& work_pool();

// The pool for jobs that may wait without a bound of their own (a download
// on a line that went quiet, an unpacking on a stalled disk): they never take
// the threads that the work above needs ("glimara-wait").
Pool& wait_pool();

// The desktop's own tools (its settings tool, for the desktop icons), one
// call at a time and in the order made, each with a time limit of its own
// ("glimara-desk"): a tool that hangs holds up the next call of the kind,
// never the UI thread or the other jobs.
Pool& desktop_pool();

namespace detail {

// Posts `fn` to the UI thread. The application object outlives every
// receiver; if it is already gone the result is dropped.
template <class Fn>
void post_to_ui(Fn&& fn) {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) return;
  QMetaObject::invokeMethod(app, std::forward<Fn>(fn), Qt::QueuedConnection);
}

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsExpected : std::false_type {};
template <class T, class E>
struct IsExpected<std::expected<T, E>> : std::true_type {};

// What a job whose work threw (out of memory in a decode, a library's
// exception) delivers: the failure its result type can say, so that its
// caller tells the user as it does for any other failure: a type's own
// `static Result failed(std::string why)` where it has one. Empty for a type
// that has no failure to say.
template <class Result>
std::optional<Result> failure_result(const std::string& why) {
  if constexpr (requires {
                  { Result::failed(why) } -> std::same_as<Result>;
                }) {
    return Result::failed(why);
  } else if constexpr (IsOptional<Result>::value) {
    return Result(std::nullopt);
  } else if constexpr (IsExpected<Result>::value) {
    using Error = typename Result::error_type;
    if constexpr (std::is_constructible_v<Error, std::string>) {
      return Result(std::unexpect, why);
    } else if constexpr (std::is_default_constructible_v<Error>) {
      return Result(std::unexpect);
    } else {
      return std::nullopt;
    }
  } else if constexpr (std::is_same_v<Result, bool>) {
    return false;
  } else {
    return std::nullopt;
  }
}

void log_failed_job(const char* why);

}  // namespace detail

// Runs `work()` on `pool` and then `deliver(result)` (or
// `deliver()` for work without a result) on the UI thread while `receiver`
// lives and, when `generation` is given, while the generation current at the
// call is still current (the Generation must outlive the work). Call from the
// UI thread. Work that throws never ends the process: it is logged, and its
// result is the failure its type can say (an empty optional, an expected's
// error, false); work whose type can say none is not delivered.
template <class Work, class Deliver>
void run_on(Pool& pool, QObject* receiver, Work work, Deliver deliver,
            const Generation* generation = nullptr) {
  using Result = std::invoke_result_t<Work&>;
  struct Job {
    QPointer<QObject> receiver;
    Work work;
    Deliver deliver;
    const Generation* generation;
    uint64_t started;
    std::optional<std::conditional_t<std::is_void_v<Result>, bool, Result>> result;
  };
  auto job = std::make_shared<Job>(Job{QPointer<QObject>(receiver), std::move(work), std::move(deliver),
                                       generation, generation ? generation->current() : 0, std::nullopt});
  pool.start([job] {
    try {
      if constexpr (std::is_void_v<Result>) {
        job->work();
        job->result.emplace(true);
      } else {
        job->result.emplace(job->work());
      }
    } catch (const std::exception& e) {
      detail::log_failed_job(e.what());
      if constexpr (!std::is_void_v<Result>) {
        if (auto failed = detail::failure_result<Result>(e.what())) job->result.emplace(std::move(*failed));
      }
    } catch (...) {
      detail::log_failed_job("an exception of no known type");
      if constexpr (!std::is_void_v<Result>) {
        if (auto failed = detail::failure_result<Result>("failed")) job->result.emplace(std::move(*failed));
      }
    }
    if (!job->result) return;
    detail::post_to_ui([job] {
      if (!job->receiver) return;
      if (job->generation != nullptr && !job->generation->is_current(job->started)) return;
      if constexpr (std::is_void_v<Result>) {
        job->deliver();
      } else {
        job->deliver(std::move(*job->result));
      }
    });
  });
}

// run_on for our jobs: on work_pool().
template <class Work, class Deliver>
void run_in_background(QObject* receiver, Work work, Deliver deliver,
                       const Generation* generation = nullptr) {
  run_on(work_pool(), receiver, std::move(work), std::move(deliver), generation);
}

}  // namespace orvel_ui
