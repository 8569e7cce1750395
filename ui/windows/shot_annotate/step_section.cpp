#include "ui/windows/shot_annotate/step_section.hpp"

#include <QtGui/QFontMetricsF>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <array>
#include <cmath>
#include <memory>

#include "app/annotate/step_props.hpp"
#include "app/annotate/text_edit.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/text/textinput.hpp"
#include "ui/widgets/icon.hpp"
#include "ui/windows/shot_annotate/panel_blocks.hpp"
#include "ui/windows/shot_annotate/shot_annotate.hpp"
#include "ui/windows/shot_annotate/side_panel.hpp"
#include "ui/windows/shot_annotate/style_menus.hpp"
#include "ui/windows/shot_annotate/text_editing.hpp"

namespace orvel_ui::windows::shot_annotate {

namespace {

using orvel_app::StepNumberFormat;
using orvel_app::annotate::AnnotateTool;
using orvel_app::annotate::EditorModel;
using orvel_app::annotate::kMenuStepStyle;
using orvel_app::annotate::StepShape;

constexpr const char* kSectionId = "shot-step-section";

// The numbering chips in the order of StepNumberFormat; each reads its
// numbering's own first numbers ("1, 2, 3").
constexpr std::array<const char*, 5> kFormats{{
    "shot-step-format-decimal",
    "shot-step-format-upper-alpha",
    "shot-step-format-lower-alpha",
    "shot-step-format-upper-roman",
    "shot-step-format-lower-roman",
}};

// The label field: the selected step's label, or the buffer being typed
// with its caret and selection.
class LabelField : public QWidget {
 public:
  LabelField(QWidget* parent, ShotAnnotateView& view) : QWidget(parent), view_(view) {
    setObjectName("shot-step-label");
    setAccessibleName(i18n::t("shot-props-step-number"));
    setCursor(Qt::IBeamCursor);
  }
  EditorPalette palette;

 protected:
  QFont text_font() const {
    QFont f = font();
    f.setPixelSize(12);
    return f;
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const EditorModel& m = view_.model();
    const bool editing = m.step_label_edit && m.selected_layer && *m.selected_layer == m.step_label_layer;
    p.setPen(QPen(editing ? palette.accent : palette.border, 1));
    p.setBrush(palette.fill);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    const std::string text = orvel_app::annotate::step_label_text(m);
    const QFont f = text_font();
    const QFontMetricsF fm(f);
    p.setFont(f);
    const QString shown = QString::fromStdString(text);
    const qreal y0 = (height() - fm.height()) / 2.0;
    auto x_of = [&](size_t chars) {
      return 8 +
             fm.horizontalAdvance(QString::fromStdString(std::string(textinput::char_slice(text, 0, chars))));
    };
    if (editing && !m.input_selection.empty()) {
      const size_t a = std::min(m.input_selection.anchor, m.input_selection.head);
      const size_t b = std::max(m.input_selection.anchor, m.input_selection.head);
      QColor wash = palette.accent;
      wash.setAlpha(70);
      p.fillRect(QRectF(x_of(a), y0, x_of(b) - x_of(a), fm.height()), wash);
    }
    p.setPen(m.selected_layer ? palette.text : palette.text3);
    p.drawText(QRectF(8, 0, width() - 16, height()), Qt::AlignVCenter | Qt::AlignLeft, shown);
    if (editing) p.fillRect(QRectF(x_of(m.input_selection.head), y0, 1.5, fm.height()), palette.accent);
  }
  void mousePressEvent(QMouseEvent* e) override {
    e->accept();
    if (e->button() != Qt::LeftButton) return;
    press(e->position().x(), false);
  }
  void mouseDoubleClickEvent(QMouseEvent* e) override {
    e->accept();
    if (e->button() != Qt::LeftButton) return;
    press(e->position().x(), true);
  }

 private:
  void press(qreal x, bool dbl) {
    EditorModel& m = view_.model();
    view_.setFocus(Qt::MouseFocusReason);
    // The press places the caret at the nearest character boundary.
    const std::string text = orvel_app::annotate::step_label_text(m);
    const QFontMetricsF fm(text_font());
    const size_t n = utf8::count(text);
    size_t best = n;
    qreal best_d = 1e9;
    for (size_t i = 0; i <= n; ++i) {
      const qreal d = std::abs(
          8 + fm.horizontalAdvance(QString::fromStdString(std::string(textinput::char_slice(text, 0, i)))) -
          x);
      if (d < best_d) {
        best_d = d;
        best = i;
      }
    }
    m.input_selection = {best, best};
    m.caret_placed = true;
    orvel_app::annotate::begin_step_label_edit(m, dbl, editor_text_measure());
    m.caret_placed = false;
    update();
  }

  ShotAnnotateView& view_;
};

// The section's controls, kept by the column between syncs.
class StepSection : public QObject {
 public:
  explicit StepSection(PanelColumn& column) : QObject(&column), column_(column) {
    setObjectName(kSectionId);
    ShotAnnotateView& view = column.view();
    shape_ = std::make_unique<PanelDropdown>(view, &column, QStringLiteral("shot-step-dd"), kMenuStepStyle);
    shape_->chip()->hide();
    fill_ = chip("shot-step-fill", i18n::t("shot-props-fill"), [&view] {
      orvel_app::annotate::toggle_step_fill(view.model());
      view.remember_tool_prefs();
    });
    fill_->setObjectName("shot-step-fill");
    num_dec_ = chip("chip-step-num-dec", QStringLiteral("\u2212"),
                    [&view] { orvel_app::annotate::bump_selected_step_label(view.model(), -1); });
    label_ = new LabelField(&column, view);
    num_inc_ = chip("chip-step-num-inc", QStringLiteral("+"),
                    [&view] { orvel_app::annotate::bump_selected_step_label(view.model(), 1); });
    static constexpr std::array<const char*, 3> kSizeIds{"shot-size-s", "shot-size-m", "shot-size-l"};
    for (size_t i = 0; i < sizes_.size(); ++i) {
      sizes_[i] = chip(QStringLiteral("chip-%1").arg(kSizeIds[i]), i18n::t(kSizeIds[i]), [&view, i] {
        orvel_app::annotate::choose_step_size(view.model(), orvel_app::annotate::kStepSizes[i]);
        view.remember_tool_prefs();
      });
    }
    for (size_t i = 0; i < formats_.size(); ++i) {
      formats_[i] =
          chip(QStringLiteral("chip-%1").arg(QLatin1String(kFormats[i])), i18n::t(kFormats[i]), [&view, i] {
            orvel_app::annotate::choose_step_format(view.model(), static_cast<StepNumberFormat>(i));
            view.remember_tool_prefs();
          });
    }
    start_dec_ = chip("chip-step-start-dec", QStringLiteral("\u2212"),
                      [&view] { orvel_app::annotate::step_start_by(view.model(), -1); });
    start_value_ = chip("shot-step-start-value", QString(), [] {});
    start_inc_ = chip("chip-step-start-inc", QStringLiteral("+"),
                      [&view] { orvel_app::annotate::step_start_by(view.model(), 1); });
  }

  void place(const EditorPalette& palette) {
    const EditorModel& m = column_.view().model();
    const bool step_layer = orvel_app::annotate::step_selected(m);
    const bool any_selected = m.selected_layer.has_value();
    for (QWidget* w : all()) w->hide();

    column_.section_label(i18n::t("shot-props-step-style"));
    step_shape_menu(*shape_, column_.view());
    shape_->chip()->setAccessibleName(i18n::t("shot-props-step-style"));
    shape_->sync(palette);
    fill_->set_active(!(static_cast<uint8_t>(orvel_app::annotate::step_target_style(m)) & 1u));
    inline_row({{shape_->chip(), 72}, {fill_, fill_->width()}}, PanelDropdown::kChipHeight);
    shape_->place_menu(column_);

    if (step_layer) {
      column_.section_label(i18n::t("shot-props-step-number"));
      label_->palette = palette;
      label_->update();
      const int field_w = std::max(52, column_.inner_width() - 2 * 36 - 2 * 6);
      inline_row({{num_dec_, 36}, {label_, field_w}, {num_inc_, 36}}, 28);
    }
    if (step_layer || (!any_selected && m.tool == AnnotateTool::Step)) {
      column_.section_label(i18n::t("shot-props-size"));
      const float size = orvel_app::annotate::step_target_size(m);
      std::vector<std::pair<QWidget*, int>> items;
      for (size_t i = 0; i < sizes_.size(); ++i) {
        sizes_[i]->set_active(std::abs(size - orvel_app::annotate::kStepSizes[i]) <=
                              orvel_app::annotate::kStepSizeTolerance + 1e-6f);
        items.push_back({sizes_[i], 44});
      }
      inline_row(items, 24);
    }
    column_.section_label(i18n::t("shot-props-step-format"));
    std::vector<QWidget*> chips;
    for (size_t i = 0; i < formats_.size(); ++i) {
      formats_[i]->set_active(static_cast<size_t>(m.doc.step_format()) == i);
      // The label follows the language.
      formats_[i]->set_label(i18n::t(kFormats[i]));
      formats_[i]->set_box(0, 24, 6, 0);
      chips.push_back(formats_[i]);
    }
    column_.wrap_row(chips, 24);

    column_.section_label(i18n::t("shot-props-step-start"));
    start_value_->set_label(QString::fromStdString(orvel_app::annotate::step_start_text(m)));
    start_value_->set_box(0, 24, 6, 0);
    inline_row({{start_dec_, 36}, {start_value_, std::max(28, start_value_->width())}, {start_inc_, 36}}, 24);
    for (QWidget* w : all()) {
      if (auto* b = dynamic_cast<EditorButton*>(w)) b->set_colours(palette);
    }
  }

  void hide() {
    for (QWidget* w : all()) w->hide();
    shape_->menu()->hide();
  }

 private:
  EditorButton* chip(const QString& id, const QString& label, std::function<void()> press) {
    auto* b = new EditorButton(&column_, id, widgets::Icon::CaretDown, std::move(press));
    b->set_label(label);
    b->set_box(0, 24, 6, 0);
    b->set_bordered(true, false);
    b->hide();
    return b;
  }

  std::vector<QWidget*> all() const {
    std::vector<QWidget*> out{shape_->chip(), fill_,      num_dec_,     label_,
                              num_inc_,       start_dec_, start_value_, start_inc_};
    for (auto* b : sizes_) out.push_back(b);
    for (auto* b : formats_) out.push_back(b);
    return out;
  }

  // Items of the given widths in one row, centred on the row's height.
  void inline_row(const std::vector<std::pair<QWidget*, int>>& items, int height) {
    int x = PanelColumn::kPad;
    const int y = column_.next_y();
    for (const auto& [w, width] : items) {
      const int h = std::min(height, w->maximumHeight());
      w->setFixedWidth(width);
      w->setGeometry(x, y + (height - h) / 2, width, h);
      w->show();
      x += width + 6;
    }
    column_.space(height + PanelColumn::kGap);
  }

  PanelColumn& column_;
  std::unique_ptr<PanelDropdown> shape_;
  EditorButton* fill_ = nullptr;
  EditorButton* num_dec_ = nullptr;
  LabelField* label_ = nullptr;
  EditorButton* num_inc_ = nullptr;
  std::array<EditorButton*, 3> sizes_{};
  std::array<EditorButton*, 5> formats_{};
  EditorButton* start_dec_ = nullptr;
  EditorButton* start_value_ = nullptr;
  EditorButton* start_inc_ = nullptr;
};

}  // namespace

bool step_section_wanted(const EditorModel& m) {
  return orvel_app::annotate::step_selected(m) || m.tool == AnnotateTool::Step;
}

void place_step_section(PanelColumn& column, const EditorPalette& palette) {
  // StepSection has no meta-object of its own: found by its name.
  auto* section =
      static_cast<StepSection*>(column.findChild<QObject*>(kSectionId, Qt::FindDirectChildrenOnly));
  if (!step_section_wanted(column.view().model())) {
    if (section) section->hide();
    return;
  }
  if (!section) section = new StepSection(column);
  section->place(palette);
}

void hide_step_section(PanelColumn& column) {
  if (auto* section =
          static_cast<StepSection*>(column.findChild<QObject*>(kSectionId, Qt::FindDirectChildrenOnly)))
    section->hide();
}

}  // namespace orvel_ui::windows::shot_annotate
