// What the desktop clean-up changes on the desktop, behind one small
// interface. The stage keeps its own bookkeeping (which preferences it read,
// what it writes back, in which order); a backend only answers preference
// reads and carries out writes, restarts and the hiding of other windows.
//
// Preferences are named the way the stage's state file names them, by a
// domain and a key ("com.apple.finder" / "CreateDesktop"). The Linux backend
// maps the few that have a counterpart on the running desktop onto that
// desktop's own setting, and treats every other one as a setting that does
// not exist here: reads fail (undetermined), writes and deletes do nothing.
//
//   CreateDesktop (desktop icons)   GNOME/Unity: gsettings org.gnome.desktop.background show-desktop-icons
//                                   MATE:        gsettings org.mate.background show-desktop-icons
//                                   Cinnamon:    gsettings org.nemo.desktop show-desktop-icons
//                                   Xfce:        xfconf-query xfce4-desktop /desktop-icons/style
//   Dock (autohide)                 the panels that are not at the top edge, set to hide themselves:
//   menu bar (_HIHideMenuBar)       the panels at the top edge, the same way:
//                                   Xfce:     xfconf-query xfce4-panel /panels/panel-N/autohide-behavior
//                                   MATE:     gsettings org.mate.panel.toplevel:/org/mate/panel/toplevels/ID/
//                                   auto-hide Cinnamon: gsettings org.cinnamon panels-autohide
//   Dock delay, Control Center      no counterpart: nothing is changed
//   other applications              EWMH minimise (iconify) of their windows
//   process restarts (killall)      nothing: these desktops apply settings live
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orvel_app::recording_stage {

// A preference: its domain, key, and whether it is the per-host variant.
struct PrefKey {
  std::string domain;
  std::string key;
  bool current_host = false;
  friend bool operator==(const PrefKey&, const PrefKey&) = default;
};

// A value to write: a flag, a 32-bit integer or a floating-point number.
using PrefValue = std::variant<bool, int32_t, double>;

// The value as a preference writer takes it on its command line: "true" or
// "false", a decimal integer, or the shortest plain decimal that reads back
// to the number ("0", "0.5", never an exponent).
std::string pref_value_text(const PrefValue& value);

// One panel's own hide setting, as the desktop spells it ("1" for Xfce's
// "Intelligently", "true" for MATE): `top` names the group (the top panel
// for the hidden menu bar, the others for the Dock).
struct PanelValue {
  bool top = false;
  std::string id;
  std::string value;
  friend bool operator==(const PanelValue&, const PanelValue&) = default;
};

// What the clean-up can change on the running desktop: every place that
// shows or applies one of its switches (Settings, the capture bar's menu,
// the stage itself) asks `desktop_abilities`, so that a switch this desktop
// cannot honour is shown alike everywhere and never applied.
struct DesktopAbilities {
  bool panels = false;        // the Dock and menu-bar switches: panels that can be set to hide
  bool system_icons = false;  // menu-bar items of their own to hide: no desktop here has them
  // "Include panels" off: the window manager says where the panels are (a
  // work area), so a display take can leave their edges out.
  bool panel_edges = false;
};

class DesktopBackend {
 public:
  virtual ~DesktopBackend() = default;

  // What this backend can change. One told what to change by its caller
  // (a scripted desktop) can change everything it is asked.
  virtual DesktopAbilities abilities() { return {true, true, true}; }

  // Each panel's value as the last read of its group found it, for the
  // state file, so that a later run can put every panel back as it was.
  virtual std::vector<PanelValue> panel_values() { return {}; }
  // Values an earlier run saved: the next showing of a group puts each of
  // its panels back to its own value instead of the plain "shown".
  virtual void remember_panel_values(const std::vector<PanelValue>& values) { (void)values; }

  // The preference's value as text, as a command-line reader of it would
  // print it; none when it cannot be read (unset, unknown, no such setting).
  virtual std::optional<std::string> read_pref(const PrefKey& key) = 0;
  virtual void write_pref(const PrefKey& key, const PrefValue& value) = 0;
  virtual void delete_pref(const PrefKey& key) = 0;
  // Restarts a desktop process so that it rereads its preferences ("Finder",
  // "Dock", "ControlCenter", "SystemUIServer").
  virtual void restart_process(std::string_view name) = 0;
  // Hides the windows of every other application except the one in front.
  virtual void hide_other_apps() = 0;
  // Shows again what hide_other_apps hid.
  virtual void show_other_apps() = 0;
};

// Which desktop-icon setting a desktop has.
enum class IconSetting : uint8_t {
  None,  // the desktop draws no icons of its own (or is unknown)
  GnomeGsettings,
  MateGsettings,
  NemoGsettings,
  XfceXfconf,
};

// The setting that belongs to an XDG_CURRENT_DESKTOP value (a colon-separated
// list, matched ignoring ASCII case, first known entry wins).
IconSetting icon_setting_for_desktop(std::string_view xdg_current_desktop);

// Which panel auto-hide setting a desktop has.
enum class PanelSetting : uint8_t {
  None,  // no panels the clean-up can hide (or an unknown desktop)
  XfceXfconf,
  MateGsettings,
  CinnamonGsettings,
};

// The panel setting that belongs to an XDG_CURRENT_DESKTOP value, matched as
// for the icon setting.
PanelSetting panel_setting_for_desktop(std::string_view xdg_current_desktop);

// Whether the running desktop (its XDG_CURRENT_DESKTOP) has panels that the
// clean-up can hide.
bool desktop_can_hide_panels();

// The backend every operation of the stage (recording_stage.hpp) uses; null
// puts the Linux desktop's back.
void set_backend(std::shared_ptr<DesktopBackend> backend);
std::shared_ptr<DesktopBackend> backend();

// The abilities of the stage's backend (`backend()`): the running desktop's,
// or those of the one a test put in its place.
DesktopAbilities desktop_abilities();

struct LinuxDesktopOptions {
  // The desktop-icon setting; none picks it from XDG_CURRENT_DESKTOP.
  std::optional<IconSetting> icons;
  // The panel setting; none picks it from XDG_CURRENT_DESKTOP.
  std::optional<PanelSetting> panels;
  // Programs run by name (searched on PATH) unless given as paths.
  std::string gsettings = "gsettings";
  std::string xfconf_query = "xfconf-query";
  // Whether hide_other_apps and show_other_apps talk to the X server.
  bool windows = true;
};

// The backend of this machine's desktop.
std::shared_ptr<DesktopBackend> make_linux_desktop(LinuxDesktopOptions options = {});

// The hiding of other applications' windows on the X server, exposed for the
// backend and its tests. The windows hidden are marked with a property of
// their own, so a later run (after a crash) shows exactly those again and
// never a window the user had minimised himself.
namespace other_windows {

// The X property that marks a window the stage minimised.
inline constexpr std::string_view kMarkProperty = "_GLIMARA_STAGE_HIDDEN";

// Minimises every on-screen ordinary window of another process, except
// those of the process owning the active window and of `keep_pid` (this
// process by default), and marks them. Needs an EWMH window manager; without
// one nothing is done. Returns the X ids of the windows it asked to minimise.
std::vector<uint32_t> hide(std::optional<int32_t> keep_pid = std::nullopt);

// Restores every marked window and removes its mark; returns their ids.
std::vector<uint32_t> show();

}  // namespace other_windows

// Runs a program with an argument list (searched on PATH when it names no
// path), no shell, standard input from /dev/null and standard error
// discarded, and waits for it. None when it cannot be started, fails to
// exit normally or exits non-zero; otherwise its standard output (at most
// 64 KiB is kept). A program (a desktop's settings tool waiting on a bus
// that does not answer) still running after `limit` is ended, with every
// process it started, and counts as failed. Exposed for tests.
inline constexpr std::chrono::milliseconds kProgramLimit{5'000};
std::optional<std::string> run_program(const std::vector<std::string>& args,
                                       std::chrono::milliseconds limit = kProgramLimit);

}  // namespace orvel_app::recording_stage
