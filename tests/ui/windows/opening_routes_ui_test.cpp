// Every way from a file to pixels goes through the opening gate: each route
// is driven here through the application's own entry point (a link, Open,
// Restore, a drop, the recent shots, History's actions and rows, the
// capture bar's thumbnails, restore-recently-closed, the clipboard, an
// editor's image overlay from a file and pasted), and the gate must have
// been asked by each name. A route added to the gate's list without a way
// here fails; so does a file that calls a decoder of the codecs room or a
// package reader past the gate (the second test reads the sources).
#include <gtest/gtest.h>

#include <QtCore/QMimeData>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtWidgets/QWidget>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "app/document/shot_package.hpp"
#include "app/history/library.hpp"
#include "app/opening/gate.hpp"
#include "capture_control_bar/bar_support.hpp"
#include "support/real_wiring.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/windows/capture_control_bar/dropdown.hpp"
#include "ui/windows/capture_control_bar/drops.hpp"
#include "ui/windows/capture_control_bar/image_load.hpp"
#include "ui/windows/flows/url_commands.hpp"
#include "ui/windows/shot_annotate/file_menu.hpp"
#include "ui/windows/shot_annotate/overlay_loading.hpp"
#include "ui/windows/shot_annotate/shot_annotate.hpp"
#include "ui/windows/shot_history/shot_history.hpp"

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
  orvel_app::history::ShotEntry entry;
  entry.path = png;
  entry.created_unix = static_cast<uint64_t>(std::time(nullptr));
  entry.width = 64;
  entry.height = 48;
  ASSERT_TRUE(orvel_app::history::ScreenshotLibrary::open(shots, 30).record(entry));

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
  // The editor Open opened, for its image overlays.
  const auto editor = [&]() -> windows::ShotAnnotateView* {
    windows::ShotAnnotateView* found = nullptr;
    bar_test::wait_for(
        [&] {
          for (const auto& w : windows::annotate_window_list(app))
            if (w && (found = windows::annotate_view_of(w.data())) != nullptr) return true;
          return false;
        },
        30000);
    return found;
  };
  const auto put_png_on_clipboard = [&] {
    auto* data = new QMimeData;
    std::ifstream in(png, std::ios::binary);
    data->setData("image/png",
                  QByteArray::fromStdString(std::string(std::istreambuf_iterator<char>(in), {})));
    QGuiApplication::clipboard()->setMimeData(data);
  };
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
         put_png_on_clipboard();
         windows::url_commands::handle(app, "glimara://open-from-clipboard");
       }},
      {Route::OverlayFile,
       [&] {
         windows::ShotAnnotateView* view = editor();
         ASSERT_NE(view, nullptr);
         windows::shot_annotate::load_overlay_file(*view, png, false);
       }},
      {Route::OverlayPaste,
       [&] {
         windows::ShotAnnotateView* view = editor();
         ASSERT_NE(view, nullptr);
         put_png_on_clipboard();
         EXPECT_TRUE(windows::shot_annotate::paste_image_overlay(*view));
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
// package or a picture; the other callers named here hold no window, or
// hold a picture they made themselves, and are budgeted themselves. Every
// decoder the codecs room declares is looked for, in every folder of the
// sources.
TEST_F(OpeningRoutes, NothingElseDecodesAPackageOrAPictureFile) {
  const fs::path root = GLIMARA_SOURCE_DIR;
  const auto read = [](const fs::path& f) {
    std::ifstream in(f);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  };
  // The codecs room's decoders, from its headers.
  std::set<std::string> decoders = {"load_shot_package", "load_shot_package_preview"};
  const std::regex declared(R"(\b(decode_\w+)\()");
  for (const auto& e : fs::directory_iterator(root / "codecs")) {
    if (e.path().extension() != ".hpp") continue;
    const std::string text = read(e.path());
    for (auto it = std::sregex_iterator(text.begin(), text.end(), declared); it != std::sregex_iterator();
         ++it)
      decoders.insert((*it)[1].str());
  }
  for (const char* known : {"decode_image_bgra", "decode_image_bgra_path", "decode_image_bgra_path_reduced",
                            "decode_png", "decode_png_reduced", "decode_qoi"})
    EXPECT_TRUE(decoders.contains(known)) << known << " not found among the codecs' decoders";
  std::string alternatives;
  for (const std::string& d : decoders) alternatives += (alternatives.empty() ? "" : "|") + d;
  const std::regex decodes("\\b(" + alternatives + ")\\s*\\(");

  // Folders that are the decoders themselves, or not the application.
  const std::set<std::string> skipped = {"codecs", "tests", "bench", "build", "docs", "scripts", "icons"};
  const std::set<std::string> allowed = {
      "app/opening/gate.cpp",
      "app/document/shot_package.cpp",                  // the package reader the gate calls
      "app/document/shot_package_read.cpp",             // the same
      "ui/windows/flows/recognition_flows.cpp",         // text recognition of a file: no window, budgeted
      "ui/windows/shot_annotate/background_panel.cpp",  // the look's picture, reduced
      "render/look/bg_bake.cpp",                        // the same, when it is drawn
      "ui/windows/shot_record/shot_memory.cpp",         // a pin's own frame, packed by the pin itself
      "ui/translate/translate_client.cpp",              // a translation's reply, within its own limits
  };
  std::vector<std::string> strays;
  size_t looked = 0;
  // A temporary folder inside the sources (a workspace's own) holds other
  // tests' files, made and removed while this one walks.
  const fs::path temp = fs::weakly_canonical(fs::temp_directory_path());
  const auto holds_temp = [&](const fs::path& dir) {
    const fs::path at = fs::weakly_canonical(dir);
    const auto [end, _] = std::mismatch(at.begin(), at.end(), temp.begin(), temp.end());
    return end == at.end();
  };
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path rel = fs::relative(it->path(), root);
    if (it->is_directory() && (skipped.contains(rel.string()) || rel.filename().string().starts_with(".") ||
                               rel.filename().string().starts_with("build") || holds_temp(it->path()))) {
      it.disable_recursion_pending();
      continue;
    }
    const std::string ext = it->path().extension().string();
    if (!it->is_regular_file() || (ext != ".cpp" && ext != ".hpp" && ext != ".mm")) continue;
    ++looked;
    if (allowed.contains(rel.string())) continue;
    const std::string text = read(it->path());
    // A header that declares a decoder for the readers above is no caller.
    if (rel.string().starts_with("app/document/") && ext == ".hpp") continue;
    if (std::regex_search(text, decodes)) strays.push_back(rel.string());
  }
  EXPECT_GT(looked, 500u) << "the sources were not found under " << root;
  EXPECT_TRUE(strays.empty()) << "decodes past the opening gate: " << ::testing::PrintToString(strays);
}

}  // namespace
