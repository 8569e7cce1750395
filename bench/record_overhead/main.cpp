// What the recording aids cost a take: the same display recording once with
// nothing of ours on screen and once with the record bar, the area guide
// around the display and the camera bubble (fed 30 frames a second by a
// stand-in camera) shown, in one run: frames dropped and CPU seconds per
// second of recording for each.
//
// Usage: bench_record_overhead [seconds] [rounds] [output folder]
// Each round records once without and once with the aids (`seconds` each, 8
// unless given). Rounds go on (at least `rounds`, 3 unless given, at most 2
// more, and none begun after kRoundsBudget) until the paired figures
// agree, so that a run ends within about three minutes: the aids' share is the median of each round's
// aided/bare ratio of the busy time of the process's cores (its own, the X server's drawing of the aids, the
// animation) per written frame, which a machine too busy to write every frame still shows; and the spread of
// those ratios is its noise. A share that noise could make or unmake (or a saving, which the aids cannot
// give) is reported as not measured rather than met. Run it on a 1920x1080 display under scripts/test-env.sh,
// pinned with its X server to cores nothing else uses (taskset -c 2,3 scripts/test-env.sh
// ...): the CPU figure is those cores' busy time. A child copy of this program
// animates a window at 60 fps while the takes run, so every frame differs.
//
// A machine that drops frames of the display with no aids records a centred
// area instead (see below), and says so at the start and in every goal line.
//
// Goal: the aids add under 5% CPU and drop no frames.
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QtCore/QEventLoop>
#include <QtCore/QTimer>
#include <QtGui/QScreen>
#include <QtWidgets/QApplication>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../support/bench_util.hpp"
#include "../support/goals.hpp"
#include "../support/movie_seen.hpp"
#include "../support/recording_load.hpp"
#include "app/recording/live_session.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/windows/flows/flows.hpp"
#include "ui/windows/record_aids/aid_windows.hpp"
#include "ui/windows/record_bar/record_bar.hpp"
#include "ui/windows/record_pickers/pickers.hpp"

extern char** environ;

namespace {

using orvel_ui::WindowSlot;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace live = orvel_app::live;
namespace aids = orvel_ui::windows::record_aids;
namespace rb = orvel_ui::windows::record_bar;

using bench_util::cpu_seconds;
using bench_util::load_average;

// A stand-in camera: a reduced 320 x 240 frame whenever the bubble took the last.
class Camera {
 public:
  explicit Camera(live::SharedCameraPreview slot) : slot_(std::move(slot)) {
    thread_ = std::jthread([this](std::stop_token stop) {
      uint32_t n = 0;
      while (!stop.stop_requested()) {
        std::this_thread::sleep_for(33ms);
        live::PreviewImage f;
        f.width = 320;
        f.height = 240;
        f.bgra.resize(size_t{320} * 240 * 4);
        for (size_t i = 0; i < f.bgra.size(); i += 4) {
          f.bgra[i] = uint8_t(n * 5);
          f.bgra[i + 1] = uint8_t(i / 4 % 251);
          f.bgra[i + 2] = 128;
          f.bgra[i + 3] = 255;
        }
        ++n;
        std::lock_guard lock(slot_->mutex);
        if (!slot_->image) slot_->image = std::move(f);
      }
    });
  }

 private:
  live::SharedCameraPreview slot_;
  std::jthread thread_;
};

struct Figures {
  double seconds = 0;
  double cpu = 0;    // this process
  double cores = 0;  // everything on its cores: the X server's drawing of the aids too
  uint64_t expected = 0;
  uint64_t written = 0;
};

// Lets the windows just opened or closed reach the server and paint.
void settle_events() {
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// What a take records: the display, or an area of it (with the guide around that area).
using Area = std::optional<orvel_capture::LiveSource::Area>;

Figures take(orvel_ui::AppState& state, const fs::path& bundle, double seconds, bool with_aids,
             const Area& area) {
  live::LiveConfig config;
  config.bundle = bundle;
  if (area) {
    config.source = *area;
    state.settings.change([&area](orvel_app::settings::Settings& s) {
      s.last_source = orvel_app::settings::CaptureSourceKind::Area;
      s.last_area = orvel_app::settings::ScreenRect{area->x, area->y, area->width, area->height};
    });
  } else {
    config.source = orvel_capture::LiveSource::Display{0};
    state.settings.change([](orvel_app::settings::Settings& s) {
      s.last_source = orvel_app::settings::CaptureSourceKind::Display;
    });
  }
  config.planned_length = std::chrono::seconds(static_cast<int64_t>(seconds) + 10);
  config.record_screen = true;
  // As a take started from the bar: own windows other than the bubble stay out.
  config.leave_out_own_windows = state.settings->recording.hide_orvel;

  // The aids are up before the first frame, as the application opens them
  // when the countdown begins: what they cost while they show is measured,
  // not the server mapping them as the take starts.
  state.take.start(config.bundle, false, orvel_ui::TakeTracks{.camera = with_aids});
  auto slot = std::make_shared<live::CameraPreviewSlot>();
  std::unique_ptr<Camera> camera;
  if (with_aids) {
    auto* bar = orvel_ui::open_window(std::make_unique<rb::RecordBarView>(&state),
                                      rb::RecordBarView::window_options(false));
    state.registry.open(WindowSlot::RecordBar, bar->window());
    state.take.hide_bar();  // the guide opens no other bar here
    orvel_ui::windows::record_pickers::sync_area_guide(state);
    state.take.show_bar();
    aids::open_camera_pip_with(state, slot);
    camera = std::make_unique<Camera>(slot);
    if (!state.registry.registered(WindowSlot::RecordBar) ||
        !state.registry.registered(WindowSlot::AreaGuide) ||
        !state.registry.registered(WindowSlot::CameraPip)) {
      std::fprintf(stderr, "an aid did not open (bar %d, guide %d, camera %d)\n",
                   bool(state.registry.registered(WindowSlot::RecordBar)),
                   bool(state.registry.registered(WindowSlot::AreaGuide)),
                   bool(state.registry.registered(WindowSlot::CameraPip)));
    }
  }
  orvel_ui::windows::sync_capture_visibility(state);
  settle_events();

  const double cpu_before = cpu_seconds();
  const double cores_before = bench_util::cores_busy_seconds();
  auto session = live::LiveSession::start(config);
  if (!session) {
    std::fprintf(stderr, "take did not start: %s\n", session.error().c_str());
    std::exit(1);
  }
  state.take.up(std::move(*session), orvel_ui::AppState::Clock::now());
  orvel_ui::windows::sync_capture_visibility(state);

  // The event loop waits for events as the application's does; one that spun
  // would fill every idle moment of the cores and hide what the aids take.
  QEventLoop loop;
  QTimer::singleShot(static_cast<int>(seconds * 1000), &loop, &QEventLoop::quit);
  loop.exec();
  camera.reset();
  auto result = state.take.take_session()->stop();
  if (!result) {
    std::fprintf(stderr, "take failed: %s\n", result.error().c_str());
    std::exit(1);
  }
  Figures f;
  f.cpu = cpu_seconds() - cpu_before;
  f.cores = bench_util::cores_busy_seconds() - cores_before;
  f.seconds = std::chrono::duration<double>(result->duration).count();
  // Dropped frames are the ones the 60 Hz grid has between the movie's first
  // and last frame that the movie lacks. The take's length runs from the
  // start to the stop's turn, which the first and last frame miss by a
  // frame's time either way: counted against it, that quantum read as one
  // frame dropped in some takes and one too many in others.
  const std::vector<double> times = bench_util::frame_times(bundle / "screen.mov");
  if (times.size() >= 2) {
    f.expected = static_cast<uint64_t>(std::llround((times.back() - times.front()) * 60.0)) + 1;
    f.written = times.size();
  } else {
    f.expected = static_cast<uint64_t>(f.seconds * 60.0);
    f.written = result->screen_frames;
  }

  aids::close_camera_pip(state);
  orvel_ui::windows::record_pickers::close_area_guide(state);
  state.registry.close(WindowSlot::RecordBar);
  state.take.to_idle();
  orvel_ui::windows::sync_capture_visibility(state);
  settle_events();
  return f;
}

void print(const char* what, const Figures& f) {
  const uint64_t dropped = f.expected > f.written ? f.expected - f.written : 0;
  // On a busy machine the CPU a take gets decides how many frames it encodes;
  // the time per written frame tells the aids' share apart from that.
  std::printf(
      "%-28s %6.2f s  frames %6llu of %6llu  dropped %5.2f%%  CPU %.3f s per s (its cores %.3f), %.2f ms per "
      "frame "
      "(its cores %.2f)\n",
      what, f.seconds, static_cast<unsigned long long>(f.written),
      static_cast<unsigned long long>(f.expected),
      f.expected ? 100.0 * double(dropped) / double(f.expected) : 0.0, f.cpu / f.seconds, f.cores / f.seconds,
      f.written ? 1000.0 * f.cpu / double(f.written) : 0.0,
      f.written ? 1000.0 * f.cores / double(f.written) : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--animate") == 0) return bench_util::animate_bars(800, 10);
  const double seconds = argc > 1 ? std::max(1.0, std::atof(argv[1])) : 8.0;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const int most_rounds = rounds + 2;
  // No round starts after this much time in rounds: a machine whose figures
  // never settle ends with them reported as noise.
  const auto rounds_budget = std::chrono::duration<double>(std::max(150.0, rounds * 2 * (seconds + 3)));
  const fs::path dir = argc > 3 ? fs::path(argv[3]) : bench_util::private_dir();
  fs::create_directories(dir / "Recordings");
  setenv("HOME", dir.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);
  if (std::getenv("DISPLAY") == nullptr) {
    std::fprintf(stderr, "no X display (run under scripts/test-env.sh)\n");
    return 2;
  }
  setenv("QT_QPA_PLATFORM", "xcb", 1);

  QApplication app(argc, argv);
  orvel_app::settings::Settings settings;
  settings.advanced.recordings_folder = dir / "Recordings";
  orvel_ui::AppState state(settings, nullptr);
  orvel_ui::state::set_app_state(&state);

  cpu_set_t set;
  CPU_ZERO(&set);
  const int cores = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
  const auto* screen = QGuiApplication::primaryScreen();
  std::printf("display %dx%d, %d usable cores, %.0f s per take, load average %.1f\n",
              screen ? screen->geometry().width() : 0, screen ? screen->geometry().height() : 0, cores,
              seconds, load_average());

  const pid_t animator = bench_util::start_animator();
  if (animator == 0) return 2;

  std::vector<double> bare_cpu, aided_cpu, bare_drop, aided_drop, extras;
  auto drop = [](const Figures& f) {
    return f.expected > f.written ? 100.0 * double(f.expected - f.written) / double(f.expected) : 0.0;
  };
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  };
  // Half the spread of the middle rounds' ratios: one round disturbed by
  // something else on the machine does not count as noise of the figure.
  auto noise = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    if (v.size() < 3) return 1.0;
    const size_t cut = v.size() >= 5 ? 1 : 0;
    return (v[v.size() - 1 - cut] - v[cut]) / 2;
  };
  constexpr double kStable = 0.02;
  // Whether the aids cost frames can only be told on a take the machine
  // keeps up with: one that already drops frames drops a varying share (the
  // fewer it keeps, the more each costs to encode), and that noise buries
  // what the aids take. A machine that cannot keep up with the display
  // records a centred area instead, halved until it can.
  Area area;
  const int screen_w = screen ? screen->geometry().width() : 1920;
  const int screen_h = screen ? screen->geometry().height() : 1080;
  for (int tries = 0; tries < 3; ++tries) {
    const Figures probe = take(state, dir / "Recordings" / ("probe" + std::to_string(tries) + ".pelmora"),
                               std::min(seconds, 5.0), false, area);
    const double dropped = drop(probe);
    if (dropped <= 1.0) break;
    const uint32_t w = area ? area->width / 2 : uint32_t(screen_w) / 2;
    const uint32_t h = area ? area->height / 2 : uint32_t(screen_h) / 2;
    std::printf("%s: this machine drops %.1f%% of its frames with no aids; the takes record a %ux%u area\n",
                area ? "the area" : "the display", dropped, w, h);
    area =
        orvel_capture::LiveSource::Area{int32_t(screen_w - int(w)) / 2, int32_t(screen_h - int(h)) / 2, w, h};
  }
  const std::string what =
      area ? std::to_string(area->width) + "x" + std::to_string(area->height) + " area of the display"
           : "whole " + std::to_string(screen_w) + "x" + std::to_string(screen_h) + " display";
  std::printf("the takes record the %s\n", what.c_str());
  std::fflush(stdout);
  const auto rounds_start = std::chrono::steady_clock::now();
  for (int r = 0; r < most_rounds; ++r) {
    if (r >= 1 && std::chrono::steady_clock::now() - rounds_start > rounds_budget) break;
    const std::string n = std::to_string(r);
    // Every other round the aided take goes first, so that what one take
    // leaves the next (a warm encoder, the animation's phase) falls on both.
    Figures bare, aided;
    for (const bool with_aids : r % 2 ? std::array{true, false} : std::array{false, true}) {
      Figures& f = with_aids ? aided : bare;
      f = take(state, dir / "Recordings" / ((with_aids ? "aids" : "bare") + n + ".pelmora"), seconds,
               with_aids, area);
      print(with_aids ? "bar + guide + camera bubble" : "no aids", f);
    }
    bare_cpu.push_back(bare.cores / bare.seconds);
    aided_cpu.push_back(aided.cores / aided.seconds);
    bare_drop.push_back(drop(bare));
    aided_drop.push_back(drop(aided));
    // Per written frame: once the encoder has the cores to itself, what the
    // aids take shows as frames not written rather than as more CPU a second.
    if (bare.cores > 0 && bare.written > 0 && aided.written > 0)
      extras.push_back((aided.cores / double(aided.written)) / (bare.cores / double(bare.written)) - 1.0);
    if (r + 1 >= rounds && noise(extras) <= kStable) break;
  }
  const double extra = extras.empty() ? 0.0 : median(extras);
  const double spread = noise(extras);
  std::printf(
      "%zu rounds of the %s: its cores busy %.3f vs %.3f s per s (medians), the aids' share per frame "
      "%+.1f%% "
      "+/- %.1f, dropped %.2f%% vs %.2f%%\n",
      extras.size(), what.c_str(), median(bare_cpu), median(aided_cpu), 100.0 * extra, 100.0 * spread,
      median(bare_drop), median(aided_drop));
  const double more_dropped = median(aided_drop) - median(bare_drop);
  std::printf("load average at the end %.1f\n", load_average());
  if (extras.empty() || extra + spread < 0 || (extra - spread < 0.05 && extra + spread >= 0.05)) {
    bench_goal::unmeasured(
        "the aids add under 5%% CPU per frame to a take of the %s: %+.1f%% +/- %.1f after %zu rounds is "
        "noise, not a figure",
        what.c_str(), 100.0 * extra, 100.0 * spread, extras.size());
  } else {
    bench_goal::report(extra < 0.05,
                       "the aids add %+.1f%% CPU per frame +/- %.1f to a take of the %s (< 5%%)",
                       100.0 * extra, 100.0 * spread, what.c_str());
  }
  // None at the precision printed.
  bench_goal::report(std::round(more_dropped * 100.0) <= 0.0,
                     "the aids add %+.2f points of dropped frames to a take of the %s (none)", more_dropped,
                     what.c_str());

  bench_util::stop_animator(animator);
  orvel_ui::state::set_app_state(nullptr);
  if (argc <= 3) fs::remove_all(dir);
  return 0;
}
