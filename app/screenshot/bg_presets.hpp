// Named looks of a screenshot (background, canvas radius, output size,
// watermark, transform, 3D tilt) kept as JSON files in `shot-bg-presets`
// inside the configuration folder: one "<id>.json" per preset and
// `index.json` with the default preset and the look last used.
//
// Every call reads and writes the files afresh; nothing is held in memory.
// Files are replaced through temporary files, and a preset file is created
// exclusively, so two presets made in the same millisecond get two ids.
// Only ids of the form the store makes ("s" and lowercase hexadecimal digits)
// name files; any other id is simply not found.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/document/background_style.hpp"
#include "app/document/shot_3d.hpp"
#include "app/document/shot_transform.hpp"
#include "app/document/shot_watermark.hpp"
#include "core/json.hpp"
#include "core/stored_forms.hpp"

namespace orvel_app::shot_bg_preset {

// A look; field order is the writing order.
struct ShotBgLast {
  std::optional<std::string> preset_id;  // the preset the look came from
  std::optional<BackgroundStyle> bg;
  float canvas_radius = 0.0f;
  std::optional<orvel_core::OutSize> out_size;
  std::optional<ShotWatermark> watermark;
  ShotTransform transform;
  std::optional<Shot3d> three_d;

  friend bool operator==(const ShotBgLast&, const ShotBgLast&) = default;
};

struct ShotBgPresetIndex {
  std::optional<std::string> default_id;
  std::optional<ShotBgLast> last;  // the look last recorded

  friend bool operator==(const ShotBgPresetIndex&, const ShotBgPresetIndex&) = default;
};

struct ShotBgPreset {
  std::string id;    // "s" + creation milliseconds in lowercase hexadecimal
  std::string name;  // unique among the presets, ignoring ASCII case
  uint64_t created_ms = 0;
  std::optional<BackgroundStyle> bg;
  float canvas_radius = 0.0f;  // only for a preset without background; else in bg
  std::optional<orvel_core::OutSize> out_size;
  std::optional<ShotWatermark> watermark;
  ShotTransform transform;
  std::optional<Shot3d> three_d;

  friend bool operator==(const ShotBgPreset&, const ShotBgPreset&) = default;
};

// An I/O failure of the store; `message` is empty when `code` says it all.
struct PresetError {
  std::error_code code;
  std::string message;  // "preset not found"

  std::string text() const { return message.empty() ? code.message() : message; }
  friend bool operator==(const PresetError&, const PresetError&) = default;
};

using PresetResult = std::expected<void, PresetError>;

constexpr const char* kFolderName = "shot-bg-presets";
// The index and each preset hold a few look records, kilobytes; a larger
// file is refused (and read as missing) rather than parsed.
constexpr uintmax_t kMaxStoreFileBytes = uintmax_t{4} << 20;
constexpr const char* kIndexName = "index.json";

// True for the ids the store makes: "s" followed by 1 to 16 lowercase hex digits.
bool is_valid_id(std::string_view id);

// Text forms, exactly as written to the files.
std::string serialize_index(const ShotBgPresetIndex& index);
std::string serialize_preset(const ShotBgPreset& preset);
orvel_core::json::Result<ShotBgPresetIndex> parse_index(std::string_view text);
orvel_core::json::Result<ShotBgPreset> parse_preset(std::string_view text);

// The look a preset opens with.
ShotBgLast look_from_preset(const ShotBgPreset& preset);

// --- On a given preset folder -----------------------------------------------

ShotBgPresetIndex load_index_in(const std::filesystem::path& folder);
PresetResult save_index_in(const std::filesystem::path& folder, const ShotBgPresetIndex& index);
std::optional<ShotBgPreset> read_preset_file(const std::filesystem::path& path);
std::optional<ShotBgPreset> load_preset_in(const std::filesystem::path& folder, std::string_view id);
// Newest first; equal times by name.
std::vector<ShotBgPreset> list_presets_in(const std::filesystem::path& folder);
std::expected<ShotBgPreset, PresetError> create_preset_in(
    const std::filesystem::path& folder, std::string_view name, const std::optional<BackgroundStyle>& bg,
    const std::optional<orvel_core::OutSize>& out_size, const std::optional<ShotWatermark>& watermark,
    const ShotTransform& transform, const std::optional<Shot3d>& three_d, float canvas_radius);
PresetResult remove_preset_in(const std::filesystem::path& folder, std::string_view id);
PresetResult remember_opening_in(const std::filesystem::path& folder, const ShotBgLast& look);
// Records `look` as `remember_opening_in` does, but on a thread of the
// store's own: a click in the beautifier does not wait for the index to
// reach the disk. Looks recorded for one folder are written in order, and of
// several waiting only the newest. Every call above that reads or changes
// the index first waits for what was recorded so. Errors are dropped.
void remember_opening_soon(const std::filesystem::path& folder, const ShotBgLast& look);
// Waits until every look recorded with `remember_opening_soon` is written.
void finish_remembering();
ShotBgLast opening_background_in(const std::filesystem::path& folder);
PresetResult set_default_preset_in(const std::filesystem::path& folder, const std::optional<std::string>& id);

// --- On the configuration folder ---------------------------------------------

std::filesystem::path presets_folder();
ShotBgPresetIndex load_index();
std::vector<ShotBgPreset> list_presets();
std::expected<ShotBgPreset, PresetError> create_preset(
    std::string_view name, const std::optional<BackgroundStyle>& bg,
    const std::optional<orvel_core::OutSize>& out_size, const std::optional<ShotWatermark>& watermark,
    const ShotTransform& transform, const std::optional<Shot3d>& three_d, float canvas_radius);
PresetResult remove_preset(std::string_view id);
void remember_opening(const ShotBgLast& look);  // errors are dropped: the look is a convenience
ShotBgLast opening_background();
PresetResult set_default_preset(const std::optional<std::string>& id);

}  // namespace orvel_app::shot_bg_preset
