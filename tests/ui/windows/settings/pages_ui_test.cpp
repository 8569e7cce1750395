// The Shortcuts, Recording, Screenshots and Transcription pages on the
// offscreen platform with a real AppState and a real settings.json in a
// private home: tabs, chips, switches and menus written at once, the disk
// read-out against statvfs, the recogniser found on PATH, the API key kept
// masked, a chord another application holds, and gallery pictures of each
// page in both locales.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QtTest/QTest>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string_view>

#include "core/files.hpp"
#include "support/gallery.hpp"
#include "support/sandbox.hpp"
#include "support/take_walk.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/widgets/chips.hpp"
#include "ui/windows/settings/page_rules.hpp"
#include "ui/windows/settings/persist.hpp"
#include "ui/windows/settings/settings_view.hpp"
#include "ui/windows/settings/settings_widgets.hpp"
#include "ui/windows/settings/shortcut_rows.hpp"

namespace {

using orvel_ui::WindowSlot;

namespace fs = std::filesystem;
namespace s = orvel_app::settings;
namespace i18n = orvel_ui::i18n;
using namespace orvel_ui::windows::settings_window;

// The work area a window manager publishes on the root window: the whole
// screen (no edges reserved, so takes are unchanged for every other test on
// this server) or none at all, as on a bare X server; none again afterwards.
class RootWorkArea {
 public:
  explicit RootWorkArea(bool present) : lock_(lock_root()), c_(xcb_connect(nullptr, nullptr)) {
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    root_ = screen->root;
    constexpr std::string_view name = "_NET_WORKAREA";
    xcb_intern_atom_reply_t* r =
        xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, uint16_t{name.size()}, name.data()), nullptr);
    atom_ = r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(r);
    if (present) {
      const uint32_t area[4] = {0, 0, screen->width_in_pixels, screen->height_in_pixels};
      xcb_change_property(c_, XCB_PROP_MODE_REPLACE, root_, atom_, XCB_ATOM_CARDINAL, 32, 4, area);
    } else {
      xcb_delete_property(c_, root_, atom_);
    }
    xcb_aux_sync();
  }
  ~RootWorkArea() {
    xcb_delete_property(c_, root_, atom_);
    xcb_aux_sync();
    xcb_disconnect(c_);
    if (lock_ >= 0) ::close(lock_);
  }
  RootWorkArea(const RootWorkArea&) = delete;
  RootWorkArea& operator=(const RootWorkArea&) = delete;

 private:
  // The root window is the display's, shared by every test on it that ctest
  // runs beside this one: whoever sets or clears its work area holds the
  // display's lock until it has put it back, so no other test changes it
  // between a set and the page's reading.
  static int lock_root() {
    const char* display = std::getenv("DISPLAY");
    std::string name = std::string("/tmp/glimara-test-root-work-area-") + (display ? display : "none");
    const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd >= 0) (void)::flock(fd, LOCK_EX);
    return fd;
  }
  void xcb_aux_sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }
  int lock_;
  xcb_connection_t* c_;
  xcb_window_t root_ = XCB_WINDOW_NONE;
  xcb_atom_t atom_ = XCB_ATOM_NONE;
};

class SettingsPagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::gallery::app();
    ::setenv("HOME", dir_.path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir_.path() / ".config").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (dir_.path() / ".state").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir_.path() / "data").c_str(), 1);
    i18n::apply(std::string("en-US"));
  }
  void TearDown() override {
    view_.reset();
    orvel_ui::state::set_app_state(nullptr);
    app_.reset();
    i18n::apply(std::string("en-US"));
  }

  SettingsView& open(s::Settings st = {}, SettingsPage page = SettingsPage::Screenshot) {
    st.general.locale = "en-US";
    view_.reset();
    orvel_ui::state::set_app_state(nullptr);
    app_ = std::make_unique<orvel_ui::AppState>(std::move(st), nullptr);
    orvel_ui::state::set_app_state(app_.get());
    view_ = std::make_unique<SettingsView>(app_.get());
    view_->resize(900, 700);
    view_->show();
    view_->open_on_page(page);
    return *view_;
  }
  QWidget* el(const char* id) { return orvel_ui::find_element(view_.get(), QString::fromUtf8(id)); }
  template <typename W>
  W* el_as(const char* id) {
    return dynamic_cast<W*>(el(id));
  }
  void click(const char* id) {
    QWidget* w = el(id);
    ASSERT_NE(w, nullptr) << id;
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
  }
  bool chip_on(const char* id) {
    auto* c = el_as<ChoiceChip>(id);
    EXPECT_NE(c, nullptr) << id;
    return c && c->selected();
  }
  s::Settings stored() const {
    auto text = orvel_core::files::read_all(s::settings_file());
    if (!text) return {};
    return s::parse_settings(*text).value_or(s::Settings{});
  }
  uint64_t saves() const { return save_status().saves; }
  // Lets pending layout requests run (a hint that now wraps grows its row).
  static void settle() { QTest::qWait(30); }
  // ShortcutGroup declares no meta-object of its own: found by its C++ type.
  ShortcutGroup* shown_group() {
    for (QWidget* w : view_->findChildren<QWidget*>())
      if (auto* g = dynamic_cast<ShortcutGroup*>(w); g && g->isVisibleTo(view_.get())) return g;
    return nullptr;
  }
  static bool wait_for(const std::function<bool()>& done) {
    for (int i = 0; i < 1000 && !done(); ++i) QTest::qWait(10);
    return done();
  }

  test_support::EnvGuard env_{"HOME", "XDG_CONFIG_HOME",    "XDG_STATE_HOME", "XDG_DATA_HOME",
                              "PATH", "XDG_CURRENT_DESKTOP"};
  test_support::TempDir dir_{"settings-pages"};
  std::unique_ptr<orvel_ui::AppState> app_;
  std::unique_ptr<SettingsView> view_;
};

// ---- Shortcuts -------------------------------------------------------------------------

TEST_F(SettingsPagesTest, ShortcutTabsShowOneGroupAndResetBringsTheDefaultsBack) {
  SettingsView& v = open({}, SettingsPage::Shortcuts);
  // A new window shows the recording group with its tab lit.
  EXPECT_EQ(v.shortcut_group(), 0);
  EXPECT_NE(el("key-cmd-r"), nullptr);
  EXPECT_EQ(el("shortcut-tab0")->size(), QSize(112, 34));
  auto group_rows = [&] {
    int n = 0;
    for (QWidget* w : view_->findChildren<QWidget*>())
      if (dynamic_cast<KeyChip*>(w) && w->isVisibleTo(view_.get())) ++n;
    return n;
  };
  EXPECT_EQ(group_rows(), 8);
  click("shortcut-tab2");
  EXPECT_EQ(v.shortcut_group(), 2);
  EXPECT_EQ(group_rows(), 12);
  click("shortcut-tab1");
  EXPECT_EQ(group_rows(), 8);
  // The translate chord has no row but keeps its keys.
  EXPECT_EQ(el("key-"), nullptr) << "no row for the unset translate chord";

  // A capture survives a tab switch.
  click("key-shift-cmd-4");
  ASSERT_EQ(v.capturing(), ShortcutAction::ShotArea);
  click("shortcut-tab2");
  EXPECT_EQ(v.capturing(), ShortcutAction::ShotArea);
  v.cancel_capture();

  // An owner cleared through "use here" shows Off; reset brings every default back.
  app_->settings.change_unwritten([&](orvel_app::settings::Settings& s) {
    s.shortcuts.screenshot.area = "alt-cmd-7";
    s.shortcuts.editing.undo.clear();
  });
  v.sync();
  EXPECT_EQ(el_as<KeyChip>("key-")->text(), i18n::t("common-off"));
  const uint64_t before = saves();
  click("reset-keys");
  EXPECT_EQ(saves(), before + 1);
  EXPECT_EQ(stored().shortcuts.screenshot.area, "shift-cmd-4");
  EXPECT_EQ(stored().shortcuts.editing.undo, "cmd-z");
  EXPECT_EQ(stored().shortcuts, s::ShortcutSettings{});
}

TEST_F(SettingsPagesTest, AChordAnotherApplicationHoldsSaysSoOnBothPages) {
  SettingsView& v = open({}, SettingsPage::Shortcuts);
  v.set_shortcut_group(1);
  auto held = orvel_capture::compile_chord("shift-cmd-5", orvel_capture::ShotHotkey::Window);
  ASSERT_TRUE(held.has_value());
  app_->hotkeys.held_elsewhere = {*held};
  v.sync();
  for (SettingsPage page : {SettingsPage::Shortcuts, SettingsPage::Screenshot}) {
    v.open_on_page(page);
    ShortcutGroup* g = nullptr;
    g = shown_group();
    ASSERT_NE(g, nullptr);
    Row* window_row = g->row(ShortcutAction::ShotWindow);
    ASSERT_NE(window_row, nullptr);
    EXPECT_EQ(window_row->label()->hint->text(), i18n::t("settings-shortcut-held-elsewhere"));
    EXPECT_EQ(window_row->label()->hint->role(), TextLabel::Role::Warning);
    // The print-key bindings share the Window hotkey but not its keys: other rows stay plain.
    EXPECT_EQ(g->row(ShortcutAction::ShotArea)->label()->hint->text(), i18n::t("settings-click-to-rebind"));
  }
  // The chord stays stored.
  EXPECT_EQ(app_->settings->shortcuts.screenshot.window, "shift-cmd-5");
  app_->hotkeys.held_elsewhere.clear();
  v.sync();
  ShortcutGroup* g = nullptr;
  g = shown_group();
  EXPECT_EQ(g->row(ShortcutAction::ShotWindow)->label()->hint->text(), i18n::t("settings-click-to-rebind"));
}

// ---- Recording -------------------------------------------------------------------------

TEST_F(SettingsPagesTest, RecordingChipsAndSwitchesAreStoredAtOnce) {
  // A desktop whose panels the clean-up can hide: every switch can be flipped.
  test_support::set_env("XDG_CURRENT_DESKTOP", "XFCE");
  // "Include panels" can be turned off only where a window manager says
  // where the panels are.
  RootWorkArea work_area(true);
  s::Settings st;
  st.recording.countdown_secs = 4;  // by hand: no chip lit
  open(st, SettingsPage::Recording);
  EXPECT_FALSE(chip_on("countdown0") || chip_on("countdown1") || chip_on("countdown2"));
  click("countdown2");
  EXPECT_EQ(stored().recording.countdown_secs, 5);
  EXPECT_TRUE(chip_on("countdown2"));
  click("countdown0");
  EXPECT_EQ(stored().recording.countdown_secs, 0);
  click("bar-style1");
  EXPECT_EQ(stored().recording.bar_style, s::RecordBarStyle::Labeled);
  EXPECT_TRUE(chip_on("bar-style1"));
  EXPECT_FALSE(chip_on("bar-style0"));
  click("sys-audio-mode1");
  EXPECT_EQ(stored().recording.sys_audio_mode, s::SystemAudioMode::AllApps);
  EXPECT_TRUE(stored().recording.sys_audio);
  click("sys-audio-mode0");
  EXPECT_FALSE(stored().recording.sys_audio);

  struct Flag {
    const char* id;
    bool s::RecordingSettings::*field;
  } flags[] = {{"include-menu", &s::RecordingSettings::include_menu_bar},
               {"hide-desk", &s::RecordingSettings::hide_desktop_icons},
               {"hide-dock-stage", &s::RecordingSettings::hide_dock},
               {"hide-menu-bar-stage", &s::RecordingSettings::hide_menu_bar},
               {"hide-other-apps", &s::RecordingSettings::hide_other_apps},
               {"hide-orvel", &s::RecordingSettings::hide_orvel},
               {"capture-keys", &s::RecordingSettings::capture_keystrokes}};
  for (const Flag& f : flags) {
    const bool was = app_->settings->recording.*(f.field);
    click(f.id);
    EXPECT_EQ(stored().recording.*(f.field), !was) << f.id;
    EXPECT_EQ(el_as<Toggle>(f.id)->on(), !was) << f.id;
  }
  const bool zoom = app_->settings->editing.auto_zoom;
  click("rec-auto-zoom");
  EXPECT_EQ(stored().editing.auto_zoom, !zoom);
}

// A desktop without panels the clean-up can hide: the taskbar and top-panel
// switches show what is stored, cannot be flipped, and say why in the
// user's language.
TEST_F(SettingsPagesTest, PanelSwitchesAreDisabledWhereTheDesktopCannotHidePanels) {
  struct Case {
    const char* desktop;
    bool usable;
  };
  for (const Case& c : {Case{"GNOME", false}, Case{"", false}, Case{"KDE", false}, Case{"MATE", true},
                        Case{"X-Cinnamon", true}}) {
    for (const char* locale : {"en-US", "zh-CN"}) {
      SCOPED_TRACE(std::string(c.desktop) + " " + locale);
      test_support::set_env("XDG_CURRENT_DESKTOP", c.desktop);
      s::Settings st;
      st.recording.hide_dock = true;
      st.recording.hide_menu_bar = false;
      st.general.locale = locale;
      open(st, SettingsPage::Recording);
      i18n::apply(std::string(locale));
      view_->open_on_page(SettingsPage::Recording);
      settle();
      for (const char* id : {"hide-dock-stage", "hide-menu-bar-stage"}) {
        auto* sw = el_as<Toggle>(id);
        ASSERT_NE(sw, nullptr) << id;
        EXPECT_TRUE(sw->isVisibleTo(view_.get())) << id;
        EXPECT_EQ(sw->isEnabled(), c.usable) << id;
        const bool was = sw->on();
        click(id);
        EXPECT_EQ(sw->on(), c.usable ? !was : was) << id;
        auto* row = dynamic_cast<Row*>(sw->parentWidget());
        ASSERT_NE(row, nullptr) << id;
        const QString hint = row->label()->hint->text();
        const QString why = i18n::t("settings-hide-panels-no-effect");
        EXPECT_FALSE(why.isEmpty());
        EXPECT_EQ(hint == why, !c.usable) << id << ": " << hint.toStdString();
      }
      EXPECT_EQ(app_->settings->recording.hide_dock, !c.usable) << "a disabled switch keeps what is stored";
      i18n::apply(std::string("en-US"));
    }
  }
}

// Without a work area the panels' edges are unknown, so "Include panels"
// shows what is stored, cannot be flipped, and says why in both languages.
TEST_F(SettingsPagesTest, IncludePanelsIsDisabledWithoutAWorkArea) {
  for (const bool area : {false, true}) {
    for (const char* locale : {"en-US", "zh-CN"}) {
      SCOPED_TRACE(std::string(area ? "work area " : "none ") + locale);
      RootWorkArea work_area(area);
      s::Settings st;
      st.recording.include_menu_bar = true;
      st.general.locale = locale;
      open(st, SettingsPage::Recording);
      i18n::apply(std::string(locale));
      view_->open_on_page(SettingsPage::Recording);
      settle();
      auto* sw = el_as<Toggle>("include-menu");
      ASSERT_NE(sw, nullptr);
      EXPECT_TRUE(sw->isVisibleTo(view_.get()));
      EXPECT_EQ(sw->isEnabled(), area);
      click("include-menu");
      EXPECT_EQ(sw->on(), !area);
      EXPECT_EQ(app_->settings->recording.include_menu_bar, !area)
          << "a disabled switch keeps what is stored";
      auto* row = dynamic_cast<Row*>(sw->parentWidget());
      ASSERT_NE(row, nullptr);
      const QString why = i18n::t("settings-include-menu-bar-no-effect");
      EXPECT_FALSE(why.isEmpty());
      EXPECT_NE(why, QString::fromUtf8("settings-include-menu-bar-no-effect"));
      EXPECT_EQ(row->label()->hint->text() == why, !area) << row->label()->hint->text().toStdString();
      i18n::apply(std::string("en-US"));
    }
  }
}

// No desktop here has menu-bar items to hide: neither the switch nor its
// fifteen chips show, whatever is stored, and what is stored stays.
TEST_F(SettingsPagesTest, MenuBarIconControlsAreNotShownAndTheirChoicesStay) {
  for (const bool on : {false, true}) {
    SCOPED_TRACE(on);
    s::Settings st;
    st.recording.hide_system_icons = on;
    st.recording.hide_menu_bar_icons.keyboard_brightness = false;
    open(st, SettingsPage::Recording);
    ASSERT_NE(el("hide-sys-icons"), nullptr);
    EXPECT_FALSE(el("hide-sys-icons")->isVisibleTo(view_.get()));
    EXPECT_FALSE(el("mb-picker")->isVisibleTo(view_.get()));
    for (const MenuBarItem& item : menu_bar_items()) {
      auto* chip = el(std::string(item.id).c_str());
      if (chip) {
        EXPECT_FALSE(chip->isVisibleTo(view_.get())) << item.id;
      }
    }
    // The rows that do something here still show.
    EXPECT_TRUE(el("hide-other-apps")->isVisibleTo(view_.get()));
    EXPECT_TRUE(el("capture-keys")->isVisibleTo(view_.get()));
    EXPECT_EQ(app_->settings->recording.hide_system_icons, on);
    EXPECT_FALSE(app_->settings->recording.hide_menu_bar_icons.keyboard_brightness);
  }
}

TEST_F(SettingsPagesTest, DiskHeadroomMatchesStatvfsOfTheRecordingsFolder) {
  s::Settings st;
  const fs::path folder = dir_.path() / "takes" / "not-yet";  // measured at its nearest existing parent
  fs::create_directories(dir_.path() / "takes");
  st.advanced.recordings_folder = folder;
  open(st, SettingsPage::Recording);
  // A long path is elided in its middle: the tooltip holds it whole and the label keeps its last folder.
  EXPECT_EQ(el("rec-dir-path")->toolTip(), QString::fromStdString(folder.string()));
  EXPECT_TRUE(el_as<QLabel>("rec-dir-path")->text().endsWith("not-yet"));
  struct statvfs vfs {};
  ASSERT_EQ(::statvfs((dir_.path() / "takes").c_str(), &vfs), 0);
  const uint64_t free = uint64_t{vfs.f_bavail} * vfs.f_frsize;
  const DiskHeadroom want = disk_headroom(
      free,
      orvel_ui::state::take_bit_rate(app_->settings->recording.sys_audio_mode != s::SystemAudioMode::Off,
                                     app_->settings->recording.mic));
  const QString text = el_as<QLabel>("disk-headroom")->text();
  // The free space may move a little between the two reads: compare the minutes' unit and the size unit.
  EXPECT_TRUE(text.endsWith(" min")) << text.toStdString();
  EXPECT_TRUE(text.startsWith(QString::fromStdString(want.free).left(2))) << text.toStdString();
  EXPECT_EQ(el("disk-dot")->property("level").toInt(), static_cast<int>(want.level));
  EXPECT_EQ(app_->estimated_minutes(), want.minutes);
  // An empty folder text is measured as the default folder.
  app_->settings.change_unwritten(
      [&](orvel_app::settings::Settings& s) { s.advanced.recordings_folder = fs::path(); });
  view_->sync();
  EXPECT_EQ(el("rec-dir-path")->toolTip(), QString::fromStdString(s::default_recordings_dir().string()));
}

// ---- Screenshots -----------------------------------------------------------------------

TEST_F(SettingsPagesTest, ScreenshotChipsLightTheStoredValueAndStoreTheirOwn) {
  s::Settings st;
  st.screenshot.picker_dwell_ms = 750;
  st.screenshot.timed_delay_secs = 4;
  st.screenshot.overlay_auto_close_secs = 0;
  st.screenshot.history_retention_days = 14;
  st.screenshot.overlay_enabled = false;
  open(st, SettingsPage::Screenshot);
  EXPECT_TRUE(chip_on("shot-picker-dwell1"));
  EXPECT_EQ(el_as<ChoiceChip>("shot-picker-dwell1")->label(), "0.5s");
  EXPECT_EQ(el_as<ChoiceChip>("shot-picker-dwell4")->label(), "2s");
  for (const char* id : {"shot-timed-delay0", "shot-timed-delay1", "shot-timed-delay2", "shot-retention0",
                         "shot-retention1", "shot-retention2"})
    EXPECT_FALSE(chip_on(id)) << id;
  EXPECT_TRUE(chip_on("shot-autoclose0"));
  EXPECT_EQ(el_as<ChoiceChip>("shot-autoclose0")->label(), i18n::t("shot-autoclose-keep"));
  EXPECT_EQ(el_as<ChoiceChip>("shot-retention2")->label(), "90 days");
  EXPECT_EQ(el("shot-picker-dwell-bar")->width(), 300);
  EXPECT_EQ(el("shot-timed-delay-bar")->width(), 248);

  click("shot-picker-dwell3");
  EXPECT_EQ(stored().screenshot.picker_dwell_ms, 1500u);
  click("shot-timed-delay1");
  EXPECT_EQ(stored().screenshot.timed_delay_secs, 5u);
  // With the overlay off its rows still save.
  click("shot-autoclose3");
  EXPECT_EQ(stored().screenshot.overlay_auto_close_secs, 15u);
  click("shot-retention0");
  EXPECT_EQ(stored().screenshot.history_retention_days, 7u);
  const uint64_t before = saves();
  click("shot-retention0");  // the lit chip saves again
  EXPECT_EQ(saves(), before + 1);

  struct Flag {
    const char* id;
    bool s::ScreenshotSettings::*field;
  } flags[] = {{"shot-auto-save", &s::ScreenshotSettings::auto_save_to_file},
               {"shot-auto-copy", &s::ScreenshotSettings::auto_copy_to_clipboard},
               {"shot-overlay", &s::ScreenshotSettings::overlay_enabled},
               {"shot-cursor", &s::ScreenshotSettings::include_cursor},
               {"shot-retina", &s::ScreenshotSettings::retina_1x},
               {"shot-clean", &s::ScreenshotSettings::clean_desktop},
               {"shot-include-orvel", &s::ScreenshotSettings::include_orvel},
               {"shot-remember-annotate", &s::ScreenshotSettings::remember_annotate_style},
               {"shot-takeover", &s::ScreenshotSettings::hotkey_takeover}};
  for (const Flag& f : flags) {
    const bool was = app_->settings->screenshot.*(f.field);
    click(f.id);
    EXPECT_EQ(stored().screenshot.*(f.field), !was) << f.id;
  }
  // With save_dir unset the default folder shows.
  EXPECT_EQ(el("shot-dir-path")->toolTip(),
            QString::fromStdString((dir_.path() / "Pictures" / "Glimara").string()));
  EXPECT_TRUE(el_as<QLabel>("shot-dir-path")->text().endsWith("Glimara"));
  EXPECT_LE(el("shot-dir-path")->width(), 160);
}

TEST_F(SettingsPagesTest, TheCornerMenuStoresItsCornerAndClosesWithThePage) {
  SettingsView& v = open({}, SettingsPage::Screenshot);
  EXPECT_EQ(el("shot-corner-menu"), nullptr);
  click("shot-corner");
  ASSERT_TRUE(v.corner_menu_open());
  ASSERT_NE(el("shot-corner-menu"), nullptr);
  EXPECT_NE(el("shot-corner-in"), nullptr);
  // The menu hangs 36 px under the button's top, right edges flush, above the rows.
  QWidget* button = el("shot-corner");
  QWidget* menu = el("shot-corner-in");
  const QPoint b = button->mapTo(view_.get(), QPoint(button->width(), 0));
  const QPoint m = menu->mapTo(view_.get(), QPoint(menu->width(), 0));
  EXPECT_EQ(m.x(), b.x());
  EXPECT_EQ(m.y(), b.y() + 36);
  EXPECT_EQ(el("shot-corner-menu")->width(), 168);
  EXPECT_EQ(menu->size(), QSize(168, 4 + 4 * 32 + 4));
  click("shot-corner-TopLeft");
  EXPECT_EQ(stored().screenshot.overlay_corner, s::ShotOverlayCorner::TopLeft);
  EXPECT_FALSE(v.corner_menu_open());
  QTest::qWait(1);
  EXPECT_TRUE(el("shot-corner-menu") == nullptr || !el("shot-corner-menu")->isVisible());
  // Twice on the button: open and shut, nothing stored.
  const uint64_t before = saves();
  click("shot-corner");
  click("shot-corner");
  EXPECT_EQ(saves(), before);
  // Leaving the page closes an open menu.
  click("shot-corner");
  v.switch_page(SettingsPage::Recording);
  v.switch_page(SettingsPage::Screenshot);
  EXPECT_FALSE(v.corner_menu_open());
}

TEST_F(SettingsPagesTest, TheHotkeyWarningFollowsTheServersExtensions) {
  s::Settings st;
  SettingsView& v = open(st, SettingsPage::Screenshot);
  app_->permissions.input_monitoring = orvel_capture::PermissionStatus::Granted;
  v.sync();
  EXPECT_FALSE(el("shot-hotkey-warning")->isVisibleTo(view_.get()));
  // The stored snapshot says missing: the live probe decides.
  app_->permissions.input_monitoring = orvel_capture::PermissionStatus::Denied;
  v.sync();
  const bool missing =
      orvel_capture::permissions::probe_input_monitoring() != orvel_capture::PermissionStatus::Granted;
  EXPECT_EQ(el("shot-hotkey-warning")->isVisibleTo(view_.get()), missing);
}

// ---- Transcription ---------------------------------------------------------------------

TEST_F(SettingsPagesTest, TranscriptionChipsStatusAndAMaskedKey) {
  const fs::path bin = dir_.path() / "bin";
  fs::create_directories(bin);
  ::setenv("PATH", bin.c_str(), 1);
  s::Settings st;
  st.transcription.elevenlabs_api_key = "  q7z  ";
  st.transcription.language = "fr";
  SettingsView& v = open(st, SettingsPage::Transcription);
  // The program is looked up off the UI thread: not found yet.
  ASSERT_TRUE(wait_for([&] {
    return el_as<QLabel>("tr-cli-status")->text() == i18n::t("settings-transcribe-cli-path-hint");
  }));
  auto* cli_row = el_as<Row>("tr-cli-row");
  EXPECT_EQ(cli_row->label()->hint->text(), i18n::t("settings-transcribe-cli-missing"));
  // A fake recogniser on PATH is found the next time the page shows.
  {
    std::ofstream(bin / "whisper-cli") << "#!/bin/sh\nexit 0\n";
    ::chmod((bin / "whisper-cli").c_str(), 0755);
  }
  v.switch_page(SettingsPage::Recording);
  v.switch_page(SettingsPage::Transcription);
  ASSERT_TRUE(wait_for(
      [&] { return el_as<QLabel>("tr-cli-status")->text() == i18n::t("settings-transcribe-cli-ok"); }));
  EXPECT_EQ(cli_row->label()->hint->text(), QString::fromStdString((bin / "whisper-cli").string()));

  // The model hint follows the file of the chosen size.
  auto* model_row = el_as<Row>("tr-model-row");
  EXPECT_EQ(model_row->label()->hint->text(), i18n::t("settings-transcribe-model-missing"));
  fs::create_directories(s::config_dir() / "models");
  std::ofstream(s::config_dir() / "models" / "ggml-small.bin") << "m";
  click("tr-model2");
  EXPECT_EQ(stored().transcription.whisper_model, s::WhisperModel::Small);
  EXPECT_EQ(model_row->label()->hint->text(), i18n::t("settings-transcribe-model-ready"));
  click("tr-model0");
  EXPECT_EQ(model_row->label()->hint->text(), i18n::t("settings-transcribe-model-missing"));

  // A language written by hand lights no chip; Auto stores none.
  EXPECT_FALSE(chip_on("tr-lang0") || chip_on("tr-lang1") || chip_on("tr-lang2"));
  click("tr-lang1");
  EXPECT_EQ(stored().transcription.language, std::optional<std::string>("zh"));
  click("tr-lang0");
  EXPECT_EQ(stored().transcription.language, std::nullopt);
  click("tr-provider1");
  EXPECT_EQ(stored().transcription.provider, s::TranscriptionProvider::Whisper);
  EXPECT_EQ(el_as<ChoiceChip>("tr-provider1")->label(), "Whisper");

  // The key: eight bullets for three characters, the trimmed text when revealed.
  auto* key = el_as<FieldBox>("tr-api-key");
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->line()->text(), QString(8, QChar(0x2022)).toStdString());
  for (QWidget* w : view_->findChildren<QWidget*>())
    EXPECT_FALSE(w->accessibleName().contains("q7z")) << w->objectName().toStdString();
  click("tr-api-key-eye");
  EXPECT_EQ(key->line()->text(), "q7z");
  click("tr-api-key-eye");
  // White space only: "Not set".
  app_->settings.change_unwritten(
      [&](orvel_app::settings::Settings& s) { s.transcription.elevenlabs_api_key = "   "; });
  v.sync();
  EXPECT_TRUE(key->showing_placeholder());
  EXPECT_EQ(key->placeholder(), i18n::t("settings-transcribe-key-empty"));
}

TEST_F(SettingsPagesTest, SpeakerNotesOpenWhileIdleAndCloseOnceTheTakeIsSaving) {
  s::Settings st;
  st.recording.show_speaker_notes = false;
  open(st, SettingsPage::Recording);
  click("speaker-notes");
  EXPECT_TRUE(stored().recording.show_speaker_notes);
  ASSERT_TRUE(wait_for([&] {
    return app_->registry.registered(WindowSlot::SpeakerNotes) &&
           app_->registry.registered(WindowSlot::SpeakerNotes)->isVisible();
  }));
  click("speaker-notes");
  EXPECT_FALSE(stored().recording.show_speaker_notes);
  EXPECT_TRUE(wait_for([&] {
    return !app_->registry.registered(WindowSlot::SpeakerNotes) ||
           !app_->registry.registered(WindowSlot::SpeakerNotes)->isVisible();
  }));
  // Switched on while the take is being saved: stored, and the window stays shut.
  test_support::walk_take(app_->take, orvel_ui::RecordingPhase::Saving);
  click("speaker-notes");
  EXPECT_TRUE(stored().recording.show_speaker_notes);
  EXPECT_TRUE(!app_->registry.registered(WindowSlot::SpeakerNotes) ||
              !app_->registry.registered(WindowSlot::SpeakerNotes)->isVisible());
  test_support::walk_take(app_->take, orvel_ui::RecordingPhase::Idle);
  if (app_->registry.registered(WindowSlot::SpeakerNotes))
    delete app_->registry.registered(WindowSlot::SpeakerNotes);
}

// The Quick Export switch says what stopping a recording does here, in both
// languages: the saved take is shown in the file manager, and no editor opens.
TEST_F(SettingsPagesTest, TheQuickExportSwitchSaysWhatStoppingARecordingDoes) {
  struct Case {
    const char* locale;
    const char* says;
  };
  for (const Case c : {Case{"en-US", "file manager"}, Case{"zh-CN", "文件管理器"}}) {
    SCOPED_TRACE(c.locale);
    // open() starts the application in English; the language is switched as
    // a user switches it.
    open(s::Settings{}, SettingsPage::Export);
    i18n::apply(std::string(c.locale));
    view_->open_on_page(SettingsPage::Export);
    settle();
    Row* r = nullptr;
    for (QWidget* p = el("qe-widget"); p && !r; p = p->parentWidget()) r = dynamic_cast<Row*>(p);
    ASSERT_NE(r, nullptr);
    const QString hint = r->label()->hint->text();
    EXPECT_TRUE(hint.contains(QString::fromUtf8(c.says))) << hint.toStdString();
    for (const char* wrong : {"editor", "编辑器"})
      EXPECT_FALSE(hint.contains(QString::fromUtf8(wrong))) << hint.toStdString();
  }
}

// ---- rows and tiles ----------------------------------------------------------------------

TEST_F(SettingsPagesTest, RowsKeepTheirTileAndWrapTheirHint) {
  for (auto theme : {s::ThemeMode::Light, s::ThemeMode::Dark}) {
    s::Settings st;
    st.general.theme = theme;
    open(st, SettingsPage::Recording);
    QWidget* control = el("hide-orvel");  // the row with the longest hint
    Row* r = nullptr;
    for (QWidget* p = control; p && !r; p = p->parentWidget()) r = dynamic_cast<Row*>(p);
    ASSERT_NE(r, nullptr);
    IconTile* tile = nullptr;
    for (QWidget* w : r->findChildren<QWidget*>())
      if (auto* t = dynamic_cast<IconTile*>(w)) tile = t;
    ASSERT_NE(tile, nullptr);
    EXPECT_GE(r->height(), 64);
    EXPECT_EQ(tile->size(), QSize(32, 32));
    EXPECT_NEAR(tile->geometry().center().y(), r->height() / 2, 1) << "the tile stays centred in a tall row";
    EXPECT_EQ(tile->x(), 16);
    // The hint wraps inside the label column; the switch keeps the right end.
    QLabel* hint = r->label()->hint;
    EXPECT_TRUE(hint->wordWrap());
    EXPECT_GT(hint->height(), 2 * QFontMetrics(hint->font()).height() - 2);
    EXPECT_EQ(hint->font().pixelSize(), 12);
    EXPECT_EQ(r->label()->title->font().pixelSize(), 14);
    EXPECT_EQ(r->label()->title->font().weight(), QFont::Medium);
    EXPECT_EQ(control->geometry().right() + 1, r->width() - 16);
    // The tile's fill: the accent at 0.149 (light) or 0.141 (dark) alpha.
    // Drawn alone, on nothing.
    QImage img(tile->size(), QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    tile->render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
    const QColor px = img.pixelColor(2, 16);
    const bool light = theme == s::ThemeMode::Light;
    EXPECT_NEAR(px.alpha(), light ? 38 : 36, 2);
    EXPECT_NEAR(px.red(), light ? 0x6C : 0x9B, 12);
    EXPECT_NEAR(px.blue(), light ? 0xE7 : 0xFF, 12);
  }
}

// ---- gallery ----------------------------------------------------------------------------

TEST_F(SettingsPagesTest, ThePageScrollBarIsDrawnInTheThemesColours) {
  for (auto theme : {s::ThemeMode::Light, s::ThemeMode::Dark}) {
    s::Settings st;
    st.general.theme = theme;
    SettingsView& v = open(st, SettingsPage::Recording);
    v.resize(900, 520);  // the Recording page is taller than this
    auto* body = dynamic_cast<QScrollArea*>(el("settings-body"));
    ASSERT_NE(body, nullptr);
    QScrollBar* bar = body->verticalScrollBar();
    ASSERT_TRUE(wait_for([&] { return bar->isVisible() && bar->maximum() > 0; }));
    // The track is clear: what shows through is the window's own colour,
    // never the desktop style's light groove.
    QImage img(v.size(), QImage::Format_ARGB32_Premultiplied);
    v.render(&img);
    const QPoint track = bar->mapTo(&v, QPoint(bar->width() / 2, bar->height() - 4));
    const QColor px = img.pixelColor(track);
    const bool light = theme == s::ThemeMode::Light;
    EXPECT_EQ(px.lightness() > 128, light)
        << px.name().toStdString() << " on the " << (light ? "light" : "dark") << " theme";
    EXPECT_LE(bar->width(), 10);
  }
}

TEST_F(SettingsPagesTest, Gallery) {
  for (const char* locale : {"en-US", "zh-CN"}) {
    const std::string tag = std::string("-") + locale;
    s::Settings st;
    st.transcription.elevenlabs_api_key = "sk-do-not-show";
    SettingsView& v = open(st, SettingsPage::Shortcuts);
    i18n::apply(std::string(locale));
    view_->resize(900, 1000);
    for (uint8_t g = 0; g < 3; ++g) {
      v.set_shortcut_group(g);
      settle();
      test_support::gallery::save(v, "settings-shortcuts-group" + std::to_string(g) + tag);
    }
    // A row waiting for keys, and a row whose chord another application holds.
    v.set_shortcut_group(1);
    v.begin_capture(ShortcutAction::ShotFullscreen);
    app_->hotkeys.held_elsewhere = {
        *orvel_capture::compile_chord("shift-cmd-5", orvel_capture::ShotHotkey::Window)};
    v.sync();
    settle();
    test_support::gallery::save(v, "settings-shortcuts-capturing-and-taken" + tag);
    v.cancel_capture();
    app_->hotkeys.held_elsewhere.clear();

    view_->resize(900, 1700);
    app_->settings.change_unwritten(
        [&](orvel_app::settings::Settings& s) { s.recording.hide_system_icons = true; });
    v.open_on_page(SettingsPage::Recording);
    settle();
    test_support::gallery::save(v, "settings-recording" + tag);
    view_->resize(900, 1900);
    app_->permissions.input_monitoring = orvel_capture::PermissionStatus::Granted;
    v.open_on_page(SettingsPage::Screenshot);
    v.set_corner_menu_open(true);
    settle();
    if (auto* fade = dynamic_cast<orvel_ui::widgets::FadeIn*>(el("shot-corner-in"))) fade->set_progress(1.0);
    test_support::gallery::save(v, "settings-screenshot" + tag);
    v.set_corner_menu_open(false);
    view_->resize(900, 700);
    for (int provider = 0; provider < 2; ++provider) {
      app_->settings.change_unwritten([&](orvel_app::settings::Settings& st) {
        st.transcription.provider = static_cast<s::TranscriptionProvider>(provider);
      });
      v.open_on_page(SettingsPage::Transcription);
      settle();
      test_support::gallery::save(
          v, std::string("settings-transcription-") + (provider == 0 ? "elevenlabs" : "whisper") + tag);
    }
    for (QWidget* w : view_->findChildren<QWidget*>()) {
      if (auto* label = qobject_cast<QLabel*>(w)) {
        EXPECT_FALSE(label->text().contains("do-not-show"));
      }
      EXPECT_FALSE(w->accessibleName().contains("do-not-show"));
    }
  }
}

}  // namespace
