#include "app/recording/desktop_backend.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/text.hpp"
#include "capture/x11/connection.hpp"
#include "capture/x11/window_list.hpp"

extern char** environ;

namespace orvel_app::recording_stage {

namespace x11 = orvel_capture::x11;

namespace {

constexpr size_t kMaxOutputBytes = 64 * 1024;

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || (s.front() >= '\t' && s.front() <= '\r'))) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || (s.back() >= '\t' && s.back() <= '\r'))) s.remove_suffix(1);
  return s;
}

// ---------------------------------------------------------------------------
// X11

xcb_atom_t intern(xcb_connection_t* c, std::string_view name) {
  auto reply = x11::take_reply<xcb_intern_atom_reply_t>(
      c, xcb_intern_atom(c, 0, static_cast<uint16_t>(name.size()), name.data()), xcb_intern_atom_reply);
  return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

bool has_mark(xcb_connection_t* c, xcb_window_t window, xcb_atom_t mark) {
  auto reply = x11::take_reply<xcb_get_property_reply_t>(
      c, xcb_get_property(c, 0, window, mark, XCB_ATOM_ANY, 0, 1), xcb_get_property_reply);
  return reply && reply->type != XCB_ATOM_NONE;
}

// Sends a client message about `window` to the root, where the window manager listens.
void send_to_root(const x11::Connection& conn, xcb_window_t window, xcb_atom_t type,
                  std::array<uint32_t, 2> data) {
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = window;
  event.type = type;
  event.data.data32[0] = data[0];
  event.data.data32[1] = data[1];
  xcb_send_event(conn.xcb(), 0, conn.root(),
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&event));
}

// ICCCM IconicState, the request a window makes to be minimised.
constexpr uint32_t kIconicState = 3;
// EWMH source indication of a pager acting for the user: window managers
// follow it rather than treat it as focus stealing.
constexpr uint32_t kSourcePager = 2;

// ---------------------------------------------------------------------------
// Desktop icons

class LinuxDesktop final : public DesktopBackend {
 public:
  explicit LinuxDesktop(LinuxDesktopOptions options) : options_(std::move(options)) {
    if (!options_.icons) {
      const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
      options_.icons = icon_setting_for_desktop(desktop ? desktop : "");
    }
  }

  std::optional<std::string> read_pref(const PrefKey& key) override {
    if (!is_desktop_icons(key)) return std::nullopt;
    switch (*options_.icons) {
      case IconSetting::None:
        return std::nullopt;
      case IconSetting::XfceXfconf: {
        auto out = run_program({options_.xfconf_query, "-c", "xfce4-desktop", "-p", "/desktop-icons/style"});
        if (!out) return std::nullopt;
        // 0 shows no icons; 1 (minimised windows) and 2 (files) show some.
        const std::string_view style = trim_ascii(*out);
        if (style == "0") return "false";
        if (style == "1" || style == "2") return "true";
        return std::nullopt;
      }
      default: {
        const auto [schema, gkey] = gsettings_key();
        return run_program({options_.gsettings, "get", schema, gkey});
      }
    }
  }

  void write_pref(const PrefKey& key, const PrefValue& value) override {
    if (!is_desktop_icons(key) || !std::holds_alternative<bool>(value)) return;
    const bool show = std::get<bool>(value);
    switch (*options_.icons) {
      case IconSetting::None:
        return;
      case IconSetting::XfceXfconf:
        (void)run_program({options_.xfconf_query, "-c", "xfce4-desktop", "-p", "/desktop-icons/style", "-n",
                           "-t", "int", "-s", show ? "2" : "0"});
        return;
      default: {
        const auto [schema, gkey] = gsettings_key();
        (void)run_program({options_.gsettings, "set", schema, gkey, show ? "true" : "false"});
        return;
      }
    }
  }

  // No preference this desktop has is ever deleted by the stage.
  void delete_pref(const PrefKey&) override {}

  // The desktops above watch their settings and apply them at once.
  void restart_process(std::string_view) override {}

  void hide_other_apps() override {
    if (options_.windows) (void)other_windows::hide();
  }

  void show_other_apps() override {
    if (options_.windows) (void)other_windows::show();
  }

 private:
  static bool is_desktop_icons(const PrefKey& key) {
    return key.domain == "com.apple.finder" && key.key == "CreateDesktop" && !key.current_host;
  }

  std::pair<std::string, std::string> gsettings_key() const {
    switch (*options_.icons) {
      case IconSetting::MateGsettings:
        return {"org.mate.background", "show-desktop-icons"};
      case IconSetting::NemoGsettings:
        return {"org.nemo.desktop", "show-desktop-icons"};
      default:
        return {"org.gnome.desktop.background", "show-desktop-icons"};
    }
  }

  LinuxDesktopOptions options_;
};

}  // namespace

std::string pref_value_text(const PrefValue& value) {
  if (const bool* b = std::get_if<bool>(&value)) return *b ? "true" : "false";
  if (const int32_t* i = std::get_if<int32_t>(&value)) return std::to_string(*i);
  const double d = std::get<double>(value);
  if (!std::isfinite(d)) return std::isnan(d) ? "NaN" : (d < 0 ? "-inf" : "inf");
  std::array<char, 400> buf{};
  const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), d, std::chars_format::fixed);
  return std::string(buf.data(), res.ptr);
}

IconSetting icon_setting_for_desktop(std::string_view xdg_current_desktop) {
  std::string_view rest = xdg_current_desktop;
  while (!rest.empty()) {
    const size_t colon = rest.find(':');
    const std::string_view name = trim_ascii(rest.substr(0, colon));
    rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    for (std::string_view gnome : {"GNOME", "GNOME-Classic", "GNOME-Flashback", "Unity", "Budgie"}) {
      if (orvel_base::text::equals_ignoring_ascii_case(name, gnome)) return IconSetting::GnomeGsettings;
    }
    if (orvel_base::text::equals_ignoring_ascii_case(name, "MATE")) return IconSetting::MateGsettings;
    if (orvel_base::text::equals_ignoring_ascii_case(name, "X-Cinnamon") ||
        orvel_base::text::equals_ignoring_ascii_case(name, "Cinnamon")) {
      return IconSetting::NemoGsettings;
    }
    if (orvel_base::text::equals_ignoring_ascii_case(name, "XFCE")) return IconSetting::XfceXfconf;
  }
  return IconSetting::None;
}

std::shared_ptr<DesktopBackend> make_linux_desktop(LinuxDesktopOptions options) {
  return std::make_shared<LinuxDesktop>(std::move(options));
}

std::optional<std::string> run_program(const std::vector<std::string>& args) {
  if (args.empty()) return std::nullopt;
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    return std::nullopt;
  }
  std::string output;
  std::array<char, 4096> buf{};
  for (;;) {
    const ssize_t n = ::read(out[0], buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Read to the end so that the child never blocks on a full pipe.
    const size_t room = kMaxOutputBytes - std::min(output.size(), kMaxOutputBytes);
    output.append(buf.data(), std::min(room, static_cast<size_t>(n)));
  }
  ::close(out[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::nullopt;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return output;
}

namespace other_windows {

std::vector<uint32_t> hide(std::optional<int32_t> keep_pid) {
  std::vector<uint32_t> hidden;
  auto conn = x11::Connection::shared();
  if (!conn || !x11::window_manager_running(*conn)) return hidden;
  xcb_connection_t* c = conn->xcb();
  const int32_t own = keep_pid.value_or(static_cast<int32_t>(::getpid()));
  const auto active = x11::active_window(*conn);
  const auto front_pid = active ? x11::window_pid(*conn, *active) : std::nullopt;
  const xcb_atom_t mark = intern(c, kMarkProperty);
  const xcb_atom_t change_state = intern(c, "WM_CHANGE_STATE");
  if (mark == XCB_ATOM_NONE || change_state == XCB_ATOM_NONE) return hidden;

  for (const x11::ClientWindow& w : x11::list_clients(*conn)) {
    if (!w.on_screen() || w.layer == x11::level::kDock || w.layer == x11::level::kPopUp) continue;
    if (w.pid != 0 && w.pid == own) continue;
    // The application in front stays, as the user is working with it.
    if (active && w.id == *active) continue;
    if (front_pid && w.pid != 0 && w.pid == *front_pid) continue;
    const uint32_t owner = static_cast<uint32_t>(::getpid());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w.id, mark, XCB_ATOM_CARDINAL, 32, 1, &owner);
    send_to_root(*conn, w.id, change_state, {kIconicState, 0});
    hidden.push_back(w.id);
  }
  conn->sync();
  conn->discard_events();
  return hidden;
}

std::vector<uint32_t> show() {
  std::vector<uint32_t> shown;
  auto conn = x11::Connection::shared();
  if (!conn) return shown;
  xcb_connection_t* c = conn->xcb();
  const xcb_atom_t mark = intern(c, kMarkProperty);
  if (mark == XCB_ATOM_NONE) return shown;
  const bool managed = x11::window_manager_running(*conn);
  const auto active = x11::active_window(*conn);

  // Bottom to top, so that the windows come back in their old order.
  for (const x11::ClientWindow& w : x11::list_clients(*conn)) {
    if (!has_mark(c, w.id, mark)) continue;
    xcb_delete_property(c, w.id, mark);
    shown.push_back(w.id);
    if (w.viewable && !w.hidden) continue;  // the user brought it back already
    // Mapping an iconic window asks for its normal state (ICCCM 4.1.4).
    xcb_map_window(c, w.id);
    if (managed) send_to_root(*conn, w.id, conn->atoms().net_active_window, {kSourcePager, XCB_CURRENT_TIME});
  }
  // Hand the focus back to the window that had it.
  if (managed && active && !shown.empty()) {
    send_to_root(*conn, *active, conn->atoms().net_active_window, {kSourcePager, XCB_CURRENT_TIME});
  }
  conn->sync();
  conn->discard_events();
  return shown;
}

}  // namespace other_windows

}  // namespace orvel_app::recording_stage
