// Every way from a file to pixels goes through the opening gate: each route
// is driven here through the application's own entry point (a link, Open,
// Restore, a drop, the recent shots, History's actions and rows, the
// capture bar's thumbnails, restore-recently-closed, the clipboard), and the
// gate must have been asked by each name. A route added to the gate's list
// without a way here fails; so does a file that decodes a package or a
// picture from a file past the gate (the second test reads the sources).
#include <gtest/gtest.h>

#include <QtCore/QMimeData>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtWidgets/QWidget>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "app/document/shot_package.hpp"
#include "app/opening/gate.hpp"
#include "app/screenshot/library.hpp"
#include "capture_control_bar/bar_support.hpp"
#include "support/real_wiring.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/windows/capture_control_bar/dropdown.hpp"
#include "ui/windows/capture_control_bar/drops.hpp"
#include "ui/windows/capture_control_bar/image_load.hpp"
#include "ui/windows/shot_annotate/file_menu.hpp"
#include "ui/windows/shot_history/shot_history.hpp"
#include "ui/windows/url_commands.hpp"

namespace {

namespace fs = std::filesystem;
namespace opening = orvel_app::opening;
using opening::Route;
using namespace std::chrono_literals;

class OpeningRoutes : public ::testing::Test {
 protected:
  void TearDown() override {
    for (QWidget* w : QApplication::topLevelWidgets()) w->close();
    orvel_ui::state::set_app_state(nullptr);
  }
  test_support::RealWiring wiring;
  bar_test::Home home;
};

TEST_F(OpeningRoutes, EveryRouteFromAFileAsksTheGate) {
  auto st = home.state(home.settings());
  orvel_ui::AppState& app = *st;
  const fs::path shots = home.dir.path() / "Shots";
  QImage picture(64, 48, QImage::Format_ARGB32);
  picture.fill(Qt::darkCyan);
  const fs::path png = shots / "a.png";
  ASSERT_TRUE(picture.save(QString::fromStdString(png.string())));
  std::vector<uint8_t> base(64 * 48 * 4, 0x80);
  orvel_app::ShotPackageContent content;
  content.base_image = base;
  content.base_width = 64;
  content.base_height = 48;
  const auto saved = orvel_app::shot_package::save_shot_package(shots / "b.snip", content);
  ASSERT_TRUE(saved);
  const fs::path snip = *saved;
  const auto kept = orvel_app::shot_package::save_shot_package(home.dir.path() / "kept.snip", content);
  ASSERT_TRUE(kept);
  orvel_app::screenshot::ShotEntry entry;
  entry.path = png;
  entry.created_unix = static_cast<uint64_t>(std::time(nullptr));
  entry.width = 64;
  entry.height = 48;
  ASSERT_TRUE(orvel_app::screenshot::ScreenshotLibrary::open(shots, 30).record(entry));

  std::array<uint64_t, opening::kRouteCount> before{};
  for (size_t r = 0; r < opening::kRouteCount; ++r) before[r] = opening::times_asked(Route(r));
  const auto asked = [&](Route r) { return opening::times_asked(r) > before[size_t(r)]; };

  namespace windows = orvel_ui::windows;
  namespace ccb = orvel_ui::windows::capture_control_bar;
  struct Way {
    Route route;
    std::function<void()> drive;
  };
  windows::ShotHistoryView* history = nullptr;
  windows::HistoryRow row;
  row.path = png;
  const Way ways[] = {
      {Route::Link, [&] { windows::url_commands::handle(app, "glimara://pin?filepath=" + png.string()); }},
      {Route::Open, [&] { windows::shot_annotate::open_file_in_new_editor(app, png); }},
      {Route::Restore,
       [&] { windows::shot_annotate::restore_kept_package(app, *kept, [&] { return *kept; }); }},
      {Route::Drop, [&] { ccb::handle_drop(app, {png}); }},
      {Route::RecentShot, [&] { ccb::open_recent_shot(app, entry); }},
      {Route::HistoryThumbnail, [&] { history = windows::open_shot_history(app); }},
      {Route::HistoryAnnotate, [&] { history->open_in_editor(row); }},
      {Route::HistoryCopy, [&] { history->copy_row(row); }},
      {Route::HistoryPin, [&] { history->pin_row(row); }},
      {Route::HistoryPresent, [&] { history->present_again(row); }},
      {Route::RestoreRecentlyClosed,
       [&] { windows::url_commands::handle(app, "glimara://restore-recently-closed"); }},
      {Route::RecentThumbnail, [&] { (void)ccb::load_shot_thumbnail(snip, QSize(96, 60)); }},
      {Route::Clipboard,
       [&] {
         auto* data = new QMimeData;
         QByteArray bytes;
         std::ifstream in(png, std::ios::binary);
         bytes = QByteArray::fromStdString(std::string(std::istreambuf_iterator<char>(in), {}));
         data->setData("image/png", bytes);
         QGuiApplication::clipboard()->setMimeData(data);
         windows::url_commands::handle(app, "glimara://open-from-clipboard");
       }},
  };
  std::set<size_t> walked;
  for (const Way& way : ways) {
    SCOPED_TRACE(std::string(opening::route_name(way.route)));
    way.drive();
    EXPECT_TRUE(bar_test::wait_for([&] { return asked(way.route); }, 30000));
    if (way.route == Route::HistoryThumbnail) {
      ASSERT_NE(history, nullptr);
    }
    walked.insert(size_t(way.route));
  }
  // Every route the gate names has a way here.
  for (size_t r = 0; r < opening::kRouteCount; ++r)
    EXPECT_TRUE(walked.contains(r)) << opening::route_name(Route(r)) << " is not walked";
}

// Only the gate (and the package and picture readers it calls) decodes a
// package or a picture file; the other callers named here hold no window
// (text recognition of a file, an editor's image overlay and its
// background picture, reduced) and are budgeted themselves.
TEST_F(OpeningRoutes, NothingElseDecodesAPackageOrAPictureFile) {
  const fs::path root = GLIMARA_SOURCE_DIR;
  const std::regex decodes(
      R"(\b(load_shot_package|load_shot_package_preview|decode_image_bgra_path|decode_image_bgra_path_reduced)\s*\()");
  const std::set<std::string> allowed = {
      "app/opening/gate.cpp",
      "ui/windows/capture_control_bar/image_load.cpp",  // small packages' composed thumbnails, on a thumbnail
                                                        // worker
      "ui/windows/recognition_flows.cpp",               // text recognition of a file: no window, budgeted
      "ui/windows/shot_annotate/overlay_loading.cpp",   // an image overlay added in an open editor
      "ui/windows/shot_annotate/background_panel.cpp",  // the look's picture, reduced
      "render/look/bg_bake.cpp",                        // the same, when it is drawn
  };
  std::vector<std::string> strays;
  for (const char* top : {"ui", "render", "app/annotate", "app/url_scheme", "app/screenshot/library.cpp"}) {
    const fs::path start = root / top;
    std::vector<fs::path> files;
    if (fs::is_regular_file(start)) {
      files.push_back(start);
    } else {
      for (const auto& e : fs::recursive_directory_iterator(start))
        if (e.path().extension() == ".cpp") files.push_back(e.path());
    }
    for (const fs::path& f : files) {
      const std::string rel = fs::relative(f, root).string();
      if (allowed.contains(rel)) continue;
      std::ifstream in(f);
      const std::string text((std::istreambuf_iterator<char>(in)), {});
      if (std::regex_search(text, decodes)) strays.push_back(rel);
    }
  }
  EXPECT_TRUE(strays.empty()) << "decodes past the opening gate: " << ::testing::PrintToString(strays);
}

}  // namespace
