#include "ui/windows/settings/page_rules.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include "app/recording/disk_room.hpp"
#include "ui/shell/app_state.hpp"

namespace orvel_ui::windows::settings_window {

namespace s = orvel_app::settings;

size_t dwell_chip(uint32_t ms) {
  size_t best = 0;
  uint64_t best_gap = UINT64_MAX;
  for (size_t i = 0; i < kPickerDwellMs.size(); ++i) {
    const uint64_t v = kPickerDwellMs[i];
    const uint64_t gap = v > ms ? v - ms : ms - v;
    // Strictly nearer only: on a tie the smaller value (seen first) stays.
    if (gap < best_gap) best = i, best_gap = gap;
  }
  return best;
}

const std::array<MenuBarItem, 15>& menu_bar_items() {
  using H = s::HideMenuBarIcons;
  static const std::array<MenuBarItem, 15> kItems = {{
      {"mb-wifi", "settings-mb-icon-wifi", &H::wifi},
      {"mb-bt", "settings-mb-icon-bluetooth", &H::bluetooth},
      {"mb-sound", "settings-mb-icon-sound", &H::sound},
      {"mb-clock", "settings-mb-icon-clock", &H::clock},
      {"mb-batt", "settings-mb-icon-battery", &H::battery},
      {"mb-focus", "settings-mb-icon-focus", &H::focus},
      {"mb-airdrop", "settings-mb-icon-airdrop", &H::airdrop},
      {"mb-now", "settings-mb-icon-now-playing", &H::now_playing},
      {"mb-mirror", "settings-mb-icon-screen-mirroring", &H::screen_mirroring},
      {"mb-display", "settings-mb-icon-display", &H::display},
      {"mb-kbd", "settings-mb-icon-keyboard", &H::keyboard_brightness},
      {"mb-stage", "settings-mb-icon-stage-manager", &H::stage_manager},
      {"mb-a11y", "settings-mb-icon-accessibility", &H::accessibility},
      {"mb-hear", "settings-mb-icon-hearing", &H::hearing},
      {"mb-user", "settings-mb-icon-user-switcher", &H::user_switcher},
  }};
  return kItems;
}

DiskHeadroom disk_headroom(uint64_t free_bytes, uint64_t bits_per_second) {
  DiskHeadroom out;
  out.free = state::format_bytes(free_bytes);
  // The start check's rule: ten minutes shown is a take that starts.
  out.minutes = orvel_app::live::disk_room(free_bytes, bits_per_second / 8).minutes;
  out.level = out.minutes == 0   ? HeadroomLevel::Danger
              : out.minutes < 10 ? HeadroomLevel::Warning
                                 : HeadroomLevel::Success;
  return out;
}

std::string_view corner_label_id(s::ShotOverlayCorner corner) {
  switch (corner) {
    case s::ShotOverlayCorner::TopLeft:
      return "shot-corner-tl";
    case s::ShotOverlayCorner::TopRight:
      return "shot-corner-tr";
    case s::ShotOverlayCorner::BottomLeft:
      return "shot-corner-bl";
    case s::ShotOverlayCorner::BottomRight:
      break;
  }
  return "shot-corner-br";
}

std::string corner_element_id(s::ShotOverlayCorner corner) {
  switch (corner) {
    case s::ShotOverlayCorner::TopLeft:
      return "shot-corner-TopLeft";
    case s::ShotOverlayCorner::TopRight:
      return "shot-corner-TopRight";
    case s::ShotOverlayCorner::BottomLeft:
      return "shot-corner-BottomLeft";
    case s::ShotOverlayCorner::BottomRight:
      break;
  }
  return "shot-corner-BottomRight";
}

std::string_view whisper_model_file(s::WhisperModel model) {
  switch (model) {
    case s::WhisperModel::Tiny:
      return "ggml-tiny.bin";
    case s::WhisperModel::Small:
      return "ggml-small.bin";
    case s::WhisperModel::Base:
      break;
  }
  return "ggml-base.bin";
}

bool whisper_model_present(const std::filesystem::path& config_dir, s::WhisperModel model) {
  const std::filesystem::path file = config_dir / "models" / whisper_model_file(model);
  struct stat st {};
  return ::stat(file.c_str(), &st) == 0;
}

std::optional<std::string> find_in_path(std::string_view program, std::string_view path_env) {
  if (program.empty() || program.find('/') != std::string_view::npos) return std::nullopt;
  size_t start = 0;
  while (start <= path_env.size()) {
    size_t end = path_env.find(':', start);
    if (end == std::string_view::npos) end = path_env.size();
    std::string dir(path_env.substr(start, end - start));
    if (dir.empty()) dir = ".";
    const std::string candidate = dir + "/" + std::string(program);
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

std::optional<std::string> find_whisper_program(const std::optional<std::string>& whisper_bin,
                                                std::string_view path_env) {
  if (whisper_bin && !whisper_bin->empty() && whisper_bin->find('\0') == std::string::npos) {
    struct stat st {};
    if (::stat(whisper_bin->c_str(), &st) == 0) return *whisper_bin;
  }
  if (auto found = find_in_path("whisper-cli", path_env)) return found;
  return find_in_path("whisper-cpp", path_env);
}

}  // namespace orvel_ui::windows::settings_window
