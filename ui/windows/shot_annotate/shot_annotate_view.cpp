// The editor window's root view: builds the model from the shot, lays out
// the top bar, the layer panel and the canvas, syncs each from the model's
// dirty flags, and runs the model's background jobs.
#include <QtCore/QThreadPool>
#include <QtCore/QTimer>
#include <QtGui/QGuiApplication>
#include <QtGui/QInputMethod>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtGui/QScreen>
#include <QtGui/QWindow>
#include <QtWidgets/QApplication>
#include <algorithm>
#include <chrono>
#include <cmath>

#include "app/annotate/crop.hpp"
#include "app/annotate/live_layers.hpp"
#include "app/annotate/look_handlers.hpp"
#include "app/annotate/opening.hpp"
#include "app/annotate/tools.hpp"
#include "app/document/shot_package.hpp"
#include "app/screenshot/bg_presets.hpp"
#include "render/look/compose.hpp"
#include "ui/background.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/widgets/tooltips.hpp"
#include "ui/windows/shot_annotate/canvas.hpp"
#include "ui/windows/shot_annotate/controls.hpp"
#include "ui/windows/shot_annotate/crop_popover.hpp"
#include "ui/windows/shot_annotate/editor_actions.hpp"
#include "ui/windows/shot_annotate/file_menu.hpp"
#include "ui/windows/shot_annotate/floating.hpp"
#include "ui/windows/shot_annotate/font_menu.hpp"
#include "ui/windows/shot_annotate/input.hpp"
#include "ui/windows/shot_annotate/layer_panel.hpp"
#include "ui/windows/shot_annotate/look_preview.hpp"
#include "ui/windows/shot_annotate/outputs.hpp"
#include "ui/windows/shot_annotate/overlay_loading.hpp"
#include "ui/windows/shot_annotate/share.hpp"
#include "ui/windows/shot_annotate/shot_annotate.hpp"
#include "ui/windows/shot_annotate/side_panel.hpp"
#include "ui/windows/shot_annotate/text_editing.hpp"
#include "ui/windows/shot_annotate/top_bar.hpp"

namespace orvel_ui::windows {

using namespace orvel_app::annotate;
using shot_annotate::EditorPalette;

namespace {

BaseImage base_of(const CapturedShot& shot) {
  return BaseImage{shot.pixels, shot.width, shot.height, shot.rect};
}

OpeningShot opening_of(const CapturedShot& shot) {
  OpeningShot o;
  if (shot.original) {
    o.shot = base_of(*shot.original);
    o.composed = base_of(shot);
  } else {
    o.shot = base_of(shot);
  }
  o.baked = shot.baked;
  return o;
}

EditorSetup setup_of(AppState* app, bool reopening) {
  EditorSetup s;
  s.palette = settings_of(app).general.annotate_palette();
  s.reopening = reopening;
  // A new editor opens with the default preset's look, which the canvas
  // picture then draws; a package brings its own.
  if (!reopening) s.opening_look = shot_annotate::look_of(orvel_app::shot_bg_preset::opening_background());
  return s;
}

// Device pixels per point of the screen a new editor of `shot` opens on.
double opening_device_ratio(const CapturedShot& shot) {
  QScreen* s = ShotAnnotateView::opening_screen(shot);
  return s ? s->devicePixelRatio() : 1.0;
}

// A capture added to the canvas loses its transparent or near-black
// border; its logical size follows at the shot's pixel density.
BaseImage trim_capture_edges(BaseImage shot) {
  if (!shot.complete()) return shot;
  std::optional<orvel_render::shot_background::Trimmed> t =
      orvel_render::shot_background::crop_to_content(*shot.pixels, shot.width, shot.height);
  if (!t) return shot;
  const double density = std::max(static_cast<double>(shot.width) / std::max(shot.rect.width, 1.0), 1.0);
  shot.width = t->width;
  shot.height = t->height;
  shot.pixels = share_pixels(std::move(t->pixels));
  shot.rect = {0, 0, t->width / density, t->height / density};
  return shot;
}

}  // namespace

std::shared_ptr<const PreparedDisplay> prepare_display(const CapturedShot& shot, bool trim) {
  const CapturedShot& base = shot.original ? *shot.original : shot;
  if (!base.pixels) return nullptr;
  auto prepared = std::make_shared<PreparedDisplay>();
  prepared->pixels = base.pixels;
  prepared->trimmed = trim;
  // Its display image is made for the device pixels of the screen the
  // editor opens on.
  prepared->budget = orvel_app::annotate::display_budget_for(1.0f, opening_device_ratio(shot));
  // A promise on the shared pool, not std::async: dropping the last holder
  // of the result must never wait for the work to end.
  auto promise = std::make_shared<std::promise<OpeningResult>>();
  prepared->result = promise->get_future().share();
  work_pool().start([promise, shot = base_of(base), trim, budget = prepared->budget] {
    promise->set_value(prepare_opening(shot, trim ? trim_capture_edges : nullptr, budget));
  });
  return prepared;
}

ShotAnnotateView::ShotAnnotateView(AppState* app, const CapturedShot& shot, uint64_t editor_id,
                                   bool reopening, std::shared_ptr<const PreparedDisplay> prepared)
    : app_(app),
      editor_id_(editor_id),
      model_(std::make_unique<EditorModel>(opening_of(shot), setup_of(app, reopening))),
      shot_(shot),
      prepared_(std::move(prepared)) {
  setObjectName("shot-annotate-view");
  setFocusPolicy(Qt::StrongFocus);
  widgets::route_text_tooltips(this, shot_annotate::editor_tip);
  EditorModel& m = *model_;
  m.texts.add_capture_limit = [] { return i18n::t_arg("shot-add-capture-limit", "n", "12").toStdString(); };
  m.texts.add_capture_too_tall = [] { return i18n::t("shot-add-capture-too-tall").toStdString(); };
  m.texts.failed = [] { return i18n::t("shot-failed").toStdString(); };
  m.on_changed = [this](uint32_t dirty) { on_model_changed(dirty); };
  m.trim_capture = trim_capture_edges;
  // Called from a mosaic's growth thread; dropped once the editor is gone.
  m.post_to_ui = [self = QPointer<ShotAnnotateView>(this)](std::function<void()> fn) {
    QMetaObject::invokeMethod(
        qApp,
        [self, fn = std::move(fn)] {
          if (self) fn();
        },
        Qt::QueuedConnection);
  };
  m.spawn_display_job = [this](DisplayJob job) {
    run_in_background(
        this,
        [job] {
          static const std::vector<uint8_t> kNone;
          return scale_for_display(job.pixels ? std::span<const uint8_t>(*job.pixels) : kNone, job.width,
                                   job.height, job.budget);
        },
        [this, generation = job.generation](ScaledPixels scaled) {
          if (model_->install_display(generation, std::move(scaled))) ++displays_done_;
        });
  };

  top_bar_ = new shot_annotate::TopBar(this, m);
  layer_panel_ = new shot_annotate::LayerPanel(this, m);
  canvas_ = new shot_annotate::AnnotateCanvas(this, m);
  canvas_->gesture_hooks.measure = shot_annotate::measure_text;
  canvas_->gesture_hooks.begin_text_edit = [this](size_t layer) { begin_text_edit(layer); };
  // Outputs take what is being typed first; other fields chain onto this.
  end_pending_edits = [this] { commit_typing(); };
  setAttribute(Qt::WA_InputMethodEnabled, true);
  canvas_->gesture_hooks.destructive_notice = [] {
    return i18n::t("shot-annotate-destructive").toStdString();
  };
  side_panel_ = new shot_annotate::SidePanel(*this);
  shot_annotate::install_overlay_hooks(*this);
  status_ = new shot_annotate::StatusLayer(this, m);
  layer_menu_ = new shot_annotate::LayerMenu(this, m);
  crop_popover_ = new shot_annotate::CropPopover(this, m);
  crop_bar_ = new shot_annotate::CropActionBar(this, m);
  resize(kWidth, kHeight);
  layout_children();
  // Another window taking the activation closes the background preset menu.
  connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, [this] {
    if (window()->isActiveWindow()) return;
    if (model_->bg_panel.preset_menu_open) {
      orvel_app::annotate::close_preset_menu(*model_);
    } else {
      update();
    }
  });
  // The theme and the language of open editors follow the settings.
  if (app_) follow(app_, StateChange::Settings | StateChange::Appearance);
  pending_dirty_ = kDirtyAll;
  sync();
  start_opening(!reopening);
  m.notify();
}

void ShotAnnotateView::start_opening(bool trim) {
  EditorModel& m = *model_;
  m.device_ratio = opening_device_ratio(shot_);
  const uint64_t generation = begin_opening(m);
  std::shared_ptr<const PreparedDisplay> prepared = std::exchange(prepared_, nullptr);
  if (!prepared || prepared->pixels != m.shot.pixels || prepared->trimmed != trim ||
      prepared->budget != m.budget_for_zoom(1.0f)) {
    prepared = prepare_display(shot_, trim);
    if (!prepared) return;
  }
  std::shared_future<OpeningResult> result = prepared->result;
  // Prepared during the opening wait: the first frame already shows it.
  if (result.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
    if (install_opening(m, generation, result.get()) && m.display_image) ++displays_done_;
    return;
  }
  run_in_background(
      this, [result] { return result.get(); },
      [this, generation](OpeningResult r) {
        if (install_opening(*model_, generation, std::move(r))) ++displays_done_;
      });
}

ShotAnnotateView::~ShotAnnotateView() {
  shot_annotate::release_copy(*this);
  // The release hook: the registry lets go of this editor once the window
  // has gone, after the current event.
  QPointer<AppState> app = app_;
  const uint64_t id = editor_id_;
  if (QCoreApplication* qapp = QCoreApplication::instance()) {
    QTimer::singleShot(0, qapp, [app, id] {
      if (app) unregister_shot_annotate(*app, id);
    });
  }
}

namespace {

// `size` (at least the minimum) placed at `want` when it fits `room`, else
// moved back into it; a side wider than the room starts at its left or top.
QRect placed_within(QPoint want, QSize size, const QRect& room) {
  const auto axis = [](int at, int length, int lo, int room_length) {
    if (length >= room_length) return lo;
    return std::clamp(at, lo, lo + room_length - length);
  };
  return {QPoint(axis(want.x(), size.width(), room.left(), room.width()),
                 axis(want.y(), size.height(), room.top(), room.height())),
          size};
}

}  // namespace

WindowOptions ShotAnnotateView::window_options(int n, QScreen* screen) {
  QRect available(0, 0, 1920, 1080);
  if (screen == nullptr) screen = pointer_screen();
  if (screen != nullptr) available = screen->availableGeometry();
  WindowOptions o = window_options(n, available, expected_window_frame());
  o.display = screen;
  return o;
}

QScreen* ShotAnnotateView::opening_screen(const CapturedShot& shot) {
  const bool from_screen = !shot.window_share && shot.rect.width >= 1 && shot.rect.height >= 1;
  if (from_screen) return screen_holding(QRectF(shot.rect.x, shot.rect.y, shot.rect.width, shot.rect.height));
  return pointer_screen();
}

WindowOptions ShotAnnotateView::window_options(int n, QRect available, QMargins frame) {
  WindowOptions o;
  o.title = i18n::t("shot-annotate-title");
  // The whole window, its frame included, opens within the screen's work
  // area: on a small screen the editor is smaller, never cut off.
  const QRect room = available.marginsRemoved(frame);
  const QSize size = QSize(kWidth, kHeight).boundedTo(room.size()).expandedTo(QSize(kMinWidth, kMinHeight));
  QRect centred(QPoint(0, 0), size);
  centred.moveCenter(room.center());
  o.bounds = placed_within(centred.topLeft() + QPoint(kCascade * n, kCascade * n), size, room);
  o.min_size = QSize(kMinWidth, kMinHeight);
  o.focus = true;
  o.show = true;
  o.resizable = true;
  o.minimizable = true;
  o.kind = WindowKind::Normal;
  o.background = WindowBackground::Opaque;
  return o;
}

bool ShotAnnotateView::fit_to_screen(QWidget* window) { return fit_window_to_screen(window); }

void ShotAnnotateView::apply_package(const orvel_app::LoadedShotPackage& package) {
  model_->apply_package(package);
}

void ShotAnnotateView::append_capture(const CapturedShot& shot) { model_->append_capture(base_of(shot)); }

void ShotAnnotateView::request_add_capture() {
  EditorModel& m = *model_;
  if (m.output_busy) return;
  if (!m.may_add_capture()) return;
  m.open_menu = kMenuNone;
  if (window()) window()->hide();
  QPointer<AppState> app = app_;
  const uint64_t id = editor_id_;
  QTimer::singleShot(0, this, [app, id] {
    if (app) start_annotate_append(*app, id);
  });
}

void ShotAnnotateView::on_model_changed(uint32_t dirty) {
  pending_dirty_ |= dirty;
  if (sync_queued_) return;
  sync_queued_ = true;
  // Several changes in one event sync once, after the event.
  QTimer::singleShot(0, this, [this] { sync(); });
}

void ShotAnnotateView::sync() {
  sync_queued_ = false;
  // A theme or language change repaints every part in the new colours and
  // texts, not only those the model marked.
  if (changed_parts() & (StateChange::Settings | StateChange::Appearance)) pending_dirty_ |= kDirtyAll;
  const uint32_t dirty = std::exchange(pending_dirty_, 0);
  // A file waiting to be shared is taken once, whoever handles it.
  if (std::optional<std::filesystem::path> share = std::exchange(model_->share_path, std::nullopt)) {
    const shot_annotate::ShareTarget target = shot_annotate::share_target(*share);
    if (on_share) on_share(target.path, target.uri);
  }
  const EditorPalette palette = EditorPalette::current();
  if ((dirty & (kDirtyPanels | kDirtyHistory | kDirtyView | kDirtySelection)) ||
      ((dirty & kDirtyCanvas) && top_bar_->crop_or_cut_stale())) {
    top_bar_->sync(palette);
  }
  if (dirty & (kDirtyLayers | kDirtySelection)) {
    const bool wanted = shot_annotate::LayerPanel::wanted(*model_);
    if (wanted == layer_panel_->isHidden()) {
      layer_panel_->setVisible(wanted);
      layout_children();
    }
    if (wanted) layer_panel_->sync(palette);
  }
  // A panel already waiting is synced after the picture
  // (`sync_panel_after_picture`).
  if ((dirty & (kDirtyPanels | kDirtySelection | kDirtyLayers | kDirtyLook | kDirtyHistory)) &&
      !panel_waits_) {
    // A held look slider's motion shows on the canvas first: repainting the
    // side panel (every chip, tile and swatch beneath the changed value)
    // beside the compose held the picture back by more than the compose
    // took on two busy cores. The panel follows once the picture is painted.
    // So does a fill chosen at a click: the panel that grows the new fill's
    // controls (a gradient's twenty swatches) was a whole repaint at the
    // screen's density ahead of the click's frame. (A value typed into a
    // field shows at once: only the fill's change waits.)
    const EditorModel& m = *model_;
    const bool slider_held = m.bg_panel.slider_drag || m.shot3d_slider_drag;
    const auto fill_of = [](const std::optional<orvel_app::BackgroundStyle>& bg) {
      return bg ? std::optional(bg->fill) : std::nullopt;
    };
    const bool fill_clicked =
        !m.drag && composed_look_ && fill_of(composed_look_->background) != fill_of(m.look.background);
    if ((slider_held || fill_clicked) && (dirty & kDirtyLook) && m.display_image &&
        (m.compose_dirty || m.compose_running)) {
      panel_waits_ = true;
    } else {
      side_panel_->sync(palette);
    }
  }
  layer_menu_->sync(palette);
  crop_bar_->sync(palette);
  crop_popover_->sync(palette, top_bar_->crop_control_rect().topLeft() + top_bar_->pos());
  shot_annotate::sync_outputs(*this, *top_bar_, palette);
  status_->sync(palette);
  canvas_->sync(dirty);
  schedule_compose();
}

void ShotAnnotateView::schedule_compose() {
  EditorModel& m = *model_;
  // A gesture's frames are composed at the size the canvas shows; once it
  // ends the picture is composed again at the display image's size.
  if (draft_shown_ && !m.compose_running && !shot_annotate::look_gesture_moving(m)) {
    draft_shown_ = false;
    m.compose_dirty = true;
  }
  if (!m.compose_dirty || !m.display_image || m.compose_running || compose_queued_) return;
  // During a drag the picture is composed at most every 12 ms.
  int wait = 0;
  if (m.drag && m.housekeeping_at) {
    const auto since = EditorModel::Clock::now() - *m.housekeeping_at;
    wait = std::max<int>(
        0, 12 - static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count()));
  }
  compose_queued_ = true;
  const auto start = [this] {
    compose_queued_ = false;
    std::optional<ComposeJob> job = model_->take_compose_job();
    if (!job) {
      sync_panel_after_picture();
      return;
    }
    shot_annotate::LookJob look = shot_annotate::look_job_of(*model_);
    // A look changed at a click (a fill, a preset, a chip) shows first at
    // the size the canvas shows, as a gesture's frames do, and then at the
    // display image's size: the whole picture and its scaling to the canvas
    // held the click's frame up several times over.
    const bool look_changed = composed_look_ && !composed_look_->same_look_as(look);
    composed_look_ = look;
    if (shot_annotate::look_gesture_moving(*model_) || look_changed) {
      if (const std::optional<ViewRect> c = model_->canvas_bounds.canvas_bounds()) {
        look.view_box = shot_annotate::view_box_of(c->w, c->h, model_->zoom, canvas_->devicePixelRatioF());
        look.screen_box = shot_annotate::view_box_of(c->w, c->h, 1.0f, canvas_->devicePixelRatioF());
        look.canvas_box = shot_annotate::view_box_of(c->w, c->h, 1.0f, 1.0);
        look.dense_draft = canvas_->devicePixelRatioF() >= 2.0;
        // The rows the canvas copies straight to the window lie clear of
        // its rounded corners.
        look.leave_draft_rows = static_cast<uint32_t>(
            std::ceil(shot_annotate::AnnotateCanvas::kFrameRadius * canvas_->devicePixelRatioF()));
      }
    }
    // During a drag the picture shows the gesture: either without the
    // dragged layers, which the canvas then paints live over it, or with
    // the drag applied when their pixels depend on what lies beneath.
    std::optional<CanvasDrag> during;
    bool leaves_dragged_out = false;
    if (model_->text_edit && model_->text_edit->layer < model_->doc.layers().size()) {
      // The text layer being typed is drawn live over the picture.
      orvel_app::LayerList layers = model_->doc.layers();
      layers[model_->text_edit->layer].layer.enabled = false;
      job->layers = std::make_shared<const orvel_app::LayerList>(std::move(layers));
    }
    if (model_->drag) {
      during = model_->drag;
      leaves_dragged_out = drag_layers_paint_live(*model_);
      job->layers = std::make_shared<const orvel_app::LayerList>(compose_layers_during_drag(*model_));
      job->overlays =
          std::make_shared<const std::vector<orvel_app::ShotImageOverlay>>(image_overlays_live(*model_));
    }
    run_in_background(
        this,
        [job = std::move(*job), look, caches = shot_annotate::preview_caches_of(*this)] {
          return std::pair{job.generation, shot_annotate::compose_canvas_picture(look, job, *caches)};
        },
        [this, during, leaves_dragged_out,
         draft = look.view_box.has_value()](std::pair<uint64_t, CanvasPicture> done) {
          EditorModel& m = *model_;
          m.housekeeping_at = EditorModel::Clock::now();
          if (m.install_compose(done.first, std::move(done.second))) {
            ++composes_done_;
            draft_shown_ = draft;
            const bool same_drag = during && m.drag && m.drag->kind == during->kind &&
                                   m.drag->start == during->start && m.drag->index == during->index;
            if (same_drag && leaves_dragged_out) m.gesture.live_cache = true;
            if (!during) canvas_->picture_installed();
            emit picture_installed();
          }
          schedule_compose();
          sync_panel_after_picture();
        });
  };
  // A look slider's motion starts its frame at once, and so does a look
  // changed at a click: the panel's repaint then runs beside the compose
  // instead of ahead of it.
  if (wait == 0 && (m.bg_panel.slider_drag || m.shot3d_slider_drag || panel_waits_)) {
    start();
    return;
  }
  QTimer::singleShot(wait, this, start);
}

void ShotAnnotateView::sync_panel_after_picture() {
  if (!panel_waits_) return;
  // A timer's turn comes after the repaint the picture asked for, which a
  // posted event's would not. The panel waits for one picture only, however
  // fast the next motions come.
  QTimer::singleShot(1, this, [this] {
    if (!std::exchange(panel_waits_, false)) return;
    side_panel_->sync(EditorPalette::current());
    // The slider class has no meta-object of its own: told apart by its type.
    for (QWidget* w : side_panel_->findChildren<QWidget*>())
      if (auto* slider = dynamic_cast<shot_annotate::PanelSlider*>(w)) slider->show_knob();
  });
}

void ShotAnnotateView::layout_children() {
  const int body_top = kTopBarHeight;
  top_bar_->setGeometry(0, 0, width(), kTopBarHeight);
  int x = 0;
  if (!layer_panel_->isHidden()) {
    layer_panel_->setGeometry(0, body_top, kLayerPanelWidth, height() - body_top);
    x = kLayerPanelWidth;
  }
  const int panel_x = std::max(x, width() - shot_annotate::SidePanel::kWidth);
  side_panel_->setGeometry(panel_x, body_top, width() - panel_x, height() - body_top);
  // The status line is a strip of its own under the canvas: a notice never
  // lies over the picture.
  const int status_h = shot_annotate::StatusLayer::kHeight;
  canvas_->setGeometry(x, body_top, panel_x - x, std::max(height() - body_top - status_h, 0));
  canvas_->record_bounds();
  status_->setGeometry(x, height() - status_h, panel_x - x, status_h);
  layer_menu_->setGeometry(rect());
  status_->raise();
  layer_menu_->raise();
  // The crop controls hang from the crop rectangle and the top bar, which a
  // new size has just moved: they follow now, not at the next model change.
  const EditorPalette palette = EditorPalette::current();
  crop_bar_->sync(palette);
  crop_popover_->sync(palette, top_bar_->crop_control_rect().topLeft() + top_bar_->pos());
}

void ShotAnnotateView::resizeEvent(QResizeEvent*) { layout_children(); }

void ShotAnnotateView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), EditorPalette::current().bg);
}

std::optional<QRect> ShotAnnotateView::element_rect(QStringView id) const {
  if (id == u"shot-layer-menu" && model_->layer_menu) return layer_menu_->menu_rect();
  return View::element_rect(id);
}

void ShotAnnotateView::keyPressEvent(QKeyEvent* event) {
  const auto mods =
      event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier);
  // The export dialog and the file menu's chords come first; Ctrl+C copies
  // the text being typed rather than the picture.
  const bool typing_copy = mods == Qt::ControlModifier && event->key() == Qt::Key_C &&
                           shot_annotate::typing_field(*model_) != KeyField::None;
  if (!typing_copy && shot_annotate::output_key(*this, event->key(), mods, event->isAutoRepeat())) {
    event->accept();
    return;
  }
  // F6 is the next pane: from the canvas into the side panel and back (the
  // canvas keeps Tab). While the panel has the keys it takes them first.
  if (event->key() == Qt::Key_F6 && (mods & ~Qt::ShiftModifier) == Qt::NoModifier) {
    if (side_panel_->has_keys()) {
      side_panel_->give_back_keys();
    } else {
      side_panel_->take_keys();
    }
    event->accept();
    return;
  }
  if (side_panel_->key(*event)) {
    event->accept();
    return;
  }
  const std::optional<KeyEvent> key = shot_annotate::key_event_of(*event);
  if (!key) {
    if (shot_annotate::type_key_text(*model_, *event)) {
      event->accept();
      return;
    }
    View::keyPressEvent(event);
    return;
  }
  KeyHooks hooks = key_hooks;
  if (!hooks.request_add_capture) hooks.request_add_capture = [this] { request_add_capture(); };
  if (!hooks.begin_text_edit) hooks.begin_text_edit = [this](size_t layer) { begin_text_edit(layer); };
  if (!hooks.font_menu_key) {
    hooks.font_menu_key = [this](const KeyEvent& k) { return shot_annotate::font_menu_key(*this, k); };
  }
  if (!hooks.copy_hover_color)
    hooks.copy_hover_color = [this] { return shot_annotate::copy_hover_color(*this); };
  if (!hooks.apply_crop) hooks.apply_crop = [this] { orvel_app::annotate::apply_crop(*model_); };
  if (!hooks.apply_slice_cut)
    hooks.apply_slice_cut = [this] { orvel_app::annotate::apply_slice_cut(*model_); };
  hooks.memory = remembered_styles();
  KeyContext ctx = key_context ? key_context() : KeyContext{};
  ctx.font_menu_open = ctx.font_menu_open || model_->open_menu == orvel_app::annotate::kMenuFont;
  // Escape closes the background preset menu (its default list first)
  // wherever the focus is inside the editor.
  ctx.preset_menu_open = ctx.preset_menu_open || model_->bg_panel.preset_menu_open;
  ctx.preset_defaults_open = ctx.preset_defaults_open || model_->bg_panel.default_list_open;
  if (!hooks.close_preset_menu) {
    hooks.close_preset_menu = [this] { orvel_app::annotate::close_preset_menu(*model_); };
  }
  if (!hooks.close_preset_defaults) {
    hooks.close_preset_defaults = [this] {
      if (model_->bg_panel.default_list_open) orvel_app::annotate::toggle_default_list(*model_);
    };
  }
  // The step label and the text layer being typed take keys after the
  // fields the context names.
  const KeyField typing = shot_annotate::typing_field(*model_);
  if (ctx.field == KeyField::None && typing != KeyField::None) {
    ctx.field = typing;
    hooks.field_key = [this](const KeyEvent& k) {
      return model_->step_label_edit ? shot_annotate::step_label_key(*model_, k)
                                     : shot_annotate::text_edit_key(*model_, k);
    };
  }
  if (key_down(*model_, *key, ctx, hooks)) {
    event->accept();
  } else if (ctx.field == typing && shot_annotate::type_key_text(*model_, *event)) {
    event->accept();
  } else {
    View::keyPressEvent(event);
  }
  canvas_->sync_cursor();
}

void ShotAnnotateView::keyReleaseEvent(QKeyEvent* event) {
  if (const std::optional<KeyEvent> key = shot_annotate::key_event_of(*event);
      key && !event->isAutoRepeat()) {
    key_up(*model_, *key);
    canvas_->sync_cursor();
  }
  View::keyReleaseEvent(event);
}

void ShotAnnotateView::inputMethodEvent(QInputMethodEvent* event) {
  if (shot_annotate::typing_field(*model_) == KeyField::None) {
    View::inputMethodEvent(event);
    return;
  }
  shot_annotate::input_method_event(*model_, *event);
  event->accept();
}

QVariant ShotAnnotateView::inputMethodQuery(Qt::InputMethodQuery query) const {
  if (shot_annotate::typing_field(*model_) == KeyField::None) return View::inputMethodQuery(query);
  const QRectF caret = canvas_->text_painter().caret_rect().translated(canvas_->pos());
  return shot_annotate::input_method_query(*model_, query, caret);
}

void ShotAnnotateView::begin_text_edit(size_t layer) {
  orvel_app::annotate::begin_text_edit(*model_, layer, shot_annotate::editor_text_measure());
  setFocus(Qt::OtherFocusReason);
  if (QInputMethod* im = QGuiApplication::inputMethod()) im->update(Qt::ImQueryAll);
}

void ShotAnnotateView::commit_typing() {
  orvel_app::annotate::commit_step_label_edit(*model_);
  orvel_app::annotate::commit_text_edit(*model_, shot_annotate::editor_text_measure());
}

bool ShotAnnotateView::focusNextPrevChild(bool) { return false; }

void ShotAnnotateView::choose_tool(AnnotateTool tool) {
  // Choosing a tool ends what is being typed, on the canvas and in the panels.
  if (end_pending_edits) end_pending_edits();
  orvel_app::annotate::choose_tool(*model_, tool, remembered_styles());
  canvas_->sync_cursor();
}

const orvel_app::settings::ShotAnnotateMemory* ShotAnnotateView::remembered_styles() const {
  if (!app_ || !app_->settings->screenshot.remember_annotate_style) return nullptr;
  return &app_->settings->screenshot.annotate_style_memory;
}

void ShotAnnotateView::remember_tool_prefs() {
  if (!app_) return;
  app_->settings.change([this](orvel_app::settings::Settings& s) {
    return orvel_app::annotate::remember_tool_prefs(*model_, s.screenshot);
  });
}

void ShotAnnotateView::mousePressEvent(QMouseEvent* event) {
  // A press that nothing inside took gives the editor the keyboard.
  setFocus(Qt::MouseFocusReason);
  View::mousePressEvent(event);
}

void ShotAnnotateView::changeEvent(QEvent* event) {
  // A new language: every text of the window is read again at once, the
  // title included.
  if (event->type() == QEvent::LanguageChange) {
    if (QWidget* frame = window(); frame != this) {
      frame->setWindowTitle(i18n::t("shot-annotate-title"));
      frame->setAccessibleName(frame->windowTitle());
    }
    on_model_changed(kDirtyAll);
  }
  View::changeEvent(event);
}

}  // namespace orvel_ui::windows
