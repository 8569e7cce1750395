#include "ui/windows/shot_annotate/side_panel.hpp"

#include <QtCore/QTimer>
#include <QtGui/QFontDatabase>
#include <QtGui/QFontMetricsF>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <cmath>

#include "app/annotate/look_edit.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/theme/scroll_bar.hpp"
#include "ui/windows/shot_annotate/panel_blocks.hpp"
#include "ui/windows/shot_annotate/shot_annotate.hpp"

namespace orvel_ui::windows::shot_annotate {

using orvel_app::annotate::EditorModel;
using orvel_app::annotate::PropsTab;
using widgets::Icon;

namespace {

QFont font_px(const QWidget* w, int px, int weight = 400) {
  QFont f = w->font();
  f.setPixelSize(px);
  f.setWeight(static_cast<QFont::Weight>(weight));
  return f;
}

struct TabButton {
  PropsTab tab;
  const char* label;
  Icon icon;
};

// Top to bottom.
constexpr std::array<TabButton, 5> kTabs{{
    {PropsTab::Annotate, "shot-props-tab-annotate", Icon::PencilSimple},
    {PropsTab::Background, "shot-props-tab-background", Icon::Gradient},
    {PropsTab::ThreeD, "shot-props-tab-3d", Icon::Cube},
    {PropsTab::Watermark, "shot-props-tab-watermark", Icon::Stamp},
    {PropsTab::Transform, "shot-props-tab-transform", Icon::ArrowClockwise},
}};

}  // namespace

// ---- slider -------------------------------------------------------------------

PanelSlider::PanelSlider(QWidget* parent, const QString& id, std::function<void(float)> live,
                         std::function<void()> commit)
    : QWidget(parent),
      live_(std::move(live)),
      commit_(std::move(commit)),
      palette_(EditorPalette::current()) {
  setObjectName(id);
  setFixedHeight(24);
  setCursor(Qt::PointingHandCursor);
}

void PanelSlider::set_fraction(float f) {
  f = std::clamp(f, 0.0f, 1.0f);
  if (f == fraction_) return;
  fraction_ = f;
  update();
}

float PanelSlider::fraction_at(qreal x) const {
  if (width() <= 1) return 0.0f;
  return std::clamp(static_cast<float>(x / width()), 0.0f, 1.0f);
}

void PanelSlider::step_to(float f) {
  f = std::clamp(f, 0.0f, 1.0f);
  // A held knob follows the pointer; a step that changes nothing is no edit.
  if (held_ || f == fraction_) return;
  set_fraction(f);
  if (live_) live_(fraction_);
  if (commit_) commit_();
}

void PanelSlider::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paint_slider(p, size(), fraction_, palette_);
}

void PanelSlider::mousePressEvent(QMouseEvent* e) {
  e->accept();
  if (e->button() != Qt::LeftButton) return;
  held_ = true;
  // Every later move and the release come here, wherever the pointer goes.
  grabMouse();
  set_fraction(fraction_at(e->position().x()));
  if (live_) live_(fraction_);
}

void PanelSlider::mouseMoveEvent(QMouseEvent* e) {
  e->accept();
  if (!held_) return;
  const float f = fraction_at(e->position().x());
  if (f == fraction_) return;
  fraction_ = f;
  if (live_) live_(fraction_);
  // A look slider's motion shows its knob with its picture: painted at
  // once, the knob and the panel beneath it kept the window's thread busy
  // just as the compose handed its first rows to a helper, which then
  // waited for a core behind the compose itself. The editor syncs after
  // this event (a call queued before this one) and says then whether a
  // picture is coming; if none is, the knob is painted straight away.
  knob_waits_ = true;
  QTimer::singleShot(0, this, [this] {
    const ShotAnnotateView* view = nullptr;
    for (const QWidget* w = parentWidget(); w != nullptr && view == nullptr; w = w->parentWidget())
      view = dynamic_cast<const ShotAnnotateView*>(w);
    if (view == nullptr || !view->panel_waits_for_picture()) show_knob();
  });
}

void PanelSlider::show_knob() {
  if (std::exchange(knob_waits_, false)) update();
}

void PanelSlider::mouseReleaseEvent(QMouseEvent* e) {
  e->accept();
  if (e->button() != Qt::LeftButton || !held_) return;
  held_ = false;
  releaseMouse();
  show_knob();
  // Committed wherever the button comes up: the value shown is the value set.
  if (commit_) commit_();
}

// ---- a tab's column -------------------------------------------------------------

PanelColumn::PanelColumn(ShotAnnotateView& view, QWidget* parent, const char* id)
    : QWidget(parent), palette_(EditorPalette::current()), view_(view) {
  setObjectName(id);
}

void PanelColumn::begin_layout(const EditorPalette& palette) {
  palette_ = palette;
  laid_out_width_ = width();
  texts_.clear();
  y_ = kPad;
}

void PanelColumn::section_label(const QString& text, const QString& right) {
  texts_.push_back({text, right, QRect(kPad, y_, inner_width(), 15), TextRole::Section});
  y_ += 15 + kGap;
}

void PanelColumn::hint(const QString& text) {
  const QRectF bounds = QFontMetricsF(font_px(this, 11))
                            .boundingRect(QRectF(0, 0, inner_width(), 10000), Qt::TextWordWrap, text);
  const int h = static_cast<int>(std::ceil(bounds.height()));
  texts_.push_back({text, {}, QRect(kPad, y_, inner_width(), h), TextRole::Hint});
  y_ += h + kGap;
}

void PanelColumn::small_label(const QString& text, int px) {
  texts_.push_back({text, QString::number(px), QRect(kPad, y_, inner_width(), px + 4), TextRole::Small});
  y_ += px + 4 + kGap;
}

void PanelColumn::row(const std::vector<QWidget*>& items, int height, int gap) {
  const int n = static_cast<int>(items.size());
  if (n == 0) return;
  const int w = (inner_width() - gap * (n - 1)) / n;
  for (int i = 0; i < n; ++i) {
    items[i]->setGeometry(kPad + i * (w + gap), y_, w, height);
    items[i]->show();
  }
  y_ += height + kGap;
}

void PanelColumn::wrap_row(const std::vector<QWidget*>& items, int height, int gap) {
  if (items.empty()) return;
  int x = kPad;
  for (QWidget* item : items) {
    const int w = std::min(item->width(), inner_width());
    if (x > kPad && x + w > kPad + inner_width()) {
      x = kPad;
      y_ += height + gap;
    }
    item->setGeometry(x, y_, w, height);
    item->show();
    x += w + gap;
  }
  y_ += height + kGap;
}

void PanelColumn::place(QWidget* w, int height) {
  w->setGeometry(kPad, y_, inner_width(), height);
  w->show();
  y_ += height + kGap;
}

void PanelColumn::end_layout() {
  // The last gap becomes the bottom padding.
  setMinimumHeight(std::max(0, y_ - kGap + kPad));
  update();
}

void PanelColumn::resizeEvent(QResizeEvent*) {
  // The scroll bar coming or going changes the width the items were laid
  // out for.
  if (width() != laid_out_width_ && isVisible()) sync(palette_);
}

void PanelColumn::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::TextAntialiasing);
  for (const Text& t : texts_) {
    switch (t.role) {
      case TextRole::Section:
        p.setFont(font_px(this, 11, 500));
        p.setPen(palette_.text2);
        p.drawText(t.rect, Qt::AlignLeft | Qt::AlignVCenter, t.text);
        if (!t.right.isEmpty()) {
          QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
          mono.setPixelSize(11);
          p.setFont(mono);
          p.drawText(t.rect, Qt::AlignRight | Qt::AlignVCenter, t.right);
        }
        break;
      case TextRole::Hint:
        p.setFont(font_px(this, 11));
        p.setPen(palette_.text2);
        p.drawText(t.rect, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, t.text);
        break;
      case TextRole::Small:
        p.setFont(font_px(this, t.right.toInt()));
        p.setPen(palette_.text3);
        p.drawText(t.rect, Qt::AlignLeft | Qt::AlignVCenter, t.text);
        break;
    }
  }
}

// A press on the panel's empty space is not a press on the canvas behind.
void PanelColumn::mousePressEvent(QMouseEvent* e) { e->accept(); }

// ---- the panel ----------------------------------------------------------------------

SidePanel::SidePanel(ShotAnnotateView& view)
    : QWidget(&view), view_(view), palette_(EditorPalette::current()) {
  setObjectName("shot-props-panel");
  setFixedWidth(kWidth);
  // The panels' style edits reach the settings through these.
  install_style_hooks(view);
  for (size_t i = 0; i < kTabs.size(); ++i) {
    const TabButton& t = kTabs[i];
    auto* b = new EditorButton(this, QStringLiteral("props-tab%1").arg(static_cast<int>(t.tab)), t.icon,
                               [this, tab = t.tab] { choose_tab(tab); });
    b->set_box(28, 28, 8, 15);
    tabs_[i] = b;
  }
  scroll_ = new QScrollArea(this);
  scroll_->setObjectName("shot-props-scroll");
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scroll_->setWidgetResizable(true);
  scroll_->viewport()->setAutoFillBackground(false);
  scroll_->setStyleSheet("QScrollArea { background: transparent; }");
}

PanelColumn& SidePanel::content(Content c) {
  PanelColumn*& slot = contents_[static_cast<size_t>(c)];
  if (!slot) {
    switch (c) {
      case Content::Props:
        slot = make_annotate_props(view_, this);
        break;
      case Content::ImageOverlay:
        slot = make_image_overlay_panel(view_, this);
        break;
      case Content::Background:
        slot = make_background_panel(view_, this);
        break;
      case Content::Watermark:
        slot = make_watermark_panel(view_, this);
        break;
      case Content::ThreeD:
        slot = make_3d_panel(view_, this);
        break;
      case Content::Transform:
      case Content::Count:
        slot = make_transform_panel(view_, this);
        break;
    }
    slot->hide();
  }
  return *slot;
}

SidePanel::Content SidePanel::shown() const {
  const EditorModel& m = view_.model();
  switch (m.props_tab) {
    case PropsTab::Background:
      return Content::Background;
    case PropsTab::Annotate:
      return m.selected_overlay ? Content::ImageOverlay : Content::Props;
    case PropsTab::Transform:
      return Content::Transform;
    case PropsTab::Watermark:
      return Content::Watermark;
    case PropsTab::ThreeD:
      return Content::ThreeD;
  }
  return Content::Props;
}

void SidePanel::choose_tab(PropsTab tab) {
  EditorModel& m = view_.model();
  // Leaving a tab ends what was being typed in it.
  if (tab != m.props_tab && current_ != Content::Count) content(current_).leave();
  m.props_tab = tab;
  // A focus pick armed or a 3D drag does not outlive the 3D tab.
  if (tab != PropsTab::ThreeD) orvel_app::annotate::leave_3d_tab(m);
  m.mark(orvel_app::annotate::kDirtyPanels);
  m.notify();
}

void SidePanel::sync(const EditorPalette& palette) {
  palette_ = palette;
  for (size_t i = 0; i < kTabs.size(); ++i) {
    EditorButton* b = tabs_[i];
    b->set_colours(palette);
    b->set_active(kTabs[i].tab == view_.model().props_tab);
    b->set_tip(i18n::t(kTabs[i].label));
    b->setGeometry(1 + (kStripWidth - 1 - 28) / 2, 10 + static_cast<int>(i) * (28 + 6), 28, 28);
  }
  scroll_->setGeometry(kStripWidth + 1, 0, width() - kStripWidth - 1, height());
  const Content want = shown();
  PanelColumn& column = content(want);
  if (want != current_) {
    // The scroll area owns the shown column; the others wait hidden here.
    if (current_ != Content::Count) {
      PanelColumn& old = content(current_);
      scroll_->takeWidget();
      old.setParent(this);
      old.hide();
    }
    current_ = want;
    scroll_->setWidget(&column);
    // The scroll area would fill the column with the platform's window
    // colour; the panel paints its own background behind it.
    column.setAutoFillBackground(false);
    scroll_->verticalScrollBar()->setValue(0);
    column.show();
  }
  column.sync(palette);
  theme::style_scroll_bar(scroll_->verticalScrollBar(), palette.border_strong, palette.text3);
  sync_key_ring();
  update();
}

void SidePanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), palette_.bg);
  p.fillRect(QRect(0, 0, 1, height()), palette_.border);
  p.fillRect(QRect(1, 0, kStripWidth - 1, height()), palette_.surface);
  p.fillRect(QRect(kStripWidth, 0, 1, height()), palette_.border);
}

}  // namespace orvel_ui::windows::shot_annotate
