// The look a user's Ctrl+C with a look is measured and checked with: a
// two-colour gradient around the shot, with its corners, shadow and padding.
#pragma once

#include "app/document/background_style.hpp"

namespace editor_test {

inline orvel_app::BackgroundStyle users_gradient_look() {
  orvel_app::BackgroundStyle look;
  look.fill = orvel_app::BackgroundFill::Gradient;
  look.color = "#4F46E5";
  look.color2 = "#EC4899";
  look.padding = 0.05f;
  look.radius = 12.0f;
  look.canvas_radius = 8.0f;
  look.shadow = 0.5f;
  return look;
}

}  // namespace editor_test
