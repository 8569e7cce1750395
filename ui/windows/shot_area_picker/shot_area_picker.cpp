#include "ui/windows/shot_area_picker/shot_area_picker.hpp"

#include <QtConcurrent/QtConcurrentRun>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <algorithm>
#include <cmath>
#include <thread>

#include "ui/i18n/manager.hpp"
#include "ui/windows/shot_area_picker/picker_grab.hpp"
#include "ui/windows/shot_dwell/dwell_menu.hpp"
#include "ui/windows/shot_fixed_size/fixed_size_panel.hpp"
#include "ui/windows/shot_fixed_size/save_dialog.hpp"

namespace orvel_ui::windows {

using namespace shot_area_picker;
using shot_dwell::ActionCode;
using shot_dwell::DwellAction;
using shot_dwell::MenuPage;
using theme::to_qcolor;

namespace {

// The picker is both a widget and the pause menu's host; the menu only sees
// the host side.
class AreaDwellHost : public shot_dwell::DwellHost {
 public:
  explicit AreaDwellHost(ShotAreaPickerView* view) : view_(view) {}
  void apply_dwell(DwellAction a) override {
    if (view_) view_->apply_dwell(a);
  }
  MenuPage dwell_page() const override { return view_ ? view_->menu_page() : MenuPage::Closed; }
  void set_dwell_page(MenuPage page) override;

 private:
  QPointer<ShotAreaPickerView> view_;
};

QFont ui_font(qreal size, int weight = QFont::Normal, bool mono = false) {
  QFont f(mono ? "SF Mono" : "SF Pro Text");
  f.setPixelSize(static_cast<int>(size));
  f.setWeight(static_cast<QFont::Weight>(weight));
  return f;
}

void defer(std::function<void()> fn) {
  QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(fn), Qt::QueuedConnection);
}

constexpr theme::Rgba kSelectionFill{91 / 255.0f, 140 / 255.0f, 1.0f, 26 / 255.0f};

}  // namespace

// The page setter lives on the view; a small friend-free path through apply_dwell's pages.
void AreaDwellHost::set_dwell_page(MenuPage page) {
  if (!view_) return;
  switch (page) {
    case MenuPage::Delay:
      view_->apply_dwell({ActionCode::OpenDelayPage});
      break;
    case MenuPage::FixedSizes:
      view_->apply_dwell({ActionCode::OpenFixedPage});
      break;
    case MenuPage::TranslateLanguages:
      view_->apply_dwell({ActionCode::OpenTranslatePage});
      break;
    case MenuPage::Main:
      view_->apply_dwell({ActionCode::BackToMain});
      break;
    case MenuPage::Closed:
      break;
  }
}

ShotAreaPickerView::ShotAreaPickerView(ShotPickerHost& host, ShotPickMode mode, uint32_t display_index,
                                       std::optional<InitialBox> initial_box, QPointF display_origin,
                                       Options options, QWidget* parent)
    : View(parent),
      host_(host),
      options_(options),
      display_origin_(display_origin),
      display_index_(display_index),
      initial_box_(initial_box),
      mode_(mode) {
  setObjectName("shot-area-picker");
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_OpaquePaintEvent);
  dwell_ = shot_dwell::DwellTracker{Clock::now(), QPointF(0, 0), false};
  static std::vector<std::unique_ptr<AreaDwellHost>> hosts;  // one per view, freed with the process
  hosts.push_back(std::make_unique<AreaDwellHost>(this));
  menu_ = new shot_dwell::DwellMenu(*hosts.back(), this);
  fixed_panel_ = new shot_fixed_size::FixedSizePanel(*this, this);
  fixed_manager_ = new shot_fixed_size::FixedSizeManagerOverlay(*this, this);
  const auto& s = host_.settings();
  const bool settle =
      s.screenshot.clean_desktop &&
      (mode == ShotPickMode::Capture || mode == ShotPickMode::Scrolling || mode == ShotPickMode::Append);
  options_.still_options.include_menu_bar = s.recording.include_menu_bar;
  options_.still_options.exclude_own_windows = !s.screenshot.include_orvel;
  options_.still_options.window_alone = true;
  settle_ms_ = settle ? 300 : 0;
  if (options_.start_tasks) start_tasks();
  update_cursor();
}

void ShotAreaPickerView::start_tasks() {
  if (tasks_started_) return;
  tasks_started_ = true;
  // A still handed over by the opener (taken before any picker mapped) is final.
  if (!frozen_) start_still_task(settle_ms_);
  start_poll_task();
}

ShotAreaPickerView::~ShotAreaPickerView() = default;

ViewMapping ShotAreaPickerView::mapping() const {
  return ViewMapping{static_cast<double>(width()), static_cast<double>(height()), display_origin_.x(),
                     display_origin_.y(), frozen_ ? &*frozen_ : nullptr};
}

std::optional<QRectF> ShotAreaPickerView::box() const {
  if (!sel_start_ || !sel_end_) return std::nullopt;
  const QPointF a = *sel_start_, b = *sel_end_;
  return QRectF(std::min(a.x(), b.x()), std::min(a.y(), b.y()), std::fabs(a.x() - b.x()),
                std::fabs(a.y() - b.y()));
}

std::optional<PickRect> ShotAreaPickerView::selection_rect() const {
  if (!sel_start_ || !sel_end_) return std::nullopt;
  return shot_area_picker::selection_rect(mapping(), *sel_start_, *sel_end_);
}

void ShotAreaPickerView::remove_window() {
  if (removed_) return;
  removed_ = true;
  poll_.stop();
  hide();
  emit window_removed();
  deleteLater();
}

void ShotAreaPickerView::finish_selection() {
  dragging_ = moving_ = edge_dragging_ = false;
  aspect_lock_.reset();
  close_menu();
  selection_done_ = false;
  grabbed_edge_.reset();
  const std::optional<PickRect> r = selection_rect();
  if (!r || r->width < 8 || r->height < 8) {
    sel_start_.reset();
    sel_end_.reset();
    fixed_box_ = false;
    sync();
    return;
  }
  std::optional<FrozenCrop> crop;
  if (mode_ != ShotPickMode::Scrolling && frozen_) {
    const QRectF b = *box();
    crop = crop_still(mapping(), b.topLeft(), QPointF(b.width(), b.height()));
  }
  host_.settings().screenshot.last_area = *r;
  host_.settings_changed();
  ShotPickerHost* host = &host_;
  if (mode_ == ShotPickMode::Scrolling) {
    scroll_locked_ = true;
    dragging_ = moving_ = false;
    aspect_lock_.reset();
    sync();
    const PickRect rect = *r;
    defer([host, rect] { host->open_shot_scroller(rect); });
    return;
  }
  sel_start_.reset();
  sel_end_.reset();
  const ShotPickMode mode = mode_;
  const PickRect rect = *r;
  remove_window();
  defer([host, mode, rect, crop = std::move(crop)]() mutable {
    host->close_shot_pickers();
    host->run_selection(mode, orvel_capture::LiveSource::Area{rect.x, rect.y, rect.width, rect.height},
                        std::move(crop));
  });
}

void ShotAreaPickerView::save_last_area() {
  if (auto r = selection_rect()) {
    host_.settings().screenshot.last_area = *r;
    host_.settings_changed();
  }
}

void ShotAreaPickerView::set_capturing(bool capturing) {
  capturing_ = capturing;
  mark_full();
  if (capturing) frozen_image_ = QImage();
  // The pass-through hole over the box: pointer input there reaches the
  // windows below while a capture runs.
  if (capturing) {
    if (auto b = box()) {
      QRegion outside(rect());
      setMask(outside.subtracted(QRegion(b->toAlignedRect())));
    }
  } else {
    clearMask();
  }
  sync();
}

bool ShotAreaPickerView::copy_hover_color() {
  if (menu_page_ != MenuPage::Closed || capturing_ || scroll_locked_ || !frozen_ || frozen_->width == 0 ||
      frozen_->height == 0 || !frozen_->complete()) {
    return false;
  }
  const std::optional<QPointF> p = dragging_ ? sel_end_ : hover_;
  if (!p) return false;
  const auto [col, row] = pixel_at(mapping(), *p);
  const uint8_t* px = frozen_->bgra.data() + (size_t{row} * frozen_->width + col) * 4;
  const std::string text = color_text(color_format_, px[2], px[1], px[0]);
  QGuiApplication::clipboard()->setText(QString::fromStdString(text));
  copied_at_ = Clock::now();
  sync();
  return true;
}

void ShotAreaPickerView::nudge_selection(NudgeDirection dir, bool fine) {
  const double step = fine ? 1 : 8;
  double dx = 0, dy = 0;
  switch (dir) {
    case NudgeDirection::Left:
      dx = -step;
      break;
    case NudgeDirection::Right:
      dx = step;
      break;
    case NudgeDirection::Up:
      dy = -step;
      break;
    case NudgeDirection::Down:
      dy = step;
      break;
    default:
      return;
  }
  if (!(dragging_ || selection_done_) || !sel_start_ || !sel_end_) return;
  if (!grabbed_edge_) {
    *sel_start_ += QPointF(dx, dy);
    *sel_end_ += QPointF(dx, dy);
    sync();
    return;
  }
  const QRectF b = *box();
  const bool horizontal = *grabbed_edge_ == BoxEdge::Left || *grabbed_edge_ == BoxEdge::Right;
  if ((horizontal && dx != 0) || (!horizontal && dy != 0)) {
    double x0 = b.left(), y0 = b.top(), w = b.width(), h = b.height();
    switch (*grabbed_edge_) {
      case BoxEdge::Left: {
        const double left = std::min(x0 + dx, x0 + w - 8);
        w += x0 - left;
        x0 = left;
        break;
      }
      case BoxEdge::Right:
        w = std::max(w + dx, 8.0);
        break;
      case BoxEdge::Top: {
        const double top = std::min(y0 + dy, y0 + h - 8);
        h += y0 - top;
        y0 = top;
        break;
      }
      case BoxEdge::Bottom:
        h = std::max(h + dy, 8.0);
        break;
    }
    auto [a, c] = clamp_box(QPointF(x0, y0), QPointF(w, h), width(), height());
    sel_start_ = a;
    sel_end_ = c;
  }
  sync();
}

void ShotAreaPickerView::drag_edge_to(QPointF p) {
  if (!grabbed_edge_ || !sel_start_ || !sel_end_) return;
  const QRectF b = *box();
  if (auto moved =
          drag_edge(*grabbed_edge_, b.topLeft(), QPointF(b.width(), b.height()), p, width(), height())) {
    sel_start_ = moved->first;
    sel_end_ = moved->second;
  } else {
    sel_start_ = b.topLeft();
    sel_end_ = b.bottomRight();
  }
  sync();
}

void ShotAreaPickerView::set_box_from_capture_rect(int32_t x, int32_t y, uint32_t w, uint32_t h) {
  auto corners = box_from_capture_rect(mapping(), x, y, w, h);
  if (!corners) return;
  sel_start_ = corners->first;
  sel_end_ = corners->second;
  selection_done_ = fixed_box_ = moving_ = true;
  move_anchor_ = hover_;
  close_menu();
  grabbed_edge_.reset();
  sync();
}

void ShotAreaPickerView::apply_fixed_preset(const orvel_app::settings::FixedSizePreset& preset) {
  std::optional<PickRect> base = selection_rect();
  if (!base) base = host_.settings().screenshot.last_area;
  if (!base) {
    selection_done_ = fixed_box_ = moving_ = true;
    move_anchor_ = hover_;
    close_menu();
    sync();
    return;
  }
  const uint64_t w = preset.width > 0 ? preset.width : base->width;
  const uint64_t h = preset.height > 0 ? preset.height : base->height;
  const PickRect placed = place_fixed_box(*base, preset.x, preset.y, w, h, options_.virtual_desktop);
  const float delay = preset.delay_secs ? std::clamp(*preset.delay_secs, 0.0f, 60.0f) : 0.0f;
  set_box_from_capture_rect(placed.x, placed.y, placed.width, placed.height);
  if (delay > 0) {
    const uint32_t secs = std::clamp<uint32_t>(static_cast<uint32_t>(std::lround(delay)), 1, 60);
    ShotPickerHost* host = &host_;
    remove_window();
    defer([host, secs, placed] {
      host->close_shot_pickers();
      host->start_timed_shot_target(
          secs, orvel_capture::LiveSource::Area{placed.x, placed.y, placed.width, placed.height},
          std::nullopt);
    });
    return;
  }
  save_last_area();
}

void ShotAreaPickerView::apply_default_fixed_preset() {
  if (const auto* p = host_.settings().screenshot.default_fixed_size_preset()) {
    apply_fixed_preset(orvel_app::settings::FixedSizePreset(*p));
    return;
  }
  selection_done_ = fixed_box_ = moving_ = true;
  move_anchor_ = hover_;
  sync();
}

// ---- the fixed-size form --------------------------------------------------------

void ShotAreaPickerView::begin_fixed_field(shot_fixed_size::FixedField field) {
  if (fixed_editor_) fixed_editor_->begin_field(field);
  sync();
}

void ShotAreaPickerView::load_fixed_preset(const std::string& id) {
  const PickRect base = selection_rect().value_or(PickRect{0, 0, 500, 500});
  const auto& presets = host_.settings().screenshot.fixed_size_presets;
  const auto it = std::find_if(presets.begin(), presets.end(), [&id](const auto& p) { return p.id == id; });
  if (it == presets.end()) return;
  const orvel_app::settings::FixedSizePreset preset = *it;
  if (!fixed_editor_) {
    fixed_editor_ = shot_fixed_size::fixed_spec_from_preset(preset, base.x, base.y);
    if (menu_page_ != MenuPage::Closed) fixed_editor_->return_hover = menu_anchor_;
  } else {
    fixed_editor_->load_preset(preset, base.x, base.y);
  }
  const PickRect placed = shot_fixed_size::fixed_box(*fixed_editor_, base, options_.virtual_desktop).rect;
  set_box_from_capture_rect(placed.x, placed.y, placed.width, placed.height);
  set_default_fixed_preset(preset.id);
}

void ShotAreaPickerView::apply_fixed_editor() {
  const std::optional<PickRect> base = selection_rect();
  if (!base || !fixed_editor_) return;
  fixed_editor_->commit_field();
  const shot_fixed_size::FixedBox placed =
      shot_fixed_size::fixed_box(*fixed_editor_, *base, options_.virtual_desktop);
  fixed_editor_.reset();
  set_box_from_capture_rect(placed.rect.x, placed.rect.y, placed.rect.width, placed.rect.height);
  if (!placed.timer_secs) return;
  ShotPickerHost* host = &host_;
  const PickRect r = placed.rect;
  const uint32_t secs = *placed.timer_secs;
  remove_window();
  defer([host, secs, r] {
    host->close_shot_pickers();
    host->start_timed_shot_target(secs, orvel_capture::LiveSource::Area{r.x, r.y, r.width, r.height},
                                  std::nullopt);
  });
}

void ShotAreaPickerView::remove_fixed_preset(const std::string& id) {
  host_.settings().screenshot.remove_fixed_size_preset(id);
  host_.settings_changed();
  sync();
}

void ShotAreaPickerView::begin_save_fixed_preset() {
  if (!fixed_editor_) return;
  const auto& presets = host_.settings().screenshot.fixed_size_presets;
  orvel_app::settings::FixedSizePreset preset =
      shot_fixed_size::begin_save_preset(*fixed_editor_, shot_fixed_size::new_fixed_preset_id(presets),
                                         i18n::t("shot-fixed-untitled").toStdString());
  ShotPickerHost* host = &host_;
  defer([host, preset = std::move(preset)] { shot_fixed_size::open_fixed_size_save_dialog(*host, preset); });
  sync();
}

void ShotAreaPickerView::cancel_fixed_editor() {
  if (!fixed_editor_) return;
  const std::optional<QPointF> back = fixed_editor_->return_hover;
  fixed_editor_.reset();
  if (back) {
    menu_anchor_ = *back;
    menu_page_ = MenuPage::Main;
    dwell_ = shot_dwell::DwellTracker{Clock::now(), *back, true};
  }
  sync();
}

void ShotAreaPickerView::open_fixed_manager() {
  if (fixed_editor_) fixed_editor_->presets_open = false;
  close_menu();
  if (box()) selection_done_ = true;
  manager_open_ = true;
  sync();
}

void ShotAreaPickerView::close_fixed_manager() {
  manager_open_ = false;
  sync();
}

void ShotAreaPickerView::set_default_fixed_preset(std::optional<std::string> id) {
  host_.settings().screenshot.set_default_fixed_size_preset(id);
  host_.settings_changed();
  sync();
}

namespace {

void set_pending(ShotPickerHost& host, std::optional<AfterCaptureAction> a) { host.set_pending_action(a); }

}  // namespace

void ShotAreaPickerView::apply_dwell(DwellAction action) {
  const bool open = menu_page_ != MenuPage::Closed;
  auto close = [this] {
    close_menu();
    grabbed_edge_.reset();
  };
  auto& shot = host_.settings().screenshot;
  switch (action.code) {
    case ActionCode::CaptureNow:
      close();
      set_pending(host_, std::nullopt);
      finish_selection();
      return;
    case ActionCode::CaptureAnnotate:
      close();
      set_pending(host_, AfterCaptureAction::Annotate);
      finish_selection();
      return;
    case ActionCode::CaptureTimed: {
      close();
      const std::optional<PickRect> r = selection_rect();
      if (!r || r->width < 8 || r->height < 8) {
        sync();
        return;
      }
      save_last_area();
      const uint32_t secs =
          std::clamp<uint32_t>(shot.timed_delay_secs == 0 ? 1 : shot.timed_delay_secs, 1, 60);
      ShotPickerHost* host = &host_;
      const PickRect rect = *r;
      remove_window();
      defer([host, secs, rect] {
        host->close_shot_pickers();
        host->start_timed_shot_target(
            secs, orvel_capture::LiveSource::Area{rect.x, rect.y, rect.width, rect.height}, std::nullopt);
      });
      return;
    }
    case ActionCode::OpenDelayPage:
      if (open) menu_page_ = MenuPage::Delay;
      break;
    case ActionCode::SetDelay:
      shot.timed_delay_secs = action.secs;
      host_.settings_changed();
      if (open) menu_page_ = MenuPage::Main;
      break;
    case ActionCode::CaptureFixed:
      close();
      apply_default_fixed_preset();
      return;
    case ActionCode::OpenFixedPage:
      if (open) menu_page_ = MenuPage::FixedSizes;
      break;
    case ActionCode::FixedNone:
      shot.set_default_fixed_size_preset(std::nullopt);
      host_.settings_changed();
      if (open) menu_page_ = MenuPage::Main;
      break;
    case ActionCode::FixedPreset: {
      if (action.preset >= shot.fixed_size_presets.size()) return;
      const orvel_app::settings::FixedSizePreset preset = shot.fixed_size_presets[action.preset];
      shot.set_default_fixed_size_preset(preset.id);
      host_.settings_changed();
      close();
      apply_fixed_preset(preset);
      return;
    }
    case ActionCode::EditFixedSize: {
      const std::optional<PickRect> r = selection_rect();
      if (!r) return;
      FixedSizeEditor e = shot_fixed_size::fixed_spec_from_selection(*r);
      // Cancel puts the pause menu back where the form replaced it.
      if (open) e.return_hover = menu_anchor_;
      close_menu();
      fixed_editor_ = e;
      break;
    }
    case ActionCode::ManagePresets:
      close_menu();
      manager_open_ = true;
      break;
    case ActionCode::CaptureScrolling:
      close();
      mode_ = ShotPickMode::Scrolling;
      finish_selection();
      return;
    case ActionCode::ToggleScrollAxis:
      shot.scroll_horizontal = !shot.scroll_horizontal;
      host_.settings_changed();
      break;
    case ActionCode::CaptureOcr:
      close();
      mode_ = ShotPickMode::Ocr;
      finish_selection();
      return;
    case ActionCode::TranslateNow:
      host_.set_translate_lang_once(std::nullopt);
      close();
      mode_ = ShotPickMode::Translate;
      finish_selection();
      return;
    case ActionCode::OpenTranslatePage:
      if (open) menu_page_ = MenuPage::TranslateLanguages;
      break;
    case ActionCode::TranslateInto:
      host_.set_translate_lang_once(
          static_cast<orvel_app::settings::TranslateTargetLang>(std::min<uint8_t>(action.lang, 4)));
      close();
      mode_ = ShotPickMode::Translate;
      finish_selection();
      return;
    case ActionCode::BackToMain:
      if (open) menu_page_ = MenuPage::Main;
      break;
    case ActionCode::CaptureQr:
      close();
      mode_ = ShotPickMode::Qr;
      finish_selection();
      return;
    case ActionCode::CaptureOcrToClipboard:
      close();
      mode_ = ShotPickMode::OcrToClipboard;
      finish_selection();
      return;
    case ActionCode::CapturePin:
      close();
      mode_ = ShotPickMode::Capture;
      set_pending(host_, AfterCaptureAction::Pin);
      finish_selection();
      return;
    case ActionCode::None:
      return;
  }
  sync();
}

void ShotAreaPickerView::set_frozen_still(FrozenStill still) {
  if (still.complete() && still.width > 0 && still.height > 0) {
    // The image shares nothing with the buffer: the buffer stays the
    // pixel-exact source of crops and colours.
    frozen_image_ = QImage(still.bgra.data(), static_cast<int>(still.width), static_cast<int>(still.height),
                           static_cast<qsizetype>(still.width) * 4, QImage::Format_RGB32)
                        .copy();
  } else {
    frozen_image_ = QImage();
  }
  still.scale = std::max(still.scale, 1.0);
  frozen_ = std::move(still);
  mark_full();
  sync();
}

void ShotAreaPickerView::start_still_task(uint64_t settle_ms) {
  QPointer<ShotAreaPickerView> self(this);
  const uint32_t index = options_.capture_display_index;
  const auto opts = options_.still_options;
  // A plain thread: the still waits out the settle time and must not hold a
  // pool thread that other background work needs.
  std::thread([self, index, opts, settle_ms] {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::max<uint64_t>(settle_ms, 48)));
    auto still =
        orvel_capture::macos::snapshot::capture_still(orvel_capture::LiveSource::Display{index}, opts);
    std::optional<FrozenStill> out;
    if (still) {
      out = FrozenStill{std::move(still->bgra), still->width, still->height,
                        std::max(still->width / std::max(still->rect.width, 1.0), 1.0)};
    }
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, out = std::move(out)]() mutable {
          QTimer::singleShot(16, QCoreApplication::instance(), [self, out = std::move(out)]() mutable {
            if (!self || !out) return;
            self->set_frozen_still(std::move(*out));
          });
        },
        Qt::QueuedConnection);
  }).detach();
}

void ShotAreaPickerView::start_poll_task() {
  poll_.setInterval(16);
  connect(&poll_, &QTimer::timeout, this, [this] { poll_tick(shift_held()); });
  poll_.start();
}

void ShotAreaPickerView::poll_tick(bool shift, Clock::time_point now) {
  bool changed = false;
  const bool skip_dwell = mode_ == ShotPickMode::Append || host_.save_dialog_is_open() || scroll_locked_ ||
                          capturing_ || fixed_box_ || manager_open_ || fixed_editor_;
  if (!skip_dwell) {
    const uint32_t d = shot_dwell::snap_dwell_ms(host_.settings().screenshot.picker_dwell_ms);
    if (d == 0) {
      if (menu_page_ != MenuPage::Closed) {
        close_menu();
        sync();
        return;
      }
    } else if (menu_page_ == MenuPage::Closed && (dragging_ || selection_done_) && hover_ && box() &&
               box()->width() >= 8 && box()->height() >= 8) {
      const auto e = shot_dwell::dwell_elapsed(dwell_, static_cast<float>(hover_->x()),
                                               static_cast<float>(hover_->y()), now);
      if (std::chrono::duration_cast<std::chrono::milliseconds>(e).count() >= d) {
        dwell_ = shot_dwell::DwellTracker{now, *hover_, true};
        menu_anchor_ = *hover_;
        menu_page_ = MenuPage::Main;
        selection_done_ = true;
        sync();
        return;
      }
    }
  }
  if (shift) {
    if (!shift_down_ && !dragging_ && !edge_dragging_ && !scroll_locked_ && menu_page_ == MenuPage::Closed) {
      color_format_ = color_format_ == ColorFormat::Rgb   ? ColorFormat::Hex
                      : color_format_ == ColorFormat::Hex ? ColorFormat::Hsl
                                                          : ColorFormat::Rgb;
      changed = true;
    }
    shift_down_ = true;
  } else {
    shift_down_ = false;
  }
  if (copied_at_ && now - *copied_at_ >= std::chrono::milliseconds(1200)) {
    copied_at_.reset();
    changed = true;
  }
  if (changed) sync();
}

theme::ThemePalette ShotAreaPickerView::palette() const {
  return theme::palette_for(host_.settings().general.theme);
}

shot_dwell::DwellMenuInputs ShotAreaPickerView::menu_inputs() const {
  const auto& shot = host_.settings().screenshot;
  shot_dwell::DwellMenuInputs in;
  in.anchor = menu_anchor_;
  in.page = menu_page_;
  in.delay_secs = shot_dwell::menu_delay_secs(shot.timed_delay_secs);
  in.scroll_horizontal = shot.scroll_horizontal;
  if (const auto* p = shot.default_fixed_size_preset()) {
    in.fixed_label = shot_dwell::short_label(p->name);
  } else {
    in.fixed_label = i18n::t("shot-fixed-none").toStdString();
  }
  for (size_t i = 0; i < shot.fixed_size_presets.size() && i <= UINT16_MAX; ++i) {
    in.presets.emplace_back(static_cast<uint16_t>(i),
                            shot_dwell::short_label(shot.fixed_size_presets[i].name));
  }
  in.viewport_w = static_cast<float>(width());
  in.viewport_h = static_cast<float>(height());
  return in;
}

QString ShotAreaPickerView::compute_hint() const {
  if (grabbed_edge_) return i18n::t("shot-picker-edge-hint");
  if (fixed_box_) return i18n::t("shot-picker-fixed-hint");
  switch (mode_) {
    case ShotPickMode::Capture:
      return i18n::t("shot-picker-hint");
    case ShotPickMode::Ocr:
    case ShotPickMode::OcrToClipboard:
      return i18n::t("shot-picker-ocr-hint");
    case ShotPickMode::Translate: {
      static const char* ids[] = {"shot-lang-zh-hans", "shot-lang-en", "shot-lang-ja", "shot-lang-ko",
                                  "shot-lang-zh-hant"};
      const auto lang = shot_dwell::resolve_translate_lang(host_.settings().screenshot.translate_target_lang);
      return i18n::t_arg_shared("shot-picker-translate-hint", "lang",
                                i18n::t(ids[static_cast<uint8_t>(lang)]));
    }
    case ShotPickMode::Qr:
      return i18n::t("shot-picker-qr-hint");
    case ShotPickMode::Scrolling:
      return i18n::t(scroll_locked_ ? "shot-picker-scroll-locked" : "shot-picker-scroll-hint");
    case ShotPickMode::Append:
      return i18n::t("shot-picker-append-banner");
  }
  return {};
}

std::optional<BoxEdge> ShotAreaPickerView::hovered_edge() const {
  if (capturing_) return std::nullopt;
  if (edge_dragging_) return grabbed_edge_;
  if (dragging_ || !hover_ || !box()) return std::nullopt;
  return edge_at(*box(), *hover_);
}

std::optional<QPointF> ShotAreaPickerView::loupe_point() const {
  if (scroll_locked_ || menu_page_ != MenuPage::Closed) return std::nullopt;
  return dragging_ ? sel_end_ : hover_;
}

void ShotAreaPickerView::apply_initial_box() {
  if (!initial_box_) return;
  const InitialBox ib = *initial_box_;
  initial_box_.reset();
  const ViewMapping m = mapping();
  const double sw = frozen_ ? m.still_w_pt() : std::max<double>(width(), 1);
  const double sh = frozen_ ? m.still_h_pt() : std::max<double>(height(), 1);
  const double cx = static_cast<double>(ib.rect.x) + ib.rect.width / 2.0,
               cy = static_cast<double>(ib.rect.y) + ib.rect.height / 2.0;
  if (!(cx >= display_origin_.x() && cx < display_origin_.x() + sw && cy >= display_origin_.y() &&
        cy < display_origin_.y() + sh)) {
    return;
  }
  const double vw = m.vw(), vh = m.vh();
  sel_start_ =
      QPointF(vw * (ib.rect.x - display_origin_.x()) / sw, vh * (ib.rect.y - display_origin_.y()) / sh);
  sel_end_ = QPointF(vw * (static_cast<double>(ib.rect.x) + ib.rect.width - display_origin_.x()) / sw,
                     vh * (static_cast<double>(ib.rect.y) + ib.rect.height - display_origin_.y()) / sh);
  selection_done_ = true;
  if (ib.fixed_size) fixed_box_ = true;
  if (host_.take_fixed_editor_requested())
    fixed_editor_ = shot_fixed_size::fixed_spec_from_selection(ib.rect);
  if (ib.scrolling) {
    mode_ = ShotPickMode::Scrolling;
    scroll_locked_ = true;
    dragging_ = false;
    ShotPickerHost* host = &host_;
    const PickRect r = ib.rect;
    defer([host, r] { host->open_shot_scroller(r); });
  }
}

void ShotAreaPickerView::update_cursor() {
  const std::optional<BoxEdge> e = hovered_edge();
  const auto edge_cursor = [&]() -> std::optional<Qt::CursorShape> {
    if (!e) return std::nullopt;
    return (*e == BoxEdge::Left || *e == BoxEdge::Right) ? Qt::SizeHorCursor : Qt::SizeVerCursor;
  };
  if (scroll_locked_ || fixed_box_) {
    if (fixed_box_ && !scroll_locked_ && !e) {
      setCursor(Qt::PointingHandCursor);
    } else if (auto c = edge_cursor()) {
      setCursor(*c);
    } else {
      unsetCursor();
    }
    return;
  }
  setCursor(edge_cursor().value_or(Qt::CrossCursor));
}

void ShotAreaPickerView::sync() {
  if (removed_) return;
  if (!focused_once_) {
    focused_once_ = true;
    if (isVisible()) {
      raise();
      setFocus(Qt::OtherFocusReason);
    }
  } else if (!scroll_locked_ && isVisible()) {
    setFocus(Qt::OtherFocusReason);
  }
  if (initial_box_) apply_initial_box();
  update_cursor();
  const QRect old_menu = menu_->isVisible() ? menu_->geometry() : QRect();
  if (menu_page_ != MenuPage::Closed) {
    menu_->sync(menu_inputs(), palette());
  } else {
    menu_->hide();
  }
  const bool fixed_layers_were_up = !fixed_panel_->isHidden() || !fixed_manager_->isHidden();
  if (fixed_editor_) {
    fixed_panel_->sync(*fixed_editor_, host_.settings().screenshot.fixed_size_presets, palette());
  } else {
    fixed_panel_->hide();
  }
  if (manager_open_) {
    const auto& shot = host_.settings().screenshot;
    fixed_manager_->sync(shot.fixed_size_presets, shot.default_fixed_size_preset_id, palette());
  } else {
    fixed_manager_->hide();
  }
  if (fixed_layers_were_up != (!fixed_panel_->isHidden() || !fixed_manager_->isHidden())) mark_full();
  const QRegion decor = decor_region();
  const std::optional<QRectF> now_box = box();
  const bool has_box = now_box.has_value();
  const QRect box_rect = now_box ? now_box->toAlignedRect() : QRect();
  const QString hint = capturing_ ? QString() : compute_hint();
  if (full_dirty_ || has_box != had_box_) {
    update();
  } else {
    QRegion dirty = last_decor_.united(decor).united(old_menu);
    // A step larger than the frame's band leaves pixels that changed sides
    // (dimmed outside, tinted inside) between the old and the new frame.
    dirty += QRegion(last_box_rect_).xored(QRegion(box_rect));
    if (hint != last_hint_) dirty += QRect(0, 0, width(), 80);
    update(dirty);
  }
  last_box_rect_ = box_rect;
  last_hint_ = hint;
  full_dirty_ = false;
  had_box_ = has_box;
  last_decor_ = decor;
}

QRegion ShotAreaPickerView::decor_region() const {
  QRegion r;
  if (const auto b = box()) {
    // The frame, its edge bars, the check button and the size read-out lie
    // along the edges; the inside shows the still under a fill that a move
    // does not change.
    const QRect outer = b->adjusted(-12, -34, 12, 12).toAlignedRect();
    const QRectF inner = b->adjusted(24, 24, -24, -24);
    r += inner.isValid() && !inner.isEmpty() ? QRegion(outer).subtracted(QRegion(inner.toAlignedRect()))
                                             : QRegion(outer);
  }
  if (const auto p = loupe_point()) {
    // The loupe column as draw_loupe places it, wide enough for its hint line.
    const double W = width(), H = height();
    double left = p->x() + 20;
    if (p->x() + 148 + 28 > W) left = p->x() - 148 - 20;
    left = std::max(left, 4.0);
    double top = p->y() + 20;
    if (p->y() + 120 + 78 + 16 > H) top = p->y() - 120 - 78 - 8;
    top = std::max(top, 4.0);
    r += QRectF(left + 74 - 160, top - 2, 320, 120 + 78 + 40).toAlignedRect();
  }
  if (menu_page_ != MenuPage::Closed) r += menu_->geometry();
  return r;
}

void ShotAreaPickerView::resizeEvent(QResizeEvent*) {
  mark_full();
  sync();
}

std::vector<uint8_t> loupe_magnify(const FrozenStill& s, QPointF p, double view_w, double view_h) {
  std::vector<uint8_t> out(120 * 120 * 4, 0);
  if (s.width < 2 || s.height < 2 || !s.complete()) return out;
  const double sx = std::max(s.width / std::max(view_w, 1.0), 1.0);
  const double sy = std::max(s.height / std::max(view_h, 1.0), 1.0);
  const double side = std::min({std::max(std::max(sx, sy) * 24, 1.0), double(s.width), double(s.height)});
  const double left = std::clamp(p.x() * sx - side / 2, 0.0, std::max(s.width - side, 0.0));
  const double top = std::clamp(p.y() * sy - side / 2, 0.0, std::max(s.height - side, 0.0));
  uint32_t cols[120];
  for (int i = 0; i < 120; ++i) {
    cols[i] = static_cast<uint32_t>(
        std::clamp(std::floor(left + side * (i + 0.5) / 120), 0.0, double(s.width - 1)));
  }
  for (int n = 0; n < 120; ++n) {
    const auto row = static_cast<uint32_t>(
        std::clamp(std::floor(top + side * (n + 0.5) / 120), 0.0, double(s.height - 1)));
    const uint32_t* src = reinterpret_cast<const uint32_t*>(s.bgra.data() + size_t{row} * s.width * 4);
    uint32_t* dst = reinterpret_cast<uint32_t*>(out.data() + static_cast<size_t>(n) * 120 * 4);
    for (int i = 0; i < 120; ++i) dst[i] = src[cols[i]];
  }
  return out;
}

void ShotAreaPickerView::draw_loupe(QPainter& p, QPointF pt, const theme::ThemePalette& pal) {
  loupe_rect_.reset();
  loupe_color_.clear();
  loupe_pos_.clear();
  loupe_copied_ = false;
  const double W = width(), H = height();
  if (!frozen_ || pt.x() < 0 || pt.y() < 0 || pt.x() >= std::max(W, 1.0) || pt.y() >= std::max(H, 1.0) ||
      frozen_->width < 2 || frozen_->height < 2 || !frozen_->complete()) {
    return;
  }
  const ViewMapping m = mapping();
  const auto [col, row] = pixel_at(m, pt);
  const uint8_t* px = frozen_->bgra.data() + (size_t{row} * frozen_->width + col) * 4;
  const uint8_t r = px[2], g = px[1], b = px[0];
  const double e = 78;
  double left = pt.x() + 20;
  if (pt.x() + 148 + 28 > W) left = pt.x() - 148 - 20;
  left = std::max(left, 4.0);
  double top = pt.y() + 20;
  if (pt.y() + 120 + e + 16 > H) top = pt.y() - 120 - e - 8;
  top = std::max(top, 4.0);
  // The column is centred on its widest item; the magnifier is 120 wide.
  const double col_w = 148;
  const double mag_left = left + (col_w - 120) / 2;

  std::vector<uint8_t> mag = loupe_magnify(*frozen_, pt, W, H);
  const QImage img(mag.data(), 120, 120, 120 * 4, QImage::Format_RGB32);
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath circle;
  circle.addEllipse(QRectF(mag_left, top, 120, 120));
  p.setClipPath(circle);
  p.drawImage(QPointF(mag_left, top), img);
  p.setClipping(false);
  p.setPen(QPen(QColor(255, 255, 255, 230), 2));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(QRectF(mag_left + 1, top + 1, 118, 118));
  p.setPen(Qt::NoPen);
  p.setBrush(QColor::fromRgbF(1, 1, 1, 0.8f));
  p.drawRect(QRectF(mag_left + 60, top, 1, 120));
  p.drawRect(QRectF(mag_left, top + 60, 120, 1));

  const double gx =
      frozen_->width / std::max(frozen_->scale, 1.0) * (pt.x() / std::max(W, 1.0)) + display_origin_.x();
  const double gy =
      frozen_->height / std::max(frozen_->scale, 1.0) * (pt.y() / std::max(H, 1.0)) + display_origin_.y();
  loupe_pos_ = QString("%1, %2").arg(round_i32(gx)).arg(round_i32(gy));
  const QFont mono = ui_font(10, QFont::Normal, true);
  const QFontMetricsF fm(mono);
  double y = top + 120 + 4;
  auto chip = [&](double w) {
    const QRectF c(left + (col_w - w) / 2, y, w, fm.height() + 4);
    p.setPen(Qt::NoPen);
    p.setBrush(to_qcolor(pal.surface));
    p.drawRoundedRect(c, 4, 4);
    return c;
  };
  const QRectF pos = chip(fm.horizontalAdvance(loupe_pos_) + 12);
  p.setFont(mono);
  p.setPen(to_qcolor(pal.text_primary));
  p.drawText(pos, Qt::AlignCenter, loupe_pos_);
  y = pos.bottom() + 4;

  loupe_color_ = QString::fromStdString(color_text(color_format_, r, g, b));
  const QRectF cc = chip(10 + 6 + fm.horizontalAdvance(loupe_color_) + 12);
  const QRectF swatch(cc.left() + 6, cc.center().y() - 5, 10, 10);
  p.setPen(QPen(to_qcolor(pal.border_strong), 1));
  p.setBrush(QColor(r, g, b));
  p.drawRoundedRect(swatch, 2, 2);
  p.setPen(to_qcolor(pal.text_primary));
  p.drawText(QRectF(swatch.right() + 6, cc.top(), cc.width(), cc.height()), Qt::AlignVCenter | Qt::AlignLeft,
             loupe_color_);
  y = cc.bottom() + 4;

  loupe_copied_ = copied_at_ && Clock::now() - *copied_at_ < std::chrono::milliseconds(1200);
  QFont hint_font = ui_font(10);
  p.setFont(hint_font);
  p.setPen(to_qcolor(loupe_copied_ ? pal.success : pal.text_secondary));
  const QString hint = i18n::t(loupe_copied_ ? "shot-picker-color-copied" : "shot-picker-color-hint");
  const double hw = QFontMetricsF(hint_font).horizontalAdvance(hint);
  const QRectF hr(left + (col_w - hw) / 2, y, hw, QFontMetricsF(hint_font).height());
  p.drawText(hr, Qt::AlignCenter, hint);
  p.restore();
  loupe_rect_ = QRectF(left, top, col_w, hr.bottom() - top).united(hr);
}

void ShotAreaPickerView::paintEvent(QPaintEvent* event) {
  QPainter p(this);
  const double W = width(), H = height();
  const theme::ThemePalette pal = palette();
  const QRectF all(0, 0, W, H);
  // Only the exposed rectangles are copied and dimmed: a pointer move
  // exposes little of a 4K display.
  const QRegion dirty = event->region();
  const auto fill = [&](const QRectF& area, const QColor& c) {
    for (const QRect& r : dirty) {
      const QRectF part = area.intersected(QRectF(r));
      if (!part.isEmpty()) p.fillRect(part, c);
    }
  };
  if (!frozen_image_.isNull() && !capturing_) {
    const bool same_size = frozen_image_.width() == width() && frozen_image_.height() == height();
    if (same_size) {
      for (const QRect& r : dirty) p.drawImage(r, frozen_image_, r);
    } else {
      p.drawImage(all, frozen_image_);
    }
  } else {
    // No still (yet): a darkened screen; without a compositor the desktop
    // cannot show through, so the dim is drawn over black.
    fill(all, QColor(0, 0, 0, 255));
    fill(all, QColor::fromRgbF(0, 0, 0, 1.0f / 3));
  }
  const std::optional<QRectF> b = box();
  const double dim = capturing_ ? 184.0 / 255.0 : 0.6;
  if (!b && !frozen_image_.isNull()) {
    fill(all, QColor::fromRgbF(0, 0, 0, 0.4f));
  } else if (b) {
    const QColor band = QColor::fromRgbF(0, 0, 0, static_cast<float>(dim));
    const double x0 = b->left(), y0 = b->top(), x1 = b->right(), y1 = b->bottom(), h = b->height();
    fill(QRectF(0, 0, W, std::max(y0, 0.0)), band);
    fill(QRectF(0, y0, std::max(x0, 0.0), std::max(h, 0.0)), band);
    fill(QRectF(x1, y0, std::max(W - x1, 0.0), h), band);
    fill(QRectF(0, y1, W, std::max(H - y1, 0.0)), band);
  }
  p.setRenderHint(QPainter::Antialiasing);
  hint_.clear();
  if (!capturing_) {
    hint_ = compute_hint();
    const QFont f = ui_font(12);
    const QFontMetricsF fm(f);
    const double tw = fm.horizontalAdvance(hint_);
    const QRectF pill = mode_ == ShotPickMode::Append
                            ? QRectF((W - (tw + 28)) / 2, 20, tw + 28, fm.height() + 16)
                            : QRectF(24, 24, tw + 28, fm.height() + 16);
    if (mode_ == ShotPickMode::Append) {
      p.setPen(QPen(to_qcolor(pal.accent), 1));
      p.setBrush(to_qcolor(pal.accent_soft));
    } else {
      p.setPen(Qt::NoPen);
      p.setBrush(to_qcolor(pal.surface));
    }
    p.drawRoundedRect(pill, 8, 8);
    p.setFont(f);
    p.setPen(to_qcolor(mode_ == ShotPickMode::Append ? pal.accent : pal.text_primary));
    p.drawText(pill, Qt::AlignCenter, hint_);
  }
  if (b) {
    p.setPen(QPen(to_qcolor(pal.accent), 2));
    p.setBrush(capturing_ ? QBrush(Qt::NoBrush) : QBrush(to_qcolor(kSelectionFill)));
    p.drawRect(*b);
    if (!capturing_) {
      const QFont f = ui_font(11, QFont::Normal, true);
      const QFontMetricsF fm(f);
      const QString size = QString("%1×%2").arg(round_u32(b->width())).arg(round_u32(b->height()));
      const QRectF ro(b->left(), std::max(b->top() - 26, 4.0), fm.horizontalAdvance(size) + 16,
                      fm.height() + 6);
      p.setPen(Qt::NoPen);
      p.setBrush(to_qcolor(pal.surface));
      p.drawRoundedRect(ro, 6, 6);
      p.setFont(f);
      p.setPen(to_qcolor(pal.text_primary));
      p.drawText(ro, Qt::AlignCenter, size);
      const std::optional<BoxEdge> he = hovered_edge();
      if (he && he != grabbed_edge_) p.fillRect(edge_bar_rect(*he, *b, 3), QColor::fromRgbF(1, 1, 1, 0.8f));
      if (grabbed_edge_) p.fillRect(edge_bar_rect(*grabbed_edge_, *b, 4), to_qcolor(pal.accent));
    }
    if (fixed_box_ && !dragging_ && !capturing_ && !edge_dragging_) {
      const QPointF o = check_button_origin(b->bottomRight(), W, H);
      const QRectF btn(o, QSizeF(32, 32));
      p.setPen(Qt::NoPen);
      p.setBrush(QColor::fromRgbF(0, 0, 0, 0.35f));
      p.drawEllipse(btn.translated(0, 4).adjusted(-2, -2, 2, 2));
      p.setBrush(to_qcolor(pal.accent));
      p.drawEllipse(btn);
      p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      p.drawPolyline(QPolygonF({btn.topLeft() + QPointF(10, 16.5), btn.topLeft() + QPointF(14.5, 21),
                                btn.topLeft() + QPointF(22, 12)}));
    }
  }
  if (auto lp = loupe_point()) {
    draw_loupe(p, *lp, pal);
  } else {
    loupe_rect_.reset();
  }
}

void ShotAreaPickerView::apply_shift_rule(QPointF q, bool shift) {
  if (!shift) {
    aspect_lock_.reset();
    return;
  }
  if (!sel_start_) return;
  const QPointF s = *sel_start_;
  const double dx = std::fabs(q.x() - s.x()), dy = std::fabs(q.y() - s.y());
  if (!aspect_lock_) {
    if (dx < 1 || dy < 1) return;
    aspect_lock_ = static_cast<float>(dx / dy);
    return;
  }
  const double r = *aspect_lock_;
  sel_end_ = QPointF(s.x() + (q.x() < s.x() ? -dx : dx), s.y() + (q.y() < s.y() ? -dx / r : dx / r));
}

void ShotAreaPickerView::mousePressEvent(QMouseEvent* e) {
  const QPointF pt = e->position();
  if (e->button() == Qt::RightButton) {
    e->accept();
    picker_monitors::request_cancel();
    sync();
    return;
  }
  if (e->button() != Qt::LeftButton) return;
  const bool menu_open = menu_page_ != MenuPage::Closed;
  if (scroll_locked_ || host_.scroll_bar_is_open()) {
    e->accept();
    return;
  }
  if (menu_open) {
    const auto& shot = host_.settings().screenshot;
    if (shot_dwell::panel_rect(menu_anchor_, menu_page_, shot.fixed_size_presets.size(), width(), height())
            .contains(pt)) {
      return;
    }
  }
  if (fixed_editor_ || manager_open_) return;
  e->accept();
  if (fixed_box_ && sel_start_ && sel_end_ &&
      check_button_hit(*sel_start_, *sel_end_, pt, width(), height())) {
    finish_selection();
    return;
  }
  if (const auto b = box()) {
    if (auto edge = edge_at(*b, pt)) {
      grabbed_edge_ = edge;
      edge_dragging_ = true;
      selection_done_ = true;
      dragging_ = moving_ = false;
      close_menu();
      sync();
      return;
    }
  }
  if (!menu_open) {
    if (selection_done_ && fixed_box_) {
      dragging_ = moving_ = true;
      edge_dragging_ = false;
      move_anchor_ = pt;
      sync();
      return;
    }
    if (selection_done_) {
      finish_selection();
      return;
    }
    sel_start_ = sel_end_ = hover_ = pt;
    dragging_ = true;
    moving_ = selection_done_ = fixed_box_ = false;
    move_anchor_.reset();
    aspect_lock_.reset();
    grabbed_edge_.reset();
    edge_dragging_ = false;
    dwell_ = shot_dwell::DwellTracker{Clock::now(), pt, true};
    sync();
    return;
  }
  finish_selection();
}

void ShotAreaPickerView::mouseMoveEvent(QMouseEvent* e) {
  if (scroll_locked_) return;
  const QPointF q = e->position();
  hover_ = q;
  if (edge_dragging_) {
    drag_edge_to(q);
    return;
  }
  const bool menu_open = menu_page_ != MenuPage::Closed;
  if (!menu_open && !dragging_) {
    sync();
    return;
  }
  if (menu_open) {
    if (!(dragging_ && dwell_.armed)) {
      sync();
      return;
    }
    const double dx = q.x() - dwell_.anchor.x(), dy = q.y() - dwell_.anchor.y();
    if (dx * dx + dy * dy > 784) {
      close_menu();
    } else {
      sync();
      return;
    }
  }
  if (fixed_box_ || moving_) {
    if (move_anchor_ && sel_start_ && sel_end_) {
      const QPointF d = q - *move_anchor_;
      *sel_start_ += d;
      *sel_end_ += d;
    }
    move_anchor_ = q;
  } else {
    sel_end_ = q;
    apply_shift_rule(q, e->modifiers().testFlag(Qt::ShiftModifier));
  }
  sync();
}

void ShotAreaPickerView::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  const QPointF q = e->position();
  if (edge_dragging_) {
    drag_edge_to(q);
    edge_dragging_ = false;
    selection_done_ = true;
    sync();
    return;
  }
  if (!dragging_) return;
  if (!moving_ && !fixed_box_) {
    sel_end_ = q;
    apply_shift_rule(q, e->modifiers().testFlag(Qt::ShiftModifier));
  }
  if (menu_page_ != MenuPage::Closed || fixed_box_) {
    dragging_ = false;
    selection_done_ = true;
    sync();
    return;
  }
  // Only a box that will be kept asks for the annotator; a click without a
  // drag leaves the pending action as it was.
  if (mode_ == ShotPickMode::Capture) {
    const std::optional<PickRect> r = selection_rect();
    if (r && r->width >= 8 && r->height >= 8) host_.set_pending_action(AfterCaptureAction::Annotate);
  }
  finish_selection();
}

void ShotAreaPickerView::keyPressEvent(QKeyEvent* e) {
  const int key = e->key();
  const Qt::KeyboardModifiers mods = e->modifiers();
  const bool handled = [&]() -> bool {
    if (manager_open_ && key == Qt::Key_Escape) {
      manager_open_ = false;
      return true;
    }
    const shot_dwell::Keystroke ks = shot_dwell::Keystroke::from_event(*e);
    if (fixed_editor_) {
      using shot_fixed_size::FixedKeyOutcome;
      switch (fixed_editor_->handle_key(ks.key, ks.command || ks.control || ks.alt || ks.function)) {
        case FixedKeyOutcome::Taken:
          return true;
        case FixedKeyOutcome::Cancel:
          cancel_fixed_editor();
          return true;
        case FixedKeyOutcome::NotTaken:
          break;
      }
    }
    if (menu_page_ != MenuPage::Closed) {
      const auto& sc = host_.settings().shortcuts.screenshot;
      std::optional<ActionCode> chord;
      if (shot_dwell::chord_matches(ks, sc.dwell_ocr_copy))
        chord = ActionCode::CaptureOcrToClipboard;
      else if (shot_dwell::chord_matches(ks, sc.dwell_pin))
        chord = ActionCode::CapturePin;
      if (chord) {
        if (menu_page_ == MenuPage::Main) apply_dwell({*chord});
        return true;
      }
      const ActionCode letter = shot_dwell::letter_action(ks);
      if (letter != ActionCode::None) {
        if (menu_page_ == MenuPage::Main || letter == ActionCode::TranslateNow) apply_dwell({letter});
        return true;
      }
    }
    if (key == Qt::Key_C && !(mods & (Qt::ControlModifier | Qt::MetaModifier | Qt::AltModifier)) &&
        menu_page_ == MenuPage::Closed) {
      copy_hover_color();
      return true;
    }
    const bool fine = mods.testFlag(Qt::ShiftModifier);
    switch (key) {
      case Qt::Key_Left:
        nudge_selection(NudgeDirection::Left, fine);
        return true;
      case Qt::Key_Right:
        nudge_selection(NudgeDirection::Right, fine);
        return true;
      case Qt::Key_Up:
        nudge_selection(NudgeDirection::Up, fine);
        return true;
      case Qt::Key_Down:
        nudge_selection(NudgeDirection::Down, fine);
        return true;
      case Qt::Key_Return:
      case Qt::Key_Enter:
        finish_selection();
        return true;
      case Qt::Key_Space:
        if (dragging_ || fixed_box_) {
          moving_ = !moving_;
          move_anchor_ = hover_;
          return true;
        }
        return false;
      case Qt::Key_Escape:
        if (grabbed_edge_) {
          grabbed_edge_.reset();
        } else if (menu_page_ != MenuPage::Closed && menu_page_ != MenuPage::Main) {
          menu_page_ = MenuPage::Main;
        } else if (menu_page_ == MenuPage::Main) {
          close_menu();
        } else {
          picker_monitors::request_cancel();
        }
        return true;
      default:
        return false;
    }
  }();
  if (handled) {
    e->accept();
    sync();
  } else {
    QWidget::keyPressEvent(e);
  }
}

std::optional<QRectF> ShotAreaPickerView::element_rect(std::string_view id) const {
  if (id == "shot-area-picker") return QRectF(rect());
  if (id == "shot-loupe") return loupe_rect_;
  const std::optional<QRectF> b = box();
  if (id == "shot-selection") return b;
  if (id == "shot-fixed-check") {
    if (!b || !fixed_box_ || dragging_ || capturing_ || edge_dragging_) return std::nullopt;
    return QRectF(check_button_origin(b->bottomRight(), width(), height()), QSizeF(32, 32));
  }
  if (id == "shot-dwell-menu") {
    if (menu_page_ == MenuPage::Closed) return std::nullopt;
    return QRectF(menu_->geometry());
  }
  const QString name = QString::fromUtf8(id.data(), static_cast<qsizetype>(id.size()));
  for (QWidget* layer : {static_cast<QWidget*>(menu_), static_cast<QWidget*>(fixed_panel_),
                         static_cast<QWidget*>(fixed_manager_)}) {
    if (!layer->isVisibleTo(this)) continue;
    if (layer->objectName() == name) return QRectF(layer->geometry());
    for (QWidget* w : layer->findChildren<QWidget*>(name)) {
      if (w->isVisibleTo(this)) {
        return QRectF(QRect(w->mapTo(const_cast<ShotAreaPickerView*>(this), QPoint(0, 0)), w->size()));
      }
    }
  }
  return std::nullopt;
}

QString ShotAreaPickerView::hint_text() const { return hint_; }
QString ShotAreaPickerView::loupe_color_text() const { return loupe_color_; }
QString ShotAreaPickerView::loupe_position_text() const { return loupe_pos_; }
bool ShotAreaPickerView::loupe_copied_shown() const { return loupe_copied_; }

}  // namespace orvel_ui::windows
