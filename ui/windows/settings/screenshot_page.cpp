// The Screenshots page: the screenshot shortcuts, where and how shots are
// kept, the pause menu and delay, taking over the keys (with a warning when
// the X server lacks what global hotkeys need), the overlay and its corner,
// capture details and history.
#include <QtCore/QEvent>
#include <QtCore/QPointer>
#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QVBoxLayout>
#include <memory>

#include "capture/permissions.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/widgets/chips.hpp"
#include "ui/widgets/icon.hpp"
#include "ui/windows/settings/page_kit.hpp"
#include "ui/windows/settings/page_rules.hpp"
#include "ui/windows/settings/shortcut_rows.hpp"
#include "ui/windows/window_ports.hpp"

namespace orvel_ui::windows::settings_window {

namespace s = orvel_app::settings;
using i18n::t;

namespace {

// "0.5s", "3s", "7 days": the chip labels that carry a number.
QString secs_label(const char* id, const char* value) { return i18n::t_arg(id, "secs", value); }

// One item of the corner menu: 32 px, the accent tint when current.
class CornerItem : public PaletteWidget<Pressable> {
 public:
  CornerItem(s::ShotOverlayCorner corner, QWidget* parent) : PaletteWidget(parent), corner_(corner) {
    setObjectName(QString::fromStdString(corner_element_id(corner)));
    setFixedHeight(32);
    setCursor(Qt::PointingHandCursor);
    QFont f = font();
    f.setPixelSize(12);
    setFont(f);
  }
  void set_state(bool current) {
    current_ = current;
    const QString label = t(corner_label_id(corner_));
    setAccessibleName(label);
    label_ = label;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    if (hovered() || current_) {
      p.setBrush(hovered() ? track_bg(palette_) : accent_soft(palette_));
      p.drawRoundedRect(QRectF(rect()), 8, 8);
    }
    p.setPen(text_primary(palette_));
    p.setFont(font());
    p.drawText(rect().adjusted(10, 0, -10, 0), Qt::AlignVCenter | Qt::AlignLeft, label_);
  }

 private:
  s::ShotOverlayCorner corner_;
  bool current_ = false;
  QString label_;
};

// The drop-down of the corner picker: card background, 1 px border, 4 px padding.
class CornerMenu : public PaletteWidget<QWidget> {
 public:
  explicit CornerMenu(QWidget* parent) : PaletteWidget(parent) {
    setObjectName("shot-corner-menu");
    setFixedWidth(168);
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(4, 4, 4, 4);
    l->setSpacing(0);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(border(palette_), 1));
    p.setBrush(card_bg(palette_));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
  }
};

// The corner button: the current corner's name and a caret; its border is
// the accent while the menu is open.
class CornerButton : public PaletteWidget<Pressable> {
 public:
  explicit CornerButton(QWidget* parent) : PaletteWidget(parent) {
    setObjectName("shot-corner");
    setFixedSize(168, 32);
    setCursor(Qt::PointingHandCursor);
    auto* l = new QHBoxLayout(this);
    l->setContentsMargins(10, 0, 10, 0);
    l->setSpacing(8);
    label_ = new TextLabel({}, 12, 400, TextLabel::Role::Primary, this);
    l->addWidget(label_, 1, Qt::AlignVCenter);
    caret_ = widgets::icon(Icon::CaretDown, text_tertiary(palette_), 12, this);
    l->addWidget(caret_, 0, Qt::AlignVCenter);
  }
  void set_state(const QString& label, bool open) {
    label_->setText(label);
    setAccessibleName(label);
    open_ = open;
    update();
  }
  bool open() const { return open_; }

 protected:
  void palette_changed() override { caret_->set_colour(text_tertiary(palette_)); }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(open_ ? accent(palette_) : border(palette_), 1));
    p.setBrush(hovered() ? chip_selected_bg(palette_) : track_bg(palette_));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
  }

 private:
  TextLabel* label_;
  widgets::IconWidget* caret_;
  bool open_ = false;
};

// Keeps the corner menu under its button (right edges flush, 36 px below
// the button's top) as the page lays out and scrolls.
class MenuPlacer : public QObject {
 public:
  MenuPlacer(QWidget* button, QWidget* page) : QObject(button), button_(button), page_(page) {
    page->installEventFilter(this);
    button->installEventFilter(this);
  }
  void set_menu(QWidget* menu) {
    menu_ = menu;
    place();
  }
  void place() {
    if (!menu_) return;
    const QPoint top_right = button_->mapTo(page_, QPoint(button_->width(), 0));
    // 168 wide; as tall as its four items.
    menu_->resize(168, menu_->sizeHint().height());
    menu_->move(top_right.x() - menu_->width(), top_right.y() + 36);
    menu_->raise();
  }

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Resize || e->type() == QEvent::Move || e->type() == QEvent::LayoutRequest)
      place();
    return false;
  }

 private:
  QWidget* button_;
  QWidget* page_;
  QPointer<QWidget> menu_;
};

}  // namespace

void build_screenshot(Page* page, SettingsView* view) {
  header(page, Icon::Camera, "shot-settings", "shot-settings-hint");
  auto* group = new ShortcutGroup(view, page);
  page->column()->addWidget(group);
  page->on_sync(
      [group](const s::Settings& st) { group->sync(t("shot-set-shortcuts"), shortcut_group(1), st); });

  // ---- card 1: capture and after-capture
  Card* c1 = card(page);
  folder_row(
      page, c1, view, "shot-set-save-dir", "shot-set-save-dir-hint", "shot-dir-path", "pick-shot-dir",
      [](const s::Settings& st) { return st.screenshot.screenshot_dir(); },
      [](s::Settings& st, const std::filesystem::path& p) {
        st.screenshot.save_dir = QString::fromLocal8Bit(p.string().c_str()).toStdString();
      });
  row(page, c1, Icon::DownloadSimple, "shot-set-auto-save", "shot-set-auto-save-hint",
      flag_switch(page, view, "shot-auto-save",
                  [](s::Settings& st) -> bool& { return st.screenshot.auto_save_to_file; }));
  row(page, c1, Icon::Copy, "shot-set-auto-copy", "shot-set-auto-copy-hint",
      flag_switch(page, view, "shot-auto-copy",
                  [](s::Settings& st) -> bool& { return st.screenshot.auto_copy_to_clipboard; }));

  auto* dwell = value_chips(
      page, view, "shot-picker-dwell", 300, kPickerDwellMs,
      [](s::Settings& st) -> uint32_t& { return st.screenshot.picker_dwell_ms; },
      [](size_t i) {
        static constexpr std::array<const char*, 5> kSecs = {nullptr, "0.5", "1", "1.5", "2"};
        if (i == 0) return t("shot-dwell-off");
        return i % 2 == 1 ? i18n::t_arg("shot-dwell-frac", "secs", kSecs[i])
                          : secs_label("shot-autoclose-secs", kSecs[i]);
      },
      [](uint32_t ms) { return std::optional<size_t>(dwell_chip(ms)); });
  row(page, c1, Icon::Cursor, "shot-set-dwell", "shot-set-dwell-hint", dwell);
  row(page, c1, Icon::Clock, "shot-set-timed-delay", "shot-set-timed-delay-hint",
      value_chips(
          page, view, "shot-timed-delay", 248, kTimedDelaySecs,
          [](s::Settings& st) -> uint32_t& { return st.screenshot.timed_delay_secs; },
          [](size_t i) { return i18n::t_arg_u32("shot-autoclose-secs", "secs", kTimedDelaySecs[i]); }));
  row(page, c1, Icon::Keyboard, "shot-set-takeover", "shot-set-takeover-hint",
      toggle(
          page, "shot-takeover", [](const s::Settings& st) { return st.screenshot.hotkey_takeover; },
          [view] {
            view->change(
                [](s::Settings& st) { st.screenshot.hotkey_takeover = !st.screenshot.hotkey_takeover; });
            // The new choice holds from the next key on.
            const auto& rebuild = window_flows().rebuild_shot_hotkeys;
            if (AppState* app = view->app(); app && rebuild) rebuild(*app);
          }));

  // The warning while the X server lacks what global hotkeys need. Its
  // button opens nothing: it says what to install or turn on.
  auto* warn = new QWidget(c1);
  warn->setObjectName("shot-hotkey-warning");
  auto* wcol = new QVBoxLayout(warn);
  wcol->setContentsMargins(0, 0, 0, 0);
  wcol->setSpacing(0);
  wcol->addWidget(new Divider(warn));
  auto* wrow = new QWidget(warn);
  wrow->setMinimumHeight(64);
  auto* wl = new QHBoxLayout(wrow);
  wl->setContentsMargins(16, 12, 16, 12);
  wl->setSpacing(12);
  wl->addWidget(new IconTile(Icon::Warning, wrow), 0, Qt::AlignVCenter);
  auto* wtext = new QWidget(wrow);
  auto* wtcol = new QVBoxLayout(wtext);
  wtcol->setContentsMargins(0, 0, 0, 0);
  wtcol->setSpacing(4);
  auto* message = new TextLabel({}, 12, 400, TextLabel::Role::Warning, wtext);
  message->setObjectName("shot-hotkey-warning-text");
  message->setWordWrap(true);
  auto* fix = new TextLabel({}, 12, 400, TextLabel::Role::Secondary, wtext);
  fix->setObjectName("shot-hotkey-fix");
  fix->setWordWrap(true);
  fix->hide();
  wtcol->addWidget(message);
  wtcol->addWidget(fix);
  wl->addWidget(wtext, 1, Qt::AlignVCenter);
  auto* how = new SmallButton("shot-hotkey-open-settings", true, wrow);
  wl->addWidget(how, 0, Qt::AlignVCenter);
  wcol->addWidget(wrow);
  c1->column()->addWidget(warn);
  QObject::connect(how, &Pressable::clicked, how, [fix] { fix->setVisible(!fix->isVisible()); });
  page->on_sync([view, warn, message, fix, how](const s::Settings&) {
    message->setText(t("settings-shot-hotkey-missing-ext"));
    fix->setText(t("perm-input-fix"));
    how->set_label(t("settings-shot-hotkey-how"));
    AppState* app = view->app();
    bool missing = false;
    // Only while the stored snapshot says missing is the server asked again.
    if (app && app->permissions.input_monitoring != orvel_capture::PermissionStatus::Granted)
      missing =
          orvel_capture::permissions::probe_input_monitoring() != orvel_capture::PermissionStatus::Granted;
    warn->setVisible(missing);
  });

  // ---- card 2: the overlay
  Card* c2 = card(page);
  row(page, c2, Icon::Image, "shot-set-overlay", "shot-set-overlay-hint",
      flag_switch(page, view, "shot-overlay",
                  [](s::Settings& st) -> bool& { return st.screenshot.overlay_enabled; }));
  auto* corner_box = new QWidget;
  corner_box->setFixedWidth(168);
  auto* cbl = new QHBoxLayout(corner_box);
  cbl->setContentsMargins(0, 0, 0, 0);
  auto* corner = new CornerButton(corner_box);
  cbl->addWidget(corner);
  row(page, c2, Icon::RoundedCorner, "shot-set-corner", "shot-set-corner-hint", corner_box);
  auto* placer = new MenuPlacer(corner, page);
  auto menu = std::make_shared<QPointer<widgets::FadeIn>>();
  auto items = std::make_shared<std::vector<CornerItem*>>();
  auto sync_menu = [view, page, placer, menu, items](const s::Settings& st) {
    const bool open = view->corner_menu_open();
    if (open && !*menu) {
      auto* m = new CornerMenu(nullptr);
      items->clear();
      for (s::ShotOverlayCorner c : kCorners) {
        auto* item = new CornerItem(c, m);
        QObject::connect(item, &Pressable::clicked, item, [view, c] {
          QPointer<SettingsView> weak(view);
          if (!weak) return;
          weak->change([c](s::Settings& s2) { s2.screenshot.overlay_corner = c; });
          // The menu closes whether or not the save succeeded.
          if (weak) weak->set_corner_menu_open(false);
        });
        m->layout()->addWidget(item);
        items->push_back(item);
      }
      auto* f = widgets::fade_in(m, "shot-corner-in", true, page);
      apply_palette_tree(f, view->current_palette());
      *menu = f;
      placer->set_menu(f);
      f->show();
    } else if (!open && *menu) {
      (*menu)->deleteLater();
      (*menu)->hide();
      *menu = nullptr;
      items->clear();
    }
    for (CornerItem* item : *items)
      item->set_state(item->objectName() ==
                      QString::fromStdString(corner_element_id(st.screenshot.overlay_corner)));
    if (*menu) placer->place();
  };
  QObject::connect(corner, &Pressable::clicked, corner,
                   [view] { view->set_corner_menu_open(!view->corner_menu_open()); });
  page->on_sync([view, corner, sync_menu](const s::Settings& st) {
    corner->set_state(t(corner_label_id(st.screenshot.overlay_corner)), view->corner_menu_open());
    sync_menu(st);
  });
  row(page, c2, Icon::ArrowsClockwise, "shot-set-autoclose", "shot-set-autoclose-hint",
      value_chips(
          page, view, "shot-autoclose", 248, kAutoCloseSecs,
          [](s::Settings& st) -> uint32_t& { return st.screenshot.overlay_auto_close_secs; },
          [](size_t i) {
            return i == 0 ? t("shot-autoclose-keep")
                          : i18n::t_arg_u32("shot-autoclose-secs", "secs", kAutoCloseSecs[i]);
          }));

  // ---- card 3: capture details and history
  Card* c3 = card(page);
  row(page, c3, Icon::CursorFill, "shot-set-cursor", "shot-set-cursor-hint",
      flag_switch(page, view, "shot-cursor",
                  [](s::Settings& st) -> bool& { return st.screenshot.include_cursor; }));
  row(page, c3, Icon::CornersOut, "shot-set-retina", "shot-set-retina-hint",
      flag_switch(page, view, "shot-retina",
                  [](s::Settings& st) -> bool& { return st.screenshot.retina_1x; }));
  row(page, c3, Icon::EyeSlash, "shot-set-clean", "shot-set-clean-hint",
      flag_switch(page, view, "shot-clean",
                  [](s::Settings& st) -> bool& { return st.screenshot.clean_desktop; }));
  row(page, c3, Icon::AppWindow, "shot-set-include-orvel", "shot-set-include-orvel-hint",
      flag_switch(page, view, "shot-include-orvel",
                  [](s::Settings& st) -> bool& { return st.screenshot.include_orvel; }));
  row(page, c3, Icon::ArrowsClockwise, "shot-set-retention", "shot-set-retention-hint",
      value_chips(
          page, view, "shot-retention", 248, kRetentionDays,
          [](s::Settings& st) -> uint32_t& { return st.screenshot.history_retention_days; },
          [](size_t i) { return i18n::t_arg_u32("shot-retention-days", "days", kRetentionDays[i]); }));

  // ---- card 4: annotate styles
  Card* c4 = card(page);
  row(page, c4, Icon::PencilSimple, "shot-set-remember-annotate", "shot-set-remember-annotate-hint",
      flag_switch(page, view, "shot-remember-annotate",
                  [](s::Settings& st) -> bool& { return st.screenshot.remember_annotate_style; }));
}

}  // namespace orvel_ui::windows::settings_window
