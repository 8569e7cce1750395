// The settings window on a real X server with openbox, reached through the
// application's own wiring: a "glimara:" link opens it on the asked page and
// in front, a second link fronts the same window, and clicks, typing and key
// chords sent through XTest and xdotool change settings.json.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <xcb/xcb.h>

#include <QtCore/QPointer>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollArea>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>

#include "core/files.hpp"
#include "support/real_wiring.hpp"
#include "support/sandbox.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/native/window_helpers.hpp"
#include "ui/native/x11.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/shell/keymap.hpp"
#include "ui/theme/palette.hpp"
#include "ui/windows/flows/hotkey_flows.hpp"
#include "ui/windows/flows/url_commands.hpp"
#include "ui/windows/settings/folder_dialog_keys.hpp"
#include "ui/windows/settings/persist.hpp"
#include "ui/windows/settings/settings_view.hpp"
#include "ui/windows/settings/settings_widgets.hpp"
#include "ui/windows/settings/settings_window_driver.hpp"
#include "ui/windows/shot_area_picker/picker_x11_fixture.hpp"

namespace {

using orvel_ui::WindowGroup;
using orvel_ui::WindowSlot;

namespace fs = std::filesystem;
namespace s = orvel_app::settings;
using namespace orvel_ui::windows::settings_window;

class SettingsX11 : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    picker_test::start_environment();
    picker_test::hide_pattern();
  }

  void SetUp() override {
    ::setenv("HOME", dir_.path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir_.path() / ".config").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (dir_.path() / ".state").c_str(), 1);
    orvel_ui::i18n::apply(std::string("en-US"));
    s::Settings st;
    st.general.locale = "en-US";
    st.screenshot.takeover_prompted = true;
    st.screenshot.picker_dwell_ms = 0;
    app_ = std::make_unique<orvel_ui::AppState>(std::move(st), nullptr);
    orvel_ui::state::set_app_state(app_.get());
    // The shell's step of a language switch (stores and saves the locale).
    orvel_ui::install_language_step();
  }
  void TearDown() override {
    if (app_->registry.registered(WindowSlot::Settings))
      delete app_->registry.registered(WindowSlot::Settings);
    for (auto& p : app_->registry.list(WindowGroup::ShotAreaPickers))
      if (p) delete p.data();
    app_->hotkeys.global.reset();
    orvel_ui::state::set_app_state(nullptr);
    app_.reset();
    orvel_ui::i18n::apply(std::string("en-US"));
  }

  SettingsView* open(const std::string& url) { return settings_test::open_by_link(*app_, url); }
  QWidget* el(SettingsView* v, const char* id) { return settings_test::element(v, id); }
  // A real click through XTest at the middle of element `id`.
  void click(SettingsView* v, const char* id) {
    QWidget* w = el(v, id);
    ASSERT_NE(w, nullptr) << id;
    ASSERT_NO_FATAL_FAILURE(settings_test::click_widget(v, w, 40)) << id;
  }
  // A key chord through XTest, as a keyboard sends it.
  static void chord(const char* keys) { ASSERT_TRUE(test_support::run_quiet({"xdotool", "key", keys})); }
  s::Settings stored() const { return settings_test::stored_settings(); }

  test_support::EnvGuard env_{"HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME"};
  test_support::TempDir dir_{"settings-x11"};
  test_support::RealWiring wiring_;
  std::unique_ptr<orvel_ui::AppState> app_;
};

TEST_F(SettingsX11, ALinkOpensThePageInFrontAndASecondFrontsTheSameWindow) {
  SettingsView* v = open("glimara://open-settings?tab=Screenshots");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->page(), SettingsPage::Screenshot);
  QWidget* window = v->window();
  EXPECT_EQ(window->windowTitle(), "Settings");
  EXPECT_EQ(window->size(), QSize(900, 700));
  EXPECT_EQ(window->minimumSize(), QSize(720, 520));
  const auto id = orvel_ui::native::x11::window_of(window);
  ASSERT_TRUE(id.has_value());
  EXPECT_TRUE(picker_test::wait_for([&] { return picker_test::active_window() == *id; }))
      << "the new window is made active";

  // Another window takes the focus; the next link brings the same one back.
  picker_test::KeyWindow other;
  other.focus();
  SettingsView* again = open("glimara://open-settings?tab=advanced");
  EXPECT_EQ(again, v);
  EXPECT_EQ(v->page(), SettingsPage::Advanced);
  EXPECT_TRUE(picker_test::wait_for([&] { return picker_test::active_window() == *id; }));
  int windows = 0;
  for (QWidget* top : QApplication::topLevelWidgets())
    if (top->isVisible() && settings_view_of(top)) ++windows;
  EXPECT_EQ(windows, 1);
  // A word that names no page keeps the page.
  open("glimara://open-settings?tab=bogus");
  EXPECT_EQ(v->page(), SettingsPage::Advanced);
  open("glimara://open-settings?tab=AI");
  EXPECT_EQ(v->page(), SettingsPage::Ai);
}

TEST_F(SettingsX11, EveryPageIsOneClickAwayInTheSidebar) {
  SettingsView* v = open("glimara://open-settings");
  ASSERT_NE(v, nullptr);
  // Each tab, clicked through XTest in the order of the pages, shows its page
  // with that tab alone selected; the Screenshots tab brings the user back.
  for (size_t i = 0; i < kPageCount; ++i) {
    const auto page = static_cast<SettingsPage>(i);
    const std::string id(tab_element_id(page));
    click(v, id.c_str());
    ASSERT_TRUE(picker_test::wait_for([&] { return v->page() == page; })) << id;
    QWidget* body = el(v, (id + "-page").c_str());
    ASSERT_NE(body, nullptr) << id;
    EXPECT_TRUE(body->isVisible()) << id;
    EXPECT_TRUE(el(v, id.c_str())->isVisible()) << id;
  }
  click(v, "settings-tab-screenshot");
  ASSERT_TRUE(picker_test::wait_for([&] { return v->page() == SettingsPage::Screenshot; }));
  EXPECT_NE(el(v, "shot-cursor"), nullptr);
}

TEST_F(SettingsX11, ClicksAndTypingReachSettingsJson) {
  SettingsView* v = open("glimara://open-settings?tab=screenshot");
  ASSERT_NE(v, nullptr);
  const bool cursor = app_->settings->screenshot.include_cursor;
  click(v, "shot-cursor");
  ASSERT_TRUE(picker_test::wait_for([&] { return stored().screenshot.include_cursor == !cursor; }));

  open("glimara://open-settings?tab=advanced");
  click(v, "proxy-kind1");
  ASSERT_TRUE(picker_test::wait_for([&] { return stored().advanced.proxy.kind == s::ProxyKind::Http; }));
  click(v, "proxy-host");
  ASSERT_TRUE(picker_test::wait_for([&] { return v->advanced_editing() == AdvancedField::Host; }));
  const uint64_t before = save_status().saves;
  ASSERT_TRUE(test_support::run_quiet({"xdotool", "type", "--delay", "20", " proxy.example "}));
  ASSERT_TRUE(picker_test::wait_for([&] { return app_->settings->advanced.proxy.host == "proxy.example"; }))
      << app_->settings->advanced.proxy.host;
  picker_test::tap("Return");
  ASSERT_TRUE(picker_test::wait_for([&] { return stored().advanced.proxy.host == "proxy.example"; }));
  // One write for the whole edit, however many keys it took (the pause
  // after the last key may have written it before the Return did).
  EXPECT_LE(save_status().saves - before, 2u);
  EXPECT_GE(save_status().saves - before, 1u);
}

TEST_F(SettingsX11, ARecordedChordConflictsAndMovesOnUseHere) {
  SettingsView* v = open("glimara://open-settings?tab=shortcuts");
  ASSERT_NE(v, nullptr);
  v->set_shortcut_group(2);
  click(v, "key-cmd-shift-z");
  ASSERT_TRUE(picker_test::wait_for([&] { return v->capturing() == ShortcutAction::Redo; }));
  chord("ctrl+z");
  ASSERT_TRUE(picker_test::wait_for([&] { return v->conflict().has_value(); }));
  click(v, "shortcut-use-here");
  ASSERT_TRUE(picker_test::wait_for([&] { return stored().shortcuts.editing.redo == "cmd-z"; }));
  EXPECT_EQ(stored().shortcuts.editing.undo, "");
}

// The same by keys alone: Space on the row's chip records, the chord that
// another action holds brings the card up, Tab goes to its buttons and to
// nothing behind the card, and Return on "Use here" moves the chord.
TEST_F(SettingsX11, AChordIsRecordedAndAConflictSettledByKeysAlone) {
  SettingsView* v = open("glimara://open-settings?tab=shortcuts");
  ASSERT_NE(v, nullptr);
  v->set_shortcut_group(2);
  const auto id = orvel_ui::native::x11::window_of(v->window());
  ASSERT_TRUE(id && picker_test::wait_for([&] { return picker_test::active_window() == *id; }))
      << "window active";
  const auto focused_name = [] {
    QWidget* w = QApplication::focusWidget();
    return w ? w->objectName().toStdString() : std::string();
  };
  const auto tab_to = [&](const std::string& target) {
    for (int i = 0; i < 200 && focused_name() != target; ++i) {
      const std::string before = focused_name();
      chord("Tab");
      picker_test::wait_for([&] { return focused_name() != before; }, std::chrono::seconds(10));
    }
    return focused_name() == target;
  };
  ASSERT_TRUE(tab_to("key-cmd-shift-z"));
  chord("space");
  ASSERT_TRUE(picker_test::wait_for([&] { return v->capturing() == ShortcutAction::Redo; }));
  chord("ctrl+z");
  ASSERT_TRUE(picker_test::wait_for([&] { return v->conflict().has_value(); }));
  QWidget* card = el(v, "shortcut-use-here")->parentWidget();
  for (int i = 0; i < 4; ++i) {
    const std::string before = focused_name();
    chord("Tab");
    ASSERT_TRUE(picker_test::wait_for([&] { return focused_name() != before; }, std::chrono::seconds(10)));
    QWidget* now = QApplication::focusWidget();
    EXPECT_TRUE(now != nullptr && card->isAncestorOf(now)) << "Tab left the card for " << focused_name();
    if (focused_name() == "shortcut-use-here") break;
  }
  ASSERT_EQ(focused_name(), "shortcut-use-here");
  chord("Return");
  ASSERT_TRUE(picker_test::wait_for([&] { return stored().shortcuts.editing.redo == "cmd-z"; }));
  EXPECT_EQ(stored().shortcuts.editing.undo, "");
}

TEST_F(SettingsX11, TheConflictCardFitsItsTextAndSpellsTheChordAsTheRowsDo) {
  SettingsView* v = open("glimara://open-settings?tab=screenshot");
  ASSERT_NE(v, nullptr);
  auto* row_chip = dynamic_cast<KeyChip*>(el(v, "key-shift-cmd-3"));
  ASSERT_NE(row_chip, nullptr);
  const QString row_text = row_chip->text();
  click(v, "key-shift-cmd-4");
  ASSERT_TRUE(picker_test::wait_for([&] { return v->capturing() == ShortcutAction::ShotArea; }));
  // The full-screen chord, pressed as the keyboard sends it.
  chord("ctrl+shift+3");
  ASSERT_TRUE(picker_test::wait_for([&] { return v->conflict().has_value(); }));
  QWidget* card = el(v, "shortcut-conflict-card");
  auto* body = qobject_cast<QLabel*>(el(v, "shortcut-conflict-body"));
  auto* keep = dynamic_cast<Button*>(el(v, "shortcut-keep-owner"));
  auto* use = dynamic_cast<Button*>(el(v, "shortcut-use-here"));
  ASSERT_TRUE(card && body && keep && use);
  ASSERT_TRUE(picker_test::wait_for([&] { return card->isVisible(); }));
  EXPECT_EQ(keep->label(), "Keep for Capture Full Screen");
  EXPECT_GE(card->width(), 400);
  for (Button* b : {keep, use})
    EXPECT_GE(b->width(), b->fontMetrics().horizontalAdvance(b->label())) << b->label().toStdString();
  // Every line of the body is inside the card.
  EXPECT_GE(body->height(), body->heightForWidth(body->width()));
  EXPECT_TRUE(card->rect().contains(QRect(body->mapTo(card, QPoint(0, 0)), body->size())));
  EXPECT_TRUE(card->rect().contains(QRect(keep->mapTo(card, QPoint(0, 0)), keep->size())));
  // The chord reads as it does on its row.
  EXPECT_TRUE(body->text().startsWith(row_text))
      << body->text().toStdString() << " / " << row_text.toStdString();
  click(v, "shortcut-keep-owner");
  ASSERT_TRUE(picker_test::wait_for([&] { return !v->conflict().has_value(); }));
  EXPECT_EQ(stored().shortcuts.screenshot.fullscreen, app_->settings->shortcuts.screenshot.fullscreen);
}

// Ctrl+Minus recorded for one action reads with its key on the row's chip
// and in the conflict card of another action that asks for it.
TEST_F(SettingsX11, AChordOfTheMinusKeyNamesItsKeyOnTheChipAndInTheConflictCard) {
  SettingsView* v = open("glimara://open-settings?tab=screenshot");
  ASSERT_NE(v, nullptr);
  click(v, "key-shift-cmd-4");
  ASSERT_TRUE(picker_test::wait_for([&] { return v->capturing() == ShortcutAction::ShotArea; }));
  chord("ctrl+minus");
  ASSERT_TRUE(picker_test::wait_for([&] { return stored().shortcuts.screenshot.area == "cmd--"; }))
      << stored().shortcuts.screenshot.area;
  KeyChip* chip = nullptr;
  EXPECT_TRUE(picker_test::wait_for([&] {
    chip = dynamic_cast<KeyChip*>(el(v, "key-cmd--"));
    return chip != nullptr && chip->text() == "Ctrl+-";
  })) << (chip ? chip->text().toStdString() : std::string("no chip"));
  click(v, "key-shift-cmd-3");
  ASSERT_TRUE(picker_test::wait_for([&] { return v->capturing() == ShortcutAction::ShotFullscreen; }));
  chord("ctrl+minus");
  ASSERT_TRUE(picker_test::wait_for([&] { return v->conflict().has_value(); }));
  auto* body = qobject_cast<QLabel*>(el(v, "shortcut-conflict-body"));
  ASSERT_NE(body, nullptr);
  EXPECT_TRUE(body->text().startsWith("Ctrl+-")) << body->text().toStdString();
  click(v, "shortcut-keep-owner");
  ASSERT_TRUE(picker_test::wait_for([&] { return !v->conflict().has_value(); }));
  EXPECT_EQ(stored().shortcuts.screenshot.fullscreen, "shift-cmd-3");
}

TEST_F(SettingsX11, TheFolderChooserStartsAtTheFolderAndRefusesOneThatCannotBeWritten) {
  const fs::path ro = dir_.path() / "read-only";
  fs::create_directories(ro);
  if (::mount("tmpfs", ro.c_str(), "tmpfs", MS_RDONLY, "size=1m") != 0)
    GTEST_SKIP() << "cannot mount a read-only file system here: " << std::strerror(errno);
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{ro};
  // Two folders under the home that differ only in their last name.
  const fs::path current = dir_.path() / "a rather long folder name for pictures" / "Screenshots";
  fs::create_directories(current);
  app_->settings.change_unwritten(
      [&](orvel_app::settings::Settings& s) { s.screenshot.save_dir = current.string(); });
  SettingsView* v = open("glimara://open-settings?tab=screenshot");
  ASSERT_NE(v, nullptr);
  auto* path = qobject_cast<QLabel*>(el(v, "shot-dir-path"));
  ASSERT_NE(path, nullptr);
  ASSERT_TRUE(picker_test::wait_for([&] { return path->isVisible(); }));
  EXPECT_LE(path->width(), 160);
  EXPECT_TRUE(path->text().endsWith("Screenshots")) << path->text().toStdString();
  EXPECT_LE(path->fontMetrics().horizontalAdvance(path->text()), path->width());
  EXPECT_EQ(path->toolTip().toStdString(), current.string());

  click(v, "pick-shot-dir");
  QFileDialog* dialog = nullptr;
  ASSERT_TRUE(picker_test::wait_for([&] {
    dialog = v->window()->findChild<QFileDialog*>("folder-dialog");
    return dialog && dialog->isVisible();
  }));
  EXPECT_EQ(dialog->directory().absolutePath().toStdString(), current.string());
  const auto dialog_id = orvel_ui::native::x11::window_of(dialog);
  ASSERT_TRUE(dialog_id.has_value());
  ASSERT_TRUE(picker_test::wait_for([&] { return picker_test::active_window() == *dialog_id; }));
  ASSERT_NO_FATAL_FAILURE(settings_test::type_into_folder_dialog(dialog, ro));
  QWidget* refused = nullptr;
  ASSERT_TRUE(picker_test::wait_for([&] {
    refused = v->window()->findChild<QWidget*>("folder-refused");
    return refused && refused->isVisible();
  })) << "a folder nobody can write into is refused with a message";
  // In the window's theme, not Qt's light default.
  EXPECT_EQ(refused->palette().color(QPalette::Window),
            orvel_ui::theme::to_qcolor(v->current_palette().surface));
  EXPECT_EQ(app_->settings->screenshot.save_dir, current.string());
  EXPECT_TRUE(path->toolTip().toStdString() == current.string());
  const auto refused_id = orvel_ui::native::x11::window_of(refused);
  ASSERT_TRUE(refused_id.has_value());
  ASSERT_TRUE(picker_test::wait_for([&] { return picker_test::active_window() == *refused_id; }));
  picker_test::tap("Return");
  EXPECT_TRUE(
      picker_test::wait_for([&] { return v->window()->findChild<QWidget*>("folder-refused") == nullptr; }));
}

TEST_F(SettingsX11, AChangedAreaChordFiresAndTheOldOneIsFree) {
  orvel_ui::windows::start_shot_hotkeys(*app_);
  ASSERT_TRUE(app_->hotkeys.global.has_value());
  SettingsView* v = open("glimara://open-settings?tab=screenshot");
  ASSERT_NE(v, nullptr);
  click(v, "key-shift-cmd-4");
  ASSERT_TRUE(picker_test::wait_for([&] { return v->capturing() == ShortcutAction::ShotArea; }));
  chord("ctrl+alt+7");
  ASSERT_TRUE(picker_test::wait_for([&] { return stored().shortcuts.screenshot.area == "alt-cmd-7"; }))
      << stored().shortcuts.screenshot.area;
  // The new chord starts an area pick from anywhere.
  picker_test::KeyWindow other;
  other.focus();
  chord("ctrl+alt+7");
  ASSERT_TRUE(
      picker_test::wait_for([&] { return !app_->registry.list(WindowGroup::ShotAreaPickers).empty(); }));
  for (auto& p : app_->registry.list(WindowGroup::ShotAreaPickers))
    if (p) p->close();
  app_->registry.list(WindowGroup::ShotAreaPickers).clear();
  // The old chord reaches the focused window: nobody swallows it any more.
  other.focus();
  chord("ctrl+shift+4");
  EXPECT_TRUE(other.wait_key_press());
}

// The window by keys alone. Tab stops on the controls and on nothing else
// (no scrolling frame swallows a press), and each stop is shown by its ring
// and brought into the page's sight. Return on a sidebar tab opens its
// page, Space sets a switch far down that page and saves it, Shift+Tab goes
// back and takes the ring along, and Escape still closes the window while a
// control holds the keyboard.
TEST_F(SettingsX11, TheKeyboardAloneReachesEveryControlAndPressesIt) {
  SettingsView* v = open("glimara://open-settings?tab=general");
  ASSERT_NE(v, nullptr);
  QWidget* window = v->window();
  const auto id = orvel_ui::native::x11::window_of(window);
  ASSERT_TRUE(id.has_value());
  ASSERT_TRUE(picker_test::wait_for([&] { return picker_test::active_window() == *id; })) << "window active";
  const auto step = [&](const char* key) -> Pressable* {
    QWidget* before = QApplication::focusWidget();
    chord(key);
    picker_test::wait_for([&] { return QApplication::focusWidget() != before; }, std::chrono::seconds(10));
    return qobject_cast<Pressable*>(QApplication::focusWidget());
  };
  QWidget* column = el(v, "settings-body-column");
  ASSERT_NE(column, nullptr);
  // Tabs until element `target` holds the focus; every stop on the way is
  // a control of this window, and down the page they come in reading order.
  const auto tab_to = [&](const char* target) -> Pressable* {
    std::optional<QPoint> last;
    for (int i = 0; i < 400; ++i) {
      Pressable* now = step("Tab");
      QWidget* at = QApplication::focusWidget();
      EXPECT_NE(now, nullptr) << "Tab stopped on " << (at ? at->metaObject()->className() : "nothing") << " "
                              << (at ? at->objectName().toStdString() : "");
      if (now == nullptr) return nullptr;
      EXPECT_EQ(now->window(), window);
      // Where it lies on the page as a whole, however far the page scrolled.
      const bool in_page = column->isAncestorOf(now);
      const QPoint where = in_page ? now->mapTo(column, QPoint(0, 0)) : QPoint();
      if (in_page && last) {
        EXPECT_TRUE(where.y() > last->y() || (where.y() == last->y() && where.x() > last->x()))
            << now->objectName().toStdString() << " comes after the control above it";
      }
      last = in_page ? std::optional<QPoint>(where) : std::nullopt;
      if (now->objectName() == QLatin1String(target)) return now;
    }
    ADD_FAILURE() << "Tab never reached " << target;
    return nullptr;
  };
  const auto body = qobject_cast<QScrollArea*>(el(v, "settings-body"));
  ASSERT_NE(body, nullptr);
  const auto in_sight = [&](QWidget* w) {
    const QRect r(w->mapTo(body->viewport(), QPoint(0, 0)), w->size());
    return body->viewport()->rect().contains(r);
  };
  const QColor ring = text_primary(v->current_palette());
  const auto left_edge = [](QWidget* w) { return picker_test::left_edge_colour(w); };
  const auto near = [](const QColor& a, const QColor& b) { return picker_test::colours_near(a, b); };

  Pressable* tab = tab_to("settings-tab-screenshot");
  ASSERT_NE(tab, nullptr);
  chord("Return");
  ASSERT_TRUE(picker_test::wait_for([&] { return v->page() == SettingsPage::Screenshot; })) << "Return opens";
  EXPECT_EQ(QApplication::focusWidget(), tab) << "the tab keeps the keyboard";

  Pressable* cursor = tab_to("shot-cursor");
  ASSERT_NE(cursor, nullptr);
  EXPECT_TRUE(in_sight(cursor)) << "the focused switch is scrolled into the page's sight";
  EXPECT_TRUE(picker_test::wait_for([&] { return near(left_edge(cursor), ring); }))
      << "the focused switch shows its ring: " << left_edge(cursor).name().toStdString() << " for "
      << ring.name().toStdString();
  const bool was = app_->settings->screenshot.include_cursor;
  chord("space");
  ASSERT_TRUE(picker_test::wait_for([&] { return stored().screenshot.include_cursor == !was; }))
      << "Space sets the switch and the setting is saved";

  Pressable* back = step("shift+Tab");
  ASSERT_NE(back, nullptr);
  EXPECT_NE(back, cursor);
  EXPECT_TRUE(picker_test::wait_for([&] { return !near(left_edge(cursor), ring); }))
      << "the ring leaves with the focus";
  EXPECT_TRUE(in_sight(back));

  const QPointer<QWidget> open_window(window);
  chord("Escape");
  EXPECT_TRUE(picker_test::wait_for([&] { return open_window.isNull() || !open_window->isVisible(); }))
      << "Escape closes the window while a control has the keyboard";
}

// The text fields are in the same ring. Tab into a field edits it with the
// caret after its text, and typing there reaches settings.json; Tab out
// ends the edit and goes on to the next control, Shift+Tab comes back into
// the field; Escape and Return end the edit as after a click, and the box
// keeps the keyboard, with its ring, so that Tab goes on from there and
// Return edits again.
TEST_F(SettingsX11, TabReachesTheTextFieldsAndTypingThereIsSaved) {
  app_->settings.change_unwritten([](s::Settings& st) { st.ai_chat.provider = s::AiProvider::OpenAi; });
  SettingsView* v = open("glimara://open-settings?tab=ai");
  ASSERT_NE(v, nullptr);
  const auto id = orvel_ui::native::x11::window_of(v->window());
  ASSERT_TRUE(id.has_value());
  ASSERT_TRUE(picker_test::wait_for([&] { return picker_test::active_window() == *id; })) << "window active";
  auto* key_box = qobject_cast<FieldBox*>(el(v, "ai-api-key"));
  auto* model_box = qobject_cast<FieldBox*>(el(v, "ai-model"));
  QWidget* eye = el(v, "ai-key-eye");
  ASSERT_TRUE(key_box && model_box && eye);
  const auto step = [&](const char* key) {
    QWidget* before = QApplication::focusWidget();
    chord(key);
    picker_test::wait_for([&] { return QApplication::focusWidget() != before; }, std::chrono::seconds(10));
    return QApplication::focusWidget();
  };
  const auto name = [](QWidget* w) { return w ? w->objectName().toStdString() : std::string("nothing"); };

  // From the sidebar down the page, every stop a control or a field's line.
  QWidget* at = nullptr;
  for (int i = 0; i < 40 && at != key_box->line(); ++i) {
    at = step("Tab");
    const bool field = at && qobject_cast<FieldBox*>(at->parentWidget());
    EXPECT_TRUE(qobject_cast<Pressable*>(at) || field) << "Tab stopped on " << name(at);
  }
  ASSERT_EQ(at, key_box->line()) << "Tab never reached the key field";
  EXPECT_EQ(v->ai_editing(), AiField::Key);
  EXPECT_TRUE(key_box->edited());
  EXPECT_EQ(v->selection().anchor, 0u);
  EXPECT_EQ(v->selection().head, 0u);
  ASSERT_TRUE(test_support::run_quiet({"xdotool", "type", "--delay", "20", "sk-typed"}));
  ASSERT_TRUE(picker_test::wait_for([&] { return app_->settings->ai_chat.api_key == "sk-typed"; }))
      << app_->settings->ai_chat.api_key;

  // Where no keyring answers, the choice to keep the key in the settings
  // file stands beside it, in the ring too.
  ASSERT_TRUE(picker_test::wait_for([&] { return app_->credentials.settled(); }, std::chrono::seconds(60)));
  QWidget* keep = el(v, "ai-api-key-keep");
  const bool keep_shown = keep != nullptr && keep->isVisible();
  EXPECT_EQ(step("Tab"), eye) << "Tab leaves the field for the next control";
  EXPECT_FALSE(v->ai_editing().has_value());
  if (keep_shown) {
    EXPECT_EQ(step("Tab"), keep);
  }
  EXPECT_EQ(step("Tab"), model_box->line());
  EXPECT_EQ(v->ai_editing(), AiField::Model);
  ASSERT_TRUE(test_support::run_quiet({"xdotool", "type", "--delay", "20", "m1"}));
  if (keep_shown) {
    EXPECT_EQ(step("shift+Tab"), keep);
  }
  EXPECT_EQ(step("shift+Tab"), eye);
  ASSERT_TRUE(picker_test::wait_for([&] { return stored().ai_chat.model == "m1"; }))
      << stored().ai_chat.model;
  EXPECT_EQ(stored().ai_chat.api_key, "") << "a key is never written into settings.json";
  EXPECT_EQ(step("shift+Tab"), key_box->line()) << "Shift+Tab goes back into the field";
  EXPECT_EQ(v->ai_editing(), AiField::Key);
  EXPECT_EQ(v->selection().head, 8u) << "the caret after the text";

  // Escape ends the edit; the box holds the keyboard and shows the ring.
  EXPECT_EQ(step("Escape"), key_box);
  EXPECT_FALSE(v->ai_editing().has_value());
  EXPECT_TRUE(v->window()->isVisible()) << "Escape ended the edit, not the window";
  const QColor ring = text_primary(v->current_palette());
  const auto left_edge = [](QWidget* w) { return picker_test::left_edge_colour(w); };
  const auto near = [](const QColor& a, const QColor& b) { return picker_test::colours_near(a, b); };
  EXPECT_TRUE(picker_test::wait_for([&] { return near(left_edge(key_box), ring); }))
      << "the box shows the ring: " << left_edge(key_box).name().toStdString();
  EXPECT_EQ(step("Tab"), eye) << "Tab goes on from the field";
  EXPECT_EQ(step("shift+Tab"), key_box->line());

  // Return ends the edit too, and Return on the box edits it again.
  EXPECT_EQ(step("Return"), key_box);
  EXPECT_FALSE(v->ai_editing().has_value());
  EXPECT_EQ(step("Return"), key_box->line());
  EXPECT_EQ(v->ai_editing(), AiField::Key);
  chord("X");
  ASSERT_TRUE(picker_test::wait_for([&] { return app_->settings->ai_chat.api_key == "sk-typedX"; }))
      << app_->settings->ai_chat.api_key;
}

TEST_F(SettingsX11, TheLanguageSwitchRelabelsTheOpenWindow) {
  SettingsView* v = open("glimara://open-settings?tab=general");
  ASSERT_NE(v, nullptr);
  click(v, "locale2");
  ASSERT_TRUE(picker_test::wait_for([&] { return v->window()->windowTitle() == QString::fromUtf8("设置"); }));
  auto* tab = el(v, "settings-tab-screenshot");
  ASSERT_NE(tab, nullptr);
  EXPECT_EQ(tab->accessibleName(), orvel_ui::i18n::t("shot-settings"));
  EXPECT_EQ(stored().general.locale, std::optional<std::string>("zh-CN"));
}

}  // namespace

TEST_F(SettingsX11, ResetAllTakesTheOldHotkeysAway) {
  app_->settings.change_unwritten(
      [&](orvel_app::settings::Settings& s) { s.shortcuts.screenshot.area = "alt-cmd-8"; });
  orvel_ui::windows::start_shot_hotkeys(*app_);
  ASSERT_TRUE(app_->hotkeys.global.has_value());
  SettingsView* v = open("glimara://open-settings?tab=advanced");
  ASSERT_NE(v, nullptr);
  click(v, "reset-all");
  ASSERT_TRUE(picker_test::wait_for([&] { return stored().shortcuts.screenshot.area == "shift-cmd-4"; }));
  // The custom chord is no longer grabbed: the focused window gets it.
  picker_test::KeyWindow other;
  other.focus();
  chord("ctrl+alt+8");
  EXPECT_TRUE(other.wait_key_press());
  EXPECT_TRUE(app_->registry.list(WindowGroup::ShotAreaPickers).empty());
  // The default chord works again.
  chord("ctrl+shift+4");
  EXPECT_TRUE(
      picker_test::wait_for([&] { return !app_->registry.list(WindowGroup::ShotAreaPickers).empty(); }));
}
