// The tray icon in a real tray host (trayer, an XEmbed tray) on a private
// Xvfb: it embeds, XTest clicks on it show the menu or send ShowBar, menu
// entries reach the command pump as their commands; the menu as data; and
// the pumps' rules (dedupe, chord generations, the Stop rule, reveals).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QTimer>
#include <QtGui/QAction>
#include <QtGui/QScreen>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>
#include <QtWidgets/QSystemTrayIcon>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "icons/brand.hpp"
#include "support/gallery.hpp"
#include "support/openbox.hpp"
#include "support/runtime_dir.hpp"
#include "support/sandbox.hpp"
#include "support/take_walk.hpp"
#include "support/x_server.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/native/app_hooks.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/shell/launch.hpp"
#include "ui/shell/pumps.hpp"
#include "ui/shell/status_item.hpp"
#include "ui/widgets/chips.hpp"
#include "ui/windows/flows/hotkey_flows.hpp"
#include "ui/wiring.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace si = orvel_ui::status_item;
namespace pumps = orvel_ui::pumps;
using orvel_capture::ShotHotkey;
using si::TrayCommand;

void ensure_app() {
  static std::optional<test_support::PrivateXServer> server;
  if (QCoreApplication::instance()) return;
  server.emplace();
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  (void)test_support::make_runtime_dir("shell2-tray");
  static int argc = 1;
  static char arg0[] = "glimara_test";
  static char* argv[] = {arg0, nullptr};
  new QApplication(argc, argv);
}

// Spins the event loop until `done` holds or `limit_ms` passes.
bool wait_for(const std::function<bool()>& done, int limit_ms = 30'000) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > limit_ms) return false;
    QTest::qWait(20);
  }
  return true;
}

// Runs a program to its end (xdotool for XTest input).
int run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int st = 0;
  // Keep the event loop turning: the click goes to this process's windows.
  while (::waitpid(pid, &st, WNOHANG) == 0) QTest::qWait(10);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

void click_at(QPoint p, int button = 1, int repeat = 1) {
  run({"xdotool", "mousemove", std::to_string(p.x()), std::to_string(p.y())});
  run({"xdotool", "click", "--repeat", std::to_string(repeat), "--delay", "60", std::to_string(button)});
}

// The centre of the docked icon, with the pointer on it. The tray host can
// still be growing and moving its window when the icon's place is first
// known; the point counts once the icon's own window has the pointer.
QPoint pointer_on_icon(QSystemTrayIcon* icon) {
  // The icon's window is made again when the host docks it anew.
  auto own = [] {
    for (QWidget* w : QApplication::allWidgets()) {
      if (w->inherits("QSystemTrayIconSys")) return w;
    }
    return static_cast<QWidget*>(nullptr);
  };
  QPoint centre;
  wait_for([&] {
    if (own() == nullptr || !icon->geometry().isValid() || icon->geometry().width() <= 0) return false;
    centre = icon->geometry().center();
    run({"xdotool", "mousemove", std::to_string(centre.x()), std::to_string(centre.y())});
    return wait_for(
        [&] {
          QWidget* w = own();
          return w != nullptr && w->underMouse();
        },
        500);
  });
  return centre;
}

// trayer: a small XEmbed tray at the top right of the screen.
class Trayer {
 public:
  Trayer() {
    pid_ = test_support::spawn_quiet({"trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
                                      "--height", "32", "--transparent", "false", "--SetDockType", "false",
                                      "--SetPartialStrut", "false"});
  }
  ~Trayer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }

 private:
  pid_t pid_ = -1;
};

// What the pumps called, in order.
struct Calls {
  std::vector<std::string> log;
  orvel_ui::wiring::TestDouble<orvel_ui::WindowLayer> layer{orvel_ui::WindowLayer{}};
  orvel_ui::wiring::TestDouble<pumps::TrayQuit> quit;
  void install() {
    auto& c = *layer;
    c.dispatch_shot_hotkey = [this](ShotHotkey h) { log.push_back("shot " + std::to_string(int(h))); };
    c.keep_shot_hotkeys_alive = [this] { log.push_back("keep-alive"); };
    c.open_record_bar = [this] { log.push_back("record-bar"); };
    c.open_settings = [this] { log.push_back("settings"); };
    c.open_permissions = [this](bool) { log.push_back("permissions"); };
    c.open_shot_history = [this] { log.push_back("history"); };
    c.reveal_from_dock = [this] { log.push_back("reveal"); };
    quit->quit = [this] { log.push_back("quit"); };
    c.close_area_guide = [this] { log.push_back("close-guide"); };
    c.close_camera_pip = [this] { log.push_back("close-pip"); };
    c.close_speaker_notes = [this] { log.push_back("close-notes"); };
  }
};

class ShellTray : public ::testing::Test {
 protected:
  void SetUp() override {
    ensure_app();
    test_support::set_env("HOME", home_.path().string());
    test_support::set_env("XDG_CONFIG_HOME", (home_.path() / ".config").string());
    orvel_app::settings::Settings s;
    s.advanced.recordings_folder = home_.path();
    s.general.locale = "en-US";
    s.general.show_in_menubar = true;
    orvel_ui::i18n::init(std::string("en-US"));
    state_ = std::make_unique<orvel_ui::AppState>(s, nullptr);
    orvel_ui::state::set_app_state(state_.get());
    calls_.install();
  }
  void TearDown() override {
    si::remove();
    QTest::qWait(50);
    orvel_ui::state::set_app_state(nullptr);
  }

  test_support::EnvGuard env_{"HOME", "XDG_CONFIG_HOME"};
  test_support::TempDir home_{"shell2-tray"};
  std::unique_ptr<orvel_ui::AppState> state_;
  Calls calls_;
};

TEST_F(ShellTray, MenuAsDataPadsLabelsIntoAShortcutColumn) {
  QMenu probe;
  const QFontMetricsF metrics(probe.font());
  const si::MenuLayout layout =
      si::build_menu(si::model_from(state_->settings->shortcuts.screenshot), metrics);
  ASSERT_EQ(layout.entries.size(), 8u);
  const char* ids[] = {"shot-menu-area",
                       "shot-menu-fullscreen",
                       "shot-menu-window",
                       "shot-menu-previous",
                       "shot-menu-scrolling",
                       "shot-menu-history",
                       "",
                       "menu-quit"};
  const std::optional<TrayCommand> commands[] = {TrayCommand::ShotArea,
                                                 TrayCommand::ShotFullscreen,
                                                 TrayCommand::ShotWindow,
                                                 TrayCommand::ShotPrevious,
                                                 TrayCommand::ShotScrolling,
                                                 TrayCommand::ShotHistory,
                                                 std::nullopt,
                                                 TrayCommand::Quit};
  for (size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(layout.entries[i].label_id, ids[i]);
    EXPECT_EQ(layout.entries[i].command, commands[i]);
  }
  EXPECT_GE(layout.min_width, 220);
  EXPECT_EQ(layout.entries[0].label, "Capture Area");
  EXPECT_EQ(layout.entries[0].glyphs, orvel_ui::widgets::shortcut_glyphs("shift-cmd-4"));
  EXPECT_FALSE(layout.entries[0].glyphs.isEmpty());
  EXPECT_TRUE(layout.entries[5].glyphs.isEmpty());
  // The shortcut column: every title with glyphs ends at about the same width.
  const qreal quit_width = metrics.horizontalAdvance(layout.entries[7].title);
  for (int i : {0, 1, 2, 3, 4}) {
    const qreal w = metrics.horizontalAdvance(layout.entries[i].title);
    EXPECT_NEAR(w, quit_width, metrics.horizontalAdvance(' ') + 0.5) << i;
    EXPECT_TRUE(layout.entries[i].title.startsWith(layout.entries[i].label));
    EXPECT_TRUE(layout.entries[i].title.endsWith(layout.entries[i].glyphs));
  }

  // With every chord empty (a shortcut being recorded) the labels are padded
  // alone and Quit still shows its glyphs.
  const si::MenuLayout empty = si::build_menu({}, metrics);
  for (int i : {0, 1, 2, 3, 4, 5}) {
    EXPECT_TRUE(empty.entries[i].glyphs.isEmpty());
    EXPECT_TRUE(empty.entries[i].title.startsWith(empty.entries[i].label + " "));
    EXPECT_EQ(empty.entries[i].title.trimmed(), empty.entries[i].label);
  }
  EXPECT_EQ(empty.entries[7].glyphs, orvel_ui::widgets::shortcut_glyphs("cmd-q"));
  EXPECT_GE(empty.min_width, 220);

  // The labels follow the current language.
  orvel_ui::i18n::init(std::string("zh-CN"));
  const si::MenuLayout zh = si::build_menu(si::model_from(state_->settings->shortcuts.screenshot), metrics);
  orvel_ui::i18n::init(std::string("en-US"));
  ASSERT_EQ(zh.entries.size(), 8u);
  EXPECT_EQ(zh.entries[0].label, "截取区域");
  EXPECT_EQ(zh.entries[5].label, "截图历史");
  EXPECT_EQ(zh.entries[7].label, "退出");
  EXPECT_TRUE(zh.entries[0].title.startsWith("截取区域 "));
  EXPECT_TRUE(zh.entries[0].title.endsWith(layout.entries[0].glyphs));
  EXPECT_GE(zh.min_width, 220);
}

TEST_F(ShellTray, WithoutAGlobalMenuTheTrayCarriesTheApplicationEntries) {
  QMenu probe;
  const QFontMetricsF metrics(probe.font());
  const si::MenuLayout layout =
      si::build_menu(si::model_from(state_->settings->shortcuts.screenshot), metrics, true);
  const std::pair<std::string, std::optional<TrayCommand>> expected[] = {
      {"shot-menu-area", TrayCommand::ShotArea},
      {"shot-menu-fullscreen", TrayCommand::ShotFullscreen},
      {"shot-menu-window", TrayCommand::ShotWindow},
      {"shot-menu-previous", TrayCommand::ShotPrevious},
      {"shot-menu-scrolling", TrayCommand::ShotScrolling},
      {"shot-menu-history", TrayCommand::ShotHistory},
      {"", std::nullopt},
      {"menu-show-record-bar", TrayCommand::Record},
      {"menu-settings", TrayCommand::Settings},
      {"common-permissions-settings", TrayCommand::Permissions},
      {"menu-about", TrayCommand::About},
      {"menu-check-updates", TrayCommand::CheckUpdates},
      {"", std::nullopt},
      {"menu-quit", TrayCommand::Quit},
  };
  ASSERT_EQ(layout.entries.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(layout.entries[i].label_id, expected[i].first) << i;
    EXPECT_EQ(layout.entries[i].command, expected[i].second) << i;
  }
  EXPECT_EQ(layout.entries[7].label, "Show Record Bar");
  EXPECT_EQ(layout.entries[8].label, "Settings…");
  EXPECT_EQ(layout.entries[11].label, "Check for Updates…");
  // The wider labels widen the menu rather than crowd the shortcut column.
  for (size_t i : {7u, 8u, 9u, 10u, 11u}) {
    EXPECT_TRUE(layout.entries[i].glyphs.isEmpty());
    EXPECT_LE(metrics.horizontalAdvance(layout.entries[i].label) + 56, layout.min_width) << i;
  }
  // Where the desktop shows the application's menus, the tray keeps its own.
  EXPECT_EQ(si::build_menu(si::model_from(state_->settings->shortcuts.screenshot), metrics).entries.size(),
            8u);
}

TEST_F(ShellTray, HotkeyPumpDedupesAndKeepsOnlyTheCurrentChordGeneration) {
  auto [fire, fired] = orvel_core::make_channel<ShotHotkey>();
  auto [capture, captured] = orvel_core::make_channel<orvel_capture::HotkeyCapture>();
  for (ShotHotkey h : {ShotHotkey::Area, ShotHotkey::Area, ShotHotkey::Window, ShotHotkey::Area})
    fire.send(h);
  state_->hotkeys.capture_seq = 5;
  capture.send({4, "cmd-old"});
  capture.send({5, "cmd-first"});
  capture.send({5, "cmd-second"});
  pumps::hotkey_cycle(7, fired, captured);
  EXPECT_EQ(calls_.log, (std::vector<std::string>{"shot 0", "shot 2"}));
  EXPECT_EQ(state_->hotkeys.captured, "cmd-first");

  // Every tenth cycle keeps the hotkeys alive, unless the quit has begun.
  calls_.log.clear();
  capture.send({4, "cmd-stale"});
  pumps::hotkey_cycle(10, fired, captured);
  EXPECT_EQ(calls_.log, (std::vector<std::string>{"keep-alive"}));
  EXPECT_EQ(state_->hotkeys.captured, "cmd-first");
  calls_.log.clear();
  orvel_ui::native::QUITTING.store(true);
  fire.send(ShotHotkey::Scrolling);
  pumps::hotkey_cycle(20, fired, captured);
  orvel_ui::native::QUITTING.store(false);
  EXPECT_EQ(calls_.log, (std::vector<std::string>{"shot 4"}));
}

TEST_F(ShellTray, CommandPumpRunsEveryCommandInOrderAndDropsSuppressedReveals) {
  auto [send, commands] = orvel_core::make_channel<TrayCommand>();
  EXPECT_FALSE(pumps::command_cycle(commands));
  for (int c = 0; c <= 13; ++c) send.send(static_cast<TrayCommand>(c));
  send.send(TrayCommand::Stop);
  orvel_ui::native::DOCK_REVEAL_REQUESTED.store(true);
  EXPECT_TRUE(pumps::command_cycle(commands));
  const std::vector<std::string> want = {
      "reveal",   "record-bar",  "record-bar",  "close-guide", "close-pip",  "close-notes", "record-bar",
      "settings", "permissions", "shot 0",      "shot 1",      "shot 2",     "shot 3",      "shot 4",
      "history",  "quit",        "close-guide", "close-pip",   "close-notes"};
  EXPECT_EQ(calls_.log, want);
  EXPECT_FALSE(orvel_ui::native::DOCK_REVEAL_REQUESTED.load());

  // A reveal while a picker is open is dropped, and the request cleared.
  calls_.log.clear();
  orvel_ui::native::REVEAL_SUPPRESSED.store(true);
  orvel_ui::native::DOCK_REVEAL_REQUESTED.store(true);
  EXPECT_FALSE(pumps::command_cycle(commands));
  orvel_ui::native::REVEAL_SUPPRESSED.store(false);
  EXPECT_FALSE(orvel_ui::native::DOCK_REVEAL_REQUESTED.load());
  EXPECT_TRUE(calls_.log.empty());
}

// The running pump: a command or a reveal request wakes it at once, with no
// timer polling the channel.
TEST_F(ShellTray, CommandsAndRevealsWakeTheRunningPump) {
  auto [send, commands] = orvel_core::make_channel<TrayCommand>();
  pumps::start_command_pump(std::move(commands));
  calls_.log.clear();
  send.send(TrayCommand::Settings);
  ASSERT_TRUE(wait_for([&] { return calls_.log == std::vector<std::string>{"settings"}; }));
  orvel_ui::native::request_dock_reveal();
  ASSERT_TRUE(wait_for([&] { return calls_.log.size() == 2; }));
  EXPECT_EQ(calls_.log.back(), "reveal");
  EXPECT_TRUE(qApp->findChildren<QTimer*>("command-pump").isEmpty());
  orvel_ui::native::set_dock_reveal_wakeup({});
}

TEST_F(ShellTray, StopCommandSavesOnlyARunningTakeAndPauseToggles) {
  using P = orvel_ui::RecordingPhase;
  auto [send, commands] = orvel_core::make_channel<TrayCommand>();
  // Stop: a take that records or is paused is saved (with no session behind
  // it here, that ends in Idle); in any other phase, a starting take
  // included, only the recording aids close.
  struct Row {
    P before, after;
  };
  const Row rows[] = {{P::Idle, P::Idle},      {P::Countdown, P::Countdown}, {P::Starting, P::Starting},
                      {P::Recording, P::Idle}, {P::Paused, P::Idle},         {P::Saving, P::Saving}};
  for (const Row& row : rows) {
    test_support::walk_take(state_->take, row.before);
    calls_.log.clear();
    send.send(TrayCommand::Stop);
    EXPECT_TRUE(pumps::command_cycle(commands));
    EXPECT_EQ(state_->take.phase(), row.after) << orvel_ui::phase_name(row.before);
    EXPECT_EQ(std::vector<std::string>(calls_.log.begin(),
                                       calls_.log.begin() + std::min<size_t>(3, calls_.log.size())),
              (std::vector<std::string>{"close-guide", "close-pip", "close-notes"}))
        << orvel_ui::phase_name(row.before);
  }

  // The running segment is folded into the recorded time before the save.
  const auto now = orvel_ui::AppState::Clock::now();
  test_support::walk_take(state_->take, P::Starting);
  state_->take.up(std::nullopt, now - std::chrono::seconds(3));
  state_->take.pause(now - std::chrono::seconds(2));
  state_->take.resume(now - std::chrono::seconds(2));
  send.send(TrayCommand::Pause);
  EXPECT_TRUE(pumps::command_cycle(commands));
  EXPECT_EQ(state_->take.phase(), P::Paused);
  EXPECT_FALSE(state_->take.segment_started());
  EXPECT_GE(state_->take.elapsed_ms(), 3000u);
  send.send(TrayCommand::Pause);
  EXPECT_TRUE(pumps::command_cycle(commands));
  EXPECT_EQ(state_->take.phase(), P::Recording);
  EXPECT_TRUE(state_->take.segment_started());
  test_support::walk_take(state_->take, P::Idle);
}

TEST_F(ShellTray, IconEmbedsAndClicksBecomeTheMenuOrShowBar) {
  Trayer trayer;
  ASSERT_TRUE(wait_for([] { return QSystemTrayIcon::isSystemTrayAvailable(); }));
  pumps::start_command_pump(si::install());
  // A second install keeps the first sender: its receiver never hears a thing.
  auto second = si::install();
  ASSERT_TRUE(si::present());
  QSystemTrayIcon* icon = si::tray_icon();
  ASSERT_NE(icon, nullptr);
  ASSERT_TRUE(wait_for([&] { return icon->geometry().isValid() && icon->geometry().width() > 0; }))
      << "the icon never embedded";
  const QPoint centre = pointer_on_icon(icon);
  if (QScreen* screen = QGuiApplication::primaryScreen())
    screen->grabWindow(0).save(QString::fromStdString(std::string(GLIMARA_BINARY_DIR) + "/shell2_tray.png"));
  // The icon carries a picture for each side a host picks, drawn at that
  // side: its corners are clear and its middle is covered.
  const QList<QSize> sides = icon->icon().availableSizes();
  for (int side : orvel_icons::brand::kTraySides) {
    ASSERT_TRUE(sides.contains(QSize(side, side))) << side;
    const QImage picture = icon->icon().pixmap(QSize(side, side)).toImage();
    ASSERT_EQ(picture.size(), QSize(side, side));
    EXPECT_EQ(qAlpha(picture.pixel(0, 0)), 0) << side;
    EXPECT_GT(qAlpha(picture.pixel(side / 2, side / 2)), 200) << side;
  }
  // The icon names the application in the user's language.
  EXPECT_FALSE(icon->toolTip().isEmpty());
  EXPECT_EQ(icon->toolTip(), orvel_ui::i18n::t("menu-tray-tooltip"));

  // Right click: the menu at once, and no command.
  click_at(centre, 3);
  ASSERT_TRUE(wait_for([] { return si::current_menu() && si::current_menu()->isVisible(); }));
  QMenu* menu = si::current_menu();
  EXPECT_GE(menu->width(), 220);
  if (QScreen* screen = QGuiApplication::primaryScreen())
    screen->grabWindow(0).save(
        QString::fromStdString(std::string(GLIMARA_BINARY_DIR) + "/shell2_tray_menu.png"));
  QAction* area = menu->findChild<QAction*>("shot-menu-area");
  ASSERT_NE(area, nullptr);
  EXPECT_TRUE(area->text().startsWith("Capture Area"));
  // Choosing an entry sends its command; the pump runs it.
  click_at(menu->mapToGlobal(menu->actionGeometry(area).center()));
  ASSERT_TRUE(wait_for([&] { return !calls_.log.empty(); })) << "no command arrived";
  EXPECT_EQ(calls_.log, (std::vector<std::string>{"shot 0"}));
  EXPECT_FALSE(second.try_recv());
  ASSERT_TRUE(wait_for([&] { return !menu->isVisible(); }));

  // Double click: exactly one ShowBar and no menu.
  calls_.log.clear();
  click_at(centre, 1, 2);
  ASSERT_TRUE(wait_for([&] { return !calls_.log.empty(); }));
  QTest::qWait(QApplication::doubleClickInterval() + 400);
  EXPECT_EQ(calls_.log, (std::vector<std::string>{"record-bar"}));
  EXPECT_FALSE(si::current_menu()->isVisible());

  // Single click: the menu, once the double-click interval has passed.
  click_at(centre, 1);
  ASSERT_TRUE(wait_for([] { return si::current_menu()->isVisible(); }));
  EXPECT_EQ(calls_.log, (std::vector<std::string>{"record-bar"}));
  si::current_menu()->hide();

  // The setting switches the icon off and on again.
  state_->settings.change_unwritten(
      [&](orvel_app::settings::Settings& s) { s.general.show_in_menubar = false; });
  si::sync();
  EXPECT_FALSE(si::present());
  state_->settings.change_unwritten(
      [&](orvel_app::settings::Settings& s) { s.general.show_in_menubar = true; });
  si::sync();
  EXPECT_TRUE(si::present());
}

TEST_F(ShellTray, ControlClickAndRightClickShowTheMenuAtOnceAndSendNothing) {
  Trayer trayer;
  ASSERT_TRUE(wait_for([] { return QSystemTrayIcon::isSystemTrayAvailable(); }));
  pumps::start_command_pump(si::install());
  QSystemTrayIcon* icon = si::tray_icon();
  ASSERT_NE(icon, nullptr);
  ASSERT_TRUE(wait_for([&] { return icon->geometry().isValid() && icon->geometry().width() > 0; }));
  const QPoint centre = pointer_on_icon(icon);
  // A plain click would wait this long for a second one: a menu that shows
  // well before it did not wait.
  const int interval = QApplication::doubleClickInterval();
  QApplication::setDoubleClickInterval(120'000);
  run({"xdotool", "mousemove", std::to_string(centre.x()), std::to_string(centre.y())});
  run({"xdotool", "keydown", "ctrl", "click", "1", "keyup", "ctrl"});
  const bool shown = wait_for([] { return si::current_menu() && si::current_menu()->isVisible(); }, 60'000);
  QApplication::setDoubleClickInterval(interval);
  ASSERT_TRUE(shown) << "a Control-click waited for a second click";
  si::current_menu()->hide();
  ASSERT_TRUE(wait_for([] { return !si::current_menu()->isVisible(); }));

  // A right click shows it too; neither click sent a command. The menu
  // rebuilt after a change of language speaks the new one.
  orvel_ui::i18n::init(std::string("zh-CN"));
  si::refresh_from_settings();
  click_at(centre, 3);
  ASSERT_TRUE(wait_for([] { return si::current_menu()->isVisible(); }));
  QTest::qWait(300);
  EXPECT_TRUE(calls_.log.empty());
  QAction* area = si::current_menu()->findChild<QAction*>("shot-menu-area");
  ASSERT_NE(area, nullptr);
  EXPECT_TRUE(area->text().startsWith("截取区域")) << area->text().toStdString();
  if (QScreen* screen = QGuiApplication::primaryScreen())
    screen->grabWindow(0).save(
        QString::fromStdString((test_support::gallery::dir() / "shell2_tray_menu_zh.png").string()));
  si::current_menu()->hide();
  orvel_ui::i18n::init(std::string("en-US"));
}

TEST_F(ShellTray, ASecondHotkeyMonitorReplacesTheFirstAndChordsReachThePump) {
  orvel_ui::windows::start_shot_hotkeys(*state_);
  ASSERT_TRUE(state_->hotkeys.global);
  orvel_ui::windows::start_shot_hotkeys(*state_);
  ASSERT_TRUE(state_->hotkeys.global);
  EXPECT_FALSE(state_->hotkeys.global->failed());

  // The area chord (cmd-shift-4 is Ctrl+Shift+4 here) fires once: the first
  // monitor let go of its grab when the second one came.
  run({"xdotool", "key", "ctrl+shift+4"});
  auto shots = [&] { return std::count(calls_.log.begin(), calls_.log.end(), "shot 0"); };
  ASSERT_TRUE(wait_for([&] { return shots() > 0; })) << "the chord never reached the pump";
  QTest::qWait(500);
  EXPECT_EQ(shots(), 1);
  // One pump however often the monitor was replaced: the replaced one's
  // timer does not go on waking up for channels nobody writes.
  const auto pumps_timers = qApp->findChildren<QTimer*>("hotkey-pump", Qt::FindDirectChildrenOnly);
  ASSERT_EQ(pumps_timers.size(), 1);
  // The chord woke the pump; its timer only tries again for a hotkey thread
  // that could not start, so with one listening the application sleeps.
  EXPECT_FALSE(pumps_timers.front()->isActive());
  state_->hotkeys.global.reset();
}

}  // namespace
