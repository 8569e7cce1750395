// The output size section of the background tab: the size group tabs, the
// size chips of the active group, the width and height fields and the swap
// button.
#include <QtGui/QFontDatabase>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QLineEdit>

#include "ui/i18n/manager.hpp"
#include "ui/windows/shot_annotate/bg_widgets.hpp"
#include "ui/windows/shot_annotate/input.hpp"
#include "ui/windows/shot_annotate/shot_annotate.hpp"

namespace orvel_ui::windows::shot_annotate {

using namespace orvel_app::annotate;
using orvel_app::look::OutputSizeSide;
using widgets::Icon;

namespace {

namespace look = orvel_app::look;

constexpr Icon kGroupIcons[5] = {Icon::Monitor, Icon::DeviceMobile, Icon::DeviceTablet, Icon::AndroidLogo,
                                 Icon::Laptop};

// A size field: digits only; Return commits, Escape drops, leaving commits.
class SizeField : public QLineEdit {
 public:
  SizeField(QWidget* parent, EditorModel& m, OutputSizeSide side) : QLineEdit(parent), m_(m), side_(side) {
    setObjectName(side == OutputSizeSide::Width ? "shot-out-w" : "shot-out-h");
    setAlignment(Qt::AlignCenter);
    // At most five digits: no output side reaches 100000 px.
    setMaxLength(kMaxDigits);
    connect(this, &QLineEdit::textEdited, this, [this](const QString& text) {
      const QString digits = QString::fromStdString(look::digits_only(text.toStdString())).left(kMaxDigits);
      if (digits != text) setText(digits);
      editing_ = true;
    });
    connect(this, &QLineEdit::returnPressed, this, [this] { commit(); });
  }
  bool editing() const { return editing_; }
  void show_value(const QString& text) {
    if (!editing_ && this->text() != text) setText(text);
  }
  void commit() {
    if (!editing_) return;
    editing_ = false;
    commit_typed_output_size(m_, side_, text().toStdString());
  }

 protected:
  static constexpr int kMaxDigits = 5;

  void keyPressEvent(QKeyEvent* e) override {
    if (is_window_chord(*e)) {
      e->ignore();
      return;
    }
    if (e->key() == Qt::Key_Escape && editing_) {
      editing_ = false;
      // The keys go back to the editor: a focus merely cleared would leave
      // the window's keys with no one until the next click.
      ShotAnnotateView* view = nullptr;
      for (QWidget* p = parentWidget(); p && !view; p = p->parentWidget()) {
        view = qobject_cast<ShotAnnotateView*>(p);
      }
      if (view) {
        view->setFocus(Qt::OtherFocusReason);
      } else {
        clearFocus();
      }
      m_.mark(kDirtyPanels);
      m_.notify();
      return;
    }
    QLineEdit::keyPressEvent(e);
  }
  void focusInEvent(QFocusEvent* e) override {
    QLineEdit::focusInEvent(e);
    // The field opens on the side's number, not on "Auto".
    const auto& s = m_.look.output_size;
    const uint32_t v = !s ? 0 : side_ == OutputSizeSide::Width ? s->width : s->height;
    setText(v ? QString::number(v) : QString());
    editing_ = true;
  }
  void focusOutEvent(QFocusEvent* e) override {
    QLineEdit::focusOutEvent(e);
    commit();
  }

 private:
  EditorModel& m_;
  OutputSizeSide side_;
  bool editing_ = false;
};

}  // namespace

OutputSizeSection::OutputSizeSection(QWidget* column, ShotAnnotateView& view) : view_(view) {
  EditorModel& m = view.model();
  const auto groups = look::output_size_groups();
  for (size_t g = 0; g < groups.size(); ++g) {
    auto* tab = new EditorButton(column, QStringLiteral("shot-out-tab%1").arg(g), kGroupIcons[g % 5],
                                 [&m, group = groups[g].group] { choose_output_size_group(m, group); });
    tab->set_bordered(true, false);
    tabs_.push_back(tab);
    std::vector<PaintBox*> chips;
    for (const look::OutputSizePreset& preset : groups[g].presets) {
      const look::OutputSizePreset* pp = &preset;
      auto* chip = new PaintBox(
          column,
          "chip-" +
              QString::fromLatin1(preset.label_id.data(), static_cast<qsizetype>(preset.label_id.size())),
          [&m, pp](QPainter& p, const QRectF& box, bool hovered) {
            const EditorPalette pal = EditorPalette::current();
            const bool on = output_size_chip_active(m.look, *pp);
            p.setPen(QPen(on ? pal.accent : pal.border, 1));
            p.setBrush(on ? pal.accent_soft : hovered ? pal.hover : QColor(Qt::transparent));
            p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
            QFont f = p.font();
            f.setPixelSize(11);
            p.setFont(f);
            p.setPen(pal.text);
            p.drawText(box.adjusted(10, 0, -6, 0), Qt::AlignLeft | Qt::AlignVCenter, i18n::t(pp->label_id));
            if (pp->size) {
              QFont mono("SF Mono");
              mono.setStyleHint(QFont::Monospace);
              mono.setPixelSize(9);
              p.setFont(mono);
              p.setPen(pal.text3);
              p.drawText(box.adjusted(10, 0, -8, 0), Qt::AlignRight | Qt::AlignVCenter,
                         QStringLiteral("%1 \u00D7 %2").arg(pp->size->width).arg(pp->size->height));
            }
          },
          [&m, pp] { choose_output_size(m, pp->size); });
      chips.push_back(chip);
    }
    chips_.push_back(std::move(chips));
  }
  width_ = new SizeField(column, m, OutputSizeSide::Width);
  height_ = new SizeField(column, m, OutputSizeSide::Height);
  times_ = new PaintBox(
      column, "shot-out-times",
      [](QPainter& p, const QRectF& box, bool) {
        QFont f = p.font();
        f.setPixelSize(11);
        p.setFont(f);
        p.setPen(EditorPalette::current().text3);
        p.drawText(box, Qt::AlignCenter, QStringLiteral("\u00D7"));
      },
      nullptr);
  swap_ = new EditorButton(column, "shot-out-swap", Icon::ArrowClockwise, [&m] { swap_output_size(m); });
  swap_->set_box(26, 26, 6, 12);
  swap_->set_bordered(true, false);
}

void OutputSizeSection::lay_out(PanelColumn& column, std::vector<QWidget*>& shown) {
  const EditorPalette& pal = column.palette();
  const EditorModel& m = view_.model();
  column.section_label(i18n::t("shot-bg-output-size"));
  const auto groups = look::output_size_groups();
  std::vector<QWidget*> tabs;
  for (size_t g = 0; g < tabs_.size(); ++g) {
    EditorButton* t = tabs_[g];
    t->set_colours(pal);
    t->set_label(i18n::t(groups[g].label_id));
    t->set_active(m.look.output_size_group == g);
    t->set_box(0, 28, 6, 14);
    tabs.push_back(t);
  }
  column.wrap_row(tabs, 28, 4);
  shown.insert(shown.end(), tabs.begin(), tabs.end());
  const size_t active = std::min<size_t>(m.look.output_size_group, chips_.size() - 1);
  std::vector<QWidget*> chips;
  for (PaintBox* c : chips_[active]) {
    c->update();
    chips.push_back(c);
  }
  for (QWidget* c : chips) {
    column.place(c, 24);
    column.space(4 - PanelColumn::kGap);
  }
  column.space(PanelColumn::kGap - 4);
  shown.insert(shown.end(), chips.begin(), chips.end());

  const auto& size = m.look.output_size;
  const QString autotext = i18n::t("shot-value-auto");
  auto* w = static_cast<SizeField*>(width_);
  auto* h = static_cast<SizeField*>(height_);
  w->show_value(size && size->width ? QString::number(size->width) : autotext);
  h->show_value(size && size->height ? QString::number(size->height) : autotext);
  const QString style =
      QStringLiteral(
          "QLineEdit { background: %1; color: %2; border: 1px solid %3; border-radius: 6px; "
          "font-size: 11px; } QLineEdit:focus { border-color: %4; }")
          .arg(pal.surface.name(QColor::HexArgb), pal.text.name(), pal.border.name(QColor::HexArgb),
               pal.accent.name());
  if (w->styleSheet() != style) {
    w->setStyleSheet(style);
    h->setStyleSheet(style);
  }
  swap_->set_colours(pal);
  swap_->set_tip(i18n::t("shot-bg-size-swap"));
  swap_->set_enabled_look(size.has_value());
  const int y = column.next_y();
  w->setGeometry(PanelColumn::kPad, y, 64, 26);
  h->setGeometry(PanelColumn::kPad + 64 + 20, y, 64, 26);
  times_->setGeometry(PanelColumn::kPad + 64, y, 20, 26);
  swap_->move(PanelColumn::kPad + 64 + 20 + 64 + 8, y);
  for (QWidget* x : {static_cast<QWidget*>(w), static_cast<QWidget*>(h), static_cast<QWidget*>(times_),
                     static_cast<QWidget*>(swap_)}) {
    x->show();
    shown.push_back(x);
  }
  column.space(26 + PanelColumn::kGap);
  column.small_label(i18n::t("shot-bg-output-auto"));
}

}  // namespace orvel_ui::windows::shot_annotate
