// Still capture of the whole display: capture_still against `xwd -root
// -silent` and against the X server's own read of the same pixels (one
// MIT-SHM GetImage into a segment, which no X client can do without), on the
// same server in the same run; one memcpy of a frame of the same size is
// printed beside them.
//
// The server's read is the floor that counts: on a virtual machine its copy
// of a 1080p screen alone takes 1.7 to 2.6x a warm memcpy, and reading those
// pixels back out of the segment, which the server's core has just written,
// costs a client about as much again. A still keeps its pixels, so it copies
// them once: read and copy one after the other would take twice the server's
// read, and asking for the screen in bands hides part of our copy behind the
// server's.
//
// Then the capture of the display to a file as a capture link runs it on
// its worker thread (take_shot): the wait it keeps before the still, then the
// still, the PNG, its write and the history entry. The wait is printed apart
// from the rest, which is timed on its own (the same pipeline without the
// wait), against the same still, PNG and write done alone; ImageMagick's
// `import -window root` writing a PNG of the same screen is printed beside
// the whole.
//
// Usage: bench_still_capture [runs]   (needs $DISPLAY; `make bench` provides it)
// Goals: under twice the server's own read, and faster than xwd; the
// capture to a file complete within 30 ms after its 120 ms wait, and past
// the wait within 1.25x its own work done alone.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QtGui/QGuiApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/screenshot/image_io.hpp"
#include "app/screenshot/pipeline.hpp"
#include "app/settings/settings.hpp"
#include "bench/support/bench_util.hpp"
#include "bench/support/goals.hpp"
#include "bench/support/text_desktop.hpp"
#include "capture/still.hpp"
#include "capture/x11/connection.hpp"
#include "capture/x11/grab.hpp"
#include "ui/windows/flows/flows.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Milliseconds of each of `runs` calls of `fn` (after one warm-up call).
std::vector<double> time_runs(int runs, const std::function<bool()>& fn) {
  if (!fn()) return {};
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    if (!fn()) return {};
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return ms;
}

// A desktop like a user's on the display the bench runs on.
void paint_desktop() {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (!xcb_connection_has_error(c)) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    bench_util::paint_text_desktop(c, screen->root, screen->width_in_pixels, screen->height_in_pixels);
  }
  xcb_disconnect(c);
}

// The display to a PNG file as a capture link takes it, and the same
// without the wait before the still, alternating; then the peer.
void capture_to_file(int runs) {
  namespace fs = std::filesystem;
  namespace shots = orvel_app::screenshot;
  const fs::path folder = fs::temp_directory_path() / ("still-capture-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  orvel_app::settings::Settings settings;
  settings.screenshot.save_dir = (folder / "shots").string();
  const orvel_capture::LiveSource display = orvel_capture::LiveSource::Display{0};
  // The rest: the pipeline a link's capture runs after its wait, with the
  // same clean-up, history and pointer reader.
  const auto rest = [&] {
    shots::ScreenshotPipeline::Hooks hooks;
    hooks.stage = std::make_shared<shots::ScreenshotStage>();
    hooks.history = std::make_shared<shots::LibraryHistory>();
    hooks.cursor = shots::read_x11_cursor;
    shots::ScreenshotPipeline pipeline(std::move(hooks));
    auto shot = pipeline.capture(display, settings);
    return shot && shot->saved_path.has_value();
  };
  const auto whole = [&] {
    const orvel_ui::windows::ShotRunResult r =
        orvel_ui::windows::take_shot(display, std::nullopt, orvel_core::ShotMode::Display, settings, true);
    return r.shot && r.shot->saved_path.has_value();
  };
  const int n = std::max(5, runs / 10);
  std::vector<double> whole_ms, rest_ms;
  if (!whole() || !rest()) {
    bench_goal::unmeasured("the capture to a file (no shot was saved)");
    return;
  }
  // The rest's own work done alone: the still, and its PNG encoded and
  // written to a file.
  const fs::path alone_png = folder / "alone.png";
  // (The PNG deflated for time, as the capture's own file is.)
  uint32_t width = 0, height = 0;
  const auto alone = [&] {
    auto still = orvel_capture::macos::snapshot::capture_still(display, {});
    if (!still) return false;
    width = still->width;
    height = still->height;
    auto png = shots::encode_image(alone_png, still->bgra, still->width, still->height, 0, 90, true);
    if (!png) return false;
    std::ofstream out(alone_png, std::ios::binary | std::ios::trunc);
    out.write(png->data(), static_cast<std::streamsize>(png->size()));
    out.close();
    return out.good();
  };
  std::vector<double> alone_ms;
  for (int i = 0; i < n; ++i) {
    auto start = Clock::now();
    if (!whole()) return;
    whole_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    start = Clock::now();
    if (!rest()) return;
    rest_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    start = Clock::now();
    if (!alone()) return;
    alone_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  const std::string peer_png = (folder / "peer.png").string();
  const std::vector<double> peer_ms = time_runs(n, [&] {
    return bench_util::run({"import", "-silent", "-window", "root", peer_png});
  });
  std::error_code ec;
  fs::remove_all(folder, ec);
  const double w = median(whole_ms), r = median(rest_ms), wait = std::max(w - r, 0.0);
  const double a = median(alone_ms);
  std::printf("\ncapture of the display to a PNG file, median of %d runs\n", n);
  std::printf("%-44s %10.1f\n", "whole (take_shot), ms", w);
  std::printf("%-44s %10.1f\n", "  the wait kept before the still, ms", wait);
  std::printf("%-44s %10.1f\n", "  the rest: still, PNG, write, history, ms", r);
  std::printf("%-44s %10.1f\n", "the still, its PNG and the write alone, ms", a);
  if (!peer_ms.empty()) {
    std::printf("%-44s %10.1f (the whole %.2fx)\n", "import -window root to a PNG, ms", median(peer_ms),
                w / median(peer_ms));
  } else {
    std::printf("import did not run (ImageMagick)\n");
  }
  // The wait stays, and nothing else may add to it: the rest within a
  // quarter more than its own work done alone, which leaves the pointer, the
  // file's name and folder and the history entry a little over a
  // millisecond at 1080p. (Against the peer's whole less our wait, the bar
  // moved with the peer's own spread, 2 to 18 ms within an hour.)
  // The user waits for the file: whole within 30 ms past the wait.
  bench_goal::report(w - 120.0 < 30.0,
                     "the capture of a %ux%u display to a whole file within 30 ms after the 120 ms wait: "
                     "%.1f ms after it",
                     width, height, w - 120.0);
  bench_goal::report(r < 1.25 * a,
                     "the capture to a file past its %.0f ms wait: %.1f ms, %.2fx the still, its PNG and "
                     "the write alone (< 1.25x)",
                     wait, r, r / a);
}

// Runs xwd with an argument list, its image going to /dev/null.
bool run_xwd() {
  const char* argv[] = {"xwd", "-root", "-silent", nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "xwd", &actions, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  // The capture to a file runs the application's own shot code, which
  // expects a GUI application as the program has one.
  QGuiApplication app(argc, argv);
  paint_desktop();

  auto first = orvel_capture::macos::snapshot::capture_still(orvel_capture::LiveSource::Display{0}, {});
  if (!first) {
    std::fprintf(stderr, "capture_still failed: %s\n", first.error().text().c_str());
    return 1;
  }
  const size_t bytes = first->bgra.size();

  // The floor is a memcpy of warm buffers, back to back: the best a copy of
  // the frame can do. The still then alternates with a memcpy, so that a
  // change of load on the machine shows in both; that interleaved memcpy
  // runs with cold caches and is printed for comparison only.
  std::vector<uint8_t> src(bytes, 1);
  std::vector<uint8_t> dst(bytes, 2);
  auto copy = [&] {
    std::memcpy(dst.data(), src.data(), bytes);
    return dst[bytes / 2] == 1;  // keeps the copy from being optimised away
  };
  const double floor_ms = median(time_runs(runs, copy));

  // The server's read: the whole root in one request, its reply awaited, the
  // pixels left where the server put them.
  auto conn = orvel_capture::x11::Connection::shared();
  if (!conn) {
    std::fprintf(stderr, "no X connection\n");
    return 1;
  }
  orvel_capture::x11::Grabber grabber(conn);
  const orvel_capture::x11::PixelRect root{0, 0, first->width, first->height};
  auto server_read = [&] {
    return grabber.grab_raw(conn->root(), conn->screen().root_depth, root).has_value();
  };
  if (!server_read() || !grabber.uses_shm()) {
    std::fprintf(stderr, "the X server does not share memory: its own read cannot be timed\n");
    return 1;
  }

  std::vector<double> cold_runs;
  std::vector<double> server_runs;
  std::vector<double> still_runs;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    if (!copy()) return 1;
    cold_runs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());

    start = Clock::now();
    if (!server_read()) return 1;
    server_runs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());

    start = Clock::now();
    auto still = orvel_capture::macos::snapshot::capture_still(orvel_capture::LiveSource::Display{0}, {});
    still_runs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (!still) {
      std::fprintf(stderr, "capture_still failed: %s\n", still.error().text().c_str());
      return 1;
    }
  }
  const double cold_ms = median(cold_runs);
  const double server_ms = median(server_runs);
  const double still_ms = median(still_runs);

  const std::vector<double> xwd = time_runs(std::max(1, runs / 10), run_xwd);
  if (xwd.empty()) std::fprintf(stderr, "xwd did not run (package x11-apps)\n");
  const double xwd_ms = median(xwd);

  std::printf("still capture of a %ux%u display (%zu bytes), median of %d runs\n", first->width,
              first->height, bytes, runs);
  std::printf("%-28s %10s %12s\n", "what", "ms", "x floor");
  std::printf("%-28s %10.3f %12.2f\n", "memcpy, warm (floor)", floor_ms, 1.0);
  std::printf("%-28s %10.3f %12.2f\n", "memcpy, between stills", cold_ms, cold_ms / floor_ms);
  std::printf("%-28s %10.3f %12.2f\n", "server's read (SHM GetImage)", server_ms, server_ms / floor_ms);
  std::printf("%-28s %10.3f %12.2f\n", "capture_still", still_ms, still_ms / floor_ms);
  if (!xwd.empty()) std::printf("%-28s %10.3f %12.2f\n", "xwd -root -silent", xwd_ms, xwd_ms / floor_ms);
  bench_goal::report(still_ms < 2 * server_ms, "capture_still %.2fx the server's own read (< 2x)",
                     still_ms / server_ms);
  if (xwd.empty()) {
    bench_goal::unmeasured("capture_still faster than xwd (xwd did not run)");
  } else {
    bench_goal::report(still_ms < xwd_ms, "capture_still %.3f ms, faster than xwd's %.3f ms", still_ms,
                       xwd_ms);
  }
  capture_to_file(runs);
  return 0;
}
