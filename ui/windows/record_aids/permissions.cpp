#include "ui/windows/record_aids/permissions.hpp"

#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>
#include <functional>

#include "ui/i18n/manager.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/shell/pumps.hpp"
#include "ui/theme/palette.hpp"
#include "ui/widgets/brand.hpp"
#include "ui/widgets/focus_ring.hpp"
#include "ui/windows/capture_control_bar/windows.hpp"

namespace orvel_ui::windows::permissions {

namespace {

QColor col(const theme::Rgba& c) { return theme::to_qcolor(c); }

theme::ThemePalette palette_of(const AppState* s) {
  return theme::palette_for(s ? s->settings->general.theme : orvel_app::settings::ThemeMode::Dark);
}

void set_text_colour(QWidget* w, const QColor& c) {
  QPalette p = w->palette();
  p.setColor(QPalette::WindowText, c);
  w->setPalette(p);
}

QLabel* text_label(QWidget* parent, const QString& text, int px, int weight = QFont::Normal,
                   const char* id = nullptr) {
  auto* l = new QLabel(text, parent);
  if (id) l->setObjectName(QString::fromLatin1(id));
  QFont f = l->font();
  f.setPixelSize(px);
  f.setWeight(QFont::Weight(weight));
  l->setFont(f);
  l->setWordWrap(true);
  l->setTextFormat(Qt::PlainText);
  l->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
  // The user may select a text and copy it with Ctrl+C (a settings path to
  // follow, a message to quote); a click gives the label the keys for that,
  // Tab still goes from control to control.
  l->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  return l;
}

// A round status dot.
class Dot : public QWidget {
 public:
  explicit Dot(QWidget* parent) : QWidget(parent) { setFixedSize(8, 8); }
  QColor colour;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawEllipse(QRectF(rect()));
  }
};

// The window's buttons: 36 high, 16 of padding, radius 8, the label centred.
// A plain button has no fill until hovered; the accent one is filled; a
// disabled one is faded and does nothing.
class Button : public QWidget {
 public:
  Button(QWidget* parent, const char* id) : QWidget(parent), label_(new QLabel(this)) {
    setObjectName(QString::fromLatin1(id));
    setFixedHeight(36);
    setAttribute(Qt::WA_Hover);
    auto* l = new QHBoxLayout(this);
    l->setContentsMargins(16, 0, 16, 0);
    l->addWidget(label_, 0, Qt::AlignCenter);
    QFont f = label_->font();
    f.setPixelSize(13);
    label_->setFont(f);
  }
  enum class Style { Plain, Accent, Disabled };
  void set(const QString& text, Style style, const theme::ThemePalette& pal) {
    label_->setText(text);
    setAccessibleName(text);
    style_ = style;
    QFont f = label_->font();
    f.setWeight(style == Style::Plain ? QFont::Normal : QFont::Medium);
    label_->setFont(f);
    switch (style) {
      case Style::Plain:
        fill_ = QColor(Qt::transparent);
        hover_fill_ = col(pal.fill_subtle);
        text_ = col(pal.text_secondary);
        hover_text_ = col(pal.text_primary);
        break;
      case Style::Accent:
        fill_ = col(pal.accent);
        hover_fill_ = col(pal.accent_hover);
        text_ = hover_text_ = col(pal.on_accent);
        break;
      case Style::Disabled:
        fill_ = hover_fill_ = col(pal.fill_subtle);
        text_ = hover_text_ = col(pal.text_tertiary);
        break;
    }
    setCursor(style == Style::Disabled ? Qt::ArrowCursor : Qt::PointingHandCursor);
    // The keyboard reaches what the mouse can press: Tab stops on it, Space
    // or Return presses it.
    setFocusPolicy(style == Style::Disabled ? Qt::NoFocus : Qt::TabFocus);
    ring_ = col(pal.text_primary);
    set_text_colour(label_, hovered() ? hover_text_ : text_);
    update();
  }
  bool enabled_style() const { return style_ != Style::Disabled; }
  QString text() const { return label_->text(); }
  std::function<void()> on_click;

 protected:
  bool hovered() const { return underMouse() && style_ != Style::Disabled; }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (style_ == Style::Disabled) p.setOpacity(0.45);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 8, 8);
    p.fillPath(path, hovered() ? hover_fill_ : fill_);
    if (hasFocus()) widgets::paint_focus_ring(p, rect(), ring_);
  }
  void keyPressEvent(QKeyEvent* e) override {
    const bool plain = (e->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    const int k = e->key();
    if (plain && style_ != Style::Disabled &&
        (k == Qt::Key_Space || k == Qt::Key_Return || k == Qt::Key_Enter)) {
      e->accept();
      if (!e->isAutoRepeat() && on_click) {
        auto f = on_click;
        f();
      }
      return;
    }
    QWidget::keyPressEvent(e);
  }
  void focusInEvent(QFocusEvent* e) override {
    widgets::bring_into_sight(this, 8);
    update();
    QWidget::focusInEvent(e);
  }
  void focusOutEvent(QFocusEvent* e) override {
    update();
    QWidget::focusOutEvent(e);
  }
  void enterEvent(QEnterEvent*) override {
    set_text_colour(label_, hovered() ? hover_text_ : text_);
    update();
  }
  void leaveEvent(QEvent*) override {
    set_text_colour(label_, text_);
    update();
  }
  void mousePressEvent(QMouseEvent* e) override { e->accept(); }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (style_ != Style::Disabled && e->button() == Qt::LeftButton &&
        rect().contains(e->position().toPoint()) && on_click) {
      auto f = on_click;
      f();
    }
  }

 private:
  QLabel* label_;
  Style style_ = Style::Plain;
  QColor fill_, hover_fill_, text_, hover_text_;
  QColor ring_;
};

Button* as_button(QWidget* w) { return static_cast<Button*>(w); }

// The card behind the rows: surface fill, a 1 px border, radius 10.
class Card : public QWidget {
 public:
  using QWidget::QWidget;
  QColor fill, border;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    p.fillPath(path, fill);
    p.setPen(QPen(border, 1));
    p.drawPath(path);
  }
};

// A row with a divider under it unless it is the last.
class RowWidget : public QWidget {
 public:
  using QWidget::QWidget;
  QColor divider;
  bool last = false;

 protected:
  void paintEvent(QPaintEvent*) override {
    if (last) return;
    QPainter p(this);
    p.fillRect(QRectF(0, height() - 1, width(), 1), divider);
  }
};

}  // namespace

const char* grant_button_id(PermissionKind kind) {
  switch (kind) {
    case PermissionKind::ScreenRecording:
      return "grant-screen";
    case PermissionKind::Microphone:
      return "grant-mic";
    case PermissionKind::Camera:
      return "grant-cam";
    case PermissionKind::InputMonitoring:
      return "grant-tap";
  }
  return "grant-screen";
}

WindowOptions PermissionsView::window_options() {
  WindowOptions o;
  o.title = i18n::t("common-permissions-settings");
  o.title_bar = true;
  o.min_size = QSize(360, 360);
  o.focus = true;
  o.show = true;
  o.movable = true;
  o.resizable = false;
  o.minimizable = false;
  o.kind = WindowKind::Normal;
  o.background = WindowBackground::Opaque;
  o.size = QSize(640, 640);
  return o;
}

PermissionsView::PermissionsView(AppState* state, bool onboarding, QWidget* parent)
    : View(parent), state_(state), onboarding_(onboarding) {
  setObjectName(QStringLiteral("permissions"));
  setAutoFillBackground(false);
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(24, 20, 24, 20);
  root->setSpacing(0);

  // Header.
  auto* header = new QWidget(this);
  auto* hl = new QVBoxLayout(header);
  hl->setContentsMargins(0, 0, 0, 12);
  hl->setSpacing(12);
  auto* title_row = new QHBoxLayout();
  title_row->setSpacing(10);
  title_row->addWidget(brand::logo(32, header), 0, Qt::AlignVCenter);
  title_ = text_label(header, i18n::t("common-permissions-settings"), 18, QFont::DemiBold, "perm-title");
  title_->setWordWrap(false);
  title_row->addWidget(title_, 1, Qt::AlignVCenter);
  hl->addLayout(title_row);
  intro_ = text_label(header, i18n::t("perm-intro-x11"), 13, QFont::Normal, "perm-intro");
  hl->addWidget(intro_);
  hint_ = text_label(header, i18n::t("perm-grant-hint-x11"), 12, QFont::Normal, "perm-hint");
  hl->addWidget(hint_);
  root->addWidget(header);

  // The list: one card with two rows.
  auto* list = new QScrollArea(this);
  list->setObjectName(QStringLiteral("perm-list"));
  list->setFrameShape(QFrame::NoFrame);
  list->setWidgetResizable(true);
  list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Tab goes from button to button, not to the scrolling frame; a button it
  // reaches comes into sight.
  list->setFocusPolicy(Qt::ClickFocus);
  list->viewport()->setAutoFillBackground(false);
  auto* page = new QWidget(list);
  page->setAutoFillBackground(false);
  auto* pl = new QVBoxLayout(page);
  pl->setContentsMargins(0, 0, 0, 0);
  auto* card = new Card(page);
  card_ = card;
  auto* cl = new QVBoxLayout(card);
  cl->setContentsMargins(0, 0, 0, 8);
  cl->setSpacing(0);
  rows_[0] = build_row(card, PermissionKind::ScreenRecording, "perm-screen-audio-title",
                       "perm-screen-audio-desc", "perm-screen-need", "perm-screen-fix", false);
  rows_[1] = build_row(card, PermissionKind::InputMonitoring, "perm-input-monitoring", "perm-input-desc",
                       "perm-input-need", "perm-input-fix", true);
  cl->addWidget(rows_[0].row);
  cl->addWidget(rows_[1].row);
  pl->addWidget(card);
  pl->addStretch(1);
  list->setWidget(page);
  root->addWidget(list, 1);

  // Footer.
  QPointer<PermissionsView> self(this);
  auto* footer = new QWidget(this);
  auto* fl = new QVBoxLayout(footer);
  fl->setContentsMargins(0, 16, 0, 0);
  fl->setSpacing(8);
  auto* buttons = new QHBoxLayout();
  buttons->setSpacing(8);
  buttons->addStretch(1);
  if (onboarding_) {
    auto* skip = new Button(footer, "perm-skip");
    auto* start = new Button(footer, "perm-start");
    skip->on_click = [self] {
      if (self) self->finish();
    };
    start->on_click = [self] {
      if (self) self->finish();
    };
    skip_ = skip;
    start_ = start;
    buttons->addWidget(skip);
    buttons->addWidget(start);
    fl->addLayout(buttons);
    required_ =
        text_label(footer, i18n::t("perm-screen-required"), 12, QFont::Normal, "perm-screen-required");
    required_->setAlignment(Qt::AlignRight);
    fl->addWidget(required_);
  } else {
    auto* done = new Button(footer, "perm-done");
    done->on_click = [self] {
      if (self) self->done();
    };
    done_ = done;
    buttons->addWidget(done);
    fl->addLayout(buttons);
  }
  root->addWidget(footer);

  if (state_) follow(state_, StateChange::Permissions | StateChange::Settings | StateChange::Appearance);
  refresh_timer_.setInterval(1000);
  connect(&refresh_timer_, &QTimer::timeout, this, &PermissionsView::refresh_tick);
  refresh_timer_.start();
  sync();
}

PermissionsView::~PermissionsView() {
  if (!onboarding_ || !state_) return;
  // Whatever closed the window, the app bar comes back once it is gone.
  QPointer<AppState> st = state_;
  QTimer::singleShot(0, st.data(), [st] {
    if (st) capture_control_bar::open_record_bar(*st);
  });
}

PermissionsView::Row PermissionsView::build_row(QWidget* card, PermissionKind kind, const char* title,
                                                const char* desc, const char* need, const char* fix,
                                                bool last) {
  Row r;
  r.kind = kind;
  auto* row = new RowWidget(card);
  row->last = last;
  row->setObjectName(QStringLiteral("perm-row-%1").arg(int(kind)));
  r.row = row;
  auto* hl = new QHBoxLayout(row);
  hl->setContentsMargins(14, 14, 14, 14);
  hl->setSpacing(12);
  auto* dot_box = new QWidget(row);
  auto* dl = new QVBoxLayout(dot_box);
  dl->setContentsMargins(0, 4, 0, 0);
  auto* dot = new Dot(dot_box);
  dot->setObjectName(QStringLiteral("perm-dot-%1").arg(int(kind)));
  dl->addWidget(dot);
  dl->addStretch(1);
  r.dot = dot;
  hl->addWidget(dot_box, 0, Qt::AlignTop);
  auto* column = new QWidget(row);
  auto* cl = new QVBoxLayout(column);
  cl->setContentsMargins(0, 0, 0, 0);
  cl->setSpacing(4);
  cl->addWidget(text_label(column, i18n::t(title), 14, QFont::Medium));
  cl->addWidget(text_label(column, i18n::t(desc), 12));
  cl->addWidget(text_label(column, i18n::t(need), 11));
  r.allowed = text_label(column, i18n::t("perm-allowed"), 12);
  r.allowed->setObjectName(QStringLiteral("perm-allowed-%1").arg(int(kind)));
  cl->addWidget(r.allowed);
  r.fix = text_label(column, i18n::t(fix), 11);
  r.fix->setObjectName(QStringLiteral("perm-fix-%1").arg(int(kind)));
  cl->addWidget(r.fix);
  if (kind == PermissionKind::ScreenRecording) {
    r.extra = text_label(column, i18n::t("perm-audio-fix"), 11, QFont::Normal, "perm-audio-fix");
    cl->addWidget(r.extra);
  }
  auto* button = new Button(column, grant_button_id(kind));
  QPointer<PermissionsView> self(this);
  button->on_click = [self, kind] {
    if (self) self->grant(kind);
  };
  r.button = button;
  cl->addWidget(button, 0, Qt::AlignLeft);
  hl->addWidget(column, 1);
  return r;
}

void PermissionsView::sync() {
  const AppState* s = state_.data();
  const theme::ThemePalette pal = palette_of(s);
  QPalette wp = palette();
  wp.setColor(QPalette::Window, col(pal.window_bg));
  setPalette(wp);
  if (QWidget* w = window(); w != this) w->setPalette(wp);
  auto* card = static_cast<Card*>(card_);
  card->fill = col(pal.surface);
  card->border = col(pal.border);
  set_text_colour(title_, col(pal.text_primary));
  set_text_colour(intro_, col(pal.text_primary));
  set_text_colour(hint_, col(pal.text_secondary));

  const orvel_capture::PermissionSnapshot snap = s ? s->permissions : orvel_capture::PermissionSnapshot{};
  // The hint speaks of the rows' buttons, which only rows still missing show.
  hint_->setVisible(snap.screen_recording != PermissionStatus::Granted ||
                    snap.input_monitoring != PermissionStatus::Granted);
  for (Row& r : rows_) {
    const PermissionStatus status =
        r.kind == PermissionKind::ScreenRecording ? snap.screen_recording : snap.input_monitoring;
    static_cast<RowWidget*>(r.row)->divider = col(pal.border);
    auto* dot = static_cast<Dot*>(r.dot);
    dot->colour = status == PermissionStatus::Granted  ? col(pal.success)
                  : status == PermissionStatus::Denied ? col(pal.danger_alt)
                                                       : col(pal.accent);
    dot->update();
    const auto labels = r.row->findChildren<QLabel*>();
    // Title, description and what the row needs, in order.
    if (labels.size() >= 3) {
      set_text_colour(labels[0], col(pal.text_primary));
      set_text_colour(labels[1], col(pal.text_secondary));
      set_text_colour(labels[2], col(pal.text_tertiary));
    }
    const bool granted = status == PermissionStatus::Granted;
    r.allowed->setVisible(granted);
    set_text_colour(r.allowed, col(pal.success));
    r.fix->setVisible(!granted);
    set_text_colour(r.fix, col(pal.accent));
    r.button->setVisible(!granted);
    as_button(r.button)->set(
        i18n::t(status == PermissionStatus::Denied ? "perm-not-detected" : "perm-check-again"),
        Button::Style::Plain, pal);
    if (r.extra) {
      // System audio rides on the sound server, which the screen probe does not see.
      r.extra->setVisible(snap.microphone != PermissionStatus::Granted);
      set_text_colour(r.extra, col(pal.warning));
    }
    r.row->update();
  }
  const bool screen = snap.screen_recording == PermissionStatus::Granted;
  if (skip_) as_button(skip_)->set(i18n::t("common-skip"), Button::Style::Plain, pal);
  if (start_) {
    as_button(start_)->set(i18n::t("perm-get-started"),
                           screen ? Button::Style::Accent : Button::Style::Disabled, pal);
  }
  if (done_) as_button(done_)->set(i18n::t("common-done"), Button::Style::Plain, pal);
  if (required_) {
    required_->setVisible(!screen);
    set_text_colour(required_, col(pal.warning));
  }
  card_->update();
  update();
  QPointer<PermissionsView> self(this);
  QTimer::singleShot(0, this, [self] {
    if (self) self->fit_labels();
  });
}

void PermissionsView::fit_labels() {
  // Wrapped labels inside nested layouts and a scroll area are sized from a
  // guessed width; once their real width is known, each takes its own height.
  for (QLabel* l : findChildren<QLabel*>()) {
    if (!l->wordWrap() || l->width() <= 0) continue;
    const int h = l->heightForWidth(l->width());
    if (h > 0 && l->height() != h) l->setFixedHeight(h);
  }
}

void PermissionsView::resizeEvent(QResizeEvent* event) {
  View::resizeEvent(event);
  QPointer<PermissionsView> self(this);
  QTimer::singleShot(0, this, [self] {
    if (self) self->fit_labels();
  });
}

void PermissionsView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), col(palette_of(state_.data()).window_bg));
}

void PermissionsView::refresh_tick() {
  if (!state_) {
    refresh_timer_.stop();
    return;
  }
  state_->refresh_permissions();
  state_->notify(StateChange::Permissions);
  if (auto& alive = window_layer().keep_shot_hotkeys_alive) alive();
}

void PermissionsView::grant(PermissionKind kind) {
  if (!state_) return;
  // Nothing opens a settings page here: there is none to open. The request
  // is the platform's own (a no-op), and the probe tells what changed.
  orvel_capture::permissions::request(kind);
  state_->refresh_permissions();
  state_->notify(StateChange::Permissions);
}

void PermissionsView::finish() {
  QPointer<AppState> st = state_;
  if (st) {
    st->settings.change([](orvel_app::settings::Settings& s) { s.general.permissions_prompted = true; });
    capture_control_bar::open_record_bar(*st);
  }
  remove_window();
}

void PermissionsView::done() { remove_window(); }

void PermissionsView::remove_window() {
  refresh_timer_.stop();
  QWidget* win = window();
  if (win == this) {
    hide();
    deleteLater();
    return;
  }
  win->setProperty("orvel_removed", true);
  win->hide();
  win->deleteLater();
}

PermissionsView* permissions_view(const AppState& state) {
  QWidget* w = state.registry.registered(WindowSlot::Permissions);
  if (!w) return nullptr;
  if (auto* v = qobject_cast<PermissionsView*>(w)) return v;
  return w->findChild<PermissionsView*>();
}

}  // namespace orvel_ui::windows::permissions
