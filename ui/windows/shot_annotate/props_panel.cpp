// The annotation properties: the selected layer's style, or with nothing
// selected the style the current tool gives its next layer. Which sections
// show comes from the model (`props_sections`); every control edits through
// the model's style operations, so one click is at most one undo entry.
#include <QtCore/QSet>
#include <QtGui/QPainter>
#include <cmath>
#include <memory>

#include "app/annotate/colour_targets.hpp"
#include "app/annotate/selection.hpp"
#include "app/annotate/style_edit.hpp"
#include "app/annotate/tools.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/windows/shot_annotate/font_menu.hpp"
#include "ui/windows/shot_annotate/panel_blocks.hpp"
#include "ui/windows/shot_annotate/shot_annotate.hpp"
#include "ui/windows/shot_annotate/side_panel.hpp"
#include "ui/windows/shot_annotate/step_section.hpp"
#include "ui/windows/shot_annotate/style_menus.hpp"

namespace orvel_ui::windows::shot_annotate {

namespace {

namespace annotate = orvel_app::annotate;
using annotate::PropsSection;
using orvel_app::OverlayMode;
using Tag = ColorTarget::Tag;

// A 1 px line across the column.
class Divider : public QWidget {
 public:
  explicit Divider(QWidget* parent) : QWidget(parent) { setObjectName("shot-props-divider"); }
  void set_colour(QColor c) {
    colour_ = c;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), colour_); }

 private:
  QColor colour_;
};

// The polygon's side count between its stepper buttons.
class CountBox : public QWidget {
 public:
  explicit CountBox(QWidget* parent) : QWidget(parent) {
    setObjectName("poly-sides-value");
    setFixedSize(28, 28);
  }
  void set_value(int n, const EditorPalette& p) {
    text_ = QString::number(n);
    palette_ = p;
    setAccessibleName(text_);
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    QFont f = font();
    f.setPixelSize(12);
    p.setFont(f);
    p.setPen(palette_.text);
    p.drawText(rect(), Qt::AlignCenter, text_);
  }

 private:
  QString text_;
  EditorPalette palette_;
};

struct WidthChip {
  const char* id;
  float px;
};
constexpr WidthChip kWidthChips[] = {
    {"shot-stroke-thin", 14.0f}, {"shot-stroke-medium", 24.0f}, {"shot-stroke-thick", 40.0f}};

class PropsPanel : public PanelColumn {
 public:
  PropsPanel(ShotAnnotateView& view, QWidget* parent) : PanelColumn(view, parent, "shot-annotate-props") {
    for (size_t k = 0; k < sliders_.size(); ++k) {
      sliders_[k] = make_prop_slider(view, this, static_cast<PropSlider>(k));
      keep(sliders_[k]);
    }
    stroke_swatches_ = keep(new SwatchBlock(view, this, {Tag::Stroke}));
    text_bg_swatches_ = keep(new SwatchBlock(view, this, {Tag::TextBackground}));
    step_text_swatches_ = keep(new SwatchBlock(view, this, {Tag::StepText}));
    stroke_dd_ = dropdown("shot-stroke-dd", kMenuStrokeStyle);
    path_dd_ = dropdown("shot-path-dd", kMenuPathKind);
    head_dd_ = dropdown("shot-head-dd", kMenuArrowHead);
    brush_dd_ = dropdown("shot-hl-dd", kMenuBrush);
    mosaic_dd_ = dropdown("shot-mosaic-dd", kMenuMosaicStyle);
    both_ends_ = keep(new EditorButton(this, "shot-both-ends", widgets::Icon::ArrowsOutLineHorizontal,
                                       [this] { annotate::toggle_both_ends(model()); }));
    both_ends_->set_box(36, 32, 8, 14);
    both_ends_->set_bordered(true, false);
    fill_ = keep(new SwitchRow(this, "shot-fill-toggle", [this] { annotate::toggle_fill(model()); }));
    sides_dec_ = keep(button("poly-sides-dec", [this] { annotate::step_polygon_sides(model(), false); }));
    sides_inc_ = keep(button("poly-sides-inc", [this] { annotate::step_polygon_sides(model(), true); }));
    sides_value_ = keep(new CountBox(this));
    for (size_t i = 0; i < width_chips_.size(); ++i) {
      const WidthChip c = kWidthChips[i];
      width_chips_[i] = keep(button(QStringLiteral("chip-%1").arg(QLatin1String(c.id)),
                                    [this, px = c.px] { annotate::choose_highlighter_width(model(), px); }));
    }
    mosaic_paint_ = keep(button("shot-mosaic-paint", [this] { annotate::set_mosaic_erase(model(), false); }));
    mosaic_erase_ = keep(button("shot-mosaic-erase", [this] { annotate::set_mosaic_erase(model(), true); }));
    font_ = keep(&text_font_menu(*this, view));
    bold_ = keep(button("text-bold", [this] { annotate::toggle_text_bold(model()); }));
    divider_ = keep(new Divider(this));
    edit_text_ = keep(button("shot-edit-text", [this] {
      annotate::EditorModel& m = model();
      if (m.selected_layer && this->view().key_hooks.begin_text_edit)
        this->view().key_hooks.begin_text_edit(*m.selected_layer);
    }));
    delete_ = keep(button("shot-delete-layer", [this] { annotate::delete_selection(model()); }));
  }

  void sync(const EditorPalette& palette) override {
    placed_.clear();
    begin_layout(palette);
    annotate::EditorModel& m = model();
    const bool spot = annotate::spotlight_context(m);
    bool step_placed = false;
    for (PropsSection s : annotate::props_sections(m)) {
      switch (s) {
        case PropsSection::Magnify:
          slider(PropSlider::Magnify, "shot-props-magnify");
          break;
        case PropsSection::Color:
          stroke_colour(annotate::step_context(m) ? "shot-props-step-fill-color" : "shot-props-color");
          break;
        case PropsSection::TextBackground:
          section_label(i18n::t("shot-props-text-bg"));
          swatches(text_bg_swatches_, annotate::text_background_hex(m), !annotate::text_background_on(m));
          slider(PropSlider::TextBackgroundRadius, "shot-props-round");
          break;
        case PropsSection::StepTextColor:
          section_label(i18n::t("shot-props-text-color"));
          swatches(step_text_swatches_, annotate::step_text_color_hex(m), false);
          break;
        case PropsSection::LineStyle:
          section_label(i18n::t("shot-props-line-style"));
          stroke_style_menu(*stroke_dd_, view(), true);
          menu_row({stroke_dd_.get()});
          break;
        case PropsSection::Line:
          line_section();
          break;
        case PropsSection::Fill:
          fill_section();
          break;
        case PropsSection::Stroke:
          slider(PropSlider::Stroke, "shot-props-stroke");
          break;
        case PropsSection::Roundness:
          slider(PropSlider::Roundness, "shot-props-round");
          break;
        case PropsSection::Opacity:
          slider(PropSlider::Opacity, spot ? "shot-props-spotlight-dim" : "shot-props-opacity");
          break;
        case PropsSection::Step:
          place_step_section(*this, palette);
          step_placed = true;
          break;
        case PropsSection::Brush:
          brush_section();
          break;
        case PropsSection::Mosaic:
          mosaic_section();
          break;
        case PropsSection::Blur:
          slider(PropSlider::Blur, spot ? "shot-props-spotlight-blur" : "shot-props-blur");
          break;
        case PropsSection::Font:
          section_label(i18n::t("shot-props-font"));
          show_items({font_});
          place(font_, font_->height());
          break;
        case PropsSection::TextSize:
          slider(PropSlider::TextSize, "shot-props-text-size");
          break;
        case PropsSection::BoldAndColor:
          bold_->set_label(i18n::t("shot-props-text-bold"));
          bold_->set_box(0, 30, 8, 0);
          bold_->set_active(annotate::shown_text_bold(m));
          bold_->set_colours(palette);
          show_items({bold_});
          wrap_row({bold_}, 30);
          stroke_colour("shot-props-color");
          break;
        case PropsSection::Footer:
          footer();
          break;
        case PropsSection::Hint:
          hint(i18n::t("shot-props-empty"));
          break;
        case PropsSection::CropHint:
          hint(i18n::t("shot-props-crop-hint"));
          break;
      }
    }
    end_layout();
    // What this sync did not place is hidden; a held slider that stays is
    // never hidden, so its pointer grab survives the syncs its drag causes.
    for (QWidget* w : kept_) {
      if (!placed_.contains(w)) w->hide();
    }
    if (!step_placed) hide_step_section(*this);
    // The font list hangs under its chip once the chip has its place (or
    // goes away with it).
    font_->sync(palette);
  }

  void leave() override {
    annotate::close_menu(model());
    // The font list lies over the window, outside this column: it goes too.
    font_->sync(palette());
  }

 private:
  annotate::EditorModel& model() const { return view().model(); }

  template <class W>
  W* keep(W* w) {
    kept_.push_back(w);
    w->hide();
    return w;
  }

  EditorButton* button(const QString& id, std::function<void()> press) {
    auto* b = new EditorButton(this, id, widgets::Icon::Plus, std::move(press));
    b->set_filled(true);
    return b;
  }

  std::unique_ptr<PanelDropdown> dropdown(const char* id, uint8_t menu) {
    auto dd = std::make_unique<PanelDropdown>(view(), this, QString::fromLatin1(id), menu);
    keep(dd->chip());
    keep(dd->menu());
    return dd;
  }

  void show_items(std::initializer_list<QWidget*> items) {
    for (QWidget* w : items) placed_.insert(w);
  }

  // Buttons of one width side by side across the column.
  void equal_row(const std::vector<EditorButton*>& buttons, int height, int gap = 6) {
    const int n = static_cast<int>(buttons.size());
    const int w = (inner_width() - gap * (n - 1)) / std::max(n, 1);
    std::vector<QWidget*> items;
    for (EditorButton* b : buttons) {
      b->set_box(w, height, 8, 0);
      b->set_colours(palette());
      placed_.insert(b);
      items.push_back(b);
    }
    row(items, height, gap);
  }

  void slider(PropSlider k, const char* label) {
    PanelSlider* s = sliders_[static_cast<size_t>(k)];
    show_items({s});
    place_slider_row(*this, s, i18n::t(label), k, annotate::prop_slider_shown(model(), k));
  }

  void swatches(SwatchBlock* block, const std::string& text, bool none) {
    show_items({block});
    place_swatches(*this, block, text, none);
  }

  void stroke_colour(const char* label) {
    section_label(i18n::t(label));
    const std::string text = annotate::shown_color_text(model());
    const auto parsed = orvel_app::OverlayColor::parse(text);
    swatches(stroke_swatches_, text, parsed && parsed->is_transparent());
  }

  // Chips of dropdowns in one row, then the open one's menu under the row.
  void menu_row(std::vector<PanelDropdown*> dds, std::vector<QWidget*> before = {}) {
    std::vector<QWidget*> items = std::move(before);
    for (PanelDropdown* dd : dds) {
      dd->sync(palette());
      items.push_back(dd->chip());
    }
    for (QWidget* w : items) placed_.insert(w);
    if (items.size() == 1) {
      place(items.front(), PanelDropdown::kChipHeight);
    } else {
      // Fixed-width items keep their width; the chips share the rest.
      int fixed = 0, chips = 0;
      for (QWidget* w : items) {
        if (w->minimumWidth() == w->maximumWidth()) {
          fixed += w->width();
        } else {
          ++chips;
        }
      }
      const int gap = 6;
      const int free = inner_width() - fixed - gap * static_cast<int>(items.size() - 1);
      int x = kPad;
      for (QWidget* w : items) {
        const int wd = w->minimumWidth() == w->maximumWidth() ? w->width() : free / std::max(chips, 1);
        w->setGeometry(x, next_y(), wd, PanelDropdown::kChipHeight);
        w->show();
        x += wd + gap;
      }
      space(PanelDropdown::kChipHeight + kGap);
    }
    for (PanelDropdown* dd : dds) {
      if (dd->open()) {
        placed_.insert(dd->menu());
        dd->place_menu(*this);
      }
    }
  }

  void line_section() {
    section_label(i18n::t("shot-props-line"));
    path_kind_menu(*path_dd_, view());
    stroke_style_menu(*stroke_dd_, view(), false);
    menu_row({path_dd_.get(), stroke_dd_.get()});
    both_ends_->set_colours(palette());
    both_ends_->set_active(annotate::shown_both_ends(model()));
    both_ends_->set_tip(i18n::t("shot-line-both-ends"));
    arrow_head_menu(*head_dd_, view());
    menu_row({head_dd_.get()}, {both_ends_});
  }

  void fill_section() {
    annotate::EditorModel& m = model();
    fill_->set_state(i18n::t("shot-props-fill"), annotate::shown_fill(m), palette());
    show_items({fill_});
    place(fill_, SwitchRow::kHeight);
    if (annotate::shown_shape(m) != orvel_app::OverlayShape::Polygon) return;
    section_label(i18n::t("shot-props-sides"));
    sides_dec_->set_label(QStringLiteral("\u2212"));
    sides_inc_->set_label(QStringLiteral("+"));
    for (EditorButton* b : {sides_dec_, sides_inc_}) {
      b->set_box(28, 28, 8, 0);
      b->set_colours(palette());
    }
    sides_value_->set_value(annotate::shown_polygon_sides(m), palette());
    show_items({sides_dec_, sides_value_, sides_inc_});
    wrap_row({sides_dec_, sides_value_, sides_inc_}, 28, 4);
  }

  void brush_section() {
    annotate::EditorModel& m = model();
    section_label(i18n::t("shot-props-highlight-style"));
    brush_menu(*brush_dd_, view());
    menu_row({brush_dd_.get()});
    section_label(i18n::t("shot-props-stroke"));
    const float snapped = annotate::highlighter_preset(annotate::shown_stroke_px(m));
    for (size_t i = 0; i < width_chips_.size(); ++i) {
      EditorButton* b = width_chips_[i];
      b->set_label(i18n::t(kWidthChips[i].id));
      b->set_active(std::abs(snapped - kWidthChips[i].px) <= 0.5f);
    }
    equal_row({width_chips_.begin(), width_chips_.end()}, 28);
  }

  void mosaic_section() {
    annotate::EditorModel& m = model();
    if (m.tool == annotate::AnnotateTool::Mosaic) {
      section_label(i18n::t("shot-props-mosaic-tool"));
      mosaic_paint_->set_label(i18n::t("shot-mosaic-paint"));
      mosaic_erase_->set_label(i18n::t("shot-mosaic-erase"));
      mosaic_paint_->set_active(!m.style.mosaic_erase);
      mosaic_erase_->set_active(m.style.mosaic_erase);
      equal_row({mosaic_paint_, mosaic_erase_}, 28, 4);
    }
    section_label(i18n::t("shot-props-mosaic-style"));
    mosaic_style_menu(*mosaic_dd_, view());
    menu_row({mosaic_dd_.get()});
    const auto style = annotate::shown_mosaic_style(m);
    if (style == orvel_app::OverlayMosaicStyle::BlurSmooth ||
        style == orvel_app::OverlayMosaicStyle::BlurSecure) {
      slider(PropSlider::Blur, "shot-props-blur");
    } else {
      slider(PropSlider::BlockSize, "shot-props-cell");
    }
  }

  void footer() {
    annotate::EditorModel& m = model();
    divider_->set_colour(palette().border);
    show_items({divider_});
    place(divider_, 1);
    const auto mode = annotate::selected_mode(m);
    std::vector<EditorButton*> buttons;
    if (mode == OverlayMode::Text) {
      edit_text_->set_label(i18n::t("shot-props-edit-text"));
      buttons.push_back(edit_text_);
    }
    delete_->set_label(i18n::t("shot-props-delete"));
    buttons.push_back(delete_);
    equal_row(buttons, 30);
  }

  std::array<PanelSlider*, annotate::kPropSliderCount> sliders_{};
  SwatchBlock* stroke_swatches_ = nullptr;
  SwatchBlock* text_bg_swatches_ = nullptr;
  SwatchBlock* step_text_swatches_ = nullptr;
  std::unique_ptr<PanelDropdown> stroke_dd_, path_dd_, head_dd_, brush_dd_, mosaic_dd_;
  EditorButton* both_ends_ = nullptr;
  SwitchRow* fill_ = nullptr;
  EditorButton* sides_dec_ = nullptr;
  EditorButton* sides_inc_ = nullptr;
  CountBox* sides_value_ = nullptr;
  std::array<EditorButton*, 3> width_chips_{};
  EditorButton* mosaic_paint_ = nullptr;
  EditorButton* mosaic_erase_ = nullptr;
  FontMenu* font_ = nullptr;
  EditorButton* bold_ = nullptr;
  Divider* divider_ = nullptr;
  EditorButton* edit_text_ = nullptr;
  EditorButton* delete_ = nullptr;
  std::vector<QWidget*> kept_;  // every control this panel may place
  QSet<QWidget*> placed_;       // the ones the current sync placed
};

}  // namespace

PanelColumn* make_annotate_props(ShotAnnotateView& view, QWidget* parent) {
  return new PropsPanel(view, parent);
}

}  // namespace orvel_ui::windows::shot_annotate
