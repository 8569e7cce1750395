// The peak memory of the running application over four opens of a shot
// package of 9000 x 9000 (309 MiB decoded, a few kilobytes stored): four
// restore-recently-closed links (overlays) and four links that open it in
// the editor, each in a fresh start of the program. The peak (VmHWM) is
// read once the windows that fit stand and the others were refused.
//
//   bench_large_package_opens
//
// Run it with a display, e.g. under scripts/test-env.sh. Goal: the peak
// stays within the decoding budget (384 MiB) and the windows budget
// (640 MiB) together, above the idle application.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "app/document/shot_package.hpp"
#include "app/history/library.hpp"
#include "support/bench_util.hpp"
#include "support/goals.hpp"
#include "support/process.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

long status_kib(pid_t pid, const char* field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
  return -1;
}

size_t count(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// Reads the program's log until `done` holds of it; false after `limit`.
template <class Done>
bool read_until(const fs::path& log, std::string& seen, Done done, std::chrono::milliseconds limit) {
  const auto deadline = bench_process::Clock::now() + limit;
  while (true) {
    std::ifstream in(log);
    seen.assign(std::istreambuf_iterator<char>(in), {});
    if (done(seen)) return true;
    if (bench_process::Clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
}

}  // namespace

int main() {
  bench_process::print_load();
  const std::string exe = bench_process::exe(GLIMARA_EXE);
  const fs::path root = bench_util::private_dir();
  const fs::path shots = root / "home" / "Pictures" / "Glimara";
  fs::create_directories(shots);
  // The package as the editor saves one: a flat grey picture of 9000 x 9000.
  orvel_app::ShotPackageContent content;
  content.base_width = 9000;
  content.base_height = 9000;
  std::vector<uint8_t> grey(size_t{9000} * 9000 * 4, 0x80);
  content.base_image = grey;
  const auto saved = orvel_app::shot_package::save_shot_package(shots / "large.snip", content);
  grey = {};
  if (!saved) {
    std::printf("could not write the package\n");
    return 1;
  }
  orvel_app::history::ShotEntry e;
  e.path = *saved;
  e.created_unix = static_cast<uint64_t>(std::time(nullptr));
  e.width = 9000;
  e.height = 9000;
  (void)orvel_app::history::ScreenshotLibrary::read(shots, 30).record(e);
  std::printf("package: %s, %ju bytes\n", saved->c_str(), static_cast<uintmax_t>(fs::file_size(*saved)));

  struct Way {
    const char* name;
    std::string url;
    std::string route;
  };
  const Way ways[] = {
      {"restore-recently-closed", "glimara://restore-recently-closed", "restore-recently-closed"},
      {"open-annotate", "glimara://open-annotate?filepath=" + saved->string(), "link"},
  };
  const long budgets_kib = (384 + 640) * 1024;
  for (const Way& w : ways) {
    const auto env = bench_process::home_env(root / "home");
    bench_process::Proc p = bench_process::spawn({exe}, env);
    std::string seen;
    if (p.pid < 0 || !bench_process::wait_for(p.err, seen, "---- app launched ----", 20s)) {
      std::printf("%s: the program did not start\n", w.name);
      bench_process::stop(p);
      continue;
    }
    std::this_thread::sleep_for(1s);
    const long idle = status_kib(p.pid, "VmRSS:");
    const fs::path log = root / "home" / ".state" / "Glimara" / "glimara.log";
    const std::string asked = "opening: " + w.route + " " + saved->string();
    const auto t0 = bench_process::Clock::now();
    for (int i = 1; i <= 4; ++i) {
      bench_process::Proc link = bench_process::spawn({exe, w.url}, env);
      (void)read_until(
          log, seen, [&](const std::string& s) { return count(s, asked) >= size_t(i); }, 60s);
      bench_process::stop(link);
    }
    // Every open decided: decoded, or refused for room.
    const bool decided = read_until(
        log, seen,
        [&](const std::string& s) {
          return count(s, asked + ": 9000x9000 decoded") + count(s, asked + " refused") >= 4;
        },
        120s);
    const double ms = bench_process::ms_since(t0);
    std::this_thread::sleep_for(2s);  // what the windows make of it meanwhile
    const long peak = status_kib(p.pid, "VmHWM:");
    std::printf("%s x4: %zu opened, %zu refused in %.0f ms%s; idle %ld MiB, peak %ld MiB\n", w.name,
                count(seen, asked + ": 9000x9000 decoded"), count(seen, asked + " refused"), ms,
                decided ? "" : " (not all decided)", idle / 1024, peak / 1024);
    bench_goal::report(peak < idle + budgets_kib, "%s x4: peak %ld MiB within idle + budgets %ld MiB", w.name,
                       peak / 1024, (idle + budgets_kib) / 1024);
    bench_process::stop(p);
    fs::remove(log);
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
