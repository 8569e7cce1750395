// The About window: one at a time, Escape closes it and other keys do not,
// the version line, the language and the theme followed without reopening.
#include <gtest/gtest.h>

#include <QtGui/QClipboard>
#include <QtGui/QDesktopServices>
#include <QtGui/QFontMetrics>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>

#include "support/gallery.hpp"
#include "support/sandbox.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/native/window_options.hpp"
#include "ui/shell/about_window.hpp"
#include "ui/shell/actions.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/text/selectable.hpp"
#include "ui/theme/palette.hpp"

namespace {

namespace windows = orvel_ui::windows;
using orvel_app::settings::ThemeMode;

int open_about_windows() {
  int n = 0;
  for (QWidget* top : QApplication::topLevelWidgets()) {
    auto* frame = qobject_cast<orvel_ui::WindowFrame*>(top);
    if (frame && frame->isVisible() && qobject_cast<windows::AboutView*>(frame->view())) ++n;
  }
  return n;
}

class UrlCatcher : public QObject {
  Q_OBJECT
 public:
  QStringList opened;
 public slots:
  void open(const QUrl& url) { opened << url.toString(QUrl::StripTrailingSlash); }
};

// The text an element shows: the selectable texts and the link alike.
QString text_of(QWidget* root, const char* id) {
  if (auto* selectable = root->findChild<orvel_ui::selectable::SelectableText*>(id))
    return QString::fromStdString(selectable->text());
  return root->findChild<QLabel*>(id)->text();
}
QColor colour_of(QWidget* root, const char* id) {
  return root->findChild<QWidget*>(id)->palette().color(QPalette::WindowText);
}

class ShellAbout : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::gallery::app();
    test_support::set_env("HOME", home_.path().string());
    test_support::set_env("XDG_CONFIG_HOME", (home_.path() / ".config").string());
    orvel_app::settings::Settings s;
    s.advanced.recordings_folder = home_.path();
    s.general.locale = "en-US";
    s.general.theme = ThemeMode::Dark;
    orvel_ui::i18n::init(std::string("en-US"));
    state_ = std::make_unique<orvel_ui::AppState>(s, nullptr);
    orvel_ui::state::set_app_state(state_.get());
  }
  void TearDown() override {
    for (QWidget* top : QApplication::topLevelWidgets()) top->close();
    QCoreApplication::processEvents();
    orvel_ui::i18n::apply(std::string("en-US"));
    orvel_ui::state::set_app_state(nullptr);
  }
  test_support::EnvGuard env_{"HOME", "XDG_CONFIG_HOME"};
  test_support::TempDir home_{"shell2-about"};
  std::unique_ptr<orvel_ui::AppState> state_;
};

TEST_F(ShellAbout, OneWindowEscapeClosesAndTheShowAboutActionOpensIt) {
  windows::AboutView* view = windows::open_about();
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->window()->windowTitle(), "About Glimara");
  EXPECT_EQ(view->size(), QSize(320, 320));
  const QPoint screen_centre = QGuiApplication::primaryScreen()->availableGeometry().center();
  auto centred = [&](QWidget* w) {
    return (w->window()->geometry().center() - screen_centre).manhattanLength() <= 2;
  };
  EXPECT_TRUE(centred(view)) << view->window()->geometry().x() << "," << view->window()->geometry().y();
  // Moved by the user, then asked for again: the same window, not a second one.
  view->window()->move(view->window()->pos() + QPoint(150, 90));
  EXPECT_EQ(windows::open_about(), view);
  EXPECT_EQ(open_about_windows(), 1);
  test_support::gallery::save(*view->window(), "shell2_about_dark");

  QTest::keyClick(view, Qt::Key_A);
  QCoreApplication::processEvents();
  EXPECT_EQ(open_about_windows(), 1);
  QTest::keyClick(view, Qt::Key_Escape);
  QCoreApplication::processEvents();
  EXPECT_EQ(open_about_windows(), 0);

  // After closing, the action opens a fresh one.
  orvel_ui::actions::set_handler(orvel_ui::actions::ActionType::ShowAbout,
                                 [](const orvel_ui::actions::Action&) { windows::open_about(); });
  orvel_ui::actions::dispatch(orvel_ui::actions::ActionType::ShowAbout);
  EXPECT_EQ(open_about_windows(), 1);
  windows::AboutView* again = windows::open_about();
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->size(), QSize(320, 320));
  EXPECT_TRUE(centred(again));
  orvel_ui::actions::clear_handlers();
}

// The keyboard alone opens the website as a click does: Tab reaches the
// link, Return opens it, and Escape there still closes the window.
TEST_F(ShellAbout, TabReachesTheWebsiteAndReturnOpensIt) {
  windows::AboutView* view = windows::open_about();
  ASSERT_NE(view, nullptr);
  QWidget* window = view->window();
  QWidget* link = view->findChild<QLabel*>("about-website");
  ASSERT_NE(link, nullptr);
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window));
  for (int i = 0; i < 6 && window->focusWidget() != link; ++i)
    QTest::keyClick(window->focusWidget() ? window->focusWidget() : view, Qt::Key_Tab);
  ASSERT_EQ(window->focusWidget(), link) << "Tab never reached the link";
  UrlCatcher catcher;
  QDesktopServices::setUrlHandler("https", &catcher, "open");
  QTest::keyClick(link, Qt::Key_Return);
  QDesktopServices::unsetUrlHandler("https");
  EXPECT_EQ(catcher.opened, QStringList{QString::fromLatin1(windows::kWebsite)});
  QTest::keyClick(link, Qt::Key_Escape);
  QCoreApplication::processEvents();
  EXPECT_EQ(open_about_windows(), 0);
}

TEST_F(ShellAbout, VersionLineLanguageAndThemeFollowWithoutReopening) {
  windows::AboutView* view = windows::open_about();
  ASSERT_NE(view, nullptr);
  const windows::ShownVersion v = windows::shown_version();
  EXPECT_EQ(v.version, "0.1.0");
  EXPECT_EQ(text_of(view, "about-version"), "Version 0.1.0 (" + QString::number(v.build) + ")");
  EXPECT_EQ(text_of(view, "about-name"), "Glimara");
  EXPECT_EQ(text_of(view, "about-website-label"), "Website");
  EXPECT_EQ(text_of(view, "about-website"), QString::fromLatin1(windows::kWebsite));
  EXPECT_EQ(view->findChild<QLabel*>("about-website")->cursor().shape(), Qt::PointingHandCursor);
  EXPECT_EQ(view->findChild<QWidget*>("about-logo")->size(), QSize(64, 64));

  // A click on the address hands it to the desktop's browser; the view stays.
  UrlCatcher catcher;
  QDesktopServices::setUrlHandler("https", &catcher, "open");
  QTest::mouseClick(view->findChild<QLabel*>("about-website"), Qt::LeftButton);
  QDesktopServices::unsetUrlHandler("https");
  EXPECT_EQ(catcher.opened, QStringList{QString::fromLatin1(windows::kWebsite)});
  EXPECT_EQ(open_about_windows(), 1);

  const auto dark = orvel_ui::theme::ThemePalette::dark();
  EXPECT_EQ(colour_of(view, "about-name"), orvel_ui::theme::to_qcolor(dark.text_primary));
  EXPECT_EQ(colour_of(view, "about-website"), orvel_ui::theme::to_qcolor(dark.accent));
  state_->settings.change_unwritten(
      [&](orvel_app::settings::Settings& s) { s.general.theme = ThemeMode::Light; });
  state_->notify(orvel_ui::kAllStateChanges);
  const auto light = orvel_ui::theme::ThemePalette::light();
  EXPECT_EQ(colour_of(view, "about-name"), orvel_ui::theme::to_qcolor(light.text_primary));
  EXPECT_EQ(colour_of(view, "about-version"), orvel_ui::theme::to_qcolor(light.text_secondary));
  test_support::gallery::save(*view->window(), "shell2_about_light");

  orvel_ui::i18n::apply(std::string("zh-CN"));
  QCoreApplication::processEvents();
  EXPECT_EQ(view->window()->windowTitle(), "关于 Glimara");
  EXPECT_EQ(text_of(view, "about-version"), "版本 0.1.0 (" + QString::number(v.build) + ")");
  EXPECT_EQ(text_of(view, "about-website-label"), "官方网站");
  EXPECT_EQ(text_of(view, "about-name"), "Glimara");
  test_support::gallery::save(*view->window(), "shell2_about_zh");
}

// The About texts are the user's to copy (a version quoted in a report):
// a double click selects a whole line and Ctrl+C copies it; a drag across
// part of one copies that part.
TEST_F(ShellAbout, AboutTextsAreSelectedAndCopied) {
  windows::AboutView* view = windows::open_about();
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view->window()));
  QGuiApplication::clipboard()->clear();
  for (const char* id : {"about-version", "about-name"}) {
    SCOPED_TRACE(id);
    auto* text = view->findChild<orvel_ui::selectable::SelectableText*>(id);
    ASSERT_NE(text, nullptr);
    QTest::mouseDClick(text, Qt::LeftButton, {}, text->rect().center());
    EXPECT_EQ(orvel_ui::selectable::selected_label().value_or(""), text->text());
    QTest::keyClick(text, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), text->text());
  }
  // "Version 0.1.0 (…)": from before the first letter to inside the line.
  auto* version = view->findChild<orvel_ui::selectable::SelectableText*>("about-version");
  const QFontMetrics fm(version->font());
  const int x_start = static_cast<int>(version->text_origin().x()) + 1;
  const int x_end = x_start + fm.horizontalAdvance(QStringLiteral("Version"));
  const int y = version->height() / 2;
  QTest::mousePress(version, Qt::LeftButton, {}, QPoint(x_start - 1, y));
  QTest::mouseMove(version, QPoint(x_end, y));
  QTest::mouseRelease(version, Qt::LeftButton, {}, QPoint(x_end, y));
  QTest::keyClick(version, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "Version");
}

}  // namespace

#include "about_ui_test.moc"
