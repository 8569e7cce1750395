#include "ui/native/app_hooks.hpp"

#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QSocketNotifier>
#include <QtCore/QThread>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>
#include <chrono>
#include <mutex>
#include <thread>
#include <utility>

#include "app/recording/recording_stage.hpp"
#include "capture/hotkeys.hpp"
#include "ui/dlog.hpp"
#include "ui/native/monitors.hpp"
#include "ui/native/window_options.hpp"
#include "ui/native/x11.hpp"

namespace orvel_ui::native {

namespace {

bool on_ui_thread() {
  const QCoreApplication* app = QCoreApplication::instance();
  return app != nullptr && QThread::currentThread() == app->thread();
}

std::atomic<ActivationPolicy> g_policy{ActivationPolicy::Regular};

struct Hooks {
  std::mutex mutex;
  std::function<void()> remove_status_item;
  std::function<void()> start_watchdog;
  std::function<void()> terminate_step;
};

Hooks& hooks() {
  static Hooks h;
  return h;
}

// The write end of the signal pipe; the handler only writes one byte.
int g_signal_fd = -1;

void on_terminate_signal(int) {
  const int saved = errno;
  const char byte = 1;
  if (g_signal_fd >= 0) {
    const ssize_t n = ::write(g_signal_fd, &byte, 1);
    (void)n;  // a full pipe already holds a request
  }
  errno = saved;
}

void terminate_requested() {
  dlog::log("quit: system terminate");
  std::function<void()> step;
  {
    std::lock_guard lock(hooks().mutex);
    // Once: a second request while quitting has nothing new to keep.
    step = std::exchange(hooks().terminate_step, nullptr);
  }
  if (step) step();
  begin_native_quit();
  QCoreApplication::quit();
}

void start_default_watchdog() {
  std::thread watchdog([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    dlog::log("quit: terminate stalled, exiting");
    ::_exit(0);
  });
  // Named from here, so that it carries its name as soon as quitting began.
  pthread_setname_np(watchdog.native_handle(), "orvel-quit-exit");
  watchdog.detach();
}

// A window manager drops a window's states when it is withdrawn, and
// windows opened by Qt itself (dialogs, message boxes) never pass through
// open_window: every top-level window gets its taskbar state again each
// time it is about to be mapped.
class TaskbarKeeper : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show && !event->spontaneous() && watched->isWidgetType()) {
      auto* w = static_cast<QWidget*>(watched);
      const Qt::WindowType type = w->windowType();
      if (w->isWindow() && type != Qt::Popup && type != Qt::ToolTip && type != Qt::Desktop &&
          !w->windowFlags().testFlag(Qt::X11BypassWindowManagerHint)) {
        // Qt maps the window right after this event; the manager reads the
        // property when it takes the window on.
        x11::set_net_wm_state_property(w, "_NET_WM_STATE_SKIP_TASKBAR", skips_taskbar(w));
      }
    }
    return QObject::eventFilter(watched, event);
  }
};

void keep_taskbar_states() {
  static TaskbarKeeper* keeper = nullptr;
  if (keeper != nullptr || !on_ui_thread() || x11::connection() == nullptr) return;
  keeper = new TaskbarKeeper;  // lives as long as the application
  keeper->setParent(QCoreApplication::instance());
  QCoreApplication::instance()->installEventFilter(keeper);
}

}  // namespace

namespace {
std::mutex& reveal_wakeup_mutex() {
  static std::mutex m;
  return m;
}
std::function<void()>& reveal_wakeup() {
  static std::function<void()> wake;
  return wake;
}
}  // namespace

void set_dock_reveal_wakeup(std::function<void()> wake) {
  std::lock_guard lock(reveal_wakeup_mutex());
  reveal_wakeup() = std::move(wake);
}

void request_dock_reveal() {
  if (QUITTING.load(std::memory_order_acquire)) return;
  DOCK_REVEAL_REQUESTED.store(true, std::memory_order_release);
  std::function<void()> wake;
  {
    std::lock_guard lock(reveal_wakeup_mutex());
    wake = reveal_wakeup();
  }
  if (wake) wake();
}

void install_dock_reveal_hook() {
  if (!on_ui_thread()) return;
  static bool installed = false;
  if (installed) return;
  installed = true;

  QCoreApplication* app = QCoreApplication::instance();
  // Every way out of the event loop goes through the quit step first.
  QObject::connect(app, &QCoreApplication::aboutToQuit, app, [] { begin_native_quit(); });

  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0) return;
  g_signal_fd = fds[1];
  auto* notifier = new QSocketNotifier(fds[0], QSocketNotifier::Read, app);
  QObject::connect(notifier, &QSocketNotifier::activated, app, [fd = fds[0]] {
    char buf[16];
    while (::read(fd, buf, sizeof buf) > 0) {
    }
    terminate_requested();
  });
  struct sigaction sa {};
  sa.sa_handler = on_terminate_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
}

bool set_activation_policy(ActivationPolicy policy) {
  // While the application is hidden from the taskbar nothing brings it back.
  if (policy == ActivationPolicy::Regular && DOCK_ICON_HIDDEN.load(std::memory_order_acquire)) return true;
  g_policy.store(policy, std::memory_order_release);
  if (on_ui_thread()) {
    keep_taskbar_states();
    for (QWidget* w : QApplication::topLevelWidgets()) apply_taskbar_state(w);
  }
  return true;
}

ActivationPolicy activation_policy() { return g_policy.load(std::memory_order_acquire); }

void set_dock_icon_hidden(bool hidden) {
  DOCK_ICON_HIDDEN.store(hidden, std::memory_order_release);
  // The switch itself belongs to the UI thread (before the application
  // object exists, to whichever thread sets things up).
  if (QCoreApplication::instance() != nullptr && !on_ui_thread()) return;
  if (hidden) {
    if (activation_policy() != ActivationPolicy::Accessory)
      set_activation_policy(ActivationPolicy::Accessory);
  } else {
    if (activation_policy() != ActivationPolicy::Regular) set_activation_policy(ActivationPolicy::Regular);
  }
}

bool skips_taskbar(const QWidget* window) {
  if (window == nullptr) return true;
  const WindowOptions* o = window_options_of(window);
  const bool popup = o != nullptr ? (o->kind == WindowKind::PopUp || o->full_screen_picker)
                                  : window->window()->windowType() != Qt::Window;
  return popup || activation_policy() == ActivationPolicy::Accessory;
}

void apply_taskbar_state(QWidget* window) {
  if (window == nullptr || x11::connection() == nullptr) return;
  keep_taskbar_states();
  QWidget* w = window->window();
  if (w->windowFlags().testFlag(Qt::X11BypassWindowManagerHint)) return;  // no window manager involved
  const bool skip = skips_taskbar(w);
  if (!w->testAttribute(Qt::WA_WState_Created)) w->winId();
  x11::set_net_wm_state(w, "_NET_WM_STATE_SKIP_TASKBAR", skip);
}

void set_status_item_remover(std::function<void()> remove) {
  std::lock_guard lock(hooks().mutex);
  hooks().remove_status_item = std::move(remove);
}

void set_quit_watchdog(std::function<void()> start) {
  std::lock_guard lock(hooks().mutex);
  hooks().start_watchdog = std::move(start);
}

void set_terminate_step(std::function<void()> step) {
  std::lock_guard lock(hooks().mutex);
  hooks().terminate_step = std::move(step);
}

void begin_native_quit() {
  if (QUITTING.exchange(true, std::memory_order_seq_cst)) return;
  REVEAL_SUPPRESSED.store(true, std::memory_order_release);
  DOCK_REVEAL_REQUESTED.store(false, std::memory_order_release);
  orvel_capture::shut_down_global_hotkeys();
  orvel_app::recording_stage::mark_quitting();
  remove_picker_monitors();
  std::function<void()> remove_status_item;
  std::function<void()> start_watchdog;
  {
    std::lock_guard lock(hooks().mutex);
    remove_status_item = hooks().remove_status_item;
    start_watchdog = hooks().start_watchdog;
  }
  if (remove_status_item) remove_status_item();
  if (start_watchdog) {
    start_watchdog();
  } else {
    start_default_watchdog();
  }
}

}  // namespace orvel_ui::native
