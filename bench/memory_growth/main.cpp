// Resident memory of the running application over many full-screen captures
// asked for by link, as a user who takes a shot every few seconds would: a
// private 1920x1080 Xvfb with openbox, glimara with default settings (the
// shot saved, copied and shown in an overlay that closes itself after 8 s),
// and for each capture a second process that hands the link
// "glimara://capture-fullscreen" to the running instance.
//
// Usage: bench_memory_growth [captures] [pause ms] [glimara executable]
// Prints the resident size (VmRSS) when idle before the first capture, then
// every 50 captures, and once the last overlay has closed. Goal: under 120 MB
// after 300 captures.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/bench_util.hpp"
#include "support/goals.hpp"
#include "support/openbox.hpp"
#include "support/x_server.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

pid_t spawn(const std::vector<std::string>& args, const fs::path& output) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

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
  std::printf("memory_growth: %-28s resident %6.1f MB (anonymous %6.1f MB)\n", when,
              status_kb(pid, "VmRSS") / 1024.0, status_kb(pid, "RssAnon") / 1024.0);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const int captures = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
  const int pause_ms = argc > 2 ? std::max(0, std::atoi(argv[2])) : 250;
  // Another build to compare with, such as one from before a change.
  const std::string exe = argc > 3 ? argv[3] : GLIMARA_EXE;
  test_support::PrivateXServer server{"1920x1080x24"};
  test_support::Openbox wm;
  const fs::path home = bench_util::private_dir();
  fs::create_directories(home / ".config" / "Glimara");
  fs::create_directories(home / "run");
  fs::permissions(home / "run", fs::perms::owner_all);
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  setenv("XDG_STATE_HOME", (home / ".state").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (home / "run").c_str(), 1);
  setenv("XDG_PICTURES_DIR", (home / "Pictures").c_str(), 1);
  std::ofstream(home / ".config" / "Glimara" / "settings.json")
      << R"({"advanced": {"verbose_log": true}, "screenshot": {"takeover_prompted": true}})";
  const fs::path log = home / ".state" / "Glimara" / "glimara.log";
  const fs::path shots = home / "Pictures" / "Glimara";

  const pid_t app = spawn({exe}, home / "app.txt");
  if (app <= 0 ||
      !wait_until([&] { return read_all(log).find("---- app launched ----") != std::string::npos; }, 60s)) {
    std::fprintf(stderr, "memory_growth: the application did not start\n%s\n",
                 read_all(home / "app.txt").c_str());
    return 2;
  }
  std::this_thread::sleep_for(3s);
  report("idle", app);
  const long idle_kb = status_kb(app, "VmRSS");

  const auto t0 = Clock::now();
  for (int i = 1; i <= captures; ++i) {
    const pid_t second = spawn({exe, "glimara://capture-fullscreen"}, home / "second.txt");
    int status = 0;
    if (second > 0) ::waitpid(second, &status, 0);
    // One capture at a time: the next link once this shot is in the folder.
    if (!wait_until([&] { return png_count(shots) >= static_cast<size_t>(i); }, 30s)) {
      std::fprintf(stderr, "memory_growth: capture %d never reached the folder\n", i);
      ::kill(app, SIGTERM);
      return 2;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
    if (i % 50 == 0) report(("after " + std::to_string(i) + " captures").c_str(), app);
  }
  const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  report("after the last capture", app);
  const long last_kb = status_kb(app, "VmRSS");
  // Every overlay closes itself 8 s after its shot.
  std::this_thread::sleep_for(10s);
  report("overlays closed", app);
  const long end_kb = status_kb(app, "VmRSS");
  std::printf("memory_growth: %d captures in %.1f s; resident %.1f MB idle\n", captures, secs,
              idle_kb / 1024.0);
  bench_goal::report(last_kb < 120 * 1024, "resident after the last of %d captures: %.1f MB (< 120 MB)",
                     captures, last_kb / 1024.0);
  bench_goal::report(end_kb < 120 * 1024, "resident once its overlays closed: %.1f MB (< 120 MB)",
                     end_kb / 1024.0);
  ::kill(app, SIGTERM);
  ::waitpid(app, nullptr, 0);
  std::error_code ec;
  fs::remove_all(home, ec);
  return 0;
}
