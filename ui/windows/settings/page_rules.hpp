// The value rules of the Recording, Screenshots and Transcription pages, free
// of widgets so that tests read them as tables: what each chip stores and
// which chip a stored value lights, the menu-bar items, the disk headroom
// read-out, the corner names and where the speech recogniser and its model
// files are found.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/settings/settings.hpp"

namespace orvel_ui::windows::settings_window {

// ---- chip lists ---------------------------------------------------------------------

// The values of a chip list in chip order. A click on chip i stores entry i,
// or the last entry for a higher index.
template <typename T, size_t N>
T value_for_chip(const std::array<T, N>& values, size_t chip) {
  return values[chip < N ? chip : N - 1];
}
// The chip lit for a stored value: the one equal to it, none when no value is.
template <typename T, size_t N>
std::optional<size_t> chip_of(const std::array<T, N>& values, T value) {
  for (size_t i = 0; i < N; ++i)
    if (values[i] == value) return i;
  return std::nullopt;
}

inline constexpr std::array<uint8_t, 3> kCountdownSecs = {0, 3, 5};
inline constexpr std::array<uint32_t, 5> kPickerDwellMs = {0, 500, 1000, 1500, 2000};
inline constexpr std::array<uint32_t, 3> kTimedDelaySecs = {3, 5, 10};
inline constexpr std::array<uint32_t, 4> kAutoCloseSecs = {0, 5, 8, 15};
inline constexpr std::array<uint32_t, 3> kRetentionDays = {7, 30, 90};

// The dwell list always lights one chip: the value nearest to `ms`, the
// smaller one on a tie.
size_t dwell_chip(uint32_t ms);

// ---- menu-bar items -----------------------------------------------------------------

struct MenuBarItem {
  std::string_view id;     // element id, "mb-wifi"
  std::string_view label;  // message id
  bool orvel_app::settings::HideMenuBarIcons::*flag;
};
// The fifteen items a recording may hide, in display order.
const std::array<MenuBarItem, 15>& menu_bar_items();

// ---- disk headroom --------------------------------------------------------------------

enum class HeadroomLevel : uint8_t { Danger, Warning, Success };
struct DiskHeadroom {
  std::string free;  // "41.9 GB"
  uint64_t minutes = 0;
  HeadroomLevel level = HeadroomLevel::Danger;
  friend bool operator==(const DiskHeadroom&, const DiskHeadroom&) = default;
};
// What `free_bytes` on the recordings folder hold of a take written at
// `bits_per_second`: danger at 0 minutes, a warning below 10.
DiskHeadroom disk_headroom(uint64_t free_bytes, uint64_t bits_per_second);

// ---- overlay corner -------------------------------------------------------------------

inline constexpr std::array<orvel_app::settings::ShotOverlayCorner, 4> kCorners = {
    orvel_app::settings::ShotOverlayCorner::TopLeft, orvel_app::settings::ShotOverlayCorner::TopRight,
    orvel_app::settings::ShotOverlayCorner::BottomLeft, orvel_app::settings::ShotOverlayCorner::BottomRight};
// "shot-corner-tl", ...
std::string_view corner_label_id(orvel_app::settings::ShotOverlayCorner corner);
// "shot-corner-TopLeft", ...
std::string corner_element_id(orvel_app::settings::ShotOverlayCorner corner);

// ---- transcription ---------------------------------------------------------------------

// "ggml-base.bin", ...
std::string_view whisper_model_file(orvel_app::settings::WhisperModel model);
// Whether the model's file is in the "models" folder of `config_dir`.
bool whisper_model_present(const std::filesystem::path& config_dir, orvel_app::settings::WhisperModel model);
// The first executable file named `program` in the folders of `path_env`
// (a PATH value; empty entries are the current folder, as shells read them).
std::optional<std::string> find_in_path(std::string_view program, std::string_view path_env);
// The speech recogniser: `whisper_bin` when something is there, else
// "whisper-cli", else "whisper-cpp" on `path_env`. Runs no program.
std::optional<std::string> find_whisper_program(const std::optional<std::string>& whisper_bin,
                                                std::string_view path_env);

}  // namespace orvel_ui::windows::settings_window
