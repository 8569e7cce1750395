// The real glimara binary on a private X server showing a known pattern:
// "glimara:" links handed over by a second process (as the desktop's URL
// handler starts it) reach the running instance's URL pump and leave a PNG of
// the screen in the pictures folder or the chosen region on the clipboard,
// while a link that is no command, and a path named in a link, change
// nothing.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QtGui/QImage>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "app/history/library.hpp"
#include "app/screenshot/bg_presets.hpp"
#include "app/settings/settings.hpp"
#include "support/app_process.hpp"
#include "support/clipboard_image.hpp"
#include "support/openbox.hpp"
#include "support/sandbox.hpp"
#include "support/screen_pattern.hpp"
#include "support/ui_watchdog.hpp"
#include "support/x11_stacking.hpp"
#include "support/x_server.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::Child;

constexpr int kW = 1024, kH = 768;

void show_pattern(xcb_connection_t* conn) { test_support::screen_pattern::show(conn, kW, kH); }
using test_support::screen_pattern::mismatches;

class UrlsApp : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::prepare_app_home(dir_.path());
    std::FILE* f = std::fopen((dir_.path() / ".config" / "Glimara" / "settings.json").c_str(), "w");
    std::fputs(settings_json().c_str(), f);
    std::fclose(f);
    before_launch();
    conn_ = xcb_connect(nullptr, nullptr);
    ASSERT_EQ(xcb_connection_has_error(conn_), 0);
    show_pattern(conn_);
    app_.emplace(std::vector<std::string>{test_support::kGlimaraBinary.string()}, dir_.path() / "app.txt");
    ASSERT_TRUE(test_support::wait_until([&] {
      return log_text().find("---- app launched ----") != std::string::npos;
    })) << test_support::read_file(dir_.path() / "app.txt");
  }
  void TearDown() override {
    app_.reset();
    if (conn_) xcb_disconnect(conn_);
  }

  // Shots only where the command asks for one.
  virtual std::string settings_json() const {
    return R"({"advanced": {"verbose_log": true},
               "screenshot": {"auto_save_to_file": false, "overlay_enabled": false,
                              "takeover_prompted": true}})";
  }
  virtual void before_launch() {}

  std::string log_text() const { return test_support::read_file(test_support::app_log_file(dir_.path())); }

  // Hands `url` to the running instance the way the desktop does: a second
  // process that passes it on and ends.
  void open_url(const std::string& url) {
    auto [code, out] =
        test_support::run_tool({test_support::kGlimaraBinary.string(), url}, dir_.path() / "second.txt");
    ASSERT_EQ(code, 0) << out;
  }

  std::vector<fs::path> pictures() const {
    std::vector<fs::path> out;
    const fs::path folder = dir_.path() / "Pictures" / "Glimara";
    std::error_code ec;
    for (auto& e : fs::directory_iterator(folder, ec))
      if (e.path().extension() == ".png") out.push_back(e.path());
    return out;
  }

  test_support::PrivateXServer x_{std::to_string(kW) + "x" + std::to_string(kH) + "x24"};
  test_support::EnvGuard env_{"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME",
                              "XDG_RUNTIME_DIR"};
  test_support::TempDir dir_{"urls-app"};
  xcb_connection_t* conn_ = nullptr;
  std::optional<Child> app_;
};

TEST_F(UrlsApp, FullscreenSaveLeavesAPngOfTheScreenInThePicturesFolder) {
  const fs::path named = dir_.path() / "named.png";
  open_url("glimara://capture-fullscreen?action=save&filepath=" + named.string());
  ASSERT_TRUE(test_support::wait_until([&] { return !pictures().empty(); })) << log_text();
  // The file is complete once the shot was handed on.
  ASSERT_TRUE(test_support::wait_until([&] {
    const auto p = pictures();
    return !p.empty() && !QImage(QString::fromStdString(p.front().string())).isNull();
  }));
  const auto files = pictures();
  ASSERT_EQ(files.size(), 1u);
  QImage img(QString::fromStdString(files.front().string()));
  ASSERT_EQ(img.size(), QSize(kW, kH));
  EXPECT_EQ(mismatches(img, 0, 0), 0) << "the shot shows the screen, without the application's own bar";
  EXPECT_NE(log_text().find("url scheme: CaptureFullscreen { display: None, action: Some(Save) }"),
            std::string::npos)
      << log_text();
  EXPECT_FALSE(fs::exists(named)) << "a path in a link is never written";
}

TEST_F(UrlsApp, AreaCopyPutsTheRegionOnTheClipboard) {
  open_url("glimara://capture-area?x=100&y=120&width=200&height=150&action=copy");
  std::optional<QImage> got;
  ASSERT_TRUE(test_support::wait_until([&] {
    const std::optional<QImage> img = test_support::clipboard_image();
    if (!img || img->size() != QSize(200, 150)) return false;
    got = img;
    return true;
  })) << log_text();
  EXPECT_EQ(mismatches(*got, 100, 120), 0);
  EXPECT_TRUE(pictures().empty()) << "a copy writes no file";
}

TEST_F(UrlsApp, ALinkThatIsNoCommandIsLoggedAndChangesNothing) {
  open_url("glimara://format-disk?path=/");
  open_url("glimara://open-history");
  // The pump takes the texts in order: once the second is handled, the first was.
  ASSERT_TRUE(test_support::wait_until([&] {
    return log_text().find("url scheme: OpenHistory") != std::string::npos;
  })) << log_text();
  const std::string log = log_text();
  EXPECT_NE(log.find("url scheme: ignore glimara://format-disk?path=/"), std::string::npos) << log;
  EXPECT_LT(log.find("url scheme: ignore"), log.find("url scheme: OpenHistory"));
  EXPECT_TRUE(pictures().empty());
}

// The question about the system's screenshot keys is not answered yet.
class UrlsAppFirstRun : public UrlsApp {
 protected:
  std::string settings_json() const override {
    return R"({"advanced": {"verbose_log": true},
               "screenshot": {"auto_save_to_file": false, "overlay_enabled": false}})";
  }
  // The question's window as the server has it, while it is shown.
  std::optional<std::tuple<int, int, int, int>> question_window() const {
    const auto ids = test_support::search_windows(
        {"--onlyvisible", "--name", "Take over the system screenshot shortcuts"}, dir_.path() / "search.txt");
    if (ids.empty()) return std::nullopt;
    const std::string& id = ids.front();
    auto shell = test_support::run_output({"xdotool", "getwindowgeometry", "--shell", id});
    if (!shell) return std::nullopt;
    int x = 0, y = 0, w = 0, h = 0;
    std::istringstream in(*shell);
    for (std::string line; std::getline(in, line);) {
      const auto eq = line.find('=');
      if (eq == std::string::npos) continue;
      const std::string key = line.substr(0, eq);
      const int value = std::atoi(line.c_str() + eq + 1);
      if (key == "X") x = value;
      if (key == "Y") y = value;
      if (key == "WIDTH") w = value;
      if (key == "HEIGHT") h = value;
    }
    return std::tuple{x, y, w, h};
  }
  static std::optional<QImage> clipboard_image() { return test_support::clipboard_image(); }
};

// A capture link asks the question once; once it is answered, later links
// capture without asking again.
TEST_F(UrlsAppFirstRun, ACaptureLinkAsksAboutTheScreenshotKeysOnlyUntilAnswered) {
  open_url("glimara://capture-area?x=100&y=120&width=200&height=150&action=copy");
  std::optional<std::tuple<int, int, int, int>> q;
  ASSERT_TRUE(test_support::wait_until([&] { return (q = question_window()).has_value(); })) << log_text();
  ASSERT_TRUE(test_support::wait_until([] {
    auto img = clipboard_image();
    return img && img->size() == QSize(200, 150);
  })) << "the question does not hold the capture up";
  // "Take over" is the first answer, at the left of the bottom row.
  const auto [x, y, w, h] = *q;
  ASSERT_EQ(std::tuple(w, h), std::tuple(420, 300));
  const std::string at_x = std::to_string(x + 24 + 10), at_y = std::to_string(y + h - 20 - 16);
  ASSERT_TRUE(test_support::run_output({"xdotool", "mousemove", at_x, at_y, "click", "1"}));
  ASSERT_TRUE(test_support::wait_until([&] { return !question_window().has_value(); })) << log_text();
  const fs::path stored = dir_.path() / ".config" / "Glimara" / "settings.json";
  ASSERT_TRUE(test_support::wait_until([&] {
    auto read = orvel_app::settings::parse_settings(test_support::read_file(stored));
    return read && read->screenshot.takeover_prompted;
  })) << test_support::read_file(stored);

  for (const char* url : {"glimara://capture-area?x=10&y=20&width=120&height=90&action=copy",
                          "glimara://capture-fullscreen?action=copy"}) {
    SCOPED_TRACE(url);
    const QSize want =
        std::string_view(url).find("fullscreen") != std::string_view::npos ? QSize(kW, kH) : QSize(120, 90);
    open_url(url);
    ASSERT_TRUE(test_support::wait_until([&] {
      auto img = clipboard_image();
      return img && img->size() == want;
    })) << log_text();
    // The question comes with the capture when it comes at all.
    EXPECT_FALSE(question_window().has_value()) << "asked again after it was answered";
  }
}

// The first run with a window manager stacking the windows (true) or none.
class UrlsAppFirstRunStacked : public UrlsAppFirstRun, public ::testing::WithParamInterface<bool> {
 protected:
  void before_launch() override {
    if (GetParam()) wm_.emplace();
  }
  // Where the visible window whose title matches `pattern` (a regular
  // expression) stands in the stacking order: its frame among the root's
  // children, bottom first; none while there is no such window.
  std::optional<size_t> stacked_at(const std::string& pattern) const {
    const auto ids =
        test_support::search_windows({"--onlyvisible", "--name", pattern}, dir_.path() / "search.txt");
    if (ids.empty()) return std::nullopt;
    auto w = static_cast<xcb_window_t>(std::stoul(ids.front()));
    for (int depth = 0; depth < 16; ++depth) {
      xcb_query_tree_reply_t* t = xcb_query_tree_reply(conn_, xcb_query_tree(conn_, w), nullptr);
      if (t == nullptr) return std::nullopt;
      const bool top = t->parent == t->root;
      const xcb_window_t parent = t->parent;
      std::free(t);
      if (top) break;
      w = parent;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
    const auto order = test_support::stacking(conn_, screen->root);
    const auto it = std::find(order.begin(), order.end(), w);
    if (it == order.end()) return std::nullopt;
    return static_cast<size_t>(it - order.begin());
  }
  std::optional<test_support::Openbox> wm_;
};

// A first capture that opens the editor asks its question above the editor,
// which comes forward as it opens, and the question stays there when the
// editor is brought forward again.
TEST_P(UrlsAppFirstRunStacked, TheQuestionOpensAboveTheEditorOfTheFirstCapture) {
  open_url("glimara://capture-area?x=100&y=120&width=200&height=150&action=annotate");
  const std::string question = "^Take over the system screenshot shortcuts\\?$", editor = "^Annotate$";
  ASSERT_TRUE(test_support::wait_until([&] { return stacked_at(editor).has_value(); })) << log_text();
  ASSERT_TRUE(test_support::wait_until([&] { return stacked_at(question).has_value(); })) << log_text();
  const auto above = [&] {
    const auto q = stacked_at(question), e = stacked_at(editor);
    return q && e && *q > *e;
  };
  const auto where = [&] {
    return "question at " + std::to_string(stacked_at(question).value_or(0)) + ", editor at " +
           std::to_string(stacked_at(editor).value_or(0));
  };
  const auto editor_id = [&] {
    const auto ids =
        test_support::search_windows({"--onlyvisible", "--name", editor}, dir_.path() / "search.txt");
    return ids.empty() ? std::string() : ids.front();
  };
  // Once the editor has taken the keyboard, it has come forward as far as it will.
  ASSERT_TRUE(test_support::wait_until([&] {
    const auto focus = test_support::run_output({"xdotool", "getwindowfocus"});
    return focus && !editor_id().empty() && focus->substr(0, focus->find('\n')) == editor_id();
  })) << log_text();
  EXPECT_TRUE(test_support::wait_until(above)) << where();
  if (GetParam()) {
    // A click into the editor brings it forward; the question stays on top.
    ASSERT_TRUE(test_support::run_output({"xdotool", "windowactivate", "--sync", editor_id()}));
    EXPECT_TRUE(test_support::wait_until(above)) << where();
  }
}

INSTANTIATE_TEST_SUITE_P(WindowManager, UrlsAppFirstRunStacked, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) {
                           return p.param ? std::string("Openbox") : std::string("None");
                         });

// A history of two shots in the screenshot folder: a blue one and, newer, a
// red one; overlays stay until closed.
class UrlsAppHistory : public UrlsApp {
 protected:
  std::string settings_json() const override {
    return R"({"advanced": {"verbose_log": true},
               "screenshot": {"save_dir": ")" +
           shots().string() + R"(", "overlay_auto_close_secs": 0, "takeover_prompted": true}})";
  }
  void before_launch() override {
    fs::create_directories(shots());
    auto library = orvel_app::history::ScreenshotLibrary::read(shots(), 30);
    const auto now = static_cast<uint64_t>(std::time(nullptr));
    for (const auto& [name, colour, age] :
         {std::tuple{"blue.png", QColor(0, 0, 255), 120}, std::tuple{"red.png", QColor(255, 0, 0), 60}}) {
      QImage img(400, 300, QImage::Format_ARGB32);
      img.fill(colour);
      ASSERT_TRUE(img.save(QString::fromStdString((shots() / name).string()), "PNG"));
      ASSERT_TRUE(
          library
              .record({shots() / name, now - age, 400, 300, orvel_core::ShotMode::Area, std::nullopt, false})
              .has_value());
    }
  }
  fs::path shots() const { return dir_.path() / "shots"; }

  // The overlay windows on screen, as the window manager sees them.
  std::vector<xcb_window_t> overlays() const {
    std::vector<xcb_window_t> out;
    for (const std::string& id : test_support::search_windows(
             {"--onlyvisible", "--name", "Orvel Shot Overlay"}, dir_.path() / "search.txt"))
      out.push_back(static_cast<xcb_window_t>(std::stoul(id)));
    return out;
  }
  // The colour the screen shows at the centre of window `w`.
  uint32_t centre_rgb(xcb_window_t w) const {
    xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(conn_, xcb_get_geometry(conn_, w), nullptr);
    if (g == nullptr) return 0;
    xcb_translate_coordinates_reply_t* t = xcb_translate_coordinates_reply(
        conn_, xcb_translate_coordinates(conn_, w, g->root, int16_t(g->width / 2), int16_t(g->height / 2)),
        nullptr);
    const xcb_window_t root = g->root;
    std::free(g);
    if (t == nullptr) return 0;
    xcb_get_image_reply_t* img = xcb_get_image_reply(
        conn_, xcb_get_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, root, t->dst_x, t->dst_y, 1, 1, ~0u), nullptr);
    std::free(t);
    if (img == nullptr) return 0;
    uint32_t px = 0;
    std::memcpy(&px, xcb_get_image_data(img), 4);
    std::free(img);
    return px & 0xFFFFFF;
  }
};

TEST_F(UrlsAppHistory, RestoreRecentlyClosedShowsTheNewestShotWhoseFileStillExistsAgain) {
  open_url("glimara://restore-recently-closed");
  ASSERT_TRUE(test_support::wait_until([&] {
    const auto o = overlays();
    return o.size() == 1 && centre_rgb(o.front()) == 0xFF0000;
  })) << "the red shot, the newest, comes back as an overlay\n"
      << log_text();
  const xcb_window_t red = overlays().front();

  // With the newest file gone, the one before it comes back; the first
  // overlay stays where it is.
  fs::remove(shots() / "red.png");
  open_url("glimara://restore-recently-closed");
  ASSERT_TRUE(test_support::wait_until([&] {
    const auto o = overlays();
    return o.size() == 2 &&
           std::ranges::any_of(o, [&](xcb_window_t w) { return w != red && centre_rgb(w) == 0x0000FF; });
  })) << log_text();

  // Nothing readable left: nothing more appears.
  fs::remove(shots() / "blue.png");
  open_url("glimara://restore-recently-closed");
  open_url("glimara://format-disk");
  ASSERT_TRUE(test_support::wait_until(
      [&] { return log_text().find("url scheme: ignore glimara://format-disk") != std::string::npos; }));
  EXPECT_EQ(overlays().size(), 2u) << log_text();
}

// With a default background preset, a new capture is saved with that look:
// the shot sits on the preset's background, and only that one file is left.
class UrlsAppWithLook : public UrlsApp {
 protected:
  void before_launch() override {
    orvel_app::BackgroundStyle bg;
    bg.fill = orvel_app::BackgroundFill::Solid;
    bg.color = "#102030";
    bg.padding = 0.1f;
    auto preset = orvel_app::shot_bg_preset::create_preset("navy", bg, std::nullopt, std::nullopt, {},
                                                           std::nullopt, 0.0f);
    ASSERT_TRUE(preset);
    ASSERT_TRUE(orvel_app::shot_bg_preset::set_default_preset(preset->id));
  }
};

TEST_F(UrlsAppWithLook, ASavedCaptureCarriesTheDefaultLook) {
  open_url("glimara://capture-fullscreen?action=save");
  std::optional<QImage> img;
  ASSERT_TRUE(test_support::wait_until([&] {
    const auto p = pictures();
    if (p.size() != 1) return false;
    QImage i(QString::fromStdString(p.front().string()));
    if (i.isNull() || i.size() == QSize(kW, kH)) return false;
    img = i;
    return true;
  })) << log_text();
  EXPECT_GT(img->width(), kW) << "the background pads the shot";
  EXPECT_EQ(img->pixel(2, 2) & 0xFFFFFF, 0x102030u);
  EXPECT_EQ(pictures().size(), 1u);
  // The history entry of that file says it holds the composed look.
  const fs::path saved = pictures().front();
  ASSERT_TRUE(test_support::wait_until([&] {
    for (const auto& e : orvel_app::history::ScreenshotLibrary::read(saved.parent_path(), 30).list()) {
      if (e.path == saved) return e.baked && e.width == static_cast<uint32_t>(img->width());
    }
    return false;
  })) << log_text();
}

}  // namespace

// The settings a new user has: shots saved, copied and shown in an overlay
// unless a link asks for one action.
class UrlsAppDefaults : public UrlsApp {
 protected:
  std::string settings_json() const override {
    return R"({"advanced": {"verbose_log": true}, "screenshot": {"takeover_prompted": true}})";
  }
};

// Links that arrive while earlier captures still run each keep their own
// action: a burst of saves saves every shot and shows no overlay, instead of
// the later captures finding the one-shot action already taken.
TEST_F(UrlsAppDefaults, ABurstOfSaveLinksSavesEveryShotWithoutOverlays) {
  constexpr int kLinks = 6;
  std::deque<Child> senders;  // all sent at once, each by its own second process
  for (int i = 0; i < kLinks; ++i)
    senders.emplace_back(std::vector<std::string>{test_support::kGlimaraBinary.string(),
                                                  "glimara://capture-fullscreen?action=save"},
                         dir_.path() / ("second-" + std::to_string(i) + ".txt"));
  for (auto& s : senders) ASSERT_TRUE(s.wait());
  ASSERT_TRUE(test_support::wait_until(
      [&] { return test_support::count_in(log_text(), "after capture: ") >= static_cast<size_t>(kLinks); },
      120s))
      << log_text();
  EXPECT_EQ(test_support::count_in(log_text(), "after capture: save"), static_cast<size_t>(kLinks))
      << log_text();
  EXPECT_FALSE(test_support::visible_window("Orvel Shot Overlay", dir_.path() / "search.txt"));
  EXPECT_TRUE(test_support::wait_until([&] { return pictures().size() == static_cast<size_t>(kLinks); }));
}

// The desktop's settings tool never returns (its bus went quiet): the
// desktop icons' links wait on it off the program's UI thread, so a capture
// linked after them still reaches the clipboard.
class UrlsAppHangingDesktopTool : public UrlsApp {
 protected:
  void before_launch() override {
    const fs::path bin = dir_.path() / "bin";
    fs::create_directories(bin);
    // Each run notes that it began, then waits until the test ends.
    for (const char* tool : {"gsettings", "xfconf-query"}) {
      const fs::path script = bin / tool;
      std::FILE* f = std::fopen(script.c_str(), "w");
      ASSERT_NE(f, nullptr);
      std::fprintf(f, "#!/bin/sh\necho \"$0 $*\" >> '%s'\nwhile [ ! -e '%s' ]; do sleep 0.1; done\n",
                   calls().c_str(), ended().c_str());
      std::fclose(f);
      fs::permissions(script, fs::perms::owner_all);
    }
    const char* path = std::getenv("PATH");
    test_support::set_env("PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin"));
    test_support::set_env("XDG_CURRENT_DESKTOP", "GNOME");
  }
  void TearDown() override {
    std::FILE* f = std::fopen(ended().c_str(), "w");
    if (f) std::fclose(f);
    UrlsApp::TearDown();
  }
  fs::path calls() const { return dir_.path() / "tool-calls.txt"; }
  fs::path ended() const { return dir_.path() / "tests-ended"; }
  test_support::EnvGuard tool_env_{"PATH", "XDG_CURRENT_DESKTOP"};
};

TEST_F(UrlsAppHangingDesktopTool, CapturesGoOnWhileTheSettingsToolNeverReturns) {
  // The program's UI thread is never held by the tool.
  test_support::ProcessUiWatchdog watchdog(app_->pid());
  open_url("glimara://hide-desktop-icons");
  open_url("glimara://toggle-desktop-icons");
  ASSERT_TRUE(test_support::wait_until([&] {
    return test_support::read_file(calls()).find("gsettings") != std::string::npos;
  })) << "the settings tool was never run: "
      << log_text();
  open_url("glimara://capture-area?x=100&y=120&width=200&height=150&action=copy");
  std::optional<QImage> got;
  ASSERT_TRUE(test_support::wait_until([&] {
    const std::optional<QImage> img = test_support::clipboard_image();
    if (!img || img->size() != QSize(200, 150)) return false;
    got = img;
    return true;
  })) << "the capture waited on the settings tool: "
      << log_text();
  EXPECT_EQ(mismatches(*got, 100, 120), 0);
  // Each run was ended at its limit, and the next one followed.
  EXPECT_TRUE(test_support::wait_until([&] {
    const std::string text = test_support::read_file(calls());
    size_t n = 0;
    for (size_t at = text.find("gsettings"); at != std::string::npos; at = text.find("gsettings", at + 1))
      ++n;
    return n >= 2;
  })) << test_support::read_file(calls());
}
