// The annotate editor's model: everything one editor window holds, without
// a widget. The window renders it and forwards events to it; tests drive it
// without a display.
//
// The document (base image, captures, layers, image overlays), the look the
// beautifier edits, the tool and its style, the selection, the view (zoom,
// pan, the display image and the composed canvas picture), and the undo and
// redo stacks of whole snapshots. Pixel buffers, layer lists and capture
// pixels are immutable and shared, so a snapshot or a background job holds
// them for the price of a reference.
//
// Every edit goes through `edit`: push an undo entry, change, mark what
// changed, notify. Work that must leave the UI thread (scaling the display
// image, composing the canvas picture) is handed out as a job record through
// the hooks; its result comes back through `install_*`, which drops results
// whose generation is no longer current.
//
// Operations that belong together live in their own files beside this one:
// undo (undo.cpp), the multi-capture canvas (captures.cpp), the view and
// display image (view_state.cpp), layer creation (layer_create.hpp).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/annotate/background_panel_state.hpp"
#include "app/annotate/canvas_mapping.hpp"
#include "app/annotate/display_image.hpp"
#include "app/annotate/editor_enums.hpp"
#include "app/annotate/gesture_state.hpp"
#include "app/annotate/style_state.hpp"
#include "app/annotate/text_state.hpp"
#include "app/document/annotate_doc.hpp"
#include "app/document/background_style.hpp"
#include "app/document/multi_canvas.hpp"
#include "app/document/project_doc.hpp"
#include "app/document/shot_3d.hpp"
#include "app/document/shot_image_overlay.hpp"
#include "app/document/shot_transform.hpp"
#include "app/document/shot_watermark.hpp"
#include "app/raster/burn_in.hpp"
#include "capture/capture_rect.hpp"
#include "core/stored_forms.hpp"

namespace orvel_app {
struct LoadedShotPackage;
}

namespace orvel_app::redaction {
class HidingGrowth;
}

namespace orvel_app::annotate {

using redaction::HidingGrowth;

using orvel_capture::CaptureRect;

// The edited image: with several captures, their composite.
struct BaseImage {
  SharedPixels pixels;
  uint32_t width = 0;
  uint32_t height = 0;
  CaptureRect rect;

  // Whether `pixels` holds width x height whole pixels.
  bool complete() const;
};

// What the opener hands the editor.
struct OpeningShot {
  BaseImage shot;
  // The picture with its look already drawn in, when the shot came with one
  // (its inner capture is `shot`); the first canvas picture.
  std::optional<BaseImage> composed;
  bool baked = false;  // `shot` already carries its final look
};

// The look of the composed output; what the beautifier edits.
struct Look {
  std::optional<BackgroundStyle> background;
  float canvas_radius = 0.0f;
  ShotTransform transform;
  std::optional<Shot3d> shot3d;
  std::optional<ShotWatermark> watermark;
  std::optional<orvel_core::OutSize> output_size;  // absent when both sides are 0
  uint8_t output_size_group = 0;                   // the size menu's group; custom (5) kept as 0
  std::optional<std::string> preset_id;            // every look edit clears it

  // No background, watermark, quarter turn, flip or 3D.
  bool is_plain() const;
};

// The look a package's project holds, as an editor that reopens it takes it.
Look look_of_package(const LoadedShotPackage& package);

// The style new layers take; reset per tool by `select_tool`.
struct ToolStyle {
  std::string color;
  std::string default_color;
  std::string text_bg_color = "#FFFFFF";
  std::string font;  // empty: the default text font
  std::optional<OverlayColor> step_text_color;
  std::optional<float> opacity;
  std::optional<float> blur_radius;
  float stroke_px = 4.0f;
  float text_size = 14.0f;
  float text_bg_radius_px = 6.0f;
  float spotlight_opacity = 0.36f;
  float spotlight_blur = 12.0f;
  float step_size = 0.06f;
  float round = 0.0f;
  float mosaic_cell = 0.0f;
  float magnify = 2.0f;
  bool text_bold = false;
  bool text_bg = false;
  bool fill = false;
  bool both_ends = false;
  OverlayPathKind path_kind = OverlayPathKind::Straight;
  OverlayStepStyle step_style = OverlayStepStyle::Filled;
  OverlayHighlightStyle highlight_style = OverlayHighlightStyle::Marker;
  OverlayShape shape = OverlayShape::Rectangle;
  OverlayMosaicStyle mosaic_style = OverlayMosaicStyle::Classic;
  OverlayStrokeStyle stroke_style = OverlayStrokeStyle::Solid;
  OverlayArrowHead arrow_head = OverlayArrowHead::Taper;
  uint8_t polygon_sides = 6;
  bool mosaic_erase = false;
};

// The look as an undo entry keeps it: background, canvas corners, output
// size, watermark, transform and 3D.
struct UndoLook {
  std::optional<BackgroundStyle> background;
  std::optional<ShotWatermark> watermark;
  std::optional<orvel_core::OutSize> output_size;
  ShotTransform transform;
  std::optional<Shot3d> shot3d;
  float canvas_radius = 0.0f;

  friend bool operator==(const UndoLook&, const UndoLook&) = default;
};

UndoLook undo_look_of(const Look& look);
// Whether `look` is the look `recorded` holds (without copying it).
bool same_look(const Look& look, const UndoLook& recorded);

// A snapshot of everything an edit can change, the look included: every
// look choice takes an entry of its own (see `settle_look`), so undoing a
// layer edit never takes a later look back with it.
struct UndoEntry {
  std::optional<UndoLook> look;
  uint32_t compare_flash_ms = 500;
  bool compare_flash = false;
  SharedLayers layers;
  SharedPixels base_pixels;
  SharedPixels display_image;
  std::shared_ptr<const std::vector<CanvasCapture>> captures;
  std::shared_ptr<const std::vector<ShotImageOverlay>> image_overlays;
  CaptureRect rect;
  uint32_t step_start = 1;
  PixelSize base_size;
  PixelSize display_size;
  StepNumberFormat step_format = StepNumberFormat::Decimal;
  uint64_t revision = 0;  // the editor's `revision` when the entry was taken
};

// The in-progress canvas drag. The gesture handlers fill the payload their
// kind needs.
struct CanvasDrag {
  DragKind kind = DragKind::NewLayer;
  ViewPoint start;              // normalised image coordinates at the press
  ViewPoint current;            // normalised image coordinates now
  std::optional<size_t> index;  // layer, capture or overlay the drag acts on
  uint8_t handle = value_of(Handle::None);
  bool copy_on_move = false;
};

// A job scaling the base to a display image, off the UI thread.
struct DisplayJob {
  SharedPixels pixels;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t budget = kDisplayBudgetFit;
  uint64_t generation = 0;
};

// A job composing the canvas picture (the display image with the layers
// burned in at display size), off the UI thread. One runs at a time: the
// blur cache it carries is not shared between threads.
struct ComposeJob {
  SharedPixels display;
  PixelSize display_size;
  PixelSize base_size;  // the size the layers' pixel sizes refer to
  SharedLayers layers;
  std::shared_ptr<const std::vector<ShotImageOverlay>> overlays;  // drawn when visible
  bool overlays_visible = true;
  bool overlays_full = false;  // drawn at full opacity (the flash compare)
  ShotTransform transform;     // the shown picture is turned and flipped
  std::shared_ptr<shot_annotate::SpotlightBlurCache> blur_cache;
  uint64_t generation = 0;
};

// The picture the canvas shows, and where the shot lies inside it.
struct CanvasPicture {
  SharedPixels pixels;
  PixelSize size;
  std::optional<shot_3d::Quad> quad;
  std::optional<ViewRect> inset;
  // The turned display size the picture was composed from (it differs from
  // `size` when a look frames the shot); zero: `size` itself.
  PixelSize flat_size;
  // The rows of `pixels` that are opaque throughout, painted with nothing
  // beneath them (`opaque_rows_of`); none when not worked out.
  OpaqueRows opaque_rows;
  // Opaque rows of `pixels` not written yet (a dense screen's draft): the
  // canvas makes them where it shows them; every other reader fills them in
  // first (`fill`).
  std::shared_ptr<const UnfilledRows> unfilled;

  // Writes the unfilled rows into `pixels`, if any are left.
  void fill() const {
    if (unfilled && pixels) unfilled->fill(*pixels, size.width);
  }
  PixelSize source_size() const { return flat_size.width != 0 && flat_size.height != 0 ? flat_size : size; }
};

// The canvas picture of a compose job: the display image with the image
// overlays and the layers burned in at display size, turned and flipped.
CanvasPicture run_compose(const ComposeJob& job);

// How the editor starts, besides the shot.
struct EditorSetup {
  std::vector<std::string> palette;  // the annotate palette; its first colour is the default
  // The look an editor opens with (the opening preset), unless it reopens a
  // package or the shot already carries its look.
  std::optional<Look> opening_look;
  bool reopening = false;  // a shot package is applied right after construction
};

// A watermark slider held: which one (0 opacity, 1 size, 2 spacing, 3 angle)
// and its live value, not yet in the watermark.
struct WatermarkDrag {
  uint8_t slider = 0;
  float value = 0.0f;
};

class EditorModel {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr size_t kMaxUndo = 40;

  EditorModel(OpeningShot opening, EditorSetup setup);

  // ---- hooks the window installs ------------------------------------------
  // Called with the dirty flags after every change (on the UI thread).
  std::function<void(uint32_t dirty)> on_changed;
  // Starts a display scaling job off the UI thread; without a hook the job
  // runs at once (headless use).
  std::function<void(DisplayJob)> spawn_display_job;
  // Starts the compaction of a new capture's edges (the beautifier's crop
  // to content); without one, captures are taken as they are.
  std::function<BaseImage(BaseImage)> trim_capture;
  // Restarts the before/after flash of the image overlays.
  std::function<void()> restart_compare_flash;
  // Runs a function on the UI thread, from any thread: a mosaic's growth to
  // the words it touches is read off it and installed with this
  // (hiding_growth.hpp); without a hook the growth is read at once.
  std::function<void(std::function<void()>)> post_to_ui;
  // Called on the UI thread when the last mosaic growing to its words is in
  // place (pending_hiding.hpp): an output waiting for it starts.
  std::function<void()> on_hiding_settled;

  // ---- the one edit path ------------------------------------------------
  // Pushes an undo entry, runs `change`, marks `dirty` (plus history and
  // canvas) and notifies.
  template <class F>
  void edit(uint32_t dirty, F&& change) {
    push_undo_entry();
    change();
    compose_dirty = true;
    mark(dirty | kDirtyHistory | kDirtyCanvas);
    notify();
  }
  // Adds flags to the pending set.
  void mark(uint32_t dirty) { pending_dirty_ |= dirty; }
  // Hands the pending flags to `on_changed` and clears them.
  void notify();

  // ---- undo (undo.cpp) ---------------------------------------------------
  // The state as an entry; with `with_look` the look too.
  UndoEntry capture_undo_entry(bool with_look = false) const;
  // The entry of an edit about to be made (layers, document or look): it
  // holds the look as the history last knew it, and the change that follows
  // belongs to it. The two names are one push.
  void push_undo_entry();
  void push_look_undo_entry();
  // Gives a look change that no entry holds yet an entry of its own (the
  // look before it), once no gesture still moves the look; `force` does so
  // even then. `notify` calls it, so a look choice, however it was made, is
  // one undo step and counts as an edit.
  void settle_look(bool force = false);
  // A slider, a stop, the 3D card, the focus pick, the watermark text or
  // the colour dialog still changing the look.
  bool look_edit_live() const;
  // The look differs from the one the history holds.
  bool look_unrecorded() const { return !same_look(look, recorded_look); }
  void undo();
  void redo();
  void restore_undo_entry(UndoEntry entry);
  bool can_undo() const { return !undo_stack.empty(); }
  bool can_redo() const { return !redo_stack.empty(); }

  // ---- the multi-capture canvas (captures.cpp) ---------------------------
  // Adds a shot below the others; refusals land in `notice`.
  void append_capture(BaseImage shot);
  // Whether a further capture may be requested (sets the limit notice when not).
  bool may_add_capture();
  void refit_canvas_to_captures();
  void remove_capture(size_t index);
  void recomposite_captures(uint32_t canvas_w, uint32_t canvas_h);
  // Takes over a loaded package's document and look (a new editor only).
  void apply_package(const LoadedShotPackage& package);

  // ---- view and display image (view_state.cpp) ---------------------------
  // The mapping's inputs as they are now.
  CanvasView canvas_view() const;
  std::optional<ViewRect> image_view_rect() const { return annotate::image_view_rect(canvas_view()); }
  ViewPoint image_to_view(float u, float v) const { return annotate::image_to_view(canvas_view(), u, v); }
  ViewPoint view_to_image_uv(ViewPoint p) const { return annotate::view_to_image_uv(canvas_view(), p); }
  // Rebuilds the display image for `budget`; with `keep` the current one
  // stays shown until the new one arrives.
  void refresh_display_image(uint32_t budget, bool keep);
  // A display job's result; dropped unless its generation is current.
  bool install_display(uint64_t generation, ScaledPixels scaled);
  // Zooms to `zoom` (0.5..8) keeping the image point under `anchor` (window
  // px) in place; asks for a larger display image past zoom 1.
  void zoom_about(float zoom, ViewPoint anchor);
  void pan_by(float dx, float dy);
  // Fit: zoom 1, no pan, the 1600 budget.
  void reset_zoom();
  // The display budget for `zoom` on the screen the canvas is on.
  uint32_t budget_for_zoom(float z) const { return display_budget_for(z, device_ratio); }
  // The canvas moved to a screen of another density: the display image
  // follows its device pixels.
  void set_device_ratio(double ratio);
  bool zoomed() const;
  bool panned() const;
  // The read-out of the base pixel under a window point; notifies only when
  // it changes.
  void update_hover_color(ViewPoint window_point);
  void clear_hover_color();

  // The compose job for the current state, or none when there is nothing to
  // compose (no display image yet) or a job is still running.
  std::optional<ComposeJob> take_compose_job();
  // A compose job's result; dropped unless its generation is current.
  bool install_compose(uint64_t generation, CanvasPicture picture);
  // The picture the canvas shows now: the composed one, else the display
  // image.
  CanvasPicture shown_picture() const;
  PixelSize preview_size() const;
  // The display size as shown: sides swapped by a quarter turn.
  PixelSize turned_display_size() const;

  // ---- selection and small state -----------------------------------------
  void select_tool(AnnotateTool tool);
  void clear_selection();
  std::vector<size_t> selected_layer_indices() const;
  void select_layer_row(LayerRowKind kind, size_t index);
  void toggle_overlay_visible(size_t index);
  void toggle_row_locked(LayerRowKind kind, size_t index);
  void open_layer_menu(LayerRowKind kind, size_t index, ViewPoint at);
  void close_layer_menu();
  void delete_layer_row(LayerRowKind kind, size_t index);

  // ---- document ----------------------------------------------------------
  BaseImage shot;
  AnnotateDoc doc;
  std::vector<CanvasCapture> captures;
  std::vector<CanvasCapture> initial_captures;
  SharedPixels initial_image;
  PixelSize initial_size;
  CaptureRect initial_rect;
  AnnotateDoc initial_doc;
  uint64_t package_created_at = 0;
  // Pixels per point as the opened package states it; 0 for a shot that
  // came from no package. Saved back when no capture rectangle says it.
  double package_pixel_ratio = 0;
  std::vector<ShotImageOverlay> image_overlays;
  uint32_t compare_flash_ms = 500;
  bool compare_flash = false;
  uint64_t compare_flash_generation = 0;
  bool compare_flash_phase = false;
  bool overlays_visible = true;
  std::optional<std::string> package_path;
  // An image file written for sharing, taken by the window's next sync.
  std::optional<std::filesystem::path> share_path;

  // ---- look ---------------------------------------------------------------
  Look look;
  // The background tab's sections and the preset menu (look_handlers.hpp).
  BackgroundPanelState bg_panel;

  // ---- tool, style and selection -----------------------------------------
  AnnotateTool tool = AnnotateTool::Select;
  ToolStyle style;
  std::optional<size_t> selected_layer;
  std::vector<size_t> selection;  // further selected layers
  // Mosaics committed as drawn whose words are still being read, oldest
  // first (hiding_growth.hpp).
  std::vector<std::shared_ptr<HidingGrowth>> hiding_growths;
  // Growths read while their layer was gone (undone, say), laid on it
  // should it come back.
  std::vector<std::shared_ptr<HidingGrowth>> kept_hiding_growths;
  std::optional<size_t> selected_capture;
  std::optional<size_t> selected_overlay;
  struct LayerMenu {
    LayerRowKind kind = LayerRowKind::Capture;
    size_t index = 0;
    ViewPoint at;  // window px of the press
  };
  std::optional<LayerMenu> layer_menu;
  PropsTab props_tab = PropsTab::Annotate;
  uint8_t open_menu = kMenuNone;
  // Text being typed (text_edit.hpp): the text layer edited on the canvas,
  // the step label buffer, the caret and selection they share, and the font
  // menu's type-to-find.
  std::optional<TextLayerEdit> text_edit;
  CharSel input_selection;
  bool caret_placed = false;  // the pointer just placed the caret; an edit that begins keeps it
  size_t step_label_layer = 0;
  std::optional<std::string> step_label_edit;  // at most 12 characters
  FontMenuState font_menu;

  // ---- gestures ------------------------------------------------------------
  std::optional<CanvasDrag> drag;
  std::optional<ViewPoint> hover_point;  // normalised image coordinates
  struct PanDrag {
    ViewPoint pointer;  // window px at the start
    float pan_x = 0.0f;
    float pan_y = 0.0f;
  };
  std::optional<PanDrag> pan_drag;
  bool crop_active = false;
  NormRect crop_rect{0.0f, 0.0f, 1.0f, 1.0f};
  std::optional<std::pair<float, float>> slice_band;
  // The rest of a gesture in progress (gestures.hpp).
  GestureState gesture;
  // The crop size popover (crop.hpp): the text typed into one of its fields
  // (none while neither is edited), which field it is, the unit of the
  // read-out and the fields, and whether one side follows the other. The
  // unit and the lock last as long as the window.
  std::optional<std::string> crop_size_text;
  CropDimension crop_size_field = CropDimension::Width;
  CropUnit crop_unit = CropUnit::Pixels;
  bool crop_lock_aspect = true;
  // The 3D tab's gestures (look_edit.hpp). The focus pick armed: the next
  // canvas press sets the focus point. A direct 3D drag of the canvas (0
  // turns the card, 1 moves it) with the tilt and the pointer at its press.
  // The 3D slider held (0..7) and its live value. Whether the tilt was made
  // by a press without an undo entry: the next 3D entry then holds no 3D.
  bool focus_pick = false;
  std::optional<uint8_t> drag3d;
  std::optional<Shot3d> drag3d_start;
  ViewPoint drag3d_start_pointer;
  std::optional<int> shot3d_slider_drag;
  float shot3d_slider_value = 0.0f;
  bool shot3d_unrecorded = false;
  // The watermark tab: the slider held, and whether its text field is being
  // typed in (the field's own state lives with the field).
  std::optional<WatermarkDrag> watermark_drag;
  bool watermark_editing = false;

  // ---- status --------------------------------------------------------------
  std::optional<std::string> notice;  // message id already looked up by the caller
  // The text of the mosaic and blur notice while it is the one shown: it
  // goes once no mosaic or blur layer is left.
  std::optional<std::string> destructive_notice;
  std::optional<std::string> hover_color;
  std::optional<Clock::time_point> hover_color_copied_at;
  bool output_busy = false;
  bool close_handled = false;

  // ---- what is kept ----------------------------------------------------------
  // The state of the document: a new number after every undo entry pushed,
  // the entry's own number again when undo or redo returns to it.
  uint64_t revision = 0;
  uint64_t last_revision = 0;  // the highest number given so far
  // The revision last written to the package, and the one last exported,
  // copied or saved in any way.
  uint64_t saved_revision = 0;
  uint64_t output_revision = 0;
  static constexpr uint64_t kNeverSaved = ~uint64_t{0};  // no revision has this number
  bool close_after_save = false;  // a save answered the close question: close once it is written
  // Whether closing now would lose edits: not yet saved to the package the
  // editor holds, or, without one, never exported, copied or saved.
  // A look change still under way counts too.
  bool has_unsaved_edits() const {
    return (package_path ? revision != saved_revision : revision != output_revision) || look_unrecorded();
  }
  // The look as the newest undo entry (or the opening) left it, and whether
  // the newest entry still waits for the look change it was pushed for.
  UndoLook recorded_look;
  bool look_entry_open = false;

  // ---- view ------------------------------------------------------------------
  float zoom = 1.0f;
  float pan_x = 0.0f;
  float pan_y = 0.0f;
  BoundsCell canvas_bounds;
  SharedPixels display_image;
  PixelSize display_size;
  uint32_t display_budget = kDisplayBudgetFit;
  // Device pixels per view pixel of the screen the canvas is shown on.
  double device_ratio = 1.0;
  uint64_t display_generation = 1;
  std::optional<CanvasPicture> compose_preview;
  bool compose_dirty = false;
  uint64_t compose_generation = 0;
  bool compose_running = false;
  std::optional<Clock::time_point> housekeeping_at;
  std::shared_ptr<shot_annotate::SpotlightBlurCache> blur_cache;

  // ---- style edits in progress (colour_targets.hpp, style_edit.hpp) ---------
  // A property slider held over the selected layer, shown until released.
  std::optional<LiveSliderEdit> live_slider;
  // Colours the open colour dialog previews on a layer, committed when it
  // closes: the stroke, the text background, the step number.
  std::optional<PendingColor> pending_color;
  std::optional<PendingColor> pending_text_bg_color;
  std::optional<PendingColor> pending_step_text_color;
  // The open colour dialog's target; none while it is closed.
  std::optional<ColorPanelBinding> color_panel;
  StyleHooks style_hooks;

  // ---- history -------------------------------------------------------------
  std::vector<UndoEntry> undo_stack;  // oldest first
  std::vector<UndoEntry> redo_stack;  // oldest first

  // A refused or failed command's notice text, and the messages the model
  // shows. The window sets `texts` so the model speaks the user's language.
  struct Texts {
    std::function<std::string()> add_capture_limit;  // shot-add-capture-limit with n = 12
    std::function<std::string()> add_capture_too_tall;
    std::function<std::string()> failed;  // shot-failed
  } texts;

 private:
  // Pushes an entry holding `recorded_look`.
  void push_entry_with_recorded_look();
  // The base itself as the display image.
  void set_display_unscaled();
  void drop_preview_unless_same_shape();

  uint32_t pending_dirty_ = 0;
};

// The colour text "#RRGGBB" of the base pixel at normalised (u, v); none
// outside the image or the buffer.
std::optional<std::string> pixel_color_at(const BaseImage& base, float u, float v);

}  // namespace orvel_app::annotate
