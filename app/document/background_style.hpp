// The background look of a screenshot: what fills the canvas behind the
// shot, the shot's margins, corners and shadow, the device frame around it,
// where it sits and the aspect of the output.
//
// The same record is stored in shot packages and background presets and is
// read by the compositor through the edit model.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/document/custom_gradient.hpp"
#include "app/document/project_values.hpp"

namespace orvel_app {

// Aspect of the output canvas.
enum class BackgroundAspect : uint8_t {
  Original,    // the shot's own
  Widescreen,  // 16:9
  Portrait,    // 9:16
  Square,      // 1:1
  Classic,     // 4:3
  Tall,        // 3:4
  FourFive,    // 4:5
};

enum class BackgroundFill : uint8_t { Solid, Gradient, Wallpaper, Image, Transparent, Blur };

// The wallpaper collections.
enum class WallpaperPack : uint8_t { Star, Macos, Spring, Sunset, Radial, Unsplash };

// How a background picture fills the canvas: `Cover` crops its edges,
// `Contain` shows it whole on the backdrop colour.
enum class ImageFit : uint8_t { Cover, Contain };

enum class BackgroundAlign : uint8_t {
  TopLeft,
  TopCenter,
  TopRight,
  MiddleLeft,
  Center,
  MiddleRight,
  BottomLeft,
  BottomCenter,
  BottomRight,
};

// The device frame drawn around the shot.
enum class DeviceFrame : uint8_t { None, MacWindow, Iphone, Ipad, Chrome, Safari };

struct BackgroundStyle {
  BackgroundAspect aspect = BackgroundAspect::Original;
  std::optional<std::string> aspect_label_key;  // label key kept with the aspect choice
  BackgroundFill fill = BackgroundFill::Solid;
  std::string color = "#1C1C1E";                      // solid colour, start of a colour pair
  std::string color2 = project::default_bg_color2();  // end of a colour pair
  std::optional<uint8_t> gradient_id;                 // a built-in gradient of the beautifier
  std::optional<scene::CustomGradient> custom_gradient;
  float radius = 0.0f;                   // corner radius of the shot
  float canvas_radius = 0.0f;            // corner radius of the whole output
  float shadow = 0.0f;                   // shadow strength 0..1
  float padding = 0.0f;                  // margin around the shot, a fraction of the canvas
  float inset = 0.0f;                    // inset of the shot inside its background
  std::optional<std::string> wallpaper;  // wallpaper picture file
  WallpaperPack wallpaper_pack = WallpaperPack::Star;
  std::optional<std::string> wallpaper_key;  // picture within the collection
  bool wallpaper_random = false;             // pick the collection's picture at random
  float blur = 0.0f;                         // blur strength of the blurred-shot fill
  ImageFit image_fit = ImageFit::Cover;
  BackgroundAlign align = BackgroundAlign::Center;
  DeviceFrame frame = DeviceFrame::None;

  friend bool operator==(const BackgroundStyle&, const BackgroundStyle&) = default;
};

}  // namespace orvel_app
