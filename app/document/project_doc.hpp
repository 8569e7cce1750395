// project.json: the description of an annotated screenshot inside a shot
// package. It names the image entries that the package holds beside it and
// carries the rest of the document: canvas, captures of the multi-capture
// canvas, annotation layers, image overlays, step numbering, the before/after
// compare settings and the look (background, 3D tilt, transform, watermark).
//
// Records are written as objects in field order, pretty-printed with two
// spaces; keys marked "when ..." below are left out otherwise (never written
// as null). Reading takes each record from an object or from an array of its
// values in field order, skips keys it does not define, refuses repeated
// keys, and gives missing keys the defaults below. Reading corrects nothing:
// the package loader does that when it rebuilds the document.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/document/annotate_doc.hpp"
#include "app/document/background_style.hpp"
#include "app/document/overlay_words.hpp"
#include "app/document/shot_3d.hpp"
#include "app/document/shot_image_overlay.hpp"
#include "app/document/shot_transform.hpp"
#include "app/document/shot_watermark.hpp"
#include "capture/capture_rect.hpp"
#include "core/enum_words.hpp"
#include "core/json.hpp"
#include "core/stored_forms.hpp"

namespace orvel_app {

// How image overlays are compared with the shot: drawn over it, or shown
// and hidden in turn.
enum class CompareMode : uint8_t { Stacked, Flash };

}  // namespace orvel_app

namespace orvel_core {

template <>
struct EnumWords<orvel_app::CompareMode> {
  static constexpr std::array<std::string_view, 2> words{"stacked", "flash"};
};

}  // namespace orvel_core

namespace orvel_app {

struct ShotPackageCanvas {
  uint32_t width = 0;   // required
  uint32_t height = 0;  // required
  double device_pixel_ratio = 1.0;
  friend bool operator==(const ShotPackageCanvas&, const ShotPackageCanvas&) = default;
};

struct ShotPackageMeta {
  uint64_t created_at = 0;  // seconds since 1970
  uint64_t updated_at = 0;
  std::string creator;
  ShotPackageCanvas canvas;  // required
  orvel_core::ShotMode mode = orvel_core::ShotMode::Display;
  std::optional<orvel_capture::CaptureRect> capture_rect;  // always written, null when none
  friend bool operator==(const ShotPackageMeta&, const ShotPackageMeta&) = default;
};

// A document without a "background" key reads an empty `src`.
struct ShotPackageBackground {
  std::string src = "background.png";           // entry name of the base image
  std::optional<BackgroundStyle> style;         // when present
  std::optional<orvel_core::OutSize> out_size;  // when present
  float canvas_radius = 0.0f;                   // when not 0
  friend bool operator==(const ShotPackageBackground&, const ShotPackageBackground&) = default;
};

struct ShotCaptureDesc {
  std::string src;  // required: entry name of the capture image
  float x = 0.0f;   // canvas pixels
  float y = 0.0f;
  float scale = 1.0f;
  float rotation = 0.0f;
  std::optional<orvel_capture::CaptureRect> capture_rect;  // when present
  bool locked = false;                                     // when true
  friend bool operator==(const ShotCaptureDesc&, const ShotCaptureDesc&) = default;
};

struct ShotImageOverlayDesc {
  std::string src;  // required: entry name of the overlay image
  float x = 0.0f;   // shot pixels
  float y = 0.0f;
  float scale = 1.0f;
  float rotation = 0.0f;
  float opacity = 0.5f;  // a stored overlay without opacity is half transparent
  ImageBlend blend = ImageBlend::Normal;
  bool visible = true;
  std::string name;     // when not empty
  bool locked = false;  // when true
  friend bool operator==(const ShotImageOverlayDesc&, const ShotImageOverlayDesc&) = default;
};

struct ShotOverlayCompare {
  CompareMode mode = CompareMode::Stacked;
  uint32_t flash_ms = 500;
  friend bool operator==(const ShotOverlayCompare&, const ShotOverlayCompare&) = default;
};

struct ShotPackageProject {
  std::string version = "1.0.0";  // carried, never compared
  ShotPackageMeta meta;           // required
  ShotPackageBackground background;
  std::optional<Shot3d> scene_3d;          // when present
  ShotTransform transform;                 // when not the identity
  std::optional<ShotWatermark> watermark;  // when present
  uint32_t step_start = 1;
  StepNumberFormat step_format = StepNumberFormat::Decimal;
  std::vector<ShotLayer> elements;             // always, "[]" when empty
  std::vector<ShotCaptureDesc> captures;       // when not empty
  std::vector<ShotImageOverlayDesc> overlays;  // when not empty
  ShotOverlayCompare overlay_compare;          // unless stacked with 500 ms
  friend bool operator==(const ShotPackageProject&, const ShotPackageProject&) = default;
};

// The text of project.json. Numbers that are not finite have no JSON form and
// are written as their key's default, so the text always reads back.
std::string write_project(const ShotPackageProject& project);

// Reads project.json (at most 128 levels of nesting). Errors carry the
// stored-file texts ("missing field `meta`", ...) and their position.
orvel_core::json::Result<ShotPackageProject> read_project(std::string_view text);

// "step_format": the word, inside an object being written; shared with the
// settings file's remembered tool styles.
void serialize_step_format_field(orvel_core::json::Writer& w, StepNumberFormat format);
orvel_core::json::Result<StepNumberFormat> deserialize_step_format(const orvel_core::json::Value& value);

}  // namespace orvel_app
