// The settings and history windows by the keyboard alone on a scaled desktop
// (a private Xvfb whose Xft.dpi is 144 or 192, as 1.5x and 2x set it) and in
// Chinese: opened by their links, worked by keys sent through XTest, and the
// focus ring read from the screen's own pixels.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QScreen>
#include <QtWidgets/QApplication>
#include <cmath>
#include <ctime>
#include <filesystem>

#include "app/history/library.hpp"
#include "core/files.hpp"
#include "ui/background.hpp"
#include "ui/native/window_options.hpp"
#include "ui/native/x11.hpp"
#include "ui/windows/flows/url_commands.hpp"
#include "ui/windows/scaled_app_fixture.hpp"
#include "ui/windows/settings/settings_view.hpp"
#include "ui/windows/settings/settings_widgets.hpp"
#include "ui/windows/shot_history/history_widgets.hpp"
#include "ui/windows/shot_history/shot_history.hpp"

namespace {

using orvel_ui::WindowSlot;

namespace fs = std::filesystem;
namespace s = orvel_app::settings;
using namespace orvel_ui::windows;
using picker_test::wait_for;

struct Scale {
  int dpi;
  double ratio;
};

class KeyboardScaledX11 : public scaled_test::ScaledAppTest<Scale> {
 protected:
  KeyboardScaledX11() : ScaledAppTest("keyboard-scaled") {}
  void SetUp() override {
    start_scaled_app(1920, 1080, GetParam().dpi);
    orvel_ui::i18n::apply(std::string("zh-CN"));
    app_->settings.change_unwritten([](s::Settings& st) { st.general.locale = "zh-CN"; });
  }
  void TearDown() override {
    orvel_ui::work_pool().waitForDone(30000);
    ScaledAppTest::TearDown();
    orvel_ui::i18n::apply(std::string("en-US"));
  }

  static void key(const char* keys) { ASSERT_TRUE(test_support::run_quiet({"xdotool", "key", keys})); }
  static QWidget* step(const char* keys) {
    QWidget* before = QApplication::focusWidget();
    key(keys);
    wait_for([&] { return QApplication::focusWidget() != before; }, std::chrono::seconds(10));
    return QApplication::focusWidget();
  }
  static bool active(QWidget* window) {
    const auto id = orvel_ui::native::x11::window_of(window);
    if (!id) return false;
    return picker_test::active_window() == *id;
  }
  static QColor left_edge(QWidget* w) { return picker_test::left_edge_colour(w); }
  static bool near(const QColor& a, const QColor& b) { return picker_test::colours_near(a, b); }
  // The window is whole on the screen, frame aside.
  static bool on_screen(QWidget* window) {
    return QGuiApplication::primaryScreen()->geometry().contains(window->geometry());
  }
};

// A text field far down the Advanced page: Tab brings it into sight and
// edits it, and what is typed there is saved.
TEST_P(KeyboardScaledX11, SettingsFieldsAreReachedAndTypedInByKeys) {
  ASSERT_NEAR(qApp->devicePixelRatio(), GetParam().ratio, 0.01);
  app_->settings.change_unwritten([](s::Settings& st) { st.advanced.proxy.kind = s::ProxyKind::Http; });
  url_commands::handle(*app_, "glimara://open-settings?tab=advanced");
  settings_window::SettingsView* v = nullptr;
  ASSERT_TRUE(wait_for([&] {
    v = settings_window::settings_view_of(app_->registry.registered(WindowSlot::Settings));
    return v && v->window()->isVisible() && active(v->window());
  }));
  EXPECT_TRUE(on_screen(v->window()));
  auto* box = qobject_cast<settings_window::FieldBox*>(orvel_ui::find_element(v, u"unsplash-key"));
  ASSERT_NE(box, nullptr);
  QWidget* at = nullptr;
  for (int i = 0; i < 60 && at != box->line(); ++i) at = step("Tab");
  ASSERT_EQ(at, box->line()) << "Tab never reached the Unsplash key";
  auto* body = orvel_ui::find_element(v, u"settings-body");
  ASSERT_NE(body, nullptr);
  const QRect in_body(box->mapTo(body, QPoint(0, 0)), box->size());
  EXPECT_TRUE(body->rect().contains(in_body)) << "the field is scrolled into sight";
  ASSERT_TRUE(test_support::run_quiet({"xdotool", "type", "--delay", "20", "key-42"}));
  // A credential: the settings hold it, settings.json never does.
  ASSERT_TRUE(wait_for([&] { return app_->settings->advanced.unsplash_access_key == "key-42"; }));
  EXPECT_EQ(step("Escape"), box);
  const QColor ring = settings_window::text_primary(v->current_palette());
  EXPECT_TRUE(wait_for([&] { return near(left_edge(box), ring); }))
      << "the ring at " << GetParam().ratio << "x: " << left_edge(box).name().toStdString();
}

// The history's rows by keys at the scale, in Chinese: Tab reaches the
// list, Down the next row, which shows the ring.
TEST_P(KeyboardScaledX11, HistoryRowsAreReachedByKeys) {
  const fs::path folder = dir_.path() / "shots";
  fs::create_directories(folder);
  app_->settings.change_unwritten([&](s::Settings& st) { st.screenshot.save_dir = folder.string(); });
  {
    auto lib = orvel_app::history::ScreenshotLibrary::read(folder, 30);
    const uint64_t now = static_cast<uint64_t>(std::time(nullptr));
    for (int i = 0; i < 3; ++i) {
      const fs::path p = folder / ("shot-" + std::to_string(i) + ".png");
      QImage img(30, 20, QImage::Format_ARGB32);
      img.fill(QColor(40, 120, 200));
      img.save(QString::fromStdString(p.string()), "PNG");
      orvel_app::history::ShotEntry e;
      e.path = p;
      e.created_unix = now - static_cast<uint64_t>(i) * 60;
      e.width = 30;
      e.height = 20;
      ASSERT_TRUE(lib.record(e));
    }
  }
  url_commands::handle(*app_, "glimara://open-history");
  ShotHistoryView* h = nullptr;
  ASSERT_TRUE(wait_for([&] {
    h = orvel_ui::view_in<ShotHistoryView>(app_->registry.registered(WindowSlot::ShotHistory));
    return h && h->window()->isVisible() && h->rows().size() == 3 && active(h->window());
  }));
  EXPECT_TRUE(on_screen(h->window()));
  HistoryRowWidget* row = nullptr;
  for (int i = 0; i < 10 && !row; ++i) row = dynamic_cast<HistoryRowWidget*>(step("Tab"));
  ASSERT_NE(row, nullptr) << "Tab never reached the list";
  row = dynamic_cast<HistoryRowWidget*>(step("Down"));
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->row().path, h->rows()[1].path);
  const QColor ring = history_look::col(history_look::palette_of(app_.get()), 8);
  EXPECT_TRUE(wait_for([&] { return near(left_edge(row), ring); }))
      << "the ring at " << GetParam().ratio << "x: " << left_edge(row).name().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Scales, KeyboardScaledX11, ::testing::Values(Scale{144, 1.5}, Scale{192, 2.0}),
                         [](const auto& info) { return info.param.dpi == 144 ? "OneAndAHalf" : "Double"; });

}  // namespace
