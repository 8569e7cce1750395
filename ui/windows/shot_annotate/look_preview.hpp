// The editor's canvas picture with its look: the composed flat picture (the
// display image with its layers, turned and flipped) drawn onto the look's
// background and tilted in 3D, at the size the canvas shows (at most the
// display image's size, never above 2048 px wide), off the UI thread. The
// picture keeps the card's place (`inset`) or projected corners (`quad`) so
// that the pointer still maps onto the shot. Outputs compose at full size
// elsewhere.
#pragma once

#include <memory>
#include <optional>

#include "app/annotate/editor_model.hpp"

namespace orvel_app::shot_bg_preset {
struct ShotBgLast;
}

namespace orvel_ui::windows::shot_annotate {

// What the look step of one composition reads, copied on the UI thread.
struct LookJob {
  std::optional<orvel_app::BackgroundStyle> background;
  std::optional<orvel_core::OutSize> output_size;
  std::optional<orvel_app::Shot3d> three_d;  // live: a held slider's value applied
  float bare_radius = 0.0f;                  // canvas corners without a background
  orvel_app::annotate::PixelSize source;     // the shot's size, turned as shown

  // Neither a background, a tilt nor round corners: the flat picture as it is.
  bool plain() const { return !background && !three_d && bare_radius < 0.5f; }
};

LookJob look_job_of(const orvel_app::annotate::EditorModel& m);

// `flat` with the look drawn; `flat` itself when the look is plain or cannot
// be composed (the failure is logged). Runs on a worker thread, which keeps
// its buffers for the next composition.
orvel_app::annotate::CanvasPicture compose_look_picture(const LookJob& job,
                                                        orvel_app::annotate::CanvasPicture flat);

// The look an editor opens with: the store's default preset, applied.
std::optional<orvel_app::annotate::Look> look_of(const orvel_app::shot_bg_preset::ShotBgLast& last);

}  // namespace orvel_ui::windows::shot_annotate
