// The real glimara binary told to end (a logout's SIGTERM, or Quit from the
// keyboard) while an edited document's own folder, a share, has stopped
// answering: with a Save of it held in that folder, or with none. The program ends within its quit limit
// all the same, the document is kept in the user's own recovery folder, and
// the next start, the share still silent, offers it back.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <QtGui/QImage>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/document/shot_package.hpp"
#include "support/app_process.hpp"
#include "support/app_settings.hpp"
#include "support/hanging_folder.hpp"
#include "support/sandbox.hpp"
#include "support/ui_watchdog.hpp"
#include "support/x_server.hpp"
#include "ui/shell/launch.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::Child;
using namespace std::chrono_literals;

struct QuitCase {
  const char* name;
  // Ctrl+S pressed after the share went silent: the save waits in it.
  bool save_held;
  // Ended by Quit (Ctrl+Q in the editor) rather than SIGTERM.
  bool quit_key = false;
};

class QuitOnASilentFolder : public ::testing::TestWithParam<QuitCase> {
 protected:
  void SetUp() override {
    if (const std::string why = test_support::hanging_folder_unavailable(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_EQ(test_support::run_tool({"xset", "r", "off"}, home() / "xset.txt").first, 0);
    test_support::prepare_app_home(home());
    ASSERT_TRUE(test_support::quiet_app_settings().save());
  }

  fs::path home() const { return dir_.path(); }
  fs::path recovery() const { return home() / ".config" / "Glimara" / "recovery"; }
  std::string log_text() const { return test_support::read_file(test_support::app_log_file(home())); }
  std::pair<int, std::string> tool(const std::vector<std::string>& args) {
    return test_support::run_tool(args, home() / "tool.txt");
  }

  void start_app() {
    app_.emplace(std::vector<std::string>{test_support::kGlimaraBinary.string()}, home() / "app.txt");
    ASSERT_TRUE(test_support::wait_until([&] {
      return log_text().find("---- app launched ----") != std::string::npos;
    })) << test_support::read_file(home() / "app.txt");
  }

  std::optional<uint32_t> screen_rgb(int x, int y) {
    auto [code, out] = tool({"import", "-window", "root", "-crop",
                             "1x1+" + std::to_string(x) + "+" + std::to_string(y), "-depth", "8", "txt:-"});
    const size_t hash = out.find(" #");
    if (code != 0 || hash == std::string::npos) return std::nullopt;
    return static_cast<uint32_t>(std::stoul(out.substr(hash + 2, 6), nullptr, 16));
  }

  static std::vector<fs::path> packages_in(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
      if (orvel_app::shot_package::is_shot_package_path(it->path())) out.push_back(it->path());
    return out;
  }

  // Draws a rectangle on the canvas of the editor window `editor`, `below`
  // pixels under the middle (the rectangle tool, the fifth chip of the top
  // bar, chosen first when `choose`), and waits until it shows over the
  // teal picture.
  void draw_rectangle(const std::string& editor, int below = 0, bool choose = true) {
    const auto g = test_support::window_geometry(editor, home() / "tool.txt");
    ASSERT_TRUE(g);
    const int cx = (*g)[0] + (*g)[2] / 2 - 150;
    const int cy = (*g)[1] + (*g)[3] / 2 - 60 + below;
    ASSERT_TRUE(test_support::wait_until([&] { return screen_rgb(cx + 60, cy + 30) == 0x008080u; }))
        << "the picture is on the canvas";
    if (choose) {
      ASSERT_EQ(tool({"xdotool", "mousemove", std::to_string((*g)[0] + 189), std::to_string((*g)[1] + 26),
                      "click", "1"})
                    .first,
                0);
    }
    ASSERT_EQ(tool({"xdotool", "mousemove", std::to_string(cx), std::to_string(cy), "mousedown", "1"}).first,
              0);
    for (int step = 1; step <= 6; ++step)
      ASSERT_EQ(tool({"xdotool", "mousemove", std::to_string(cx + 20 * step), std::to_string(cy + 10 * step)})
                    .first,
                0);
    ASSERT_EQ(tool({"xdotool", "mouseup", "1"}).first, 0);
    ASSERT_TRUE(test_support::wait_until([&] {
      const auto rgb = screen_rgb(cx + 60, cy);
      return rgb && *rgb != 0x008080u;
    })) << "the rectangle shows on the canvas";
  }

  test_support::PrivateXServer x_{"1280x800x24"};
  test_support::EnvGuard env_{"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME",
                              "XDG_RUNTIME_DIR"};
  test_support::TempDir dir_{"quit-silent"};
  std::optional<Child> app_;
};

TEST_P(QuitOnASilentFolder, TheProgramEndsInTimeAndTheDocumentIsOfferedAtTheNextStart) {
  std::vector<uint8_t> pixels(600 * 400 * 4);
  for (size_t i = 0; i < pixels.size(); i += 4) {
    pixels[i] = 0x80;  // BGRA: teal
    pixels[i + 1] = 0x80;
    pixels[i + 3] = 0xFF;
  }
  orvel_app::ShotPackageContent content;
  content.base_image = pixels;
  content.base_width = 600;
  content.base_height = 400;
  const fs::path backing = home() / "share-backing";
  fs::create_directories(backing / "Team" / "Plans");
  ASSERT_TRUE(orvel_app::shot_package::save_shot_package(backing / "Team" / "Plans" / "plan.snip", content));
  test_support::HangingFolder share(backing, home() / "Share", home() / "share-control");
  ASSERT_TRUE(share.mounted());
  const fs::path plan = home() / "Share" / "Team" / "Plans" / "plan.snip";

  start_app();
  auto [code, out] =
      tool({test_support::kGlimaraBinary.string(), "glimara://open-annotate?filepath=" + plan.string()});
  ASSERT_EQ(code, 0) << out;
  std::optional<std::string> editor;
  ASSERT_TRUE(test_support::wait_until([&] {
    return (editor = test_support::visible_window("Annotate", home() / "tool.txt")).has_value();
  })) << log_text();
  ASSERT_NO_FATAL_FAILURE(draw_rectangle(*editor));

  // From here the program's UI thread never waits on the share.
  std::optional<test_support::ProcessUiWatchdog> watchdog(std::in_place, app_->pid());
  share.hang();
  if (GetParam().save_held) {
    ASSERT_EQ(tool({"xdotool", "key", "ctrl+s"}).first, 0);
    ASSERT_TRUE(test_support::wait_until([&] { return share.held() >= 1; }))
        << "the save never reached the share";
  }
  // The editor still answers (a document being saved takes no edits).
  if (!GetParam().save_held) {
    ASSERT_NO_FATAL_FAILURE(draw_rectangle(*editor, 100, false));
  }
  watchdog.reset();

  const auto asked = std::chrono::steady_clock::now();
  if (GetParam().quit_key) {
    ASSERT_EQ(tool({"xdotool", "key", "ctrl+q"}).first, 0);
  } else {
    ASSERT_EQ(::kill(app_->pid(), SIGTERM), 0);
  }
  const auto st = app_->wait(60s);
  const auto took =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
  ASSERT_TRUE(st) << "the program did not end while the share was silent\n" << log_text();
  EXPECT_TRUE(WIFEXITED(*st)) << *st;
  std::printf("ended %lld ms after it was told\n", static_cast<long long>(took.count()));
  // The quit enforces its own end; the margin is for the signal to be read
  // on a loaded machine, well under the many seconds an unbounded wait for
  // the share would take.
  EXPECT_LT(took, orvel_ui::shell::kQuitLimit + 5s) << log_text();

  const std::vector<fs::path> kept = packages_in(recovery());
  ASSERT_EQ(kept.size(), 1u) << "the edited document is kept in the user's own folder\n" << log_text();
  auto loaded = orvel_app::shot_package::load_shot_package(kept[0]);
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_EQ(loaded->project.elements.size(), GetParam().save_held ? 1u : 2u)
      << "the rectangles drawn are in the kept document";

  // The next start, the share still silent, asks about it.
  app_.reset();
  start_app();
  watchdog.emplace(app_->pid());
  ASSERT_TRUE(test_support::wait_until([&] {
    return test_support::visible_window("Unsaved Screenshots", home() / "tool.txt").has_value();
  })) << log_text();
  EXPECT_NE(log_text().find("launch: offering 1 recovered documents"), std::string::npos) << log_text();
  watchdog.reset();

  // Once the share answers, the user's own file is as it was or whole with
  // the edit, never half written.
  share.answer();
  ::kill(app_->pid(), SIGTERM);
  ASSERT_TRUE(app_->wait());
  auto mine = orvel_app::shot_package::load_shot_package(backing / "Team" / "Plans" / "plan.snip");
  ASSERT_TRUE(mine) << mine.error().message;
}

INSTANTIATE_TEST_SUITE_P(Cases, QuitOnASilentFolder,
                         ::testing::Values(QuitCase{"SaveHeldInTheShare", true}, QuitCase{"NoSave", false},
                                           QuitCase{"QuitWithASaveHeld", true, true},
                                           QuitCase{"QuitWithNoSave", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
