#include "ui/windows/record_bar/record_bar.hpp"

#include <QtGui/QFontDatabase>
#include <QtGui/QFontMetricsF>
#include <QtGui/QGuiApplication>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QScreen>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <utility>

#include "capture/sources.hpp"
#include "capture/windows.hpp"
#include "ui/dlog.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/native/stacking.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/theme/palette.hpp"
#include "ui/widgets/icon.hpp"
#include "ui/widgets/tooltips.hpp"
#include "ui/windows/app_bar_options.hpp"
#include "ui/windows/record_aids/aid_windows.hpp"

namespace orvel_ui::windows::record_bar {

namespace {

using orvel_app::settings::RecordBarStyle;
using orvel_icons::kind::Icon;

// The single-precision value the timer block's minimum stands for.
constexpr float kTimerMin = 115.79998779296875f;

QColor col(const theme::Rgba& c) { return theme::to_qcolor(c); }

QString mono_family() {
  static const QString family = [] {
    QFont f(QStringLiteral("SF Mono"));
    f.setStyleHint(QFont::Monospace);
    if (!f.exactMatch()) f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    return f.family();
  }();
  return family;
}

QLabel* mono_label(QWidget* parent, int pixel_size, const QString& id, int weight = QFont::Normal) {
  auto* l = new QLabel(parent);
  l->setObjectName(id);
  QFont f(mono_family());
  f.setStyleHint(QFont::Monospace);
  f.setPixelSize(pixel_size);
  f.setWeight(QFont::Weight(weight));
  l->setFont(f);
  l->setWordWrap(false);
  return l;
}

void set_text_colour(QLabel* l, const QColor& c) {
  // Set again on every round of the bar: only a change goes through Qt's palette machinery.
  if (l->testAttribute(Qt::WA_SetPalette) && l->palette().color(QPalette::WindowText) == c &&
      l->palette().color(QPalette::Text) == c)
    return;
  QPalette p = l->palette();
  p.setColor(QPalette::WindowText, c);
  p.setColor(QPalette::Text, c);
  l->setPalette(p);
}

// A filled shape: circle, pill or line.
class Fill : public QWidget {
 public:
  Fill(QWidget* parent, QColor colour, qreal radius) : QWidget(parent), colour(colour), radius(radius) {}
  QColor colour;
  qreal radius;
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), std::min<qreal>(radius, height() / 2.0),
                        std::min<qreal>(radius, height() / 2.0));
    p.fillPath(path, colour);
  }
};

// A 32 x 32 round button holding a 16 px icon.
class RoundButton : public Fill {
 public:
  RoundButton(QWidget* parent, const QString& id, Icon icon, QColor fill, QColor icon_colour)
      : Fill(parent, fill, 9999) {
    setObjectName(id);
    setFixedSize(32, 32);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    auto* lay = new QHBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->addWidget(new widgets::IconWidget(icon, icon_colour, 16, this), 0, Qt::AlignCenter);
  }
  std::function<void()> on_click;
  void paintEvent(QPaintEvent* e) override {
    QPainter p(this);
    p.setOpacity(underMouse() ? 0.88 : 1.0);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawEllipse(QRectF(rect()));
    (void)e;
  }
  void enterEvent(QEnterEvent*) override { update(); }
  void leaveEvent(QEvent*) override { update(); }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (on_click && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) {
      auto f = on_click;
      f();
    }
  }
};

void add_tip(QWidget* w, const char* label_id, theme::ThemePalette pal) {
  const QString label = i18n::t(label_id);
  widgets::set_tooltip(
      w, [label, pal]() -> QWidget* { return widgets::chip_hover_tip_keys(label, std::nullopt, pal); });
}

bool labeled_style(const AppState& s) { return s.settings->recording.bar_style == RecordBarStyle::Labeled; }

// The warning row's text: 11 px, inside 12 + 12 of padding, after the 14 px
// icon and its 8 px gap; one line of it fits the row's 26 - 8 points.
constexpr qreal kWarningLine = 18;
constexpr int kWarningRow = 26;

QFont warning_font() {
  QFont f;
  f.setPixelSize(11);
  return f;
}

qreal warning_text_height(const QString& text, qreal bar_width) {
  const int width = std::max(1, int(std::floor(bar_width)) - 12 - 12 - 14 - 8);
  const QFontMetricsF fm(warning_font());
  return fm.boundingRect(QRectF(0, 0, width, 100000), Qt::TextWordWrap, text).height();
}

}  // namespace

QScreen* take_screen(const AppState& state) {
  using orvel_app::settings::CaptureSourceKind;
  const auto& s = *state.settings;
  // The middle of the source in the capture layer's pixels, which is where
  // the display list lies.
  std::optional<QPointF> middle;
  std::optional<orvel_capture::DisplayInfo> display;
  const auto displays = orvel_capture::sources::list_displays();
  switch (s.last_source) {
    case CaptureSourceKind::Display:
      if (displays)
        for (const auto& d : *displays)
          if (d.index == s.last_display) display = d;
      break;
    case CaptureSourceKind::Area:
      // Kept relative to the primary display's origin.
      if (s.last_area) {
        const QScreen* primary = QGuiApplication::primaryScreen();
        const QPointF origin = primary != nullptr ? QPointF(primary->geometry().topLeft()) : QPointF();
        middle = origin + QPointF(s.last_area->x + s.last_area->width / 2.0,
                                  s.last_area->y + s.last_area->height / 2.0);
      }
      break;
    case CaptureSourceKind::Window:
      if (s.last_window)
        if (const auto b = orvel_capture::window_bounds(*s.last_window))
          middle = QPointF(b->x + b->width / 2, b->y + b->height / 2);
      break;
    case CaptureSourceKind::IosDevice:
      break;
  }
  if (!display && middle && displays) {
    for (const auto& d : *displays)
      if (d.x <= middle->x() && middle->x() < d.x + d.width && d.y <= middle->y() &&
          middle->y() < d.y + d.height)
        display = d;
  }
  if (!display) return pointer_screen();
  // The screen that starts where the display does (the pickers' match); on
  // a scaled screen Qt keeps the origin and divides the size.
  const QPoint origin(static_cast<int>(std::lround(display->x)), static_cast<int>(std::lround(display->y)));
  for (QScreen* screen : QGuiApplication::screens())
    if (screen->geometry().topLeft() == origin) return screen;
  if (QScreen* screen = QGuiApplication::screenAt(origin)) return screen;
  return pointer_screen();
}

float text_units(const QString& text) {
  float units = 0;
  for (char32_t c : text.toUcs4()) units += c < 128 ? 0.7f : 1.0f;
  return units;
}

namespace {
QFont preparing_font() {
  QFont f(mono_family());
  f.setStyleHint(QFont::Monospace);
  f.setPixelSize(12);
  return f;
}
}  // namespace

qreal preparing_text_width(const QString& text) {
  return QFontMetricsF(preparing_font()).horizontalAdvance(text);
}

QString preparing_text(const AppState& s) {
  if (s.take.phase() != RecordingPhase::Starting || !s.take.setting_room_aside() || !s.take.bundle())
    return i18n::t("record-preparing");
  const QString folder = QString::fromStdString(s.take.bundle()->parent_path().string());
  const QString shown =
      QFontMetricsF(preparing_font()).elidedText(folder, Qt::ElideMiddle, kPreparingFolderWidth);
  return i18n::t_arg_shared("record-preparing-room", "folder", shown);
}

QSizeF record_bar_content_size(const QString& timer, bool warning_row, bool labeled,
                               const std::optional<QString>& preparing_given) {
  const float u = text_units(timer);
  const float timer_part = labeled ? std::max(u * 20.0f, kTimerMin) + 20.0f
                                   : std::max(u * 15.0f, 64.0f) + 16.0f + 8.0f + kTimerMin;
  const QString preparing = preparing_given.value_or(i18n::t("record-preparing"));
  // The font's own advance where it is wider than the character estimate
  // (a folder path in the text).
  const float preparing_part =
      preparing.isEmpty()
          ? 32.0f
          : std::max(text_units(preparing) * 12.0f, float(std::ceil(preparing_text_width(preparing)))) +
                32.0f;
  const float width = std::max(timer_part, preparing_part) + 114.0f + 152.0f;
  const float height = (labeled ? 72.0f : 56.0f) + (warning_row ? 26.0f : 0.0f);
  return QSizeF(width, height);
}

QSize bar_size(const QString& timer, bool warning_row, bool labeled) {
  QSizeF s = record_bar_content_size(timer, warning_row, labeled);
  return QSize(int(std::ceil(float(s.width()))), int(std::ceil(float(s.height()))));
}

QString fps_text(float fps) {
  // A measured rate is rarely whole: one decimal at most, as a person reads
  // it ("19.9 fps", not every digit of the float).
  const double tenths = std::isfinite(fps) && fps > 0 ? std::round(double(fps) * 10.0) : 0.0;
  const auto whole = static_cast<long long>(tenths) / 10;
  const auto tenth = static_cast<long long>(tenths) % 10;
  const QString number = tenth == 0 ? QString::number(whole) : QStringLiteral("%1.%2").arg(whole).arg(tenth);
  return number + QStringLiteral(" fps");
}

double meter_fraction(uint64_t estimated_minutes, uint64_t elapsed_ms) {
  if (estimated_minutes == 0) return 0.15;
  double f = (double(elapsed_ms) / 60000.0) / double(estimated_minutes);
  return std::clamp(f, 0.02, 1.0);
}

uint64_t meter_elapsed_ms(const AppState& s) { return s.take.shown_ms(AppState::Clock::now()); }

bool warning_row_shown(const AppState& s) {
  // A take stopped by its folder keeps saying why (and where its frames
  // are) while it saves, for as long as the folder keeps it saving.
  if (s.take.phase() == RecordingPhase::Saving) return s.take.warning().has_value();
  return (s.take.warning().has_value() || s.warnings.disk.has_value()) &&
         (s.take.phase() == RecordingPhase::Starting || s.take.phase() == RecordingPhase::Recording ||
          s.take.phase() == RecordingPhase::Paused);
}

QString warning_text(const AppState& s) {
  if (s.take.warning()) return QString::fromStdString(*s.take.warning());
  return s.warnings.disk ? QString::fromStdString(s.warnings.disk->message()) : QString();
}

RecordBarView::RecordBarView(AppState* state, QWidget* parent) : View(parent), state_(state) {
  setObjectName(QStringLiteral("record-bar-root"));
  root_layout_ = new QVBoxLayout(this);
  root_layout_->setContentsMargins(0, 0, 0, 0);
  root_layout_->setSpacing(0);
  // The take, the warning row (the bar's part), the style, theme and source
  // (settings) and the texts.
  if (state_) follow(state_, kTakeStep | StateChange::Settings | StateChange::Appearance);
  tick_timer_.setInterval(50);
  connect(&tick_timer_, &QTimer::timeout, this, &RecordBarView::tick);
  tick_timer_.start();
  sync();
}

RecordBarView::~RecordBarView() = default;

WindowOptions RecordBarView::window_options(bool labeled, QScreen* screen) {
  const QSize s = bar_size(QStringLiteral("00:00:00"), false, labeled);
  return app_bar_options(QString::fromLatin1(kRecordBarTitle), WindowLevel::RecordBar, QSizeF(s), s,
                         kBottomGap, screen);
}

QColor RecordBarView::fps_colour() const {
  return fps_ ? fps_->palette().color(QPalette::WindowText) : QColor();
}

void RecordBarView::build(const Shape& shape) {
  if (tray_) {
    // A button of the old tray may be running its click handler right now.
    tray_->hide();
    tray_->setParent(nullptr);
    tray_->deleteLater();
  }
  if (warn_row_) {
    warn_row_->hide();
    warn_row_->setParent(nullptr);
    warn_row_->deleteLater();
  }
  timer_ = size_ = fps_ = countdown_ = preparing_ = nullptr;
  dot_ = nullptr;
  const AppState& s = *state_;
  const theme::ThemePalette pal = theme::palette_for(s.settings->general.theme);
  const auto phase = RecordingPhase(shape.phase);
  const bool in_take = phase == RecordingPhase::Recording || phase == RecordingPhase::Paused;
  const bool starting = phase == RecordingPhase::Countdown || phase == RecordingPhase::Starting;
  // Saving: the bar stays up and says so until the take is on the disk, a
  // slow folder's minute included; nothing is left to press.
  const bool saving = phase == RecordingPhase::Saving;

  tray_ = new QWidget(this);
  tray_->setObjectName(QStringLiteral("record-bar-tray"));
  auto* row = new QHBoxLayout(tray_);
  row->setContentsMargins(10, 0, 10, 0);
  row->setSpacing(8);

  QPointer<RecordBarView> self(this);
  auto divider = [&] {
    auto* d = new Fill(tray_, col(pal.border), 0);
    d->setFixedSize(1, shape.labeled ? 20 : 16);
    row->addWidget(d, 0, Qt::AlignVCenter);
  };
  if (!saving) {
    auto* left = new RoundButton(tray_, QStringLiteral("bar-left"), in_take ? Icon::EyeSlash : Icon::X,
                                 col(pal.fill_subtle), col(pal.text_primary));
    add_tip(left, in_take ? "common-hide" : "common-cancel", pal);
    // The left button acts on the phase it was built for.
    left->on_click = [self, phase] {
      if (!self || !self->state_) return;
      AppState& s = *self->state_;
      if (phase == RecordingPhase::Recording || phase == RecordingPhase::Paused) {
        s.take.hide_bar();
        s.registry.forget(WindowSlot::RecordBar);
        QWidget* win = self->window();
        if (win != self.data()) win->close();
      } else if (phase == RecordingPhase::Countdown) {
        s.cancel_countdown();
        s.notify(kTakeStep);
      } else if (phase == RecordingPhase::Starting) {
        // The take is on its way: it is thrown away as soon as it has started.
        if (s.take.phase() == RecordingPhase::Starting) s.take.request_cancel();
        s.notify(StateChange::Recording);
      }
    };
    row->addWidget(left);
    divider();
  }

  auto* status = new QWidget(tray_);
  status->setObjectName(QStringLiteral("record-bar-status"));
  status->setMinimumWidth(0);
  auto* st = new QHBoxLayout(status);
  st->setContentsMargins(0, 0, 0, 0);
  st->setSpacing(0);
  if (phase == RecordingPhase::Countdown) {
    auto* pill = new Fill(status, col(pal.fill_control), 16);
    pill->setObjectName(QStringLiteral("countdown-pill"));
    pill->setFixedHeight(32);
    auto* pl = new QHBoxLayout(pill);
    pl->setContentsMargins(16, 0, 16, 0);
    countdown_ = mono_label(pill, 18, QStringLiteral("countdown-text"), QFont::DemiBold);
    set_text_colour(countdown_, col(pal.accent));
    pl->addWidget(countdown_, 0, Qt::AlignVCenter);
    st->addWidget(pill, 0, Qt::AlignVCenter);
  } else if (phase == RecordingPhase::Starting) {
    auto* box = new QWidget(status);
    auto* bl = new QHBoxLayout(box);
    bl->setContentsMargins(8, 0, 8, 0);
    bl->setSpacing(8);
    auto* dot = new Fill(box, col(pal.accent), 9999);
    dot->setObjectName(QStringLiteral("preparing-dot"));
    dot->setFixedSize(8, 8);
    bl->addWidget(dot, 0, Qt::AlignVCenter);
    auto* text = mono_label(box, 12, QStringLiteral("preparing-text"));
    text->setText(preparing_text(s));
    preparing_ = text;
    set_text_colour(text, col(pal.text_secondary));
    bl->addWidget(text, 0, Qt::AlignVCenter);
    st->addWidget(box, 0, Qt::AlignVCenter);
  } else if (saving) {
    auto* box = new QWidget(status);
    auto* bl = new QHBoxLayout(box);
    bl->setContentsMargins(8, 0, 8, 0);
    bl->setSpacing(8);
    auto* dot = new Fill(box, col(pal.accent), 9999);
    dot->setObjectName(QStringLiteral("saving-dot"));
    dot->setFixedSize(8, 8);
    bl->addWidget(dot, 0, Qt::AlignVCenter);
    auto* text = mono_label(box, 12, QStringLiteral("saving-text"));
    text->setText(i18n::t("record-saving"));
    set_text_colour(text, col(pal.text_secondary));
    bl->addWidget(text, 0, Qt::AlignVCenter);
    st->addWidget(box, 0, Qt::AlignVCenter);
  } else if (in_take) {
    auto* box = new QWidget(status);
    auto* bl = new QHBoxLayout(box);
    bl->setContentsMargins(0, 0, 0, 0);
    bl->setSpacing(shape.labeled ? 10 : 8);
    const int dot_size = shape.labeled ? 10 : 8;
    auto* dot = new Fill(box, QColor(), 9999);
    dot->setObjectName(QStringLiteral("timer-dot"));
    dot->setFixedSize(dot_size, dot_size);
    dot_ = dot;
    bl->addWidget(dot, 0, Qt::AlignVCenter);
    if (shape.labeled) {
      auto* column = new QWidget(box);
      auto* cl = new QVBoxLayout(column);
      cl->setContentsMargins(0, 0, 0, 0);
      cl->setSpacing(1);
      timer_ = mono_label(column, 20, QStringLiteral("timer-text"));
      timer_->setFixedHeight(24);
      cl->addWidget(timer_);
      auto* sub = new QWidget(column);
      auto* sl = new QHBoxLayout(sub);
      sl->setContentsMargins(0, 0, 0, 0);
      sl->setSpacing(8);
      size_ = mono_label(sub, 10, QStringLiteral("size-text"));
      fps_ = mono_label(sub, 10, QStringLiteral("fps-text"));
      size_->setFixedHeight(13);
      fps_->setFixedHeight(13);
      sl->addWidget(size_);
      sl->addWidget(fps_);
      sl->addStretch(1);
      cl->addWidget(sub);
      bl->addWidget(column, 0, Qt::AlignVCenter);
    } else {
      timer_ = mono_label(box, 15, QStringLiteral("timer-text"));
      size_ = mono_label(box, 11, QStringLiteral("size-text"));
      fps_ = mono_label(box, 11, QStringLiteral("fps-text"));
      for (QLabel* l : {timer_, size_, fps_}) bl->addWidget(l, 0, Qt::AlignVCenter);
    }
    st->addWidget(box, 0, Qt::AlignVCenter);
  }
  st->addStretch(1);
  row->addWidget(status, 1);
  if (!saving) divider();

  // The control row.
  auto* controls = new QWidget(tray_);
  controls->setObjectName(QStringLiteral("record-bar-controls"));
  auto* cl = new QHBoxLayout(controls);
  cl->setContentsMargins(0, 0, 0, 0);
  cl->setSpacing(8);
  struct Control {
    const char* id;
    Icon icon;
    const char* tip;
    bool danger;
  };
  std::vector<Control> list;
  if (starting) {
    list.push_back({"bar-cancel-start", Icon::Stop, "common-cancel-recording", true});
  } else if (!saving) {
    list.push_back({"bar-pause", shape.paused ? Icon::Play : Icon::Pause,
                    shape.paused ? "common-continue" : "common-pause", false});
    list.push_back({"bar-stop", Icon::Stop, "common-stop", true});
    list.push_back({"bar-rerecord", Icon::ArrowsClockwise, "record-rerecord-tip", false});
    list.push_back({"bar-discard-project", Icon::Trash, "record-discard-project-tip", false});
  }
  for (const Control& c : list) {
    auto* b = new RoundButton(controls, QString::fromLatin1(c.id), c.icon,
                              c.danger ? col(pal.danger) : col(pal.fill_subtle),
                              c.danger ? col(pal.on_accent) : col(pal.text_primary));
    add_tip(b, c.tip, pal);
    const QString id = QString::fromLatin1(c.id);
    b->on_click = [self, id] {
      if (self) self->on_control(id);
    };
    cl->addWidget(b);
  }
  row->addWidget(controls, 0, Qt::AlignVCenter);
  root_layout_->addWidget(tray_, 1);

  warn_row_ = new QWidget(this);
  warn_row_->setObjectName(QStringLiteral("disk-warn"));
  auto* wl = new QHBoxLayout(warn_row_);
  wl->setContentsMargins(12, 0, 12, 8);
  wl->setSpacing(8);
  warn_icon_ = new widgets::IconWidget(Icon::Warning, col(pal.warning), 14, warn_row_);
  wl->addWidget(warn_icon_, 0, Qt::AlignTop);
  warn_text_ = new QLabel(warn_row_);
  warn_text_->setObjectName(QStringLiteral("disk-warn-text"));
  warn_text_->setFont(warning_font());
  warn_text_->setWordWrap(true);
  wl->addWidget(warn_text_, 1, Qt::AlignTop);
  root_layout_->addWidget(warn_row_);
  warn_row_->hide();
}

void RecordBarView::sync() {
  if (!state_) return;
  const AppState& s = *state_;
  const theme::ThemePalette pal = theme::palette_for(s.settings->general.theme);
  const QString timer = QString::fromStdString(s.format_elapsed());
  const bool warn = warning_row_shown(s);
  const bool labeled = labeled_style(s);
  const QString preparing = preparing_text(s);
  // Measuring the texts (the "preparing" one is shaped by the font) is the
  // costly part of a round, and what is measured changes once a second at
  // most: the size is kept until it does.
  SizeInputs inputs{timer, preparing, warn, labeled};
  if (!sized_ || sized_->first != inputs) {
    const QSizeF size = record_bar_content_size(timer, warn, labeled, preparing);
    sized_.emplace(std::move(inputs), size);
  }
  content_ = sized_->second;
  int warn_height = kWarningRow;
  if (warn) {
    // The row's 26 points hold one line; a longer warning (Chinese, or a
    // narrow bar) wraps, and the bar grows to show all of it.
    const qreal extra = warning_text_height(warning_text(s), content_.width()) - kWarningLine;
    if (extra > 0) {
      content_.setHeight(content_.height() + std::ceil(extra));
      warn_height += int(std::ceil(extra));
    }
  }
  place();

  // Once per Starting/Recording/Paused stretch the bar comes to the front.
  const bool live = s.take.phase() == RecordingPhase::Starting ||
                    s.take.phase() == RecordingPhase::Recording || s.take.phase() == RecordingPhase::Paused;
  if (live && !ordered_front_) {
    if (window() != this && window()->isVisible()) stacking::raise(window());
    ordered_front_ = true;
  } else if (!live) {
    ordered_front_ = false;
  }

  Shape shape{labeled, int(s.take.phase()), s.take.phase() == RecordingPhase::Paused};
  if (!shape_ || *shape_ != shape) {
    build(shape);
    shape_ = shape;
  }
  if (preparing_ && preparing_->text() != preparing) preparing_->setText(preparing);
  if (countdown_) {
    countdown_->setText(s.take.countdown_remaining() == 0 ? QStringLiteral("…")
                                                          : QString::number(s.take.countdown_remaining()));
  }
  if (timer_) {
    timer_->setText(timer);
    set_text_colour(timer_, col(pal.text_primary));
    size_->setText(QString::fromStdString(state::format_bytes(s.take.recorded_bytes())));
    set_text_colour(size_, col(pal.text_secondary));
    fps_->setText(fps_text(s.take.fps()));
    set_text_colour(fps_, s.take.fps() < 36.0f ? col(pal.warning) : col(pal.text_secondary));
  }
  if (dot_) {
    const QColor dot = s.take.phase() == RecordingPhase::Paused ? col(pal.text_tertiary) : col(pal.danger);
    if (auto* fill = static_cast<Fill*>(dot_); fill->colour != dot) {
      fill->colour = dot;
      dot_->update();
    }
    dot_colour_ = dot;
  }
  warn_row_->setVisible(warn);
  warn_row_->setFixedHeight(warn_height);
  if (warn) {
    warn_text_->setText(warning_text(s));
    set_text_colour(warn_text_, col(pal.warning));
    warn_icon_->set_colour(col(pal.warning));
  }
  // The bar syncs 20 times a second through a take, while a recording of
  // the screen runs beside it: it repaints only when its theme changed or
  // its meter moved by a pixel or changed colour (its labels repaint
  // themselves on a change).
  const QColor surface_before = std::exchange(surface_colour_, col(pal.surface_glass));
  const bool shown_before = meter_shown_;
  const QColor colour_before = meter_colour_;
  const long width_before = std::lround(width() * meter_);
  meter_shown_ = s.take.phase() == RecordingPhase::Recording || s.take.phase() == RecordingPhase::Paused;
  // The free space is read with the take's other figures, once a second
  // on the tick (and on every sync the state asks for): reading the disk
  // 20 times a second cost more than the rest of the round.
  if (!on_tick_ || !estimated_minutes_ || ticks_ % 20 == 0) estimated_minutes_ = s.estimated_minutes();
  meter_ = meter_fraction(*estimated_minutes_, meter_elapsed_ms(s));
  meter_colour_ = meter_ > 0.95 ? col(pal.danger_alt) : meter_ > 0.8 ? col(pal.warning) : col(pal.accent);
  if (surface_colour_ != surface_before || meter_shown_ != shown_before || meter_colour_ != colour_before ||
      std::lround(width() * meter_) != width_before)
    update();
}

void RecordBarView::place() {
  // The bar follows its take onto the take's screen: a source picked after
  // the bar opened (or changed by a link) may lie on the other one.
  const auto& st = *state_->settings;
  SourceKey key{static_cast<uint8_t>(st.last_source), st.last_display, st.last_area, st.last_window};
  if (!home_key_ || *home_key_ != key) {
    home_key_ = key;
    home_ = take_screen(*state_);
    placement_.placed_size.reset();
  }
  const auto log = [this](bool settled) {
    const std::string_view phase = phase_name(state_->take.phase());
    dlog::log(QStringLiteral("record_bar: place size=%1x%2 viewport=%3x%4 phase=%5 settled=%6")
                  .arg(content_.width())
                  .arg(content_.height())
                  .arg(width())
                  .arg(height())
                  .arg(QString::fromUtf8(phase.data(), int(phase.size())))
                  .arg(settled ? "true" : "false")
                  .toStdString());
  };
  if (place_bar(*this, placement_, content_, kBottomGap, home_, log, [this] { sync(); })) ++placements_;
}

bool RecordBarView::event(QEvent* e) {
  if (e->type() == QEvent::ParentChange) {
    // The bar was placed on its own before it went into its window, which
    // opens at the size of an hour-long timer: once the window is set up,
    // it is fitted to the content.
    placement_ = {};
    QPointer<RecordBarView> self(this);
    QTimer::singleShot(0, this, [self] {
      if (self) self->sync();
    });
  }
  return View::event(e);
}

void RecordBarView::tick() {
  if (!state_) return;
  ++ticks_;
  if (phase_between_takes(state_->take.phase())) {
    // Once per stretch between takes: the take is over, the capture
    // control bar takes this bar's place (after the current event, since the
    // swap closes this very bar).
    if (!handed_over_) {
      handed_over_ = true;
      QTimer::singleShot(0, state_, [] {
        dlog::log("hand_over_to_capture_control_bar");
        if (auto& f = window_layer().switch_to_capture_control_bar) f();
      });
    }
    return;
  }
  handed_over_ = false;
  // The countdown moves every round; the take's figures (the session's
  // telemetry, the free disk space) are read once a second.
  if (state_->take.phase() == RecordingPhase::Countdown || ticks_ % 20 == 0) state_->tick_recording();
  // The free space is looked at again once a second in every phase of the
  // take (the recording tick does so only while recording), so the warning
  // follows space that is freed or used up meanwhile. The folder is asked
  // off this thread: a folder that stops answering leaves the bar its last
  // figure and then says it is not answering.
  if (ticks_ % 20 == 0 && state_ && state_->take.phase() != RecordingPhase::Recording &&
      state_->take.phase() != RecordingPhase::Paused)
    state_->refresh_take_disk_warning();
  if (ticks_ % 20 == 0) {
    if (auto& f = window_layer().sync_area_guide) f();
    // The notes and the camera window follow the take too.
    if (state_) record_aids::keep_aids_in_step(*state_);
  }
  if (state_) {
    on_tick_ = true;
    sync();
    on_tick_ = false;
  }
}

void RecordBarView::on_control(const QString& id) {
  QPointer<AppState> st(state_);
  if (!st) return;
  AppState& s = *st;
  if (id == u"bar-cancel-start") {
    if (s.take.phase() == RecordingPhase::Countdown) {
      s.cancel_countdown();
    } else if (s.take.phase() == RecordingPhase::Starting) {
      s.take.request_cancel();
    }
  } else if (id == u"bar-pause") {
    s.toggle_pause();
  } else if (id == u"bar-stop") {
    if (s.take.phase() != RecordingPhase::Recording && s.take.phase() != RecordingPhase::Paused) return;
    if (s.take.phase() == RecordingPhase::Recording) s.fold_segment();
    s.begin_save();
    if (auto& f = window_layer().close_area_guide) f();
    if (auto& f = window_layer().close_camera_pip) f();
  } else if (id == u"bar-rerecord") {
    s.request_rerecord();
  } else if (id == u"bar-discard-project") {
    s.request_discard_project();
  } else {
    return;
  }
  if (st) st->notify(kTakeSaved | StateChange::Windows);
}

std::optional<QRect> RecordBarView::element_rect(QStringView id) const {
  if (id == u"record-bar-meter" && meter_shown_) {
    int w = int(std::lround(width() * meter_));
    return QRect(0, height() - 2, w, 2);
  }
  return View::element_rect(id);
}

void RecordBarView::paintEvent(QPaintEvent*) {
  if (!state_) return;
  const theme::ThemePalette pal = theme::palette_for(state_->settings->general.theme);
  std::function<void(QPainter&)> meter;
  if (meter_shown_) {
    meter = [&](QPainter& p) {
      p.fillRect(QRectF(0, height() - 2, width(), 2), col(pal.fill_subtle));
      p.fillRect(QRectF(0, height() - 2, width() * meter_, 2), meter_colour_);
    };
  }
  paint_bar_frame(*this, pal, col(pal.border_muted), meter);
}

RecordBarView* record_bar_view(const AppState& state) {
  QWidget* w = state.registry.registered(WindowSlot::RecordBar);
  if (!w) return nullptr;
  if (auto* v = qobject_cast<RecordBarView*>(w)) return v;
  return w->findChild<RecordBarView*>();
}

}  // namespace orvel_ui::windows::record_bar
