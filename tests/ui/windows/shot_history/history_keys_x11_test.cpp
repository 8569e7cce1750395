// The screenshot history window by the keyboard alone, on a real X server
// with openbox and the application's own wiring: the window a link opens,
// keys sent through XTest, the files of a real library, and the editor and
// pin windows those keys open.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QtGui/QFontMetrics>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QScreen>
#include <QtWidgets/QApplication>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/history/library.hpp"
#include "support/real_wiring.hpp"
#include "support/sandbox.hpp"
#include "ui/background.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/native/window_options.hpp"
#include "ui/native/x11.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/windows/flows/url_commands.hpp"
#include "ui/windows/shot_annotate/shot_annotate.hpp"
#include "ui/windows/shot_area_picker/picker_x11_fixture.hpp"
#include "ui/windows/shot_history/history_widgets.hpp"
#include "ui/windows/shot_history/shot_history.hpp"

namespace {

using orvel_ui::WindowGroup;
using orvel_ui::WindowSlot;

namespace fs = std::filesystem;
namespace s = orvel_app::settings;
using namespace orvel_ui::windows;

class HistoryKeysX11 : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    picker_test::start_environment();
    picker_test::hide_pattern();
  }

  void SetUp() override {
    ::setenv("HOME", home_.path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home_.path() / ".config").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (home_.path() / ".state").c_str(), 1);
    orvel_ui::i18n::apply(std::string("en-US"));
    s::Settings st;
    st.general.locale = "en-US";
    st.screenshot.save_dir = folder_.path().string();
    st.screenshot.takeover_prompted = true;
    st.screenshot.overlay_auto_close_secs = 0;
    app_ = std::make_unique<orvel_ui::AppState>(std::move(st), nullptr);
    orvel_ui::state::set_app_state(app_.get());
  }
  void TearDown() override {
    for (QWidget* w : QApplication::topLevelWidgets()) w->close();
    orvel_ui::work_pool().waitForDone(30000);
    QApplication::processEvents();
    orvel_ui::state::set_app_state(nullptr);
    app_.reset();
  }

  // Shots of sizes 20 x 10, 21 x 10, ... newest first, as the history lists them.
  std::vector<fs::path> make_library(int count) {
    const uint64_t now = static_cast<uint64_t>(std::time(nullptr));
    std::vector<fs::path> paths;
    auto lib = orvel_app::history::ScreenshotLibrary::read(folder_.path(), 30);
    for (int i = 0; i < count; ++i) {
      const fs::path p = folder_.path() / ("shot-" + std::to_string(1000 + i) + ".png");
      QImage img(20 + i, 10, QImage::Format_ARGB32);
      img.fill(QColor(200, 100, 50));
      img.save(QString::fromStdString(p.string()), "PNG");
      paths.push_back(p);
    }
    for (int i = count - 1; i >= 0; --i) {
      orvel_app::history::ShotEntry e;
      e.path = paths[static_cast<size_t>(i)];
      e.created_unix = now - static_cast<uint64_t>(i) * 60;
      e.width = 20 + static_cast<uint32_t>(i);
      e.height = 10;
      EXPECT_TRUE(lib.record(e));
    }
    return paths;
  }

  static void key(const char* keys) { ASSERT_TRUE(test_support::run_quiet({"xdotool", "key", keys})); }
  // The row holding the keyboard, if a row does.
  static HistoryRowWidget* focused_row() {
    return dynamic_cast<HistoryRowWidget*>(QApplication::focusWidget());
  }
  // Sends `keys` and waits until the focus moved off `from`.
  static HistoryRowWidget* step(const char* keys) {
    QWidget* before = QApplication::focusWidget();
    key(keys);
    picker_test::wait_for([&] { return QApplication::focusWidget() != before; }, std::chrono::seconds(10));
    return focused_row();
  }

  test_support::EnvGuard env_{"HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME"};
  test_support::TempDir home_{"history-keys-home"};
  test_support::TempDir folder_{"history-keys-shots"};
  test_support::RealWiring wiring_;
  std::unique_ptr<orvel_ui::AppState> app_;
};

// Tab comes to the list, Up and Down go from row to row and the current one
// shows the ring; Space ticks it, Delete asks and Delete again deletes its
// file, the row below taking its place and the keyboard; Right goes to the
// row's controls and Return presses one (Pin), and Return on the row opens
// its shot in the editor, as a press on its picture does.
TEST_F(HistoryKeysX11, TheKeyboardAloneMovesThroughTheRowsAndActsOnThem) {
  const auto paths = make_library(4);
  orvel_ui::windows::url_commands::handle(*app_, "glimara://open-history");
  ShotHistoryView* h = nullptr;
  ASSERT_TRUE(picker_test::wait_for([&] {
    h = orvel_ui::view_in<ShotHistoryView>(app_->registry.registered(WindowSlot::ShotHistory));
    return h != nullptr && h->window()->isVisible() && h->rows().size() == 4;
  }));
  const auto id = orvel_ui::native::x11::window_of(h->window());
  ASSERT_TRUE(id.has_value());
  ASSERT_TRUE(picker_test::wait_for([&] { return picker_test::active_window() == *id; })) << "window active";

  HistoryRowWidget* row = nullptr;
  for (int i = 0; i < 10 && !row; ++i) row = step("Tab");
  ASSERT_NE(row, nullptr) << "Tab never reached the list";
  EXPECT_EQ(row->row().path, paths[0]) << "the first row first";

  const QColor ring = history_look::col(history_look::palette_of(app_.get()), 8);
  const auto left_edge = [](QWidget* w) { return picker_test::left_edge_colour(w); };
  const auto near = [](const QColor& a, const QColor& b) { return picker_test::colours_near(a, b); };
  EXPECT_TRUE(picker_test::wait_for([&] { return near(left_edge(row), ring); }))
      << "the current row shows the ring: " << left_edge(row).name().toStdString();

  HistoryRowWidget* first = row;
  row = step("Down");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->row().path, paths[1]);
  EXPECT_TRUE(picker_test::wait_for([&] { return !near(left_edge(first), ring); })) << "the ring moves along";
  EXPECT_EQ(step("Up"), first);
  step("Down");
  row = step("Down");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->row().path, paths[2]);

  key("space");
  ASSERT_TRUE(picker_test::wait_for([&] { return h->is_selected(paths[2]); })) << "Space ticks the row";
  key("Delete");
  ASSERT_TRUE(picker_test::wait_for([&] {
    return h->confirm() == HistoryConfirm{HistoryConfirm::Row, paths[2]};
  })) << "Delete asks first";
  EXPECT_TRUE(fs::exists(paths[2]));
  key("Delete");
  ASSERT_TRUE(picker_test::wait_for([&] { return h->rows().size() == 3 && !fs::exists(paths[2]); }))
      << "Delete again deletes the shot";
  ASSERT_TRUE(picker_test::wait_for([&] { return focused_row() != nullptr; }));
  row = focused_row();
  EXPECT_EQ(row->row().path, paths[3]) << "the row below takes its place and the keyboard";

  // Right goes through the row's controls: the box, Annotate, Overlay, Pin.
  const size_t pins = app_->registry.list(WindowGroup::ShotPins).size();
  for (int i = 0; i < 4; ++i) key("Right");
  key("Return");
  ASSERT_TRUE(picker_test::wait_for([&] {
    return app_->registry.list(WindowGroup::ShotPins).size() == pins + 1;
  })) << "Return presses the row's Pin";

  // The pin may have the keyboard now; the history takes it back.
  h->window()->activateWindow();
  ASSERT_TRUE(picker_test::wait_for([&] { return picker_test::active_window() == *id; }));
  ASSERT_TRUE(picker_test::wait_for([&] { return focused_row() != nullptr; }));
  row = step("Up");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->row().path, paths[1]);
  key("Return");
  ASSERT_TRUE(picker_test::wait_for([&] {
    for (const auto& w : app_->registry.list(WindowGroup::Editors))
      if (ShotAnnotateView* e = annotate_view_of(w.data());
          e && e->captured_shot().saved_path == std::optional<fs::path>(paths[1]))
        return true;
    return false;
  })) << "Return opens the row's shot in the editor";
}

// A row's name too long for its column loses its middle, never the time of
// day at its end that tells one shot of the day from another; a name that
// fits stays whole, and every shortened one fits its width.
TEST(HistoryNames, ALongNameLosesItsMiddleAndKeepsItsTime) {
  // Fonts are measured through the application: a test run alone has none yet.
  picker_test::start_environment();
  QFont f;
  f.setPixelSize(12);
  const QFontMetrics fm(f);
  const QString stamped = QStringLiteral("Glimara-2026-12-25-23-10-15.png");
  const int whole = fm.horizontalAdvance(stamped);
  const int tail = fm.horizontalAdvance(QStringLiteral("23-10-15.png"));
  struct Case {
    const char* what;
    QString name;
    int width;
    QString ends_with;  // empty: the name whole
  } cases[] = {
      {"fits", stamped, whole, {}},
      {"a little too long", stamped, whole - 10, QStringLiteral("23-10-15.png")},
      {"half the room", stamped, whole / 2 + tail / 2, QStringLiteral("23-10-15.png")},
      {"a time with dots", QStringLiteral("Glimara 2026-12-25 at 23.10.15.png"), whole - 20,
       QStringLiteral("23.10.15.png")},
      {"no time in it", QStringLiteral("holiday-pictures-from-the-whole-family.png"), 120,
       QStringLiteral(".png")},
      {"too narrow for the time", stamped, tail, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QString shown = history_look::fitted_name(c.name, fm, c.width);
    EXPECT_LE(fm.horizontalAdvance(shown), c.width) << shown.toStdString();
    if (fm.horizontalAdvance(c.name) <= c.width) {
      EXPECT_EQ(shown, c.name);
      continue;
    }
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
    EXPECT_TRUE(shown.startsWith(c.name.left(2))) << shown.toStdString();
    if (!c.ends_with.isEmpty()) {
      EXPECT_TRUE(shown.endsWith(c.ends_with)) << shown.toStdString();
    }
  }
}

}  // namespace
