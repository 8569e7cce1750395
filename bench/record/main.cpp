// Display recording throughput: how many of the frames the screen stream
// offers reach the movie, and what a second of recording costs in CPU time.
//
// Usage: bench_record [seconds] [output folder] [busy processes]
// Run it with a 1920x1080 display, e.g. under scripts/test-env.sh. A child
// copy of this program animates a window at 60 fps while the take runs, so
// every frame differs. With busy processes (4, say) that many children spin
// on the CPU beside the take; pinned to two cores (taskset -c 0,1) they
// share those cores with it.
//
// Two runs of `seconds` each (20 by default):
//  1. the frame path of a take, instrumented: the screen capturer offers
//     frames to the session's screen sink, which writes them to the movie
//     unless the encoder is still busy; offered and written are counted.
//  2. a whole LiveSession of the display (screen only): frames written
//     against the 60 a second the stream is paced at, and CPU time.
// Goal: under 1% of offered frames dropped with a normal build running beside
// it on 8 cores. Pinned to two cores (taskset -c 0,1) frames are lost for
// want of CPU; the drop pattern then shows whether they go evenly or in bursts,
// and the longest gap between written frames what a viewer sees: with 4 busy
// processes on 2 cores, no gap over 100 ms.
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "../support/bench_util.hpp"
#include "../support/recording_load.hpp"
#include "app/recording/live_session.hpp"
#include "app/recording/sinks.hpp"
#include "capture/native/vt_encoder_params.hpp"
#include "capture/screen_stream.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvel_app::live::EncoderSlot;
using orvel_capture::LiveSource;
using orvel_capture::VideoFrame;

using bench_util::cpu_seconds;
using bench_util::load_average;

struct Figures {
  // Whether each offered frame reached the movie, in order (frame path only).
  std::vector<bool> kept;
  // Capture times of the written frames, in order (frame path only).
  std::vector<uint64_t> written_ns;
  uint64_t offered = 0;
  uint64_t written = 0;
  double seconds = 0;
  double cpu = 0;
  uint64_t movie_bytes = 0;
};

// How the drops fall: the longest run of frames dropped one after another,
// and the fewest and most dropped in any whole second. Even drops (one in
// three, say) keep motion smooth; bursts freeze the picture.
void print_pattern(const Figures& f, int fps) {
  if (f.kept.empty()) return;
  size_t longest = 0, run = 0;
  for (bool k : f.kept) {
    run = k ? 0 : run + 1;
    longest = std::max(longest, run);
  }
  size_t fewest = SIZE_MAX, most = 0;
  for (size_t from = 0; from + fps <= f.kept.size(); from += fps) {
    const size_t dropped =
        static_cast<size_t>(std::count(f.kept.begin() + from, f.kept.begin() + from + fps, false));
    fewest = std::min(fewest, dropped);
    most = std::max(most, dropped);
  }
  if (fewest == SIZE_MAX) fewest = 0;
  std::printf("%-34s longest run of drops %zu frames; dropped per second %zu to %zu of %d\n",
              "  drop pattern", longest, fewest, most, fps);
  uint64_t gap = 0;
  for (size_t i = 1; i < f.written_ns.size(); ++i)
    gap = std::max(gap, f.written_ns[i] > f.written_ns[i - 1] ? f.written_ns[i] - f.written_ns[i - 1] : 0);
  std::printf("%-34s longest gap between written frames %.1f ms (goal: at most 100 ms)\n", "  smoothness",
              static_cast<double>(gap) / 1e6);
}

// Children that spin on the CPU until they are killed.
std::vector<pid_t> start_busy(int count) {
  std::vector<pid_t> children;
  for (int i = 0; i < count; ++i) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      volatile uint64_t spin = 0;
      for (;;) spin = spin + 1;
    }
    if (pid > 0) children.push_back(pid);
  }
  return children;
}

void stop_busy(const std::vector<pid_t>& children) {
  for (pid_t pid : children) ::kill(pid, SIGKILL);
  for (pid_t pid : children) ::waitpid(pid, nullptr, 0);
}

void print(const char* what, const Figures& f, bool offered_counted) {
  const double dropped = f.offered == 0
                             ? 0
                             : 100.0 * static_cast<double>(f.offered - std::min(f.written, f.offered)) /
                                   static_cast<double>(f.offered);
  std::printf(
      "%-34s %6.2f s  %s %6llu  written %6llu  dropped %5.2f%%  written/s %5.1f  CPU %.2f s per s  movie "
      "%.1f MB\n",
      what, f.seconds, offered_counted ? "offered" : "paced  ", static_cast<unsigned long long>(f.offered),
      static_cast<unsigned long long>(f.written), dropped, static_cast<double>(f.written) / f.seconds,
      f.cpu / f.seconds, static_cast<double>(f.movie_bytes) / 1e6);
}

// The frame path of a take with counters around the session's screen sink.
Figures frame_path(const fs::path& dir, double seconds) {
  const orvel_capture::SessionClock clock = orvel_capture::SessionClock::starting_now();
  auto slot = EncoderSlot::screen(dir);
  auto counter = std::make_shared<std::atomic<uint64_t>>(0);
  auto [timeline, samples] = orvel_core::make_channel<orvel_capture::TimelineSample>();
  auto offered = std::make_shared<std::atomic<uint64_t>>(0);
  // Written by the capture thread only; read once the capturer has stopped.
  auto kept = std::make_shared<std::vector<bool>>();
  kept->reserve(static_cast<size_t>(seconds * 70));
  auto inner = orvel_app::live::screen_frame_sink(timeline, slot, counter);
  orvel_capture::FrameSink sink = [offered, kept, counter,
                                   inner = std::move(inner)](VideoFrame frame) mutable {
    offered->fetch_add(1);
    const uint64_t before = counter->load();
    inner(std::move(frame));
    kept->push_back(counter->load() != before);
  };

  orvel_capture::MacScreenCapturer capturer(clock, false, false, false);
  const double cpu_before = cpu_seconds();
  const auto start = std::chrono::steady_clock::now();
  if (auto started = capturer.start(LiveSource::Display{0}, std::move(sink), orvel_app::live::ignore_event());
      !started) {
    std::fprintf(stderr, "capture did not start: %s\n", started.error().text().c_str());
    std::exit(1);
  }
  const auto until = start + std::chrono::duration<double>(seconds);
  std::vector<uint64_t> written_ns;
  auto collect = [&] {
    while (auto sample = samples.try_recv()) {
      if (const auto* video = std::get_if<orvel_capture::TimelineSample::Video>(&sample->value))
        written_ns.push_back(video->t_ns);
    }
  };
  while (std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(250ms);
    collect();
  }
  (void)capturer.stop();
  collect();
  Figures f;
  f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  auto encoder = orvel_app::live::take_encoder(std::move(slot));
  if (encoder) (void)std::move(*encoder).finish();
  f.cpu = cpu_seconds() - cpu_before;
  f.offered = offered->load();
  f.written = counter->load();
  f.kept = *kept;
  f.written_ns = std::move(written_ns);
  std::error_code ec;
  f.movie_bytes = fs::file_size(dir / "screen.mov", ec);
  return f;
}

// A whole take of the display, screen only.
Figures live_session(const fs::path& dir, double seconds) {
  orvel_app::live::LiveConfig config;
  config.bundle = dir / "bench.pelmora";
  config.source = LiveSource::Display{0};
  config.planned_length = std::chrono::seconds(static_cast<int64_t>(seconds) + 10);
  config.record_screen = true;
  const double cpu_before = cpu_seconds();
  auto session = orvel_app::live::LiveSession::start(config);
  if (!session) {
    std::fprintf(stderr, "take did not start: %s\n", session.error().c_str());
    std::exit(1);
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  auto result = session->stop();
  if (!result) {
    std::fprintf(stderr, "take failed: %s\n", result.error().c_str());
    std::exit(1);
  }
  Figures f;
  f.seconds = std::chrono::duration<double>(result->duration).count();
  f.cpu = cpu_seconds() - cpu_before;
  f.offered = static_cast<uint64_t>(f.seconds * 60.0);
  f.written = result->screen_frames;
  std::error_code ec;
  f.movie_bytes = fs::file_size(config.bundle / "screen.mov", ec);
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--animate") == 0) return bench_util::animate_bars(900, 12);
  const double seconds = argc > 1 ? std::max(1.0, std::atof(argv[1])) : 20.0;
  const fs::path dir = argc > 2 ? fs::path(argv[2]) : bench_util::private_dir();
  fs::create_directories(dir);
  // The session restores the desktop clean-up from the configuration folder.
  setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);

  xcb_connection_t* probe = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(probe)) {
    std::fprintf(stderr, "no X display (run under scripts/test-env.sh)\n");
    return 2;
  }
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(probe)).data;
  cpu_set_t set;
  CPU_ZERO(&set);
  const int cores = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
  std::printf("display %ux%u, %d usable cores of %u, %.0f s per run, load average %.1f, x265 preset %s\n",
              screen->width_in_pixels, screen->height_in_pixels, cores, std::thread::hardware_concurrency(),
              seconds, load_average(),
              orvel_capture::native::x265_preset_for(screen->width_in_pixels, screen->height_in_pixels,
                                                     static_cast<int>(orvel_app::live::kScreenFps), cores));
  xcb_disconnect(probe);

  const pid_t animator = bench_util::start_animator();
  if (animator == 0) return 2;
  const int busy_count = argc > 3 ? std::max(0, std::atoi(argv[3])) : 0;
  const std::vector<pid_t> busy = start_busy(busy_count);
  if (busy_count > 0) std::printf("%d busy processes beside the take\n", busy_count);

  fs::create_directories(dir / "path");
  const Figures path = frame_path(dir / "path", seconds);
  print("frame path (capturer -> sink)", path, true);
  print_pattern(path, 60);
  print("LiveSession, screen only", live_session(dir, seconds), false);

  std::printf("load average at the end %.1f\n", load_average());
  stop_busy(busy);
  bench_util::stop_animator(animator);
  if (argc <= 2) fs::remove_all(dir);
  return 0;
}
