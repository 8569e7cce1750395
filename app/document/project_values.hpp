// Defaults and lenient readers of a background's stored values, shared by
// the package and preset readers.
#pragma once

#include <string>

#include "core/json.hpp"

namespace orvel_app::project {

// "#3A2A6A": the second background colour when a stored look has none.
std::string default_bg_color2();

// Reads a background's shadow strength, 0..1, from what older versions and
// hand-edited presets store: a number 0..1 as it is, a larger number as a
// percentage (capped at 1), a negative number as 0; the words "off", "soft"
// and "strong"; any other text as a number by the same rule, or 0.4 when it
// is none. Booleans, null, lists and objects are an invalid-type error.
orvel_core::json::Result<float> deserialize_shadow_strength(const orvel_core::json::Value& value);

}  // namespace orvel_app::project
