#include "app/recording/desktop_backend.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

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
// Panels

// One panel of the desktop: its id in the desktop's settings, whether it
// lies along the top edge, and its auto-hide value as the settings hold it.
struct Panel {
  std::string id;
  bool top = false;
  std::string value;
};

bool is_plain_id(std::string_view id) {
  return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
  });
}

// The strings of a GVariant string array as gsettings prints it
// ("['a', 'b']", "@as []"); none when it is not one.
std::optional<std::vector<std::string>> parse_string_array(std::string_view text) {
  text = trim_ascii(text);
  if (text.starts_with("@as")) text = trim_ascii(text.substr(3));
  if (text.size() < 2 || text.front() != '[' || text.back() != ']') return std::nullopt;
  std::vector<std::string> out;
  text = text.substr(1, text.size() - 2);
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == ' ' || c == ',') {
      ++i;
      continue;
    }
    if (c != '\'' && c != '"') return std::nullopt;
    std::string item;
    size_t j = i + 1;
    for (; j < text.size() && text[j] != c; ++j) {
      if (text[j] == '\\' && j + 1 < text.size()) ++j;
      item.push_back(text[j]);
    }
    if (j >= text.size()) return std::nullopt;
    out.push_back(std::move(item));
    i = j + 1;
  }
  return out;
}

std::string string_array_text(const std::vector<std::string>& items) {
  std::string out = "[";
  for (const std::string& item : items) {
    if (out.size() > 1) out += ", ";
    out += "'";
    for (char c : item) {
      if (c == '\'' || c == '\\') out += '\\';
      out += c;
    }
    out += "'";
  }
  return out + "]";
}

// xfce4-panel's snap positions ("p=N" of a panel's position) along the top
// edge: top centre and top; top left and top right when the panel lies
// horizontally (a vertical one there stands on a side edge).
bool xfce_on_top(int snap, int mode) {
  return snap == 9 || snap == 11 || (mode == 0 && (snap == 2 || snap == 6));
}

std::optional<int> leading_int(std::string_view text) {
  int n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc{} || end == text.data()) return std::nullopt;
  return n;
}

// ---------------------------------------------------------------------------
// Desktop icons

class LinuxDesktop final : public DesktopBackend {
 public:
  explicit LinuxDesktop(LinuxDesktopOptions options) : options_(std::move(options)) {
    if (!options_.icons) {
      const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
      options_.icons = icon_setting_for_desktop(desktop ? desktop : "");
    }
    panels_given_ = options_.panels.has_value();
    if (!options_.panels) {
      const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
      options_.panels = panel_setting_for_desktop(desktop ? desktop : "");
    }
  }

  DesktopAbilities abilities() override {
    DesktopAbilities can;
    // A setting picked from the desktop is asked again: the answer follows
    // the desktop as it is now.
    can.panels = panels_given_ ? *options_.panels != PanelSetting::None : desktop_can_hide_panels();
    if (auto conn = x11::Connection::shared()) can.panel_edges = x11::work_area(*conn).has_value();
    return can;
  }

  std::optional<std::string> read_pref(const PrefKey& key) override {
    if (const auto top = panel_group(key)) return read_panels(*top);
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
    if (!std::holds_alternative<bool>(value)) return;
    if (const auto top = panel_group(key)) return write_panels(*top, std::get<bool>(value));
    if (!is_desktop_icons(key)) return;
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

  // No preference this desktop has is ever deleted by the stage (the Dock's
  // delay, the one it deletes, has no counterpart here).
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

  // The panels a preference stands for: the taskbar (the Dock's auto-hide)
  // or the top panel (the hidden menu bar); none for other preferences.
  static std::optional<bool> panel_group(const PrefKey& key) {
    if (key.current_host) return std::nullopt;
    if (key.domain == "com.apple.dock" && key.key == "autohide") return false;
    if (key.domain == "NSGlobalDomain" && key.key == "_HIHideMenuBar") return true;
    return std::nullopt;
  }

  // The auto-hide values that hide a panel and that keep it shown.
  std::string_view hidden_value() const {
    return *options_.panels == PanelSetting::XfceXfconf ? "2" : "true";
  }
  std::string_view shown_value() const {
    return *options_.panels == PanelSetting::XfceXfconf ? "0" : "false";
  }

  // "true" when every panel of the group hides itself, "false" when one
  // does not; none when the desktop has no such panel or cannot be asked.
  std::optional<std::string> read_panels(bool top) {
    const auto panels = list_panels();
    if (!panels) return std::nullopt;
    bool any = false;
    bool all_hidden = true;
    std::lock_guard lock(remembered_mutex_);
    auto& read = last_read_[top ? 1 : 0];
    read.clear();
    for (const Panel& p : *panels) {
      if (p.top != top) continue;
      any = true;
      all_hidden = all_hidden && p.value == hidden_value();
      read.emplace_back(p.id, p.value);
    }
    if (!any) return std::nullopt;
    return all_hidden ? "true" : "false";
  }

  std::vector<PanelValue> panel_values() override {
    std::lock_guard lock(remembered_mutex_);
    std::vector<PanelValue> out;
    for (size_t group = 0; group < last_read_.size(); ++group) {
      for (const auto& [id, value] : last_read_[group]) out.push_back(PanelValue{group == 1, id, value});
    }
    return out;
  }

  void remember_panel_values(const std::vector<PanelValue>& values) override {
    std::lock_guard lock(remembered_mutex_);
    for (auto& group : remembered_) group.clear();
    for (const PanelValue& v : values) remembered_[v.top ? 1 : 0].emplace_back(v.id, v.value);
  }

  // Hiding remembers each panel's own value (Xfce has three), so that the
  // showing that follows puts exactly that back: in this run from memory,
  // after a crash from the state file (remember_panel_values).
  void write_panels(bool top, bool hide) {
    const auto panels = list_panels();
    if (!panels) return;
    std::vector<std::pair<std::string, std::string>> changes;
    std::lock_guard lock(remembered_mutex_);
    auto& remembered = remembered_[top ? 1 : 0];
    if (hide) remembered.clear();
    for (const Panel& p : *panels) {
      if (p.top != top) continue;
      std::string wanted(hide ? hidden_value() : shown_value());
      if (hide) {
        remembered.emplace_back(p.id, p.value);
      } else {
        for (const auto& [id, value] : remembered)
          if (id == p.id) wanted = value;
      }
      if (wanted != p.value) changes.emplace_back(p.id, std::move(wanted));
    }
    if (!hide) remembered.clear();
    set_panels(changes);
  }

  std::optional<std::vector<Panel>> list_panels() {
    switch (*options_.panels) {
      case PanelSetting::None:
        return std::nullopt;
      case PanelSetting::XfceXfconf:
        return xfce_panels();
      case PanelSetting::MateGsettings:
        return mate_panels();
      case PanelSetting::CinnamonGsettings:
        return cinnamon_panels();
    }
    return std::nullopt;
  }

  void set_panels(const std::vector<std::pair<std::string, std::string>>& changes) {
    if (changes.empty()) return;
    switch (*options_.panels) {
      case PanelSetting::None:
        return;
      case PanelSetting::XfceXfconf:
        for (const auto& [id, value] : changes) {
          (void)run_program({options_.xfconf_query, "-c", "xfce4-panel", "-p",
                             "/panels/panel-" + id + "/autohide-behavior", "-n", "-t", "uint", "-s", value});
        }
        return;
      case PanelSetting::MateGsettings:
        for (const auto& [id, value] : changes)
          (void)run_program({options_.gsettings, "set", mate_toplevel(id), "auto-hide", value});
        return;
      case PanelSetting::CinnamonGsettings: {
        // One list holds every panel's value: changed as a whole.
        auto current = run_program({options_.gsettings, "get", "org.cinnamon", "panels-autohide"});
        auto entries = current ? parse_string_array(*current) : std::nullopt;
        if (!entries) entries.emplace();
        for (const auto& [id, value] : changes) {
          bool found = false;
          for (std::string& e : *entries) {
            if (e.substr(0, e.find(':')) == id) {
              e = id + ":" + value;
              found = true;
            }
          }
          if (!found) entries->push_back(id + ":" + value);
        }
        (void)run_program(
            {options_.gsettings, "set", "org.cinnamon", "panels-autohide", string_array_text(*entries)});
        return;
      }
    }
  }

  // /panels lists the panels' numbers; each has a position "p=N;x=..;y=..",
  // an optional mode (0 horizontal) and an optional autohide-behavior (0
  // never, 1 intelligently, 2 always).
  std::optional<std::vector<Panel>> xfce_panels() {
    auto list = run_program({options_.xfconf_query, "-c", "xfce4-panel", "-p", "/panels"});
    if (!list) return std::nullopt;
    std::vector<Panel> out;
    std::string_view rest = *list;
    while (!rest.empty()) {
      const size_t nl = rest.find('\n');
      const std::string_view line = trim_ascii(rest.substr(0, nl));
      rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
      if (line.empty() || !std::all_of(line.begin(), line.end(), [](char c) { return c >= '0' && c <= '9'; }))
        continue;
      const std::string base = "/panels/panel-" + std::string(line) + "/";
      auto get = [&](const char* name) {
        return run_program({options_.xfconf_query, "-c", "xfce4-panel", "-p", base + name});
      };
      int snap = 0;
      if (auto position = get("position"); position && trim_ascii(*position).starts_with("p="))
        snap = leading_int(trim_ascii(*position).substr(2)).value_or(0);
      int mode = 0;
      if (auto m = get("mode")) mode = leading_int(trim_ascii(*m)).value_or(0);
      auto behaviour = get("autohide-behavior");
      out.push_back(Panel{std::string(line), xfce_on_top(snap, mode),
                          behaviour ? std::string(trim_ascii(*behaviour)) : "0"});
    }
    return out;
  }

  std::string mate_toplevel(const std::string& id) const {
    return "org.mate.panel.toplevel:/org/mate/panel/toplevels/" + id + "/";
  }

  std::optional<std::vector<Panel>> mate_panels() {
    auto list = run_program({options_.gsettings, "get", "org.mate.panel", "toplevel-id-list"});
    auto ids = list ? parse_string_array(*list) : std::nullopt;
    if (!ids) return std::nullopt;
    std::vector<Panel> out;
    for (const std::string& id : *ids) {
      if (!is_plain_id(id)) continue;
      auto orientation = run_program({options_.gsettings, "get", mate_toplevel(id), "orientation"});
      auto hide = run_program({options_.gsettings, "get", mate_toplevel(id), "auto-hide"});
      if (!orientation || !hide) continue;
      out.push_back(Panel{id, trim_ascii(*orientation) == "'top'", std::string(trim_ascii(*hide))});
    }
    return out;
  }

  // panels-enabled holds "id:monitor:edge" for each panel, panels-autohide
  // "id:value" (true, false or intel); a panel missing there does not hide.
  std::optional<std::vector<Panel>> cinnamon_panels() {
    auto enabled = run_program({options_.gsettings, "get", "org.cinnamon", "panels-enabled"});
    auto hiding = run_program({options_.gsettings, "get", "org.cinnamon", "panels-autohide"});
    auto panels = enabled ? parse_string_array(*enabled) : std::nullopt;
    auto values = hiding ? parse_string_array(*hiding) : std::nullopt;
    if (!panels || !values) return std::nullopt;
    std::vector<Panel> out;
    for (const std::string& entry : *panels) {
      const size_t first = entry.find(':');
      const size_t last = entry.rfind(':');
      if (first == std::string::npos || last == first) continue;
      Panel p{entry.substr(0, first), entry.substr(last + 1) == "top", "false"};
      for (const std::string& v : *values) {
        const size_t colon = v.find(':');
        if (colon != std::string::npos && v.substr(0, colon) == p.id) p.value = v.substr(colon + 1);
      }
      out.push_back(std::move(p));
    }
    return out;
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
  bool panels_given_ = false;  // the panel setting was chosen, not read from the desktop
  std::mutex remembered_mutex_;
  // Per group (taskbar, top panel): each panel's value before it was hidden.
  std::array<std::vector<std::pair<std::string, std::string>>, 2> remembered_;
  // Per group: each panel's value when the group was last read.
  std::array<std::vector<std::pair<std::string, std::string>>, 2> last_read_;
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

PanelSetting panel_setting_for_desktop(std::string_view xdg_current_desktop) {
  std::string_view rest = xdg_current_desktop;
  while (!rest.empty()) {
    const size_t colon = rest.find(':');
    const std::string_view name = trim_ascii(rest.substr(0, colon));
    rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    if (orvel_base::text::equals_ignoring_ascii_case(name, "XFCE")) return PanelSetting::XfceXfconf;
    if (orvel_base::text::equals_ignoring_ascii_case(name, "MATE")) return PanelSetting::MateGsettings;
    if (orvel_base::text::equals_ignoring_ascii_case(name, "X-Cinnamon") ||
        orvel_base::text::equals_ignoring_ascii_case(name, "Cinnamon")) {
      return PanelSetting::CinnamonGsettings;
    }
  }
  return PanelSetting::None;
}

bool desktop_can_hide_panels() {
  const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
  return panel_setting_for_desktop(desktop ? desktop : "") != PanelSetting::None;
}

namespace {

// The backend in use, behind a lock of its own. Never destroyed: a stage job
// still ending while the process exits never sees a dead object.
struct BackendSlot {
  std::mutex mutex;
  std::shared_ptr<DesktopBackend> backend;
};

BackendSlot& backend_slot() {
  static auto* slot = new BackendSlot;
  return *slot;
}

}  // namespace

void set_backend(std::shared_ptr<DesktopBackend> b) {
  BackendSlot& slot = backend_slot();
  std::lock_guard lock(slot.mutex);
  slot.backend = std::move(b);
}

std::shared_ptr<DesktopBackend> backend() {
  BackendSlot& slot = backend_slot();
  std::lock_guard lock(slot.mutex);
  if (!slot.backend) slot.backend = make_linux_desktop();
  return slot.backend;
}

DesktopAbilities desktop_abilities() { return backend()->abilities(); }

std::shared_ptr<DesktopBackend> make_linux_desktop(LinuxDesktopOptions options) {
  return std::make_shared<LinuxDesktop>(std::move(options));
}

std::optional<std::string> run_program(const std::vector<std::string>& args,
                                       std::chrono::milliseconds limit) {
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
  // A group of its own: a program past its limit is ended with what it
  // started (a shell's children, a helper holding the pipe).
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    return std::nullopt;
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool late = false;
  std::string output;
  std::array<char, 4096> buf{};
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      late = true;
      break;
    }
    pollfd p{out[0], POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), 60'000)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) break;
    if (ready == 0) continue;
    const ssize_t n = ::read(out[0], buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Read to the end so that the child never blocks on a full pipe.
    const size_t room = kMaxOutputBytes - std::min(output.size(), kMaxOutputBytes);
    output.append(buf.data(), std::min(room, static_cast<size_t>(n)));
  }
  ::close(out[0]);
  int status = 0;
  // The pipe closed: the program ends now, or is ended at the limit.
  while (!late) {
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    if (r < 0 && errno != EINTR) return std::nullopt;
    if (std::chrono::steady_clock::now() >= deadline) {
      late = true;
      break;
    }
    pollfd none{-1, 0, 0};
    (void)::poll(&none, 0, 5);
  }
  if (late) {
    ::kill(-pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return std::nullopt;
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
