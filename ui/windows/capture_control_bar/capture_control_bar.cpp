#include "ui/windows/capture_control_bar/capture_control_bar.hpp"

#include <QtCore/QMimeData>
#include <QtCore/QUrl>
#include <QtGui/QDrag>
#include <QtGui/QDragEnterEvent>
#include <QtGui/QGuiApplication>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QScreen>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>
#include <cmath>

#include "ui/background.hpp"
#include "ui/dlog.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/shell/pumps.hpp"
#include "ui/theme/palette.hpp"
#include "ui/widgets/chips.hpp"
#include "ui/widgets/icon.hpp"
#include "ui/widgets/tooltips.hpp"
#include "ui/windows/app_bar_options.hpp"
#include "ui/windows/capture_control_bar/bar_chip.hpp"
#include "ui/windows/capture_control_bar/dropdown.hpp"
#include "ui/windows/capture_control_bar/drops.hpp"
#include "ui/windows/capture_control_bar/flows.hpp"
#include "ui/windows/capture_control_bar/windows.hpp"

namespace orvel_ui::windows::capture_control_bar {

namespace {

using orvel_app::settings::CaptureSourceKind;
using orvel_app::settings::RecordBarStyle;
using orvel_app::settings::SystemAudioMode;
using orvel_capture::PermissionStatus;
using orvel_icons::kind::Icon;
using theme::to_qcolor;

QColor col(const theme::Rgba& c) { return to_qcolor(c); }

// A thin vertical line between groups of the tray.
class Divider : public QWidget {
 public:
  explicit Divider(QWidget* parent) : QWidget(parent) {}
  QColor colour;
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), colour); }
};

// A rounded, filled container (mode switch, banner, banner buttons).
class Rounded : public QWidget {
 public:
  explicit Rounded(QWidget* parent) : QWidget(parent) {}
  QColor fill = Qt::transparent;
  QColor hover_fill = Qt::transparent;
  QColor border = Qt::transparent;
  qreal radius = 10;
  std::function<void()> on_click;
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    QColor f = underMouse() && hover_fill.alpha() > 0 ? hover_fill : fill;
    if (f.alpha() > 0) p.fillPath(path, f);
    if (border.alpha() > 0) {
      p.setPen(QPen(border, 1));
      p.drawPath(path);
    }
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

QLabel* text_label(QWidget* parent, int pixel_size, bool selectable, bool wrap) {
  auto* l = new QLabel(parent);
  QFont f = l->font();
  f.setPixelSize(pixel_size);
  l->setFont(f);
  l->setWordWrap(wrap);
  if (selectable) l->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return l;
}

void set_text_colour(QLabel* l, const QColor& c) {
  QPalette p = l->palette();
  p.setColor(QPalette::WindowText, c);
  p.setColor(QPalette::Text, c);
  l->setPalette(p);
}

struct SourceChip {
  const char* id;
  const char* label;
  Icon icon;
  CaptureSourceKind kind;
  ShotHotkey hotkey;
};
constexpr SourceChip kSources[] = {
    {"src-display", "common-fullscreen", Icon::Monitor, CaptureSourceKind::Display, ShotHotkey::Fullscreen},
    {"src-window", "common-window", Icon::AppWindow, CaptureSourceKind::Window, ShotHotkey::Window},
    {"src-area", "common-area", Icon::Crop, CaptureSourceKind::Area, ShotHotkey::Area},
};

// The tick during a take, and how many of its rounds one idle wake-up stands for.
constexpr int kTakeTick = 50;
constexpr uint32_t kIdleSteps = 20;

// What the tray and its rows show: the settings, the take, the mode and the
// warnings (the bar's part), the access grants and the texts.
constexpr StateChanges kTrayParts =
    kTakeStep | StateChange::Settings | StateChange::Permissions | StateChange::Appearance;

bool screenshot_mode(const AppState& s) { return s.bar.mode == CaptureBarMode::Screenshot; }
bool show_clean_chip(const AppState& s) {
  return !screenshot_mode(s) && s.settings->last_source == CaptureSourceKind::Display;
}
bool labeled_style(const AppState& s) { return s.settings->recording.bar_style == RecordBarStyle::Labeled; }

const std::string& chord_of(const AppState& s, const QString& id) {
  static const std::string none;
  const auto& sh = s.settings->shortcuts;
  if (id == u"src-display" && screenshot_mode(s)) return sh.screenshot.fullscreen;
  if (id == u"src-window" && screenshot_mode(s)) return sh.screenshot.window;
  if (id == u"src-area" && screenshot_mode(s)) return sh.screenshot.area;
  if (id == u"shot-previous") return sh.screenshot.previous;
  if (id == u"shot-scroll") return sh.screenshot.scrolling;
  if (id == u"bar-close") return sh.recording.hide;
  if (id == u"bar-settings") return sh.recording.settings;
  return none;
}

}  // namespace

CaptureControlBarView::CaptureControlBarView(AppState* state, QWidget* parent)
    : View(parent), state_(state), home_(pointer_screen()) {
  setObjectName(QStringLiteral("capture-control-bar-root"));
  setAcceptDrops(true);
  root_layout_ = new QVBoxLayout(this);
  root_layout_->setContentsMargins(0, 0, 0, 0);
  root_layout_->setSpacing(0);
  // Beside the tray's parts, the windows: the speaker notes' window keeps the
  // idle tick running.
  if (state_) follow(state_, kTrayParts | StateChange::Windows);
  connect(&tick_timer_, &QTimer::timeout, this,
          [this] { advance(tick_timer_.interval() == kTakeTick ? 1 : kIdleSteps); });
  follow_phase();
  // The permissions follow the devices' own notices: the microphone and the
  // camera are read again only when the sound server or /dev says so.
  devices_ = orvel_capture::permissions::device_watch().listen(pumps::wake_on_ui(this, [this] {
    if (state_) state_->refresh_permissions();
  }));
  // Rows below the tray, built once and shown when they have something to say.
  banner_holder_ = new QWidget(this);
  banner_ = new Rounded(banner_holder_);
  banner_->setObjectName(QStringLiteral("crash-recovery"));
  {
    auto* margins = new QHBoxLayout(banner_holder_);
    margins->setContentsMargins(10, 0, 10, 8);
    margins->addWidget(banner_);
    auto* v = new QVBoxLayout(banner_);
    v->setContentsMargins(10, 10, 10, 10);
    v->setSpacing(8);
    banner_title_ = text_label(banner_, 12, true, false);
    QFont f = banner_title_->font();
    f.setWeight(QFont::DemiBold);
    banner_title_->setFont(f);
    banner_body_ = text_label(banner_, 11, true, true);
    v->addWidget(banner_title_);
    v->addWidget(banner_body_);
    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(8);
    buttons->addStretch(1);
    for (const char* id : {"recovery-discard", "recovery-restore"}) {
      auto* b = new Rounded(banner_);
      b->setObjectName(QString::fromLatin1(id));
      b->radius = 8;
      b->setCursor(Qt::PointingHandCursor);
      auto* h = new QHBoxLayout(b);
      h->setContentsMargins(10, 6, 10, 6);
      QLabel* l = text_label(b, 11, false, false);
      l->setAttribute(Qt::WA_TransparentForMouseEvents);
      h->addWidget(l);
      (std::string_view(id) == "recovery-restore" ? restore_label_ : discard_label_) = l;
      QPointer<CaptureControlBarView> self(this);
      bool restore = std::string_view(id) == "recovery-restore";
      b->on_click = [self, restore] {
        if (!self || !self->state_) return;
        AppState& s = *self->state_;
        if (restore) {
          s.recover_incomplete();
        } else {
          s.discard_incomplete();
        }
        s.notify(kTakeSaved);
        self->sync();
      };
      buttons->addWidget(b);
    }
    v->addLayout(buttons);
  }
  auto make_warning = [this](const char* id, QLabel*& text, widgets::IconWidget*& icon_out) {
    auto* row = new QWidget(this);
    row->setObjectName(QString::fromLatin1(id));
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(12, 0, 12, 8);
    h->setSpacing(8);
    auto* icon = widgets::icon(Icon::Warning, Qt::yellow, 14, row);
    icon->setObjectName(QString::fromLatin1(id) + QStringLiteral("-icon"));
    icon_out = icon;
    h->addWidget(icon, 0, Qt::AlignTop);
    text = text_label(row, 11, false, true);
    h->addWidget(text, 1);
    return row;
  };
  disk_row_ = make_warning("disk-warn", disk_text_, disk_icon_);
  bt_row_ = make_warning("bt-mic-warn", bt_text_, bt_icon_);
  error_row_ = new QWidget(this);
  error_row_->setObjectName(QStringLiteral("last-error"));
  {
    auto* h = new QHBoxLayout(error_row_);
    h->setContentsMargins(12, 0, 12, 8);
    error_text_ = text_label(error_row_, 11, false, true);
    h->addWidget(error_text_);
  }
  sync();
}

CaptureControlBarView::~CaptureControlBarView() = default;

WindowOptions CaptureControlBarView::window_options(const AppState& state) {
  const QSizeF size = bar_content_size(labeled_style(state), screenshot_mode(state), show_clean_chip(state));
  return app_bar_options(QString::fromLatin1(kBarTitle), WindowLevel::Bar, size, QSize(180, 48), kBottomGap,
                         pointer_screen());
}

void CaptureControlBarView::build_tray(const TrayShape& shape) {
  if (tray_) {
    // A chip of the old tray may be running its click handler right now.
    tray_->hide();
    tray_->setParent(nullptr);
    tray_->deleteLater();
  }
  chips_.clear();
  dividers_.clear();
  tray_ = new QWidget(this);
  tray_->setObjectName(QStringLiteral("capture-control-bar-tray"));
  tray_->setFixedHeight(shape.labeled ? 72 : 48);
  tray_layout_ = new QHBoxLayout(tray_);
  tray_layout_->setContentsMargins(10, 0, 10, 0);
  tray_layout_->setSpacing(8);
  root_layout_->insertWidget(0, tray_);
  auto chip = [this](QWidget* parent, const char* id) {
    auto* c = new BarChip(QString::fromLatin1(id), parent);
    QPointer<CaptureControlBarView> self(this);
    QString sid = c->objectName();
    c->on_click = [self, sid, c](QPoint pos) {
      if (self) self->on_chip(sid, c, pos);
    };
    chips_.push_back(c);
    return c;
  };
  auto divider = [this] {
    auto* d = new Divider(tray_);
    d->setFixedSize(1, shape_ && shape_->labeled ? 20 : 16);
    dividers_.push_back(d);
    tray_layout_->addWidget(d);
  };
  shape_ = shape;
  tray_layout_->addStretch(1);
  tray_layout_->addWidget(chip(tray_, "bar-close"));
  auto* mode = new Rounded(tray_);
  mode->setObjectName(QStringLiteral("mode-switch"));
  mode->radius = 10;
  {
    auto* v = new QVBoxLayout(mode);
    v->setContentsMargins(2, 2, 2, 2);
    v->addWidget(chip(mode, "cap-shot"));
  }
  mode->setFixedSize(32, 22);
  tray_layout_->addWidget(mode, 0, Qt::AlignVCenter);
  divider();
  auto* sources = new QWidget(tray_);
  {
    auto* h = new QHBoxLayout(sources);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(4);
    for (const auto& s : kSources) h->addWidget(chip(sources, s.id));
  }
  tray_layout_->addWidget(sources);
  divider();
  if (shape.screenshot) {
    auto* group = new QWidget(tray_);
    auto* h = new QHBoxLayout(group);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(4);
    h->addWidget(chip(group, "shot-previous"));
    h->addWidget(chip(group, "shot-scroll"));
    tray_layout_->addWidget(group);
  } else {
    tray_layout_->addWidget(chip(tray_, "media-sys"));
  }
  divider();
  if (shape.clean_chip) {
    tray_layout_->addWidget(chip(tray_, "clean-desktop"));
    divider();
  }
  tray_layout_->addWidget(chip(tray_, "bar-settings"));
  tray_layout_->addWidget(chip(tray_, "bar-home"));
  tray_layout_->addStretch(1);
  for (BarChip* c : chips_) {
    QPointer<CaptureControlBarView> self(this);
    QString id = c->objectName();
    widgets::set_tooltip(c, [self, id]() -> QWidget* {
      if (!self || !self->state_) return nullptr;
      const AppState& s = *self->state_;
      QString label;
      for (const auto& src : kSources)
        if (id == QLatin1String(src.id)) label = i18n::t(src.label);
      if (id == u"bar-close") label = i18n::t("common-close");
      if (id == u"cap-shot") label = i18n::t("capture-mode-screenshot");
      if (id == u"shot-previous") label = i18n::t("shot-panel-previous");
      if (id == u"shot-scroll") label = i18n::t("shot-panel-scrolling");
      if (id == u"media-sys") label = i18n::t("record-chip-audio");
      if (id == u"clean-desktop") label = i18n::t("record-clean-desktop");
      if (id == u"bar-settings") label = i18n::t("common-settings");
      if (id == u"bar-home") label = i18n::t(screenshot_mode(s) ? "shot-menu-history" : "capture-bar-home");
      QString keys = widgets::shortcut_glyphs(chord_of(s, id));
      return widgets::chip_hover_tip_keys(label, keys.isEmpty() ? std::nullopt : std::optional<QString>(keys),
                                          theme::palette_for(s.settings->general.theme));
    });
  }
}

void CaptureControlBarView::update_tray() {
  const AppState& s = *state_;
  const theme::ThemePalette pal = theme::palette_for(s.settings->general.theme);
  const bool labeled = shape_->labeled;
  const bool shot = shape_->screenshot;
  const auto open = s.bar.dropdown;
  const QColor primary = col(pal.text_primary);
  const QColor secondary = col(pal.text_secondary);
  const QColor tertiary = col(pal.text_tertiary);
  const QColor subtle = col(pal.fill_subtle);
  const QColor control = col(pal.fill_control);
  for (QWidget* d : dividers_) {
    static_cast<Divider*>(d)->colour = col(pal.border);
    d->update();
  }
  if (auto* mode = tray_->findChild<Rounded*>(QStringLiteral("mode-switch"))) {
    mode->fill = subtle;
    mode->update();
  }
  for (BarChip* c : chips_) {
    const QString id = c->objectName();
    ChipLook look;
    look.colour = primary;
    look.hover_background = subtle;
    if (id == u"bar-close" || id == u"bar-settings" || id == u"bar-home") {
      look.size = {32, 32};
      look.radius = 9999;
      look.background = subtle;
      look.hover_background = Qt::transparent;
      look.hover_opacity = 0.88;
      look.icon_size = 16;
      if (id == u"bar-close") look.icon = Icon::X;
      if (id == u"bar-settings") {
        look.icon = Icon::Gear;
        look.colour = secondary;
      }
      if (id == u"bar-home") {
        look.icon = shot ? Icon::Clock : Icon::House;
        look.colour = open == BarDropdownKind::Home ? primary : secondary;
      }
    } else if (id == u"cap-shot") {
      look.size = {28, 18};
      look.radius = 6;
      look.background = shot ? control : QColor(Qt::transparent);
      look.hover_background = col(pal.surface);
      look.icon = Icon::Camera;
      look.icon_size = 13;
      look.colour = shot ? primary : tertiary;
    } else if (id == u"shot-previous" || id == u"shot-scroll") {
      bool prev = id == u"shot-previous";
      look.icon = prev ? Icon::Repeat : Icon::ArrowDown;
      if (labeled) {
        look.label = i18n::t(prev ? "shot-panel-previous" : "shot-panel-scrolling");
        look.label_width = chip_label_width(look.label);
        look.size = {look.label_width, 52};
        look.radius = 10;
        look.icon_size = 28;
        look.text_size = 10;
      } else {
        look.size = {32, 32};
        look.radius = 8;
        look.icon_size = 16;
      }
    } else if (id == u"media-sys") {
      bool available = s.settings->last_source != CaptureSourceKind::IosDevice &&
                       s.permissions.screen_recording == PermissionStatus::Granted;
      bool dd = open == BarDropdownKind::SystemAudio;
      look.label = i18n::t("record-chip-audio");
      look.label_width = chip_label_width(look.label);
      look.size = {look.label_width + 14, labeled ? 52.0 : 44.0};
      look.radius = 10;
      look.opacity = available ? 1.0 : 0.4;
      look.background = dd ? control : QColor(Qt::transparent);
      look.icon = available ? Icon::MusicNote : Icon::MusicNoteSlash;
      look.icon_size = labeled ? 28 : 16;
      look.text_size = labeled ? 10 : 9;
      look.chevron = true;
      look.colour = available && (s.settings->recording.sys_audio_mode != SystemAudioMode::Off || dd)
                        ? primary
                        : tertiary;
    } else if (id == u"clean-desktop") {
      auto stage = s.settings->recording.stage_options();
      bool active = open == BarDropdownKind::CleanDesktop || !stage.menu_bar_items.empty() ||
                    stage.hide_desktop_icons || stage.hide_dock || stage.hide_menu_bar ||
                    stage.hide_other_apps;
      look.background = active ? control : QColor(Qt::transparent);
      look.icon = Icon::House;
      look.chevron = true;
      if (labeled) {
        look.label = i18n::t("record-clean-desktop");
        look.label_width = chip_label_width(look.label);
        look.size = {look.label_width + 14, 52};
        look.radius = 10;
        look.icon_size = 28;
      } else {
        look.size = {40, 32};
        look.radius = 8;
        look.icon_size = 16;
      }
    } else {
      for (const auto& src : kSources) {
        if (id != QLatin1String(src.id)) continue;
        bool selected = !shot && s.settings->last_source == src.kind;
        look.icon = src.icon;
        look.background = selected ? control : QColor(Qt::transparent);
        look.chevron = selected;
        if (labeled) {
          look.label = i18n::t(src.label);
          look.label_width = chip_label_width(look.label);
          look.size = {look.label_width + (selected ? 14 : 0), 52};
          look.radius = 10;
          look.icon_size = 28;
        } else {
          look.size = {selected ? 40.0 : 32.0, 32};
          look.radius = 8;
          look.icon_size = 16;
        }
      }
    }
    c->set_look(look);
    if (look.label.isEmpty()) c->setAccessibleName(id);
  }
}

void CaptureControlBarView::update_rows() {
  const AppState& s = *state_;
  const theme::ThemePalette pal = theme::palette_for(s.settings->general.theme);
  const bool banner = s.warnings.incomplete.has_value();
  // Rows are laid out below the tray in their fixed order.
  int index = 1;
  auto place_row = [&](QWidget* row, bool shown) {
    if (shown) {
      if (root_layout_->indexOf(row) < 0) root_layout_->insertWidget(index, row);
      ++index;
    } else {
      root_layout_->removeWidget(row);
    }
    row->setVisible(shown);
  };
  place_row(banner_holder_, banner);
  if (banner) {
    auto* b = static_cast<Rounded*>(banner_);
    b->fill = col(pal.fill_subtle);
    b->border = col(pal.warning);
    const auto& rec = *s.warnings.incomplete;
    banner_title_->setText(i18n::t("record-crash-title"));
    set_text_colour(banner_title_, col(pal.text_primary));
    i18n::Args args{{"name", orvel_app::project::project_display_stem(rec.name)},
                    {"duration", banner_duration(rec.duration_ms).toStdString()},
                    {"size", state::format_bytes(rec.size_bytes)}};
    banner_body_->setText(QString::fromStdString(i18n::lookup("record-crash-banner", args)));
    set_text_colour(banner_body_, col(pal.text_secondary));
    discard_label_->setText(i18n::t("common-discard"));
    set_text_colour(discard_label_, col(pal.text_secondary));
    restore_label_->setText(i18n::t("record-restore"));
    set_text_colour(restore_label_, col(pal.on_accent));
    auto* discard = static_cast<Rounded*>(discard_label_->parentWidget());
    discard->fill = col(pal.surface);
    discard->hover_fill = col(pal.fill_control);
    auto* restore = static_cast<Rounded*>(restore_label_->parentWidget());
    restore->fill = col(pal.accent);
    restore->hover_fill = col(pal.accent_hover);
    for (QLabel* l : {discard_label_, restore_label_}) {
      l->parentWidget()->setMinimumWidth(l->sizeHint().width() + 20);
    }
  }
  const QColor warning = col(pal.warning);
  place_row(disk_row_, s.warnings.disk.has_value());
  if (s.warnings.disk) {
    disk_text_->setText(QString::fromStdString(s.warnings.disk->message()));
    set_text_colour(disk_text_, warning);
    disk_icon_->set_colour(warning);
  }
  place_row(bt_row_, s.warnings.bluetooth_mic);
  if (s.warnings.bluetooth_mic) {
    bt_text_->setText(i18n::t("error-bluetooth-mic"));
    set_text_colour(bt_text_, warning);
    bt_icon_->set_colour(warning);
  }
  place_row(error_row_, s.last_error.has_value());
  if (s.last_error) {
    error_text_->setText(QString::fromStdString(*s.last_error));
    set_text_colour(error_text_, col(pal.danger_alt));
  }
}

void CaptureControlBarView::sync() {
  if (!state_) return;
  follow_phase();
  // Windows opening or closing change only the tick.
  if (!touched(kTrayParts)) return;
  ++syncs_;
  const AppState& s = *state_;
  TrayShape shape{labeled_style(s), screenshot_mode(s), show_clean_chip(s),
                  QString::fromStdString(i18n::current_locale().to_string())};
  QSizeF size = bar_content_size(shape.labeled, shape.screenshot, shape.clean_chip);
  ExtraRows rows{s.warnings.disk.has_value(), s.warnings.incomplete.has_value(), s.warnings.bluetooth_mic,
                 s.last_error.has_value()};
  content_ = QSizeF(size.width(), size.height() + extra_rows_height(rows));
  place();
  if (!shape_ || *shape_ != shape) build_tray(shape);
  update_tray();
  update_rows();
  // Centred rows without a banner; from the top with one.
  root_layout_->setAlignment(tray_, Qt::Alignment());
  update();
}

void CaptureControlBarView::place() {
  const auto log = [this](bool settled) {
    dlog::log(QStringLiteral("capture_control_bar: place size=%1x%2 viewport=%3x%4 shot=%5 settled=%6")
                  .arg(content_.width())
                  .arg(content_.height())
                  .arg(width())
                  .arg(height())
                  .arg(screenshot_mode(*state_) ? "true" : "false")
                  .arg(settled ? "true" : "false")
                  .toStdString());
  };
  if (place_bar(*this, placement_, content_, kBottomGap, home_, log, [this] { sync(); })) ++placements_;
}

void CaptureControlBarView::follow_phase() {
  int interval = 0;
  if (state_ && phase_in_take(state_->take.phase())) {
    interval = kTakeTick;
  } else if (state_ && !screenshot_mode(*state_) &&
             (state_->settings->recording.show_speaker_notes ||
              state_->registry.registered(WindowSlot::SpeakerNotes))) {
    interval = kTakeTick * int(kIdleSteps);
  }
  if (interval == 0) {
    tick_timer_.stop();
    return;
  }
  if (tick_timer_.isActive() && tick_timer_.interval() == interval) return;
  tick_timer_.start(interval);
}

void CaptureControlBarView::advance(uint32_t steps) {
  if (!state_) return;
  const uint32_t before = ticks_;
  ticks_ += steps;
  // True when this advance passed a multiple of `every` rounds.
  auto every = [&](uint32_t n) { return ticks_ / n != before / n; };
  AppState& s = *state_;
  follow_phase();
  if (phase_in_take(s.take.phase())) {
    if (!handover_requested_) {
      handover_requested_ = true;
      QPointer<AppState> st(state_);
      QTimer::singleShot(0, st, [st] {
        if (!st) return;
        if (auto& f = window_layer().switch_to_record_bar) f();
      });
    }
    return;
  }
  handover_requested_ = false;
  if (every(20) && !screenshot_mode(s)) {
    if (s.settings->recording.show_speaker_notes && s.take.phase() == RecordingPhase::Idle) {
      if (auto& f = window_layer().open_speaker_notes) f();
    } else {
      if (auto& f = window_layer().close_speaker_notes) f();
    }
  }
}

qreal CaptureControlBarView::click_x_in_window(QWidget* chip, QPoint pos) const {
  QWidget* win = window();
  return chip->mapTo(win, pos).x();
}

void CaptureControlBarView::on_chip(const QString& id, QWidget* chip, QPoint pos) {
  if (!state_) return;
  AppState& s = *state_;
  const bool shot = screenshot_mode(s);
  for (const auto& src : kSources) {
    if (id != QLatin1String(src.id)) continue;
    if (!shot) {
      if (src.kind == CaptureSourceKind::Display) open_display_picker();
      if (src.kind == CaptureSourceKind::Window) open_window_picker();
      if (src.kind == CaptureSourceKind::Area) open_area_picker();
    } else {
      close_bar_dropdown(s);
      dispatch_shot_hotkey(src.hotkey);
    }
    return;
  }
  if (id == u"bar-close") {
    QPointer<AppState> st(state_);
    QTimer::singleShot(0, st, [st] {
      if (st) hide_idle_capture_bar(*st);
    });
  } else if (id == u"cap-shot") {
    if (shot) return;
    close_bar_dropdown(s);
    s.bar.mode = CaptureBarMode::Screenshot;
    s.bar.dropdown = BarDropdownKind::None;
    s.notify(StateChange::Bar);
    sync();
  } else if (id == u"media-sys") {
    if (s.permissions.screen_recording != PermissionStatus::Granted) {
      open_screen_recording_settings();
      return;
    }
    toggle_dropdown(BarDropdownKind::SystemAudio, chip, click_x_in_window(chip, pos));
  } else if (id == u"shot-previous" || id == u"shot-scroll") {
    close_bar_dropdown(s);
    dispatch_shot_hotkey(id == u"shot-previous" ? ShotHotkey::PreviousArea : ShotHotkey::Scrolling);
  } else if (id == u"clean-desktop") {
    toggle_dropdown(BarDropdownKind::CleanDesktop, chip, click_x_in_window(chip, pos));
  } else if (id == u"bar-settings") {
    close_bar_dropdown(s);
    QTimer::singleShot(0, state_.data(), [] { open_settings(); });
  } else if (id == u"bar-home") {
    toggle_dropdown(BarDropdownKind::Home, chip, click_x_in_window(chip, pos));
  }
}

void CaptureControlBarView::toggle_dropdown(BarDropdownKind kind, QWidget* chip, qreal click_x) {
  if (!state_) return;
  AppState& s = *state_;
  auto current = s.bar.dropdown;
  close_bar_dropdown(s);
  if (current == kind) {
    s.bar.dropdown = BarDropdownKind::None;
    s.notify(StateChange::Bar);
    return;
  }
  s.bar.dropdown = kind;
  s.notify(StateChange::Bar);
  // Every opening refreshes the bar's own device list.
  QPointer<CaptureControlBarView> self(this);
  run_in_background(
      this,
      [layer = ios_native_layer()] {
        auto r = orvel_capture::list_ios_devices(layer);
        return r ? *r : std::vector<orvel_capture::IosDeviceInfo>{};
      },
      [self](std::vector<orvel_capture::IosDeviceInfo> v) {
        if (!self) return;
        self->ios_devices_ = std::move(v);
        self->update();
      });
  QSize size;
  switch (kind) {
    case BarDropdownKind::SystemAudio:
      size = s.settings->recording.sys_audio_mode == SystemAudioMode::App ? QSize(574, 140) : QSize(320, 140);
      break;
    case BarDropdownKind::CleanDesktop:
      size = QSize(320, 208);
      break;
    case BarDropdownKind::Home:
      size = screenshot_mode(s) ? QSize(300, 408) : QSize(280, 248);
      break;
    case BarDropdownKind::Camera:
      size = QSize(300, 152);
      break;
    case BarDropdownKind::IosDevices:
      size = QSize(300, 112);
      break;
    case BarDropdownKind::Ocr:
      size = QSize(240, 84);
      break;
    case BarDropdownKind::None:
      return;
  }
  QPoint origin = window()->geometry().topLeft();
  int x = std::max(8, int(std::lround(origin.x() + click_x - 16)));
  int y = std::max(8, origin.y() - size.height() - 6);
  if (BarDropdownView* view = open_bar_dropdown(s, kind, QRect(QPoint(x, y), size))) view->set_anchor(chip);
}

void CaptureControlBarView::paintEvent(QPaintEvent*) {
  if (!state_) return;
  const theme::ThemePalette pal = theme::palette_for(state_->settings->general.theme);
  paint_bar_frame(*this, pal, drag_highlight_ ? col(pal.accent) : col(pal.border_muted));
}

void CaptureControlBarView::mousePressEvent(QMouseEvent* event) {
  // Pressing on the bar ends a drag in progress.
  QDrag::cancel();
  View::mousePressEvent(event);
}

namespace {
std::vector<std::filesystem::path> dropped_paths(const QMimeData* mime) {
  std::vector<std::filesystem::path> out;
  if (!mime || !mime->hasUrls()) return out;
  for (const QUrl& url : mime->urls()) {
    if (url.isLocalFile()) out.emplace_back(url.toLocalFile().toStdString());
  }
  return out;
}
}  // namespace

void CaptureControlBarView::dragEnterEvent(QDragEnterEvent* event) {
  if (!state_ || !screenshot_mode(*state_) || !event->mimeData()->hasUrls()) {
    event->ignore();
    return;
  }
  event->acceptProposedAction();
  bool any = false;
  for (const auto& p : dropped_paths(event->mimeData())) any = any || is_droppable_image(p);
  if (any != drag_highlight_) {
    drag_highlight_ = any;
    update();
  }
}

void CaptureControlBarView::dragMoveEvent(QDragMoveEvent* event) {
  if (!state_ || !screenshot_mode(*state_)) {
    event->ignore();
    return;
  }
  event->acceptProposedAction();
}

void CaptureControlBarView::dragLeaveEvent(QDragLeaveEvent*) {
  if (drag_highlight_) {
    drag_highlight_ = false;
    update();
  }
}

void CaptureControlBarView::dropEvent(QDropEvent* event) {
  drag_highlight_ = false;
  update();
  if (!state_ || !screenshot_mode(*state_)) {
    event->ignore();
    return;
  }
  event->acceptProposedAction();
  handle_drop(*state_, dropped_paths(event->mimeData()));
}

BarChip* find_chip(const CaptureControlBarView& bar, const QString& id) {
  return bar.findChild<BarChip*>(id);
}

}  // namespace orvel_ui::windows::capture_control_bar
