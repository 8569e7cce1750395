// Opening a pop-up: from the call that opens a window holding a view of 30
// child widgets (icons, labels, buttons, as a bar or picker has them) to its
// first frame painted and handed to the X server, beside a bare
// QWidget::show of an empty window, in the same run. Measured without a
// window manager and again with openbox managing the windows.
//
// Usage: bench_ui_open [runs]   (needs $DISPLAY; `make bench` provides it)
// Goal: the pop-up's median under 16 ms, one frame.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QtGui/QPainter>
#include <QtGui/QWindow>
#include <QtWidgets/QApplication>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "bench/support/event_wait.hpp"
#include "bench/support/goals.hpp"
#include "ui/native/window_options.hpp"
#include "ui/native/x11.hpp"
#include "ui/view.hpp"
#include "ui/widgets/icon.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using orvel_icons::kind::Icon;

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// Marks its first paint while its window is exposed.
template <class Base>
class Marked : public Base {
 public:
  using Base::Base;
  bool painted = false;

 protected:
  void paintEvent(QPaintEvent* e) override {
    Base::paintEvent(e);
    if (this->windowHandle() == nullptr || this->window()->windowHandle()->isExposed()) painted = true;
  }
};

// A view as a capture bar or picker has it: ten icons, ten labels, ten buttons.
class ThirtyWidgets : public orvel_ui::View {
 public:
  ThirtyWidgets() {
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(10, 8, 10, 8);
    for (int i = 0; i < 10; ++i) {
      grid->addWidget(orvel_ui::widgets::icon(static_cast<Icon>(i * 7 % 50), QColor(230, 230, 235), 18), 0,
                      i);
      auto* label = new QLabel(QStringLiteral("Item %1").arg(i));
      label->setObjectName(QStringLiteral("label-%1").arg(i));
      grid->addWidget(label, 1, i);
      auto* button = new QPushButton(QStringLiteral("Go %1").arg(i));
      button->setObjectName(QStringLiteral("button-%1").arg(i));
      grid->addWidget(button, 2, i);
    }
  }
  bool painted = false;

 protected:
  void paintEvent(QPaintEvent* e) override {
    View::paintEvent(e);
    QPainter(this).fillRect(rect(), QColor(32, 33, 38, 0));
    if (window()->windowHandle() != nullptr && window()->windowHandle()->isExposed()) painted = true;
  }
};

// Runs until `painted` is set (or 5 s pass), then waits for the server to
// have the frame; milliseconds since `start`, negative on a time-out.
double until_painted(Clock::time_point start, const std::function<bool()>& painted) {
  if (!bench_util::process_until(painted, std::chrono::seconds(5))) return -1;
  orvel_ui::native::x11::sync();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void settle() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

double open_popup() {
  orvel_ui::WindowOptions o;
  o.title = "Bench Bar";
  o.title_bar = false;
  o.kind = orvel_ui::WindowKind::PopUp;
  o.level = orvel_ui::WindowLevel::Bar;
  o.background = orvel_ui::WindowBackground::Blurred;
  o.focus = false;
  o.bounds = QRect(400, 700, 620, 110);
  const auto start = Clock::now();
  auto* view = orvel_ui::open_window(std::make_unique<ThirtyWidgets>(), o);
  const double ms = until_painted(start, [view] { return view->painted; });
  view->window()->close();
  settle();
  return ms;
}

double bare_show() {
  const auto start = Clock::now();
  auto* w = new Marked<QWidget>;
  w->setGeometry(400, 700, 620, 110);
  w->show();
  const double ms = until_painted(start, [w] { return w->painted; });
  delete w;
  settle();
  return ms;
}

bool window_manager_running() {
  xcb_connection_t* c = orvel_ui::native::x11::connection();
  const xcb_atom_t check = orvel_ui::native::x11::atom("_NET_SUPPORTING_WM_CHECK");
  xcb_get_property_reply_t* p = xcb_get_property_reply(
      c, xcb_get_property(c, 0, orvel_ui::native::x11::root(), check, XCB_ATOM_WINDOW, 0, 1), nullptr);
  const bool running = p != nullptr && xcb_get_property_value_length(p) == 4;
  std::free(p);
  return running;
}

pid_t start_openbox() {
  const char* argv[] = {"openbox", "--sm-disable", nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "openbox", &actions, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (!window_manager_running() && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return pid;
}

void report(const char* setting, int runs) {
  open_popup();  // warm-up: fonts, icon renderers, styles
  bare_show();
  std::vector<double> popup, bare;
  for (int i = 0; i < runs; ++i) {
    const double p = open_popup();
    const double b = bare_show();
    if (p < 0 || b < 0) {
      std::fprintf(stderr, "ui_open: a window was never painted (%s)\n", setting);
      std::exit(1);
    }
    popup.push_back(p);
    bare.push_back(b);
  }
  std::printf(
      "ui_open %-20s pop-up with 30 widgets: median %6.2f ms, p90 %6.2f ms | bare QWidget::show: median "
      "%6.2f ms, p90 %6.2f ms\n",
      setting, percentile(popup, 0.5), percentile(popup, 0.9), percentile(bare, 0.5), percentile(bare, 0.9));
  bench_goal::report(percentile(popup, 0.5) < 16, "%s pop-up median %.2f ms (< 16 ms)", setting,
                     percentile(popup, 0.5));
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
  if (std::getenv("DISPLAY") == nullptr) {
    std::fprintf(stderr, "ui_open: needs $DISPLAY\n");
    return 1;
  }
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  QApplication app(argc, argv);
  pid_t wm = -1;
  if (!window_manager_running()) {
    report("(no window manager)", runs);
    wm = start_openbox();
  }
  if (window_manager_running()) report("(openbox)", runs);
  if (wm > 0) {
    kill(wm, SIGTERM);
    waitpid(wm, nullptr, 0);
  }
  return 0;
}
