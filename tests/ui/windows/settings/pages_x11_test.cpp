// The Shortcuts, Recording and Screenshots pages on a real X server with
// openbox and the real global hotkeys: a chord another client grabbed first
// is said on its row and in the log until that client is gone; reset, the
// chip lists, the corner menu and the folder dialog reach settings.json
// through real clicks and keys; and on a server without XTest the
// Screenshots page says what is missing.
#include <X11/keysym.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QScrollArea>
#include <filesystem>
#include <memory>

#include "capture/hotkeys.hpp"
#include "core/files.hpp"
#include "support/gallery.hpp"
#include "support/real_wiring.hpp"
#include "support/sandbox.hpp"
#include "ui/dlog.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/native/window_helpers.hpp"
#include "ui/native/x11.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/shell/keymap.hpp"
#include "ui/windows/flows/hotkey_flows.hpp"
#include "ui/windows/flows/url_commands.hpp"
#include "ui/windows/settings/folder_dialog_keys.hpp"
#include "ui/windows/settings/page_rules.hpp"
#include "ui/windows/settings/settings_view.hpp"
#include "ui/windows/settings/settings_widgets.hpp"
#include "ui/windows/settings/settings_window_driver.hpp"
#include "ui/windows/settings/shortcut_rows.hpp"
#include "ui/windows/shot_area_picker/picker_x11_fixture.hpp"

namespace {

using orvel_ui::WindowGroup;
using orvel_ui::WindowSlot;

namespace fs = std::filesystem;
namespace s = orvel_app::settings;
using namespace orvel_ui::windows::settings_window;

class SettingsPagesX11 : public ::testing::Test {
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
  }
  void TearDown() override {
    if (app_->registry.registered(WindowSlot::Settings))
      delete app_->registry.registered(WindowSlot::Settings);
    for (auto& p : app_->registry.list(WindowGroup::ShotAreaPickers))
      if (p) delete p.data();
    app_->hotkeys.global.reset();
    orvel_ui::state::set_app_state(nullptr);
    app_.reset();
  }

  SettingsView* open(const std::string& url) { return settings_test::open_by_link(*app_, url); }
  QWidget* el(SettingsView* v, const char* id) { return settings_test::element(v, id); }
  // A real click through XTest at the middle of `w`.
  void click_widget(SettingsView* v, QWidget* w) { settings_test::click_widget(v, w, 60); }
  void click(SettingsView* v, const char* id) {
    QWidget* w = el(v, id);
    ASSERT_NE(w, nullptr) << id;
    click_widget(v, w);
  }
  s::Settings stored() const { return settings_test::stored_settings(); }
  Row* window_row(SettingsView* v) {
    for (QWidget* w : v->findChildren<QWidget*>())
      if (auto* g = dynamic_cast<ShortcutGroup*>(w); g && g->isVisible())
        return g->row(ShortcutAction::ShotWindow);
    return nullptr;
  }
  static bool logged(const std::string& needle) {
    for (const std::string& line : orvel_ui::dlog::breadcrumbs())
      if (line.find(needle) != std::string::npos) return true;
    return false;
  }

  test_support::EnvGuard env_{"HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME"};
  test_support::TempDir dir_{"settings-pages-x11"};
  test_support::RealWiring wiring_;
  std::unique_ptr<orvel_ui::AppState> app_;
};

// Another X client that holds Ctrl+Shift+9 on the root window, as a desktop's
// own shortcut daemon would.
class ChordHolder {
 public:
  ChordHolder() {
    conn_ = xcb_connect(nullptr, nullptr);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root;
    xcb_key_symbols_t* syms = xcb_key_symbols_alloc(conn_);
    xcb_keycode_t* codes = xcb_key_symbols_get_keycode(syms, XK_9);
    const xcb_keycode_t nine = codes ? codes[0] : 0;
    std::free(codes);
    xcb_key_symbols_free(syms);
    xcb_generic_error_t* error = xcb_request_check(
        conn_, xcb_grab_key_checked(conn_, 1, root, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT, nine,
                                    XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    ok_ = nine != 0 && error == nullptr;
    std::free(error);
  }
  ~ChordHolder() { exit(); }
  bool ok() const { return ok_; }
  // The client goes, and its grab with it.
  void exit() {
    if (conn_) xcb_disconnect(conn_);
    conn_ = nullptr;
  }

 private:
  xcb_connection_t* conn_ = nullptr;
  bool ok_ = false;
};

TEST_F(SettingsPagesX11, AChordAnotherClientHoldsIsSaidOnItsRowUntilThatClientIsGone) {
  orvel_ui::windows::start_shot_hotkeys(*app_);
  ASSERT_TRUE(app_->hotkeys.global.has_value());
  ChordHolder holder;
  ASSERT_TRUE(holder.ok());
  SettingsView* v = open("glimara://open-settings?tab=screenshot");
  ASSERT_NE(v, nullptr);
  click(v, "key-shift-cmd-5");
  ASSERT_TRUE(picker_test::wait_for([&] { return v->capturing() == ShortcutAction::ShotWindow; }));
  // The other client has the keys, so the press is handed to the window as Qt would.
  QTest::keyClick(v, Qt::Key_9, Qt::ControlModifier | Qt::ShiftModifier);
  ASSERT_TRUE(picker_test::wait_for([&] { return stored().shortcuts.screenshot.window == "cmd-shift-9"; }))
      << stored().shortcuts.screenshot.window;
  // The grab that follows the save comes back as taken: the row and the log say so.
  ASSERT_TRUE(picker_test::wait_for([&] {
    Row* r = window_row(v);
    return r && r->property("held-elsewhere").toBool();
  }));
  EXPECT_EQ(window_row(v)->label()->hint->text(), orvel_ui::i18n::t("settings-shortcut-held-elsewhere"));
  EXPECT_TRUE(logged("cmd-shift-9 is held by another application"));
  EXPECT_EQ(stored().shortcuts.screenshot.window, "cmd-shift-9") << "the chord stays stored";

  // The Shortcuts page says the same.
  open("glimara://open-settings?tab=shortcuts");
  v->set_shortcut_group(1);
  EXPECT_TRUE(window_row(v)->property("held-elsewhere").toBool());

  // The other client exits; the next rebuild takes the keys and the warning goes.
  holder.exit();
  orvel_ui::windows::rebuild_shot_hotkeys(*app_);
  ASSERT_TRUE(picker_test::wait_for([&] {
    Row* r = window_row(v);
    return r && !r->property("held-elsewhere").toBool();
  }));
  EXPECT_EQ(window_row(v)->label()->hint->text(), orvel_ui::i18n::t("settings-click-to-rebind"));
}

TEST_F(SettingsPagesX11, ResetOnTheShortcutsPageBringsTheAreaDefaultBack) {
  app_->settings.change_unwritten(
      [&](orvel_app::settings::Settings& s) { s.shortcuts.screenshot.area = "alt-cmd-8"; });
  orvel_ui::windows::start_shot_hotkeys(*app_);
  // The hotkey thread may take its first grabs after its start has returned.
  const uint64_t grabs_before = orvel_capture::hotkey_chords_held_elsewhere().changes;
  SettingsView* v = open("glimara://open-settings?tab=shortcuts");
  ASSERT_NE(v, nullptr);
  click(v, "reset-keys");
  ASSERT_TRUE(picker_test::wait_for([&] { return stored().shortcuts.screenshot.area == "shift-cmd-4"; }));
  // The default chord is grabbed again at once: by the change of the grabs
  // the reset made, or by the thread's first grabs, which take it.
  ASSERT_TRUE(picker_test::wait_for(
      [&] { return orvel_capture::hotkey_chords_held_elsewhere().changes > grabs_before; }));
  picker_test::KeyWindow other;
  other.focus();
  ASSERT_TRUE(test_support::run_quiet({"xdotool", "key", "ctrl+shift+4"}));
  EXPECT_TRUE(
      picker_test::wait_for([&] { return !app_->registry.list(WindowGroup::ShotAreaPickers).empty(); }));
}

TEST_F(SettingsPagesX11, EveryChipListAndTheCornerMenuWriteTheirValue) {
  SettingsView* v = open("glimara://open-settings?tab=screenshot");
  ASSERT_NE(v, nullptr);
  click(v, "shot-picker-dwell3");
  ASSERT_TRUE(picker_test::wait_for([&] { return stored().screenshot.picker_dwell_ms == 1500; }));
  click(v, "shot-corner");
  ASSERT_TRUE(picker_test::wait_for([&] { return el(v, "shot-corner-TopLeft") != nullptr; }));
  click(v, "shot-corner-TopLeft");
  ASSERT_TRUE(picker_test::wait_for(
      [&] { return stored().screenshot.overlay_corner == s::ShotOverlayCorner::TopLeft; }));
  EXPECT_TRUE(picker_test::wait_for([&] { return !v->corner_menu_open(); }));

  open("glimara://open-settings?tab=recording");
  click(v, "countdown2");
  ASSERT_TRUE(picker_test::wait_for([&] { return stored().recording.countdown_secs == 5; }));
  click(v, "sys-audio-mode2");
  ASSERT_TRUE(picker_test::wait_for([&] {
    const auto r = stored().recording;
    return r.sys_audio_mode == s::SystemAudioMode::App && r.sys_audio;
  }));
  click(v, "sys-audio-mode0");
  ASSERT_TRUE(picker_test::wait_for([&] { return !stored().recording.sys_audio; }));
}

TEST_F(SettingsPagesX11, TheRecordingsFolderChosenInTheDialogIsStoredAndMeasured) {
  // Under the home and through a one-letter folder: the dialog's completion
  // selects that folder on the way, and kept it beside the typed one.
  const fs::path chosen = dir_.path() / "v" / "my takes";
  fs::create_directories(chosen);
  SettingsView* v = open("glimara://open-settings?tab=recording");
  ASSERT_NE(v, nullptr);
  click(v, "pick-rec-dir");
  QFileDialog* dialog = nullptr;
  ASSERT_TRUE(picker_test::wait_for([&] {
    dialog = v->window()->findChild<QFileDialog*>("folder-dialog");
    return dialog && dialog->isVisible();
  }));
  // The window stays usable while the dialog is up.
  EXPECT_FALSE(dialog->isModal() && dialog->windowModality() == Qt::ApplicationModal);
  const auto win = orvel_ui::native::x11::window_of(dialog);
  ASSERT_TRUE(picker_test::wait_for([&] { return win && picker_test::active_window() == *win; }))
      << "dialog active";
  ASSERT_NO_FATAL_FAILURE(settings_test::type_into_folder_dialog(dialog, chosen));
  ASSERT_TRUE(picker_test::wait_for([&] { return stored().advanced.recordings_folder == chosen; }))
      << (stored().advanced.recordings_folder ? stored().advanced.recordings_folder->string() : "none");
  // The read-out measures the new folder.
  auto free = orvel_capture::free_disk_space(chosen);
  ASSERT_TRUE(free.has_value());
  const DiskHeadroom want = disk_headroom(
      *free,
      orvel_ui::state::take_bit_rate(app_->settings->recording.sys_audio_mode != s::SystemAudioMode::Off,
                                     app_->settings->recording.mic));
  auto* text = qobject_cast<QLabel*>(el(v, "disk-headroom"));
  ASSERT_NE(text, nullptr);
  EXPECT_TRUE(text->text().startsWith(QString::fromStdString(want.free).left(2)))
      << text->text().toStdString();
  EXPECT_EQ(el(v, "rec-dir-path")->toolTip(), QString::fromStdString(chosen.string()));
}

// ---- a server without XTest ----------------------------------------------------------------

// The child half: runs only when the test below starts this binary on a
// server that lacks XTest, with the offscreen platform.
TEST(SettingsWithoutXTest, Child) {
  if (std::getenv("GLIMARA_SETTINGS_NO_XTEST_CHILD") == nullptr)
    GTEST_SKIP() << "started by ScreenshotsPageSaysWhatIsMissing";
  test_support::gallery::app();
  test_support::TempDir home("settings-no-xtest");
  ::setenv("HOME", home.path().c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home.path() / ".config").c_str(), 1);
  for (const char* locale : {"en-US", "zh-CN"}) {
    orvel_ui::i18n::apply(std::string(locale));
    s::Settings st;
    st.general.locale = locale;
    orvel_ui::AppState app(std::move(st), nullptr);
    orvel_ui::state::set_app_state(&app);
    {
      SettingsView view(&app);
      view.resize(900, 1900);
      view.show();
      view.open_on_page(SettingsPage::Screenshot);
      QWidget* warn = orvel_ui::find_element(&view, u"shot-hotkey-warning");
      ASSERT_NE(warn, nullptr);
      EXPECT_TRUE(warn->isVisibleTo(&view));
      // Its button opens nothing: it says what to turn on.
      QWidget* how = orvel_ui::find_element(&view, u"shot-hotkey-open-settings");
      QTest::mouseClick(how, Qt::LeftButton, {}, how->rect().center());
      auto* fix = qobject_cast<QLabel*>(orvel_ui::find_element(&view, u"shot-hotkey-fix"));
      ASSERT_NE(fix, nullptr);
      EXPECT_TRUE(fix->isVisibleTo(&view));
      EXPECT_EQ(fix->text(), orvel_ui::i18n::t("perm-input-fix"));
      test_support::gallery::save(view, std::string("settings-screenshot-warning-") + locale);
    }
    orvel_ui::state::set_app_state(nullptr);
  }
}

TEST(SettingsWithoutXTest, ScreenshotsPageSaysWhatIsMissing) {
  if (std::getenv("GLIMARA_SETTINGS_NO_XTEST_CHILD") != nullptr) GTEST_SKIP();
  // A server of its own, without XTest.
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  const pid_t server = fork();
  if (server == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    fcntl(fds[1], F_SETFD, 0);
    const int null = ::open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    const std::string fd = std::to_string(fds[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
           "-extension", "XTEST", static_cast<char*>(nullptr));
    _exit(127);
  }
  ::close(fds[1]);
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  while (number.find('\n') == std::string::npos && poll(&p, 1, 10000) > 0) {
    char buf[16];
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    number.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  while (!number.empty() && (number.back() == '\n' || number.back() == '\r')) number.pop_back();
  ASSERT_FALSE(number.empty()) << "Xvfb without XTest did not start";

  const pid_t child = fork();
  if (child == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    ::setenv("DISPLAY", (":" + number).c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("GLIMARA_SETTINGS_NO_XTEST_CHILD", "1", 1);
    execl("/proc/self/exe", "settings-no-xtest", "--gtest_filter=SettingsWithoutXTest.Child",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  pid_t done = 0;
  while ((done = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (done == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
  ASSERT_NE(done, 0) << "the child did not finish";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's checks failed";
}

}  // namespace
