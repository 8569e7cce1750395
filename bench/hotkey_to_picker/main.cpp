// From the area hotkey to the area picker's frozen, dimmed screen on the X
// server, in the real application as a user keeps it running: glimara on a
// private 1920x1080 Xvfb with openbox, pinned to two cores, and the watch
// (XTest for the chord, GetImage for the pixels) on a third, the server and
// the desktop on the cores left. The chord
// travels the whole way: the global hotkeys' thread, the wake-up of the UI
// thread, the flows, the picker session, its still and its first frame,
// flushed to the server.
//
// Measured twice on the same instance: fresh, and after a day of use (20
// takes of the whole screen while text scrolls over all of it, then 300
// full-screen capture links handed on by a second process as a script sends
// them). Each round presses the chord, reads a patch of the screen every
// 0.1 ms until it shows the dim, presses Escape and waits for the screen to
// come back, then rests as a hand does between shots; nothing waits for the
// application to settle before the chord. A third row starts the
// application again on the same server and desktop after the day's use, to
// tell what the instance keeps from what the server or the machine's load
// of the moment adds. The application's windows the server draws and those
// the window manager frames (each with its own passive button grabs) are
// listed beside the resource counts.
//
// Between the two, ten full-screen captures to a file by their links, one
// at a time: the link to the whole PNG, split into the second process's
// hand-over and the instance's part.
//
// In the same run, the peer `flameshot gui` from its start to the mapping of
// its full-screen window.
//
// Usage: bench_hotkey_to_picker [rounds] [take seconds] [links] [glimara executable]
// Goals: the picker's first frame p90 under 10 ms fresh and after the day's
// use, and the median under 0.4x the peer's.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/settings/settings.hpp"
#include "support/bench_util.hpp"
#include "support/goals.hpp"
#include "support/openbox.hpp"
#include "support/recording_load.hpp"
#include "support/scrolling_screen.hpp"
#include "support/text_desktop.hpp"
#include "support/window_census.hpp"
#include "support/x_resources.hpp"
#include "support/x_server.hpp"
#include "support/x_session.hpp"

extern char** environ;

using bench_util::run_tool;
using bench_util::visible_window;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

bool wait_until(const auto& done, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

size_t count_in(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size()))
    ++n;
  return n;
}

size_t png_count(const fs::path& folder) {
  size_t n = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec))
    if (e.path().extension() == ".png") ++n;
  return n;
}

// The summed luma of a patch of the root, read with GetImage; -1 when the
// read fails.
long patch_luma(xcb_connection_t* c, xcb_window_t root, int x, int y, int side) {
  xcb_get_image_reply_t* r = xcb_get_image_reply(
      c,
      xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root, static_cast<int16_t>(x), static_cast<int16_t>(y),
                    static_cast<uint16_t>(side), static_cast<uint16_t>(side), ~0u),
      nullptr);
  if (!r) return -1;
  const uint8_t* d = xcb_get_image_data(r);
  const int n = xcb_get_image_data_length(r);
  long sum = 0;
  for (int i = 0; i + 3 < n; i += 4) sum += d[i] + 2 * d[i + 1] + d[i + 2];
  std::free(r);
  return sum;
}

// One round: the chord, the first picture of the dimmed screen, Escape and
// the screen back. Milliseconds from the chord's last key to the dim; none
// when the picker never showed.
struct Patch {
  int x = 60, y = 520, side = 48;
};

std::optional<double> picker_round(bench_util::Input& in, const Patch& p, long clear) {
  in.key(XK_Shift_L, true);
  in.key(XK_Control_L, true);
  in.sync();
  const auto t0 = Clock::now();
  in.key(XK_4, true);
  std::optional<double> ms;
  while (Clock::now() - t0 < 5s) {
    const long now = patch_luma(in.conn(), in.root(), p.x, p.y, p.side);
    // The dim darkens the patch by a good part; a partly drawn frame or a
    // window's background does not look like it.
    if (now >= 0 && now < clear * 85 / 100) {
      ms = ms_between(t0, Clock::now());
      break;
    }
    std::this_thread::sleep_for(100us);
  }
  in.key(XK_4, false);
  in.key(XK_Control_L, false);
  in.key(XK_Shift_L, false);
  in.sync();
  // Escape until the screen is clear again (a press may come before the
  // picker takes the keyboard).
  const auto t1 = Clock::now();
  while (Clock::now() - t1 < 10s) {
    in.key(XK_Escape, true);
    in.key(XK_Escape, false);
    in.sync();
    if (wait_until([&] { return patch_luma(in.conn(), in.root(), p.x, p.y, p.side) >= clear * 97 / 100; },
                   500ms))
      break;
  }
  return ms;
}

// The processor time a process has had, all its threads, in ms (the
// kernel's ticks: summed over a row of rounds, not one).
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

// The windows the server draws (mapped, and every ancestor mapped) of the
// processes in `whose`, by title: a window left shown after use, even one
// off the screen or fully see-through, is one more the window manager
// frames and binds its buttons on, and one more the server clips every
// frame against.
std::map<std::string, size_t> shown_windows(xcb_connection_t* c, xcb_window_t root,
                                            const std::vector<pid_t>& whose) {
  std::map<std::string, size_t> out;
  const std::vector<bench_util::census_detail::Client> clients = bench_util::census_detail::clients(c);
  const auto walk = [&](const auto& self, xcb_window_t w) -> void {
    xcb_query_tree_reply_t* t = xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr);
    if (!t) return;
    const xcb_window_t* kids = xcb_query_tree_children(t);
    for (int i = 0; i < xcb_query_tree_children_length(t); ++i) {
      xcb_get_window_attributes_reply_t* a =
          xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, kids[i]), nullptr);
      const bool viewable = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
      std::free(a);
      if (!viewable) continue;
      for (const bench_util::census_detail::Client& k : clients) {
        if ((kids[i] & ~k.mask) != k.base || std::ranges::find(whose, k.pid) == whose.end()) continue;
        std::string name = "(untitled)";
        if (auto* r = xcb_get_property_reply(
                c, xcb_get_property(c, 0, kids[i], XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 64),
                nullptr)) {
          if (xcb_get_property_value_length(r) > 0)
            name.assign(static_cast<const char*>(xcb_get_property_value(r)),
                        xcb_get_property_value_length(r));
          std::free(r);
        }
        ++out[name];
      }
      self(self, kids[i]);
    }
    std::free(t);
  };
  walk(walk, root);
  return out;
}

// The windows the window manager frames (its _NET_CLIENT_LIST), by title.
std::map<std::string, size_t> managed_windows(xcb_connection_t* c, xcb_window_t root) {
  std::map<std::string, size_t> out;
  const char list_name[] = "_NET_CLIENT_LIST";
  xcb_intern_atom_reply_t* atom =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, sizeof list_name - 1, list_name), nullptr);
  if (!atom) return out;
  xcb_get_property_reply_t* p =
      xcb_get_property_reply(c, xcb_get_property(c, 0, root, atom->atom, XCB_ATOM_WINDOW, 0, 4096), nullptr);
  std::free(atom);
  if (!p) return out;
  const auto* ids = static_cast<const xcb_window_t*>(xcb_get_property_value(p));
  for (int i = 0; i < xcb_get_property_value_length(p) / 4; ++i) {
    std::string name = "(untitled)";
    if (auto* r = xcb_get_property_reply(
            c, xcb_get_property(c, 0, ids[i], XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 64), nullptr)) {
      if (xcb_get_property_value_length(r) > 0)
        name.assign(static_cast<const char*>(xcb_get_property_value(r)), xcb_get_property_value_length(r));
      std::free(r);
    }
    ++out[name];
  }
  std::free(p);
  return out;
}

std::string shown_line(const std::map<std::string, size_t>& shown) {
  std::string s;
  size_t total = 0;
  for (const auto& [name, n] : shown) {
    s += (s.empty() ? "" : ", ") + ("\"" + name + "\"") + (n > 1 ? " x" + std::to_string(n) : "");
    total += n;
  }
  return std::to_string(total) + " shown (" + s + ")";
}

struct Figures {
  std::vector<double> ms;
  size_t missed = 0;
  // The row's first round, left out of the figures: for a fresh instance,
  // the first picker the user ever opens.
  std::optional<double> first;
  // Processor time a round, the application's and the X server's: what
  // grows with use shows here apart from the machine's load, which
  // stretches the wall time alone.
  double app_cpu_ms = 0;
  double server_cpu_ms = 0;
};

Figures picker_rounds(bench_util::Input& in, const Patch& p, long clear, int rounds, pid_t app,
                      pid_t server) {
  Figures f;
  const double app0 = cpu_ms_of(app), server0 = server > 0 ? cpu_ms_of(server) : 0;
  for (int i = 0; i <= rounds; ++i) {
    const std::optional<double> ms = picker_round(in, p, clear);
    // The first round of a row is the warm-up of the chord's way.
    if (i == 0) f.first = ms;
    if (i > 0) {
      if (ms)
        f.ms.push_back(*ms);
      else
        ++f.missed;
    }
    // A hand's pace between shots.
    std::this_thread::sleep_for(400ms);
  }
  f.app_cpu_ms = (cpu_ms_of(app) - app0) / (rounds + 1);
  if (server > 0) f.server_cpu_ms = (cpu_ms_of(server) - server0) / (rounds + 1);
  return f;
}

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
      if (g && g->width >= 1920 && g->height >= 1080) result = ms_between(t0, at);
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
  if (argc > 1 && std::strcmp(argv[1], "--animate") == 0) return bench_util::animate_scrolling_text();
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  const int take_secs = argc > 2 ? std::max(0, std::atoi(argv[2])) : 2;
  const int links = argc > 3 ? std::max(0, std::atoi(argv[3])) : 300;
  const std::string exe = argc > 4 ? argv[4] : GLIMARA_EXE;
  constexpr int kTakes = 20;

  // The last two cores given for the application, the one before them for
  // the watch, and the rest with it for the X server and the desktop, as a
  // user's machine gives a screenshot tool a share of its own: pinned
  // apart, the application's figures keep clear of the watch's and the
  // desktop's work (`taskset -c 0-7,8,9` gives it 8 and 9).
  const std::vector<int> cores = bench_util::allowed_cores();
  const size_t app_n = std::min<size_t>(2, cores.size());
  const std::vector<int> app_cores(cores.end() - static_cast<std::ptrdiff_t>(app_n), cores.end());
  const std::vector<int> rest_cores = cores.size() > app_n
                                          ? std::vector<int>(cores.begin(), cores.end() - app_n)
                                          : std::vector<int>(cores.begin(), cores.end());
  const std::vector<int> watch_cores{rest_cores.back()};

  bench_util::pin_to(rest_cores);
  test_support::PrivateXServer server{"1920x1080x24"};
  test_support::Openbox wm;
  const fs::path home = bench_util::private_dir();
  bench_util::point_home_at(home);
  fs::create_directories(home / "Recordings");
  {
    orvel_app::settings::Settings s;
    s.advanced.verbose_log = true;
    s.advanced.recordings_folder = home / "Recordings";
    s.general.permissions_prompted = true;
    s.recording.countdown_secs = 0;
    s.recording.sys_audio = false;
    s.recording.sys_audio_mode = orvel_app::settings::SystemAudioMode::Off;
    s.screenshot.takeover_prompted = true;
    if (!s.save()) {
      std::fprintf(stderr, "hotkey_to_picker: the settings could not be written\n");
      return 2;
    }
  }
  const fs::path log = home / ".state" / "Glimara" / "glimara.log";
  const fs::path shots = home / "Pictures" / "Glimara";

  bench_util::Input in;
  bench_util::paint_text_desktop(in.conn(), in.root(), 1920, 1080);
  in.move(1400, 700);

  bench_util::pin_to(app_cores);
  pid_t app = bench_util::spawn_logged({exe}, home / "app.txt");
  bench_util::pin_to(watch_cores);
  if (app <= 0 ||
      !wait_until(
          [&] { return bench_util::read_all(log).find("---- app launched ----") != std::string::npos; },
          60s)) {
    std::fprintf(stderr, "hotkey_to_picker: the application did not start\n%s\n",
                 bench_util::read_all(home / "app.txt").c_str());
    return 2;
  }
  const auto fail = [&](const char* what) {
    std::fprintf(stderr, "hotkey_to_picker: %s\n%s\n", what, bench_util::read_all(log).c_str());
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

  // What the application holds on the server, by kind.
  const auto resources = [&](const char* when) {
    const std::optional<uint32_t> w =
        test_support::window_of_process(in.conn(), in.root(), static_cast<uint32_t>(app));
    const std::optional<uint32_t> base = w ? test_support::client_of(in.conn(), *w) : std::nullopt;
    std::map<std::string, uint32_t> held;
    if (base) held = test_support::client_resources(in.conn(), *base);
    // The capture layer speaks to the server on connections of its own:
    // every client's count, summed, shows what they leave behind too.
    std::map<std::string, uint32_t> all;
    for (const uint32_t client : test_support::all_clients(in.conn()))
      for (const auto& [kind, count] : test_support::client_resources(in.conn(), client)) all[kind] += count;
    // Passive grabs, the hotkeys' and the window manager's bindings on
    // each window it frames, by the process that holds them.
    std::map<std::string, uint32_t> grabs;
    for (const bench_util::census_detail::Client& k : bench_util::census_detail::clients(in.conn())) {
      const std::map<std::string, uint32_t> r = test_support::client_resources(in.conn(), k.base);
      if (const auto it = r.find("PASSIVE GRAB"); it != r.end())
        grabs[k.pid == app ? std::string("the application") : bench_util::process_name(k.pid)] += it->second;
    }
    std::printf(
        "hotkey_to_picker: the application's resources on the server %s: %s; all clients': %s; passive grabs "
        "by process: %s\n",
        when, held.empty() ? "(not readable)" : test_support::resources_line(held).c_str(),
        test_support::resources_line(all).c_str(), test_support::resources_line(grabs).c_str());
    std::fflush(stdout);
    return held;
  };
  resources("at the start");
  const pid_t server_pid = bench_util::server_pid(in.conn());
  const Patch patch;
  const long clear = patch_luma(in.conn(), in.root(), patch.x, patch.y, patch.side);
  if (clear <= 0) return fail("the desktop could not be read");
  const auto say = [&](const char* when, const Figures& f) {
    if (f.ms.empty()) {
      bench_goal::unmeasured("hotkey to the picker %s (it never showed)", when);
      return;
    }
    const double p90 = percentile(f.ms, 0.9);
    char first[32] = "never shown";
    if (f.first) std::snprintf(first, sizeof first, "%.1f ms", *f.first);
    bench_goal::report(
        p90 < 10.0 && f.missed == 0,
        "hotkey to the picker's first dimmed frame on the server, %s: median %.1f ms, p90 %.1f "
        "ms over %zu, %zu never shown (the row's first, not counted: %s), processor time a round: the "
        "application %.1f ms, the X server %.1f ms, load %.1f (p90 < 10 ms)",
        when, percentile(f.ms, 0.5), p90, f.ms.size(), f.missed, first, f.app_cpu_ms, f.server_cpu_ms,
        bench_util::load_average());
  };

  // For a look inside: GLIMARA_BENCH_PERF names a folder where perf records
  // the application and the X server during each row of rounds.
  const char* perf_dir = std::getenv("GLIMARA_BENCH_PERF");
  const auto profile = [&](const char* name) -> pid_t {
    if (!perf_dir) return 0;
    // The X server beside the application: a frame's cost is shared.
    const std::string pids =
        std::to_string(app) + (server_pid > 0 ? "," + std::to_string(server_pid) : std::string());
    return bench_util::spawn_logged(
        {"perf", "record", "-g", "-F", "2000", "-p", pids, "-o", (fs::path(perf_dir) / name).string()},
        fs::path(perf_dir) / "perf.txt");
  };
  const auto end_profile = [](pid_t perf) {
    if (perf <= 0) return;
    ::kill(perf, SIGINT);
    ::waitpid(perf, nullptr, 0);
  };
  pid_t perf = profile("fresh.data");
  const Figures fresh = picker_rounds(in, patch, clear, rounds, app, server_pid);
  end_profile(perf);
  say("fresh", fresh);
  const bench_util::WindowCensus fresh_windows = bench_util::window_census(in.conn(), in.root());
  resources("after the fresh rounds");
  std::printf("hotkey_to_picker: the application's windows fresh: %s\n",
              shown_line(shown_windows(in.conn(), in.root(), {app})).c_str());
  std::printf("hotkey_to_picker:   framed by the window manager: %s\n",
              shown_line(managed_windows(in.conn(), in.root())).c_str());

  // A full-screen capture to a file by its link, one at a time as a user
  // asks for them: from the second process's start to the whole PNG in the
  // folder, and apart from it the second process's own time (its start and
  // the hand-over of the link), which leaves the instance's part: the wait
  // before the still that the screenshot pipeline keeps, the still, the
  // encoding and the write.
  {
    std::vector<double> whole, forward;
    for (int i = 0; i < 10; ++i) {
      const size_t had = png_count(shots);
      const auto t0 = Clock::now();
      send("glimara://capture-fullscreen?action=save");
      const auto handed = Clock::now();
      const bool saved = wait_until(
          [&] {
            if (png_count(shots) <= had) return false;
            // Written whole: the PNG ends with its IEND chunk.
            for (const auto& e : fs::directory_iterator(shots)) {
              const std::string bytes = bench_util::read_all(e.path());
              if (e.path().extension() == ".png" &&
                  (bytes.size() < 12 || bytes.substr(bytes.size() - 8, 4) != "IEND"))
                return false;
            }
            return true;
          },
          30s);
      if (!saved) return fail("a capture link wrote no file");
      whole.push_back(ms_between(t0, Clock::now()));
      forward.push_back(ms_between(t0, handed));
      std::this_thread::sleep_for(300ms);
    }
    const double w = percentile(whole, 0.5), f = percentile(forward, 0.5);
    std::printf(
        "hotkey_to_picker: a 1920x1080 capture to a file by its link: median %.0f ms to the whole PNG, of "
        "which the second process %.0f ms and the instance %.0f ms (the wait it keeps before the still "
        "included), load %.1f\n",
        w, f, w - f, bench_util::load_average());
  }

  // The day's use: takes of a scrolling screen, each stopped with the record
  // bar's Stop button (the third of the four round controls at its right
  // end, 32 px each, 8 apart, 10 from the edge), as a user clicks it.
  // The processes of the desktop this bench made, and the application:
  // any other's window came from something the application asked the
  // desktop to open.
  const std::vector<pid_t> desktop_pids = [&] {
    std::vector<pid_t> p{app, ::getpid(), server_pid};
    for (const auto& [pid, n] : fresh_windows.by_process) p.push_back(pid);
    return p;
  }();
  size_t closed_reveals = 0;
  if (take_secs > 0) {
    for (int i = 1; i <= kTakes; ++i) {
      const pid_t animator = bench_util::start_animator();
      if (animator <= 0) return fail("the scrolling text could not be started");
      send("glimara://record-fullscreen?display=1");
      if (!wait_until(
              [&] { return count_in(bench_util::read_all(log), "begin_recording: live ready") >= size_t(i); },
              60s))
        return fail("a take did not start");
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
      // A saved take is shown in its folder by the desktop's file manager
      // (here whatever program the desktop opens folders with): a window of
      // another program, which the user closes after a look, as this does.
      // Left open, twenty of them (and their window manager's frames) made
      // the server walk over fifteen hundred more windows for every frame.
      std::map<pid_t, xcb_window_t> shown;
      wait_until(
          [&] {
            shown = bench_util::foreign_windows(in.conn(), in.root(), desktop_pids);
            return !shown.empty();
          },
          3s);
      for (const auto& [pid, window] : shown) {
        std::printf("hotkey_to_picker: take %d was shown by %s; its window is closed\n", i,
                    bench_util::process_name(pid).c_str());
        xcb_kill_client(in.conn(), window);
        ++closed_reveals;
      }
      in.sync();
      if (i % 5 == 0) {
        resources(("after take " + std::to_string(i)).c_str());
        std::printf("hotkey_to_picker: after take %d, %s; the application's windows: %s\n", i,
                    bench_util::census_line(bench_util::window_census(in.conn(), in.root()), app).c_str(),
                    shown_line(shown_windows(in.conn(), in.root(), {app})).c_str());
        std::printf("hotkey_to_picker:   framed by the window manager: %s\n",
                    shown_line(managed_windows(in.conn(), in.root())).c_str());
      }
    }
  }
  // Links one after another, each handed on without waiting for its shot.
  const size_t shots_before = png_count(shots);
  for (int i = 1; i <= links; ++i) send("glimara://capture-fullscreen?action=save");
  if (!wait_until([&] { return png_count(shots) >= shots_before + static_cast<size_t>(links); }, 600s))
    return fail("the captures never all reached the folder");
  in.move(1400, 700);
  // The windows a take and a shot leave (the saved take's preview) close
  // on their own; the screen is read once they have.
  std::this_thread::sleep_for(10s);
  const long clear_after = patch_luma(in.conn(), in.root(), patch.x, patch.y, patch.side);
  if (clear_after <= 0) return fail("the desktop could not be read");
  const bench_util::WindowCensus used_windows = bench_util::window_census(in.conn(), in.root());
  resources("after the day's use");
  std::printf("hotkey_to_picker: the application's windows after the day's use: %s\n",
              shown_line(shown_windows(in.conn(), in.root(), {app})).c_str());
  std::printf("hotkey_to_picker:   framed by the window manager: %s\n",
              shown_line(managed_windows(in.conn(), in.root())).c_str());
  perf = profile("used.data");
  const Figures used = picker_rounds(in, patch, clear_after, rounds, app, server_pid);
  end_profile(perf);
  resources("after the last rounds");
  // Whose windows grew: the application's own, or the desktop this bench
  // made (the scrolling text's, the window manager's frames, the second
  // processes') that the picker's stacking walks too.
  std::printf("hotkey_to_picker: on the server fresh %s\n",
              bench_util::census_line(fresh_windows, app).c_str());
  std::printf("hotkey_to_picker: on the server after the day's use %s\n",
              bench_util::census_line(used_windows, app).c_str());
  {
    const long grown_app = static_cast<long>(used_windows.of(app)) - static_cast<long>(fresh_windows.of(app));
    const long grown = static_cast<long>(used_windows.total) - static_cast<long>(fresh_windows.total);
    std::printf(
        "hotkey_to_picker: the day's use left %ld windows more on the server, %ld of them the application's "
        "and %ld opened by this bench's own desktop; %zu windows of other programs the takes had the desktop "
        "open (a saved take's folder) were closed as a user closes them\n",
        grown, grown_app, grown - grown_app, closed_reveals);
  }
  const std::string when = "after " + std::to_string(take_secs > 0 ? kTakes : 0) + " takes and " +
                           std::to_string(links) + " capture links";
  say(when.c_str(), used);
  if (!fresh.ms.empty() && !used.ms.empty()) {
    std::printf("hotkey_to_picker: after the day's use the median is %.2fx and the p90 %.2fx the fresh one\n",
                percentile(used.ms, 0.5) / percentile(fresh.ms, 0.5),
                percentile(used.ms, 0.9) / percentile(fresh.ms, 0.9));
  }
  // The application started again on the same server and desktop: what
  // the day's use left in the instance shows between the last row and
  // this one; what it left on the server, or the machine's load of the
  // moment, shows in both.
  ::kill(app, SIGTERM);
  ::waitpid(app, nullptr, 0);
  bench_util::pin_to(app_cores);
  app = bench_util::spawn_logged({exe}, home / "app-again.txt");
  bench_util::pin_to(watch_cores);
  if (app <= 0 || !wait_until(
                      [&] {
                        return test_support::window_of_process(in.conn(), in.root(),
                                                               static_cast<uint32_t>(app))
                            .has_value();
                      },
                      60s))
    return fail("the application did not start again");
  std::this_thread::sleep_for(3s);
  const Figures again = picker_rounds(in, patch, clear_after, rounds, app, server_pid);
  say("started again after the day's use", again);
  ::kill(app, SIGTERM);
  ::waitpid(app, nullptr, 0);

  std::vector<double> peer;
  const std::string peer_home = bench_util::private_dir().string();
  bench_util::pin_to(app_cores);
  for (int i = 0; i <= rounds; ++i) {
    auto t = peer_once(in, peer_home);
    if (!t) break;
    if (i > 0) peer.push_back(*t);
  }
  if (peer.empty() || fresh.ms.empty()) {
    bench_goal::unmeasured("under 0.4x the time of flameshot gui (not installed?)");
  } else {
    const double m = percentile(fresh.ms, 0.5), p = percentile(peer, 0.5);
    bench_goal::report(m < 0.4 * p,
                       "flameshot gui to its full-screen window, median %.1f ms over %zu runs; ours is %.2fx "
                       "(< 0.4x), load %.1f",
                       p, peer.size(), m / p, bench_util::load_average());
  }
  std::error_code ec;
  fs::remove_all(home, ec);
  return 0;
}
