#include "ui/windows/shot_area_picker/shot_area_picker.hpp"

#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <algorithm>
#include <cmath>
#include <mutex>
#include <optional>

#include "ui/background.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/native/stacking.hpp"
#include "ui/windows/picker_base/picker_grab.hpp"
#include "ui/windows/shot_area_picker/picker_detail.hpp"
#include "ui/windows/shot_area_picker/picker_session.hpp"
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
      mode_(mode),
      after_capture_(options.after_capture) {
  setObjectName("shot-area-picker");
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_OpaquePaintEvent);
  dwell_ = shot_dwell::DwellTracker{Clock::now(), QPointF(0, 0), false};
  // Owned by the view, not kept for the process: one was kept for every
  // picker ever opened.
  dwell_host_ = std::make_unique<AreaDwellHost>(this);
  menu_ = new shot_dwell::DwellMenu(*dwell_host_, this);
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

ShotAreaPickerView::~ShotAreaPickerView() {
  frozen_image_ = QImage();  // it wraps the still's bytes
  if (frozen_) keep_spare_still_memory(std::move(frozen_->bgra));
}

namespace {

struct SpareStills {
  std::mutex mutex;
  std::vector<std::vector<uint8_t>> kept;
};

SpareStills& spare_stills() {
  static SpareStills spares;
  return spares;
}

}  // namespace

std::vector<uint8_t> take_spare_still_memory() {
  SpareStills& spares = spare_stills();
  std::lock_guard lock(spares.mutex);
  if (spares.kept.empty()) return {};
  std::vector<uint8_t> out = std::move(spares.kept.back());
  spares.kept.pop_back();
  return out;
}

void keep_spare_still_memory(std::vector<uint8_t> bytes) {
  if (bytes.capacity() == 0) return;
  const size_t displays = std::max<size_t>(QGuiApplication::screens().size(), 1);
  bytes.clear();
  SpareStills& spares = spare_stills();
  std::lock_guard lock(spares.mutex);
  spares.kept.push_back(std::move(bytes));
  if (spares.kept.size() > displays) spares.kept.erase(spares.kept.begin());
}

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

std::optional<QRectF> ShotAreaPickerView::global_box() const {
  const std::optional<QRectF> b = box();
  if (!b) return std::nullopt;
  const ViewMapping m = mapping();
  return QRectF(QPointF(m.global_x(b->left()), m.global_y(b->top())),
                QPointF(m.global_x(b->right()), m.global_y(b->bottom())));
}

std::optional<QRectF> ShotAreaPickerView::shown_box() const {
  if (std::optional<QRectF> own = box()) return own;
  if (!elsewhere_) return std::nullopt;
  const ViewMapping m = mapping();
  const double sx = m.vw() / std::max(m.still_w_pt(), 1.0), sy = m.vh() / std::max(m.still_h_pt(), 1.0);
  const QRectF& g = *elsewhere_;
  return QRectF(QPointF((g.left() - m.origin_x) * sx, (g.top() - m.origin_y) * sy),
                QPointF((g.right() - m.origin_x) * sx, (g.bottom() - m.origin_y) * sy));
}

void ShotAreaPickerView::show_box_elsewhere(std::optional<QRectF> global) {
  if (global == elsewhere_) return;
  elsewhere_ = global;
  sync();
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
    const ViewMapping m = mapping();
    const QRectF display(display_origin_, QSizeF(m.still_w_pt(), m.still_h_pt()));
    if (joined_crop && !display.contains(QRectF(r->x, r->y, r->width, r->height))) {
      // A box across displays is captured whole: each display gives its
      // part, joined as the label and the saved area have it.
      crop = joined_crop(*r);
    } else {
      const QRectF b = *box();
      crop = crop_still(m, b.topLeft(), QPointF(b.width(), b.height()));
    }
  }
  host_.change_settings([&r](orvel_app::settings::Settings& s) { s.screenshot.last_area = *r; });
  ShotPickerHost* host = &host_;
  if (mode_ == ShotPickMode::Scrolling) {
    scroll_locked_ = true;
    dragging_ = moving_ = false;
    aspect_lock_.reset();
    sync();
    const PickRect rect = *r;
    defer([host, rect, action = after_capture_] { host->open_shot_scroller(rect, action); });
    return;
  }
  sel_start_.reset();
  sel_end_.reset();
  const ShotPickMode mode = mode_;
  const PickRect rect = *r;
  remove_window();
  defer([host, mode, rect, crop = std::move(crop), action = after_capture_]() mutable {
    host->close_shot_pickers();
    host->run_selection(mode, orvel_capture::LiveSource::Area{rect.x, rect.y, rect.width, rect.height},
                        std::move(crop), action);
  });
}

void ShotAreaPickerView::save_last_area() {
  if (auto r = selection_rect()) {
    host_.change_settings([&r](orvel_app::settings::Settings& s) { s.screenshot.last_area = *r; });
  }
}

void ShotAreaPickerView::set_capturing(bool capturing) {
  capturing_ = capturing;
  mark_full();
  // The frozen still stays as the backdrop outside the box: this window is
  // opaque, so without it everything but the box would turn black. The box
  // itself becomes a hole through which the live page shows.
  // The pass-through hole over the box: pointer input there reaches the
  // windows below while a capture runs.
  // The window that shows this picker takes the same shape: the hole is in
  // what the server shows and where it sends the pointer.
  QWidget* top = window();
  if (capturing) {
    if (auto b = box()) {
      const QRegion shape = QRegion(rect()).subtracted(QRegion(b->toAlignedRect()));
      setMask(shape);
      if (top != this) top->setMask(shape.translated(mapTo(top, QPoint(0, 0))));
    }
  } else {
    clearMask();
    if (top != this) top->clearMask();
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

void ShotAreaPickerView::set_frozen_still(FrozenStill still) {
  // The image goes before the buffer it may wrap.
  frozen_image_ = QImage();
  still.scale = std::max(still.scale, 1.0);
  frozen_ = std::move(still);
  if (frozen_->complete() && frozen_->width > 0 && frozen_->height > 0) {
    // The image wraps the still's own bytes (a copy of a whole screen was a
    // fresh buffer to fault in before the first frame): the still is never
    // written while it is held, and is replaced only here, after the image.
    // Read-only: a write through the image would copy first.
    frozen_image_ = QImage(static_cast<const uchar*>(frozen_->bgra.data()), static_cast<int>(frozen_->width),
                           static_cast<int>(frozen_->height), static_cast<qsizetype>(frozen_->width) * 4,
                           QImage::Format_RGB32);
  }
  mark_full();
  sync();
}

void ShotAreaPickerView::start_still_task(uint64_t settle_ms) {
  const std::optional<uint32_t> index = options_.capture_display_index;
  const QPoint origin = display_origin_.toPoint();
  const auto opts = options_.still_options;
  // The settle time passes on a timer, not on a pool thread that other
  // background work needs; the still itself is taken on the pool.
  QTimer::singleShot(
      std::chrono::milliseconds(std::max<uint64_t>(settle_ms, 48)), this, [this, index, origin, opts] {
        run_in_background(
            this,
            [index, origin, opts]() -> std::optional<FrozenStill> {
              const uint32_t display = index ? *index : capture_display_index_at(origin);
              auto still = orvel_capture::macos::snapshot::capture_still(
                  orvel_capture::LiveSource::Display{display}, opts, take_spare_still_memory());
              if (!still) return std::nullopt;
              return FrozenStill{std::move(still->bgra), still->width, still->height,
                                 std::max(still->width / std::max(still->rect.width, 1.0), 1.0)};
            },
            [this](std::optional<FrozenStill> out) {
              if (!out) return;
              QTimer::singleShot(
                  16, this, [this, out = std::move(out)]() mutable { set_frozen_still(std::move(*out)); });
            });
      });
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
  // The fixed-size form, the preset manager and the preset name dialog sit
  // over the picker: the loupe would show through them.
  if (scroll_locked_ || menu_page_ != MenuPage::Closed || fixed_editor_ || manager_open_ ||
      host_.save_dialog_is_open())
    return std::nullopt;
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
    defer([host, r, action = after_capture_] { host->open_shot_scroller(r, action); });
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
      stacking::raise(this);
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
  const std::optional<QRectF> now_box = shown_box();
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
  if (const auto b = shown_box()) {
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
std::optional<QRectF> ShotAreaPickerView::element_rect(std::string_view id) const {
  if (id == "shot-area-picker") return QRectF(rect());
  if (id == "shot-loupe") return loupe_rect_;
  const std::optional<QRectF> b = box();
  if (id == "shot-selection") return b;
  if (id == "shot-size-readout") {
    if (const auto label = size_label()) return label->second;
    return std::nullopt;
  }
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
