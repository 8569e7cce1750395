// The settings view on the offscreen platform with a real AppState and a
// real settings.json in a private home: pages, chips and switches written at
// once, typing written once per edit, masked secrets, the input method, the
// shortcut capture and its conflict dialog, a failed save shown in the
// window, and gallery pictures of every page in both themes and languages.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QtCore/QRegularExpression>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QInputMethodEvent>
#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <filesystem>
#include <fstream>
#include <memory>

#include "core/files.hpp"
#include "support/app_process.hpp"
#include "support/gallery.hpp"
#include "support/sandbox.hpp"
#include "ui/dlog.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/theme/palette.hpp"
#include "ui/windows/settings/login_item.hpp"
#include "ui/windows/settings/persist.hpp"
#include "ui/windows/settings/settings_model.hpp"
#include "ui/windows/settings/settings_view.hpp"
#include "ui/windows/settings/settings_widgets.hpp"
#include "ui/windows/settings/shortcut_rows.hpp"

namespace {

namespace fs = std::filesystem;
namespace s = orvel_app::settings;
namespace i18n = orvel_ui::i18n;
using namespace orvel_ui::windows::settings_window;

class SettingsViewTest : public ::testing::Test {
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

  SettingsView& open(s::Settings st = {}) {
    st.general.locale = "en-US";
    app_ = std::make_unique<orvel_ui::AppState>(std::move(st), nullptr);
    orvel_ui::state::set_app_state(app_.get());
    view_ = std::make_unique<SettingsView>(app_.get());
    view_->resize(900, 700);
    view_->show();
    return *view_;
  }
  template <typename W = QWidget>
  W* el(const char* id) {
    return qobject_cast<W*>(orvel_ui::find_element(view_.get(), QString::fromUtf8(id)));
  }
  template <typename W>
  W* el_as(const char* id) {
    return dynamic_cast<W*>(orvel_ui::find_element(view_.get(), QString::fromUtf8(id)));
  }
  void click(const char* id) {
    QWidget* w = orvel_ui::find_element(view_.get(), QString::fromUtf8(id));
    ASSERT_NE(w, nullptr) << id;
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
  }
  // The settings as settings.json holds them now.
  s::Settings stored() const {
    auto text = orvel_core::files::read_all(s::settings_file());
    EXPECT_TRUE(text.has_value());
    auto parsed = s::parse_settings(text.value_or("{}"));
    EXPECT_TRUE(parsed.has_value());
    return parsed.value_or(s::Settings{});
  }
  uint64_t saves() const { return save_status().saves; }
  void type_into(const char* field, const QString& text) {
    click(field);
    auto* box = el_as<FieldBox>(field);
    ASSERT_NE(box, nullptr);
    for (QChar c : text) QTest::keyClick(box->line(), c.toLatin1());
  }

  test_support::EnvGuard env_{"HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME"};
  test_support::TempDir dir_{"settings-view"};
  std::unique_ptr<orvel_ui::AppState> app_;
  std::unique_ptr<SettingsView> view_;
};

TEST_F(SettingsViewTest, OpensOnTheScreenshotPageWithItsTabSelected) {
  SettingsView& v = open();
  EXPECT_EQ(v.page(), SettingsPage::Screenshot);
  auto* tab = el("settings-tab-screenshot");
  ASSERT_NE(tab, nullptr);
  EXPECT_NE(el("settings-tabs"), nullptr);
  EXPECT_NE(el("settings-body"), nullptr);
  EXPECT_EQ(el("settings-tabs")->width(), 180);
  EXPECT_NE(el("shot-cursor"), nullptr);
  // Every page has its tab, in the order of the pages, one tab selected.
  const QWidget* tabs = el("settings-tabs");
  int last_y = -1;
  for (size_t i = 0; i < kPageCount; ++i) {
    const auto page = static_cast<SettingsPage>(i);
    QWidget* t = el(std::string(tab_element_id(page)).c_str());
    ASSERT_NE(t, nullptr) << tab_element_id(page);
    EXPECT_TRUE(t->isVisibleTo(v.window())) << tab_element_id(page);
    const int y = t->mapTo(tabs, QPoint(0, 0)).y();
    EXPECT_GT(y, last_y) << tab_element_id(page);
    last_y = y;
    EXPECT_FALSE(t->accessibleName().isEmpty()) << tab_element_id(page);
  }
  v.open_on_page(SettingsPage::Advanced);
  EXPECT_NE(el("proxy-kind0"), nullptr);
  click("settings-tab-ai");
  EXPECT_EQ(v.page(), SettingsPage::Ai);
  click("settings-tab-screenshot");
  EXPECT_EQ(v.page(), SettingsPage::Screenshot);
  v.open_on_page(SettingsPage::Screenshot);
  EXPECT_EQ(v.shortcut_group(), 1);
}

TEST_F(SettingsViewTest, ChipsAndSwitchesAreStoredAtOnce) {
  SettingsView& v = open();
  v.open_on_page(SettingsPage::General);
  const uint64_t before = saves();
  click("theme1");
  EXPECT_EQ(stored().general.theme, s::ThemeMode::Light);
  EXPECT_EQ(v.current_palette(), orvel_ui::theme::ThemePalette::light());
  click("theme1");  // the selected chip saves again
  EXPECT_EQ(saves(), before + 2);
  click("auto-update");
  EXPECT_FALSE(stored().general.auto_check_updates);
  click("auto-update");
  EXPECT_TRUE(stored().general.auto_check_updates);

  v.open_on_page(SettingsPage::Editing);
  struct Flag {
    const char* id;
    bool s::EditingSettings::*field;
  } flags[] = {{"auto-zoom", &s::EditingSettings::auto_zoom},
               {"show-cur", &s::EditingSettings::show_cursor},
               {"smooth", &s::EditingSettings::smooth_cursor},
               {"ripple", &s::EditingSettings::click_ripple},
               {"keys", &s::EditingSettings::show_keystrokes}};
  for (const Flag& f : flags) {
    const s::EditingSettings was = app_->settings->editing;
    click(f.id);
    s::EditingSettings want = was;
    want.*(f.field) = !(was.*(f.field));
    EXPECT_EQ(stored().editing, want) << f.id;
  }

  v.open_on_page(SettingsPage::Export);
  click("fmt4");  // GIF: 60 snaps to 15
  EXPECT_EQ(stored().quick_export.format, s::ExportFormat::Gif);
  EXPECT_EQ(stored().quick_export.fps, 15u);
  EXPECT_EQ(el("fps-bar")->width(), 320);
  click("fps4");
  EXPECT_EQ(stored().quick_export.fps, 24u);
  click("fmt0");
  EXPECT_EQ(stored().quick_export.fps, 30u);
  click("res1");
  EXPECT_EQ(stored().quick_export.resolution, s::ExportResolution::P720);
  click("cmp3");
  EXPECT_EQ(stored().quick_export.compression, s::ExportCompression::WebLow);
  EXPECT_EQ(el<QLabel>("cmp-hint")->text(), i18n::t("export-compression-web-low-hint"));

  v.open_on_page(SettingsPage::Recording);
  click("sys-audio-mode0");
  EXPECT_EQ(stored().recording.sys_audio_mode, s::SystemAudioMode::Off);
  EXPECT_FALSE(stored().recording.sys_audio);
  click("sys-audio-mode2");
  EXPECT_TRUE(stored().recording.sys_audio);
}

TEST_F(SettingsViewTest, BrandColoursAddAndRemove) {
  SettingsView& v = open();
  v.open_on_page(SettingsPage::General);
  EXPECT_TRUE(el("brand-empty")->isVisible());
  click("brand-pick-#1D4ED8");
  EXPECT_EQ(stored().general.brand_colors, (std::vector<std::string>{"#1D4ED8"}));
  ASSERT_NE(el("brand-on-#1D4ED8"), nullptr);
  click("brand-on-#1D4ED8");
  EXPECT_TRUE(stored().general.brand_colors.empty());
}

// Every brand swatch keeps a ring that stands out from the card behind it
// by at least 3:1 in both themes: the darkest picks vanished into the dark
// card, the lightest into the light one.
TEST_F(SettingsViewTest, BrandSwatchesStandOutFromTheCardInBothThemes) {
  for (auto theme : {s::ThemeMode::Dark, s::ThemeMode::Light}) {
    SCOPED_TRACE(theme == s::ThemeMode::Dark ? "dark" : "light");
    s::Settings st;
    st.general.theme = theme;
    st.general.brand_colors = {"#0F172A", "#111827", "#FFFFFF", "#1D4ED8"};
    SettingsView& v = open(st);
    v.open_on_page(SettingsPage::General);
    std::vector<std::string> ids;
    for (std::string_view pick : kBrandPicks) ids.push_back("brand-pick-" + std::string(pick));
    for (const std::string& chosen : st.general.brand_colors) ids.push_back("brand-on-" + chosen);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return el(ids.back().c_str()) && el(ids.back().c_str())->isVisible(); }));
    const QImage shot = v.grab().toImage();
    const qreal dpr = shot.devicePixelRatio();
    const auto at = [&](int x, int y) { return shot.pixelColor(QPoint(int(x * dpr), int(y * dpr))); };
    for (const std::string& id : ids) {
      SCOPED_TRACE(id);
      QWidget* w = el(id.c_str());
      ASSERT_NE(w, nullptr);
      const QPoint corner = w->mapTo(&v, QPoint(0, 0));
      const int y = corner.y() + w->height() / 2;
      const QColor behind = at(corner.x() - 2, y);
      // The ring's pixels on the swatch's left edge, level with its centre.
      const double edge = std::max(orvel_ui::theme::contrast_ratio(at(corner.x(), y), behind),
                                   orvel_ui::theme::contrast_ratio(at(corner.x() + 1, y), behind));
      EXPECT_GE(edge, 3.0) << "edge " << at(corner.x() + 1, y).name().toStdString() << " on "
                           << behind.name().toStdString();
    }
    view_.reset();
  }
}

TEST_F(SettingsViewTest, TypingIsWrittenOncePerEditTrimmed) {
  SettingsView& v = open();
  v.open_on_page(SettingsPage::Advanced);
  click("proxy-kind1");
  EXPECT_TRUE(el("proxy-host")->isVisible());
  EXPECT_EQ(el_as<FieldBox>("proxy-port")->placeholder(), "8080");
  const uint64_t before = saves();
  type_into("proxy-host", " host ");
  // In memory at every key, on disk not yet.
  EXPECT_EQ(app_->settings->advanced.proxy.host, "host");
  EXPECT_EQ(saves(), before);
  EXPECT_TRUE(v.typing_save_pending());
  QTest::keyClick(el_as<FieldBox>("proxy-host")->line(), Qt::Key_Return);
  EXPECT_EQ(saves(), before + 1);
  EXPECT_EQ(stored().advanced.proxy.host, "host");
  EXPECT_EQ(v.edited_group(), SettingsView::Group::None);

  // The pause after the last key writes it as well.
  type_into("proxy-user", "me");
  const uint64_t mid = saves();
  ASSERT_TRUE(QTest::qWaitFor([&] { return saves() == mid + 1; }, 5000));
  EXPECT_EQ(stored().advanced.proxy.username, "me");

  // The port takes digits only and is kept in range.
  click("proxy-port");
  QGuiApplication::clipboard()->setText("80a80");
  QTest::keyClick(el_as<FieldBox>("proxy-port")->line(), Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(v.edit_buffer(), "8080");
  EXPECT_EQ(app_->settings->advanced.proxy.port, 8080);
  v.field_key("a", false, true, false);
  v.replace_field_text(std::nullopt, "99999", false);
  EXPECT_EQ(app_->settings->advanced.proxy.port, 65535);
  v.field_key("escape", false, false, false);
  EXPECT_EQ(stored().advanced.proxy.port, 65535);
  // A chip click writes a host being edited before the kind changes.
  type_into("proxy-host", "x");
  click("proxy-kind2");
  EXPECT_EQ(stored().advanced.proxy.host, "hostx");
  EXPECT_EQ(stored().advanced.proxy.kind, s::ProxyKind::Socks5);
  EXPECT_EQ(el_as<FieldBox>("proxy-port")->placeholder(), "1080");
}

TEST_F(SettingsViewTest, SecretsStayMaskedAndOutOfAccessibleNames) {
  s::Settings st;
  st.advanced.proxy.kind = s::ProxyKind::Http;
  st.advanced.proxy.password = "pw3";
  st.ai_chat.api_key = "sk-secret-key";
  SettingsView& v = open(st);
  v.open_on_page(SettingsPage::Advanced);
  auto* pass = el_as<FieldBox>("proxy-pass");
  EXPECT_EQ(pass->line()->text(), "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022");
  for (QWidget* w : v.findChildren<QWidget*>()) {
    EXPECT_FALSE(w->accessibleName().contains("pw3")) << w->objectName().toStdString();
  }
  click("proxy-pass-eye");
  EXPECT_EQ(pass->line()->text(), "pw3");
  click("unsplash-key");  // starting an edit masks again
  EXPECT_FALSE(v.reveal_advanced_secret());
  EXPECT_EQ(pass->line()->text(), "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022");

  v.open_on_page(SettingsPage::Ai);
  auto* key = el_as<FieldBox>("ai-api-key");
  EXPECT_EQ(orvel_ui::windows::settings_window::char_count(key->line()->text()), 13u);
  click("ai-provider2");
  EXPECT_FALSE(el("ai-base")->isVisible());
  EXPECT_EQ(el_as<FieldBox>("ai-model")->placeholder(), "claude-sonnet-4-5");
  EXPECT_EQ(stored().ai_chat.provider, s::AiProvider::Anthropic);
  // The file holding the secrets is the user's alone.
  struct stat sb {};
  ASSERT_EQ(::stat(s::settings_file().c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0600u);
}

TEST_F(SettingsViewTest, CompositionIsKeptOutOfTheFileUntilCommitted) {
  SettingsView& v = open();
  v.open_on_page(SettingsPage::Ai);
  click("ai-model");
  auto* line = el_as<FieldBox>("ai-model")->line();
  QInputMethodEvent pre(QStringLiteral("ni"), {});
  QCoreApplication::sendEvent(line, &pre);
  EXPECT_EQ(v.edit_buffer(), "ni");
  EXPECT_TRUE(v.marked_range().has_value());
  EXPECT_EQ(app_->settings->ai_chat.model, "");
  EXPECT_FALSE(v.typing_save_pending());
  // Backspace drops the composition only.
  QInputMethodEvent commit;
  commit.setCommitString(QString::fromUtf8("你"));
  QCoreApplication::sendEvent(line, &commit);
  EXPECT_EQ(v.edit_buffer(), "你");
  EXPECT_FALSE(v.marked_range().has_value());
  EXPECT_EQ(app_->settings->ai_chat.model, "你");
  QInputMethodEvent pre2(QStringLiteral("hao"), {});
  QCoreApplication::sendEvent(line, &pre2);
  test_support::gallery::save(v, "settings-ai-composing");
  v.field_key("backspace", false, false, false);
  EXPECT_EQ(v.edit_buffer(), "你");
  v.field_key("escape", false, false, false);
  EXPECT_EQ(stored().ai_chat.model, "你");
}

// A secret field tells the input method its text is hidden and sensitive and
// never hands it the clear text, while compositions still reach the value.
TEST_F(SettingsViewTest, SecretFieldsKeepTheirTextFromTheInputMethod) {
  s::Settings st;
  st.advanced.proxy.kind = s::ProxyKind::Http;
  st.advanced.proxy.password = "pw3";
  SettingsView& v = open(st);
  v.open_on_page(SettingsPage::Advanced);
  const auto wanted = Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText;
  const Qt::InputMethodQuery text_queries[] = {Qt::ImSurroundingText, Qt::ImCurrentSelection,
                                               Qt::ImTextBeforeCursor, Qt::ImTextAfterCursor};
  auto holds_no_secret = [&](orvel_ui::InputLine* line, const char* secret) {
    for (Qt::InputMethodQuery q : text_queries) {
      const QString answer = line->inputMethodQuery(q).toString();
      for (const char* c = secret; *c != 0; ++c) {
        EXPECT_FALSE(answer.contains(QLatin1Char(*c))) << "query " << q << " gave " << answer.toStdString();
      }
    }
    EXPECT_EQ(line->inputMethodQuery(Qt::ImCursorPosition).toInt(), 0);
    EXPECT_EQ(line->inputMethodQuery(Qt::ImAnchorPosition).toInt(), 0);
  };
  struct Case {
    const char* field;
    bool secret;
  };
  for (const Case& c : {Case{"proxy-pass", true}, Case{"unsplash-key", true}, Case{"proxy-user", false}}) {
    auto* line = el_as<FieldBox>(c.field)->line();
    const auto hints = Qt::InputMethodHints(line->inputMethodQuery(Qt::ImHints).toInt());
    EXPECT_EQ(hints & wanted, c.secret ? wanted : Qt::InputMethodHints()) << c.field;
    EXPECT_EQ(line->inputMethodHints() & wanted, c.secret ? wanted : Qt::InputMethodHints()) << c.field;
  }

  click("proxy-pass");
  auto* line = el_as<FieldBox>("proxy-pass")->line();
  v.field_key("end", false, false, false);
  ASSERT_EQ(v.edit_buffer(), "pw3");
  holds_no_secret(line, "pw3");
  // Revealing shows the text on screen, not to the input method.
  click("proxy-pass-eye");
  holds_no_secret(line, "pw3");

  // A composition goes on working: preedit, then commit.
  QInputMethodEvent pre(QStringLiteral("zq"), {});
  QCoreApplication::sendEvent(line, &pre);
  EXPECT_EQ(v.edit_buffer(), "pw3zq");
  EXPECT_TRUE(v.marked_range().has_value());
  holds_no_secret(line, "pw3zq");
  QInputMethodEvent commit;
  commit.setCommitString(QStringLiteral("Z"));
  QCoreApplication::sendEvent(line, &commit);
  EXPECT_EQ(v.edit_buffer(), "pw3Z");
  EXPECT_FALSE(v.marked_range().has_value());
  holds_no_secret(line, "pw3Z");
  v.field_key("return", false, false, false);
  EXPECT_EQ(app_->settings->advanced.proxy.password, "pw3Z");
  EXPECT_EQ(stored().advanced.proxy.password, "") << "a credential is never written into settings.json";
}

TEST_F(SettingsViewTest, CaptureStoresChordsAndResolvesConflicts) {
  SettingsView& v = open();
  v.open_on_page(SettingsPage::Shortcuts);
  v.set_shortcut_group(2);
  ASSERT_NE(el("key-cmd-shift-z"), nullptr);
  click("key-cmd-shift-z");
  EXPECT_EQ(v.capturing(), ShortcutAction::Redo);
  auto* chip = el_as<KeyChip>("key-cmd-shift-z");
  EXPECT_EQ(chip->text(), i18n::t("settings-press-shortcut"));
  // Ctrl+Q is never taken; the capture waits on.
  QTest::keyClick(&v, Qt::Key_Q, Qt::ControlModifier);
  EXPECT_EQ(v.capturing(), ShortcutAction::Redo);
  // A double tap is not offered to editing actions.
  const auto t0 = std::chrono::steady_clock::now();
  v.capture_key("shift", {}, t0);
  v.capture_key("shift", {}, t0 + std::chrono::milliseconds(100));
  EXPECT_EQ(app_->settings->shortcuts.editing.redo, "cmd-shift-z");
  QTest::keyClick(&v, Qt::Key_Z, Qt::ControlModifier);
  ASSERT_TRUE(v.conflict().has_value());
  EXPECT_EQ(v.conflict()->owner, ShortcutAction::Undo);
  EXPECT_EQ(
      el<QLabel>("shortcut-conflict-body")->text(),
      "Ctrl+Z is already used by Undo. Use it for Redo instead? The other action will have no shortcut.");
  EXPECT_EQ(el("shortcut-conflict-card")->width(), 400);
  test_support::gallery::save(v, "settings-conflict");
  click("shortcut-use-here");
  EXPECT_FALSE(v.conflict().has_value());
  EXPECT_FALSE(v.capturing().has_value());
  EXPECT_EQ(stored().shortcuts.editing.undo, "");
  EXPECT_EQ(stored().shortcuts.editing.redo, "cmd-z");
  ASSERT_NE(el_as<KeyChip>("key-"), nullptr);
  EXPECT_EQ(el_as<KeyChip>("key-")->text(), i18n::t("common-off"));

  // Keep for the owner, Escape and the backdrop change nothing.
  click("key-cmd-z");
  QTest::keyClick(&v, Qt::Key_E, Qt::ControlModifier);  // export owns cmd-e
  ASSERT_TRUE(v.conflict().has_value());
  click("shortcut-keep-owner");
  EXPECT_EQ(stored().shortcuts.editing.redo, "cmd-z");
  click("key-cmd-z");
  QTest::keyClick(&v, Qt::Key_Escape);
  EXPECT_FALSE(v.capturing().has_value());

  // Reset brings every default back.
  click("reset-keys");
  EXPECT_EQ(stored().shortcuts, s::ShortcutSettings{});
}

TEST_F(SettingsViewTest, ScreenshotActionsTakeDoubleTapsWithinHalfASecond) {
  SettingsView& v = open();
  v.open_on_page(SettingsPage::Screenshot);
  v.begin_capture(ShortcutAction::ShotArea);
  const auto t0 = std::chrono::steady_clock::now();
  v.capture_key("shift", {}, t0);
  v.capture_key("shift", {}, t0 + std::chrono::milliseconds(600));  // too late: a new first press
  EXPECT_EQ(app_->settings->shortcuts.screenshot.area, "shift-cmd-4");
  test_support::gallery::save(v, "settings-capturing");
  v.capture_key("shift", {}, t0 + std::chrono::milliseconds(1000));  // 400 ms after the second
  EXPECT_EQ(stored().shortcuts.screenshot.area, "double-shift");
  // A chord the hotkey thread recorded arrives through AppState.
  v.begin_capture(ShortcutAction::ShotWindow);
  app_->hotkeys.captured = "double-alt";
  app_->notify(orvel_ui::kAllStateChanges);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !v.capturing().has_value(); }, 5000));
  EXPECT_EQ(stored().shortcuts.screenshot.window, "double-alt");
  EXPECT_FALSE(app_->hotkeys.captured.has_value());
}

TEST_F(SettingsViewTest, AFailedSaveIsShownUntilASaveSucceeds) {
  SettingsView& v = open();
  v.open_on_page(SettingsPage::Editing);
  click("keys");  // the folder exists now
  // The configuration folder's place taken by a plain file: no save can
  // succeed, whatever rights the test runs with.
  const fs::path folder = s::settings_file().parent_path();
  fs::rename(folder, folder.string() + ".kept");
  { std::ofstream(folder) << "not a folder"; }
  click("ripple");
  EXPECT_FALSE(app_->settings->editing.click_ripple);  // the change stays in memory
  auto* notice = el<QLabel>("settings-save-failed");
  ASSERT_NE(notice, nullptr);
  EXPECT_TRUE(notice->isVisible());
  test_support::gallery::save(v, "settings-save-failed");
  fs::remove(folder);
  fs::rename(folder.string() + ".kept", folder);
  click("smooth");
  EXPECT_FALSE(notice->isVisible());
  EXPECT_FALSE(stored().editing.click_ripple);
}

TEST_F(SettingsViewTest, LoginStartWritesAndRemovesTheAutostartEntry) {
  SettingsView& v = open();
  v.open_on_page(SettingsPage::General);
  click("login");
  const fs::path entry = autostart_file();
  EXPECT_EQ(entry, dir_.path() / ".config" / "autostart" / "glimara.desktop");
  auto text = orvel_core::files::read_all(entry);
  ASSERT_TRUE(text.has_value());
  EXPECT_NE(text->find("Exec=" + login_exec() + "\n"), std::string::npos) << *text;
  EXPECT_TRUE(stored().general.open_at_login);
  click("login");
  EXPECT_FALSE(fs::exists(entry));
}

// The switch shows the autostart entry the desktop holds, not what the
// settings file says: a file set back to its defaults, or an entry removed by
// hand, leaves them apart.
TEST_F(SettingsViewTest, OpenAtLoginMirrorsTheAutostartEntry) {
  struct Case {
    bool stored;
    bool entry;
  };
  for (const Case c : {Case{false, true}, Case{true, false}, Case{true, true}, Case{false, false}}) {
    SCOPED_TRACE(std::to_string(c.stored) + " " + std::to_string(c.entry));
    const fs::path entry = autostart_file();
    std::error_code ec;
    fs::remove(entry, ec);
    if (c.entry) {
      fs::create_directories(entry.parent_path());
      std::ofstream(entry) << autostart_entry("glimara");
    }
    s::Settings st;
    st.general.open_at_login = c.stored;
    SettingsView& v = open(st);
    v.open_on_page(SettingsPage::General);
    EXPECT_EQ(dynamic_cast<Toggle*>(el("login"))->on(), c.entry);
    // A click turns over what the desktop holds.
    click("login");
    EXPECT_EQ(fs::exists(entry), !c.entry);
    EXPECT_EQ(stored().general.open_at_login, !c.entry);
    EXPECT_EQ(dynamic_cast<Toggle*>(el("login"))->on(), !c.entry);
    view_.reset();
  }
}

TEST_F(SettingsViewTest, ResetAllKeepsTheIdAndAppliesTheDefaults) {
  s::Settings st;
  st.general.installation_id = "keep-me";
  st.advanced.verbose_log = true;
  st.shortcuts.screenshot.area = "cmd-9";
  SettingsView& v = open(st);
  v.open_on_page(SettingsPage::Advanced);
  click("reset-all");
  EXPECT_EQ(stored().general.installation_id, "keep-me");
  EXPECT_EQ(stored().shortcuts.screenshot.area, "shift-cmd-4");
  EXPECT_FALSE(orvel_ui::dlog::verbose());
}

// In Chinese the Advanced page says everything in Chinese: every label,
// hint, chip, placeholder and button shown, with the proxy rows out. Latin
// words left are the names of things (the photo service, the protocols, the
// settings file, the log folder, the example address and ports).
TEST_F(SettingsViewTest, TheAdvancedPageIsAllChineseInChinese) {
  s::Settings st;
  st.advanced.proxy.kind = s::ProxyKind::Http;
  SettingsView& v = open(st);
  i18n::apply(std::string("zh-CN"));
  v.open_on_page(SettingsPage::Advanced);
  ASSERT_TRUE(el("unsplash-key")->isVisibleTo(&v));
  ASSERT_TRUE(el("proxy-host")->isVisibleTo(&v));
  // The whole window as it shows the page: the tabs beside it too.
  std::vector<QString> texts;
  for (QWidget* w : v.findChildren<QWidget*>()) {
    if (!w->isVisibleTo(&v)) continue;
    if (auto* l = qobject_cast<QLabel*>(w)) texts.push_back(l->text());
    if (auto* c = dynamic_cast<ChoiceChip*>(w)) texts.push_back(c->label());
    if (auto* b = dynamic_cast<Button*>(w)) texts.push_back(b->label());
    if (auto* f = dynamic_cast<FieldBox*>(w)) texts.push_back(f->placeholder());
  }
  ASSERT_GE(texts.size(), 20u) << "the page's texts were not found";
  const QRegularExpression names(
      QStringLiteral("Unsplash|HTTP|SOCKS5|settings\\.json|~/\\.local/state/Glimara|Glimara|http://"
                     "|HEVC|AI|127\\.0\\.0\\.1"));
  const QRegularExpression word(QStringLiteral("[A-Za-z]{2,}"));
  bool unsplash_row = false;
  for (const QString& text : texts) {
    EXPECT_FALSE(QString(text).remove(names).contains(word)) << text.toStdString();
    unsplash_row = unsplash_row || text.startsWith(QStringLiteral("Unsplash "));
  }
  EXPECT_TRUE(unsplash_row) << "the photo service keeps its name in the label";
}

TEST_F(SettingsViewTest, Gallery) {
  for (const char* locale : {"en-US", "zh-CN"}) {
    for (auto theme : {s::ThemeMode::Dark, s::ThemeMode::Light}) {
      s::Settings st;
      st.general.theme = theme;
      st.general.brand_colors = {"#1D4ED8", "#DC2626"};
      st.advanced.proxy.kind = s::ProxyKind::Http;
      st.advanced.proxy.host = "127.0.0.1";
      st.advanced.proxy.password = "secret";
      SettingsView& v = open(st);
      i18n::apply(std::string(locale));
      const std::string suffix =
          std::string("-") + locale + (theme == s::ThemeMode::Dark ? "-dark" : "-light");
      const std::pair<SettingsPage, const char*> pages[] = {
          {SettingsPage::General, "general"},     {SettingsPage::Advanced, "advanced"},
          {SettingsPage::Export, "export"},       {SettingsPage::Ai, "ai"},
          {SettingsPage::Editing, "editing"},     {SettingsPage::Screenshot, "screenshot"},
          {SettingsPage::Shortcuts, "shortcuts"}, {SettingsPage::Recording, "recording"}};
      for (const auto& [page, name] : pages) {
        v.open_on_page(page);
        test_support::gallery::save(v, std::string("settings-") + name + suffix);
      }
      view_.reset();
    }
  }
}

}  // namespace

// ---- a burst of changes cut short by kill -9 ----------------------------------------------

// The child half: runs only when the parent below starts this binary for it.
// Many changes in a row, each a chip, a switch or a typed word, forever.
TEST_F(SettingsViewTest, BurstChild) {
  const char* home = std::getenv("GLIMARA_SETTINGS_BURST_CHILD");
  if (home == nullptr) GTEST_SKIP() << "started by BurstSurvivesKill";
  const fs::path h(home);
  ::setenv("HOME", h.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (h / ".config").c_str(), 1);
  ::setenv("XDG_STATE_HOME", (h / ".state").c_str(), 1);
  orvel_ui::dlog::set_verbose(true);
  SettingsView& v = open();
  for (int round = 0;; ++round) {
    orvel_ui::dlog::log("burst: round");
    v.open_on_page(SettingsPage::Editing);
    click("keys");
    v.open_on_page(SettingsPage::Export);
    click(round % 2 ? "fmt4" : "fmt0");
    v.open_on_page(SettingsPage::Advanced);
    click("proxy-kind1");
    click("proxy-host");
    for (char c : std::string("host-") + std::to_string(round))
      QTest::keyClick(el_as<FieldBox>("proxy-host")->line(), c);
    QTest::keyClick(el_as<FieldBox>("proxy-host")->line(), Qt::Key_Return);
  }
}

TEST_F(SettingsViewTest, BurstSurvivesKill) {
  const fs::path log = dir_.path() / ".state" / "Glimara" / "glimara.log";
  const fs::path out = dir_.path() / "child.txt";
  ::setenv("GLIMARA_SETTINGS_BURST_CHILD", dir_.path().c_str(), 1);
  auto count_saves = [&] {
    auto text = orvel_core::files::read_all(log);
    return text ? test_support::count_in(*text, "settings: saved settings.json") : size_t{0};
  };
  {
    test_support::Child child({"/proc/self/exe", "--gtest_filter=SettingsViewTest.BurstChild"}, out);
    ::unsetenv("GLIMARA_SETTINGS_BURST_CHILD");
    ASSERT_TRUE(test_support::wait_until([&] { return count_saves() >= 40; }))
        << test_support::read_file(out);
    ::kill(child.pid(), SIGKILL);
    child.wait();
  }
  auto text = orvel_core::files::read_all(s::settings_file());
  ASSERT_TRUE(text.has_value());
  auto parsed = s::parse_settings(*text);
  ASSERT_TRUE(parsed.has_value()) << *text;
  EXPECT_EQ(parsed->advanced.proxy.kind, s::ProxyKind::Http);
  // Four changes a round (switch, chip, chip, one typed word of 6 to 8
  // keys): never a write per key.
  auto all = orvel_core::files::read_all(log).value_or("");
  const size_t saves = test_support::count_in(all, "settings: saved settings.json");
  const size_t rounds = test_support::count_in(all, "burst: round");
  EXPECT_GE(saves, 40u);
  EXPECT_LE(saves, 4 * rounds) << rounds << " rounds";
  // The host of the file is a whole word as typed in some round.
  EXPECT_TRUE(parsed->advanced.proxy.host.empty() || parsed->advanced.proxy.host.starts_with("host-"))
      << parsed->advanced.proxy.host;
}
