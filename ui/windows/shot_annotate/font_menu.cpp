#include "ui/windows/shot_annotate/font_menu.hpp"

#include <QtGui/QFontDatabase>
#include <QtGui/QFontMetricsF>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>

#include "app/annotate/text_edit.hpp"
#include "app/annotate/tools.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/theme/scroll_bar.hpp"
#include "ui/widgets/icon.hpp"
#include "ui/windows/shot_annotate/shot_annotate.hpp"
#include "ui/windows/shot_annotate/text_editing.hpp"

namespace orvel_ui::windows::shot_annotate {

namespace {

using orvel_app::annotate::EditorModel;
using orvel_app::annotate::kMenuFont;
using orvel_app::annotate::kMenuNone;

QString shown_name(const std::string& family) {
  return family.empty() ? i18n::t("shot-font-system") : QString::fromStdString(family);
}

}  // namespace

QFont font_row_font(const std::string& family, const QFont& menu_font) {
  if (family.empty()) return menu_font;
  const QString name = QString::fromStdString(family);
  QFont f = menu_font;
  f.setFamilies({name});
  if (QFontDatabase::writingSystems(name).contains(QFontDatabase::Symbol)) return menu_font;
  // A family that has none of its own name's letters would draw it in
  // whatever glyphs it keeps at those codes, or in another font's.
  const QFontMetricsF metrics(f);
  for (const QChar c : name) {
    if (c.isLetter() && !metrics.inFont(c)) return menu_font;
  }
  return f;
}

namespace {

// One entry of the list: its family's name, drawn in that family unless its
// glyphs are symbols.
class FontRow : public QWidget {
 public:
  FontRow(QWidget* parent, FontMenu& menu, size_t entry, std::string family)
      : QWidget(parent), menu_(menu), entry_(entry), family_(std::move(family)) {
    setObjectName(QStringLiteral("shot-font-%1-%2").arg(entry).arg(QString::fromStdString(family_)));
    setAccessibleName(shown_name(family_));
    setCursor(Qt::PointingHandCursor);
  }
  void set_state(bool selected, bool highlighted, const EditorPalette& palette) {
    selected_ = selected;
    highlighted_ = highlighted;
    palette_ = palette;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (highlighted_) {
      p.setPen(Qt::NoPen);
      p.setBrush(palette_.hover);
      p.drawRoundedRect(QRectF(rect()).adjusted(2, 1, -2, -1), 6, 6);
    }
    QFont f = font_row_font(family_, font());
    f.setPixelSize(12);
    f.setWeight(selected_ ? QFont::DemiBold : QFont::Normal);
    p.setFont(f);
    p.setPen(selected_ ? palette_.accent : palette_.text);
    p.drawText(QRectF(rect()).adjusted(10, 0, -10, 0), Qt::AlignVCenter | Qt::AlignLeft, shown_name(family_));
  }
  void mousePressEvent(QMouseEvent* e) override {
    e->accept();
    if (e->button() == Qt::LeftButton) menu_.choose(family_);
  }

 private:
  FontMenu& menu_;
  size_t entry_;
  std::string family_;
  EditorPalette palette_;
  bool selected_ = false;
  bool highlighted_ = false;
};

}  // namespace

const std::vector<std::string>& font_names(EditorModel& m, bool reload) {
  std::vector<std::string>& names = m.gesture.font_names;
  if (names.empty() || reload) {
    std::vector<std::string> families;
    for (const QString& f : QFontDatabase::families()) families.push_back(f.toStdString());
    names = orvel_app::annotate::filter_font_names(families);
  }
  return names;
}

FontMenu::FontMenu(QWidget* parent, ShotAnnotateView& view, const QString& id, bool watermark,
                   std::function<std::string()> current, std::function<void(const std::string&)> choose)
    : QWidget(parent),
      view_(view),
      watermark_(watermark),
      current_(std::move(current)),
      choose_(std::move(choose)),
      palette_(EditorPalette::current()) {
  setObjectName(id);
  setCursor(Qt::PointingHandCursor);
  setFixedHeight(30);
}

FontMenu::~FontMenu() {
  if (panel_) panel_->deleteLater();
}

bool FontMenu::is_open() const {
  const EditorModel& m = view_.model();
  const bool watermark_tab = m.props_tab == orvel_app::annotate::PropsTab::Watermark;
  return m.open_menu == kMenuFont && watermark_tab == watermark_ && !isHidden();
}

void FontMenu::toggle() {
  EditorModel& m = view_.model();
  if (is_open()) {
    m.open_menu = kMenuNone;
  } else {
    font_names(m, true);
    orvel_app::annotate::open_font_menu(m);
    m.open_menu = kMenuFont;
    m.font_menu.scroll_to_highlight = true;
    // The menu's keys are the editor's.
    view_.setFocus(Qt::MouseFocusReason);
  }
  m.mark(orvel_app::annotate::kDirtyPanels);
  m.notify();
  sync(palette_);
}

void FontMenu::choose(const std::string& family) {
  choose_(family);
  EditorModel& m = view_.model();
  m.open_menu = kMenuNone;
  m.mark(orvel_app::annotate::kDirtyPanels);
  m.notify();
  sync(palette_);
}

void FontMenu::sync(const EditorPalette& palette) {
  palette_ = palette;
  setAccessibleName(shown_name(current_()));
  update();
  if (!is_open()) {
    if (panel_) panel_->hide();
    return;
  }
  rebuild_panel();
  place_panel();
}

void FontMenu::rebuild_panel() {
  EditorModel& m = view_.model();
  const std::vector<std::string>& names = font_names(m);
  if (!panel_) {
    panel_ = new QWidget(&view_);
    panel_->setObjectName(objectName() + "-menu");
    panel_->setAutoFillBackground(false);
    scroll_ = new QScrollArea(panel_);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setFocusPolicy(Qt::NoFocus);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setWidgetResizable(false);
    list_ = new QWidget();
    scroll_->setWidget(list_);
    // setWidget fills the list with Qt's light window colour: the rows lie
    // on the panel's own surface instead.
    list_->setAutoFillBackground(false);
    scroll_->viewport()->setAutoFillBackground(false);
    rows_for_ = SIZE_MAX;
  }
  if (rows_for_ != names.size()) {
    for (QWidget* r : rows_) r->deleteLater();
    rows_.clear();
    rows_.push_back(new FontRow(list_, *this, 0, std::string()));
    for (size_t i = 0; i < names.size(); ++i) rows_.push_back(new FontRow(list_, *this, i + 1, names[i]));
    rows_for_ = names.size();
  }
  const std::string current = current_();
  m.font_menu.highlight = std::min(m.font_menu.highlight, rows_.size() - 1);
  for (size_t i = 0; i < rows_.size(); ++i) {
    const std::string family = i == 0 ? std::string() : names[i - 1];
    static_cast<FontRow*>(rows_[i])->set_state(family == current, i == m.font_menu.highlight, palette_);
  }
}

void FontMenu::place_panel() {
  EditorModel& m = view_.model();
  const int w = std::max(width(), 200);
  const int rows = static_cast<int>(rows_.size());
  const int h = std::min(rows, kVisibleRows) * kRowHeight;
  list_->resize(w - 8, rows * kRowHeight);
  for (int i = 0; i < rows; ++i) {
    rows_[static_cast<size_t>(i)]->setGeometry(0, i * kRowHeight, w - 8, kRowHeight);
    rows_[static_cast<size_t>(i)]->show();
  }
  // Under the chip, moved up when the window's bottom is near.
  QPoint at = mapTo(&view_, QPoint(0, height() + 4));
  if (at.y() + h + 8 > view_.height()) at.setY(mapTo(&view_, QPoint(0, 0)).y() - h - 12);
  at.setX(std::min(at.x(), view_.width() - w - 4));
  panel_->setGeometry(at.x(), at.y(), w, h + 8);
  scroll_->setGeometry(4, 4, w - 8, h);
  panel_->setStyleSheet(QStringLiteral("background: %1; border-radius: 8px;").arg(palette_.surface.name()));
  list_->setStyleSheet(QStringLiteral("background: transparent;"));
  theme::style_scroll_bar(scroll_->verticalScrollBar(), palette_.border_strong, palette_.text3);
  if (m.font_menu.scroll_to_highlight) {
    m.font_menu.scroll_to_highlight = false;
    scroll_->ensureVisible(0, static_cast<int>(m.font_menu.highlight) * kRowHeight + kRowHeight / 2, 0,
                           kRowHeight);
  }
  panel_->show();
  panel_->raise();
}

void FontMenu::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  p.setPen(QPen(is_open() ? palette_.accent : palette_.border, 1));
  p.setBrush(palette_.fill);
  p.drawRoundedRect(r, 6, 6);
  QFont f = font();
  f.setPixelSize(12);
  p.setFont(f);
  p.setPen(palette_.text);
  const QString name = shown_name(current_());
  p.drawText(r.adjusted(10, 0, -28, 0), Qt::AlignVCenter | Qt::AlignLeft,
             QFontMetricsF(f).elidedText(name, Qt::ElideRight, r.width() - 38));
  widgets::paint_icon(p, QRectF(r.right() - 22, r.center().y() - 6, 12, 12), widgets::Icon::CaretDown,
                      palette_.text2);
}

void FontMenu::mousePressEvent(QMouseEvent* e) {
  e->accept();
  if (e->button() == Qt::LeftButton) toggle();
}

FontMenu& text_font_menu(QWidget& column, ShotAnnotateView& view) {
  if (auto* existing = dynamic_cast<FontMenu*>(
          column.findChild<QWidget*>(QStringLiteral("shot-font-dd"), Qt::FindDirectChildrenOnly))) {
    return *existing;
  }
  return *new FontMenu(
      &column, view, QStringLiteral("shot-font-dd"), false,
      [&view] {
        const EditorModel& m = view.model();
        const auto mode = m.selected_layer && *m.selected_layer < m.doc.layers().size()
                              ? std::optional(m.doc.layers()[*m.selected_layer].mode)
                              : std::nullopt;
        if (mode == orvel_app::OverlayMode::Text || mode == orvel_app::OverlayMode::Step) {
          return m.doc.layers()[*m.selected_layer].layer.content().font;
        }
        return m.style.font;
      },
      [&view](const std::string& family) {
        orvel_app::annotate::set_text_font(view.model(), family, editor_text_measure());
        view.remember_tool_prefs();
      });
}

bool font_menu_key(ShotAnnotateView& view, const orvel_app::annotate::KeyEvent& key) {
  EditorModel& m = view.model();
  if (m.open_menu != kMenuFont) return false;
  FontMenu* open = nullptr;
  for (QWidget* w : view.findChildren<QWidget*>()) {
    if (auto* menu = dynamic_cast<FontMenu*>(w); menu && menu->is_open()) open = menu;
  }
  if (!open) return false;
  const orvel_app::annotate::FontMenuKey r =
      orvel_app::annotate::font_menu_key(m, key.name, font_names(m), std::chrono::steady_clock::now());
  if (r.chosen) {
    open->choose(*r.chosen);
  } else {
    open->sync(EditorPalette::current());
  }
  return r.consumed;
}

}  // namespace orvel_ui::windows::shot_annotate
