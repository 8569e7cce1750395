// The editor's canvas picture with its look: the composed flat picture (the
// display image with its layers, turned and flipped, the watermark burned
// in) drawn onto the look's background and tilted in 3D, at the size the
// canvas shows (at most the display image's size, never above 2048 px wide),
// off the UI thread. The picture keeps the card's place (`inset`) or
// projected corners (`quad`) so that the pointer still maps onto the shot.
// Outputs compose at full size elsewhere.
//
// A flat look with a background is composed once without the layers (the
// background bake of the preview); layer edits then only draw the layers
// onto a copy of it, placed and scaled into the card as the outputs draw
// them, so a layer may reach past the shot onto the background.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "app/annotate/editor_model.hpp"
#include "app/document/burn_in.hpp"

class QObject;

namespace orvel_app::shot_bg_preset {
struct ShotBgLast;
}

namespace orvel_ui::windows::shot_annotate {

// What the look step of one composition reads, copied on the UI thread.
struct LookJob {
  std::optional<orvel_app::BackgroundStyle> background;
  std::optional<orvel_core::OutSize> output_size;
  std::optional<orvel_app::Shot3d> three_d;           // live: a held slider's value applied
  float bare_radius = 0.0f;                           // canvas corners without a background
  orvel_app::annotate::PixelSize source;              // the shot's size, turned as shown
  std::optional<orvel_app::ShotWatermark> watermark;  // live: a held slider's value applied

  // Neither a background, a tilt nor round corners: the flat picture as it is.
  bool plain() const { return !background && !three_d && bare_radius < 0.5f; }
  // A background without 3D: the layers go onto the composed canvas.
  bool flat_look() const { return background && !three_d; }
};

LookJob look_job_of(const orvel_app::annotate::EditorModel& m);

// What one editor keeps from one composition to the next. Compositions of
// one editor run one at a time, so the caches are never used by two threads
// at once.
class PreviewCaches {
 public:
  PreviewCaches();
  ~PreviewCaches();
  PreviewCaches(const PreviewCaches&) = delete;
  PreviewCaches& operator=(const PreviewCaches&) = delete;

  // Compositions of a flat look's background (the shot without its layers
  // on its look) since the editor opened.
  uint64_t bakes() const { return bakes_; }
  // Flat pictures (layers, transform and watermark) drawn; a 3D slider drag
  // reuses the one it started with.
  uint64_t flat_draws() const { return flat_draws_; }

  struct Bake;  // the bake and what it was made from
  struct Flat;  // the flat picture and what it was drawn from

 private:
  friend struct PreviewCachesAccess;
  std::unique_ptr<Bake> bake_;
  std::unique_ptr<Flat> flat_;
  orvel_app::shot_annotate::SpotlightBlurCache canvas_blur_;  // a spotlight's blur of the baked canvas
  uint64_t bakes_ = 0;
  uint64_t flat_draws_ = 0;
};

// The caches of an editor view: made on its first composition, released
// with the view (and by the last composition still running).
std::shared_ptr<PreviewCaches> preview_caches_of(QObject& view);

// The canvas picture of one composition: `job` (the display image, its
// overlays and layers, the transform) with the watermark and the look of
// `look`. Runs on a worker thread.
orvel_app::annotate::CanvasPicture compose_canvas_picture(const LookJob& look,
                                                          const orvel_app::annotate::ComposeJob& job,
                                                          PreviewCaches& caches);

// `flat` with the look drawn; `flat` itself when the look is plain or cannot
// be composed (the failure is logged). Runs on a worker thread, which keeps
// its buffers for the next composition.
orvel_app::annotate::CanvasPicture compose_look_picture(const LookJob& job,
                                                        orvel_app::annotate::CanvasPicture flat);

// The look an editor opens with: the store's default preset, applied.
std::optional<orvel_app::annotate::Look> look_of(const orvel_app::shot_bg_preset::ShotBgLast& last);

}  // namespace orvel_ui::windows::shot_annotate
