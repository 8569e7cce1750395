// The real glimara binary told to end (a logout's SIGTERM) while an editor
// holds unsaved edits: the document is written as a package to the recovery
// folder before the process ends, and the next start offers it back;
// restoring opens it in an editor with the edit it had.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <zip.h>

#include <QtGui/QImage>
#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/annotate/package.hpp"
#include "app/document/shot_package.hpp"
#include "app/settings/settings.hpp"
#include "support/app_process.hpp"
#include "support/app_settings.hpp"
#include "support/hanging_folder.hpp"
#include "support/hostile_pictures.hpp"
#include "support/sandbox.hpp"
#include "support/slow_folder.hpp"
#include "support/ui_watchdog.hpp"
#include "support/x_server.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::Child;
using namespace std::chrono_literals;

class KeptDocuments : public ::testing::Test {
 protected:
  void SetUp() override {
    // No auto-repeat: a key that a loaded machine holds a little long (xdotool
    // descheduled between press and release) is pressed once, not again and
    // again; held Ctrl+W, say, closes one editor after another.
    ASSERT_EQ(test_support::run_tool({"xset", "r", "off"}, home() / "xset.txt").first, 0);
    test_support::prepare_app_home(home());
    auto s = test_support::quiet_app_settings();
    ASSERT_TRUE(s.save());
  }

  fs::path home() const { return dir_.path(); }
  fs::path recovery() const { return home() / ".config" / "Glimara" / "recovery"; }
  std::string log_text() const { return test_support::read_file(test_support::app_log_file(home())); }

  void start_app() {
    app_.emplace(std::vector<std::string>{test_support::kGlimaraBinary.string()}, home() / "app.txt");
    ASSERT_TRUE(test_support::wait_until([&] {
      return log_text().find("---- app launched ----") != std::string::npos;
    })) << test_support::read_file(home() / "app.txt");
  }

  std::pair<int, std::string> tool(const std::vector<std::string>& args) {
    return test_support::run_tool(args, home() / "tool.txt");
  }

  // The visible top-level window titled `title`: its X id, or none.
  std::optional<std::string> visible_window(const std::string& title) {
    return test_support::visible_window(title, home() / "tool.txt");
  }

  std::optional<std::array<int, 4>> geometry(const std::string& window) {
    return test_support::window_geometry(window, home() / "tool.txt");
  }
  // Waits for the recovery question titled `title` and puts the pointer on
  // it, so the keys that follow reach it.
  void point_at_question(const std::string& title) {
    std::optional<std::string> prompt;
    ASSERT_TRUE(test_support::wait_until([&] { return (prompt = visible_window(title)).has_value(); }))
        << log_text();
    const auto pg = geometry(*prompt);
    ASSERT_TRUE(pg);
    ASSERT_EQ(tool({"xdotool", "mousemove", std::to_string((*pg)[0] + (*pg)[2] / 2),
                    std::to_string((*pg)[1] + (*pg)[3] / 2)})
                  .first,
              0);
  }

  // The colour the screen shows at (x, y), as 0xRRGGBB; none when it cannot be read.
  std::optional<uint32_t> screen_rgb(int x, int y) {
    auto [code, out] = tool({"import", "-window", "root", "-crop",
                             "1x1+" + std::to_string(x) + "+" + std::to_string(y), "-depth", "8", "txt:-"});
    const size_t hash = out.find(" #");
    if (code != 0 || hash == std::string::npos) return std::nullopt;
    return static_cast<uint32_t>(std::stoul(out.substr(hash + 2, 6), nullptr, 16));
  }

  // The packages under `folder`, at any depth.
  static std::vector<fs::path> packages_in(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
      if (orvel_app::shot_package::is_shot_package_path(it->path())) out.push_back(it->path());
    return out;
  }

  // Opens the picture or package at `path` in an editor through a link
  // and names the editor's window in `editor`.
  void open_in_editor(const fs::path& path, std::optional<std::string>& editor) {
    auto [code, out] =
        tool({test_support::kGlimaraBinary.string(), "glimara://open-annotate?filepath=" + path.string()});
    ASSERT_EQ(code, 0) << out;
    ASSERT_TRUE(test_support::wait_until([&] { return (editor = visible_window("Annotate")).has_value(); }))
        << log_text();
  }

  // Opens a 600x400 dark cyan picture in an editor through a link and
  // names the editor's window in `editor`.
  void open_picture(std::optional<std::string>& editor) {
    QImage picture(600, 400, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    const fs::path png = home() / "picture.png";
    ASSERT_TRUE(picture.save(QString::fromStdString(png.string())));
    ASSERT_NO_FATAL_FAILURE(open_in_editor(png, editor));
  }

  // Writes a package of a 600x400 teal picture without edits to `path`.
  static void write_plan(const fs::path& path) {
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
    ASSERT_TRUE(orvel_app::shot_package::save_shot_package(path, content));
  }

  // A share (a slow folder, which takes no unnamed files) whose every write
  // request waits `delay_ms`, holding plan.snip (write_plan): the share's
  // files lie in share_backing(), its write requests are counted.
  fs::path share_backing() const { return home() / "share-backing"; }
  fs::path shared_plan() const { return home() / "Share" / "plan.snip"; }
  void mount_slow_share(int delay_ms) {
    fs::create_directories(share_backing());
    ASSERT_NO_FATAL_FAILURE(write_plan(share_backing() / "plan.snip"));
    slow_.emplace(share_backing(), shared_plan().parent_path(), home() / "writes.txt", delay_ms);
    ASSERT_TRUE(slow_->mounted());
  }
  long share_write_requests() const {
    const std::string text = test_support::read_file(home() / "writes.txt");
    return text.empty() ? 0L : std::stol(text);
  }
  // Opens the shared plan in an editor, draws a rectangle and presses
  // Ctrl+S; back once the save has reached the share, which still takes it.
  void start_saving_an_edit_to_the_share() {
    start_app();
    std::optional<std::string> editor;
    ASSERT_NO_FATAL_FAILURE(open_in_editor(shared_plan(), editor));
    ASSERT_NO_FATAL_FAILURE(draw_rectangle(*editor, 0x008080));
    const long before = share_write_requests();
    // The save waits on the share, never the program's UI thread.
    test_support::ProcessUiWatchdog watchdog(app_->pid());
    ASSERT_EQ(tool({"xdotool", "key", "ctrl+s"}).first, 0);
    ASSERT_TRUE(test_support::wait_until([&] { return share_write_requests() > before; }))
        << "the save never reached the share\n"
        << log_text();
  }

  // Draws a rectangle across the middle of the canvas of the editor window
  // `editor` (the rectangle tool is the fifth chip of the top bar) and waits
  // until it shows over the picture of colour `picture`.
  void draw_rectangle(const std::string& editor, uint32_t picture) {
    const auto g = geometry(editor);
    ASSERT_TRUE(g);
    const int cx = (*g)[0] + (*g)[2] / 2 - 150;
    const int cy = (*g)[1] + (*g)[3] / 2;
    ASSERT_TRUE(test_support::wait_until([&] { return screen_rgb(cx + 60, cy + 30) == picture; }))
        << "the picture is on the canvas";
    ASSERT_EQ(tool({"xdotool", "mousemove", std::to_string((*g)[0] + 189), std::to_string((*g)[1] + 26),
                    "click", "1"})
                  .first,
              0);
    ASSERT_EQ(tool({"xdotool", "mousemove", std::to_string(cx), std::to_string(cy), "mousedown", "1"}).first,
              0);
    for (int step = 1; step <= 6; ++step)
      ASSERT_EQ(tool({"xdotool", "mousemove", std::to_string(cx + 20 * step), std::to_string(cy + 10 * step)})
                    .first,
                0);
    ASSERT_EQ(tool({"xdotool", "mouseup", "1"}).first, 0);
    ASSERT_TRUE(test_support::wait_until([&] {
      const auto rgb = screen_rgb(cx + 60, cy);
      return rgb && *rgb != picture;
    })) << "the rectangle shows on the canvas";
  }

  test_support::PrivateXServer x_{"1280x800x24"};
  test_support::EnvGuard env_{"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME",
                              "XDG_RUNTIME_DIR"};
  test_support::TempDir dir_{"kept-documents"};
  std::optional<Child> app_;
  std::optional<test_support::SlowFolder> slow_;  // mount_slow_share
};

TEST_F(KeptDocuments, AnEditedShotSurvivesATerminateAndIsRestoredAtTheNextStart) {
  start_app();
  std::optional<std::string> editor;
  ASSERT_NO_FATAL_FAILURE(open_picture(editor));
  ASSERT_NO_FATAL_FAILURE(draw_rectangle(*editor, 0x008080));

  // The session ends: the quit writes the document before the process goes.
  ::kill(app_->pid(), SIGTERM);
  const auto st = app_->wait();
  ASSERT_TRUE(st && WIFEXITED(*st)) << log_text();
  const std::vector<fs::path> kept = packages_in(recovery());
  ASSERT_EQ(kept.size(), 1u) << "the edited document is kept when the session ends\n" << log_text();
  struct stat info {};
  ASSERT_EQ(::stat(kept[0].c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u) << "the kept document is the owner's only";
  auto loaded = orvel_app::shot_package::load_shot_package(kept[0]);
  ASSERT_TRUE(loaded) << loaded.error().message;
  ASSERT_EQ(loaded->project.elements.size(), 1u) << "the rectangle drawn is in the kept document";
  EXPECT_EQ(loaded->project.elements[0].mode, orvel_app::OverlayMode::Outline);
  EXPECT_EQ(loaded->base_width, 600u);

  // The next start asks; Restore (the default button) opens the document.
  app_.reset();
  start_app();
  ASSERT_NO_FATAL_FAILURE(point_at_question("Unsaved Screenshots"));
  ASSERT_EQ(tool({"xdotool", "key", "Return"}).first, 0);
  ASSERT_TRUE(test_support::wait_until([&] { return visible_window("Annotate").has_value(); }, 60s))
      << log_text();
  EXPECT_TRUE(test_support::wait_until([&] { return packages_in(recovery()).empty(); }))
      << "a restored document leaves the recovery folder";
  std::vector<fs::path> restored;
  for (const fs::path& p : packages_in(home()))
    if (p.parent_path() != recovery()) restored.push_back(p);
  ASSERT_EQ(restored.size(), 1u) << log_text();
  auto reopened = orvel_app::shot_package::load_shot_package(restored[0]);
  ASSERT_TRUE(reopened) << reopened.error().message;
  ASSERT_EQ(reopened->project.elements.size(), 1u);
  EXPECT_EQ(reopened->project.elements[0].mode, orvel_app::OverlayMode::Outline);

  // A plain quit of an editor with nothing unsaved keeps nothing.
  ::kill(app_->pid(), SIGTERM);
  ASSERT_TRUE(app_->wait());
  EXPECT_TRUE(packages_in(recovery()).empty()) << "an unchanged document is not kept";
}

// Five kept documents where the windows budget (set small here) has room
// for three editors, and one more that describes a 16384 x 8192 base in a
// few kilobytes: Restore opens three, says why of the others, and leaves
// each refused one in the recovery folder, offered again at the next start.
TEST_F(KeptDocuments, RestoreOfManyLeavesWhatItRefusesWhereItWasOffered) {
  test_support::EnvGuard budget{"GLIMARA_WINDOWS_BUDGET_MIB"};
  ::setenv("GLIMARA_WINDOWS_BUDGET_MIB", "64", 1);
  // 2000 x 2000: an editor holds some 17 MiB of it.
  std::vector<uint8_t> pixels(size_t{2000} * 2000 * 4, 0x80);
  orvel_app::ShotPackageContent content;
  content.base_image = pixels;
  content.base_width = 2000;
  content.base_height = 2000;
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(orvel_app::shot_package::save_shot_package(
        recovery() / ("kept-" + std::to_string(i) + ".snip"), content));
  {
    int error = 0;
    zip_t* z = zip_open((recovery() / "huge.snip").c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(z, nullptr);
    const std::string project = R"({"meta": {"canvas": {"width": 0, "height": 0}},
                                    "background": {"src": "background.png"}})";
    const std::string base = hostile::flat_png(16384, 8192);
    zip_file_add(z, "project.json", zip_source_buffer(z, project.data(), project.size(), 0), 0);
    zip_file_add(z, "background.png", zip_source_buffer(z, base.data(), base.size(), 0), 0);
    ASSERT_EQ(zip_close(z), 0);
  }
  const fs::path huge = recovery() / "huge.snip";
  start_app();
  ASSERT_NO_FATAL_FAILURE(point_at_question("Unsaved Screenshots"));
  ASSERT_EQ(tool({"xdotool", "key", "Return"}).first, 0);
  // Each is either decoded or refused.
  ASSERT_TRUE(test_support::wait_until(
      [&] { return test_support::count_in(log_text(), "opening: restore ") == 6; }, 120s))
      << log_text();
  ASSERT_TRUE(test_support::wait_until([&] {
    return packages_in(home() / "Pictures" / "Glimara").size() == 3 &&
           test_support::count_in(log_text(), "; told \"") == 3;
  })) << log_text();
  const std::string log = log_text();
  EXPECT_EQ(test_support::count_in(log, "This annotation file’s pictures are too large to open"), 1u) << log;
  EXPECT_EQ(
      test_support::count_in(log, "The open editors, pins and pictures hold all the memory they may use"), 2u)
      << log;
  EXPECT_NE(log.find("open " + huge.string() + " refused"), std::string::npos) << log;
  // The refused stay where they were offered; the opened moved beside the
  // user's screenshots.
  const std::vector<fs::path> left = packages_in(recovery());
  EXPECT_EQ(left.size(), 3u) << log;
  EXPECT_NE(std::find(left.begin(), left.end(), huge), left.end()) << log;
  EXPECT_EQ(packages_in(home() / "Pictures" / "Glimara").size(), 3u) << log;
  ASSERT_TRUE(app_->running());

  // The next start offers them again.
  ::kill(app_->pid(), SIGTERM);
  ASSERT_TRUE(app_->wait());
  app_.reset();
  start_app();
  ASSERT_TRUE(test_support::wait_until([&] {
    return log_text().find("launch: offering 3 recovered documents") != std::string::npos;
  })) << log_text();
}

// Discard deletes what was kept and opens nothing; the question comes in
// the window's language.
TEST_F(KeptDocuments, DiscardDeletesTheKeptDocumentsAndTheQuestionFollowsTheLanguage) {
  orvel_app::settings::Settings s;
  s.advanced.verbose_log = true;
  s.general.permissions_prompted = true;
  s.general.locale = "zh-CN";
  s.screenshot.takeover_prompted = true;
  ASSERT_TRUE(s.save());
  std::vector<uint8_t> pixels(40 * 30 * 4, 0x80);
  orvel_app::ShotPackageContent content;
  content.base_image = pixels;
  content.base_width = 40;
  content.base_height = 30;
  ASSERT_TRUE(orvel_app::shot_package::save_shot_package(recovery() / "kept.snip", content));
  start_app();

  ASSERT_NO_FATAL_FAILURE(point_at_question("未保存的截图"));
  // From Restore, the default, the keyboard moves on to Discard.
  ASSERT_EQ(tool({"xdotool", "key", "Tab", "space"}).first, 0);
  ASSERT_TRUE(test_support::wait_until([&] { return packages_in(recovery()).empty(); })) << log_text();
  EXPECT_NE(log_text().find("launch: recovered documents discarded"), std::string::npos);
  EXPECT_FALSE(visible_window("标注")) << "a discarded document opens no editor";
}

// Escape, from the keyboard alone, leaves the question unanswered: nothing
// is restored or deleted, and the next start asks again, where Return takes
// the marked answer, Restore. Tab moves the focus ring off that answer.
TEST_F(KeptDocuments, EscapeLeavesTheDocumentsKeptForTheNextStart) {
  std::vector<uint8_t> pixels(40 * 30 * 4, 0x80);
  orvel_app::ShotPackageContent content;
  content.base_image = pixels;
  content.base_width = 40;
  content.base_height = 30;
  ASSERT_TRUE(orvel_app::shot_package::save_shot_package(recovery() / "kept.snip", content));
  start_app();

  ASSERT_NO_FATAL_FAILURE(point_at_question("Unsaved Screenshots"));
  const auto prompt = visible_window("Unsaved Screenshots");
  ASSERT_TRUE(prompt);
  auto picture = [&](const char* name) {
    const fs::path png = home() / name;
    (void)tool({"import", "-window", *prompt, png.string()});
    return test_support::read_file(png);
  };
  const std::string before = picture("before-tab.png");
  ASSERT_EQ(tool({"xdotool", "key", "Tab"}).first, 0);
  std::string after;
  EXPECT_TRUE(test_support::wait_until([&] { return (after = picture("after-tab.png")) != before; }, 10s))
      << "Tab shows nothing of where the focus went";
  ASSERT_EQ(tool({"xdotool", "key", "shift+Tab", "Escape"}).first, 0);
  ASSERT_TRUE(test_support::wait_until([&] { return !visible_window("Unsaved Screenshots"); }))
      << "Escape leaves the question open";
  EXPECT_EQ(packages_in(recovery()).size(), 1u) << "Escape deleted a kept document";
  EXPECT_EQ(log_text().find("launch: recovered documents"), std::string::npos) << log_text();
  EXPECT_FALSE(visible_window("Annotate")) << "Escape restored a document";

  ::kill(app_->pid(), SIGTERM);
  ASSERT_TRUE(app_->wait());
  app_.reset();
  start_app();
  ASSERT_NO_FATAL_FAILURE(point_at_question("Unsaved Screenshots"));
  ASSERT_EQ(tool({"xdotool", "key", "Return"}).first, 0);
  ASSERT_TRUE(test_support::wait_until([&] { return visible_window("Annotate").has_value(); }, 60s))
      << log_text();
  EXPECT_NE(log_text().find("launch: recovered documents restored"), std::string::npos);
}

// A recovery folder that refuses (a file stands in its place) does not lose
// the edits: they go to the next private folder and come back from there.
// A quit cut short (the note of what was to be kept says more than arrived)
// is said at the next start, with where to look.
TEST_F(KeptDocuments, ARefusingRecoveryFolderStillKeepsTheWorkAndLossIsSaid) {
  fs::create_directories(recovery().parent_path());
  { std::ofstream(recovery()) << "not a folder"; }
  start_app();
  std::optional<std::string> editor;
  ASSERT_NO_FATAL_FAILURE(open_picture(editor));
  ASSERT_NO_FATAL_FAILURE(draw_rectangle(*editor, 0x008080));
  ::kill(app_->pid(), SIGTERM);
  ASSERT_TRUE(app_->wait());
  const fs::path fallback = home() / ".state" / "Glimara" / "recovery";
  const std::vector<fs::path> kept = packages_in(fallback);
  ASSERT_EQ(kept.size(), 1u) << "kept in the next private folder\n" << log_text();
  EXPECT_FALSE(fs::exists(fallback / "keeping")) << "everything arrived";

  // As if a second document had been cut off by the quit's limit.
  const auto since = fs::last_write_time(kept[0]).time_since_epoch().count();
  { std::ofstream(fallback / "keeping") << "2 " << since << "\n"; }
  app_.reset();
  start_app();
  ASSERT_TRUE(test_support::wait_until([&] {
    return log_text().find("launch: 1 documents were not kept") != std::string::npos;
  })) << log_text();
  ASSERT_NO_FATAL_FAILURE(point_at_question("Unsaved Screenshots"));
  // The notice and the question: Return answers each, Restore the second.
  ASSERT_TRUE(test_support::wait_until(
      [&] {
        (void)tool({"xdotool", "key", "Return"});
        return visible_window("Annotate").has_value();
      },
      60s))
      << log_text();
  EXPECT_TRUE(packages_in(fallback).empty()) << "restored from where it was kept";
  EXPECT_EQ(orvel_app::annotate::find_kept_documents({recovery(), fallback}).not_kept, 0u)
      << "the loss is said once";
}

// A package the user opened from their own folder comes back, after the
// session ended with it edited, as that package: Save writes the user's
// file, and no copy is left in the screenshots folder or the recovery one.
TEST_F(KeptDocuments, ARestoredPackageIsSavedBackToItsOwnFile) {
  const fs::path documents = home() / "Documents";
  fs::create_directories(documents);
  const fs::path plan = documents / "plan.snip";
  ASSERT_NO_FATAL_FAILURE(write_plan(plan));
  const auto elements_of = [](const fs::path& p) {
    auto loaded = orvel_app::shot_package::load_shot_package(p);
    return loaded ? loaded->project.elements.size() : size_t{99};
  };
  start_app();
  std::optional<std::string> editor;
  ASSERT_NO_FATAL_FAILURE(open_in_editor(plan, editor));
  ASSERT_NO_FATAL_FAILURE(draw_rectangle(*editor, 0x008080));

  ::kill(app_->pid(), SIGTERM);
  ASSERT_TRUE(app_->wait());
  ASSERT_EQ(packages_in(recovery()).size(), 1u) << log_text();
  EXPECT_EQ(elements_of(plan), 0u) << "the user's file is untouched until they save";

  app_.reset();
  start_app();
  ASSERT_NO_FATAL_FAILURE(point_at_question("Unsaved Screenshots"));
  ASSERT_EQ(tool({"xdotool", "key", "Return"}).first, 0);
  ASSERT_TRUE(
      test_support::wait_until([&] { return (editor = visible_window("Annotate")).has_value(); }, 60s))
      << log_text();
  EXPECT_TRUE(packages_in(recovery()).empty()) << "a restored document leaves the recovery folder";

  // Restored unsaved: the session ending again keeps it again.
  ::kill(app_->pid(), SIGTERM);
  ASSERT_TRUE(app_->wait());
  ASSERT_EQ(packages_in(recovery()).size(), 1u) << "the restored document is still unsaved\n" << log_text();

  app_.reset();
  start_app();
  ASSERT_NO_FATAL_FAILURE(point_at_question("Unsaved Screenshots"));
  ASSERT_EQ(tool({"xdotool", "key", "Return"}).first, 0);
  ASSERT_TRUE(
      test_support::wait_until([&] { return (editor = visible_window("Annotate")).has_value(); }, 60s))
      << log_text();
  const auto g = geometry(*editor);
  ASSERT_TRUE(g);
  ASSERT_EQ(tool({"xdotool", "mousemove", std::to_string((*g)[0] + (*g)[2] / 2 - 150),
                  std::to_string((*g)[1] + (*g)[3] / 2)})
                .first,
            0);
  ASSERT_TRUE(test_support::wait_until([&] {
    (void)tool({"xdotool", "key", "ctrl+s"});
    return test_support::wait_until([&] { return elements_of(plan) == 1u; }, 3s);
  })) << "Ctrl+S writes the user's own file\n"
      << log_text();
  // The save ends by listing the package in the history; the editor takes
  // it as saved right after.
  const auto history_lists_plan = [&] {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(home(), ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
      if (it->path().filename() == ".orvel-shots.json" &&
          test_support::read_file(it->path()).find("plan.snip") != std::string::npos)
        return true;
    return false;
  };
  ASSERT_TRUE(test_support::wait_until(history_lists_plan)) << log_text();
  std::vector<fs::path> others;
  for (const fs::path& p : packages_in(home()))
    if (p != plan) others.push_back(p);
  EXPECT_TRUE(others.empty()) << "no other copy is left: " << (others.empty() ? "" : others[0].string());

  ::kill(app_->pid(), SIGTERM);
  ASSERT_TRUE(app_->wait());
  EXPECT_TRUE(packages_in(recovery()).empty()) << "a saved document is not kept\n" << log_text();
}

}  // namespace

namespace {

// A package saved to a slow folder (a network share, which takes no
// unnamed files) when the session ends in the middle of the write: the quit
// waits for the save, the user's file holds the edit, no temporary file is
// left beside it, and nothing is kept for the next start to offer back, the
// work being saved.
TEST_F(KeptDocuments, ASaveUnderWayWhenTheSessionEndsIsNotOfferedBackAsUnsaved) {
  if (const std::string why = test_support::slow_folder_unavailable(); !why.empty()) GTEST_SKIP() << why;
  // Every write request to the share waits two seconds.
  ASSERT_NO_FATAL_FAILURE(mount_slow_share(2000));
  const fs::path backing = share_backing();
  const fs::path plan = shared_plan();
  ASSERT_NO_FATAL_FAILURE(start_saving_an_edit_to_the_share());

  // The session ends while the share still takes the package.
  ::kill(app_->pid(), SIGTERM);
  const auto st = app_->wait();
  ASSERT_TRUE(st && WIFEXITED(*st)) << log_text();
  auto saved = orvel_app::shot_package::load_shot_package(plan);
  ASSERT_TRUE(saved) << saved.error().message << "\n" << log_text();
  EXPECT_EQ(saved->project.elements.size(), 1u) << "the save ended whole";
  EXPECT_TRUE(packages_in(recovery()).empty()) << "saved work is kept for the next start\n" << log_text();
  std::vector<std::string> leftovers;
  for (const auto& e : fs::directory_iterator(backing))
    if (e.path().filename() != "plan.snip") leftovers.push_back(e.path().filename().string());
  EXPECT_TRUE(leftovers.empty()) << (leftovers.empty() ? "" : leftovers.front());
}

}  // namespace

namespace {

// The program killed (SIGKILL) while its Save still waits on a slow folder
// that takes no unnamed files, the package already whole in the temporary
// file beside the user's: the next start asks about it with the unsaved
// documents, Restore brings the edit back in an editor, and the temporary
// file goes once answered.
TEST_F(KeptDocuments, ASaveKilledBeforeItTookItsNameIsOfferedAtTheNextStart) {
  if (const std::string why = test_support::slow_folder_unavailable(); !why.empty()) GTEST_SKIP() << why;
  ASSERT_NO_FATAL_FAILURE(mount_slow_share(1500));
  const fs::path backing = share_backing();
  const fs::path plan = shared_plan();
  const auto leftovers = [&] {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(backing, ec))
      if (e.path().filename().string().starts_with(".plan.snip.")) out.push_back(e.path());
    return out;
  };

  ASSERT_NO_FATAL_FAILURE(start_saving_an_edit_to_the_share());
  // Stopped in the save, killed once the package is whole beside the file.
  ASSERT_EQ(::kill(app_->pid(), SIGSTOP), 0);
  ASSERT_TRUE(test_support::wait_until([&] {
    const auto l = leftovers();
    return l.size() == 1 && orvel_app::shot_package::measure_shot_package(l[0]).has_value();
  })) << "no whole package beside the file";
  ASSERT_EQ(::kill(app_->pid(), SIGKILL), 0);
  ASSERT_TRUE(app_->wait());
  auto old = orvel_app::shot_package::load_shot_package(plan);
  ASSERT_TRUE(old) << old.error().message;
  ASSERT_EQ(old->project.elements.size(), 0u) << "the user's file is the one before the save";

  app_.reset();
  start_app();
  ASSERT_NO_FATAL_FAILURE(point_at_question("Unsaved Screenshots"));
  EXPECT_EQ(leftovers().size(), 1u) << "the file stays while the question stands";
  ASSERT_EQ(tool({"xdotool", "key", "Return"}).first, 0);
  ASSERT_TRUE(test_support::wait_until([&] { return visible_window("Annotate").has_value(); }, 60s))
      << log_text();
  EXPECT_TRUE(test_support::wait_until([&] { return leftovers().empty(); })) << "answered, the file goes";
  EXPECT_TRUE(packages_in(recovery()).empty());

  // The restored editor holds the edit, unsaved: the session ending keeps it.
  ::kill(app_->pid(), SIGTERM);
  ASSERT_TRUE(app_->wait());
  const std::vector<fs::path> kept = packages_in(recovery());
  ASSERT_EQ(kept.size(), 1u) << log_text();
  auto again = orvel_app::shot_package::load_shot_package(kept[0]);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(again->project.elements.size(), 1u) << "the rectangle came back";
}

}  // namespace

namespace {

// The user's folder on a share that stops answering (a FUSE folder whose
// calls hang until told to answer) while the editor saves, exports or
// restores into it: the program's UI thread never waits on the share, the
// user is told the folder isn't answering, and the document is not lost.
class KeptDocumentsOnASilentShare : public KeptDocuments {
 protected:
  fs::path share() const { return home() / "Share"; }
  void mount_hanging_share() {
    fs::create_directories(share_backing());
    hanging_.emplace(share_backing(), share(), home() / "share-control");
    ASSERT_TRUE(hanging_->mounted());
  }
  // Waits for the panel titled `title`, and types `path` as its file name.
  void type_into_panel(const std::string& title, const fs::path& path) {
    ASSERT_NO_FATAL_FAILURE(point_at_question(title));
    ASSERT_EQ(tool({"xdotool", "key", "ctrl+a"}).first, 0);
    ASSERT_EQ(tool({"xdotool", "type", "--delay", "20", path.string()}).first, 0);
    ASSERT_EQ(tool({"xdotool", "key", "Return"}).first, 0);
  }
  // The session ends: the process goes within its limit whatever hangs,
  // and the edited document is kept with its rectangle.
  void end_and_expect_kept() {
    ::kill(app_->pid(), SIGTERM);
    const auto st = app_->wait();
    ASSERT_TRUE(st && WIFEXITED(*st)) << log_text();
    const std::vector<fs::path> kept = packages_in(recovery());
    ASSERT_EQ(kept.size(), 1u) << "the document is kept\n" << log_text();
    auto loaded = orvel_app::shot_package::load_shot_package(kept[0]);
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_EQ(loaded->project.elements.size(), 1u) << "with the rectangle drawn";
  }
  // Starts the program again, back once this start (not the last one,
  // whose lines the log still holds) has launched.
  void start_app_again() {
    const size_t before = test_support::count_in(log_text(), "---- app launched ----");
    app_.reset();
    app_.emplace(std::vector<std::string>{test_support::kGlimaraBinary.string()}, home() / "app.txt");
    ASSERT_TRUE(test_support::wait_until([&] {
      return test_support::count_in(log_text(), "---- app launched ----") > before;
    })) << test_support::read_file(home() / "app.txt");
  }
  bool told(const std::string& words, size_t times = 1) const {
    return test_support::count_in(log_text(), "told \"" + words) >= times;
  }

  std::optional<test_support::HangingFolder> hanging_;
};

// Save and Export with the pictures folder on the share: each panel opens
// in the home folder and says why; a name typed into the silent folder is
// refused with the same words, and the panel stays for another choice.
TEST_F(KeptDocumentsOnASilentShare, SaveAndExportPanelsOpenInTheHomeFolderAndSayTheFolderIsSilent) {
  if (const std::string why = test_support::hanging_folder_unavailable(); !why.empty()) GTEST_SKIP() << why;
  ASSERT_NO_FATAL_FAILURE(mount_hanging_share());
  auto settings = test_support::quiet_app_settings();
  settings.screenshot.save_dir = share().string();
  ASSERT_TRUE(settings.save());
  struct Case {
    const char* name;
    std::vector<std::string> keys;
    const char* panel;
  };
  const Case cases[] = {{"Save", {"ctrl+s"}, "Save"}, {"Export", {"ctrl+e", "Return"}, "Export"}};
  // The log holds the earlier cases' lines too (each case says each thing
  // twice but the refusal): each case counts its own.
  size_t round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++round;
    hanging_->answer();
    app_.reset();
    fs::remove_all(recovery());
    ASSERT_NO_FATAL_FAILURE(start_app_again());
    std::optional<std::string> editor;
    ASSERT_NO_FATAL_FAILURE(open_picture(editor));
    ASSERT_NO_FATAL_FAILURE(draw_rectangle(*editor, 0x008080));
    {
      test_support::ProcessUiWatchdog watchdog(app_->pid());
      hanging_->hang();
      for (const std::string& key : c.keys) ASSERT_EQ(tool({"xdotool", "key", key}).first, 0);
      ASSERT_TRUE(test_support::wait_until([&] {
        return told("The folder ~/Share isn't answering, so the dialog opens in your home folder.",
                    2 * round - 1);
      })) << log_text();
      ASSERT_NO_FATAL_FAILURE(type_into_panel(c.panel, share() / "elsewhere" / "plan.snip"));
      ASSERT_TRUE(test_support::wait_until([&] {
        return test_support::count_in(log_text(), "Choose another folder; your document stays open.") >=
               round;
      })) << log_text();
      EXPECT_TRUE(visible_window(c.panel).has_value()) << "the panel stays for another choice";
      EXPECT_GE(hanging_->held(), 1) << "the share was asked";
      // Answered, then the panel given up: the editor goes on with its edit.
      // The refusal carries the panel's title, and may still be closing
      // when the pointer looks for the panel: each Escape closes one of the
      // two, until neither is left.
      ASSERT_EQ(tool({"xdotool", "key", "Return"}).first, 0);
      for (int tries = 0; tries < 3 && visible_window(c.panel).has_value(); ++tries) {
        ASSERT_NO_FATAL_FAILURE(point_at_question(c.panel));
        ASSERT_EQ(tool({"xdotool", "key", "Escape"}).first, 0);
        (void)test_support::wait_until([&] { return !visible_window(c.panel).has_value(); }, 10s);
      }
      ASSERT_FALSE(visible_window(c.panel).has_value()) << log_text();
      // The panel's own listing of the home folder may wait on the share's
      // mount point in it, or be answered from the system's cache of it:
      // either way the panel went without the UI thread waiting (the
      // watchdog says so).
      // Asked again, the panel opens on the home folder again at once: the
      // questions the share still holds are not put to it again.
      for (const std::string& key : c.keys) ASSERT_EQ(tool({"xdotool", "key", key}).first, 0);
      ASSERT_TRUE(test_support::wait_until([&] {
        return told("The folder ~/Share isn't answering, so the dialog opens in your home folder.",
                    2 * round);
      })) << log_text();
      ASSERT_NO_FATAL_FAILURE(point_at_question(c.panel));
      ASSERT_EQ(tool({"xdotool", "key", "Escape"}).first, 0);
      ASSERT_TRUE(test_support::wait_until([&] { return !visible_window(c.panel).has_value(); }))
          << log_text();
    }
    ASSERT_NO_FATAL_FAILURE(end_and_expect_kept());
  }
}

// A panel that once opened on the share remembers it (Qt keeps the folders
// its dialogs visited): with the share silent, the next panel still opens,
// on the home folder, without the UI thread waiting on what it remembers.
TEST_F(KeptDocumentsOnASilentShare, APanelThatVisitedTheShareOpensAgainWhenTheShareIsSilent) {
  if (const std::string why = test_support::hanging_folder_unavailable(); !why.empty()) GTEST_SKIP() << why;
  ASSERT_NO_FATAL_FAILURE(mount_hanging_share());
  fs::create_directories(share_backing() / "Pictures");
  auto settings = test_support::quiet_app_settings();
  settings.screenshot.save_dir = (share() / "Pictures").string();
  ASSERT_TRUE(settings.save());
  start_app();
  std::optional<std::string> editor;
  ASSERT_NO_FATAL_FAILURE(open_picture(editor));
  ASSERT_NO_FATAL_FAILURE(draw_rectangle(*editor, 0x008080));
  // The share answers: the panel opens on it, and is given up.
  ASSERT_EQ(tool({"xdotool", "key", "ctrl+s"}).first, 0);
  ASSERT_NO_FATAL_FAILURE(point_at_question("Save"));
  ASSERT_EQ(tool({"xdotool", "key", "Escape"}).first, 0);
  ASSERT_TRUE(test_support::wait_until([&] { return !visible_window("Save").has_value(); })) << log_text();
  {
    test_support::ProcessUiWatchdog watchdog(app_->pid());
    hanging_->hang();
    ASSERT_EQ(tool({"xdotool", "key", "ctrl+s"}).first, 0);
    ASSERT_TRUE(test_support::wait_until([&] {
      return told("The folder ~/Share/Pictures isn't answering, so the dialog opens in your home folder.");
    })) << log_text();
    ASSERT_TRUE(test_support::wait_until([&] { return visible_window("Save").has_value(); })) << log_text();
  }
  ASSERT_NO_FATAL_FAILURE(end_and_expect_kept());
}

// Ctrl+S of a package on the share writes straight to it: the write waits
// on the share, the editor says the folder isn't answering and stays open
// with its edit, and the session's end keeps the document.
TEST_F(KeptDocumentsOnASilentShare, ASaveIntoAFolderThatStopsAnsweringSaysSoAndKeepsTheDocument) {
  if (const std::string why = test_support::hanging_folder_unavailable(); !why.empty()) GTEST_SKIP() << why;
  ASSERT_NO_FATAL_FAILURE(mount_hanging_share());
  ASSERT_NO_FATAL_FAILURE(write_plan(share_backing() / "plan.snip"));
  start_app();
  std::optional<std::string> editor;
  ASSERT_NO_FATAL_FAILURE(open_in_editor(share() / "plan.snip", editor));
  ASSERT_NO_FATAL_FAILURE(draw_rectangle(*editor, 0x008080));
  {
    test_support::ProcessUiWatchdog watchdog(app_->pid());
    hanging_->hang();
    ASSERT_EQ(tool({"xdotool", "key", "ctrl+s"}).first, 0);
    ASSERT_TRUE(test_support::wait_until([&] {
      return told("The folder ~/Share isn't answering. Your document stays open and unsaved");
    })) << log_text();
    EXPECT_TRUE(visible_window("Annotate").has_value());
    EXPECT_GE(hanging_->held(), 1) << "the save never reached the share";
  }
  ASSERT_NO_FATAL_FAILURE(end_and_expect_kept());
}

// Restore with the pictures folder on the share that stops answering: the
// document opens at once from where it was kept, the user is told, and once
// the share answers it moves beside the user's screenshots.
TEST_F(KeptDocumentsOnASilentShare, RestoreIntoASilentPicturesFolderOpensTheDocumentAndMovesItLater) {
  if (const std::string why = test_support::hanging_folder_unavailable(); !why.empty()) GTEST_SKIP() << why;
  ASSERT_NO_FATAL_FAILURE(mount_hanging_share());
  auto settings = test_support::quiet_app_settings();
  settings.screenshot.save_dir = (share() / "Pictures").string();
  ASSERT_TRUE(settings.save());
  start_app();
  std::optional<std::string> editor;
  ASSERT_NO_FATAL_FAILURE(open_picture(editor));
  ASSERT_NO_FATAL_FAILURE(draw_rectangle(*editor, 0x008080));
  ::kill(app_->pid(), SIGTERM);
  ASSERT_TRUE(app_->wait());
  ASSERT_EQ(packages_in(recovery()).size(), 1u) << log_text();

  app_.reset();
  start_app();
  ASSERT_NO_FATAL_FAILURE(point_at_question("Unsaved Screenshots"));
  {
    test_support::ProcessUiWatchdog watchdog(app_->pid());
    hanging_->hang();
    ASSERT_EQ(tool({"xdotool", "key", "Return"}).first, 0);
    ASSERT_TRUE(test_support::wait_until([&] { return visible_window("Annotate").has_value(); }, 60s))
        << log_text();
    ASSERT_TRUE(test_support::wait_until([&] { return told("The pictures folder isn't answering"); }))
        << log_text();
    EXPECT_EQ(packages_in(recovery()).size(), 1u) << "kept where it was while the folder is silent";
  }
  hanging_->answer();
  ASSERT_TRUE(test_support::wait_until([&] { return packages_in(share_backing()).size() == 1; }))
      << log_text();
  EXPECT_TRUE(packages_in(recovery()).empty()) << "the moved document is not left in the recovery folder";
  const fs::path moved_path = packages_in(share_backing())[0];
  auto moved = orvel_app::shot_package::load_shot_package(moved_path);
  ASSERT_TRUE(moved) << moved.error().message;
  EXPECT_EQ(moved->project.elements.size(), 1u);

  // The editor follows its package: Save writes where it now is (its
  // history lists it there), and the session's end keeps nothing.
  const fs::path index = share_backing() / "Pictures" / ".orvel-shots.json";
  ASSERT_TRUE(test_support::wait_until([&] {
    (void)tool({"xdotool", "key", "ctrl+s"});
    return test_support::wait_until(
        [&] {
          return test_support::read_file(index).find(moved_path.filename().string()) != std::string::npos;
        },
        3s);
  })) << log_text();
  ::kill(app_->pid(), SIGTERM);
  EXPECT_TRUE(app_->wait());
  EXPECT_TRUE(packages_in(recovery()).empty()) << "the saved document is kept as unsaved\n" << log_text();
  EXPECT_EQ(packages_in(share_backing()).size(), 1u);
}

}  // namespace
