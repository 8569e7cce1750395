#include "ui/shell/about_window.hpp"

#include <QtCore/QUrl>
#include <QtGui/QDesktopServices>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>
#include <cstdio>

#include "ui/i18n/manager.hpp"
#include "ui/native/window_helpers.hpp"
#include "ui/native/window_options.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/text/selectable.hpp"
#include "ui/theme/palette.hpp"
#include "ui/widgets/brand.hpp"
#include "ui/widgets/focus_ring.hpp"
#include "ui/window_error.hpp"
#include "updater/version.hpp"

namespace orvel_ui::windows {

namespace {

theme::ThemePalette current_palette() {
  AppState* s = state::app_state_if_any();
  return theme::palette_for(s ? s->settings->general.theme : orvel_app::settings::Settings{}.general.theme);
}

// The website's link. A click opens it, and so does the keyboard: Tab stops
// on it, Space or Return opens it, and the focus ring says so meanwhile.
class LinkLabel : public QLabel {
 public:
  LinkLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setFocusPolicy(Qt::TabFocus);
    // Room for the ring around the text.
    setContentsMargins(6, 3, 6, 3);
  }

 protected:
  void paintEvent(QPaintEvent* e) override {
    QLabel::paintEvent(e);
    if (!hasFocus()) return;
    QPainter p(this);
    widgets::paint_focus_ring(p, rect(), theme::to_qcolor(current_palette().text_primary));
  }
  void keyPressEvent(QKeyEvent* e) override {
    const bool plain = (e->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    const int k = e->key();
    if (plain && (k == Qt::Key_Space || k == Qt::Key_Return || k == Qt::Key_Enter)) {
      e->accept();
      if (!e->isAutoRepeat()) QDesktopServices::openUrl(QUrl(QString::fromLatin1(kWebsite)));
      return;
    }
    QLabel::keyPressEvent(e);
  }
  void focusInEvent(QFocusEvent* e) override {
    update();
    QLabel::focusInEvent(e);
  }
  void focusOutEvent(QFocusEvent* e) override {
    update();
    QLabel::focusOutEvent(e);
  }
};

void set_text_style(QWidget* label, int pixel_size, int weight, const QColor& colour) {
  QFont f("SF Pro Text");
  f.setPixelSize(pixel_size);
  f.setWeight(static_cast<QFont::Weight>(weight));
  label->setFont(f);
  QPalette p = label->palette();
  p.setColor(QPalette::WindowText, colour);
  label->setPalette(p);
}

}  // namespace

ShownVersion shown_version() {
  const orvel_updater::AppVersion v = orvel_updater::version::current();
  return {QString::fromStdString(v.version.text()), v.build};
}

AboutView::AboutView(QWidget* parent) : View(parent) {
  setObjectName("about-view");
  setFocusPolicy(Qt::StrongFocus);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(28, 52, 28, 24);
  column->setSpacing(8);
  column->setAlignment(Qt::AlignTop | Qt::AlignHCenter);

  QWidget* logo = brand::logo(64, this);
  logo->setObjectName("about-logo");
  column->addWidget(logo, 0, Qt::AlignHCenter);
  name_ = new selectable::SelectableText(QStringLiteral("Glimara"), this);
  name_->setObjectName("about-name");
  column->addWidget(name_, 0, Qt::AlignHCenter);
  version_ = new selectable::SelectableText({}, this);
  version_->setObjectName("about-version");
  column->addWidget(version_, 0, Qt::AlignHCenter);

  auto* details = new QWidget(this);
  details->setObjectName("about-details");
  auto* rows = new QVBoxLayout(details);
  rows->setContentsMargins(0, 8, 0, 0);
  rows->setSpacing(10);
  auto* row = new QWidget(details);
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(16);
  website_label_ = new selectable::SelectableText({}, row);
  website_label_->setObjectName("about-website-label");
  website_ = new LinkLabel(QString::fromLatin1(kWebsite), row);
  website_->setObjectName("about-website");
  website_->setCursor(Qt::PointingHandCursor);
  website_->installEventFilter(this);
  line->addWidget(website_label_, 0, Qt::AlignVCenter);
  line->addStretch(1);
  line->addWidget(website_, 0, Qt::AlignVCenter);
  rows->addWidget(row);
  column->addWidget(details);
  column->addStretch(1);

  if (AppState* s = state::app_state_if_any()) follow(s, StateChange::Settings | StateChange::Appearance);
  locale_hook_ = i18n::observe_locale([this](const i18n::LocaleGlobal&) { sync(); });
  sync();
}

AboutView::~AboutView() { i18n::remove_hook(locale_hook_); }

void AboutView::sync() {
  const theme::ThemePalette pal = current_palette();
  set_text_style(name_, 18, 600, theme::to_qcolor(pal.text_primary));
  set_text_style(version_, 12, 400, theme::to_qcolor(pal.text_secondary));
  set_text_style(website_label_, 12, 400, theme::to_qcolor(pal.text_secondary));
  set_text_style(website_, 12, 400, theme::to_qcolor(pal.accent));
  const ShownVersion v = shown_version();
  version_->set_text(
      i18n::t_version_build("about-version", v.version.toStdString(), std::to_string(v.build)));
  website_label_->set_text(i18n::t("about-website"));
  website_->setAccessibleName(i18n::t("about-website"));
  if (QWidget* w = window(); w && w != this) w->setWindowTitle(i18n::t("menu-about"));
  update();
}

void AboutView::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    window()->close();
    return;
  }
  View::keyPressEvent(event);
}

void AboutView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), theme::to_qcolor(current_palette().window_bg));
}

bool AboutView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == website_ && event->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    QDesktopServices::openUrl(QUrl(QString::fromLatin1(kWebsite)));
    return true;
  }
  return View::eventFilter(watched, event);
}

AboutView* open_about() {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    auto* frame = qobject_cast<WindowFrame*>(top);
    // A closed window lingers until its deferred deletion: it is gone.
    if (!frame || !frame->isVisible()) continue;
    if (auto* about = qobject_cast<AboutView*>(frame->view())) {
      native::force_window_front(frame);
      return about;
    }
  }
  WindowOptions o;
  o.title = i18n::t("menu-about");
  o.min_size = QSize(320, 320);
  o.focus = true;
  o.show = true;
  o.movable = true;
  o.resizable = false;
  o.minimizable = false;
  o.kind = WindowKind::Normal;
  o.background = WindowBackground::Opaque;
  // 320 x 320 whatever the content asks for, centred on its screen each
  // time a new one opens.
  const QSize size(320, 320);
  o.size = size;
  AboutView* view = open_window(std::make_unique<AboutView>(), o);
  if (!view) {
    std::fprintf(stderr, "Could not open the About window: %s\n", last_window_error().c_str());
    return nullptr;
  }
  resize_window(view, size);
  view->setFocus();
  return view;
}

}  // namespace orvel_ui::windows
