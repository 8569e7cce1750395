#include "ui/windows/shot_scrolling/scroll_bar.hpp"

#include <QtGui/QFontMetricsF>
#include <QtGui/QGuiApplication>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QScreen>
#include <algorithm>
#include <cmath>
#include <utility>

#include "app/screenshot/pipeline.hpp"
#include "capture/permissions.hpp"
#include "capture/scroll_driver.hpp"
#include "capture/windows.hpp"
#include "ui/background.hpp"
#include "ui/dlog.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/native/window_helpers.hpp"
#include "ui/theme/palette.hpp"
#include "ui/windows/registry.hpp"
#include "ui/windows/shot_controls/shot_control.hpp"
#include "ui/windows/shot_record/captured_shot.hpp"
#include "ui/windows/shot_scrolling/shot_scrolling.hpp"
#include "ui/windows/shot_settings.hpp"
#include "ui/windows/shot_toast/shot_toast.hpp"
#include "ui/windows/window_ports.hpp"

namespace orvel_ui::windows::shot_scrolling {

namespace {

namespace screenshot = orvel_app::screenshot;
using orvel_app::settings::Settings;
using theme::to_qcolor;

constexpr int kTickMs = 40;
constexpr int kAutostartMs = 80;
constexpr double kPillHeight = 40;
constexpr double kPillPadding = 8;
constexpr double kGap = 6;
constexpr double kLabelPadding = 8;
constexpr double kButtonHeight = 26;
constexpr double kButtonPadding = 12;
constexpr int kLabelPx = 12;
constexpr int kButtonPx = 13;
// Palette slots the bar paints with.
constexpr size_t kPillFill = 2, kPillBorder = 5, kQuietHover = 3, kLabelText = 9, kOnAccent = 12,
                 kAccent = 13, kAccentHover = 14;

QFont label_font(const QFont& base) {
  QFont f = base;
  f.setPixelSize(kLabelPx);
  return f;
}

QFont button_font(const QFont& base) {
  QFont f = base;
  f.setPixelSize(kButtonPx);
  f.setWeight(QFont::Medium);
  return f;
}

theme::ThemePalette palette_of(const AppState* app) {
  return theme::palette_for(settings_of(app).general.theme);
}

// One rounded button of the bar: the accent pill (primary) or a quiet one.
class PillButton final : public ShotControl {
 public:
  PillButton(QWidget* parent, const char* id, bool primary, std::function<void()> action)
      : ShotControl(parent, std::move(action)), primary_(primary) {
    setObjectName(QString::fromLatin1(id));
    setCursor(Qt::PointingHandCursor);
  }

  void set_text(const QString& text) {
    if (text == text_) return;
    text_ = text;
    setAccessibleName(text);
    update();
  }
  void set_palette(const theme::ThemePalette& p) {
    palette_ = p;
    update();
  }
  double wanted_width() const {
    return QFontMetricsF(button_font(font())).horizontalAdvance(text_) + 2 * kButtonPadding;
  }

 protected:
  void mousePressEvent(QMouseEvent* e) override { e->accept(); }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool hover = underMouse();
    const QRectF r = QRectF(rect());
    p.setPen(Qt::NoPen);
    if (primary_) {
      p.setBrush(to_qcolor(palette_.slot(hover ? kAccentHover : kAccent)));
      p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    } else if (hover) {
      p.setBrush(to_qcolor(palette_.slot(kQuietHover)));
      p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    }
    p.setFont(button_font(font()));
    p.setPen(to_qcolor(palette_.slot(primary_ ? kOnAccent : kLabelText)));
    p.drawText(r, Qt::AlignCenter, text_);
  }

 private:
  bool primary_;
  QString text_;
  theme::ThemePalette palette_ = theme::ThemePalette::dark();
};

PillButton* button(QWidget* w) { return static_cast<PillButton*>(w); }

// The screen whose bounds hold the area's centre, else the pointer's.
QRect screen_for(const ScrollArea& area) {
  const QPoint centre(static_cast<int>(area.x + area.width / 2), static_cast<int>(area.y + area.height / 2));
  QScreen* s = QGuiApplication::screenAt(centre);
  if (s == nullptr) s = pointer_screen();
  return s != nullptr ? s->geometry() : QRect(0, 0, 1440, 900);
}

// ---- the run --------------------------------------------------------------------------

using Outcome = screenshot::ScreenshotResult<screenshot::StitchedShot>;

// What a run carries from its start to its finish.
struct RunContext {
  Settings settings;  // a copy taken at the start
  bool manual = false;
  ScrollArea area;
  bool horizontal = false;
  std::shared_ptr<std::atomic<bool>> run_alive;
  std::shared_ptr<ScrollRunFlags> flags;
  std::shared_ptr<ScrollPreviewSlot> slot;
  QPointer<AppState> state;
  std::optional<AfterCaptureAction> after_capture;
};

// The blocking part: focus the target, begin and run the session.
Outcome run_scroll_session(const RunContext& ctx, const CaptureServices& services) {
  const double cx = ctx.area.x + ctx.area.width * 0.5;
  const double cy = ctx.area.y + ctx.area.height * 0.5;
  // The focusing click moves the pointer and presses it: in a manual run
  // the pointer is the user's, on its way to the content or to Done.
  if (services.focus_target && !ctx.manual) services.focus_target(cx, cy);
  screenshot::ScrollCaptureRequest request;
  request.area = ctx.area;
  request.stop = ctx.flags->stop;
  request.preview = ctx.slot;
  request.max_px = kMaxStitchedPx;
  request.horizontal = ctx.horizontal;
  request.mode = ctx.manual ? screenshot::ScrollMode::Manual : screenshot::ScrollMode::Auto;
  auto session = screenshot::ScrollCaptureSession::begin(
      std::move(request), services.scroll_host ? services.scroll_host() : nullptr);
  if (!session) return std::unexpected(std::move(session.error()));
  return std::move(*session).run();
}

void set_pickers_capturing(AppState& app, bool capturing) {
  if (auto& set = window_flows().set_shot_pickers_capturing) set(app, capturing);
}

void reset_bar(AppState& app, const char* message_id) {
  if (ShotScrollBarView* bar = current_scroll_bar(app)) {
    bar->reset_to_ready(i18n::t(message_id));
  }
}

// The used result, once a requested file save is behind it.
// Why the image ends before the page did, when it does.
enum class ShortEnd : uint8_t { None, Truncated, Repeats, Jump };

void present_result(AppState& app, const RunContext& ctx, SharedPixels pixels, uint32_t width,
                    uint32_t height, ShortEnd short_end, std::optional<std::filesystem::path> saved) {
  CapturedShot shot;
  shot.pixels = std::move(pixels);
  shot.width = width;
  shot.height = height;
  shot.saved_path = std::move(saved);
  shot.rect = {double(ctx.area.x), double(ctx.area.y), double(ctx.area.width), double(ctx.area.height)};
  shot.mode = ShotMode::Scrolling;
  const bool owned = shot.saved_path.has_value();
  // The pickers close now; the session ended in this shot, not in a cancel.
  const WindowFlows& flows = window_flows();
  if (flows.note_shot_session_captured) flows.note_shot_session_captured();
  close_shot_scroller(app);
  if (flows.present_shot) flows.present_shot(&app, std::move(shot), owned, ctx.after_capture);
  orvel_capture::activate_app(orvel_capture::last_scroll_target_pid());
  if (short_end == ShortEnd::Truncated) open_shot_toast(i18n::t("shot-scroll-truncated"));
  if (short_end == ShortEnd::Repeats || short_end == ShortEnd::Jump) {
    const uint32_t length = ctx.horizontal ? width : height;
    open_shot_toast(
        i18n::t_arg(short_end == ShortEnd::Jump ? "shot-scroll-stopped-jump" : "shot-scroll-stopped-early",
                    "height", std::to_string(length)));
  }
}

void use_result(AppState& app, const RunContext& ctx, screenshot::StitchedShot stitched) {
  const uint32_t width = stitched.width;
  const uint32_t height = stitched.height;
  using EarlyEnd = screenshot::StitchedShot::EarlyEnd;
  const ShortEnd short_end = stitched.full                          ? ShortEnd::Truncated
                             : !stitched.stopped_early              ? ShortEnd::None
                             : stitched.early_end == EarlyEnd::Jump ? ShortEnd::Jump
                                                                    : ShortEnd::Repeats;
  SharedPixels pixels = share_pixels(std::move(stitched.bgra));
  if (!ctx.settings.screenshot.auto_save_to_file) {
    present_result(app, ctx, std::move(pixels), width, height, short_end, std::nullopt);
    return;
  }
  // A tall image takes a while to encode: the file is written on a worker,
  // and the rest of the finish waits for it.
  const CaptureRect rect{double(ctx.area.x), double(ctx.area.y), double(ctx.area.width),
                         double(ctx.area.height)};
  run_in_background(
      &app,
      [pixels, width, height, rect, settings = ctx.settings]() {
        screenshot::ScreenshotPipeline::Hooks hooks;
        hooks.stage = std::make_shared<screenshot::NoDesktopStage>();
        hooks.history = std::make_shared<screenshot::LibraryHistory>();
        screenshot::ScreenshotPipeline pipeline(std::move(hooks));
        return pipeline.save(*pixels, width, height, ShotMode::Scrolling, rect, settings);
      },
      [ctx, pixels, width, height, short_end](screenshot::ScreenshotResult<std::filesystem::path> saved) {
        if (!ctx.state) return;
        AppState& app = *ctx.state;
        if (!saved) {
          dlog::log("shot scroll save: err=" + saved.error().text());
          close_shot_scroller(app);
          open_shot_toast(i18n::t("shot-scroll-failed"));
          return;
        }
        present_result(app, ctx, pixels, width, height, short_end, std::move(*saved));
      });
}

void finish_scroll_capture(const RunContext& ctx, Outcome outcome) {
  if (!ctx.state) return;
  AppState& app = *ctx.state;
  if (!ctx.run_alive->load(std::memory_order_relaxed)) return;
  if (outcome) {
    const bool stopped = ctx.flags->stop->load(std::memory_order_relaxed);
    if (ctx.manual || stopped || outcome->grew || outcome->stopped_early) {
      use_result(app, ctx, std::move(*outcome));
      return;
    }
    // Automatic scrolling never moved the content: the user scrolls instead.
    if (current_scroll_bar(app) != nullptr) {
      reset_bar(app, "shot-scroll-try-manual");
      close_shot_scroll_preview(app);
      set_pickers_capturing(app, false);
    }
    return;
  }
  using Kind = screenshot::ScreenshotError::Kind;
  switch (outcome.error().kind()) {
    case Kind::Cancelled:
      close_shot_scroller(app);
      return;
    case Kind::AccessibilityRequired:
      if (auto& open = capture_services().open_accessibility_settings) open();
      if (current_scroll_bar(app) != nullptr) {
        reset_bar(app, "shot-scroll-need-ax");
        set_pickers_capturing(app, false);
      }
      return;
    default:
      dlog::log("shot scroll: err=" + outcome.error().text());
      if (current_scroll_bar(app) != nullptr) {
        reset_bar(app, "shot-scroll-failed");
        set_pickers_capturing(app, false);
      } else {
        open_shot_toast(i18n::t("shot-scroll-failed"));
      }
      return;
  }
}

}  // namespace

QRect scroll_bar_frame(const ScrollArea& area, const QRect& screen, int width, int height) {
  const int64_t below = int64_t{area.y} + area.height + 8;
  const int64_t bottom = int64_t{screen.y()} + screen.height();
  int64_t top = below;
  if (below + height > bottom - 8)
    top = std::max<int64_t>(int64_t{area.y} - height - 8, int64_t{screen.y()} + 8);
  // An area reported far outside the screen still gets a bar on it.
  top = std::clamp<int64_t>(top, int64_t{screen.y()} + 8,
                            std::max<int64_t>(int64_t{screen.y()} + 8, bottom - height - 8));
  int64_t left = int64_t{area.x} + area.width / 2 - width / 2;
  // The whole bar stays reachable: its Cancel must never be off screen.
  left = std::clamp<int64_t>(left, screen.x(),
                             std::max<int64_t>(screen.x(), int64_t{screen.x()} + screen.width() - width));
  return QRect(static_cast<int>(left), static_cast<int>(top), width, height);
}

ShotScrollBarView::ShotScrollBarView(AppState& state, ScrollArea area, bool autostart, bool autoscroll,
                                     std::optional<AfterCaptureAction> after_capture)
    : state_(&state), area_(area), after_capture_(after_capture) {
  setObjectName(QStringLiteral("shot-scroll-bar"));
  setFocusPolicy(Qt::StrongFocus);
  resize(kWidth, static_cast<int>(kPillHeight));
  start_ = new PillButton(this, "shot-scroll-start", true, [this] { start_auto(); });
  manual_ = new PillButton(this, "shot-scroll-manual", false, [this] { start_manual(); });
  cancel_ = new PillButton(this, "shot-scroll-cancel", false, [this] { cancel(); });
  stop_ = new PillButton(this, "shot-scroll-stop", true, [this] { stop_run(); });
  done_ = new PillButton(this, "shot-scroll-done", true, [this] { stop_run(); });
  cancel_m_ = new PillButton(this, "shot-scroll-cancel-m", false, [this] { cancel(); });
  tick_.setInterval(kTickMs);
  connect(&tick_, &QTimer::timeout, this, &ShotScrollBarView::tick);
  tick_.start();
  if (autostart) {
    QPointer<ShotScrollBarView> self(this);
    QTimer::singleShot(kAutostartMs, this, [self, autoscroll] {
      if (!self) return;
      if (autoscroll) {
        self->start_auto();
      } else if (self->mode_ != ScrollBarMode::Auto) {
        self->start_manual();
      }
    });
  }
  sync();
}

ShotScrollBarView::~ShotScrollBarView() {
  // A bar that goes away takes its run along: nothing of it is shown later.
  retire_run();
}

WindowOptions ShotScrollBarView::window_options(const ScrollArea& area) {
  WindowOptions o;
  o.title = QStringLiteral("Orvel Shot Scroll");
  o.title_bar = false;
  o.bounds = QRect(
      area.x, static_cast<int>(std::clamp<int64_t>(int64_t{area.y} + area.height + 8, INT32_MIN, INT32_MAX)),
      kWidth, kHeight);
  o.focus = false;
  o.show = true;
  o.movable = false;
  o.resizable = false;
  o.minimizable = false;
  o.kind = WindowKind::PopUp;
  o.background = WindowBackground::Blurred;
  o.corner_radius = kPillHeight / 2;
  o.level = kScrollLevel;
  o.capture = CaptureVisibility::WhileRecording;
  return o;
}

void ShotScrollBarView::retire_run() {
  if (run_alive_) run_alive_->store(false, std::memory_order_relaxed);
  if (run_flags_) run_flags_->stop->store(true, std::memory_order_relaxed);
  run_alive_.reset();
  run_flags_.reset();
  paused_ = false;
}

void ShotScrollBarView::start_auto() {
  if (mode_ != ScrollBarMode::Ready) return;
  const CaptureServices& services = capture_services();
  if (!services.can_drive_scrolling || services.can_drive_scrolling()) {
    mode_ = ScrollBarMode::Auto;
    status_.reset();
    start(false);
  } else {
    if (services.open_accessibility_settings) services.open_accessibility_settings();
    status_ = i18n::t("shot-scroll-need-ax");
  }
  sync();
}

void ShotScrollBarView::start_manual() {
  if (mode_ != ScrollBarMode::Ready) return;
  mode_ = ScrollBarMode::Manual;
  // The hint, not an earlier problem, tells the user what to do now.
  status_ = i18n::t("shot-scroll-manual-hint");
  start(true);
  sync();
}

void ShotScrollBarView::start(bool manual) {
  if (!state_) return;
  AppState& app = *state_;
  retire_run();
  run_alive_ = std::make_shared<std::atomic<bool>>(true);
  run_flags_ = std::make_shared<ScrollRunFlags>();
  auto slot = std::make_shared<ScrollPreviewSlot>();

  RunContext ctx;
  ctx.settings = *app.settings;
  ctx.manual = manual;
  ctx.area = area_;
  ctx.horizontal = ctx.settings.screenshot.scroll_horizontal;
  ctx.run_alive = run_alive_;
  ctx.flags = run_flags_;
  ctx.slot = slot;
  ctx.state = &app;
  ctx.after_capture = after_capture_;

  // The pickers let input through to the target and stop grabbing.
  set_pickers_capturing(app, true);
  open_shot_scroll_preview(app, area_, slot, ctx.horizontal);
  if (window() != this) native::order_front_regardless(window());

  CaptureServices services = capture_services();
  // Focusing the target and the session block (clicks, settle waits): both
  // run on a worker; the task belongs to the application, not to the bar.
  run_in_background(
      &app, [ctx, services] { return run_scroll_session(ctx, services); },
      [ctx](Outcome outcome) { finish_scroll_capture(ctx, std::move(outcome)); });
}

void ShotScrollBarView::stop_run() {
  if (run_flags_) run_flags_->stop->store(true, std::memory_order_relaxed);
  sync();
}

void ShotScrollBarView::cancel() {
  retire_run();
  // Gone from the screen at once; the end of the flow deletes it.
  window()->hide();
  QPointer<AppState> state = state_;
  QTimer::singleShot(0, state.data(), [state] {
    if (state) close_shot_scroller(*state);
  });
}

void ShotScrollBarView::reset_to_ready(const QString& status) {
  run_alive_.reset();
  run_flags_.reset();
  paused_ = false;
  mode_ = ScrollBarMode::Ready;
  status_ = status;
  sync();
}

void ShotScrollBarView::tick() {
  if (mode_ == ScrollBarMode::Auto && run_flags_) {
    const bool p = run_flags_->paused.load(std::memory_order_relaxed);
    if (p != paused_) {
      paused_ = p;
      sync();
    }
  } else if (paused_) {
    paused_ = false;
    sync();
  }
}

QString ShotScrollBarView::state_text() const {
  switch (mode_) {
    case ScrollBarMode::Manual:
      return status_ ? *status_ : i18n::t("shot-scroll-manual-hint");
    case ScrollBarMode::Auto:
      return i18n::t(paused_ ? "shot-scroll-paused" : "shot-scroll-running");
    case ScrollBarMode::Ready:
      break;
  }
  return status_ ? *status_ : i18n::t("shot-scroll-ready");
}

void ShotScrollBarView::layout_children() {
  const theme::ThemePalette palette = palette_of(state_.data());
  const bool ready = mode_ == ScrollBarMode::Ready;
  button(start_)->set_text(i18n::t("shot-scroll-start"));
  button(manual_)->set_text(i18n::t("shot-scroll-manual"));
  button(cancel_)->set_text(i18n::t("common-cancel"));
  button(stop_)->set_text(i18n::t("shot-scroll-stop"));
  button(done_)->set_text(i18n::t("shot-scroll-done"));
  button(cancel_m_)->set_text(i18n::t("common-cancel"));
  std::vector<QWidget*> shown;
  if (ready) {
    shown = {start_, manual_, cancel_};
  } else if (mode_ == ScrollBarMode::Auto) {
    shown = {stop_, cancel_m_};
  } else {
    shown = {done_, cancel_m_};
  }
  for (QWidget* w : {start_, manual_, cancel_, stop_, done_, cancel_m_}) {
    button(w)->set_palette(palette);
    w->setVisible(std::find(shown.begin(), shown.end(), w) != shown.end());
  }
  const double label_w =
      std::ceil(QFontMetricsF(label_font(font())).horizontalAdvance(state_text())) + 2 * kLabelPadding;
  double pill_w = 2 * kPillPadding + label_w;
  for (QWidget* w : shown) pill_w += kGap + std::ceil(button(w)->wanted_width());
  // The window is the pill itself, so that without a compositor nothing
  // but the pill covers the screen.
  const QSize wanted(static_cast<int>(std::ceil(pill_w)), static_cast<int>(kPillHeight));
  if (size() != wanted) {
    if (window() != this) resize_window(window(), wanted);
    resize(wanted);
    if (auto* frame = qobject_cast<WindowFrame*>(window())) frame->set_corner_radius(kPillHeight / 2);
  }
  pill_ = QRectF(rect());
  label_ = QRectF(kPillPadding, 0, label_w, kPillHeight);
  double x = label_.right();
  for (QWidget* w : shown) {
    const double bw = std::ceil(button(w)->wanted_width());
    x += kGap;
    w->setGeometry(QRect(static_cast<int>(std::round(x)),
                         static_cast<int>(std::round((kPillHeight - kButtonHeight) / 2)),
                         static_cast<int>(bw), static_cast<int>(kButtonHeight)));
    x += bw;
  }
}

void ShotScrollBarView::place_window() {
  QWidget* w = window();
  if (w == this || !w->isWindow()) return;
  // The bar's place is a 48-high slot at least 360 wide; the pill sits in its middle.
  const QRect slot = scroll_bar_frame(area_, screen_for(area_), std::max(kWidth, width()), kHeight);
  const QRect frame(slot.x() + (slot.width() - width()) / 2, slot.y() + (slot.height() - height()) / 2,
                    width(), height());
  if (w->geometry() != frame) w->setGeometry(frame);
}

void ShotScrollBarView::sync() {
  layout_children();
  place_window();
  if (!placed_ && window() != this && window()->isVisible()) {
    placed_ = true;
    native::order_front_regardless(window());
  }
  setAccessibleName(state_text());
  update();
}

void ShotScrollBarView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const theme::ThemePalette palette = palette_of(state_.data());
  p.setPen(QPen(to_qcolor(palette.slot(kPillBorder)), 1));
  p.setBrush(to_qcolor(palette.slot(kPillFill)));
  const QRectF pill = pill_.adjusted(0.5, 0.5, -0.5, -0.5);
  p.drawRoundedRect(pill, pill.height() / 2, pill.height() / 2);
  p.setFont(label_font(font()));
  p.setPen(to_qcolor(palette.slot(kLabelText)));
  p.drawText(label_.adjusted(kLabelPadding, 0, -kLabelPadding, 0), Qt::AlignVCenter | Qt::AlignLeft,
             state_text());
}

void ShotScrollBarView::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    event->accept();
    cancel();
    return;
  }
  View::keyPressEvent(event);
}

ShotScrollBarView* current_scroll_bar(AppState& app) {
  return view_in<ShotScrollBarView>(app.registry.find(WindowSlot::ShotScrollBar));
}

}  // namespace orvel_ui::windows::shot_scrolling
