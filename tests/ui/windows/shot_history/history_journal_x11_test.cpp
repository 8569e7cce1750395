// The real glimara binary on a long screenshot history whose newest shots
// are in the journal beside the index, after the user touched the index or
// copied the folder back from a backup: History shows those shots at its
// top, and once the program has paused the index alone holds them.
#include <gtest/gtest.h>
#include <signal.h>

#include <QtGui/QImage>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/history/library.hpp"
#include "app/settings/settings.hpp"
#include "core/files.hpp"
#include "support/app_process.hpp"
#include "support/app_settings.hpp"
#include "support/sandbox.hpp"
#include "support/x_server.hpp"

namespace {

namespace fs = std::filesystem;
using orvel_app::history::ScreenshotLibrary;
using orvel_app::history::ShotEntry;
using test_support::Child;
using namespace std::chrono_literals;

class HistoryJournal : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::prepare_app_home(home());
    auto s = test_support::quiet_app_settings();
    ASSERT_TRUE(s.save());
  }
  void TearDown() override {
    if (app_ && app_->running()) {
      ::kill(app_->pid(), SIGTERM);
      app_->wait();
    }
  }

  fs::path home() const { return dir_.path(); }
  fs::path shots() const { return home() / "Pictures" / "Glimara"; }
  std::string log_text() const { return test_support::read_file(test_support::app_log_file(home())); }
  size_t count(const std::string& line) const { return test_support::count_in(log_text(), line); }
  void run(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }
  static std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

  // A history past the size at which new shots go to the journal (hard
  // links to one picture), then `today` new shots recorded as captures
  // record them, which land in the journal.
  std::vector<fs::path> long_history_and_shots_of_today(int today) {
    fs::create_directories(shots());
    QImage picture(64, 40, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    const fs::path old_picture = shots() / "old.png";
    EXPECT_TRUE(picture.save(QString::fromStdString(old_picture.string())));
    const uint64_t now = static_cast<uint64_t>(std::time(nullptr));
    std::vector<ShotEntry> entries;
    const std::string padding(160, 'x');
    for (int i = 0; uint64_t(i) * 200 < ScreenshotLibrary::kJournalFromBytes * 3 / 2; ++i) {
      const fs::path p = shots() / ("old " + padding + std::to_string(i) + ".png");
      fs::create_hard_link(old_picture, p);
      entries.push_back(
          {p, now - 1000 - uint64_t(i), 64, 40, orvel_core::ShotMode::Area, std::nullopt, false});
    }
    EXPECT_FALSE(orvel_core::files::write_atomic(shots() / ScreenshotLibrary::kIndexName,
                                                 *orvel_app::history::serialize_shot_index(entries)));
    ScreenshotLibrary::set_journal_quiet(std::chrono::hours(1));
    (void)ScreenshotLibrary::read(shots(), 30).entries();
    std::vector<fs::path> recent;
    for (int i = 0; i < today; ++i) {
      QImage shot(80 + i, 50, QImage::Format_RGB32);
      shot.fill(QColor(200, 40 * i % 255, 60));
      const fs::path p = shots() / ("today-" + std::to_string(i) + ".png");
      EXPECT_TRUE(shot.save(QString::fromStdString(p.string())));
      EXPECT_TRUE(ScreenshotLibrary::read(shots(), 30)
                      .record({p, now - 50 + uint64_t(i), uint32_t(80 + i), 50, orvel_core::ShotMode::Area,
                               std::nullopt, false}));
      recent.push_back(p);
    }
    if (today > 0) {
      EXPECT_TRUE(fs::exists(shots() / ScreenshotLibrary::kJournalName));
    }
    return recent;
  }

  // The log outlives a run: this start has launched only once its own line
  // is added, else a link sent at once could find no instance and start one.
  void start_app() {
    const size_t launched = count("---- app launched ----");
    app_.emplace(std::vector<std::string>{test_support::kGlimaraBinary.string()}, home() / "app.txt");
    ASSERT_TRUE(test_support::wait_until([&] { return count("---- app launched ----") > launched; }))
        << test_support::read_file(home() / "app.txt");
  }

  test_support::PrivateXServer x_{"1280x800x24"};
  test_support::EnvGuard env_{"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME",
                              "XDG_RUNTIME_DIR"};
  test_support::TempDir dir_{"history-journal"};
  std::optional<Child> app_;
};

TEST_F(HistoryJournal, ShotsOfTheJournalShowAfterTheIndexWasTouchedOrRestoredFromACopy) {
  for (const bool restored : {false, true}) {
    SCOPED_TRACE(restored ? "the folder copied back from a backup" : "the index touched");
    fs::remove_all(shots());
    const std::vector<fs::path> today = long_history_and_shots_of_today(7);
    const fs::path index = shots() / ScreenshotLibrary::kIndexName;
    if (restored) {
      const fs::path backup = home() / "backup";
      run("cp -a " + quoted(shots()) + " " + quoted(backup));
      fs::remove_all(shots());
      run("cp -a " + quoted(backup) + " " + quoted(shots()));
      fs::remove_all(backup);
    } else {
      run("touch -m " + quoted(index));
    }

    start_app();
    ASSERT_EQ(test_support::run_tool({test_support::kGlimaraBinary.string(), "glimara://open-history"},
                                     home() / "second.txt")
                  .first,
              0);
    // The newest rows are those shots: History asks their thumbnails.
    for (const fs::path& p : today) {
      EXPECT_TRUE(test_support::wait_until(
          [&] { return count("opening: history-thumbnail " + p.string() + ": thumbnail ") >= 1; }, 2min))
          << p << " is not in History\n"
          << log_text();
    }
    // Left alone, the program writes them into the index.
    EXPECT_TRUE(test_support::wait_until(
        [&] { return !fs::exists(shots() / ScreenshotLibrary::kJournalName); }, 2min))
        << "the journal stays beside the index";
    auto alone = orvel_app::history::parse_shot_index(*orvel_core::files::read_all(index));
    ASSERT_TRUE(alone.has_value());
    for (size_t i = 0; i < today.size(); ++i)
      EXPECT_EQ(alone->at(today.size() - 1 - i).path, today[i]) << "the index alone lists the shot";
    ::kill(app_->pid(), SIGTERM);
    app_->wait();
    app_.reset();
  }
}

// A burst of capture links with History open, past a full journal: the
// program folds the journal while the captures go on, another program
// reading the history lists every shot saved, and once the program has
// paused the index alone holds them all.
TEST_F(HistoryJournal, ABurstOfCapturesPastAFullJournalAllReachTheIndex) {
  (void)long_history_and_shots_of_today(0);
  const fs::path index = shots() / ScreenshotLibrary::kIndexName;
  const size_t old_entries =
      orvel_app::history::parse_shot_index(*orvel_core::files::read_all(index))->size();
  std::set<fs::path> old_files;
  for (const auto& e : fs::directory_iterator(shots())) old_files.insert(e.path());
  const auto new_pngs = [&] {
    std::set<fs::path> found;
    for (const auto& e : fs::directory_iterator(shots()))
      if (e.path().extension() == ".png" && !old_files.contains(e.path())) found.insert(e.path());
    return found;
  };
  start_app();
  auto open = [&](const std::string& link) {
    ASSERT_EQ(
        test_support::run_tool({test_support::kGlimaraBinary.string(), link}, home() / "second.txt").first, 0)
        << link;
  };
  // History read the index: the program knows it, as after any look at it.
  open("glimara://open-history");
  ASSERT_TRUE(test_support::wait_until(
      [&] { return count("opening: history-thumbnail " + shots().string()) >= 1; }, 2min))
      << log_text();

  const size_t burst = ScreenshotLibrary::kJournalMost + 16;
  for (size_t i = 0; i < burst; ++i) open("glimara://capture-fullscreen?action=save");
  ASSERT_TRUE(test_support::wait_until([&] { return new_pngs().size() >= burst; }, 4min))
      << new_pngs().size() << " of " << burst << " shots saved\n"
      << log_text();
  const std::set<fs::path> saved = new_pngs();
  // This test is the other program: it reads the folder under a name of
  // its own.
  const fs::path elsewhere = home() / "other-view";
  fs::create_directory_symlink(shots(), elsewhere);
  const auto missing_from = [&](const std::vector<ShotEntry>& listed, const fs::path& folder) {
    std::set<fs::path> names;
    for (const ShotEntry& e : listed) names.insert(shots() / e.path.lexically_relative(folder));
    size_t missing = 0;
    for (const fs::path& p : saved) missing += names.contains(p) ? 0 : 1;
    return missing;
  };
  EXPECT_TRUE(test_support::wait_until(
      [&] { return missing_from(ScreenshotLibrary::read(elsewhere, 30).entries(), shots()) == 0; }, 2min))
      << missing_from(ScreenshotLibrary::read(elsewhere, 30).entries(), shots()) << " shots not listed";
  EXPECT_TRUE(
      test_support::wait_until([&] { return !fs::exists(shots() / ScreenshotLibrary::kJournalName); }, 2min))
      << "the journal stays beside the index";
  // A capture that found the history busy with another one's write has its
  // shot noted beside the index, where readers list it, until it gets the
  // lock: the index alone holds that shot a moment later. The program has
  // paused once nothing waits there and the index holds every shot.
  const fs::path waiting = shots() / ScreenshotLibrary::kWaitingName;
  std::optional<std::vector<ShotEntry>> alone;
  EXPECT_TRUE(test_support::wait_until(
      [&] {
        auto read = orvel_app::history::parse_shot_index(orvel_core::files::read_all(index).value_or(""));
        if (!read) return false;
        alone = std::move(*read);
        return !fs::exists(waiting) && missing_from(*alone, shots()) == 0;
      },
      2min))
      << (fs::exists(waiting) ? "a shot still waits beside the index" : "the index alone lacks shots");
  ASSERT_TRUE(alone.has_value());
  EXPECT_EQ(missing_from(*alone, shots()), 0u) << "shots the index alone lacks";
  // And every entry it had, each shot once: a capture whose save waited on
  // the folder under load must not leave a second file of it.
  std::string extra;
  std::set<fs::path> listed;
  for (const ShotEntry& e : *alone) {
    const bool twice = !listed.insert(e.path).second;
    if (twice || (!saved.contains(e.path) && !old_files.contains(e.path)))
      extra += "\n  " + e.path.string() + (twice ? " twice" : fs::exists(e.path) ? " unknown" : " missing");
  }
  EXPECT_EQ(alone->size(), saved.size() + old_entries) << "listed twice or not a shot of the burst:" << extra;
}

}  // namespace
