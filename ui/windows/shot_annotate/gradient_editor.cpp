// The custom gradient editor of the background tab: style, direction or
// centre and size, the colour stops and their position track.
#include <QtGui/QFontDatabase>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

#include "render/look/mesh_gradient.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/windows/shot_annotate/bg_widgets.hpp"
#include "ui/windows/shot_annotate/panel_blocks.hpp"
#include "ui/windows/shot_annotate/shot_annotate.hpp"

namespace orvel_ui::windows::shot_annotate {

using namespace orvel_app::annotate;
using orvel_app::scene::CustomGradient;
using orvel_app::scene::GradientSpread;
using widgets::Icon;

namespace {

namespace look = orvel_app::look;

// The direction grid in reading order: the direction index, -1 in the middle.
constexpr int kDirectionCells[9] = {7, 0, 1, 6, -1, 2, 5, 4, 3};
constexpr const char* kDirectionGlyphs[9] = {"\u2196", "\u2191", "\u2197", "\u2190", "\u00B7",
                                             "\u2192", "\u2199", "\u2193", "\u2198"};
constexpr const char* kCentreTips[9] = {
    "shot-bg-align-top-left",    "shot-bg-align-top-center",    "shot-bg-align-top-right",
    "shot-bg-align-middle-left", "shot-bg-align-center",        "shot-bg-align-middle-right",
    "shot-bg-align-bottom-left", "shot-bg-align-bottom-center", "shot-bg-align-bottom-right"};

const CustomGradient* gradient_of(const Look& l) {
  return l.background && l.background->custom_gradient ? &*l.background->custom_gradient : nullptr;
}

// The position track: a knob per stop; a press grabs a stop or adds one, a
// drag moves the selected stop, the release remembers the look.
class StopTrack : public QWidget {
 public:
  StopTrack(QWidget* parent, EditorModel& m) : QWidget(parent), m_(m) {
    setObjectName("shot-gstop-at");
    setCursor(Qt::PointingHandCursor);
  }
  EditorPalette palette;

 protected:
  float fraction(qreal x) const {
    return look::gradient_track_fraction(static_cast<float>(x), 0.0f,
                                         static_cast<float>(std::max(width(), 1)));
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal mid = height() / 2.0;
    p.setPen(Qt::NoPen);
    p.setBrush(palette.fill);
    p.drawRoundedRect(QRectF(0, mid - 2, width(), 4), 2, 2);
    const CustomGradient* g = gradient_of(m_.look);
    if (!g) return;
    const size_t sel = selected_stop(m_.look, m_.bg_panel.selected_gradient_stop);
    auto knob = [&](size_t i) {
      const float at = std::isnan(g->stops[i].at) ? 0.0f : std::clamp(g->stops[i].at, 0.0f, 1.0f);
      const qreal r = i == sel ? 7 : 5;
      const qreal x = std::clamp<qreal>(at * width(), r, width() - r);
      p.setPen(QPen(i == sel ? palette.accent : palette.border_strong, 2));
      p.setBrush(swatch_colour(g->stops[i].color));
      p.drawEllipse(QPointF(x, mid), r, r);
    };
    for (size_t i = 0; i < g->stops.size(); ++i)
      if (i != sel) knob(i);
    if (sel < g->stops.size()) knob(sel);
  }
  void mousePressEvent(QMouseEvent* e) override {
    e->accept();
    if (e->button() != Qt::LeftButton) return;
    grabMouse();
    gradient_track_press(m_, fraction(e->position().x()));
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    e->accept();
    if (e->buttons() & Qt::LeftButton) gradient_track_move(m_, fraction(e->position().x()));
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    e->accept();
    if (e->button() != Qt::LeftButton) return;
    releaseMouse();
    gradient_track_release(m_);
  }

 private:
  EditorModel& m_;
};

EditorButton* grid_cell(QWidget* parent, const QString& id, std::function<void()> press) {
  auto* b = new EditorButton(parent, id, Icon::Plus, std::move(press));
  b->set_bordered(true, false);
  return b;
}

// Places `cells` as a 3 x 3 grid of 40 x 28 cells.
void lay_grid(PanelColumn& column, const std::vector<EditorButton*>& cells, std::vector<QWidget*>& shown) {
  const int y = column.next_y();
  for (size_t i = 0; i < cells.size(); ++i) {
    cells[i]->setGeometry(PanelColumn::kPad + static_cast<int>(i % 3) * 46, y + static_cast<int>(i / 3) * 32,
                          40, 28);
    cells[i]->show();
    shown.push_back(cells[i]);
  }
  column.space(3 * 28 + 2 * 4 + PanelColumn::kGap);
}

}  // namespace

GradientEditor::GradientEditor(QWidget* column, ShotAnnotateView& view) : view_(view) {
  EditorModel& m = view.model();
  preview_ = new PaintBox(
      column, "shot-grad-preview",
      [&m](QPainter& p, const QRectF& box, bool) {
        const CustomGradient* g = gradient_of(m.look);
        if (!g) return;
        orvel_app::BackgroundStyle scratch;
        scratch.fill = orvel_app::BackgroundFill::Gradient;
        scratch.color = "#1C1C1E";
        scratch.color2 = "#3A2A6A";
        scratch.custom_gradient = *g;
        const auto img = orvel_render::mesh_gradient::gradient_swatch(scratch);
        QPainterPath clip;
        clip.addRoundedRect(box, 10, 10);
        p.setClipPath(clip);
        if (img) {
          const QImage q(reinterpret_cast<const uchar*>(img->pixels.data()), static_cast<int>(img->width),
                         static_cast<int>(img->height), static_cast<qsizetype>(img->width) * 4,
                         QImage::Format_RGBA8888);
          p.drawImage(box, q);
        }
      },
      nullptr);
  linear_ = make_chip(column, "chip-g-lin", [&m] { gradient_set_kind(m, GradientSpread::Linear); });
  radial_ = make_chip(column, "chip-g-rad", [&m] { gradient_set_kind(m, GradientSpread::Radial); });
  const auto dirs = look::gradient_directions();
  for (int cell : kDirectionCells) {
    const QString key =
        cell < 0 ? QStringLiteral("none") : QString::fromLatin1(dirs[cell].key.data(), dirs[cell].key.size());
    directions_.push_back(grid_cell(column, "grad-dir-" + key, [&m, cell] {
      if (cell >= 0) gradient_set_direction(m, static_cast<size_t>(cell));
    }));
  }
  for (size_t k = 0; k < 9; ++k)
    centres_.push_back(
        grid_cell(column, QStringLiteral("grad-pos-%1").arg(k), [&m, k] { gradient_set_centre(m, k); }));
  for (const auto& s : look::gradient_sizes()) {
    sizes_.push_back(make_chip(column, "chip-" + QString::fromLatin1(s.key.data(), s.key.size()),
                               [&m, v = s.size] { gradient_set_size(m, v); }));
  }
  for (size_t i = 0; i < CustomGradient::kMaxStops; ++i) {
    auto* sw = new PaintBox(
        column, QStringLiteral("shot-gstop-%1").arg(i),
        [&m, i](QPainter& p, const QRectF& box, bool) {
          const CustomGradient* g = gradient_of(m.look);
          if (!g || i >= g->stops.size()) return;
          const bool sel = selected_stop(m.look, m.bg_panel.selected_gradient_stop) == i;
          const EditorPalette pal = EditorPalette::current();
          p.setPen(QPen(sel ? pal.accent : pal.border_strong, sel ? 2 : 1));
          p.setBrush(swatch_colour(g->stops[i].color));
          p.drawEllipse(box.adjusted(1.5, 1.5, -1.5, -1.5));
        },
        [&m, i] { gradient_select_stop(m, i); });
    sw->setFixedSize(18, 18);
    stops_.push_back(sw);
  }
  add_ = new EditorButton(column, "shot-gstop-add", Icon::Plus, [&m] { gradient_add_stop(m); });
  add_->set_box(18, 18, 9, 11);
  add_->set_bordered(true, false);
  track_ = new StopTrack(column, m);
  delete_ = new EditorButton(column, "shot-gstop-del", Icon::Trash, [&m] {
    gradient_delete_stop(m, selected_stop(m.look, m.bg_panel.selected_gradient_stop));
  });
  delete_->set_box(24, 24, 6, 12);
  for (uint8_t i = 0; i < CustomGradient::kMaxStops; ++i)
    stop_colours_.push_back(new SwatchBlock(view, column, ColorTarget::gradient_stop(i)));
}

void GradientEditor::lay_out(PanelColumn& column, std::vector<QWidget*>& shown) {
  const EditorPalette& pal = column.palette();
  const EditorModel& m = view_.model();
  const CustomGradient* g = gradient_of(m.look);
  const CustomGradient values = g ? *g : CustomGradient{};
  if (g) {
    preview_->update();
    column.place(preview_, 36);
    shown.push_back(preview_);
  }
  column.section_label(i18n::t("shot-bg-grad-spread"));
  sync_chip(linear_, i18n::t("shot-bg-grad-linear"), values.spread == GradientSpread::Linear, pal);
  sync_chip(radial_, i18n::t("shot-bg-grad-radial"), values.spread == GradientSpread::Radial, pal);
  column.wrap_row({linear_, radial_}, 24);
  shown.push_back(linear_);
  shown.push_back(radial_);
  if (values.spread == GradientSpread::Linear) {
    column.section_label(i18n::t("shot-bg-grad-angle"));
    const size_t nearest = look::nearest_gradient_direction(values.angle);
    const auto dirs = look::gradient_directions();
    for (size_t i = 0; i < 9; ++i) {
      EditorButton* b = directions_[i];
      const int d = kDirectionCells[i];
      b->set_colours(pal);
      b->set_label(QString::fromUtf8(kDirectionGlyphs[i]));
      b->set_active(d >= 0 && static_cast<size_t>(d) == nearest);
      b->set_bordered(true, d >= 0 && static_cast<size_t>(d) == nearest);
      b->set_tip(d < 0 ? QString() : i18n::t(dirs[d].tooltip_id));
      b->set_box(40, 28, 6, 0);
    }
    lay_grid(column, directions_, shown);
  } else {
    column.section_label(i18n::t("shot-bg-grad-pos"));
    const size_t nearest = look::nearest_gradient_centre(values.cx, values.cy);
    for (size_t k = 0; k < 9; ++k) {
      EditorButton* b = centres_[k];
      b->set_colours(pal);
      b->set_label(QStringLiteral("\u2022"));
      b->set_active(k == nearest);
      b->set_bordered(true, k == nearest);
      b->set_tip(i18n::t(kCentreTips[k]));
      b->set_box(40, 28, 6, 0);
    }
    lay_grid(column, centres_, shown);
    column.section_label(i18n::t("shot-bg-grad-size"));
    const size_t near_size = look::nearest_gradient_size(values.size);
    const auto sizes = look::gradient_sizes();
    std::vector<QWidget*> row;
    for (size_t i = 0; i < sizes_.size(); ++i) {
      sync_chip(sizes_[i], i18n::t(sizes[i].label_id), i == near_size, pal);
      row.push_back(sizes_[i]);
    }
    column.wrap_row(row, 24);
    shown.insert(shown.end(), row.begin(), row.end());
  }
  column.section_label(i18n::t("shot-bg-grad-stops"));
  const size_t n = values.stops.size();
  std::vector<QWidget*> swatches;
  for (size_t i = 0; i < n && i < stops_.size(); ++i) {
    stops_[i]->update();
    swatches.push_back(stops_[i]);
  }
  if (n < CustomGradient::kMaxStops) {
    add_->set_colours(pal);
    add_->set_tip(i18n::t("shot-bg-grad-add"));
    swatches.push_back(add_);
  }
  column.wrap_row(swatches, 18, 8);
  shown.insert(shown.end(), swatches.begin(), swatches.end());
  if (n == 0) return;
  const size_t sel = selected_stop(m.look, m.bg_panel.selected_gradient_stop);
  const float at = std::isnan(values.stops[sel].at) ? 0.0f : std::clamp(values.stops[sel].at, 0.0f, 1.0f);
  column.section_label(i18n::t("shot-bg-grad-at"), QStringLiteral("%1%").arg(std::lround(at * 100.0f)));
  static_cast<StopTrack*>(track_)->palette = pal;
  track_->update();
  column.place(track_, 24);
  shown.push_back(track_);
  if (n > 2) {
    delete_->set_colours(pal);
    delete_->set_tip(i18n::t("common-delete"));
    column.wrap_row({delete_}, 24);
    shown.push_back(delete_);
  }
  // The selected stop's colour.
  if (sel < stop_colours_.size()) {
    const std::string& colour = values.stops[sel].color;
    const auto parsed = orvel_app::OverlayColor::parse(colour);
    place_swatches(column, stop_colours_[sel], colour, !parsed || parsed->is_transparent());
    shown.push_back(stop_colours_[sel]);
  }
}

}  // namespace orvel_ui::windows::shot_annotate
