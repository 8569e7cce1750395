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
#include <vector>

#include "app/annotate/editor_model.hpp"
#include "app/raster/burn_in.hpp"

class QObject;

namespace orvel_render::shot_background {
class LookWorkspace;
}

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
  // While a look slider or a 3D drag moves: the size the canvas shows the
  // picture at, in device pixels. The picture is then composed no larger,
  // so a frame costs what the screen shows, not the display image; the
  // release composes without it.
  std::optional<orvel_core::OutSize> view_box;
  // With `view_box`: the canvas's size in device pixels at zoom 1. On a
  // dense screen it is wider than the display image or the preview's
  // limit, and a gesture's frames are composed up to it: painted one to
  // one, not scaled anew on the window's thread at every frame.
  std::optional<orvel_core::OutSize> screen_box;
  // With `view_box`: the canvas at zoom 1 in the units it fits a picture
  // by; a picture no larger shows unscaled.
  std::optional<orvel_core::OutSize> canvas_box;
  // With `view_box`, on a screen of twice a normal one's density or more:
  // the frame is composed at half its size on a side and enlarged, at the
  // cost a normal screen's frame has; the picture after the gesture is
  // composed whole.
  bool dense_draft = false;
  // With `dense_draft`, for the canvas's picture: its opaque rows but this
  // many at each end (the frame's rounded corners) are left for the canvas
  // to enlarge as it shows them (`CanvasPicture::unfilled`).
  std::optional<uint32_t> leave_draft_rows;

  // The same look drawn, whatever size it is composed at.
  bool same_look_as(const LookJob& o) const {
    return background == o.background && output_size == o.output_size && three_d == o.three_d &&
           bare_radius == o.bare_radius && source == o.source && watermark == o.watermark;
  }

  // Neither a background, a tilt nor round corners: the flat picture as it is.
  bool plain() const { return !background && !three_d && bare_radius < 0.5f; }
  // A background without 3D: the layers go onto the composed canvas.
  bool flat_look() const { return background && !three_d; }
};

LookJob look_job_of(const orvel_app::annotate::EditorModel& m);

// Whether a look slider (background, 3D, watermark) or a 3D drag of the
// canvas is held: its frames are composed at the canvas's shown size.
bool look_gesture_moving(const orvel_app::annotate::EditorModel& m);

// The box the picture is drawn in on a canvas of `canvas` (logical pixels)
// at `zoom` and `device_ratio`: what a composition during a gesture needs
// at most. Below zoom 1 the picture keeps the canvas's fitted size, as the
// frame shrinks from it.
orvel_core::OutSize view_box_of(float canvas_w, float canvas_h, float zoom, double device_ratio);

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

  // A dense screen's gesture frames composed at half their size a side and
  // enlarged, and the pictures halved for them (once for each picture they
  // were composed from).
  uint64_t drafts() const { return drafts_; }
  uint64_t halvings() const { return halvings_; }

  // Buffers allocated for the pictures handed out; a drag whose pictures
  // the screen lets go of writes the same few again.
  uint64_t picture_buffers() const { return picture_buffers_; }

  struct Bake;    // the bake and what it was made from
  struct Flat;    // the flat picture and what it was drawn from
  struct Halved;  // a picture halved for a dense screen's drafts, and which one

 private:
  friend struct PreviewCachesAccess;
  std::unique_ptr<Bake> bake_;
  std::unique_ptr<Flat> flat_;
  std::unique_ptr<Halved> halved_;
  // The compositor's buffers and kept background, for whichever worker
  // composes next: a motion at an unchanged size redraws no background.
  std::unique_ptr<orvel_render::shot_background::LookWorkspace> workspace_;
  orvel_app::shot_annotate::SpotlightBlurCache canvas_blur_;  // a spotlight's blur of the baked canvas
  // The pictures handed out, written again once nothing else holds them: a
  // buffer freed and allocated at every motion of a drag is mapped anew and
  // faulted in page by page, which cost more than composing it.
  std::vector<std::shared_ptr<std::vector<uint8_t>>> pictures_;
  // The same for the half frames pictures still make rows from.
  std::vector<std::shared_ptr<std::vector<uint8_t>>> halves_;
  std::vector<uint8_t> band_;  // the rows of a flat look the layers are drawn into
  uint64_t bakes_ = 0;
  uint64_t flat_draws_ = 0;
  uint64_t picture_buffers_ = 0;
  uint64_t drafts_ = 0;
  uint64_t halvings_ = 0;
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
// be composed (the failure is logged). Runs on a worker thread, with the
// buffers `caches` keeps for the next composition.
orvel_app::annotate::CanvasPicture compose_look_picture(const LookJob& job,
                                                        orvel_app::annotate::CanvasPicture flat,
                                                        PreviewCaches& caches);

// The look an editor opens with: the store's default preset, applied.
std::optional<orvel_app::annotate::Look> look_of(const orvel_app::shot_bg_preset::ShotBgLast& last);

}  // namespace orvel_ui::windows::shot_annotate
