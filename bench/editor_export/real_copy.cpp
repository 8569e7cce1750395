#include "bench/editor_export/real_copy.hpp"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QtGui/QImage>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>

#include "app/screenshot/bg_presets.hpp"
#include "app/screenshot/image_io.hpp"
#include "app/settings/settings.hpp"
#include "bench/editor_export/clipboard_reader.hpp"
#include "support/bench_util.hpp"
#include "support/openbox.hpp"
#include "support/x_server.hpp"
#include "support/x_session.hpp"

extern char** environ;

namespace bench_copy {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

// Runs a tool to its end; its output, or none when it failed.
std::optional<std::string> tool(const std::vector<std::string>& args, const fs::path& scratch) {
  fs::remove(scratch);
  const pid_t pid = bench_util::spawn_logged(args, scratch);
  int status = 0;
  if (pid <= 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return std::nullopt;
  return bench_util::read_all(scratch);
}

// The processor time of the process `pid` so far, all its threads, ms.
double cpu_ms_of(pid_t pid) {
  const std::string stat = bench_util::read_all("/proc/" + std::to_string(pid) + "/stat");
  const size_t end = stat.rfind(')');
  if (end == std::string::npos) return 0;
  std::istringstream rest(stat.substr(end + 2));
  std::string field;
  double ticks = 0;
  // Fields 14 and 15: user and system time, counted from field 3 on.
  for (int i = 3; i <= 15 && rest >> field; ++i)
    if (i >= 14) ticks += std::stod(field);
  return ticks * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The application, stopped at the end.
struct App {
  pid_t pid = -1;
  ~App() { stop(); }
  void stop() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
    pid = -1;
  }
};

}  // namespace

bool measure_real_copy(const std::string& exe, const std::vector<uint8_t>& bgra, uint32_t w, uint32_t h,
                       int runs, CopyFigures& out, const std::optional<orvel_app::BackgroundStyle>& look) {
  // The application on the first two cores this process may use, the
  // reader and the input on a third when there is one.
  // GLIMARA_BENCH_APP_CORES ("10,11") names the application's cores
  // instead, on a machine shared with others whose work sits on the first.
  const std::vector<int> cores = bench_util::allowed_cores();
  std::vector<int> app_cores(cores.begin(), cores.begin() + std::min<size_t>(2, cores.size()));
  if (const char* named = std::getenv("GLIMARA_BENCH_APP_CORES")) {
    std::vector<int> chosen;
    for (const char* at = named; *at != '\0';) {
      char* end = nullptr;
      const long core = std::strtol(at, &end, 10);
      if (end == at) break;
      if (std::find(cores.begin(), cores.end(), core) != cores.end())
        chosen.push_back(static_cast<int>(core));
      at = *end == ',' ? end + 1 : end;
    }
    if (!chosen.empty()) app_cores = chosen;
  }
  std::vector<int> own_cores;
  for (int c : cores)
    if (std::find(app_cores.begin(), app_cores.end(), c) == app_cores.end()) own_cores.push_back(c);
  if (own_cores.empty()) own_cores = cores;
  // The X server and the window manager stay off the application's cores too.
  if (std::getenv("GLIMARA_BENCH_APP_CORES") != nullptr) bench_util::pin_to(own_cores);
  out.app_cores = app_cores.size();
  // This process goes back to every core it had when the run ends: a run
  // after this one (the copy with a look) would otherwise find one core
  // and hold the application to it.
  struct Restore {
    const std::vector<int>& cores;
    ~Restore() { bench_util::pin_to(cores); }
  } restore{cores};
  test_support::PrivateXServer server{std::to_string(w) + "x" + std::to_string(h) + "x24"};
  test_support::Openbox wm;
  // A run before this one pointed the runtime folder into its own home,
  // which it removed.
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && !fs::is_directory(runtime))
    unsetenv("XDG_RUNTIME_DIR");
  const fs::path home = bench_util::private_dir();
  bench_util::point_home_at(home);
  unsetenv("QT_QPA_PLATFORM");
  {
    orvel_app::settings::Settings s;
    s.advanced.verbose_log = true;
    s.general.permissions_prompted = true;
    s.screenshot.takeover_prompted = true;
    if (!s.save()) {
      std::fprintf(stderr, "copy: the settings could not be written\n");
      return false;
    }
  }
  if (look) {
    // The user's default look, which every new editor opens with.
    namespace presets = orvel_app::shot_bg_preset;
    const fs::path folder = presets::presets_folder();
    const auto preset = presets::create_preset_in(folder, "Bench", look, std::nullopt, std::nullopt, {},
                                                  std::nullopt, look->canvas_radius);
    if (!preset || !presets::set_default_preset_in(folder, preset->id)) {
      std::fprintf(stderr, "copy: the look could not be written\n");
      return false;
    }
  }
  const fs::path shot = home / "shot.png";
  if (!orvel_app::screenshot::save_image(shot, bgra, w, h, 0, 90)) {
    std::fprintf(stderr, "copy: the shot could not be written\n");
    return false;
  }
  const fs::path log = home / ".state" / "Glimara" / "glimara.log";
  const auto fail = [&](const char* what) {
    std::fprintf(stderr, "copy: %s\n%s\n%s\n", what, bench_util::read_all(home / "app.txt").c_str(),
                 bench_util::read_all(log).c_str());
    return false;
  };

  App app;
  bench_util::pin_to(app_cores);
  app.pid = bench_util::spawn_logged({exe}, home / "app.txt");
  bench_util::pin_to(own_cores);
  if (app.pid <= 0 ||
      !wait_until(
          [&] { return bench_util::read_all(log).find("---- app launched ----") != std::string::npos; }, 60s))
    return fail("the application did not start");
  tool({exe, "glimara://open-annotate?filepath=" + shot.string()}, home / "second.txt");

  std::string window;
  if (!wait_until(
          [&] {
            auto found =
                tool({"xdotool", "search", "--onlyvisible", "--name", "^Annotate$"}, home / "search.txt");
            window = found ? found->substr(0, found->find('\n')) : "";
            return !window.empty();
          },
          60s))
    return fail("no editor window showed");
  tool({"xdotool", "windowactivate", "--sync", window}, home / "activate.txt");
  const std::optional<std::string> geometry =
      tool({"xdotool", "getwindowgeometry", "--shell", window}, home / "geometry.txt");
  if (!geometry) return fail("the editor's window has no geometry");
  const auto field = [&](const char* key) {
    const size_t at = geometry->find(key);
    return at == std::string::npos ? 0 : std::atoi(geometry->c_str() + at + std::strlen(key));
  };
  const int wx = field("X="), wy = field("Y="), ww = field("WIDTH="), wh = field("HEIGHT=");
  // The editor draws the shot before it takes strokes.
  std::this_thread::sleep_for(1s);

  // Highlighter strokes across the middle of the canvas, as a user marks
  // lines of text.
  bench_util::Input input;
  input.move(wx + ww / 2, wy + wh / 2);
  input.sync();
  input.key(XK_h, true);
  input.key(XK_h, false);
  input.sync();
  std::this_thread::sleep_for(200ms);
  for (int i = 0; i < 6; ++i) {
    const int y = wy + wh * (30 + 7 * i) / 100;
    input.move(wx + ww * 25 / 100, y);
    input.button(true);
    for (int s = 1; s <= 10; ++s) {
      input.move(wx + ww * (25 + 3 * s) / 100, y + (s % 2));
      std::this_thread::sleep_for(15ms);
    }
    input.button(false);
    input.sync();
    std::this_thread::sleep_for(150ms);
  }
  input.key(XK_Escape, true);
  input.key(XK_Escape, false);
  input.sync();
  std::this_thread::sleep_for(500ms);

  // For a look inside: GLIMARA_BENCH_PERF names a folder where perf records
  // the application during the copies.
  pid_t perf = 0;
  if (const char* perf_dir = std::getenv("GLIMARA_BENCH_PERF")) {
    const fs::path data = fs::path(perf_dir) / (look ? "copy-look.data" : "copy.data");
    perf = bench_util::spawn_logged(
        {"perf", "record", "-g", "-F", "2000", "-p", std::to_string(app.pid), "-o", data.string()},
        fs::path(perf_dir) / "perf.txt");
  }
  struct EndPerf {
    pid_t pid;
    ~EndPerf() {
      if (pid <= 0) return;
      ::kill(pid, SIGINT);
      ::waitpid(pid, nullptr, 0);
    }
  } end_perf{perf};
  bench_clip::ClipboardReader reader;
  for (int i = 0; i < runs; ++i) {
    reader.take();
    // The toast and the work of the copy before have ended.
    std::this_thread::sleep_for(700ms);
    const double cpu0 = cpu_ms_of(app.pid);
    const auto t0 = Clock::now();
    input.key(XK_Control_L, true);
    input.key(XK_c, true);
    input.key(XK_c, false);
    input.key(XK_Control_L, false);
    if (!reader.wait_for_other_owner(30s)) return fail("Ctrl+C put nothing on the clipboard");
    const auto offered = Clock::now();
    std::optional<std::string> png = reader.read("image/png", 30s);
    const auto whole = Clock::now();
    if (!png || png->size() < 8 || png->compare(0, 8, "\x89PNG\r\n\x1a\n") != 0)
      return fail("the clipboard's image/png is no PNG");
    out.cpu_ms.push_back(cpu_ms_of(app.pid) - cpu0);
    out.offered_ms.push_back(ms_between(t0, offered));
    out.whole_ms.push_back(ms_between(t0, whole));
    out.png_bytes = png->size();
    if (i == 0) {
      const QImage img =
          QImage::fromData(reinterpret_cast<const uchar*>(png->data()), int(png->size()), "PNG")
              .convertToFormat(QImage::Format_ARGB32);
      if (look) {
        // The shot on its background: a canvas larger than the shot.
        if (img.width() <= int(w) || img.height() <= int(h)) return fail("the copied PNG shows no look");
        continue;
      }
      if (img.width() != int(w) || img.height() != int(h))
        return fail("the copied PNG is not the shot's size");
      for (uint32_t y = 0; y < h; ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(img.constScanLine(int(y)));
        const auto* src = reinterpret_cast<const uint32_t*>(bgra.data()) + size_t{y} * w;
        for (uint32_t x = 0; x < w; ++x) out.annotated_pixels += row[x] != src[x];
      }
    }
  }
  app.stop();
  std::error_code ec;
  fs::remove_all(home, ec);
  return true;
}

}  // namespace bench_copy
