#include "ui/windows/shot_takeover/shot_takeover.hpp"

#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>
#include <functional>

#include "ui/i18n/manager.hpp"
#include "ui/theme/palette.hpp"

namespace orvel_ui::windows {
namespace {

using theme::to_qcolor;

class PillButton : public QWidget {
 public:
  PillButton(const QString& id, QString label, bool primary, std::function<void()> click, QWidget* parent)
      : QWidget(parent), label_(std::move(label)), primary_(primary), click_(std::move(click)) {
    setObjectName(id);
    setAccessibleName(label_);
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    QFont f("SF Pro Text");
    f.setPixelSize(13);
    if (primary_) f.setWeight(QFont::Medium);
    setFont(f);
    setFixedSize(static_cast<int>(QFontMetricsF(f).horizontalAdvance(label_) + 32 + 1), 32);
    setFocusPolicy(Qt::StrongFocus);
  }
  void press() {
    if (click_) click_();
  }
  void set_palette(const theme::ThemePalette& p) {
    pal_ = p;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const bool hover = underMouse();
    p.setBrush(to_qcolor(primary_ ? (hover ? pal_.accent_hover : pal_.accent)
                                  : (hover ? pal_.fill_control : pal_.fill_subtle)));
    p.drawRoundedRect(QRectF(rect()), 8, 8);
    if (hasFocus()) {
      // The button Return and Space press, for the keyboard's eyes.
      p.setPen(QPen(to_qcolor(primary_ ? pal_.text_primary : pal_.accent), 2));
      p.setBrush(Qt::NoBrush);
      p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 7, 7);
    }
    p.setPen(to_qcolor(primary_ ? pal_.on_accent : pal_.text_primary));
    p.drawText(rect(), Qt::AlignCenter, label_);
  }
  void focusInEvent(QFocusEvent* e) override {
    update();
    QWidget::focusInEvent(e);
  }
  void focusOutEvent(QFocusEvent* e) override {
    update();
    QWidget::focusOutEvent(e);
  }
  void keyPressEvent(QKeyEvent* e) override {
    if (e->key() == Qt::Key_Space && e->modifiers() == Qt::NoModifier) {
      e->accept();
      press();
      return;
    }
    QWidget::keyPressEvent(e);
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && click_) click_();
  }

 private:
  QString label_;
  bool primary_;
  std::function<void()> click_;
  theme::ThemePalette pal_ = theme::ThemePalette::dark();
};

}  // namespace

ShotTakeoverView::ShotTakeoverView(ShotPickerHost& host, QWidget* parent) : View(parent), host_(host) {
  setObjectName("shot-takeover");
  setWindowTitle(i18n::t("shot-takeover-title"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(24, 52, 24, 20);
  outer->setSpacing(16);
  title_ = new QLabel(i18n::t("shot-takeover-title"), this);
  body_ = new QLabel(i18n::t("shot-takeover-body"), this);
  hint_ = new QLabel(i18n::t("shot-takeover-input-hint"), this);
  for (QLabel* l : {title_, body_, hint_}) l->setWordWrap(true);
  QFont tf("SF Pro Text");
  tf.setPixelSize(18);
  tf.setWeight(QFont::DemiBold);
  title_->setFont(tf);
  QFont bf("SF Pro Text");
  bf.setPixelSize(13);
  body_->setFont(bf);
  QFont hf("SF Pro Text");
  hf.setPixelSize(12);
  hint_->setFont(hf);
  outer->addWidget(title_);
  outer->addWidget(body_);
  outer->addWidget(hint_);
  // The answer buttons keep to the bottom margin: the text above runs from
  // two to six lines with the language and the hint, and the window's height
  // is fixed, so the slack goes between text and buttons, not under them.
  outer->addStretch(1);
  auto* row = new QHBoxLayout;
  row->setSpacing(10);
  accept_ = new PillButton(
      "takeover-accept", i18n::t("shot-takeover-accept"), true, [this] { answer(true); }, this);
  keep_ = new PillButton(
      "takeover-keep", i18n::t("shot-takeover-keep"), false, [this] { answer(false); }, this);
  row->addWidget(accept_);
  row->addWidget(keep_);
  row->addStretch(1);
  outer->addLayout(row);
  setTabOrder(accept_, keep_);
  // The marked answer has the keyboard when the question opens.
  setFocusProxy(accept_);
  resize(420, 300);
  sync();
}

void ShotTakeoverView::sync() {
  const theme::ThemePalette pal = theme::palette_for(host_.settings().general.theme);
  const auto colour = [](QLabel* l, const theme::Rgba& c) {
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, to_qcolor(c));
    l->setPalette(p);
  };
  colour(title_, pal.text_primary);
  colour(body_, pal.text_secondary);
  colour(hint_, pal.warning);
  static_cast<PillButton*>(accept_)->set_palette(pal);
  static_cast<PillButton*>(keep_)->set_palette(pal);
  bool show_hint = false;
  if (host_.permission_snapshot().input_monitoring != orvel_capture::PermissionStatus::Granted) {
    show_hint =
        orvel_capture::permissions::probe_input_monitoring() != orvel_capture::PermissionStatus::Granted;
  }
  hint_->setVisible(show_hint);
  update();
}

bool ShotTakeoverView::hint_shown() const { return !hint_->isHidden(); }

void ShotTakeoverView::answer(bool take_over) {
  host_.apply_shot_takeover_choice(take_over);
  close();
}

void ShotTakeoverView::keyPressEvent(QKeyEvent* e) {
  const Qt::KeyboardModifiers mods = e->modifiers() & ~Qt::KeypadModifier;
  if (mods == Qt::NoModifier && (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter)) {
    e->accept();
    answer(!keep_->hasFocus());
    return;
  }
  if (mods == Qt::NoModifier && e->key() == Qt::Key_Escape) {
    e->accept();
    answer(false);
    return;
  }
  View::keyPressEvent(e);
}

void ShotTakeoverView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), to_qcolor(theme::palette_for(host_.settings().general.theme).window_bg));
}

}  // namespace orvel_ui::windows
