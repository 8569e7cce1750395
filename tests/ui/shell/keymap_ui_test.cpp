// Actions, key bindings and menus on the offscreen platform: chord texts to
// key sequences, the binding table, shortcuts that really fire in a window,
// suspension, the menu data, and relabelling after a switch to Chinese.
#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QWidget>
#include <cctype>
#include <clocale>
#include <cstdlib>
#include <string>

#include "support/gallery.hpp"
#include "support/sandbox.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/shell/actions.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/shell/keymap.hpp"
#include "ui/shell/menus.hpp"

namespace {

namespace fs = std::filesystem;
namespace settings = orvel_app::settings;
namespace actions = orvel_ui::actions;
namespace menus = orvel_ui::menus;
using actions::ActionType;
using orvel_ui::chord_to_keys;

QKeySequence keys(Qt::KeyboardModifiers mods, Qt::Key key) {
  return QKeySequence(QKeyCombination(mods, key));
}

TEST(ShellChords, TextToKeySequence) {
  const Qt::KeyboardModifiers ctrl = Qt::ControlModifier, shift = Qt::ShiftModifier, alt = Qt::AltModifier,
                              meta = Qt::MetaModifier;
  const std::pair<const char*, QKeySequence> cases[] = {
      {"cmd-shift-r", keys(ctrl | shift, Qt::Key_R)},
      {"ctrl-shift-p", keys(meta | shift, Qt::Key_P)},  // ctrl is the Super key here
      {"option-a", keys(alt, Qt::Key_A)},
      {"alt-a", keys(alt, Qt::Key_A)},
      {"cmd-,", keys(ctrl, Qt::Key_Comma)},
      {"shift-alt-cmd-4", keys(ctrl | alt | shift, Qt::Key_4)},
      {"cmd-shift-backspace", keys(ctrl | shift, Qt::Key_Backspace)},
      {"space", keys({}, Qt::Key_Space)},
      {"0", keys({}, Qt::Key_0)},
      {"left", keys({}, Qt::Key_Left)},
      {"cmd--", keys(ctrl, Qt::Key_Minus)},
      {"CMD-Shift-F12", keys(ctrl | shift, Qt::Key_F12)},
      {"  cmd-q \t", keys(ctrl, Qt::Key_Q)},
  };
  for (const auto& [text, expected] : cases) {
    auto got = chord_to_keys(text);
    ASSERT_TRUE(got) << text;
    EXPECT_EQ(*got, expected) << text << " gave " << got->toString().toStdString();
  }
  for (const char* bad : {"", "   ", "double-shift", "Double-Cmd", "hyper-x", "cmd-", "cmd-nokey", "fn-a"}) {
    EXPECT_FALSE(chord_to_keys(bad)) << bad;
  }
}

// Chord texts are read the same under a Turkish locale, whose lower case of
// "I" is a dotless i: the locale is made in a folder of the test's own.
TEST(ShellChords, TextsReadTheSameUnderATurkishLocale) {
  const test_support::TempDir dir("tr-locale");
  const fs::path where = dir.path() / "tr_TR.ISO-8859-9";
  if (!test_support::run_quiet({"localedef", "-i", "tr_TR", "-f", "ISO-8859-9", where.string()}))
    GTEST_SKIP() << "localedef cannot make tr_TR here";
  const test_support::EnvGuard env{"LOCPATH"};
  ::setenv("LOCPATH", dir.path().c_str(), 1);
  const std::string before = std::setlocale(LC_ALL, nullptr);
  ASSERT_NE(std::setlocale(LC_ALL, "tr_TR.ISO-8859-9"), nullptr);
  ASSERT_NE(std::tolower('I'), 'i') << "the locale lowers I as Turkish does";
  const auto shift_i = chord_to_keys("CMD-SHIFT-I");
  const auto option_i = chord_to_keys("Option-I");
  std::setlocale(LC_ALL, before.c_str());
  ASSERT_TRUE(shift_i);
  EXPECT_EQ(*shift_i, keys(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_I));
  ASSERT_TRUE(option_i);
  EXPECT_EQ(*option_i, keys(Qt::AltModifier, Qt::Key_I));
}

TEST(ShellChords, BindingTable) {
  settings::ShortcutSettings sc;
  auto defaults = orvel_ui::keymap_bindings(sc);
  // 8 recording rows, 6 screenshot rows (translate has no default chord), 3
  // fixed, 7 editor rows.
  ASSERT_EQ(defaults.size(), 24u);
  EXPECT_EQ(defaults[0].chord, "cmd-r");
  EXPECT_EQ(defaults[0].action, ActionType::NewRecording);
  EXPECT_EQ(defaults[7].chord, "cmd-n");
  EXPECT_EQ(defaults[7].action, ActionType::NewRecording);
  EXPECT_EQ(defaults[14].action, ActionType::QuitApp);
  EXPECT_EQ(defaults[14].keys, keys(Qt::ControlModifier, Qt::Key_Q));
  EXPECT_FALSE(defaults[16].context);
  EXPECT_EQ(defaults[17].action, ActionType::UndoEdit);
  EXPECT_EQ(defaults[17].context, "Editor");
  EXPECT_EQ(defaults.back().action, ActionType::CloseProject);

  sc.recording.stop = "  cmd-shift-r  ";
  sc.screenshot.area = "";
  sc.screenshot.fullscreen = "double-shift";
  sc.screenshot.window = "cmd-shift-r";  // the same chord as stop: two bindings
  sc.screenshot.previous = "cmd-bogus";  // a hand-edited chord loses only its row
  auto edited = orvel_ui::keymap_bindings(sc);
  ASSERT_EQ(edited.size(), 21u);
  EXPECT_EQ(edited[1].chord, "cmd-shift-r");
  EXPECT_EQ(edited[1].action, ActionType::StopRecording);
  EXPECT_EQ(edited[8].chord, "cmd-shift-r");
  EXPECT_EQ(edited[8].action, ActionType::ScreenshotWindow);
  for (const auto& b : edited) EXPECT_NE(b.action, ActionType::ScreenshotArea);
}

TEST(ShellActions, NamesBuildAndDispatch) {
  ASSERT_EQ(actions::all_types().size(), 45u);
  for (size_t i = 1; i < actions::all_types().size(); ++i)
    EXPECT_LT(actions::name(actions::all_types()[i - 1]), actions::name(actions::all_types()[i]));
  EXPECT_EQ(actions::name(ActionType::QuitApp), "orvel::QuitApp");
  EXPECT_EQ(actions::name(ActionType::ScreenshotPreviousArea).size(), 29u);
  EXPECT_EQ(actions::from_name("orvel::ShowAbout"), ActionType::ShowAbout);
  EXPECT_FALSE(actions::from_name("ShowAbout"));

  const orvel_core::json::Value null;
  for (ActionType t : actions::all_types()) {
    auto built = actions::build(t, null);
    if (t == ActionType::ShotUiPick || t == ActionType::OpenRecentProject) {
      ASSERT_FALSE(built);
      EXPECT_EQ(built.error(), std::string(actions::name(t)) + " cannot be built from JSON");
      EXPECT_TRUE(actions::documentation(t));
    } else {
      ASSERT_TRUE(built) << actions::name(t);
      EXPECT_EQ(built->type, t);
      EXPECT_FALSE(actions::documentation(t));
    }
  }
  actions::clear_handlers();
  EXPECT_FALSE(actions::dispatch(ActionType::UndoEdit));
  int ran = 0;
  actions::set_handler(ActionType::ShotUiPick, [&](const actions::Action& a) { ran = a.window_number; });
  EXPECT_TRUE(actions::dispatch(actions::Action{.type = ActionType::ShotUiPick, .window_number = 3}));
  EXPECT_EQ(ran, 3);
  actions::clear_handlers();
}

class ShellKeymap : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::gallery::app();
    test_support::set_env("HOME", home_.path().string());
    test_support::set_env("XDG_CONFIG_HOME", (home_.path() / ".config").string());
    settings::Settings s;
    s.advanced.recordings_folder = home_.path();
    s.general.locale = "en-US";
    orvel_ui::i18n::init(std::string("en-US"));
    state_ = std::make_unique<orvel_ui::AppState>(s, nullptr);
    orvel_ui::state::set_app_state(state_.get());
    actions::clear_handlers();
    for (ActionType t : actions::all_types())
      actions::set_handler(t, [this](const actions::Action& a) { fired_.push_back(a.type); });
    window_ = std::make_unique<QWidget>();
    window_->resize(200, 100);
    window_->show();
    window_->activateWindow();
    QApplication::setActiveWindow(window_.get());
  }
  void TearDown() override {
    orvel_ui::suspend_keymap();  // no bindings left for the other tests of this program
    orvel_ui::i18n::init(std::string("en-US"));
    window_.reset();
    actions::clear_handlers();
    orvel_ui::state::set_app_state(nullptr);
  }
  void press(Qt::Key key, Qt::KeyboardModifiers mods) {
    fired_.clear();
    QTest::keyClick(window_.get(), key, mods);
    QCoreApplication::processEvents();
  }

  test_support::EnvGuard env_{"HOME", "XDG_CONFIG_HOME"};
  test_support::TempDir home_{"shell-keymap"};
  std::unique_ptr<orvel_ui::AppState> state_;
  std::unique_ptr<QWidget> window_;
  std::vector<ActionType> fired_;
};

TEST_F(ShellKeymap, ShortcutsFireSuspendAndComeBack) {
  orvel_ui::apply_keymap();
  EXPECT_FALSE(orvel_ui::keymap_suspended());
  EXPECT_EQ(orvel_ui::current_bindings().size(), 24u);
  press(Qt::Key_R, Qt::ControlModifier);
  EXPECT_EQ(fired_, std::vector<ActionType>{ActionType::NewRecording});
  press(Qt::Key_N, Qt::ControlModifier);
  EXPECT_EQ(fired_, std::vector<ActionType>{ActionType::NewRecording});
  press(Qt::Key_Q, Qt::ControlModifier);
  EXPECT_EQ(fired_, std::vector<ActionType>{ActionType::QuitApp});
  press(Qt::Key_Z, Qt::ControlModifier);  // an Editor binding: no view declares it
  EXPECT_TRUE(fired_.empty());

  orvel_ui::suspend_keymap();
  EXPECT_TRUE(orvel_ui::keymap_suspended());
  EXPECT_TRUE(orvel_ui::current_bindings().empty());
  press(Qt::Key_Q, Qt::ControlModifier);
  EXPECT_TRUE(fired_.empty());
  ASSERT_EQ(menus::current_menus().size(), 1u);
  EXPECT_EQ(menus::current_menus()[0].items.size(), 2u);
  EXPECT_TRUE(menus::current_dock_menu().empty());

  orvel_ui::apply_keymap();
  press(Qt::Key_Q, Qt::ControlModifier);
  EXPECT_EQ(fired_, std::vector<ActionType>{ActionType::QuitApp});
  EXPECT_EQ(menus::current_menus().size(), 4u);

  // Applying again changes nothing: the same bindings, each firing once.
  const std::vector<orvel_ui::KeyBinding> before = orvel_ui::current_bindings();
  orvel_ui::apply_keymap();
  orvel_ui::apply_keymap();
  EXPECT_EQ(orvel_ui::current_bindings(), before);
  press(Qt::Key_R, Qt::ControlModifier);
  EXPECT_EQ(fired_, std::vector<ActionType>{ActionType::NewRecording});
}

TEST_F(ShellKeymap, MenusAsDataWithTheirChords) {
  state_->settings.change_unwritten(
      [&](orvel_app::settings::Settings& s) { s.shortcuts.screenshot.area = ""; });
  orvel_ui::apply_keymap();
  const auto& m = menus::current_menus();
  ASSERT_EQ(m.size(), 4u);
  struct Row {
    size_t menu;
    std::vector<std::string> ids;  // "" for a separator
  };
  const Row rows[] = {
      {0, {"menu-about", "", "menu-check-updates", "menu-settings", "", "menu-quit"}},
      {1,
       {"shot-menu-area", "shot-menu-window", "shot-menu-fullscreen", "shot-menu-previous",
        "shot-menu-scrolling", "shot-menu-ocr", "", "shot-menu-history"}},
      {2, {"common-undo", "common-redo"}},
      {3, {"common-permissions-settings"}},
  };
  for (const Row& r : rows) {
    std::vector<std::string> ids;
    for (const auto& it : m[r.menu].items) ids.push_back(it.label_id);
    EXPECT_EQ(ids, r.ids) << r.menu;
  }
  EXPECT_EQ(m[0].title, "Glimara");
  EXPECT_EQ(m[0].items[5].action, ActionType::QuitApp);
  EXPECT_EQ(m[2].items[0].role, menus::SystemRole::Undo);
  EXPECT_EQ(m[2].items[1].role, menus::SystemRole::Redo);
  EXPECT_EQ(m[3].items[0].action, ActionType::OpenPermissions);
  ASSERT_EQ(menus::current_dock_menu().size(), 1u);
  EXPECT_EQ(menus::current_dock_menu()[0].action, ActionType::NewRecording);

  // The live menus show the bound chords; Capture Area has none now.
  QMenuBar* bar = menus::menu_bar();
  ASSERT_NE(bar, nullptr);
  auto* file = bar->actions()[1]->menu();
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(file->actions()[0]->shortcut().isEmpty());
  EXPECT_EQ(file->actions()[1]->shortcut(), keys(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_5));
  // Triggering a menu item dispatches its action.
  fired_.clear();
  file->actions()[7]->trigger();
  EXPECT_EQ(fired_, std::vector<ActionType>{ActionType::OpenShotHistory});
}

// The menus change at every take's start and end: the old ones must go, or
// a tray instance grows by a set of menus a take.
TEST_F(ShellKeymap, SettingTheMenusAgainKeepsOneSetOfThem) {
  const auto live_menus = [] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return menus::menu_bar()->findChildren<QMenu*>().size();
  };
  menus::set_menus(menus::app_menus(), menus::dock_menu_items());
  const qsizetype first = live_menus();
  EXPECT_EQ(first, 4);
  for (int i = 0; i < 10; ++i) {
    menus::set_menus(menus::capture_menus(), {});
    menus::set_menus(menus::app_menus(), menus::dock_menu_items());
  }
  EXPECT_EQ(live_menus(), first);
  EXPECT_EQ(menus::menu_bar()->actions().size(), 4);
  EXPECT_EQ(menus::dock_menu()->actions().size(), 1);
  // The menus left still work.
  fired_.clear();
  menus::menu_bar()->actions()[1]->menu()->actions()[7]->trigger();
  EXPECT_EQ(fired_, std::vector<ActionType>{ActionType::OpenShotHistory});
}

TEST_F(ShellKeymap, LanguageSwitchRelabelsEverythingButTheProductTitle) {
  orvel_ui::install_language_step();
  orvel_ui::apply_keymap();
  EXPECT_EQ(menus::current_menus()[1].title, "File");
  // Every label and title as it stands in English.
  auto labels = [] {
    std::vector<QString> out;
    for (const auto& menu : menus::current_menus()) {
      out.push_back(menu.title);
      for (const auto& it : menu.items) out.push_back(it.label);
    }
    for (const auto& it : menus::current_dock_menu()) out.push_back(it.label);
    return out;
  };
  const std::vector<QString> english = labels();
  orvel_ui::i18n::apply(std::string("zh-CN"));
  const std::vector<QString> chinese = labels();
  ASSERT_EQ(chinese.size(), english.size());
  for (size_t i = 0; i < english.size(); ++i) {
    if (english[i].isEmpty()) continue;  // a separator
    if (i == 0) {
      EXPECT_EQ(chinese[i], english[i]) << "the product name stays";
    } else {
      EXPECT_NE(chinese[i], english[i]) << english[i].toStdString();
    }
  }
  EXPECT_EQ(menus::current_dock_menu()[0].label, QString::fromUtf8("显示录制条"));
  const auto& m = menus::current_menus();
  EXPECT_EQ(m[0].title, "Glimara");
  EXPECT_EQ(m[0].items[0].label, QString::fromUtf8("关于 Glimara"));
  EXPECT_EQ(m[1].title, QString::fromUtf8("文件"));
  EXPECT_EQ(m[1].items[0].label, QString::fromUtf8("截取区域"));
  EXPECT_EQ(m[2].title, QString::fromUtf8("编辑"));
  EXPECT_EQ(m[3].items[0].label, QString::fromUtf8("权限设置"));
  EXPECT_EQ(menus::menu_bar()->actions()[1]->text(), QString::fromUtf8("文件"));
  EXPECT_EQ(state_->settings->general.locale, "zh-CN");
  EXPECT_EQ(settings::Settings::load().general.locale, "zh-CN");
}

}  // namespace
