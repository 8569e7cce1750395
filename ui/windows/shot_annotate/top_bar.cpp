#include "ui/windows/shot_annotate/top_bar.hpp"

#include <QtGui/QFontMetricsF>
#include <QtGui/QPainter>
#include <QtWidgets/QMenu>
#include <algorithm>
#include <cmath>
#include <functional>

#include "app/annotate/crop.hpp"
#include "app/annotate/selection.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/windows/shot_annotate/crop_popover.hpp"
#include "ui/windows/shot_annotate/editor_actions.hpp"
#include "ui/windows/shot_annotate/file_menu.hpp"
#include "ui/windows/shot_annotate/overlay_loading.hpp"
#include "ui/windows/shot_annotate/preset_menu.hpp"
#include "ui/windows/shot_annotate/share_menu.hpp"
#include "ui/windows/shot_annotate/shot_annotate.hpp"

namespace orvel_ui::windows::shot_annotate {

namespace {

using orvel_app::annotate::AnnotateTool;
using widgets::Icon;

struct ToolEntry {
  AnnotateTool tool;
  const char* name;
  Icon icon;
  const char* tip;
};

// The bar's tools in their order. The blur tool has no button.
constexpr std::array<ToolEntry, 13> kTools{{
    {AnnotateTool::Select, "select", Icon::Cursor, "shot-tool-select"},
    {AnnotateTool::Arrow, "arrow", Icon::ArrowUpRight, "overlay-mode-arrow"},
    {AnnotateTool::Rectangle, "rectangle", Icon::Square, "shot-tool-rectangle"},
    {AnnotateTool::Ellipse, "ellipse", Icon::Ellipse, "shot-tool-ellipse"},
    {AnnotateTool::Polygon, "polygon", Icon::Hexagon, "shot-shape-polygon"},
    {AnnotateTool::Highlighter, "highlighter", Icon::Highlighter, "overlay-mode-highlighter"},
    {AnnotateTool::Spotlight, "spotlight", Icon::Flashlight, "overlay-mode-highlight"},
    {AnnotateTool::Mosaic, "mosaic", Icon::SquaresFour, "overlay-mode-mosaic"},
    {AnnotateTool::Text, "text", Icon::TextT, "overlay-mode-text"},
    {AnnotateTool::Step, "step", Icon::NumberCircleOne, "overlay-mode-step"},
    {AnnotateTool::Pen, "pen", Icon::PencilSimple, "shot-tool-pen"},
    {AnnotateTool::Magnifier, "magnifier", Icon::MagnifyingGlass, "overlay-mode-magnifier"},
    {AnnotateTool::Crop, "crop", Icon::Crop, "shot-tool-crop"},
}};

// The multi-selection bar's buttons; the bar's kind is an align kind, or
// -1 group and -2 ungroup.
struct MultiEntry {
  Icon icon;
  const char* tip;
  int kind;
};
constexpr std::array<MultiEntry, 10> kMulti{{
    {Icon::Stack, "shot-align-group", -1},
    {Icon::Sidebar, "shot-align-ungroup", -2},
    {Icon::AlignLeft, "shot-align-left", 0},
    {Icon::AlignCenterHorizontal, "shot-align-hcenter", 1},
    {Icon::AlignRight, "shot-align-right", 2},
    {Icon::AlignTop, "shot-align-top", 3},
    {Icon::AlignCenterVertical, "shot-align-vcenter", 4},
    {Icon::AlignBottom, "shot-align-bottom", 5},
    {Icon::SquareSplitHorizontal, "shot-align-distribute-h", 6},
    {Icon::SquareSplitVertical, "shot-align-distribute-v", 7},
}};
// The element id of each of them, in the same order: names, not messages.
const char* multi_element_id(size_t i) {
  switch (i) {
    case 0:
      return "shot-group";
    case 1:
      return "shot-ungroup";
    case 2:
      return "shot-align-left";
    case 3:
      return "shot-align-hcenter";
    case 4:
      return "shot-align-right";
    case 5:
      return "shot-align-top";
    case 6:
      return "shot-align-vcenter";
    case 7:
      return "shot-align-bottom";
    case 8:
      return "shot-dist-h";
    default:
      return "shot-dist-v";
  }
}

constexpr int kGap = 4;
constexpr int kPadLeft = 12;
constexpr int kPadRight = 12;
constexpr int kSeparatorMargin = 6;  // on either side of a separator
constexpr int kPresetWidth = 128;

// The hover colour read-out: a swatch, the colour text and the copy hint.
class HoverColour : public QWidget {
 public:
  HoverColour(QWidget* parent, orvel_app::annotate::EditorModel& model) : QWidget(parent), model_(model) {
    setObjectName("shot-hover-color");
  }
  void set_palette(const EditorPalette& p) { palette_ = p; }
  void refresh() {
    const QString text = model_.hover_color ? QString::fromStdString(*model_.hover_color) : QString();
    setVisible(!text.isEmpty());
    setAccessibleName(text);
    QFont mono("SF Mono");
    mono.setPixelSize(11);
    QFont small = font();
    small.setPixelSize(9);
    const qreal w =
        std::max(QFontMetricsF(mono).horizontalAdvance(text), QFontMetricsF(small).horizontalAdvance(hint()));
    setFixedSize(static_cast<int>(std::ceil(8 + 12 + 6 + w + 8)), 28);
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!model_.hover_color) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QString text = QString::fromStdString(*model_.hover_color);
    p.setPen(QPen(palette_.border_strong, 1));
    p.setBrush(QColor(text));
    p.drawRoundedRect(QRectF(8.5, height() / 2.0 - 5.5, 11, 11), 3, 3);
    QFont mono("SF Mono");
    mono.setPixelSize(11);
    p.setFont(mono);
    p.setPen(palette_.text);
    p.drawText(QRectF(26, 1, width() - 26, 13), Qt::AlignLeft | Qt::AlignVCenter, text);
    QFont small = font();
    small.setPixelSize(9);
    p.setFont(small);
    p.setPen(copied() ? palette_.success : palette_.text2);
    p.drawText(QRectF(26, 14, width() - 26, 11), Qt::AlignLeft | Qt::AlignVCenter, hint());
  }

 private:
  bool copied() const {
    if (!model_.hover_color_copied_at) return false;
    const auto now = orvel_app::annotate::EditorModel::Clock::now();
    if (*model_.hover_color_copied_at > now) return true;
    return now - *model_.hover_color_copied_at < std::chrono::milliseconds(1200);
  }
  QString hint() const { return i18n::t(copied() ? "shot-picker-color-copied" : "shot-annotate-color-copy"); }

  orvel_app::annotate::EditorModel& model_;
  EditorPalette palette_;
};

void run_multi(orvel_app::annotate::EditorModel& m, int kind) {
  if (kind == -1) {
    orvel_app::annotate::group_selected_layers(m);
  } else if (kind == -2) {
    orvel_app::annotate::ungroup_selected_layers(m);
  } else {
    orvel_app::annotate::align_selected_layers(m, static_cast<uint8_t>(kind));
  }
}

}  // namespace

TopBar::TopBar(ShotAnnotateView* view, orvel_app::annotate::EditorModel& model)
    : QWidget(view), view_(view), model_(model), palette_(EditorPalette::current()) {
  setObjectName("shot-annotate-top-bar");
  auto& m = model_;
  pin_ = new EditorButton(this, "shot-pin", Icon::PushPin, [view] { pin_image(*view); });
  file_menu_ = new EditorButton(this, "shot-annotate-menu", Icon::List, [view] { toggle_file_menu(*view); });
  for (const ToolEntry& t : kTools) {
    auto* b = new EditorButton(this, QStringLiteral("shot-tool-%1").arg(QLatin1String(t.name)), t.icon,
                               [view, tool = t.tool] { view->choose_tool(tool); });
    b->set_tip(i18n::t(t.tip));
    tools_.push_back(b);
  }
  for (size_t i = 0; i < kMulti.size(); ++i) {
    const MultiEntry& e = kMulti[i];
    auto* b = new EditorButton(this, QString::fromLatin1(multi_element_id(i)), e.icon,
                               [&m, kind = e.kind] { run_multi(m, kind); });
    b->set_box(28, 28, 7, 15);
    b->hide();
    multi_.push_back(b);
  }
  undo_ = new EditorButton(this, "shot-undo", Icon::ArrowUUpLeft, [&m] { m.undo(); });
  redo_ = new EditorButton(this, "shot-redo", Icon::ArrowUUpRight, [&m] { m.redo(); });
  add_capture_ = new EditorButton(this, "shot-add-capture", Icon::SelectionPlus,
                                  [view] { view->request_add_capture(); });
  add_overlay_ =
      new EditorButton(this, "shot-overlay-add", Icon::Image, [view] { add_image_overlay_from_file(*view); });
  slice_cut_ = new PillButton(this, "shot-slice-cut", [&m] { orvel_app::annotate::apply_slice_cut(m); });
  slice_cut_->set_icon(Icon::Scissors, 14);
  slice_cut_->hide();
  ocr_ = new EditorButton(this, "shot-annotate-ocr", Icon::Scan, [view] { start_ocr(*view); });
  crop_size_ = new CropSizeControl(this, model_);
  crop_size_->hide();
  preset_ = new EditorButton(this, "shot-bg-preset", Icon::CaretDown, [view] { toggle_preset_menu(*view); });
  preset_->set_trailing_icon(true);
  zoom_chip_ = new EditorButton(this, "shot-zoom-chip", Icon::Plus, [&m] { m.reset_zoom(); });
  zoom_chip_->set_filled(true);
  hover_color_ = new HoverColour(this, model_);
  hover_color_->hide();
  more_ = new EditorButton(this, "shot-more-tools", Icon::DotsThree, [this] { open_more_menu(); });
  more_->hide();
  multi_wanted_.assign(multi_.size(), false);
  setFixedHeight(ShotAnnotateView::kTopBarHeight);
}

QString TopBar::zoom_label(float zoom) {
  if (std::abs(zoom - 1.0f) > 0.001f) return QStringLiteral("%1%").arg(std::lround(zoom * 100.0f));
  return i18n::t("shot-annotate-zoom-fit");
}

QString TopBar::preset_label() const {
  // The preset the look came from while it is still listed, else "None"
  // for a plain look, else the menu's own name.
  if (const auto& id = model_.look.preset_id) {
    for (const auto& p : model_.bg_panel.presets) {
      if (p.id == *id) return QString::fromStdString(p.name);
    }
  }
  return i18n::t(model_.look.is_plain() ? "shot-bg-preset-none" : "shot-bg-presets");
}

void TopBar::sync(const EditorPalette& palette) {
  // The bar's own paint, its separators, changes only with the palette and
  // the layout; its controls repaint themselves when theirs change. A drag
  // syncs the bar at every move for the hover read-out.
  const bool new_palette = !(palette_ == palette);
  const std::array<int, 2> separators = separators_;
  const int multi_separator = multi_separator_;
  palette_ = palette;
  const bool many = model_.selected_layer_indices().size() >= 2;
  for (size_t i = 0; i < tools_.size(); ++i) {
    tools_[i]->set_colours(palette);
    tools_[i]->set_tip(i18n::t(kTools[i].tip));
    tools_[i]->set_active(kTools[i].tool == model_.tool);
  }
  tools_wanted_ = !many;
  pin_->set_colours(palette);
  pin_->set_tip(i18n::t("shot-pin"));
  pin_->set_enabled_look(!model_.output_busy);
  file_menu_->set_colours(palette);
  file_menu_->set_tip(i18n::t("shot-annotate-menu"));
  file_menu_->set_active(model_.open_menu == orvel_app::annotate::kMenuFile);
  const bool grouped = many && orvel_app::annotate::any_selected_grouped(model_);
  for (size_t i = 0; i < multi_.size(); ++i) {
    multi_[i]->set_colours(palette);
    multi_[i]->set_tip(i18n::t(kMulti[i].tip));
    multi_wanted_[i] = many && (kMulti[i].kind != -2 || grouped);
  }
  more_->set_colours(palette);
  more_->set_tip(i18n::t("shot-more-tools"));
  undo_->set_colours(palette);
  redo_->set_colours(palette);
  undo_->set_enabled_look(model_.can_undo());
  undo_->set_tip(i18n::t("common-undo"));
  redo_->set_enabled_look(model_.can_redo());
  redo_->set_tip(i18n::t("common-redo"));
  add_capture_->set_colours(palette);
  add_capture_->set_enabled_look(!model_.output_busy);
  add_capture_->set_tip(i18n::t("shot-add-capture-tip"));
  add_overlay_->set_colours(palette);
  add_overlay_->set_enabled_look(!model_.output_busy);
  add_overlay_->set_tip(i18n::t("shot-overlay-add-tip"));
  zoom_chip_->set_colours(palette);
  zoom_chip_->set_bordered(true, model_.zoomed() || model_.panned());
  zoom_chip_->set_label(zoom_label(model_.zoom));
  zoom_chip_->set_box(0, 28, 6, 0);
  zoom_chip_->set_tip(i18n::t("shot-annotate-zoom-reset"));
  preset_->set_colours(palette);
  preset_->set_label(preset_label());
  preset_->set_tip(i18n::t("shot-bg-preset-empty"));
  preset_->set_filled(true);
  preset_->set_bordered(true, model_.bg_panel.preset_menu_open);
  preset_->set_box(kPresetWidth, 28, 6, 12);
  static_cast<HoverColour*>(hover_color_)->set_palette(palette);
  static_cast<HoverColour*>(hover_color_)->refresh();
  ocr_->set_colours(palette);
  ocr_->set_tip(i18n::t("shot-menu-ocr"));
  ocr_->set_enabled_look(!model_.output_busy);
  const bool cut = model_.slice_band && model_.tool == AnnotateTool::Select;
  if (cut) {
    slice_cut_->set_label(i18n::t("shot-slice-cut"));
    slice_cut_->setToolTip(i18n::t("shot-slice-cut-tip"));
    PillButton::Look look;
    look.fill = palette.accent;
    look.hover_fill = palette.accent_hover;
    look.ink = palette.on_accent;
    look.radius = 8;
    look.padding = 10;
    look.bold = true;
    slice_cut_->set_look(look, 28);
  }
  slice_cut_->setVisible(cut);
  const bool crop = orvel_app::annotate::crop_control_shown(model_);
  if (crop) crop_size_->sync(palette);
  crop_size_->setVisible(crop);
  lay_out();
  // The preset menu hangs under its button, right edges aligned.
  PresetMenu::sync_for(*view_, palette,
                       preset_->mapTo(view_, QPoint(preset_->width(), preset_->height() + 6)));
  if (new_palette || separators_ != separators || multi_separator_ != multi_separator) update();
}

void TopBar::resizeEvent(QResizeEvent*) { lay_out(); }

void TopBar::lay_out() {
  // One row, left to right. The right-hand group keeps its place at the
  // bar's right end; the tools (or the multi-selection bar) take the room
  // between, and those that do not fit go into the "more" menu, so that no
  // control is clipped or lies over another.
  const int mid = height() / 2;
  int x = kPadLeft;
  const auto place = [&](QWidget* w, int gap_after) {
    w->move(x, mid - w->height() / 2);
    x += w->width() + gap_after;
  };
  place(pin_, kGap);
  place(file_menu_, kGap);
  separators_[0] = x + kSeparatorMargin;
  x += 2 * kSeparatorMargin + 1 + kGap;

  // The right-hand group: crop size, hover colour, separator, then the
  // output and history controls.
  const int separator_width = 2 * kSeparatorMargin + 1;
  const auto group_width = [&](bool with_hover) {
    int needed = 0;
    if (!crop_size_->isHidden()) needed += crop_size_->width() + kGap;
    if (with_hover) needed += hover_color_->width() + kGap;
    needed += separator_width + kGap;
    for (QWidget* w : {ocr_, preset_, add_overlay_, add_capture_, undo_, redo_, zoom_chip_})
      needed += w->width() + kGap;
    return needed - kGap;
  };
  const int slice_room = slice_cut_->isHidden() ? 0 : 8 + slice_cut_->width() + kGap;
  const int more_room = more_->width() + kGap;
  // The colour read-out gives way first when the bar is narrow.
  bool with_hover = !hover_color_->isHidden();
  if (with_hover && width() - kPadRight - group_width(true) - slice_room - more_room < x) {
    with_hover = false;
    hover_color_->hide();
  }
  const int right_start = std::max(x, width() - kPadRight - group_width(with_hover));

  // The middle: the tools, or the multi-selection bar 2 px apart with a
  // separator after group and ungroup.
  struct Item {
    EditorButton* button;
    int gap;
    int lead;  // room before it (the separator)
  };
  std::vector<Item> middle;
  for (size_t i = 0; i < tools_.size(); ++i) {
    if (tools_wanted_) middle.push_back({tools_[i], kGap, 0});
  }
  for (size_t i = 0; i < multi_.size(); ++i) {
    if (multi_wanted_[i]) middle.push_back({multi_[i], 2, i == 2 ? 1 + 4 + 2 : 0});
  }
  int all = 0;
  for (const Item& it : middle) all += it.lead + it.button->width() + it.gap;
  const int limit = right_start - slice_room;
  const bool spill = x + all > limit;
  overflow_.clear();
  multi_separator_ = -1;
  bool full = false;
  for (const Item& it : middle) {
    const int end = x + it.lead + it.button->width() + it.gap;
    if (!full && (!spill || end + more_room <= limit)) {
      if (it.lead > 0) {
        multi_separator_ = x + 2;
        x += it.lead;
      }
      it.button->show();
      place(it.button, it.gap);
    } else {
      full = true;
      it.button->hide();
      overflow_.push_back(it.button);
    }
  }
  for (size_t i = 0; i < tools_.size(); ++i) {
    if (!tools_wanted_) tools_[i]->hide();
  }
  for (size_t i = 0; i < multi_.size(); ++i) {
    if (!multi_wanted_[i]) multi_[i]->hide();
  }
  more_->setVisible(!overflow_.empty());
  if (!overflow_.empty()) {
    // A tool chosen from the menu shows as chosen on the menu's button.
    more_->set_active(
        std::any_of(overflow_.begin(), overflow_.end(), [](EditorButton* b) { return b->active(); }));
    place(more_, kGap);
  }
  if (!slice_cut_->isHidden()) {
    x += 8;
    place(slice_cut_, kGap);
  }
  x = std::max(x, right_start);
  if (!crop_size_->isHidden()) place(crop_size_, kGap);
  if (with_hover) place(hover_color_, kGap);
  separators_[1] = x + kSeparatorMargin;
  x += separator_width + kGap;
  for (QWidget* w : {ocr_, preset_, add_overlay_, add_capture_, undo_, redo_, zoom_chip_}) place(w, kGap);
}

QStringList TopBar::overflowed() const {
  QStringList out;
  for (const EditorButton* b : overflow_) out << b->objectName();
  return out;
}

QMenu* TopBar::open_more_menu() {
  if (overflow_.empty()) return nullptr;
  if (QMenu* old = findChild<QMenu*>("shot-more-menu")) old->deleteLater();
  auto* menu = new EditorMenu(this, palette_);
  menu->setObjectName("shot-more-menu");
  menu->setAttribute(Qt::WA_DeleteOnClose);
  for (EditorButton* b : overflow_) {
    QString label;
    std::function<void()> run;
    for (size_t i = 0; i < tools_.size(); ++i) {
      if (tools_[i] != b) continue;
      label = i18n::t(kTools[i].tip);
      run = [view = view_, tool = kTools[i].tool] { view->choose_tool(tool); };
    }
    for (size_t i = 0; i < multi_.size(); ++i) {
      if (multi_[i] != b) continue;
      label = i18n::t(kMulti[i].tip);
      run = [&m = model_, kind = kMulti[i].kind] { run_multi(m, kind); };
    }
    if (!run) continue;
    QAction* a = menu->addAction(label, std::move(run));
    a->setObjectName(b->objectName());
    a->setCheckable(b->active());
    a->setChecked(b->active());
  }
  menu->popup(mapToGlobal(more_->geometry().bottomLeft() + QPoint(0, 6)));
  return menu;
}

std::vector<QWidget*> TopBar::controls() const {
  std::vector<QWidget*> out;
  for (QWidget* w : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (w->isVisibleTo(this)) out.push_back(w);
  }
  return out;
}

bool TopBar::crop_or_cut_stale() const {
  const bool cut = model_.slice_band && model_.tool == AnnotateTool::Select;
  const bool crop = orvel_app::annotate::crop_control_shown(model_);
  if (cut == slice_cut_->isHidden() || crop == crop_size_->isHidden()) return true;
  return crop && crop_size_->shown_readout() != crop_size_->readout();
}

QRect TopBar::crop_control_rect() const { return crop_size_->isHidden() ? QRect() : crop_size_->geometry(); }

void TopBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setPen(palette_.border);
  for (int sx : separators_) p.fillRect(QRect(sx, height() / 2 - 10, 1, 20), palette_.border);
  if (multi_separator_ >= 0) p.fillRect(QRect(multi_separator_, height() / 2 - 8, 1, 16), palette_.border);
  p.fillRect(QRect(0, height() - 1, width(), 1), palette_.border);
}

}  // namespace orvel_ui::windows::shot_annotate
