#include "app/settings/recording.hpp"

#include <algorithm>
#include <array>

#include "app/settings/field_io.hpp"
#include "core/folders.hpp"

namespace orvel_app::settings {
namespace json = orvel_core::json;
namespace {

constexpr std::array<std::string_view, 24> kKeys{
    "bar_style",
    "countdown_secs",
    "screen",
    "sys_audio",
    "sys_audio_mode",
    "sys_audio_app",
    "mic",
    "camera",
    "pip_corner",
    "camera_device",
    "bar_position",
    "include_menu_bar",
    "hide_system_icons",
    "hide_menu_bar_icons",
    "hide_desktop_icons",
    "hide_dock",
    "hide_menu_bar",
    "hide_other_apps",
    "hide_orvel",
    "hide_camera_preview",
    "camera_max_resolution",
    "show_speaker_notes",
    "speaker_notes",
    "capture_keystrokes",
};

struct MenuBarItem {
  std::string_view key;   // the flag's key in the file
  std::string_view item;  // the Control Center item key it stands for
  bool HideMenuBarIcons::*flag;
};

constexpr std::array<MenuBarItem, 15> kMenuBarItems{{
    {"wifi", "WiFi", &HideMenuBarIcons::wifi},
    {"bluetooth", "Bluetooth", &HideMenuBarIcons::bluetooth},
    {"sound", "Sound", &HideMenuBarIcons::sound},
    {"clock", "Clock", &HideMenuBarIcons::clock},
    {"battery", "Battery", &HideMenuBarIcons::battery},
    {"focus", "FocusModes", &HideMenuBarIcons::focus},
    {"airdrop", "AirDrop", &HideMenuBarIcons::airdrop},
    {"now_playing", "NowPlaying", &HideMenuBarIcons::now_playing},
    {"screen_mirroring", "ScreenMirroring", &HideMenuBarIcons::screen_mirroring},
    {"display", "Display", &HideMenuBarIcons::display},
    {"keyboard_brightness", "KeyboardBrightness", &HideMenuBarIcons::keyboard_brightness},
    {"stage_manager", "StageManager", &HideMenuBarIcons::stage_manager},
    {"accessibility", "AccessibilityShortcuts", &HideMenuBarIcons::accessibility},
    {"hearing", "Hearing", &HideMenuBarIcons::hearing},
    {"user_switcher", "UserSwitcher", &HideMenuBarIcons::user_switcher},
}};

constexpr std::array<std::string_view, 15> kMenuBarKeys = [] {
  std::array<std::string_view, 15> keys{};
  for (size_t i = 0; i < kMenuBarItems.size(); ++i) keys[i] = kMenuBarItems[i].key;
  return keys;
}();

constexpr uint32_t kMinCameraWidth = 160, kMaxCameraWidth = 7680;
constexpr uint32_t kMinCameraHeight = 120, kMaxCameraHeight = 4320;

json::Result<HideMenuBarIcons> read_hide_menu_bar_icons(const json::Value& v) {
  auto rec = open_record(v, kMenuBarKeys, "struct HideMenuBarIcons");
  if (!rec) return std::unexpected(rec.error());
  HideMenuBarIcons icons;
  FieldReader f(*rec);
  for (const auto& item : kMenuBarItems) f(item.key, icons.*item.flag);
  return f.finish(std::move(icons));
}

void write_hide_menu_bar_icons(json::Writer& w, const HideMenuBarIcons& icons) {
  w.begin_object();
  for (const auto& item : kMenuBarItems) put(w, item.key, icons.*item.flag);
  w.end_object();
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// A side of the object form: a non-negative integer keeps its low 32 bits and
// is clamped; anything else gives the fallback.
uint32_t camera_side(const json::Value* v, uint32_t lo, uint32_t hi, uint32_t fallback) {
  if (!v || !v->is_number() || v->number_kind() != json::Value::NumberKind::Unsigned) return fallback;
  return std::clamp(static_cast<uint32_t>(v->as_unsigned()), lo, hi);
}

}  // namespace

std::vector<std::string_view> HideMenuBarIcons::keys_to_hide() const {
  std::vector<std::string_view> keys;
  for (const auto& item : kMenuBarItems) {
    if (this->*item.flag) keys.push_back(item.item);
  }
  return keys;
}

StageOptions RecordingSettings::stage_options() const {
  StageOptions o;
  if (hide_system_icons) {
    for (auto key : hide_menu_bar_icons.keys_to_hide()) o.menu_bar_items.emplace_back(key);
  }
  o.hide_desktop_icons = hide_desktop_icons;
  o.hide_dock = hide_dock;
  o.hide_menu_bar = hide_menu_bar;
  o.hide_other_apps = hide_other_apps;
  return o;
}

std::filesystem::path default_recordings_dir() {
  std::filesystem::path base = orvel_core::folders::videos_dir();
  if (base.empty()) base = orvel_core::folders::home();
  if (base.empty()) base = ".";
  return base / "Glimara";
}

CameraMaxResolution read_camera_max_resolution(const json::Value& v) {
  if (v.is_string()) {
    const std::string name = ascii_lower(v.as_string());
    if (name == "4k" || name == "uhd4k" || name == "u_hd4k") return {3840, 2160};
    if (name == "p720" || name == "720p") return {1280, 720};
    return {};
  }
  if (v.is_object()) {
    return {camera_side(v.find("width"), kMinCameraWidth, kMaxCameraWidth, 1920),
            camera_side(v.find("height"), kMinCameraHeight, kMaxCameraHeight, 1080)};
  }
  return {};
}

json::Result<std::optional<BarPosition>> read_bar_position(const json::Value& v) {
  if (v.is_null()) return std::nullopt;
  if (!v.is_array()) return std::unexpected(json::invalid_type(v, "a tuple of size 2"));
  if (v.items().size() != 2) {
    return std::unexpected(json::invalid_length(v.items().size(), "a tuple of size 2", v.pos()));
  }
  auto x = read_f32_field(v.items()[0]);
  if (!x) return std::unexpected(x.error());
  auto y = read_f32_field(v.items()[1]);
  if (!y) return std::unexpected(y.error());
  // A coordinate no float holds: no position, as when none was saved.
  if (!*x || !*y) return std::nullopt;
  return BarPosition{**x, **y};
}

json::Result<RecordingSettings> read_recording(const json::Value& v) {
  auto rec = open_record(v, kKeys, "struct RecordingSettings");
  if (!rec) return std::unexpected(rec.error());
  RecordingSettings r;
  FieldReader f(*rec);
  f("bar_style", r.bar_style);
  f("countdown_secs", r.countdown_secs);
  f("screen", r.screen);
  f("sys_audio", r.sys_audio);
  f("sys_audio_mode", r.sys_audio_mode);
  f("sys_audio_app", r.sys_audio_app);
  f("mic", r.mic);
  f("camera", r.camera);
  f("pip_corner", r.pip_corner);
  f("camera_device", r.camera_device);
  f.custom("bar_position", r.bar_position, read_bar_position);
  f("include_menu_bar", r.include_menu_bar);
  f("hide_system_icons", r.hide_system_icons);
  f.custom("hide_menu_bar_icons", r.hide_menu_bar_icons, read_hide_menu_bar_icons);
  f("hide_desktop_icons", r.hide_desktop_icons);
  f("hide_dock", r.hide_dock);
  f("hide_menu_bar", r.hide_menu_bar);
  f("hide_other_apps", r.hide_other_apps);
  f("hide_orvel", r.hide_orvel);
  f("hide_camera_preview", r.hide_camera_preview);
  f.with("camera_max_resolution", [&](const json::Value& x) -> json::Result<void> {
    r.camera_max_resolution = read_camera_max_resolution(x);
    return {};
  });
  f("show_speaker_notes", r.show_speaker_notes);
  f("speaker_notes", r.speaker_notes);
  f("capture_keystrokes", r.capture_keystrokes);
  return f.finish(std::move(r));
}

void write_recording(json::Writer& w, const RecordingSettings& r) {
  w.begin_object();
  put(w, "bar_style", r.bar_style);
  put(w, "countdown_secs", r.countdown_secs);
  put(w, "screen", r.screen);
  put(w, "sys_audio", r.sys_audio);
  put(w, "sys_audio_mode", r.sys_audio_mode);
  put(w, "sys_audio_app", r.sys_audio_app);
  put(w, "mic", r.mic);
  put(w, "camera", r.camera);
  put(w, "pip_corner", r.pip_corner);
  put(w, "camera_device", r.camera_device);
  w.key("bar_position");
  if (r.bar_position) {
    w.begin_array();
    write_f32_field(w, r.bar_position->x);
    write_f32_field(w, r.bar_position->y);
    w.end_array();
  } else {
    w.null();
  }
  put(w, "include_menu_bar", r.include_menu_bar);
  put(w, "hide_system_icons", r.hide_system_icons);
  w.key("hide_menu_bar_icons");
  write_hide_menu_bar_icons(w, r.hide_menu_bar_icons);
  put(w, "hide_desktop_icons", r.hide_desktop_icons);
  put(w, "hide_dock", r.hide_dock);
  put(w, "hide_menu_bar", r.hide_menu_bar);
  put(w, "hide_other_apps", r.hide_other_apps);
  put(w, "hide_orvel", r.hide_orvel);
  put(w, "hide_camera_preview", r.hide_camera_preview);
  w.key("camera_max_resolution");
  w.begin_object();
  put(w, "width", r.camera_max_resolution.width);
  put(w, "height", r.camera_max_resolution.height);
  w.end_object();
  put(w, "show_speaker_notes", r.show_speaker_notes);
  put(w, "speaker_notes", r.speaker_notes);
  put(w, "capture_keystrokes", r.capture_keystrokes);
  w.end_object();
}

}  // namespace orvel_app::settings
