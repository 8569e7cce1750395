// The stored forms of the other look blocks: the 3D tilt (`Shot3d`), the
// transform (`ShotTransform`) and the watermark (`ShotWatermark`), shared by
// shot packages ("scene_3d", "transform", "watermark") and the background
// presets ("three_d", "transform", "watermark").
//
// Reading takes an object (keys in any order, unknown keys skipped, a
// repeated key an error) or an array of values in field order; missing keys
// take the block's defaults. Writers put a number that is not finite as the
// key's default, so a written file always reads back.
#pragma once

#include <optional>
#include <string_view>

#include "app/document/overlay_words.hpp"
#include "app/document/shot_3d.hpp"
#include "app/document/shot_transform.hpp"
#include "app/document/shot_watermark.hpp"
#include "core/json.hpp"

namespace orvel_app {

// --- Shot3d ---------------------------------------------------------------

// The values a stored 3D block falls back to for missing keys: the pose
// untouched, lens 50 mm, aperture 8, focus in the centre, round bokeh and the
// soft shadow 0.4.
Shot3d stored_shot3d_defaults();

// Writes `key`, then null without a block, else the object with only the keys
// that differ from `stored_shot3d_defaults()` ("{}" when none): the pose,
// lift, shadow, reflection and offsets when not equal to it; the lens and
// aperture when 0.05 or more away from it; the focus when 0.0001 or more away.
void serialize_shot3d(orvel_core::json::Writer& w, std::string_view key, const std::optional<Shot3d>& scene);

// Null gives none; an object or array gives the block.
orvel_core::json::Result<std::optional<Shot3d>> deserialize_shot3d(const orvel_core::json::Value& value);

// --- ShotTransform --------------------------------------------------------

// Writes "transform" and the object with `rotate` when not 0 and each flip
// that is set ("{}" when none). Documents call it only for a transform that
// is not the identity (`ShotTransform::is_identity`).
void serialize_transform_field(orvel_core::json::Writer& w, const ShotTransform& transform);

// An object or array; `rotate` is an integer 0..65535. Null is refused.
orvel_core::json::Result<ShotTransform> deserialize_transform(const orvel_core::json::Value& value);

// --- ShotWatermark --------------------------------------------------------

// The position 0..9 of a watermark key in field order; none for other keys.
std::optional<size_t> watermark_field_index(std::string_view key);

// Writes "watermark", then null without one, else all ten keys.
void serialize_watermark_field(orvel_core::json::Writer& w, const std::optional<ShotWatermark>& watermark);

// Null gives none; an object or array gives the watermark. `text`, `font` and
// `color` take strings only.
orvel_core::json::Result<std::optional<ShotWatermark>> deserialize_watermark(
    const orvel_core::json::Value& value);

}  // namespace orvel_app
