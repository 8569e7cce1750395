// Resident memory of the running application as a user drives it: a private
// 1920x1080 Xvfb with openbox, glimara with default settings, and each
// request a link that a second process hands to the running instance.
//
// First a hundred takes of the whole screen while text scrolls over all of it
// (every frame differs, as a user's screen does; started by "glimara://record-
// fullscreen?display=1", stopped with the record bar's Stop button), then full-screen
// captures saved by "glimara://capture-fullscreen?action=save", the links
// sent one after another as a script sends them, without waiting for the
// shots. Then the default capture, shown in an overlay that closes itself.
//
// Usage: bench_memory_growth [captures] [take seconds] [takes] [glimara executable]
// Prints the resident size (VmRSS) when idle, after each take (and how long
// each took to start), the growth per take (the least-squares slope from the
// fifth take on), after the captures and once their windows closed.
// Goals: a finished take gives its memory back (idle under 60 MB after five
// takes, and after a hundred within 1 MB of after five: a tray instance that
// lives for weeks does not grow with its takes), under 120 MB after 300
// captures, and idle under 60 MB once the windows are closed.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/settings/settings.hpp"
#include "support/bench_util.hpp"
#include "support/goals.hpp"
#include "support/openbox.hpp"
#include "support/recording_load.hpp"
#include "support/scrolling_screen.hpp"
#include "support/x_server.hpp"

extern char** environ;

using bench_util::run_tool;
using bench_util::visible_window;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

long status_kb(pid_t pid, const char* field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  const std::string prefix = std::string(field) + ":";
  for (std::string line; std::getline(in, line);)
    if (line.rfind(prefix, 0) == 0) return std::stol(line.substr(prefix.size()));
  return -1;
}

size_t png_count(const fs::path& folder) {
  size_t n = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec))
    if (e.path().extension() == ".png") ++n;
  return n;
}

bool wait_until(const auto& done, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

void report(const char* when, pid_t pid) {
  std::printf("memory_growth: %-28s resident %6.1f MB (anonymous %5.1f, files %5.1f, shared %4.1f MB)\n",
              when, status_kb(pid, "VmRSS") / 1024.0, status_kb(pid, "RssAnon") / 1024.0,
              status_kb(pid, "RssFile") / 1024.0, status_kb(pid, "RssShmem") / 1024.0);
  std::fflush(stdout);
}

size_t count_in(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size()))
    ++n;
  return n;
}

// The least-squares slope of `ys` over their positions 0, 1, 2...: the
// growth from one sample to the next that the noise of single ones hides.
double slope(const std::vector<double>& ys) {
  const size_t n = ys.size();
  if (n < 2) return 0;
  const double mean_x = static_cast<double>(n - 1) / 2;
  double mean_y = 0;
  for (double y : ys) mean_y += y / static_cast<double>(n);
  double num = 0;
  double den = 0;
  for (size_t i = 0; i < n; ++i) {
    const double dx = static_cast<double>(i) - mean_x;
    num += dx * (ys[i] - mean_y);
    den += dx * dx;
  }
  return num / den;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--animate") == 0) return bench_util::animate_scrolling_text();
  const int captures = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
  const int take_secs = argc > 2 ? std::max(0, std::atoi(argv[2])) : 3;
  constexpr int kFirstTakes = 5;
  const int takes = argc > 3 ? std::max(kFirstTakes, std::atoi(argv[3])) : 100;
  // Another build to compare with, such as one from before a change.
  const std::string exe = argc > 4 ? argv[4] : GLIMARA_EXE;
  test_support::PrivateXServer server{"1920x1080x24"};
  test_support::Openbox wm;
  const fs::path home = bench_util::private_dir();
  bench_util::point_home_at(home);
  fs::create_directories(home / "Recordings");
  {
    // Defaults, but takes that start at once, without the desktop's sound.
    orvel_app::settings::Settings s;
    s.advanced.verbose_log = true;
    s.advanced.recordings_folder = home / "Recordings";
    s.general.permissions_prompted = true;
    s.recording.countdown_secs = 0;
    s.recording.sys_audio = false;
    s.recording.sys_audio_mode = orvel_app::settings::SystemAudioMode::Off;
    s.screenshot.takeover_prompted = true;
    if (!s.save()) {
      std::fprintf(stderr, "memory_growth: the settings could not be written\n");
      return 2;
    }
  }
  const fs::path log = home / ".state" / "Glimara" / "glimara.log";
  const fs::path shots = home / "Pictures" / "Glimara";

  const pid_t app = bench_util::spawn_logged({exe}, home / "app.txt");
  if (app <= 0 ||
      !wait_until(
          [&] { return bench_util::read_all(log).find("---- app launched ----") != std::string::npos; },
          60s)) {
    std::fprintf(stderr, "memory_growth: the application did not start\n%s\n",
                 bench_util::read_all(home / "app.txt").c_str());
    return 2;
  }
  const auto fail = [&](const char* what) {
    std::fprintf(stderr, "memory_growth: %s\n%s\n", what, bench_util::read_all(log).c_str());
    ::kill(app, SIGTERM);
    ::waitpid(app, nullptr, 0);
    return 2;
  };
  const auto send = [&](const std::string& link) {
    const pid_t second = bench_util::spawn_logged({exe, link}, home / "second.txt");
    int status = 0;
    if (second > 0) ::waitpid(second, &status, 0);
  };
  std::this_thread::sleep_for(3s);
  report("idle", app);
  const long idle_kb = status_kb(app, "VmRSS");

  // Takes, each stopped with the record bar's Stop button: the third of the
  // four round controls at its right end (32 px each, 8 apart, 10 from the
  // edge), as a user clicks it.
  long takes_kb = idle_kb;
  long first_takes_kb = idle_kb;
  // The resident size after each take from the fifth on, for the slope.
  std::vector<double> after_take_kb;
  if (take_secs > 0) {
    for (int i = 1; i <= takes; ++i) {
      // The text scrolls for the take's whole length, and stops before the
      // click: its window lies over every other, the record bar's too.
      const pid_t animator = bench_util::start_animator();
      if (animator <= 0) return fail("the scrolling text could not be started");
      // A take after the last one gave its memory back must start as fast:
      // from the link until its session is ready.
      const auto asked = Clock::now();
      send("glimara://record-fullscreen?display=1");
      if (!wait_until(
              [&] { return count_in(bench_util::read_all(log), "begin_recording: live ready") >= size_t(i); },
              60s))
        return fail("a take did not start");
      std::printf("memory_growth: take %d started %.0f ms after its link\n", i,
                  std::chrono::duration<double, std::milli>(Clock::now() - asked).count());
      std::fflush(stdout);
      std::string bar;
      if (!wait_until(
              [&] { return !(bar = visible_window("Orvel Record Bar", home / "search.txt")).empty(); }, 30s))
        return fail("the record bar did not show");
      std::this_thread::sleep_for(std::chrono::seconds(take_secs));
      bench_util::stop_animator(animator);
      run_tool({"xdotool", "getwindowgeometry", "--shell", bar}, home / "geometry.txt");
      const std::string g = bench_util::read_all(home / "geometry.txt");
      const auto field = [&](const char* key) {
        const size_t at = g.find(key);
        return at == std::string::npos ? 0 : std::atoi(g.c_str() + at + std::strlen(key));
      };
      const int x = field("X=") + field("WIDTH=") - 10 - 2 * 40 - 16;
      const int y = field("Y=") + field("HEIGHT=") / 2;
      run_tool({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"},
               home / "click.txt");
      if (!wait_until(
              [&] {
                return count_in(bench_util::read_all(log), "present_saved_recording_light") >= size_t(i);
              },
              120s))
        return fail("a take did not end");
      // The take's files are written and the bar is back.
      std::this_thread::sleep_for(5s);
      report(("after take " + std::to_string(i) + " of " + std::to_string(take_secs) + " s").c_str(), app);
      if (i == kFirstTakes) first_takes_kb = status_kb(app, "VmRSS");
      if (i >= kFirstTakes) after_take_kb.push_back(static_cast<double>(status_kb(app, "VmRSS")));
    }
    takes_kb = status_kb(app, "VmRSS");
  }

  // Links one after another, each handed on without waiting for its shot.
  const auto t0 = Clock::now();
  for (int i = 1; i <= captures; ++i) {
    send("glimara://capture-fullscreen?action=save");
    if (i % 50 == 0) report(("after " + std::to_string(i) + " links").c_str(), app);
  }
  if (!wait_until([&] { return png_count(shots) >= static_cast<size_t>(captures); }, 600s))
    return fail("the captures never all reached the folder");
  const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  std::this_thread::sleep_for(5s);
  report("after the captures and 5 s", app);
  const long last_kb = status_kb(app, "VmRSS");

  // The default capture: saved, copied and shown in an overlay, which
  // closes itself 8 s after its shot.
  send("glimara://capture-fullscreen");
  if (!wait_until([&] { return png_count(shots) > static_cast<size_t>(captures); }, 60s))
    return fail("the last capture never reached the folder");
  std::this_thread::sleep_for(15s);
  report("its overlay closed", app);
  const long end_kb = status_kb(app, "VmRSS");
  std::printf("memory_growth: %d captures in %.1f s; resident %.1f MB idle\n", captures, secs,
              idle_kb / 1024.0);
  if (take_secs > 0) {
    bench_goal::report(first_takes_kb < 60 * 1024, "resident after %d takes of %d s: %.1f MB (< 60 MB)",
                       kFirstTakes, take_secs, first_takes_kb / 1024.0);
    std::printf("memory_growth: growth per take from take %d to %d: %+.1f KB\n", kFirstTakes, takes,
                slope(after_take_kb));
    bench_goal::report(takes_kb - first_takes_kb <= 1024,
                       "resident after %d takes %.1f MB, %+.1f MB on after %d (within 1 MB)", takes,
                       takes_kb / 1024.0, (takes_kb - first_takes_kb) / 1024.0, kFirstTakes);
  } else {
    bench_goal::unmeasured("memory after takes (no takes asked for)");
  }
  bench_goal::report(last_kb < 120 * 1024, "resident 5 s after %d capture links: %.1f MB (< 120 MB)",
                     captures, last_kb / 1024.0);
  bench_goal::report(end_kb < 60 * 1024, "resident once the windows closed: %.1f MB (< 60 MB)",
                     end_kb / 1024.0);
  ::kill(app, SIGTERM);
  ::waitpid(app, nullptr, 0);
  std::error_code ec;
  fs::remove_all(home, ec);
  return 0;
}
