// The real glimara binary over files that describe far more than it may
// hold, on the routes beside the links: History's thumbnails of packages of
// a few kilobytes with a 16384 x 8192 base, restore-recently-closed of
// them, and the editor's Open past the windows budget (set small here). It
// stays up, says why a file did not open, and a closed editor gives its
// room back.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <QtGui/QImage>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/history/library.hpp"
#include "app/settings/settings.hpp"
#include "support/app_process.hpp"
#include "support/app_settings.hpp"
#include "support/hostile_pictures.hpp"
#include "support/sandbox.hpp"
#include "support/x_server.hpp"
#include "support/zip_files.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::Child;
using namespace std::chrono_literals;

using test_support::write_zip;

long peak_resident_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  return -1;
}

class OpeningGate : public ::testing::Test {
 protected:
  void SetUp() override {
    // No auto-repeat: a key that a loaded machine holds a little long (xdotool
    // descheduled between press and release) is pressed once, not again and
    // again; a held Ctrl+W closes one editor after another.
    ASSERT_EQ(test_support::run_tool({"xset", "r", "off"}, home() / "xset.txt").first, 0);
    test_support::prepare_app_home(home());
    auto s = test_support::quiet_app_settings();
    ASSERT_TRUE(s.save());
  }

  fs::path home() const { return dir_.path(); }
  fs::path shots() const { return home() / "Pictures" / "Glimara"; }
  std::string log_text() const { return test_support::read_file(test_support::app_log_file(home())); }
  int tool_ok(const std::vector<std::string>& args) {
    return test_support::run_tool(args, home() / "tool.txt").first;
  }
  std::optional<std::string> visible_window(const std::string& title) {
    return test_support::visible_window(title, home() / "tool.txt");
  }
  // The visible editor windows, by X id.
  std::set<std::string> editors() {
    const std::vector<std::string> found =
        test_support::search_windows({"--onlyvisible", "--name", "^Annotate$"}, home() / "tool.txt");
    return {found.begin(), found.end()};
  }
  // Waits for an editor beside those in `known` and gives its X id.
  std::optional<std::string> new_editor(const std::set<std::string>& known) {
    std::optional<std::string> found;
    test_support::wait_until([&] {
      for (const std::string& id : editors())
        if (!known.contains(id)) found = id;
      return found.has_value();
    });
    return found;
  }
  size_t count(const std::string& line) const { return test_support::count_in(log_text(), line); }

  void start_app() {
    app_.emplace(std::vector<std::string>{test_support::kGlimaraBinary.string()}, home() / "app.txt");
    ASSERT_TRUE(test_support::wait_until([&] {
      return log_text().find("---- app launched ----") != std::string::npos;
    })) << test_support::read_file(home() / "app.txt");
  }
  void open_url(const std::string& url) {
    ASSERT_EQ(tool_ok({test_support::kGlimaraBinary.string(), url}), 0);
  }

  // Ctrl+O in the editor window `editor`, then `path` typed into the dialog.
  void open_with_ctrl_o(const std::string& editor, const fs::path& path) {
    ASSERT_EQ(tool_ok({"xdotool", "windowfocus", "--sync", editor}), 0);
    ASSERT_EQ(tool_ok({"xdotool", "key", "--window", editor, "ctrl+o"}), 0);
    std::optional<std::string> panel;
    ASSERT_TRUE(test_support::wait_until([&] { return (panel = visible_window("Open")).has_value(); }))
        << log_text();
    ASSERT_EQ(tool_ok({"xdotool", "windowfocus", "--sync", *panel}), 0);
    ASSERT_EQ(tool_ok({"xdotool", "type", "--delay", "20", path.string()}), 0);
    ASSERT_EQ(tool_ok({"xdotool", "key", "Return"}), 0);
  }

  test_support::PrivateXServer x_{"1280x800x24"};
  test_support::EnvGuard env_{"HOME",           "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                              "XDG_STATE_HOME", "XDG_RUNTIME_DIR", "GLIMARA_WINDOWS_BUDGET_MIB"};
  test_support::TempDir dir_{"opening-gate"};
  std::optional<Child> app_;
};

// Six history entries that are packages of some 130 KB, each describing a
// 16384 x 8192 base (half a gigabyte decoded). History shows a thumbnail of
// each without ever holding one whole, and four restore-recently-closed
// links in a row each refuse the newest with a word, decoding nothing.
TEST_F(OpeningGate, HistoryOfHugePackagesAndRestoreRecentlyClosedStayLight) {
  fs::create_directories(shots());
  const std::string base = hostile::flat_png(16384, 8192);
  auto library = orvel_app::history::ScreenshotLibrary::open(shots(), 30);
  std::vector<fs::path> packages;
  for (int i = 0; i < 6; ++i) {
    packages.push_back(shots() / ("huge-" + std::to_string(i) + ".snip"));
    write_zip(packages.back(), {{"project.json", R"({"meta": {"canvas": {"width": 0, "height": 0}},
                                                    "background": {"src": "background.png"}})"},
                                {"background.png", base}});
    orvel_app::history::ShotEntry e;
    e.path = packages.back();
    e.created_unix = static_cast<uint64_t>(std::time(nullptr));
    e.width = 16384;
    e.height = 8192;
    ASSERT_TRUE(library.record(e));
  }
  start_app();

  open_url("glimara://open-history");
  for (const fs::path& p : packages) {
    ASSERT_TRUE(test_support::wait_until(
        [&] { return count("opening: history-thumbnail " + p.string() + ": thumbnail ") == 1; }, 2min))
        << p << "\n"
        << log_text();
  }

  for (int i = 1; i <= 4; ++i) {
    open_url("glimara://restore-recently-closed");
    ASSERT_TRUE(test_support::wait_until(
        [&] { return count("opening: restore-recently-closed ") == size_t(i); }, 2min))
        << i << "\n"
        << log_text();
  }
  // Each refused from its headers, with a word (logged just after the
  // refusal); none decoded.
  EXPECT_TRUE(test_support::wait_until([&] {
    return count("This annotation file’s pictures are too large to open") == 4u;
  })) << log_text();
  EXPECT_EQ(count(" decoded, window share "), 0u) << log_text();
  ASSERT_TRUE(app_->running());
  const long peak = peak_resident_kib(app_->pid());
  ASSERT_GT(peak, 0);
  RecordProperty("peak_resident_kib", std::to_string(peak));
  // One whole picture would be 512 MiB; the thumbnails and refusals hold
  // none of them.
  EXPECT_LT(peak, 400 * 1024) << "peak resident memory " << peak / 1024 << " MiB";
  ::kill(app_->pid(), SIGTERM);
  app_->wait();
}

long resident_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  return -1;
}

// Four opens of a package of a few kilobytes whose picture is 9000 x 9000
// (309 MiB decoded), as overlays (restore-recently-closed) and as editors
// (a link): the windows that fit open, the others are refused for room, and
// the process never holds more than what the decoding and windows budgets
// allow together beside the idle application.
TEST_F(OpeningGate, FourOpensOfALargePackageStayWithinTheBudgets) {
  fs::create_directories(shots());
  const fs::path package = shots() / "large.snip";
  write_zip(package, {{"project.json", R"({"meta": {"canvas": {"width": 0, "height": 0}},
                                         "background": {"src": "background.png"}})"},
                      {"background.png", hostile::flat_png(9000, 9000)}});
  orvel_app::history::ShotEntry e;
  e.path = package;
  e.created_unix = static_cast<uint64_t>(std::time(nullptr));
  e.width = 9000;
  e.height = 9000;
  ASSERT_TRUE(orvel_app::history::ScreenshotLibrary::open(shots(), 30).record(e));
  struct Case {
    const char* name;
    std::string url;
    std::string route;   // as the gate logs it
    size_t fit;          // windows of it the budget holds
    std::string window;  // their title
  };
  const Case cases[] = {
      {"overlays", "glimara://restore-recently-closed", "restore-recently-closed", 2, "^Orvel Shot Overlay$"},
      {"editors", "glimara://open-annotate?filepath=" + package.string(), "link", 1, "^Annotate$"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(start_app());
    // The idle application, once it has settled after its launch.
    long idle = 0;
    ASSERT_TRUE(test_support::wait_until([&] {
      const long now = resident_kib(app_->pid());
      const bool settled = idle > 0 && std::abs(now - idle) < 2048;
      idle = now;
      return settled;
    }));
    idle = std::max(idle, peak_resident_kib(app_->pid()));
    const std::string asked = "opening: " + c.route + " " + package.string();
    for (size_t i = 1; i <= 4; ++i) {
      open_url(c.url);
      ASSERT_TRUE(test_support::wait_until([&] { return count(asked) == i; }, 2min)) << i << "\n"
                                                                                     << log_text();
    }
    EXPECT_TRUE(test_support::wait_until(
        [&] { return count(asked + ": 9000x9000 decoded, window share ") == c.fit; }, 2min))
        << log_text();
    EXPECT_TRUE(test_support::wait_until([&] {
      return count(asked + " refused: windows hold ") == 4 - c.fit;
    })) << log_text();
    // The windows that opened stand, with what they show of it made.
    EXPECT_TRUE(test_support::wait_until(
        [&] {
          return test_support::search_windows({"--onlyvisible", "--name", c.window}, home() / "tool.txt")
                     .size() == c.fit;
        },
        2min))
        << log_text();
    ASSERT_TRUE(app_->running());
    const long peak = peak_resident_kib(app_->pid());
    RecordProperty(std::string(c.name) + "_idle_resident_kib", std::to_string(idle));
    RecordProperty(std::string(c.name) + "_peak_resident_kib", std::to_string(peak));
    const long budgets_kib = long((384 + 640) * 1024);
    EXPECT_LT(peak, idle + budgets_kib) << "peak " << peak / 1024 << " MiB, idle " << idle / 1024 << " MiB";
    ::kill(app_->pid(), SIGTERM);
    app_->wait();
    std::filesystem::remove(test_support::app_log_file(home()));
  }
}

// With room for three editors of a 2000 x 2000 picture, a link opens the
// first and Ctrl+O two more; the next Ctrl+O is refused with a word and
// opens nothing. Once one editor closes, its room is free again at once (a
// link then opens one more).
TEST_F(OpeningGate, CtrlOPastTheWindowsBudgetIsRefusedUntilAnEditorCloses) {
  ::setenv("GLIMARA_WINDOWS_BUDGET_MIB", "64", 1);
  std::vector<fs::path> files;
  for (int i = 0; i < 5; ++i) {
    QImage picture(2000, 2000, QImage::Format_RGB32);
    picture.fill(QColor(20 * i, 80, 120));
    files.push_back(home() / ("picture-" + std::to_string(i) + ".png"));
    ASSERT_TRUE(picture.save(QString::fromStdString(files.back().string())));
  }
  start_app();
  open_url("glimara://open-annotate?filepath=" + files[0].string());
  std::optional<std::string> editor = new_editor({});
  ASSERT_TRUE(editor) << log_text();
  const auto opened = [&](const fs::path& p) {
    return count("opening: open " + p.string() + ": 2000x2000 decoded");
  };
  // Each Ctrl+O goes to the newest editor, which has the keyboard.
  for (int i = 1; i <= 2; ++i) {
    const std::set<std::string> before = editors();
    ASSERT_NO_FATAL_FAILURE(open_with_ctrl_o(*editor, files[i]));
    ASSERT_TRUE(test_support::wait_until([&] { return opened(files[i]) == 1; })) << log_text();
    editor = new_editor(before);
    ASSERT_TRUE(editor) << log_text();
  }
  ASSERT_NO_FATAL_FAILURE(open_with_ctrl_o(*editor, files[3]));
  ASSERT_TRUE(test_support::wait_until([&] {
    return count("open " + files[3].string() +
                 " refused: windows hold 51 MiB of 64 MiB, 17 MiB more asked; told \"The open editors, pins "
                 "and "
                 "pictures hold all the memory they may use") == 1;
  })) << log_text();
  EXPECT_EQ(opened(files[3]), 0u);
  EXPECT_TRUE(test_support::wait_until([&] { return visible_window("Orvel Shot Toast").has_value(); }));
  EXPECT_EQ(editors().size(), 3u);
  ASSERT_TRUE(app_->running());

  // An editor closed (an unedited one closes at once) leaves the budget.
  ASSERT_EQ(tool_ok({"xdotool", "windowfocus", "--sync", *editor}), 0);
  ASSERT_EQ(tool_ok({"xdotool", "key", "--window", *editor, "ctrl+w"}), 0);
  ASSERT_TRUE(test_support::wait_until([&] { return editors().size() == 2; })) << log_text();
  open_url("glimara://open-annotate?filepath=" + files[4].string());
  ASSERT_TRUE(test_support::wait_until([&] {
    return count("opening: link " + files[4].string() +
                 ": 2000x2000 decoded, window share 17 MiB, windows hold 51 MiB");
  })) << log_text();
  EXPECT_TRUE(test_support::wait_until([&] { return editors().size() == 3; })) << log_text();
  ::kill(app_->pid(), SIGTERM);
  app_->wait();
}

}  // namespace
