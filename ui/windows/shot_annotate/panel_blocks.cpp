#include "ui/windows/shot_annotate/panel_blocks.hpp"

#include <QtGui/QFontMetricsF>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <algorithm>
#include <cmath>

#include "app/annotate/colour_targets.hpp"
#include "app/annotate/style_edit.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/widgets/swatch.hpp"
#include "ui/windows/shot_annotate/bg_widgets.hpp"
#include "ui/windows/shot_annotate/colour_panel.hpp"
#include "ui/windows/shot_annotate/input.hpp"
#include "ui/windows/shot_annotate/shot_annotate.hpp"

namespace orvel_ui::windows::shot_annotate {

namespace annotate = orvel_app::annotate;

namespace {

const QColor kLightRing(0xC8, 0xC8, 0xC8);

QColor rgb_colour(uint32_t rgb) { return QColor((rgb >> 16) & 0xff, (rgb >> 8) & 0xff, rgb & 0xff); }

QFont font_px(const QWidget* w, int px, int weight = 400) {
  QFont f = w->font();
  f.setPixelSize(px);
  f.setWeight(static_cast<QFont::Weight>(weight));
  return f;
}

}  // namespace

// ---- swatches ---------------------------------------------------------------------

Swatch::Swatch(QWidget* parent, const QString& id, Kind kind, std::function<void()> press)
    : QWidget(parent), kind_(kind), press_(std::move(press)), palette_(EditorPalette::current()) {
  setObjectName(id);
  setFixedSize(kSize, kSize);
  setCursor(Qt::PointingHandCursor);
}

void Swatch::set_fill(std::optional<QColor> fill, bool light) {
  if (fill_ == fill && light_ == light) return;
  fill_ = fill;
  light_ = light;
  update();
}

void Swatch::set_marked(bool marked) {
  if (marked_ == marked) return;
  marked_ = marked;
  update();
}

void Swatch::set_colours(const EditorPalette& p) {
  if (palette_ == p) return;
  palette_ = p;
  update();
}

void Swatch::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box(0, 0, kSize, kSize);
  switch (kind_) {
    case Kind::Fixed: {
      // The 2 px ring lies inside the 18 px circle. The swatches sit on the
      // panel's window colour.
      const QColor ring = marked_ ? palette_.text : light_ ? kLightRing : palette_.border;
      widgets::paint_swatch(p, box, fill_.value_or(QColor(0x88, 0x88, 0x88)), ring, palette_.bg);
      break;
    }
    case Kind::None: {
      QPainterPath clip;
      clip.addEllipse(box);
      p.save();
      p.setClipPath(clip);
      paint_checkerboard(p, box);
      p.restore();
      p.setPen(QPen(widgets::swatch_ring(marked_ ? palette_.text : palette_.border, palette_.bg), 2));
      p.setBrush(Qt::NoBrush);
      p.drawEllipse(box.adjusted(1, 1, -1, -1));
      break;
    }
    case Kind::Custom: {
      // 2 px, as the others: a 1 px outline is smeared over two pixels at
      // half strength and fades into the panel.
      p.setPen(QPen(widgets::swatch_ring(marked_ ? palette_.accent : palette_.border, palette_.bg), 2));
      p.setBrush(fill_.value_or(palette_.hover));
      p.drawEllipse(box.adjusted(1, 1, -1, -1));
      if (!fill_) {
        widgets::paint_icon(p, QRectF((kSize - 10) / 2.0, (kSize - 10) / 2.0, 10, 10), widgets::Icon::Plus,
                            palette_.text2);
      }
      break;
    }
  }
}

void Swatch::mousePressEvent(QMouseEvent* e) {
  e->accept();
  if (e->button() == Qt::LeftButton && press_) press_();
}

SwatchBlock::SwatchBlock(ShotAnnotateView& view, QWidget* parent, ColorTarget target)
    : QWidget(parent), view_(view), target_(target) {
  setObjectName(QString::fromStdString(annotate::color_target_prefix(target) + "swatches"));
  setFixedHeight(kHeight);
  setMinimumWidth(kMinWidth);
  resize(kWidth, kHeight);
  for (size_t i = 0; i < fixed_.size(); ++i) {
    const std::string_view c = annotate::SWATCH_COLORS[i];
    auto* s =
        new Swatch(this, QString::fromStdString(annotate::color_target_element_id(target, c)),
                   Swatch::Kind::Fixed, [this, c] { annotate::set_target_color(view_.model(), target_, c); });
    s->set_fill(rgb_colour(annotate::hex_rgb(c)), annotate::swatch_is_light(c));
    s->setAccessibleName(QString::fromLatin1(c.data(), static_cast<qsizetype>(c.size())));
    fixed_[i] = s;
  }
  none_ = new Swatch(this, QString::fromStdString(annotate::color_target_none_id(target)), Swatch::Kind::None,
                     [this] { annotate::clear_target_color(view_.model(), target_); });
  custom_ = new Swatch(this, QString::fromStdString(annotate::color_target_custom_id(target)),
                       Swatch::Kind::Custom, [this] { open_colour_dialog(view_, target_); });
  resizeEvent(nullptr);
}

int SwatchBlock::gap_for(int width) { return std::clamp((width - 9 * Swatch::kSize) / 8, kMinGap, kGap); }

void SwatchBlock::resizeEvent(QResizeEvent*) {
  // Eight fixed colours a row, then the none swatch over the custom one;
  // the rows stay 6 px apart whatever the width.
  const int dx = Swatch::kSize + gap_for(width());
  const int dy = Swatch::kSize + kGap;
  for (size_t i = 0; i < fixed_.size(); ++i) {
    fixed_[i]->move(static_cast<int>(i % 8) * dx, static_cast<int>(i / 8) * dy);
  }
  none_->move(8 * dx, 0);
  custom_->move(8 * dx, dy);
}

void place_swatches(PanelColumn& column, SwatchBlock* block, const std::string& text, bool none) {
  block->set_color(text, none, column.palette());
  block->setGeometry(PanelColumn::kPad, column.next_y(), std::min(SwatchBlock::kWidth, column.inner_width()),
                     SwatchBlock::kHeight);
  block->show();
  column.space(SwatchBlock::kHeight + PanelColumn::kGap);
}

void SwatchBlock::set_color(const std::string& text, bool none, const EditorPalette& palette) {
  const annotate::SwatchMarks marks = annotate::swatch_marks(view_.model(), target_, text, none);
  for (size_t i = 0; i < fixed_.size(); ++i) {
    fixed_[i]->set_colours(palette);
    fixed_[i]->set_marked(marks.selected == i);
  }
  none_->set_colours(palette);
  none_->set_marked(none);
  none_->setToolTip(i18n::t("shot-bg-transparent"));
  none_->setAccessibleName(none_->toolTip());
  custom_->set_colours(palette);
  custom_->set_marked(marks.custom || marks.panel_open);
  custom_->set_fill(marks.custom_rgb ? std::optional<QColor>(rgb_colour(*marks.custom_rgb)) : std::nullopt,
                    false);
  custom_->setToolTip(i18n::t("shot-props-custom-color"));
  custom_->setAccessibleName(custom_->toolTip());
}

// ---- sliders ------------------------------------------------------------------------

PanelSlider* make_prop_slider(ShotAnnotateView& view, QWidget* parent, PropSlider kind) {
  return new PanelSlider(
      parent, QStringLiteral("shot-slider%1").arg(static_cast<int>(kind)),
      [&view, kind](float t) { annotate::set_prop_slider(view.model(), kind, t); },
      [&view, kind] { annotate::commit_prop_slider(view.model(), kind); });
}

QString prop_slider_readout_text(PropSlider kind, float value) {
  const std::optional<std::string> text = annotate::prop_slider_readout(kind, value);
  return text ? QString::fromStdString(*text) : i18n::t("shot-value-auto");
}

void place_slider_row(PanelColumn& column, PanelSlider* slider, const QString& label, PropSlider kind,
                      float value) {
  place_slider_row(column, slider, label, prop_slider_readout_text(kind, value),
                   annotate::prop_slider_knob(kind, value));
}

void place_slider_row(PanelColumn& column, PanelSlider* slider, const QString& label, const QString& readout,
                      float fraction) {
  column.section_label(label, readout);
  // The track sits 6 px under its label.
  column.space(6 - PanelColumn::kGap);
  slider->set_colours(column.palette());
  slider->setAccessibleName(label);
  // A held slider shows where the pointer is; the value follows it.
  if (!slider->held()) slider->set_fraction(fraction);
  column.place(slider, 24);
}

// ---- switch ---------------------------------------------------------------------------

namespace {

class SwitchKnob : public QWidget {
 public:
  SwitchKnob(QWidget* parent, const QString& id, std::function<void()> press)
      : QWidget(parent), press_(std::move(press)) {
    setObjectName(id);
    setFixedSize(34, 20);
    setCursor(Qt::PointingHandCursor);
  }
  void set_look(bool on, const EditorPalette& p) {
    on_ = on;
    palette_ = p;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(on_ ? palette_.accent : palette_.border_strong);
    p.drawRoundedRect(QRectF(rect()), 10, 10);
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(on_ ? width() - 18 : 2, 2, 16, 16));
  }
  void mousePressEvent(QMouseEvent* e) override {
    e->accept();
    if (e->button() == Qt::LeftButton && press_) press_();
  }

 private:
  std::function<void()> press_;
  EditorPalette palette_;
  bool on_ = false;
};

}  // namespace

SwitchRow::SwitchRow(QWidget* parent, const QString& id, std::function<void()> press)
    : QWidget(parent), palette_(EditorPalette::current()) {
  switch_ = new SwitchKnob(this, id, std::move(press));
}

void SwitchRow::set_state(const QString& text, bool on, const EditorPalette& palette) {
  text_ = text;
  on_ = on;
  palette_ = palette;
  static_cast<SwitchKnob*>(switch_)->set_look(on, palette);
  switch_->setAccessibleName(text);
  update();
}

void SwitchRow::resizeEvent(QResizeEvent*) { switch_->move(width() - switch_->width(), (height() - 20) / 2); }

void SwitchRow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setFont(font_px(this, 12));
  p.setPen(palette_.text);
  p.drawText(QRectF(0, 0, width() - 44, height()), Qt::AlignVCenter | Qt::AlignLeft, text_);
}

// ---- dropdowns ------------------------------------------------------------------------

class DropdownChip : public QWidget {
 public:
  DropdownChip(QWidget* parent, const QString& id, std::function<void()> press)
      : QWidget(parent), press_(std::move(press)), palette_(EditorPalette::current()) {
    setObjectName(id);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
  }
  void set_content(const QString& text, PreviewPainter preview, QSize size) {
    text_ = text;
    preview_ = std::move(preview);
    preview_size_ = size;
    setAccessibleName(text);
    update();
  }
  void set_look(const EditorPalette& p, bool open) {
    palette_ = p;
    open_ = open;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(open_ ? palette_.accent : palette_.border, 1));
    p.setBrush(underMouse() ? palette_.hover : palette_.surface);
    p.drawRoundedRect(box, 8, 8);
    qreal x = 10;
    if (preview_) {
      const QRectF r(x, (height() - preview_size_.height()) / 2.0, preview_size_.width(),
                     preview_size_.height());
      p.save();
      preview_(p, r, palette_.text);
      p.restore();
      x += preview_size_.width() + 6;
    }
    if (!text_.isEmpty()) {
      const QFont f = font_px(this, 12);
      p.setFont(f);
      p.setPen(palette_.text);
      const QRectF text_box(x, 0, width() - x - 26, height());
      p.drawText(text_box, Qt::AlignVCenter | Qt::AlignLeft,
                 QFontMetricsF(f).elidedText(text_, Qt::ElideRight, text_box.width()));
    }
    widgets::paint_icon(p, QRectF(width() - 22, (height() - 12) / 2.0, 12, 12), widgets::Icon::CaretDown,
                        palette_.text2);
  }
  void mousePressEvent(QMouseEvent* e) override {
    e->accept();
    if (e->button() == Qt::LeftButton && press_) press_();
  }

 private:
  std::function<void()> press_;
  EditorPalette palette_;
  QString text_;
  PreviewPainter preview_;
  QSize preview_size_;
  bool open_ = false;
};

namespace {

class DropdownRow : public QWidget {
 public:
  DropdownRow(QWidget* parent, PanelDropdown::Option option, const EditorPalette& palette)
      : QWidget(parent), option_(std::move(option)), palette_(palette) {
    setObjectName(option_.id);
    setToolTip(option_.label);
    setAccessibleName(option_.label);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
  }
  bool marked() const { return option_.marked; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink = option_.marked ? palette_.on_accent : palette_.text;
    if (option_.marked || underMouse()) {
      p.setPen(Qt::NoPen);
      p.setBrush(option_.marked ? palette_.accent : palette_.hover);
      p.drawRoundedRect(QRectF(rect()).adjusted(2, 1, -2, -1), 6, 6);
    }
    qreal x = 10;
    if (option_.preview) {
      const QSize s = option_.preview_size;
      const QRectF r(x, (height() - s.height()) / 2.0, s.width(), s.height());
      p.save();
      option_.preview(p, r, ink);
      p.restore();
      x += s.width() + 8;
    }
    const QFont f = font_px(this, 12);
    p.setFont(f);
    p.setPen(ink);
    p.drawText(QRectF(x, 0, width() - x - 8, height()), Qt::AlignVCenter | Qt::AlignLeft,
               QFontMetricsF(f).elidedText(option_.label, Qt::ElideRight, width() - x - 8));
  }
  void mousePressEvent(QMouseEvent* e) override {
    e->accept();
    if (e->button() == Qt::LeftButton && option_.choose) {
      // The choice closes the menu, which rebuilds the rows: run it after
      // this event has left the row.
      auto choose = option_.choose;
      QMetaObject::invokeMethod(
          parentWidget(), [choose] { choose(); }, Qt::QueuedConnection);
    }
  }

 private:
  PanelDropdown::Option option_;
  EditorPalette palette_;
};

}  // namespace

class DropdownMenu : public QScrollArea {
 public:
  DropdownMenu(QWidget* parent, const QString& id) : QScrollArea(parent), palette_(EditorPalette::current()) {
    setObjectName(id);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setWidgetResizable(false);
    inner_ = new QWidget;
    inner_->setObjectName(id + "-rows");
    setWidget(inner_);
    // The scroll area fills its widget with Qt's own window colour, a light
    // grey in any theme: the rows lie on the menu's surface instead.
    inner_->setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    setViewportMargins(1, 1, 1, 1);
  }
  void set_options(std::vector<PanelDropdown::Option> options) {
    options_ = std::move(options);
    dirty_ = true;
  }
  size_t count() const { return options_.size(); }
  void set_row_height(int px) {
    if (row_height_ == px) return;
    row_height_ = px;
    layout_rows();
  }
  void rebuild(const EditorPalette& palette) {
    palette_ = palette;
    if (!dirty_ && rows_.size() == options_.size()) return;
    dirty_ = false;
    for (QWidget* r : rows_) delete r;
    rows_.clear();
    for (const auto& o : options_) rows_.push_back(new DropdownRow(inner_, o, palette_));
    layout_rows();
  }
  void layout_rows() {
    const int w = std::max(0, viewport()->width());
    inner_->resize(w, static_cast<int>(rows_.size()) * row_height_);
    for (size_t i = 0; i < rows_.size(); ++i) {
      rows_[i]->setGeometry(0, static_cast<int>(i) * row_height_, w, row_height_);
      rows_[i]->show();
    }
  }
  // Brings the marked row into view when the menu opens.
  void reveal_marked() {
    for (size_t i = 0; i < rows_.size(); ++i) {
      if (static_cast<DropdownRow*>(rows_[i])->marked()) ensureWidgetVisible(rows_[i], 0, 0);
    }
  }

 protected:
  void resizeEvent(QResizeEvent* e) override {
    QScrollArea::resizeEvent(e);
    layout_rows();
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(viewport());
    p.fillRect(viewport()->rect(), palette_.surface);
  }
  bool viewportEvent(QEvent* e) override { return QScrollArea::viewportEvent(e); }
  void mousePressEvent(QMouseEvent* e) override { e->accept(); }

 private:
  EditorPalette palette_;
  QWidget* inner_ = nullptr;
  std::vector<PanelDropdown::Option> options_;
  std::vector<QWidget*> rows_;
  int row_height_ = PanelDropdown::kRowHeight;
  bool dirty_ = true;
};

PanelDropdown::PanelDropdown(ShotAnnotateView& view, QWidget* parent, const QString& id, uint8_t menu)
    : view_(view), id_(id), menu_(menu) {
  chip_ = new DropdownChip(parent, id + "-in", [this] {
    annotate::EditorModel& m = view_.model();
    const bool opening = m.open_menu != menu_;
    if (opening && on_open) on_open();
    annotate::toggle_menu(m, menu_);
  });
  menu_widget_ = new DropdownMenu(parent, id + "-menu");
  menu_widget_->hide();
}

void PanelDropdown::set_chip(const QString& text, PreviewPainter preview, QSize preview_size) {
  chip_->set_content(text, std::move(preview), preview_size);
}

void PanelDropdown::set_options(std::vector<Option> options) {
  menu_widget_->set_options(std::move(options));
}

bool PanelDropdown::open() const { return view_.model().open_menu == menu_; }

QWidget* PanelDropdown::chip() const { return chip_; }
QWidget* PanelDropdown::menu() const { return menu_widget_; }

int PanelDropdown::menu_height() const {
  const int n = static_cast<int>(menu_widget_->count());
  return n > kMaxRows ? (kMaxRows + 1) * row_height_ : n * row_height_;
}

void PanelDropdown::set_row_height(int px) {
  row_height_ = px;
  menu_widget_->set_row_height(px);
}

void PanelDropdown::sync(const EditorPalette& palette) {
  chip_->set_look(palette, open());
  if (open()) menu_widget_->rebuild(palette);
}

void PanelDropdown::place_menu(PanelColumn& column) {
  if (!open()) {
    menu_widget_->hide();
    return;
  }
  const bool was_hidden = menu_widget_->isHidden();
  // The menu hangs under its chip: half the usual gap above it.
  column.space(4 - PanelColumn::kGap);
  column.place(menu_widget_, menu_height() + 2);
  menu_widget_->raise();
  if (was_hidden) menu_widget_->reveal_marked();
}

// ---- hooks ----------------------------------------------------------------------------

void install_style_hooks(ShotAnnotateView& view) {
  annotate::StyleHooks& h = view.model().style_hooks;
  h.remember_tool_prefs = [&view] { view.remember_tool_prefs(); };
  h.measure = measure_text;
  h.remembered_watermark = [&view]() -> std::optional<orvel_app::ShotWatermark> {
    if (!view.app()) return std::nullopt;
    return view.app()->settings->screenshot.annotate_style_memory.watermark;
  };
  h.remember_watermark = [&view] {
    AppState* app = view.app();
    const auto& wm = view.model().look.watermark;
    if (!app || !wm) return;
    app->settings.change([&wm](orvel_app::settings::Settings& s) {
      auto& stored = s.screenshot.annotate_style_memory.watermark;
      if (stored == wm) return false;
      stored = wm;
      return true;
    });
  };
}

}  // namespace orvel_ui::windows::shot_annotate
