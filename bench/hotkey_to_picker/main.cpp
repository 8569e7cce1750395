// From the area hotkey to the first frame of the area picker that shows the
// frozen screen, on a private 1920x1080 Xvfb with openbox: the chord is typed
// through XTest and travels the real path (the global hotkeys' thread, the
// wake-up of the UI thread, the flows, the picker session and its still).
// In the same run, the peer `flameshot gui` from its start to the mapping of
// its full-screen window. Median of 30 each; the still capture of the display
// alone is timed too, to give its share. Printed: the median time at which
// the flows get the hotkey, the pickers are open, and their still is shown.
//
// Usage: bench_hotkey_to_picker [runs] [rest seconds]
// With a rest, the application stays quiet that long between runs, as a
// user's screenshots come minutes apart: what it gives back when quiet is
// then set up again by each run (the peer's runs are not affected).
// Goal: under 40 ms, and under 0.4x the peer.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/bench_util.hpp"
#include "support/goals.hpp"
#include "support/picker_display.hpp"
#include "support/x_session.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/shell/launch.hpp"
#include "ui/shell/pumps.hpp"
#include "ui/windows/flows/flows.hpp"
#include "ui/windows/flows/hotkey_flows.hpp"
#include "ui/windows/shot_area_picker/shot_area_picker.hpp"
#include "ui/windows/wiring.hpp"
#include "ui/wiring.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace orvel_ui;
using namespace orvel_ui::windows;

using bench_util::median;

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Notes the end of the first paint of an area picker that has its still:
// the paint runs right after the filter, so a zero timer set here fires once
// that frame is drawn and flushed.
class FirstFrame : public QObject {
 public:
  std::optional<Clock::time_point> painting, done;
  bool armed = false;

 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    if (armed && e->type() == QEvent::Paint) {
      if (auto* v = qobject_cast<ShotAreaPickerView*>(o); v && v->has_still()) {
        armed = false;
        painting = Clock::now();
        QTimer::singleShot(0, this, [this] { done = Clock::now(); });
      }
    }
    return false;
  }
};

// Starts the peer and waits for a 1920x1080 window of it to be mapped; the
// milliseconds, or none. The peer is ended afterwards.
std::optional<double> peer_once(bench_util::Input& x, const std::string& home) {
  const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  xcb_change_window_attributes(x.conn(), x.root(), XCB_CW_EVENT_MASK, &mask);
  x.sync();
  while (xcb_generic_event_t* e = xcb_poll_for_event(x.conn())) std::free(e);
  std::vector<std::string> env_store;
  for (char** e = environ; *e; ++e) {
    if (std::string(*e).rfind("HOME=", 0) != 0) env_store.emplace_back(*e);
  }
  env_store.push_back("HOME=" + home);
  std::vector<char*> envp;
  for (auto& s : env_store) envp.push_back(s.data());
  envp.push_back(nullptr);
  const char* argv[] = {"flameshot", "gui", nullptr};
  const auto t0 = Clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, "flameshot", nullptr, nullptr, const_cast<char* const*>(argv), envp.data()) != 0)
    return std::nullopt;
  std::optional<double> result;
  const auto until = t0 + std::chrono::seconds(10);
  while (!result && Clock::now() < until) {
    xcb_generic_event_t* e = xcb_poll_for_event(x.conn());
    if (e == nullptr) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      continue;
    }
    if ((e->response_type & 0x7f) == XCB_MAP_NOTIFY) {
      const auto* m = reinterpret_cast<xcb_map_notify_event_t*>(e);
      const auto at = Clock::now();
      auto* g = xcb_get_geometry_reply(x.conn(), xcb_get_geometry(x.conn(), m->window), nullptr);
      if (g && g->width >= 1920 && g->height >= 1080)
        result = std::chrono::duration<double, std::milli>(at - t0).count();
      std::free(g);
    }
    std::free(e);
  }
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  const uint32_t none = 0;
  xcb_change_window_attributes(x.conn(), x.root(), XCB_CW_EVENT_MASK, &none);
  x.sync();
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
  const int rest_secs = argc > 2 ? std::max(0, std::atoi(argv[2])) : 0;
  bench_util::PickerDisplay display;
  const auto& home = display.home;
  QApplication app(argc, argv);
  i18n::init("en-US");

  orvel_app::settings::Settings s;
  s.screenshot.takeover_prompted = true;
  s.screenshot.save_dir = (home / "shots").string();
  AppState state(s, nullptr);
  state.permissions.screen_recording = orvel_capture::PermissionStatus::Granted;
  state::set_app_state(&state);
  std::optional<Clock::time_point> dispatched, opened;
  {
    // The real window layer, with the hotkey dispatch timed.
    WindowLayer layer = make_window_layer();
    layer.dispatch_shot_hotkey = [&, inner = layer.dispatch_shot_hotkey](orvel_capture::ShotHotkey h) {
      dispatched = Clock::now();
      inner(h);
      opened = Clock::now();
    };
    wiring::install(std::move(layer));
    wiring::install(make_window_flows());
    wiring::install(make_capture_services());
  }
  window_layer().start_shot_hotkeys();
  if (!state.shot_hotkeys || state.shot_hotkeys->failed()) {
    std::fprintf(stderr, "hotkey_to_picker: the global hotkeys did not start\n");
    return 2;
  }
  bench_util::Input x;
  FirstFrame first;
  app.installEventFilter(&first);

  std::vector<double> ours, to_dispatch, to_open, to_paint;
  for (int i = 0; i <= runs; ++i) {
    dispatched.reset();
    opened.reset();
    forget_shot_hotkey_presses();
    first.painting.reset();
    first.done.reset();
    first.armed = true;
    x.key(XK_Shift_L, true);
    x.key(XK_Control_L, true);
    x.sync();
    const auto t0 = Clock::now();
    x.key(XK_4, true);
    x.key(XK_4, false);
    x.key(XK_Control_L, false);
    x.key(XK_Shift_L, false);
    if (!bench_util::pump_until([&] { return first.done.has_value(); }, std::chrono::seconds(10))) {
      std::fprintf(stderr, "hotkey_to_picker: no picker frame in run %d\n", i);
      return 2;
    }
    if (i > 0) {
      const auto ms = [&](std::optional<Clock::time_point> t) {
        return t ? std::chrono::duration<double, std::milli>(*t - t0).count() : -1.0;
      };
      ours.push_back(ms(first.done));
      to_dispatch.push_back(ms(dispatched));
      to_open.push_back(ms(opened));
      to_paint.push_back(ms(first.painting));
    }
    close_shot_pickers(state);
    bench_util::pump_until(
        [] { return false; },
        std::max<std::chrono::milliseconds>(std::chrono::milliseconds(150), std::chrono::seconds(rest_secs)));
  }

  // The stills of the displays, as the opener takes them for the pickers.
  std::vector<double> still;
  for (int i = 0; i <= runs; ++i) {
    const auto t0 = Clock::now();
    auto stills = freeze_displays(state, ShotPickMode::Capture);
    if (!stills.empty() && i > 0) still.push_back(ms_since(t0));
  }

  std::vector<double> peer;
  const std::string peer_home = bench_util::private_dir().string();
  for (int i = 0; i <= runs; ++i) {
    auto t = peer_once(x, peer_home);
    if (!t) break;
    if (i > 0) peer.push_back(*t);
  }

  const double m = median(ours), st = median(still), p = median(peer);
  const std::string rested = rest_secs > 0 ? "each after " + std::to_string(rest_secs) + " s of rest " : "";
  bench_goal::report(m < 40.0,
                     "hotkey to the picker's first frozen frame, median %.1f ms over %zu runs %s(< 40 ms)", m,
                     ours.size(), rested.c_str());
  std::printf(
      "hotkey_to_picker: the flows get the hotkey after %.1f ms, the pickers are open with their still after "
      "%.1f ms, their first frame starts painting after %.1f ms\n",
      median(to_dispatch), median(to_open), median(to_paint));
  std::printf("hotkey_to_picker: still capture of the 1920x1080 display, median %.1f ms (%.0f%% of it)\n", st,
              m > 0 ? 100.0 * st / m : 0.0);
  if (peer.empty()) {
    bench_goal::unmeasured("under 0.4x the time of flameshot gui (not installed?)");
  } else {
    bench_goal::report(m < 0.4 * p,
                       "flameshot gui to its full-screen window, median %.1f ms over %zu runs; ours is %.2fx "
                       "(< 0.4x)",
                       p, peer.size(), m / p);
  }
  state.shot_hotkeys.reset();
  state::set_app_state(nullptr);
  return 0;
}
