#include "ui/windows/shot_window_picker/shot_window_picker.hpp"

#include <QtCore/QCoreApplication>
#include <QtGui/QCursor>
#include <QtGui/QGuiApplication>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QScreen>
#include <QtGui/QWheelEvent>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <optional>

#include "capture/atspi/element_chain.hpp"
#include "capture/permissions.hpp"
#include "capture/still.hpp"
#include "capture/windows.hpp"
#include "ui/background.hpp"
#include "ui/dlog.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/native/monitors.hpp"
#include "ui/native/window_options.hpp"
#include "ui/theme/palette.hpp"
#include "ui/windows/picker_base/picker_grab.hpp"
#include "ui/windows/shot_area_picker/picker_session.hpp"
#include "ui/windows/shot_dwell/dwell_model.hpp"

namespace orvel_ui::windows {

using orvel_capture::WindowInfo;
using shot_area_picker::round_i32;

namespace {

std::atomic<int> g_stills{0};

void defer(std::function<void()> fn) {
  QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(fn), Qt::QueuedConnection);
}

std::vector<WindowInfo> list_windows_or_empty() {
  auto list = orvel_capture::sources::list_windows();
  return list ? std::move(*list) : std::vector<WindowInfo>{};
}

QFont ui_font(qreal size) {
  QFont f("SF Pro Text");
  f.setPixelSize(static_cast<int>(size));
  return f;
}

}  // namespace

std::optional<uint64_t> window_hit_in(const std::vector<WindowInfo>& windows, double px, double py) {
  const WindowInfo* best = nullptr;
  for (const WindowInfo& w : windows) {
    if (!(px >= w.x && px < w.x + w.width && py >= w.y && py < w.y + w.height)) continue;
    if (best == nullptr || w.z < best->z ||
        (w.z == best->z && uint64_t{w.width} * w.height < uint64_t{best->width} * best->height)) {
      best = &w;
    }
  }
  return best ? std::optional<uint64_t>(best->id) : std::nullopt;
}

ShotWindowPickerView::ShotWindowPickerView(ShotPickerHost& host, QPointF display_origin, bool start,
                                           QWidget* parent)
    : View(parent), host_(host), display_origin_(display_origin) {
  setObjectName("shot-window-picker");
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_OpaquePaintEvent);
  setCursor(Qt::PointingHandCursor);
  windows_ = list_windows_or_empty();
  if (start) start_tasks();
}

void ShotWindowPickerView::start_tasks() {
  if (started_) return;
  started_ = true;
  QPointer<ShotWindowPickerView> self(this);
  // The list again once the overlays exist, then every 16 ms.
  defer([self] {
    if (!self) return;
    self->windows_ = list_windows_or_empty();
    self->track_pointer();
    self->update();
  });
  pointer_task_.setInterval(16);
  connect(&pointer_task_, &QTimer::timeout, this, [this] {
    if (track_pointer()) update();
  });
  pointer_task_.start();
  // Without a compositor the overlay cannot let the desktop show through:
  // it shows a still of its display, taken with the overlays hidden.
  const uint32_t index = capture_display_index_at(display_origin_.toPoint());
  g_stills.fetch_add(1);
  // The overlays' first paint passes on a timer, so that no pool thread
  // sleeps through it; the still itself is taken on the pool.
  QTimer::singleShot(48, QCoreApplication::instance(), [self, index] {
    if (!self) {
      g_stills.fetch_sub(1);
      return;
    }
    run_in_background(
        self,
        [index]() -> std::optional<shot_area_picker::FrozenStill> {
          struct InFlight {
            ~InFlight() { g_stills.fetch_sub(1); }
          } in_flight;
          orvel_capture::macos::snapshot::StillOptions opts;
          opts.exclude_own_windows = true;
          auto still =
              orvel_capture::macos::snapshot::capture_still(orvel_capture::LiveSource::Display{index}, opts);
          if (!still) return std::nullopt;
          return shot_area_picker::FrozenStill{std::move(still->bgra), still->width, still->height, 1};
        },
        [self](std::optional<shot_area_picker::FrozenStill> still) {
          if (still) self->set_backdrop(std::move(*still));
        });
  });
}

int window_picker_stills_in_flight() { return g_stills.load(); }

void ShotWindowPickerView::set_backdrop(shot_area_picker::FrozenStill still) {
  if (!still.complete() || still.width == 0 || still.height == 0) return;
  backdrop_ = QImage(still.bgra.data(), static_cast<int>(still.width), static_cast<int>(still.height),
                     static_cast<qsizetype>(still.width) * 4, QImage::Format_RGB32)
                  .copy();
  update();
}

const WindowInfo* ShotWindowPickerView::find_window(uint64_t id) const {
  for (const WindowInfo& w : windows_) {
    if (w.id == id) return &w;
  }
  return nullptr;
}

std::optional<uint64_t> ShotWindowPickerView::hit_test() const {
  if (auto id = orvel_capture::window_id_under_cursor(true); id && find_window(*id)) return id;
  const auto p = orvel_capture::sources::cursor_event_point();
  if (!p) return std::nullopt;
  return window_hit_in(windows_, p->first, p->second);
}

void ShotWindowPickerView::clear_element_state() {
  element_rect_.reset();
  element_chain_.clear();
  chain_index_ = 0;
  element_probe_.reset();
  scroll_accum_ = 0;
}

bool ShotWindowPickerView::track_pointer() {
  bool changed = false;
  const std::optional<uint64_t> hit = hit_test();
  if (hit != hovered_window_) {
    hovered_window_ = hit;
    clear_element_state();
    changed = true;
  }
  const bool shift = shift_held();
  if (shift != shift_down_) {
    shift_down_ = shift;
    changed = true;
  }
  if (!shift_down_ || !hit) return changed;
  const auto p = orvel_capture::sources::cursor_event_point();
  if (!p) return changed;
  const auto probe = std::make_tuple(round_i32(p->first), round_i32(p->second), *hit);
  if (element_probe_ == probe) return changed;
  element_probe_ = probe;
  const WindowInfo* w = find_window(*hit);
  if (w == nullptr) return changed;
  const auto chain = orvel_capture::ui_element_chain_at(
      w->owner_pid, w->id, orvel_capture::WindowBounds{w->x, w->y, double(w->width), double(w->height)},
      p->first, p->second);
  if (!chain) return note_no_answer(false) || changed;
  note_answer();
  std::vector<ElementFrame> frames;
  for (const auto& r : chain->rects) frames.push_back({r.x, r.y, r.width, r.height});
  if (frames == element_chain_ && chain->start == chain_index_) return changed;
  element_chain_ = std::move(frames);
  chain_index_ = element_chain_.empty() ? 0 : std::min(chain->start, element_chain_.size() - 1);
  element_rect_ = element_chain_.empty() ? std::nullopt : std::optional(element_chain_[chain_index_]);
  scroll_accum_ = 0;
  return true;
}

void ShotWindowPickerView::step_element(bool inward) {
  if (!element_chain_.empty()) {
    const size_t i = std::min(chain_index_, element_chain_.size() - 1);
    if (!inward && i + 1 >= element_chain_.size()) {
      if (element_rect_) {
        clear_element_state();
        update();
      }
      return;
    }
    const size_t next = inward ? (i == 0 ? 0 : i - 1) : i + 1;
    if (next == chain_index_) return;
    chain_index_ = next;
    element_rect_ = element_chain_[next];
    update();
    return;
  }
  if (!hovered_window_) return;
  const auto p = orvel_capture::sources::cursor_event_point();
  const WindowInfo* w = find_window(*hovered_window_);
  if (!p || w == nullptr) return;
  const auto chain = orvel_capture::ui_element_chain_at(
      w->owner_pid, w->id, orvel_capture::WindowBounds{w->x, w->y, double(w->width), double(w->height)},
      p->first, p->second);
  if (!chain) {
    if (note_no_answer(true)) update();
    return;
  }
  note_answer();
  element_probe_ = std::make_tuple(round_i32(p->first), round_i32(p->second), w->id);
  element_chain_.clear();
  for (const auto& r : chain->rects) element_chain_.push_back({r.x, r.y, r.width, r.height});
  chain_index_ = element_chain_.empty() ? 0 : std::min(chain->start, element_chain_.size() - 1);
  element_rect_ = element_chain_.empty() ? std::nullopt : std::optional(element_chain_[chain_index_]);
  scroll_accum_ = 0;
  if (inward && chain_index_ > 0) {
    --chain_index_;
    element_rect_ = element_chain_[chain_index_];
  }
  update();
}

std::optional<std::pair<orvel_capture::LiveSource, PickRect>> ShotWindowPickerView::target_under_cursor()
    const {
  if (element_rect_) {
    const PickRect r{round_i32(element_rect_->x), round_i32(element_rect_->y),
                     std::max<uint32_t>(shot_area_picker::round_u32(element_rect_->width), 2),
                     std::max<uint32_t>(shot_area_picker::round_u32(element_rect_->height), 2)};
    return std::pair{orvel_capture::LiveSource(orvel_capture::LiveSource::Area{r.x, r.y, r.width, r.height}),
                     r};
  }
  std::optional<uint64_t> id = hit_test();
  if (!id) id = hovered_window_;
  if (!id) return std::nullopt;
  const WindowInfo* w = find_window(*id);
  if (w == nullptr) return std::nullopt;
  const PickRect r{round_i32(w->x), round_i32(w->y), w->width, w->height};
  return std::pair{orvel_capture::LiveSource(orvel_capture::LiveSource::Window{static_cast<uint32_t>(w->id)}),
                   r};
}

void ShotWindowPickerView::save_last_area(const PickRect& r) {
  host_.change_settings([&r](orvel_app::settings::Settings& s) { s.screenshot.last_area = r; });
}

namespace {

// The recognition flow a dwell letter stands for, if any.
std::optional<ShotPickMode> recognition_mode(shot_dwell::ActionCode action) {
  switch (action) {
    case shot_dwell::ActionCode::CaptureOcr:
      return ShotPickMode::Ocr;
    case shot_dwell::ActionCode::CaptureQr:
      return ShotPickMode::Qr;
    case shot_dwell::ActionCode::TranslateNow:
      return ShotPickMode::Translate;
    default:
      return std::nullopt;
  }
}

}  // namespace

void ShotWindowPickerView::capture_under_cursor() { pick_under_cursor(ShotPickMode::Capture); }

void ShotWindowPickerView::pick_under_cursor(ShotPickMode mode) {
  auto target = target_under_cursor();
  if (!target) return;
  // A translation is a one-off look at the window, not an area to come back to.
  if (mode != ShotPickMode::Translate) save_last_area(target->second);
  dlog::log("capture under cursor rect=" + std::to_string(target->second.x) + "," +
            std::to_string(target->second.y) + " " + std::to_string(target->second.width) + "x" +
            std::to_string(target->second.height));
  if (!removed_) {
    removed_ = true;
    pointer_task_.stop();
    hide();
    emit window_removed();
    deleteLater();
  }
  ShotPickerHost* host = &host_;
  if (mode == ShotPickMode::Translate) host->set_translate_lang_once(std::nullopt);
  // Only a capture takes the opener's action; recognition has its own ends.
  const std::optional<AfterCaptureAction> action =
      mode == ShotPickMode::Capture ? after_capture_ : std::nullopt;
  defer([host, mode, t = target->first, action] {
    host->close_shot_pickers();
    host->run_selection(mode, t, std::nullopt, action);
  });
}

std::optional<QRectF> ShotWindowPickerView::highlight_global() const {
  if (element_rect_) {
    return QRectF(round_i32(element_rect_->x), round_i32(element_rect_->y),
                  std::max<uint32_t>(shot_area_picker::round_u32(element_rect_->width), 2),
                  std::max<uint32_t>(shot_area_picker::round_u32(element_rect_->height), 2));
  }
  if (hovered_window_) {
    if (const WindowInfo* w = find_window(*hovered_window_)) {
      return QRectF(round_i32(w->x), round_i32(w->y), w->width, w->height);
    }
  }
  return std::nullopt;
}

// No accessibility answer (no bus, or an application that does not take
// part) is the one reason a control cannot be picked: the hint says so from
// then on while Shift is held, and for good once the wheel was tried.
bool ShotWindowPickerView::note_no_answer(bool scrolled) {
  const bool before = a11y_hint_shown();
  a11y_missing_ = true;
  if (scrolled) a11y_needed_ = true;
  return a11y_hint_shown() != before || scrolled;
}

void ShotWindowPickerView::note_answer() {
  a11y_missing_ = false;
  a11y_needed_ = false;
}

bool ShotWindowPickerView::a11y_hint_shown() const { return a11y_missing_ && (shift_down_ || a11y_needed_); }

QString ShotWindowPickerView::hint_text() const {
  if (windows_.empty()) return i18n::t("shot-picker-no-windows");
  if (a11y_hint_shown()) return i18n::t("shot-picker-window-element-a11y");
  if (element_rect_) return i18n::t("shot-picker-window-element-hint");
  return i18n::t("shot-picker-window-hint");
}

std::optional<QRectF> ShotWindowPickerView::element_rect(std::string_view id) const {
  if (id == "shot-window-highlight") {
    if (auto g = highlight_global()) return g->translated(-display_origin_);
    return std::nullopt;
  }
  if (id == "shot-window-hint") {
    const QFontMetricsF fm(ui_font(12));
    return QRectF(24, 24, fm.horizontalAdvance(hint_text()) + 24, fm.height() + 16);
  }
  return std::nullopt;
}

void ShotWindowPickerView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QRectF all(rect());
  if (!backdrop_.isNull()) {
    p.drawImage(all, backdrop_);
  } else {
    p.fillRect(all, Qt::black);
  }
  const QColor dim(0, 0, 0, 0x88);
  const theme::ThemePalette pal = theme::palette_for(host_.settings().general.theme);
  const std::optional<QRectF> hg = highlight_global();
  if (hg) {
    const QRectF v = hg->translated(-display_origin_);
    const double W = width(), H = height();
    const double l = std::clamp(v.left(), 0.0, W), r = std::clamp(v.right(), 0.0, W);
    const double t = std::clamp(v.top(), 0.0, H), b = std::clamp(v.bottom(), 0.0, H);
    p.fillRect(QRectF(0, 0, W, t), dim);
    p.fillRect(QRectF(0, b, W, std::max(H - b, 0.0)), dim);
    p.fillRect(QRectF(0, t, l, std::max(b - t, 0.0)), dim);
    p.fillRect(QRectF(r, t, std::max(W - r, 0.0), std::max(b - t, 0.0)), dim);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(theme::to_qcolor(pal.accent), 2));
    p.setBrush(QColor(0x5B, 0x8C, 0xFF, 0x18));
    p.drawRect(v.adjusted(-2, -2, 2, 2).adjusted(1, 1, -1, -1));
  } else {
    p.fillRect(all, dim);
  }
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF pill = *element_rect("shot-window-hint");
  p.setPen(Qt::NoPen);
  p.setBrush(theme::to_qcolor(pal.surface));
  p.drawRoundedRect(pill, 8, 8);
  p.setFont(ui_font(12));
  p.setPen(theme::to_qcolor(pal.text_primary));
  p.drawText(pill, Qt::AlignCenter, hint_text());
}

void ShotWindowPickerView::mousePressEvent(QMouseEvent* e) {
  e->accept();
  if (e->button() == Qt::RightButton) {
    picker_monitors::request_cancel();
    update();
    return;
  }
  if (e->button() != Qt::LeftButton) return;
  // While the hint asks for accessibility, it (and the band around it) leads
  // there rather than capturing.
  const QPointF at = e->position();
  if (a11y_hint_shown() && at.x() >= 16 && at.x() <= 460 && at.y() >= 16 && at.y() <= 64) {
    orvel_capture::open_accessibility_settings();
    return;
  }
  capture_under_cursor();
}

void ShotWindowPickerView::keyPressEvent(QKeyEvent* e) {
  switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      e->accept();
      capture_under_cursor();
      return;
    case Qt::Key_Escape:
      e->accept();
      picker_monitors::request_cancel();
      update();
      return;
    default:
      break;
  }
  // The area picker's letters for reading text, QR codes and translating
  // act on the window under the pointer here.
  const shot_dwell::Keystroke ks = shot_dwell::Keystroke::from_event(*e);
  std::optional<ShotPickMode> mode;
  if (shot_dwell::chord_matches(ks, host_.settings().shortcuts.screenshot.dwell_ocr_copy)) {
    mode = ShotPickMode::OcrToClipboard;
  } else {
    mode = recognition_mode(shot_dwell::letter_action(ks));
  }
  if (!mode) {
    QWidget::keyPressEvent(e);
    return;
  }
  e->accept();
  pick_under_cursor(*mode);
}

void ShotWindowPickerView::wheelEvent(QWheelEvent* e) {
  e->accept();
  const QPointF local = QPointF(QCursor::pos()) - display_origin_;
  if (local.x() < -8 || local.y() < -8 || local.x() > width() + 8 || local.y() > height() + 8) return;
  if (e->phase() == Qt::ScrollEnd) {
    scroll_accum_ = 0;
    return;
  }
  bool inward = false;
  if (!e->pixelDelta().isNull()) {
    const float d = static_cast<float>(e->pixelDelta().y());
    if (std::fabs(d) < 0.3f) return;
    if (scroll_accum_ != 0 && (scroll_accum_ < 0) != (d < 0)) scroll_accum_ = 0;
    scroll_accum_ += d;
    if (std::fabs(scroll_accum_) < 12) return;
    inward = scroll_accum_ < 0;
    scroll_accum_ = 0;
  } else {
    scroll_accum_ = 0;
    const float d = static_cast<float>(e->angleDelta().y()) / 120.0f;
    if (std::fabs(d) < 0.08f) return;
    inward = d < 0;
  }
  step_element(inward);
}

ShotWindowPickerSession::ShotWindowPickerSession(ShotPickerHost& host, bool start_tasks,
                                                 std::optional<AfterCaptureAction> after_capture)
    : host_(host) {
  for (QScreen* s : desktop_screens()) {
    const QRect g = s->geometry();
    auto* view = new ShotWindowPickerView(host, QPointF(g.topLeft()), false);
    view->set_after_capture(after_capture);
    view->setWindowFlags(picker_window_flags());
    view->setWindowTitle("Orvel Overlay");
    view->setGeometry(g);
    view->winId();
    exclude_from_capture(view, true);
    view->show();
    views_.emplace_back(view);
    connect(view, &ShotWindowPickerView::window_removed, this, [view] { exclude_from_capture(view, false); });
  }
  picker_monitors::hold();
  loop_.setInterval(32);
  connect(&loop_, &QTimer::timeout, this, &ShotWindowPickerSession::tick);
  loop_.start();
  tick();
  if (start_tasks) {
    for (auto& v : views_) v->start_tasks();
  }
}

ShotWindowPickerSession::~ShotWindowPickerSession() { close(); }

void ShotWindowPickerSession::close() {
  if (!open_) return;
  open_ = false;
  end_picker_session(loop_, grab_, {views_.begin(), views_.end()});
  views_.clear();
}

std::vector<ShotWindowPickerView*> ShotWindowPickerSession::views() const {
  std::vector<ShotWindowPickerView*> out;
  for (const auto& v : views_) {
    if (v && v->isVisible()) out.push_back(v);
  }
  return out;
}

void ShotWindowPickerSession::tick() {
  if (!open_) return;
  if (picker_monitors::cancel_requested.exchange(false)) {
    host_.close_shot_pickers();
    close();
    return;
  }
  // Letters and the copy-text chord the monitors caught since the last turn.
  std::optional<ShotPickMode> mode;
  if (native::PICKER_CHORD_HIT.exchange(0) == 1) mode = ShotPickMode::OcrToClipboard;
  if (const uint32_t letter = native::PICKER_LETTER.exchange(0); letter != 0 && !mode) {
    shot_dwell::Keystroke key;
    key.key = std::string(1, static_cast<char>(letter));
    mode = recognition_mode(shot_dwell::letter_action(key));
  }
  if (mode) {
    for (ShotWindowPickerView* v : views()) {
      if (v->target_under_cursor()) {
        v->pick_under_cursor(*mode);
        break;
      }
    }
  }
  std::vector<uint32_t> own;
  ShotWindowPickerView* under = nullptr;
  for (ShotWindowPickerView* v : views()) {
    own.push_back(static_cast<uint32_t>(v->winId()));
    if (v->geometry().contains(QCursor::pos())) under = v;
  }
  if (own.empty()) return;
  grab_.refresh(under ? static_cast<uint32_t>(under->winId()) : own.front(), own);
}

}  // namespace orvel_ui::windows
