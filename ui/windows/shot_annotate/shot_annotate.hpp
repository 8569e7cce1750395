// The annotate editor window: one per shot, several at once, each 32 px
// further than the last. The window renders the editor's model
// (app/annotate/) and forwards the user's input to it; the model holds the
// document, the look, the tool, the selection, zoom and pan, and undo.
//
// Inside the window, left to right under the top bar: the layer panel (with
// two or more captures or an image overlay), the canvas, and the side panel
// (side_panel.hpp).
// The canvas draws the composed picture of the model, scaled and composed off
// the UI thread; it never re-rasterises the document on a pointer move.
//
// The registry functions keep the editor group of the window registry
// (`WindowGroup::Editors`) in step with the editor windows that exist, hide one editor while a capture is
// appended to it, and bring the capture bar back when the last editor has gone and no recording holds the
// screen.
#pragma once

#include <QtCore/QMargins>
#include <QtCore/QPointer>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>

#include "app/annotate/editor_model.hpp"
#include "app/annotate/key_router.hpp"
#include "app/annotate/opening.hpp"
#include "ui/native/window_options.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/view.hpp"
#include "ui/windows/shot_annotate/look_preview.hpp"
#include "ui/windows/shot_record/captured_shot.hpp"
#include "ui/windows/shot_settings.hpp"

class QScreen;

namespace orvel_app {
struct LoadedShotPackage;
}

namespace orvel_ui::windows {

namespace shot_annotate {
class TopBar;
class LayerPanel;
class AnnotateCanvas;
class StatusLayer;
class LayerMenu;
class SidePanel;
class CropPopover;
class CropActionBar;
}  // namespace shot_annotate

// The opening shot trimmed and its display image scaled ahead, while the
// window is still waiting to open.
struct PreparedDisplay {
  orvel_app::SharedPixels pixels;                            // the shot it was made from
  bool trimmed = true;                                       // whether its border is trimmed
  uint32_t budget = orvel_app::annotate::kDisplayBudgetFit;  // its display image's width budget
  std::shared_future<orvel_app::annotate::OpeningResult> result;
};

// Starts preparing the shot now, off the UI thread. A reopened package
// keeps its base as it was saved: `trim` false.
std::shared_ptr<const PreparedDisplay> prepare_display(const CapturedShot& shot, bool trim = true);

// The editor window's root view.
class ShotAnnotateView : public View {
  Q_OBJECT

 public:
  // The window's size and limits.
  static constexpr int kWidth = 1432;
  static constexpr int kHeight = 800;
  static constexpr int kMinWidth = 720;
  static constexpr int kMinHeight = 480;
  static constexpr int kCascade = 32;
  static constexpr int kTopBarHeight = 52;
  static constexpr int kLayerPanelWidth = 188;

  // `reopening`: a shot package is applied right after construction.
  ShotAnnotateView(AppState* app, const CapturedShot& shot, uint64_t editor_id, bool reopening,
                   std::shared_ptr<const PreparedDisplay> prepared = nullptr);
  ~ShotAnnotateView() override;

  uint64_t editor_id() const { return editor_id_; }
  orvel_app::annotate::EditorModel& model() { return *model_; }
  const orvel_app::annotate::EditorModel& model() const { return *model_; }
  AppState* app() const { return app_; }
  // The shot as opened; outputs move its saved path to the file they write.
  CapturedShot& captured_shot() { return shot_; }

  // The window options of an editor opened while `n` others are registered:
  // kWidth x kHeight, cascaded, shrunk (not below the minimum) and moved so
  // that the window with a frame of `frame` fits the available area of
  // `screen` (none: the primary screen's).
  static WindowOptions window_options(int n, QScreen* screen = nullptr);
  static WindowOptions window_options(int n, QRect available, QMargins frame);
  // The screen an editor of `shot` opens on: the one the capture was taken
  // on (the middle of its frame), the pointer's for a picture from a file or
  // the clipboard.
  static QScreen* opening_screen(const CapturedShot& shot);
  // Once the window manager has framed the window, while it is still where
  // it opened: when the frame reaches past the available area of the
  // window's screen, the window shrinks (not below the minimum) and moves
  // into it. True when it moved or shrank.
  static bool fit_to_screen(QWidget* window);

  // Takes over a loaded package (before the window is first drawn).
  void apply_package(const orvel_app::LoadedShotPackage& package);
  // Adds a captured shot below the others and shows the window again.
  void append_capture(const CapturedShot& shot);
  // The add-capture command: hides the window and starts the append pickers.
  void request_add_capture();

  void sync() override;
  std::optional<QRect> element_rect(QStringView id) const override;

  // Schedules a compose of the canvas picture when the model asks for one:
  // at once without a drag, at most every 12 ms during one.
  void schedule_compose();
  // Syncs the side panel held back by a look's change, after the repaint of
  // the picture just installed.
  void sync_panel_after_picture();

  // Switches tools as the tool chips do, with the tool's remembered style.
  void choose_tool(orvel_app::annotate::AnnotateTool tool);
  // The remembered tool styles when remembering is on, else null.
  const orvel_app::settings::ShotAnnotateMemory* remembered_styles() const;
  // Stores the current style (or the selected layer's) as its tool's
  // remembered style and saves the settings when that changed something.
  void remember_tool_prefs();

  // What the keyboard reaches outside the model (outputs, dialogs, text
  // fields); hooks left empty make their keys do nothing. `key_context`
  // says which field or dialog has the keyboard.
  orvel_app::annotate::KeyHooks key_hooks;
  std::function<orvel_app::annotate::KeyContext()> key_context;

  // Where a file written for sharing goes (the share menu); it gets the
  // path as the file system's bytes.
  std::function<void(const QByteArray& path, const QByteArray& uri)> on_share;
  // Ends what is still being typed before an output (outputs.hpp).
  std::function<void()> end_pending_edits;

  // Counts of the background work, for tests and the benchmarks.
  uint64_t composes_done() const { return composes_done_; }
  uint64_t displays_done() const { return displays_done_; }

  shot_annotate::SidePanel& side_panel() { return *side_panel_; }
  shot_annotate::AnnotateCanvas& canvas() { return *canvas_; }

  // Compositions and committed text of an input method, into the text layer
  // being edited or the step label being typed (text_editing.hpp).
  void inputMethodEvent(QInputMethodEvent* event) override;
  QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

  // Starts editing a text layer in place, ending other typing first.
  void begin_text_edit(size_t layer);
  // Ends the text layer and step label edits, applying what was typed.
  void commit_typing();

  // The side panel, a held slider's knob included, is painted again once
  // the look's picture being composed is on screen.
  bool panel_waits_for_picture() const { return panel_waits_; }

 signals:
  // A new canvas picture was installed (tests and benchmarks wait on it).
  void picture_installed();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  // Tab copies the colour under the pointer; it never moves the focus.
  bool focusNextPrevChild(bool next) override;

  void mousePressEvent(QMouseEvent* event) override;
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void on_model_changed(uint32_t dirty);
  void layout_children();
  // Shows the shot and installs its trimmed form and display image once
  // they are ready (at once when they were prepared in time).
  void start_opening(bool trim);

  QPointer<AppState> app_;
  uint64_t editor_id_ = 0;
  std::unique_ptr<orvel_app::annotate::EditorModel> model_;
  shot_annotate::TopBar* top_bar_ = nullptr;
  shot_annotate::LayerPanel* layer_panel_ = nullptr;
  shot_annotate::AnnotateCanvas* canvas_ = nullptr;
  shot_annotate::StatusLayer* status_ = nullptr;
  shot_annotate::LayerMenu* layer_menu_ = nullptr;
  shot_annotate::SidePanel* side_panel_ = nullptr;
  shot_annotate::CropPopover* crop_popover_ = nullptr;  // the crop size fields, under the top bar's chip
  shot_annotate::CropActionBar* crop_bar_ = nullptr;    // Revert, Cancel and Crop under the crop
  uint32_t pending_dirty_ = 0;                          // flags not yet synced
  bool sync_queued_ = false;                            // a sync is posted for the pending flags
  bool compose_queued_ = false;                         // a compose is posted
  bool draft_shown_ = false;  // the picture shown was composed at the canvas's size during a gesture
  bool panel_waits_ = false;  // the side panel syncs once the look's picture is on screen
  std::optional<shot_annotate::LookJob> composed_look_;  // the look of the last composition started
  uint64_t composes_done_ = 0;                           // composed pictures installed
  uint64_t displays_done_ = 0;                           // display images installed
  CapturedShot shot_;                                    // the shot as opened (pin, OCR and outputs read it)
  std::shared_ptr<const PreparedDisplay> prepared_;      // the opening shot, prepared ahead
};

// ---- opening and the registry -----------------------------------------------

// Opens an editor for the shot (with a package to apply); a shot over 16384 px
// high only toasts. The window appears 48 ms later.
void open_shot_annotate(AppState& app, CapturedShot shot,
                        std::shared_ptr<const orvel_app::LoadedShotPackage> package = nullptr);
// Opens an editor for a loaded package.
void open_shot_annotate_package(AppState& app, orvel_app::LoadedShotPackage package);
// How a window is opened (open_window_widget; a test may refuse).
using WindowOpener = std::function<QWidget*(std::unique_ptr<QWidget>, const WindowOptions&)>;

// Creates the editor window now; null when it could not be opened (the user
// is told with the shot-failed toast).
ShotAnnotateView* open_annotate_window(AppState& app, const CapturedShot& shot,
                                       const orvel_app::LoadedShotPackage* package,
                                       const WindowOpener& opener = open_window_widget,
                                       std::shared_ptr<const PreparedDisplay> prepared = nullptr);

// Hides that editor and opens the area pickers to append to it.
void start_annotate_append(AppState& app, uint64_t editor_id);
void hide_shot_annotate(AppState& app, uint64_t editor_id, uint8_t retries);
void close_shot_annotate(AppState& app, uint64_t editor_id, uint8_t retries);
void unregister_shot_annotate(AppState& app, uint64_t editor_id);
// Appends the shot to the open editor with that id; false when none has it.
bool append_to_editor(AppState& app, uint64_t editor_id, const CapturedShot& shot);

void sync_annotate_windows(AppState& app);
WindowList annotate_window_list(const AppState& app);
void register_open_annotate_windows(AppState& app);
// The editor of a registered window, or null.
ShotAnnotateView* annotate_view_of(QWidget* window);
// Shows the app bar when no editor and no recording claims the screen.
void return_to_app_bar_if_idle(AppState& app);

}  // namespace orvel_ui::windows
