// The naming step of a new fixed-size preset: what the name field starts
// with and what a save stores. The dialog window builds on these.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/settings/screenshot.hpp"

namespace orvel_ui::windows::shot_fixed_size {

// `text` without Unicode White_Space characters at either end.
std::string trim_name(std::string_view text);

// The field's first text: the preset's own name (untrimmed) when it has more
// than white space, else the localised "Untitled".
std::string initial_save_name(const orvel_app::settings::FixedSizePreset& preset);

// The preset a save stores: `preset` named by the trimmed `name_text`; none
// when the name is blank, in which case nothing may be stored.
std::optional<orvel_app::settings::FixedSizePreset> named_preset(
    const orvel_app::settings::FixedSizePreset& preset, std::string_view name_text);

}  // namespace orvel_ui::windows::shot_fixed_size
