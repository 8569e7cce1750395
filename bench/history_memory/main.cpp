// The resident memory of the running application with a long past: a
// screenshot history of 100,000 entries (real files, one small PNG
// hard-linked under every name, and the index as the application writes
// it) in the screenshot folder of a private 1920x1080 Xvfb with openbox,
// glimara with default settings.
//
// As a user goes: the application started and idle, then one full-screen
// capture saved by "glimara://capture-fullscreen?action=save" (the first
// one after the start, its history entry and the index's rewrite once the
// captures pause), then History opened by "glimara://open-history" until its
// first rows show with their thumbnails, then History closed with Alt+F4.
//
// The same again with a history of one entry, for what the capture and the
// window cost by themselves.
//
// Usage: bench_history_memory [entries] [glimara executable]
// Prints the resident size (VmRSS) at each step.
// Goals: the first capture adds under 10 MB; under 120 MB while History is
// open, under 70 MB once it closed.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QtGui/QImage>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/history/library.hpp"
#include "app/settings/settings.hpp"
#include "core/files.hpp"
#include "support/bench_util.hpp"
#include "support/goals.hpp"
#include "support/long_history.hpp"
#include "support/openbox.hpp"
#include "support/x_server.hpp"

using bench_util::run_tool;
using bench_util::visible_window;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using orvel_app::history::ScreenshotLibrary;
using orvel_app::history::ShotEntry;

long status_kb(pid_t pid, const char* field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  const std::string prefix = std::string(field) + ":";
  for (std::string line; std::getline(in, line);)
    if (line.rfind(prefix, 0) == 0) return std::stol(line.substr(prefix.size()));
  return -1;
}

long report(const char* when, pid_t pid) {
  const long kb = status_kb(pid, "VmRSS");
  std::printf("history_memory: %-34s resident %6.1f MB (anonymous %5.1f, files %5.1f MB)\n", when,
              kb / 1024.0, status_kb(pid, "RssAnon") / 1024.0, status_kb(pid, "RssFile") / 1024.0);
  std::fflush(stdout);
  return kb;
}

bool wait_until(const auto& done, std::chrono::milliseconds limit,
                std::chrono::milliseconds every = std::chrono::milliseconds(20)) {
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(every);
  }
  return done();
}

size_t png_count(const fs::path& folder) {
  size_t n = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec))
    if (e.path().extension() == ".png") ++n;
  return n;
}

// The last file written in `folder`: the history's pictures are all older.
fs::path newest_png(const fs::path& folder) {
  fs::path out;
  fs::file_time_type newest{};
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    if (e.path().extension() != ".png") continue;
    const auto t = e.last_write_time(ec);
    if (!ec && (out.empty() || t > newest)) {
      out = e.path();
      newest = t;
    }
  }
  return out;
}

// The figures of one history of `entries`, on a desktop of its own.
struct Figures {
  long idle_kb = 0;
  long captured_kb = 0;
  long open_kb = 0;
  long closed_kb = 0;
};

std::optional<Figures> measure(int entries, const std::string& exe, const fs::path& home) {
  test_support::PrivateXServer server{"1920x1080x24"};
  test_support::Openbox wm;
  bench_util::point_home_at(home);
  const fs::path shots = home / "Pictures" / "Glimara";
  const fs::path picture = home / "shot.png";
  {
    QImage img(1280, 800, QImage::Format_RGB32);
    for (int y = 0; y < img.height(); ++y) {
      auto* row = reinterpret_cast<QRgb*>(img.scanLine(y));
      for (int x = 0; x < img.width(); ++x)
        row[x] = ((x / 32 + y / 24) % 3 == 0) ? qRgb(240, 240, 244) : qRgb(40 + x % 200, 60 + y % 150, 120);
    }
    img.save(QString::fromStdString(picture.string()), "PNG");
  }
  std::printf("history_memory: a history of %d entries\n", entries);
  std::fflush(stdout);
  if (!bench_history::make_history(shots, picture, entries)) {
    std::fprintf(stderr, "history_memory: the history could not be written\n");
    return std::nullopt;
  }
  {
    orvel_app::settings::Settings s;
    s.advanced.verbose_log = true;
    s.general.permissions_prompted = true;
    s.screenshot.takeover_prompted = true;
    s.screenshot.save_dir = shots.string();
    if (!s.save()) {
      std::fprintf(stderr, "history_memory: the settings could not be written\n");
      return std::nullopt;
    }
  }
  const fs::path log = home / ".state" / "Glimara" / "glimara.log";
  const pid_t app = bench_util::spawn_logged({exe}, home / "app.txt");
  const auto fail = [&](const char* what) -> std::optional<Figures> {
    std::fprintf(stderr, "history_memory: %s\n%s\n", what, bench_util::read_all(log).c_str());
    if (app > 0) {
      ::kill(app, SIGTERM);
      ::waitpid(app, nullptr, 0);
    }
    return std::nullopt;
  };
  if (app <= 0 ||
      !wait_until(
          [&] { return bench_util::read_all(log).find("---- app launched ----") != std::string::npos; }, 60s))
    return fail("the application did not start");
  const auto send = [&](const std::string& link) {
    const pid_t second = bench_util::spawn_logged({exe, link}, home / "second.txt");
    if (second > 0) ::waitpid(second, nullptr, 0);
  };
  Figures f;
  std::this_thread::sleep_for(3s);
  f.idle_kb = report("idle", app);

  // The capture, then the pause in which its entry goes into the index.
  const size_t before = png_count(shots);
  send("glimara://capture-fullscreen?action=save");
  if (!wait_until([&] { return png_count(shots) > before; }, 60s)) return fail("the capture never arrived");
  report("the capture's file written", app);
  const std::string name = newest_png(shots).filename().string();
  const fs::path index = shots / ScreenshotLibrary::kIndexName;
  // The index is long: read now and then.
  if (!wait_until([&] { return bench_util::read_all(index).find(name) != std::string::npos; }, 60s, 500ms))
    return fail("the index never took the capture");
  // The shot kept as the latest is packed once nothing happens for a few
  // seconds: what stays after that is what the capture costs.
  std::this_thread::sleep_for(6s);
  f.captured_kb = report("after the first capture", app);

  send("glimara://open-history");
  std::string window;
  if (!wait_until(
          [&] { return !(window = visible_window("Screenshot History", home / "search.txt")).empty(); }, 60s))
    return fail("History did not open");
  // Its first rows and their thumbnails, as a user looks at them.
  std::this_thread::sleep_for(5s);
  f.open_kb = report("History open", app);
  run_tool({"xdotool", "windowactivate", "--sync", window, "key", "alt+F4"}, home / "close.txt");
  if (!wait_until([&] { return visible_window("Screenshot History", home / "search.txt").empty(); }, 30s))
    return fail("History did not close");
  std::this_thread::sleep_for(5s);
  f.closed_kb = report("History closed", app);
  ::kill(app, SIGTERM);
  ::waitpid(app, nullptr, 0);
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  const int entries = argc > 1 ? std::max(2, std::atoi(argv[1])) : 100000;
  const std::string exe = argc > 2 ? argv[2] : GLIMARA_EXE;
  const fs::path root = bench_util::private_dir();
  // The same steps with a history of one entry: what the capture and the
  // window cost by themselves.
  const auto small = measure(1, exe, root / "small");
  const auto large = measure(entries, exe, root / "large");
  std::error_code ec;
  fs::remove_all(root, ec);
  if (!small || !large) {
    bench_goal::unmeasured("history memory (see above)");
    return 2;
  }
  std::printf(
      "history_memory: the first capture adds %.1f MB with 1 entry, %.1f MB with %d; History holds %.1f MB "
      "with 1 entry open, %.1f MB with %d\n",
      (small->captured_kb - small->idle_kb) / 1024.0, (large->captured_kb - large->idle_kb) / 1024.0, entries,
      (small->open_kb - small->captured_kb) / 1024.0, (large->open_kb - large->captured_kb) / 1024.0,
      entries);
  bench_goal::report(large->captured_kb - large->idle_kb < 10 * 1024,
                     "the first capture with %d entries adds %.1f MB (< 10)", entries,
                     (large->captured_kb - large->idle_kb) / 1024.0);
  bench_goal::report(large->open_kb < 120 * 1024,
                     "resident while History of %d entries is open: %.1f MB (< 120)", entries,
                     large->open_kb / 1024.0);
  bench_goal::report(large->closed_kb < 70 * 1024, "resident once History closed: %.1f MB (< 70)",
                     large->closed_kb / 1024.0);
  return 0;
}
