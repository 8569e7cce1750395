// What a take costs in memory, all of it: the application and its movie
// encoder together (proportional set size, PSS, so that the frame ring both
// map is counted once), sampled through a take of the whole screen while
// text scrolls over all of it (every frame differs, as a user's screen
// does), at 1920x1080 and at 3840x2160. Beside it, the same screen recorded
// for as long by ffmpeg (x11grab into libx265 at the preset this machine's
// takes use), sampled the same way.
//
// The take is started by "glimara://record-fullscreen?display=1" and
// stopped with the record bar's Stop button, as a user does, on a private
// Xvfb with openbox, glimara with default settings but no countdown and no
// sound.
//
// Usage: bench_take_memory [seconds] [glimara executable]
// Prints, for each size, the highest and the mean PSS of the take and of
// ffmpeg, and their ratio. Goal: the take's highest PSS within 1.25x of
// ffmpeg's at both sizes.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/settings/settings.hpp"
#include "base/cores.hpp"
#include "interfaces/hevc/hevc_encoder_params.hpp"
#include "support/bench_util.hpp"
#include "support/goals.hpp"
#include "support/openbox.hpp"
#include "support/recording_load.hpp"
#include "support/scrolling_screen.hpp"
#include "support/x_server.hpp"

using bench_util::run_tool;
using bench_util::visible_window;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The PSS of one process in kB; 0 once it is gone.
long pss_kb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("Pss:", 0) == 0) return std::stol(line.substr(4));
  return 0;
}

// The processes whose parent is `pid`.
std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string line;
    if (!std::getline(in, line)) continue;
    const auto close = line.rfind(')');
    if (close == std::string::npos || close + 2 > line.size()) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t parent = -1;
    rest >> state >> parent;
    if (parent == pid && state != 'Z') out.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return out;
}

// The PSS of `pid` and every process below it, in kB.
long tree_pss_kb(pid_t pid) {
  long total = pss_kb(pid);
  for (pid_t child : children_of(pid)) total += tree_pss_kb(child);
  return total;
}

// The highest and the mean of the samples taken every 200 ms for `length`.
struct Samples {
  long peak_kb = 0;
  double mean_kb = 0;
};

Samples sample(pid_t pid, std::chrono::seconds length) {
  Samples s;
  long sum = 0;
  int n = 0;
  const auto end = Clock::now() + length;
  while (Clock::now() < end) {
    const long kb = tree_pss_kb(pid);
    s.peak_kb = std::max(s.peak_kb, kb);
    sum += kb;
    ++n;
    std::this_thread::sleep_for(200ms);
  }
  s.mean_kb = n > 0 ? static_cast<double>(sum) / n : 0;
  return s;
}

bool wait_until(const auto& done, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

// The application's take of the whole screen; none when it failed (said on stderr).
std::optional<Samples> measure_take(const std::string& exe, const fs::path& home,
                                    std::chrono::seconds length) {
  bench_util::point_home_at(home);
  fs::create_directories(home / "Recordings");
  orvel_app::settings::Settings s;
  s.advanced.verbose_log = true;
  s.advanced.recordings_folder = home / "Recordings";
  s.general.permissions_prompted = true;
  s.recording.countdown_secs = 0;
  s.recording.sys_audio = false;
  s.recording.sys_audio_mode = orvel_app::settings::SystemAudioMode::Off;
  s.screenshot.takeover_prompted = true;
  if (!s.save()) return std::nullopt;
  const fs::path log = home / ".state" / "Glimara" / "glimara.log";
  const pid_t app = bench_util::spawn_logged({exe}, home / "app.txt");
  const auto logged = [&](const char* line) {
    return bench_util::read_all(log).find(line) != std::string::npos;
  };
  const auto end_app = [&] {
    ::kill(app, SIGTERM);
    ::waitpid(app, nullptr, 0);
  };
  if (app <= 0 || !wait_until([&] { return logged("---- app launched ----"); }, 60s)) {
    std::fprintf(stderr, "take_memory: the application did not start\n%s\n",
                 bench_util::read_all(home / "app.txt").c_str());
    if (app > 0) end_app();
    return std::nullopt;
  }
  const pid_t animator = bench_util::start_animator();
  const pid_t second =
      bench_util::spawn_logged({exe, "glimara://record-fullscreen?display=1"}, home / "link.txt");
  if (second > 0) ::waitpid(second, nullptr, 0);
  std::string bar;
  if (!wait_until([&] { return logged("begin_recording: live ready"); }, 60s) ||
      !wait_until([&] { return !(bar = visible_window("Orvel Record Bar", home / "search.txt")).empty(); },
                  30s)) {
    std::fprintf(stderr, "take_memory: the take did not start\n%s\n", bench_util::read_all(log).c_str());
    bench_util::stop_animator(animator);
    end_app();
    return std::nullopt;
  }
  const Samples take = sample(app, length);
  bench_util::stop_animator(animator);
  run_tool({"xdotool", "getwindowgeometry", "--shell", bar}, home / "geometry.txt");
  const std::string g = bench_util::read_all(home / "geometry.txt");
  const auto field = [&](const char* key) {
    const size_t at = g.find(key);
    return at == std::string::npos ? 0 : std::atoi(g.c_str() + at + std::strlen(key));
  };
  run_tool({"xdotool", "mousemove", std::to_string(field("X=") + field("WIDTH=") - 10 - 2 * 40 - 16),
            std::to_string(field("Y=") + field("HEIGHT=") / 2), "click", "1"},
           home / "click.txt");
  const bool saved = wait_until([&] { return logged("present_saved_recording_light"); }, 300s);
  end_app();
  if (!saved) {
    std::fprintf(stderr, "take_memory: the take was not saved\n");
    return std::nullopt;
  }
  return take;
}

// ffmpeg recording the same screen for as long.
std::optional<Samples> measure_ffmpeg(int width, int height, const fs::path& home,
                                      std::chrono::seconds length) {
  const char* display = std::getenv("DISPLAY");
  const std::string preset =
      orvel_capture::native::x265_preset_for(width, height, 60, static_cast<int>(orvel_base::usable_cores()));
  const pid_t animator = bench_util::start_animator();
  const pid_t ffmpeg = bench_util::spawn_logged({"ffmpeg",
                                                 "-v",
                                                 "error",
                                                 "-y",
                                                 "-f",
                                                 "x11grab",
                                                 "-framerate",
                                                 "60",
                                                 "-video_size",
                                                 std::to_string(width) + "x" + std::to_string(height),
                                                 "-i",
                                                 display ? display : ":0",
                                                 "-c:v",
                                                 "libx265",
                                                 "-preset",
                                                 preset,
                                                 "-x265-params",
                                                 "log-level=error",
                                                 "-t",
                                                 std::to_string(length.count() + 3),
                                                 (home / "ffmpeg.mp4").string()},
                                                home / "ffmpeg.txt");
  if (ffmpeg <= 0) {
    bench_util::stop_animator(animator);
    return std::nullopt;
  }
  // Its start (libraries, x265's set-up) is not part of the comparison.
  std::this_thread::sleep_for(1s);
  const Samples s = sample(ffmpeg, length);
  int status = 0;
  ::waitpid(ffmpeg, &status, 0);
  bench_util::stop_animator(animator);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "take_memory: ffmpeg failed\n%s\n",
                 bench_util::read_all(home / "ffmpeg.txt").c_str());
    return std::nullopt;
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--animate") == 0) return bench_util::animate_scrolling_text();
  const auto length = std::chrono::seconds(argc > 1 ? std::max(2, std::atoi(argv[1])) : 12);
  const std::string exe = argc > 2 ? argv[2] : GLIMARA_EXE;
  const struct {
    int width;
    int height;
  } sizes[] = {{1920, 1080}, {3840, 2160}};
  // Each take's home lies where the first was made: a take points the
  // runtime folder into its own home, which goes with it.
  const fs::path homes = bench_util::private_dir();
  int round = 0;
  for (const auto& size : sizes) {
    const std::string name = std::to_string(size.width) + "x" + std::to_string(size.height);
    std::optional<Samples> take;
    std::optional<Samples> ffmpeg;
    {
      test_support::PrivateXServer server{name + "x24"};
      test_support::Openbox wm;
      const fs::path home = homes / std::to_string(++round);
      fs::create_directories(home);
      take = measure_take(exe, home, length);
      ffmpeg = measure_ffmpeg(size.width, size.height, home, length);
      std::error_code ec;
      fs::remove_all(home, ec);
    }
    if (!take || !ffmpeg) {
      bench_goal::unmeasured("take memory at %s (see above)", name.c_str());
      continue;
    }
    const double ratio =
        static_cast<double>(take->peak_kb) / static_cast<double>(std::max(ffmpeg->peak_kb, 1L));
    std::printf(
        "take_memory: %s take: PSS highest %.1f MB, mean %.1f MB; ffmpeg: highest %.1f MB, mean %.1f MB\n",
        name.c_str(), take->peak_kb / 1024.0, take->mean_kb / 1024.0, ffmpeg->peak_kb / 1024.0,
        ffmpeg->mean_kb / 1024.0);
    bench_goal::report(ratio <= 1.25, "%s take at %.2fx ffmpeg's PSS (within 1.25x)", name.c_str(), ratio);
  }
  std::error_code ec;
  fs::remove_all(homes, ec);
  return 0;
}
