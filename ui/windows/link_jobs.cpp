#include "ui/windows/link_jobs.hpp"

#include <QtCore/QPointer>
#include <deque>
#include <memory>
#include <utility>

#include "ui/background.hpp"
#include "ui/dlog.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/windows/shot_toast/shot_toast.hpp"

namespace orvel_ui::windows::link_jobs {

namespace {

struct Pending {
  QPointer<QObject> receiver;
  Work work;
};

// Touched on the UI thread only.
struct Queue {
  int running = 0;
  std::deque<Pending> waiting;
};

Queue& queue() {
  static Queue q;
  return q;
}

void start(Pending job);

// A job ended (its receiver may be gone): the next waiting one starts.
void finished() {
  Queue& q = queue();
  --q.running;
  while (q.running < kMaxRunning && !q.waiting.empty()) {
    Pending next = std::move(q.waiting.front());
    q.waiting.pop_front();
    if (next.receiver) start(std::move(next));
  }
  if (q.running == 0 && q.waiting.empty()) dlog::log("link job: all done");
}

void start(Pending job) {
  ++queue().running;
  auto work = std::make_shared<Work>(std::move(job.work));
  QPointer<QObject> receiver = job.receiver;
  work_pool().start([work, receiver] {
    std::function<void()> then;
    try {
      then = (*work)();
    } catch (...) {
      dlog::log("link job: failed with an exception");
    }
    detail::post_to_ui([receiver, then = std::move(then)] {
      finished();
      if (receiver && then) then();
    });
  });
}

}  // namespace

bool submit(QObject* receiver, Work work) {
  Queue& q = queue();
  if (q.running < kMaxRunning) {
    start({QPointer<QObject>(receiver), std::move(work)});
    return true;
  }
  if (q.waiting.size() >= kMaxWaiting) {
    dlog::log("link job: refused, " + std::to_string(q.waiting.size()) + " already waiting");
    open_shot_toast(i18n::t("shot-link-busy"));
    return false;
  }
  q.waiting.push_back({QPointer<QObject>(receiver), std::move(work)});
  return true;
}

int running() { return queue().running; }
size_t waiting() { return queue().waiting.size(); }

}  // namespace orvel_ui::windows::link_jobs
