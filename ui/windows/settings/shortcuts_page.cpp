// The Shortcuts page: a three-tab control choosing which group of rebindable
// shortcuts is listed (recording, screenshots, editing), the group's rows,
// and the button that brings every default chord back.
#include <QtGui/QFontMetricsF>
#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QVBoxLayout>
#include <cmath>

#include "ui/i18n/manager.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/widgets/icon.hpp"
#include "ui/windows/settings/page_kit.hpp"
#include "ui/windows/settings/shortcut_rows.hpp"

namespace orvel_ui::windows::settings_window {

namespace s = orvel_app::settings;
using i18n::t;

namespace {

struct GroupTabSpec {
  Icon icon;
  const char* label;
};
constexpr GroupTabSpec kGroupTabs[] = {
    {Icon::Scan, "common-record"}, {Icon::Camera, "shot-settings"}, {Icon::PencilSimple, "common-edit"}};

constexpr int kTabWidth = 112;

// One tab of the group control: 112 x 34 (wider when its label needs it),
// fully rounded, icon and label.
class GroupTab : public Pressable, public Themed {
 public:
  GroupTab(uint8_t group, QWidget* parent) : Pressable(parent) {
    setObjectName("shortcut-tab" + QString::number(group));
    setFixedSize(kTabWidth, 34);
    setCursor(Qt::PointingHandCursor);
    auto* l = new QHBoxLayout(this);
    l->setContentsMargins(14, 0, 14, 0);
    l->setSpacing(8);
    l->addStretch(1);
    icon_ = widgets::icon(kGroupTabs[group].icon, text_secondary(palette_), 16, this);
    l->addWidget(icon_, 0, Qt::AlignVCenter);
    label_ = new QLabel(this);
    l->addWidget(label_, 0, Qt::AlignVCenter);
    l->addStretch(1);
  }
  void set_state(const QString& text, bool selected) {
    selected_ = selected;
    label_->setText(text);
    setAccessibleName(text);
    QFont f = label_->font();
    f.setPixelSize(13);
    // 112 px unless the label needs more (measured in its bold form, so
    // that selecting a tab never changes its width).
    f.setWeight(QFont::DemiBold);
    const qreal needed = 14 + 16 + 8 + QFontMetricsF(f).horizontalAdvance(text) + 14;
    setFixedWidth(std::max(kTabWidth, static_cast<int>(std::ceil(needed))));
    f.setWeight(selected ? QFont::DemiBold : QFont::Medium);
    label_->setFont(f);
    restyle();
  }
  bool selected() const { return selected_; }
  void apply_palette(const Palette& p) override {
    palette_ = p;
    restyle();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!selected_) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(chip_selected_bg(palette_));
    p.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
  }

 private:
  void restyle() {
    icon_->set_colour(selected_ ? accent(palette_) : text_secondary(palette_));
    QPalette pal = label_->palette();
    pal.setColor(QPalette::WindowText, selected_ ? text_primary(palette_) : text_secondary(palette_));
    label_->setPalette(pal);
    update();
  }
  widgets::IconWidget* icon_;
  QLabel* label_;
  bool selected_ = false;
  Palette palette_ = Palette::dark();
};

// The pill behind the tabs: control fill, 1 px border, 4 px padding.
class SegmentTrack : public PaletteWidget<QWidget> {
 public:
  explicit SegmentTrack(QWidget* parent) : PaletteWidget(parent) {
    setObjectName("shortcut-tabs");
    auto* l = new QHBoxLayout(this);
    l->setContentsMargins(4, 4, 4, 4);
    l->setSpacing(0);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(border(palette_), 1));
    p.setBrush(track_bg(palette_));
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
  }
};

}  // namespace

void build_shortcuts(Page* page, SettingsView* view) {
  header(page, Icon::Keyboard, "common-shortcuts", "settings-shortcuts-hint");
  auto* track = new SegmentTrack(page);
  std::vector<GroupTab*> tabs;
  for (uint8_t g = 0; g < 3; ++g) {
    auto* tab = new GroupTab(g, track);
    // Only the group shown changes: the chords and a capture stay as they are.
    QObject::connect(tab, &Pressable::clicked, tab, [view, g] { view->set_shortcut_group(g); });
    track->layout()->addWidget(tab);
    tabs.push_back(tab);
  }
  auto* strip = new QHBoxLayout;
  strip->addStretch(1);
  strip->addWidget(track);
  strip->addStretch(1);
  page->column()->addLayout(strip);

  auto* group = new ShortcutGroup(view, page);
  page->column()->addWidget(group);
  page->on_sync([group, tabs, view](const s::Settings& st) {
    const uint8_t g = std::min<uint8_t>(view->shortcut_group(), 2);
    for (uint8_t i = 0; i < tabs.size(); ++i) tabs[i]->set_state(t(kGroupTabs[i].label), i == g);
    group->sync(t(kGroupTabs[g].label), shortcut_group(g), st);
  });

  auto* reset = new Button("reset-keys", Button::Style::KeepOwner, page);
  reset->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  reset->setCursor(Qt::PointingHandCursor);
  QObject::connect(reset, &Pressable::clicked, reset, [view] { view->reset_shortcuts(); });
  auto* line = new QHBoxLayout;
  line->addWidget(reset);
  line->addStretch(1);
  page->column()->addLayout(line);
  page->on_sync([reset](const s::Settings&) { reset->set_label(t("settings-reset-shortcuts")); });
}

}  // namespace orvel_ui::windows::settings_window
