// The 3D and transform tabs of the side panel: the look, lens and bokeh
// chips, the focus pick, the eight 3D sliders, and the rotation and flip
// chips. Every control reads the model at each sync and calls one of the
// model's look edits (app/annotate/look_edit.hpp).
#include <QtGui/QEnterEvent>
#include <QtGui/QFontMetricsF>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <array>
#include <cmath>

#include "app/annotate/look_edit.hpp"
#include "app/document/look_state.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/windows/shot_annotate/shot_annotate.hpp"
#include "ui/windows/shot_annotate/side_panel.hpp"

namespace orvel_ui::windows::shot_annotate {

namespace {

namespace a = orvel_app::annotate;
using orvel_app::BokehShape;
using orvel_app::Shot3d;
using orvel_app::Shot3dPreset;

QString t(std::string_view id) { return i18n::t(id); }

// A chip with a text: accent text on the accent wash when selected, else the
// secondary text on the subtle fill; the option chips also take the control
// fill under the pointer. A click is a press and a release inside it.
class LookChip : public QWidget {
 public:
  LookChip(QWidget* parent, const QString& id, bool hover, std::function<void()> click)
      : QWidget(parent), click_(std::move(click)), hover_style_(hover) {
    setObjectName(id);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
  }
  void set(const QString& text, bool selected, const EditorPalette& palette) {
    palette_ = palette;
    selected_ = selected;
    if (text != text_) {
      text_ = text;
      setAccessibleName(text);
    }
    update();
  }
  // The text's width and 10 px on either side.
  int natural_width() const {
    QFont f = font();
    f.setPixelSize(11);
    return static_cast<int>(std::ceil(QFontMetricsF(f).horizontalAdvance(text_))) + 20;
  }
  bool selected() const { return selected_; }
  QString text() const { return text_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = selected_ ? palette_.accent_soft : palette_.hover;
    if (hover_style_ && hovered_) fill = palette_.fill;
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(rect()), 6, 6);
    QFont f = font();
    f.setPixelSize(11);
    p.setFont(f);
    p.setPen(selected_ ? palette_.accent : palette_.text2);
    p.drawText(rect(), Qt::AlignCenter, text_);
  }
  void mousePressEvent(QMouseEvent* e) override {
    e->accept();
    if (e->button() == Qt::LeftButton) pressed_ = true;
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    e->accept();
    const bool was = std::exchange(pressed_, false);
    if (was && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && click_) click_();
  }
  void enterEvent(QEnterEvent*) override {
    hovered_ = true;
    update();
  }
  void leaveEvent(QEvent*) override {
    hovered_ = false;
    update();
  }

 private:
  std::function<void()> click_;
  EditorPalette palette_ = EditorPalette::current();
  QString text_;
  bool hover_style_ = true;
  bool selected_ = false;
  bool hovered_ = false;
  bool pressed_ = false;
};

// A 3D slider: heading, value read-out and range.
struct SliderSpec {
  const char* heading;
  float min;
  float max;
};
constexpr std::array<SliderSpec, 8> kSliders{{
    {"shot-3d-yaw", -50, 50},
    {"shot-3d-pitch", -35, 35},
    {"shot-3d-roll", -20, 20},
    {"shot-3d-height", 0, 1},
    {"shot-3d-focal", 16, 200},
    {"shot-3d-aperture", 1.2f, 16},
    {"shot-3d-shadow", 0, 1},
    {"shot-3d-reflection", 0, 1},
}};

float field_of(const Shot3d& s, int index) {
  switch (index) {
    case 0:
      return s.yaw_deg;
    case 1:
      return s.pitch_deg;
    case 2:
      return s.roll_deg;
    case 3:
      return s.height;
    case 4:
      return s.focal_mm;
    case 5:
      return s.aperture;
    case 6:
      return s.shadow;
    default:
      return s.reflection;
  }
}

constexpr const char* kLensIds[3] = {"d3-focal-wide", "d3-focal-std", "d3-focal-tele"};
constexpr const char* kLensLabels[3] = {"shot-3d-focal-wide", "shot-3d-focal-standard", "shot-3d-focal-tele"};
constexpr const char* kBokehIds[3] = {"d3-bokeh-circle", "d3-bokeh-hex", "d3-bokeh-ana"};
constexpr const char* kBokehLabels[3] = {"shot-3d-bokeh-circle", "shot-3d-bokeh-hexagon",
                                         "shot-3d-bokeh-anamorphic"};
constexpr uint16_t kTurns[4] = {0, 90, 180, 270};

QString chip_id(std::string_view item) {
  return QStringLiteral("chip-") + QString::fromUtf8(item.data(), item.size());
}

std::vector<QWidget*> widgets_of(const std::vector<LookChip*>& chips) { return {chips.begin(), chips.end()}; }

class ThreeDTab : public PanelColumn {
 public:
  ThreeDTab(ShotAnnotateView& view, QWidget* parent) : PanelColumn(view, parent, "shot-3d-panel") {
    a::EditorModel& m = view.model();
    for (int k = 0; k < 5; ++k) {
      const auto preset = static_cast<Shot3dPreset>(k);
      looks_.push_back(new LookChip(this, chip_id(orvel_app::shot_3d::preset_element_id(preset)), true,
                                    [&m, preset] { a::choose_3d_look(m, preset); }));
    }
    for (int k = 0; k < 3; ++k) {
      lenses_.push_back(new LookChip(this, chip_id(kLensIds[k]), true, [&m, k] { a::choose_lens(m, k); }));
      bokehs_.push_back(new LookChip(this, chip_id(kBokehIds[k]), true,
                                     [&m, k] { a::choose_bokeh(m, static_cast<BokehShape>(k)); }));
    }
    focus_ = new LookChip(this, "d3-focus-pick", false, [&m] { a::toggle_focus_pick(m); });
    for (int i = 0; i < 8; ++i) {
      sliders_[i] = new PanelSlider(
          this, QStringLiteral("shot-d3-slider%1").arg(i), [&m, i](float f) { a::drag_3d_slider(m, i, f); },
          [&m] { a::release_3d_slider(m); });
    }
  }

  void sync(const EditorPalette& palette) override {
    const a::EditorModel& m = view().model();
    const std::optional<Shot3d> live = a::shot3d_live(m);
    const bool has = live.has_value();
    // Without a tilt the rows show neutral values; nothing is stored.
    const Shot3d shown = live.value_or(Shot3d{});
    const std::optional<Shot3dPreset> match = has ? live->matching_preset() : std::nullopt;

    // The panel's own background shows through (the scroll area fills the
    // columns it takes with the widget palette's colour).
    setAutoFillBackground(false);
    begin_layout(palette);
    hint(t("shot-3d-hint"));
    section_label(t("shot-3d-presets"));
    for (int k = 0; k < 5; ++k) {
      const auto preset = static_cast<Shot3dPreset>(k);
      const bool selected = k == 0 ? !has : match == preset;
      set_chip(looks_[k], t(orvel_app::shot_3d::preset_label_key(preset)), selected);
    }
    wrap_row(widgets_of(looks_), 24, 6);
    section_label(t("shot-3d-pose"));
    for (int i = 0; i < 4; ++i) slider_row(i, shown);
    section_label(t("shot-3d-lens"));
    const std::optional<int> lens = a::selected_lens(has, shown.focal_mm);
    for (int k = 0; k < 3; ++k) set_chip(lenses_[k], t(kLensLabels[k]), lens == k);
    wrap_row(widgets_of(lenses_), 24, 6);
    for (int i = 4; i < 6; ++i) slider_row(i, shown);
    section_label(t("shot-3d-focus"));
    set_chip(focus_, t(m.focus_pick ? "shot-3d-focus-picking" : "shot-3d-focus-pick"), m.focus_pick);
    focus_->setToolTip(t("shot-3d-focus-hint"));
    wrap_row({focus_}, 28, 6);
    section_label(t("shot-3d-bokeh"));
    for (int k = 0; k < 3; ++k)
      set_chip(bokehs_[k], t(kBokehLabels[k]), has && shown.bokeh == static_cast<BokehShape>(k));
    wrap_row(widgets_of(bokehs_), 24, 6);
    for (int i = 6; i < 8; ++i) slider_row(i, shown);
    end_layout();
  }

  void leave() override { a::leave_3d_tab(view().model()); }

  // The read-out of slider `index` for `value`.
  static QString value_text(int index, float value) {
    switch (index) {
      case 0:
      case 1:
      case 2:
        return QStringLiteral("%1°").arg(static_cast<int>(std::lround(value)));
      case 4:
        return QStringLiteral("%1mm").arg(static_cast<int>(std::lround(value)));
      case 5:
        return QStringLiteral("f/%1").arg(static_cast<double>(value), 0, 'f', 1);
      default:
        return QStringLiteral("%1%").arg(static_cast<int>(std::lround(value * 100.0f)));
    }
  }

 private:
  void set_chip(LookChip* chip, const QString& text, bool selected) {
    chip->set(text, selected, palette());
    chip->resize(chip->natural_width(), chip->height());
  }

  void slider_row(int i, const Shot3d& shown) {
    const SliderSpec& s = kSliders[static_cast<size_t>(i)];
    const float value = field_of(shown, i);
    section_label(t(s.heading), value_text(i, value));
    PanelSlider* slider = sliders_[static_cast<size_t>(i)];
    slider->set_colours(palette());
    slider->setAccessibleName(t(s.heading));
    slider->set_fraction(std::clamp((value - s.min) / std::max(s.max - s.min, 0.0001f), 0.0f, 1.0f));
    place(slider, 24);
  }

  std::vector<LookChip*> looks_;
  std::vector<LookChip*> lenses_;
  std::vector<LookChip*> bokehs_;
  LookChip* focus_ = nullptr;
  std::array<PanelSlider*, 8> sliders_{};
};

class TransformTab : public PanelColumn {
 public:
  TransformTab(ShotAnnotateView& view, QWidget* parent) : PanelColumn(view, parent, "shot-transform-panel") {
    a::EditorModel& m = view.model();
    for (uint16_t d : kTurns) {
      turns_.push_back(new LookChip(this, QStringLiteral("shot-xform-rot-%1").arg(d), false,
                                    [&m, d] { a::choose_rotation(m, d); }));
    }
    flips_.push_back(new LookChip(this, "shot-xform-flip-h", false, [&m] { a::toggle_flip(m, 0); }));
    flips_.push_back(new LookChip(this, "shot-xform-flip-v", false, [&m] { a::toggle_flip(m, 1); }));
  }

  void sync(const EditorPalette& palette) override {
    const a::EditorModel& m = view().model();
    const uint16_t turn = a::normalised_rotation(m.look.transform.rotate);
    setAutoFillBackground(false);
    begin_layout(palette);
    hint(t("shot-transform-hint"));
    small_label(t("shot-transform-rotate"), 10);
    for (size_t k = 0; k < 4; ++k) {
      LookChip* chip = turns_[k];
      chip->set(QStringLiteral("%1°").arg(kTurns[k]), kTurns[k] == turn, palette);
      chip->setToolTip(t("shot-transform-" + std::to_string(kTurns[k])));
    }
    row(widgets_of(turns_), 28, 4);
    small_label(t("shot-transform-flip"), 10);
    flips_[0]->set(t("shot-transform-flip-h"), m.look.transform.flip_h, palette);
    flips_[1]->set(t("shot-transform-flip-v"), m.look.transform.flip_v, palette);
    for (LookChip* chip : flips_) chip->resize(chip->natural_width(), 28);
    wrap_row(widgets_of(flips_), 28, 6);
    end_layout();
  }

 private:
  std::vector<LookChip*> turns_;
  std::vector<LookChip*> flips_;
};

}  // namespace

PanelColumn* make_3d_panel(ShotAnnotateView& view, QWidget* parent) { return new ThreeDTab(view, parent); }

PanelColumn* make_transform_panel(ShotAnnotateView& view, QWidget* parent) {
  return new TransformTab(view, parent);
}

}  // namespace orvel_ui::windows::shot_annotate
