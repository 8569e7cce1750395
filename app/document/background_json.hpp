// The stored form of a background look (`BackgroundStyle`) and of a custom
// gradient, shared by shot packages ("style" inside "background") and the
// background presets ("bg").
//
// Writing gives every key in field order except `aspect_label_key`,
// `gradient_id` and `custom_gradient` when absent; `wallpaper` and
// `wallpaper_key` are written as null when absent. Reading takes an object
// (keys in any order, unknown keys skipped, a repeated key an error) or an
// array of values in field order; missing keys take the defaults of
// `BackgroundStyle`. Words are exact (case counts). `shadow` is read leniently
// (see project::deserialize_shadow_strength).
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "app/document/background_style.hpp"
#include "app/document/custom_gradient.hpp"
#include "core/enum_words.hpp"
#include "core/json.hpp"

namespace orvel_core {

template <>
struct EnumWords<orvel_app::BackgroundAspect> {
  static constexpr std::array<std::string_view, 7> words{"original", "widescreen", "portrait", "square",
                                                         "classic",  "tall",       "four_five"};
};
template <>
struct EnumWords<orvel_app::BackgroundFill> {
  static constexpr std::array<std::string_view, 6> words{"solid", "gradient",    "wallpaper",
                                                         "image", "transparent", "blur"};
};
template <>
struct EnumWords<orvel_app::WallpaperPack> {
  static constexpr std::array<std::string_view, 6> words{"star",   "macos",  "spring",
                                                         "sunset", "radial", "unsplash"};
};
template <>
struct EnumWords<orvel_app::ImageFit> {
  static constexpr std::array<std::string_view, 2> words{"cover", "contain"};
};
template <>
struct EnumWords<orvel_app::BackgroundAlign> {
  static constexpr std::array<std::string_view, 9> words{"top_left",    "top_center",    "top_right",
                                                         "middle_left", "center",        "middle_right",
                                                         "bottom_left", "bottom_center", "bottom_right"};
};
template <>
struct EnumWords<orvel_app::DeviceFrame> {
  static constexpr std::array<std::string_view, 6> words{"none", "mac_window", "iphone",
                                                         "ipad", "chrome",     "safari"};
};
template <>
struct EnumWords<orvel_app::scene::GradientSpread> {
  static constexpr std::array<std::string_view, 2> words{"linear", "radial"};
};

}  // namespace orvel_core

namespace orvel_app {

// Writes `key`, then null without a style, else the style object. A number
// that is not finite has no JSON form: the key's default is written in its
// place, so the file reads back.
void serialize_background_style(orvel_core::json::Writer& w, std::string_view key,
                                const std::optional<BackgroundStyle>& style);

// Null gives none; an object or array gives the style.
orvel_core::json::Result<std::optional<BackgroundStyle>> deserialize_background_style(
    const orvel_core::json::Value& value);

// The gradient object as the writer's next value: every key, the stops as a
// list of {"color", "at"} ("[]" when there are none).
void write_custom_gradient(orvel_core::json::Writer& w, const scene::CustomGradient& gradient);

// Null gives none; an object or array gives the gradient. A stop needs its
// `color`; its `at` defaults to 0.
orvel_core::json::Result<std::optional<scene::CustomGradient>> deserialize_custom_gradient(
    const orvel_core::json::Value& value);

}  // namespace orvel_app
