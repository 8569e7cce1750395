#include "app/history/library.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <thread>

#include "app/history/library_lock.hpp"
#include "app/history/library_text.hpp"
#include "app/screenshot/pipeline.hpp"
#include "core/files.hpp"
#include "support/app_process.hpp"
#include "support/foreign_lock.hpp"
#include "support/small_disk.hpp"

namespace fs = std::filesystem;
using orvel_app::history::ScreenshotLibrary;
using orvel_app::history::ShotEntry;
using orvel_core::ShotMode;

namespace {

uint64_t now_unix() {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<seconds>(system_clock::now().time_since_epoch()).count());
}

class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("glimara-history-" + std::to_string(std::random_device{}()));
    dir_ = root_ / "shots";
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path make_file(const fs::path& p, std::string_view bytes = "png") {
    std::ofstream(p) << bytes;
    return p;
  }
  ShotEntry entry(const std::string& name, uint64_t created = now_unix()) {
    return ShotEntry{make_file(dir_ / name), created, 100, 50, ShotMode::Area, {}, false};
  }
  std::string index_text() {
    return orvel_core::files::read_all(dir_ / ".orvel-shots.json").value_or("<none>");
  }
  void write_index(std::string_view text) {
    ASSERT_FALSE(orvel_core::files::write_atomic(dir_ / ".orvel-shots.json", text));
  }

  // A history past the size at which new shots go to its journal: entries
  // newest first, their files hard links to one picture.
  std::vector<ShotEntry> long_history_entries() {
    const fs::path picture = make_file(dir_ / "picture.png");
    std::vector<ShotEntry> entries;
    const uint64_t now = now_unix();
    const std::string padding(160, 'x');
    for (int i = 0; static_cast<uint64_t>(i) * 200 < ScreenshotLibrary::kJournalFromBytes * 3 / 2; ++i) {
      const fs::path p = dir_ / ("shot " + padding + std::to_string(i) + ".png");
      fs::create_hard_link(picture, p);
      entries.push_back({p, now - 100 - uint64_t(i), 1280, 800, ShotMode::Area,
                         orvel_capture::CaptureRect{1, 2, 1280, 800}, false});
    }
    return entries;
  }

  fs::path root_;
  fs::path dir_;
};

TEST_F(LibraryTest, RecordCreatesIndexNewestFirstInExactLayout) {
  auto lib = ScreenshotLibrary::open(dir_, 30);
  EXPECT_TRUE(lib.list().empty());
  EXPECT_FALSE(fs::exists(dir_ / ".orvel-shots.json"));

  ShotEntry a = entry("a.png", 1'900'000'000);
  a.capture_rect = orvel_capture::CaptureRect{1, 2.5, 100, 50};
  ASSERT_TRUE(lib.record(a));
  ShotEntry b = entry("b.png");
  b.mode = ShotMode::Display;
  b.baked = true;
  ASSERT_TRUE(ScreenshotLibrary::open(dir_, 30).record(b));

  auto listed = ScreenshotLibrary::open(dir_, 30).list();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0], b);
  EXPECT_EQ(listed[1], a);

  const std::string text = index_text();
  const std::string expected_a = "  {\n    \"path\": \"" + a.path.string() +
                                 "\",\n    \"created_unix\": 1900000000,\n    \"width\": 100,\n"
                                 "    \"height\": 50,\n    \"mode\": \"area\",\n    \"capture_rect\": {\n"
                                 "      \"x\": 1.0,\n      \"y\": 2.5,\n      \"width\": 100.0,\n"
                                 "      \"height\": 50.0\n    },\n    \"baked\": false\n  }\n]";
  EXPECT_TRUE(text.starts_with("[\n  {\n    \"path\": \"" + b.path.string())) << text;
  EXPECT_TRUE(text.ends_with(expected_a)) << text;
  EXPECT_NE(text.find("\"capture_rect\": null,\n    \"baked\": true"), std::string::npos) << text;
}

TEST_F(LibraryTest, ReadingAcceptsLenientFormsAndRejectsWholeFileOnAnyFault) {
  const std::string p = (dir_ / "x.png").string();
  make_file(p);
  struct Case {
    std::string body;
    size_t entries;
  };
  const std::vector<Case> cases = {
      {R"([{"extra": [1], "height": 2, "width": 1, "created_unix": 5, "path": "P"}])", 1},
      {R"([["P", 5, 1, 2, "window", [0, 0, 100, 50], true]])", 1},
      {R"([{"path": "P", "created_unix": 5, "width": 1, "height": 2, "capture_rect": [0, 0, 100, 50]}])", 1},
      {R"([{"path": "P", "created_unix": 5, "width": 1, "height": 2}, {"path": "P", "created_unix": 5, "height": 2}])",
       0},
      {R"([{"path": "P", "created_unix": 5, "width": 1, "height": 2, "capture_rect": {"x": 0, "width": 1, "height": 1}}])",
       0},
      {R"([{"path": "P", "created_unix": 5, "width": 1, "height": 2, "mode": "Display"}])", 0},
      {R"([{"path": "P", "created_unix": 5, "width": 4294967296, "height": 2}])", 0},
      {R"([{"path": "P", "path": "P", "created_unix": 5, "width": 1, "height": 2}])", 0},
      {R"([{"path": "P", "created_unix": 5, "width": 1, "height": 2}] x)", 0},
      {"not json", 0},
  };
  for (const Case& c : cases) {
    std::string body = c.body;
    for (size_t at; (at = body.find("\"P\"")) != std::string::npos;) body.replace(at, 3, "\"" + p + "\"");
    write_index(body);
    auto lib = ScreenshotLibrary::read(dir_, 30);
    EXPECT_EQ(lib.entries().size(), c.entries) << c.body;
  }
  write_index(R"([{"path": ")" + p +
              R"(", "created_unix": 5, "width": 1, "height": 2, "capture_rect": [0, 0, 100, 50]}])");
  const ShotEntry e = ScreenshotLibrary::read(dir_, 30).entries().at(0);
  EXPECT_EQ(e.mode, ShotMode::Display);
  EXPECT_FALSE(e.baked);
  EXPECT_EQ(e.capture_rect, (orvel_capture::CaptureRect{0, 0, 100, 50}));
}

TEST_F(LibraryTest, PruneDropsExpiredAndMissingButKeepsFiles) {
  const uint64_t day = 86'400;
  ShotEntry old = entry("old.png", now_unix() - 31 * day);
  ShotEntry gone = entry("gone.png");
  ShotEntry fresh = entry("fresh.png");
  {
    auto lib = ScreenshotLibrary::read(dir_, 30);
    ASSERT_TRUE(lib.record(old));
    ASSERT_TRUE(lib.record(gone));
  }
  auto lib = ScreenshotLibrary::read(dir_, 30);
  ASSERT_EQ(lib.entries().size(), 1u);  // the old one went at the second record
  EXPECT_TRUE(fs::exists(old.path));

  ASSERT_TRUE(lib.record(fresh));
  fs::remove(gone.path);
  const std::string before = index_text();
  auto head = ScreenshotLibrary::read(dir_, 30).list_head_existing(5);
  ASSERT_EQ(head.size(), 1u);
  EXPECT_EQ(head[0].path, fresh.path);
  EXPECT_EQ(index_text(), before);  // list_head_existing writes nothing

  auto latest = ScreenshotLibrary::read(dir_, 30).restore_latest();
  ASSERT_TRUE(latest);
  EXPECT_EQ(latest->path, fresh.path);
  EXPECT_EQ(ScreenshotLibrary::read(dir_, 30).entries().size(), 1u);  // rewritten without the gone file
  EXPECT_TRUE(ScreenshotLibrary::read(dir_, 30).list_head_existing(0).empty());

  // Zero days: everything recorded before this second has expired.
  ShotEntry past = entry("past.png", now_unix() - 5);
  auto zero = ScreenshotLibrary::read(dir_, 0);
  ASSERT_TRUE(zero.record(past));
  for (const ShotEntry& e : zero.list()) EXPECT_NE(e.path, past.path);
  EXPECT_TRUE(fs::exists(past.path));
}

TEST_F(LibraryTest, UpdateEntryMatchesByComponentsAndWritesOnlyWhenFound) {
  ShotEntry a = entry("a.png");
  a.capture_rect = orvel_capture::CaptureRect{0, 0, 10, 10};
  auto lib = ScreenshotLibrary::read(dir_, 30);
  ASSERT_TRUE(lib.record(a));
  const auto stamp = fs::last_write_time(dir_ / ".orvel-shots.json");
  ASSERT_TRUE(lib.update_entry(dir_ / "nope.png", 1, 1, true));
  EXPECT_EQ(fs::last_write_time(dir_ / ".orvel-shots.json"), stamp);

  ASSERT_TRUE(lib.update_entry(dir_ / "." / "a.png", 640, 480, true));
  const ShotEntry got = ScreenshotLibrary::read(dir_, 30).entries().at(0);
  EXPECT_EQ(got.width, 640u);
  EXPECT_EQ(got.height, 480u);
  EXPECT_TRUE(got.baked);
  EXPECT_FALSE(got.capture_rect);
}

TEST_F(LibraryTest, DeleteManyRemovesOnlyListedRegularFilesInsideTheFolder) {
  ShotEntry a = entry("a.png");
  ShotEntry b = entry("b.png");
  ShotEntry c = entry("c.png");
  const fs::path outside = make_file(root_ / "outside.png");
  const fs::path unlisted = make_file(dir_ / "unlisted.png");
  const fs::path link = dir_ / "link.png";
  fs::create_symlink(outside, link);
  ShotEntry out{outside, now_unix(), 1, 1, ShotMode::Area, {}, false};
  ShotEntry via_link{link, now_unix(), 1, 1, ShotMode::Area, {}, false};
  auto lib = ScreenshotLibrary::read(dir_, 30);
  for (const ShotEntry& e : {a, b, c, out, via_link}) ASSERT_TRUE(lib.record(e));

  EXPECT_EQ(lib.delete_many({}), 0u);
  const std::string before = index_text();
  EXPECT_EQ(lib.delete_many({unlisted}), 0u);
  EXPECT_TRUE(fs::exists(unlisted));  // not an entry: never deleted
  EXPECT_EQ(index_text(), before);

  EXPECT_EQ(lib.delete_many({a.path, a.path, c.path, out.path, link}), 4u);
  EXPECT_FALSE(fs::exists(a.path));
  EXPECT_FALSE(fs::exists(c.path));
  EXPECT_TRUE(fs::exists(outside));  // outside the folder, and not through the link either
  EXPECT_TRUE(fs::is_symlink(link));
  auto left = ScreenshotLibrary::read(dir_, 30).entries();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].path, b.path);
}

TEST_F(LibraryTest, ClearDeletesListedFilesAndWritesEmptyArray) {
  auto lib = ScreenshotLibrary::read(dir_, 30);
  ASSERT_TRUE(lib.clear());
  EXPECT_FALSE(fs::exists(dir_ / ".orvel-shots.json"));
  ShotEntry a = entry("a.png");
  const fs::path outside = make_file(root_ / "keep.png");
  ASSERT_TRUE(lib.record(a));
  ASSERT_TRUE(lib.record(ShotEntry{outside, now_unix(), 1, 1, ShotMode::Area, {}, false}));
  ASSERT_TRUE(lib.clear());
  EXPECT_FALSE(fs::exists(a.path));
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_EQ(index_text(), "[]");
}

TEST_F(LibraryTest, InvalidIndexIsBackedUpBeforeTheFirstWrite) {
  write_index("[{\"path\": broken");
  auto lib = ScreenshotLibrary::open(dir_, 30);
  EXPECT_TRUE(lib.entries().empty());
  EXPECT_FALSE(fs::exists(dir_ / ".orvel-shots.json.bak"));  // reading alone touches nothing
  ASSERT_TRUE(lib.record(entry("a.png")));
  EXPECT_EQ(orvel_core::files::read_all(dir_ / ".orvel-shots.json.bak").value_or(""), "[{\"path\": broken");
  EXPECT_EQ(ScreenshotLibrary::read(dir_, 30).entries().size(), 1u);
  // A good index is never copied.
  ASSERT_TRUE(ScreenshotLibrary::read(dir_, 30).record(entry("b.png")));
  EXPECT_EQ(orvel_core::files::read_all(dir_ / ".orvel-shots.json.bak").value_or(""), "[{\"path\": broken");
}

TEST_F(LibraryTest, UnreadableIndexIsKeptBesideTheNewOne) {
  // An index in place that cannot be read as a file (a folder here: the tests
  // run with rights that read any plain file) is moved aside whole.
  fs::create_directories(dir_ / ".orvel-shots.json");
  make_file(dir_ / ".orvel-shots.json" / "left-there", "x");
  auto lib = ScreenshotLibrary::open(dir_, 30);
  EXPECT_TRUE(lib.entries().empty());
  ASSERT_TRUE(lib.record(entry("a.png")));
  EXPECT_EQ(ScreenshotLibrary::read(dir_, 30).entries().size(), 1u);
  EXPECT_TRUE(fs::exists(dir_ / ".orvel-shots.json.bak" / "left-there"));
}

// An index that is a symbolic link to a file of the user's (planted in a
// shared screenshots folder) is a damaged index: the user's file is neither
// read into the history, overwritten, nor copied into the folder.
TEST_F(LibraryTest, AnIndexThatIsALinkNeverReachesItsTarget) {
  const fs::path secret = make_file(root_ / "notes.txt", "the user's own words");
  fs::create_symlink(secret, dir_ / ".orvel-shots.json");
  auto lib = ScreenshotLibrary::open(dir_, 30);
  EXPECT_TRUE(lib.entries().empty());
  ASSERT_TRUE(lib.record(entry("a.png")));
  EXPECT_EQ(orvel_core::files::read_all(secret).value_or(""), "the user's own words");
  EXPECT_FALSE(fs::is_symlink(dir_ / ".orvel-shots.json"));
  EXPECT_EQ(ScreenshotLibrary::read(dir_, 30).entries().size(), 1u);
  for (const auto& e : fs::directory_iterator(dir_)) {
    if (e.is_symlink()) continue;  // the link itself, moved aside
    EXPECT_EQ(orvel_core::files::read_all(e.path()).value_or("").find("the user's own words"),
              std::string::npos)
        << e.path();
  }
}

// Captures saved at the same moment, as a burst of capture links gives, each
// go through the pipeline's history on a thread of their own; half of them
// run in a second process.
TEST_F(LibraryTest, CapturesSavedAtOnceAllKeepTheirEntries) {
  // A short history, and a long one whose shots go to its journal, or into
  // the index with it for those that waited for the lock.
  for (const bool long_history : {false, true}) {
    SCOPED_TRACE(long_history ? "a long history" : "a short history");
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    std::vector<ShotEntry> before;
    if (long_history) {
      before = long_history_entries();
      write_index(*orvel_app::history::serialize_shot_index(before));
      (void)ScreenshotLibrary::read(dir_, 30).entries();  // known to both processes
    }
    const int per_process = long_history ? 40 : 20;  // the long one past a full journal
    std::vector<fs::path> files;
    for (int i = 0; i < 2 * per_process; ++i)
      files.push_back(make_file(dir_ / ("shot-" + std::to_string(i) + ".png")));
    auto save_half = [&](int first) {
      std::vector<std::thread> threads;
      for (int i = first; i < first + per_process; ++i) {
        threads.emplace_back([&, i] {
          orvel_app::screenshot::LibraryHistory().record(
              dir_, 30, {files[static_cast<size_t>(i)], now_unix(), 100, 50, ShotMode::Area, std::nullopt});
        });
      }
      for (auto& t : threads) t.join();
    };
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      save_half(per_process);
      ::_exit(0);
    }
    save_half(0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    std::multiset<fs::path> listed;
    const auto library = ScreenshotLibrary::read(dir_, 30);
    for (const ShotEntry& e : library.entries()) listed.insert(e.path);
    EXPECT_EQ(listed.size(), files.size() + before.size());
    for (const fs::path& f : files) EXPECT_EQ(listed.count(f), 1u) << f;
    if (long_history) {
      EXPECT_EQ(library.entries().back(), before.back());
    }
  }
}

TEST_F(LibraryTest, ADamagedIndexSurvivesQuickCapturesAsABackupByteForByte) {
  const std::string damaged = "[{\"path\": \"/home/u/Pictures/a.png\", \"created_unix\": 17\x01 cut off";
  write_index(damaged);
  // Two captures at once find the damaged index: one copy of it is kept,
  // and both captures are in the new one.
  std::thread first([&] {
    orvel_app::screenshot::LibraryHistory().record(
        dir_, 30, {make_file(dir_ / "1.png"), now_unix(), 1, 1, ShotMode::Area, {}});
  });
  std::thread second([&] {
    orvel_app::screenshot::LibraryHistory().record(
        dir_, 30, {make_file(dir_ / "2.png"), now_unix(), 1, 1, ShotMode::Area, {}});
  });
  first.join();
  second.join();
  EXPECT_EQ(orvel_core::files::read_all(dir_ / ".orvel-shots.json.bak").value_or(""), damaged);
  EXPECT_FALSE(fs::exists(dir_ / ".orvel-shots.json.bak.2")) << "a good index was backed up";
  EXPECT_EQ(ScreenshotLibrary::read(dir_, 30).entries().size(), 2u) << index_text();

  // Damaged again later: the first backup stays, the new one is numbered.
  const std::string again = "not json at all";
  write_index(again);
  ASSERT_TRUE(ScreenshotLibrary::read(dir_, 30).record(entry("3.png")));
  EXPECT_EQ(orvel_core::files::read_all(dir_ / ".orvel-shots.json.bak").value_or(""), damaged);
  EXPECT_EQ(orvel_core::files::read_all(dir_ / ".orvel-shots.json.bak.2").value_or(""), again);
}

TEST_F(LibraryTest, PathThatIsNotUtf8IsAnErrorAndLeavesTheFile) {
  auto lib = ScreenshotLibrary::read(dir_, 30);
  ASSERT_TRUE(lib.record(entry("a.png")));
  const std::string before = index_text();
  ShotEntry bad = entry(std::string("bad\xff.png"));
  auto result = lib.record(bad);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), std::errc::illegal_byte_sequence);
  EXPECT_EQ(index_text(), before);
}

TEST_F(LibraryTest, WriteFailureIsReported) {
  // A "folder" that is a plain file cannot hold the index.
  const fs::path not_a_folder = make_file(root_ / "plain");
  auto lib = ScreenshotLibrary::read(not_a_folder, 30);
  EXPECT_FALSE(lib.record(entry("a.png")));
  EXPECT_EQ(lib.entries().size(), 1u);  // the change stays in memory
}

}  // namespace

namespace {

bool eventually(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace

// A program that quits while it still waits for the lock (the holder keeps
// writing, so the wait goes on; the quit's watchdog ends the process) has
// its entry written down already: the next program writes it in.
TEST_F(LibraryTest, AnEntryIsWrittenDownBeforeItsSaveWaitsForTheLock) {
  write_index("[]");
  test_support::ForeignHistoryLock lock(dir_);
  ASSERT_TRUE(lock.held());
  const ShotEntry waiting = entry("quit.png");
  const pid_t child = ::fork();
  if (child == 0) {
    (void)ScreenshotLibrary::read(dir_, 30).record(waiting);
    ::_exit(0);
  }
  ASSERT_GT(child, 0);
  const fs::path note = dir_ / ScreenshotLibrary::kWaitingName;
  int turn = 0;
  const bool noted = eventually([&] {
    write_index(++turn % 2 ? "[ ]" : "[]");  // the holder is getting through
    auto text = orvel_core::files::read_all(note);
    return text && text->find("quit.png") != std::string::npos;
  });
  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status)) << "the save was still waiting when the program ended";
  ASSERT_TRUE(noted) << "the entry is on disk while its save waits";
  lock.let_go();

  auto listed = ScreenshotLibrary::open(dir_, 30).entries();
  ASSERT_EQ(listed.size(), 1u) << index_text();
  EXPECT_EQ(listed[0], waiting);
  EXPECT_FALSE(fs::exists(note));
  // A save that finds the lock free leaves no note behind, and one whose
  // wait ends in the lock writes its entry once.
  ASSERT_TRUE(ScreenshotLibrary::read(dir_, 30).record(entry("free.png")));
  EXPECT_FALSE(fs::exists(note));
  EXPECT_EQ(ScreenshotLibrary::read(dir_, 30).entries().size(), 2u) << index_text();
}

// Captures of one program that wait for the lock at the same moment each
// note their entry beside the index: none replaces another's note.
TEST_F(LibraryTest, CapturesWaitingAtOnceAllKeepTheirNotes) {
  constexpr int kCaptures = 16;
  std::vector<ShotEntry> entries;
  for (int i = 0; i < kCaptures; ++i) entries.push_back(entry("burst-" + std::to_string(i) + ".png"));
  std::vector<std::thread> captures;
  for (const ShotEntry& e : entries)
    captures.emplace_back([this, e] { orvel_app::history::detail::write_waiting(dir_, {e}); });
  for (std::thread& t : captures) t.join();
  const std::vector<ShotEntry> noted = orvel_app::history::detail::read_waiting(dir_);
  EXPECT_EQ(noted.size(), entries.size());
  for (const ShotEntry& e : entries)
    EXPECT_NE(std::find(noted.begin(), noted.end(), e), noted.end()) << e.path << " lost its note";
}

// A program that ends while another holds the history does not take its
// waiting entry with it: the entry is written down beside the index, the
// next program that reads the history shows it and writes it in, once.
TEST_F(LibraryTest, AnEntryWaitingForTheLockOutlivesItsProgram) {
  ASSERT_TRUE(ScreenshotLibrary::open(dir_, 30).record(entry("before.png", now_unix() - 10)));
  test_support::ForeignHistoryLock lock(dir_);
  ASSERT_TRUE(lock.held());
  const ShotEntry waiting = entry("waiting.png");
  const pid_t child = ::fork();
  if (child == 0) {
    // Saved while the lock is held, then the program quits.
    auto r = ScreenshotLibrary::open(dir_, 30).record(waiting);
    ::_exit(!r && r.error() == std::errc::device_or_resource_busy ? 0 : 1);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the save found the history held";
  EXPECT_EQ(index_text().find("waiting.png"), std::string::npos);

  // Read while the lock is still held: shown, not written.
  auto seen = ScreenshotLibrary::open(dir_, 30).entries();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].path, waiting.path);
  lock.let_go();

  // The next start: the first read that gets the lock writes it in.
  auto listed = ScreenshotLibrary::open(dir_, 30).entries();
  ASSERT_EQ(listed.size(), 2u) << index_text();
  EXPECT_EQ(listed[0], waiting);
  EXPECT_EQ(listed[1].path, dir_ / "before.png");
  EXPECT_NE(index_text().find("waiting.png"), std::string::npos) << "written to the index";
  EXPECT_FALSE(fs::exists(dir_ / ScreenshotLibrary::kWaitingName)) << "the note goes once written";
  ASSERT_TRUE(ScreenshotLibrary::open(dir_, 30).record(entry("after.png")));
  EXPECT_EQ(ScreenshotLibrary::read(dir_, 30).entries().size(), 3u) << "written once: " << index_text();
}

// A second program holds the lock and never lets go within the wait: the
// changes give up with "busy" instead of waiting for ever, every library read
// in this process shows them, and they are written once the lock is free.
// Nothing the other program wrote meanwhile is lost.
TEST_F(LibraryTest, ChangesThatFindTheHistoryHeldWaitInTheProcessAndAreWrittenLater) {
  ASSERT_TRUE(ScreenshotLibrary::open(dir_, 30).record(entry("before.png", now_unix() - 10)));
  test_support::ForeignHistoryLock lock(dir_);
  ASSERT_TRUE(lock.held());

  const ShotEntry waiting = entry("waiting.png");
  orvel_app::screenshot::LibraryHistory history;
  history.record(dir_, 30, {waiting.path, waiting.created_unix, 100, 50, ShotMode::Area, std::nullopt});
  EXPECT_TRUE(history.waiting());
  auto updated = ScreenshotLibrary::read(dir_, 30).update_entry(waiting.path, 200, 100, true);
  ASSERT_FALSE(updated);
  EXPECT_EQ(updated.error(), std::errc::device_or_resource_busy);
  const auto deleted = ScreenshotLibrary::read(dir_, 30).delete_many({dir_ / "before.png"});
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error(), std::errc::device_or_resource_busy);
  EXPECT_TRUE(fs::exists(dir_ / "before.png")) << "nothing is deleted past the lock";

  // Shown here at once, newest first, with its update; the file has neither.
  auto seen = ScreenshotLibrary::read(dir_, 30).entries();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].path, waiting.path);
  EXPECT_EQ(seen[0].width, 200u);
  EXPECT_TRUE(seen[0].baked);
  EXPECT_EQ(index_text().find("waiting.png"), std::string::npos);

  // The other program writes an entry of its own before it lets go.
  const fs::path theirs = make_file(dir_ / "theirs.png");
  write_index(R"([{"path": ")" + theirs.string() + R"(", "created_unix": )" +
              std::to_string(waiting.created_unix - 5) + R"(, "width": 1, "height": 1}])");
  lock.let_go();
  ASSERT_TRUE(eventually([&] { return index_text().find("waiting.png") != std::string::npos; }))
      << index_text();
  auto written = ScreenshotLibrary::read(dir_, 30).entries();
  ASSERT_EQ(written.size(), 2u) << index_text();
  EXPECT_EQ(written[0].path, waiting.path);
  EXPECT_EQ(written[0].width, 200u);
  EXPECT_TRUE(written[0].baked);
  EXPECT_EQ(written[1].path, theirs);

  // Written once: the next record adds only itself.
  ASSERT_TRUE(ScreenshotLibrary::read(dir_, 30).record(entry("after.png")));
  EXPECT_EQ(ScreenshotLibrary::read(dir_, 30).entries().size(), 3u) << index_text();
}

// The writer that waits for the lock ends once what waited is written; a
// later change that finds the history held again gets a writer again, and
// its updates of one entry reach the index in the order they were made.
TEST_F(LibraryTest, ChangesHeldUpAgainAfterTheWriterEndedAreWrittenInOrder) {
  const ShotEntry shot = entry("shot.png");
  {
    test_support::ForeignHistoryLock lock(dir_);
    ASSERT_TRUE(lock.held());
    orvel_app::screenshot::LibraryHistory history;
    history.record(dir_, 30, {shot.path, shot.created_unix, 100, 50, ShotMode::Area, std::nullopt});
    ASSERT_TRUE(history.waiting());
    lock.let_go();
    ASSERT_TRUE(eventually([&] { return index_text().find("shot.png") != std::string::npos; }))
        << index_text();
  }
  test_support::ForeignHistoryLock lock(dir_);
  ASSERT_TRUE(lock.held());
  const std::pair<uint32_t, bool> updates[] = {{200, true}, {300, false}, {400, true}};
  for (const auto& [width, baked] : updates) {
    const auto updated = ScreenshotLibrary::read(dir_, 30).update_entry(shot.path, width, width / 2, baked);
    ASSERT_FALSE(updated);
    EXPECT_EQ(updated.error(), std::errc::device_or_resource_busy);
  }
  lock.let_go();
  ASSERT_TRUE(eventually([&] { return index_text().find("\"width\": 400,") != std::string::npos; }))
      << index_text();
  const auto written = ScreenshotLibrary::read(dir_, 30).entries();
  ASSERT_EQ(written.size(), 1u) << index_text();
  EXPECT_EQ(written[0].width, 400u);
  EXPECT_EQ(written[0].height, 200u);
  EXPECT_TRUE(written[0].baked);
}

namespace {

// A shot recorded into the index this process knows writes its entry before
// the others' bytes as they stand: the file must be exactly what writing
// the whole list would give, whatever went (expired entries, gone files
// among those looked at) and when another program rewrote the file between.
TEST_F(LibraryTest, RecordingOnTheKnownIndexWritesWhatAWholeWriteWould) {
  const uint64_t day = 86'400;
  struct Case {
    const char* name;
    std::function<void(std::vector<ShotEntry>& expected)> before;  // changes the folder, and what stays
  };
  const Case cases[] = {
      {"nothing goes", [](std::vector<ShotEntry>&) {}},
      {"an expired entry goes",
       [&](std::vector<ShotEntry>& expected) {
         // Written by another program: an entry recorded 40 days ago at the end.
         expected.push_back(entry("expired.png", now_unix() - 40 * day));
         write_index(*orvel_app::history::serialize_shot_index(expected));
         // Read once, so that it is known; then it expires at the record.
         (void)ScreenshotLibrary::read(dir_, 30).entries();
         expected.pop_back();
       }},
      {"a gone file among the first goes",
       [&](std::vector<ShotEntry>& expected) {
         fs::remove(expected[1].path);
         expected.erase(expected.begin() + 1);
       }},
      {"the file rewritten meanwhile is read whole",
       [&](std::vector<ShotEntry>& expected) {
         expected.insert(expected.begin(), entry("theirs.png"));
         std::string text = *orvel_app::history::serialize_shot_index(expected);
         write_index(text);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    std::vector<ShotEntry> expected;
    for (int i = 0; i < 5; ++i) {
      ShotEntry e = entry("shot-" + std::to_string(i) + ".png", now_unix() - 10 + i);
      e.capture_rect = orvel_capture::CaptureRect{1.5, 2, 300, 200};
      ASSERT_TRUE(ScreenshotLibrary::read(dir_, 30).record(e));
      expected.insert(expected.begin(), e);
    }
    c.before(expected);
    ShotEntry added = entry("added.png");
    added.mode = ShotMode::Window;
    ASSERT_TRUE(ScreenshotLibrary::read(dir_, 30).record(added));
    expected.insert(expected.begin(), added);
    EXPECT_EQ(index_text(), *orvel_app::history::serialize_shot_index(expected));
    // Read back by a reader that knows nothing of it.
    const auto parsed = orvel_app::history::parse_shot_index(index_text());
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(*parsed, expected);
    EXPECT_EQ(ScreenshotLibrary::read(dir_, 30).entries(), expected);
    // And once more on top of what was written so.
    ShotEntry next = entry("next.png");
    ASSERT_TRUE(ScreenshotLibrary::read(dir_, 30).record(next));
    expected.insert(expected.begin(), next);
    EXPECT_EQ(index_text(), *orvel_app::history::serialize_shot_index(expected));
  }
}

}  // namespace

namespace {

// A long history whose entries all keep their capture rectangle is thirteen
// values an entry: 100,000 of them (some 29 MB, within what the reader
// takes) are read as the history they are, not put aside as damaged.
TEST_F(LibraryTest, AHundredThousandEntriesWithTheirRectanglesAreReadAsTheyAre) {
  std::vector<ShotEntry> entries;
  const uint64_t now = now_unix();
  // A short folder of its own, not the test's: the index must stay within
  // the reader's 32 MiB however deep the temporary folder lies.
  for (int i = 0; i < 100'000; ++i) {
    ShotEntry e{fs::path("/p") / ("Glimara 2026-12-24 at " + std::to_string(100000 + i) + ".png"),
                now - uint64_t(i),
                1280,
                800,
                ShotMode::Area,
                orvel_capture::CaptureRect{100, 120, 1280, 800},
                false};
    entries.push_back(std::move(e));
  }
  write_index(*orvel_app::history::serialize_shot_index(entries));
  const auto library = ScreenshotLibrary::read(dir_, 30);
  ASSERT_EQ(library.entries().size(), entries.size());
  EXPECT_EQ(library.entries().back(), entries.back());
  ASSERT_TRUE(ScreenshotLibrary::read(dir_, 30).record(entry("new.png")));
  EXPECT_FALSE(fs::exists(dir_ / ".orvel-shots.json.bak"));
}

}  // namespace

namespace {

// A long history takes new shots in a journal beside its index, so a capture
// does not rewrite (and sync) the whole index: every reader, one that knew
// the index and one reading it afresh, sees them newest first, and a full
// journal is written into the index, which is then what a whole write gives.
// A journal left behind by a write that did not get to remove it is not read
// twice.
TEST_F(LibraryTest, ALongHistoryTakesNewShotsInItsJournalAndWritesThemInWhole) {
  // The folder under a second name is another program's view: a process
  // knows an index by its folder's name.
  const fs::path other = root_ / "other";
  fs::create_directory_symlink(dir_, other);
  // However slow the machine, the captures here count as one burst.
  ScreenshotLibrary::set_journal_quiet(std::chrono::hours(1));
  std::vector<ShotEntry> expected = long_history_entries();
  const uint64_t now = now_unix();
  // Thousands of entries: compared whole, reported by count and first difference.
  auto listed_as_expected = [&](const fs::path& folder) -> ::testing::AssertionResult {
    const auto listed = ScreenshotLibrary::read(folder, 30).entries();
    const auto [a, b] = std::mismatch(listed.begin(), listed.end(), expected.begin(), expected.end());
    if (a == listed.end() && b == expected.end()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << listed.size() << " entries listed, " << expected.size() << " expected; first difference at "
           << (a - listed.begin()) << ": " << (a == listed.end() ? "none" : a->path.string()) << " for "
           << (b == expected.end() ? "none" : b->path.string());
  };
  write_index(*orvel_app::history::serialize_shot_index(expected));
  const std::string written_whole = index_text();
  ASSERT_GE(written_whole.size(), ScreenshotLibrary::kJournalFromBytes);
  ASSERT_TRUE(listed_as_expected(dir_));  // known here from now on

  const fs::path journal = dir_ / ScreenshotLibrary::kJournalName;
  for (size_t i = 0; i + 1 < ScreenshotLibrary::kJournalMost; ++i) {
    ShotEntry e = entry("new-" + std::to_string(i) + ".png", now - 70 + i);
    ASSERT_TRUE(ScreenshotLibrary::read(i % 2 ? other : dir_, 30).record(e)) << i;
    expected.insert(expected.begin(), e);
    if (i % 16 == 0 || i + 2 == ScreenshotLibrary::kJournalMost) {
      SCOPED_TRACE(i);
      ASSERT_EQ(index_text().size(), written_whole.size()) << "the index is not rewritten";
      ASSERT_TRUE(fs::exists(journal));
      EXPECT_TRUE(listed_as_expected(dir_));
      EXPECT_TRUE(listed_as_expected(other));
    }
  }
  EXPECT_TRUE(index_text() == written_whole);
  const std::string full_journal = *orvel_core::files::read_all(journal);

  // One more fills the journal: it is folded into the index at once, off
  // the capture's way, though the captures never paused.
  ShotEntry last = entry("last.png", now);
  ASSERT_TRUE(ScreenshotLibrary::read(dir_, 30).record(last));
  expected.insert(expected.begin(), last);
  EXPECT_TRUE(listed_as_expected(other));
  ASSERT_TRUE(test_support::wait_until([&] { return !fs::exists(journal); })) << "the full journal stays";
  EXPECT_TRUE(index_text() == *orvel_app::history::serialize_shot_index(expected));

  // As if that write had ended before the journal went.
  ASSERT_FALSE(orvel_core::files::write_atomic(journal, full_journal));
  const fs::path fresh = root_ / "fresh";
  fs::create_directory_symlink(dir_, fresh);
  for (const fs::path& folder : {dir_, other, fresh}) {
    SCOPED_TRACE(folder.string());
    EXPECT_TRUE(listed_as_expected(folder));
  }
  // Any other change writes the index whole and leaves no journal.
  ASSERT_TRUE(ScreenshotLibrary::read(other, 30).update_entry(last.path, 640, 400, true));
  expected[0].width = 640;
  expected[0].height = 400;
  expected[0].baked = true;
  EXPECT_TRUE(index_text() == *orvel_app::history::serialize_shot_index(expected));
  EXPECT_FALSE(fs::exists(journal));
  EXPECT_TRUE(listed_as_expected(dir_));
}

}  // namespace

namespace {

// The first capture after a start finds a long index this process never
// read: it goes to the journal as every later one does, the index left as it
// is, and the pause writes it in. An index damaged at its end (a disk that
// filled, another program's half write) loses nothing either: the shot is
// kept, and the damaged text is put aside when the index is written.
TEST_F(LibraryTest, TheFirstCaptureOnALongIndexNeverReadHereGoesToTheJournal) {
  const fs::path journal = dir_ / ScreenshotLibrary::kJournalName;
  for (const bool damaged : {false, true}) {
    SCOPED_TRACE(damaged ? "damaged at its end" : "whole");
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    ScreenshotLibrary::set_journal_quiet(std::chrono::hours(1));  // folded when the test says
    std::vector<ShotEntry> expected = long_history_entries();
    std::string text = *orvel_app::history::serialize_shot_index(expected);
    if (damaged) text.resize(text.size() - 40);
    write_index(text);
    // Under a name of the folder this process has not met: as after a start.
    const fs::path fresh = root_ / (damaged ? "fresh-damaged" : "fresh");
    fs::create_directory_symlink(dir_, fresh);

    ShotEntry first = entry("first.png", now_unix());
    ASSERT_TRUE(ScreenshotLibrary::read(fresh, 30).record(first));
    EXPECT_TRUE(index_text() == text) << "the index is not rewritten";
    ASSERT_TRUE(fs::exists(journal));
    const std::vector<ShotEntry> listed = ScreenshotLibrary::read(fresh, 30).entries();
    ASSERT_FALSE(listed.empty());
    EXPECT_EQ(listed.front(), first);
    if (!damaged) {
      expected.insert(expected.begin(), first);
      EXPECT_EQ(listed.size(), expected.size());
    }

    ASSERT_TRUE(ScreenshotLibrary::fold_journal(fresh, 30));
    EXPECT_FALSE(fs::exists(journal));
    if (damaged) {
      EXPECT_TRUE(index_text() == *orvel_app::history::serialize_shot_index({first}));
      EXPECT_TRUE(*orvel_core::files::read_all(dir_ / ScreenshotLibrary::kBackupName) == text);
    } else {
      EXPECT_TRUE(index_text() == *orvel_app::history::serialize_shot_index(expected));
    }
  }
}

}  // namespace

namespace {

// Shots a long history keeps in its journal belong to the history whatever
// happens to the index's file meanwhile: touched, restored from a copy, or
// copied, touched and moved to another file system. A reader of the
// history lists them, the next capture keeps them, and once the captures
// pause the index alone holds every one, for a program that reads only it.
TEST_F(LibraryTest, JournaledShotsOutliveATouchedCopiedOrMovedIndex) {
  const fs::path index = dir_ / ScreenshotLibrary::kIndexName;
  const fs::path journal = dir_ / ScreenshotLibrary::kJournalName;
  const auto run = [](const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; };
  const auto quoted = [](const fs::path& p) { return "'" + p.string() + "'"; };
  // The tmpfs the last case moves the folder to.
  test_support::SmallDisk disk(root_ / "other-disk", "256m");
  struct Case {
    const char* name;
    std::function<void()> step;
  };
  const Case cases[] = {
      {"left alone", [] {}},
      {"index touched", [&] { run("touch -m " + quoted(index)); }},
      {"restored from a copy",
       [&] {
         run("cp -a " + quoted(dir_) + " " + quoted(root_ / "backup"));
         fs::remove_all(dir_);
         run("cp -a " + quoted(root_ / "backup") + " " + quoted(dir_));
         fs::remove_all(root_ / "backup");
       }},
      {"copied, touched and moved to another file system",
       [&] {
         const fs::path copy = root_ / "copy";
         run("cp -a " + quoted(dir_) + " " + quoted(copy));
         run("touch -m " + quoted(copy / ScreenshotLibrary::kIndexName));
         run("mv " + quoted(copy) + " " + quoted(disk.path() / "shots"));
         fs::remove_all(dir_);
         // The old folder's name leads to the new disk, as the entries name it.
         fs::create_directory_symlink(disk.path() / "shots", dir_);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string_view(c.name).find("file system") != std::string_view::npos && !disk.mounted())
      GTEST_SKIP() << "no tmpfs to move the history to: " << disk.why();
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    ScreenshotLibrary::set_journal_quiet(std::chrono::hours(1));  // folded when the test says
    std::vector<ShotEntry> expected = long_history_entries();
    write_index(*orvel_app::history::serialize_shot_index(expected));
    const std::string written_whole = index_text();
    (void)ScreenshotLibrary::read(dir_, 30).entries();  // known to the process, as after a capture
    const uint64_t now = now_unix();
    for (int i = 0; i < 7; ++i) {
      ShotEntry e = entry("today-" + std::to_string(i) + ".png", now - 50 + uint64_t(i));
      ASSERT_TRUE(ScreenshotLibrary::read(dir_, 30).record(e)) << i;
      expected.insert(expected.begin(), e);
    }
    ASSERT_TRUE(index_text() == written_whole) << "the shots went to the journal";
    ASSERT_TRUE(fs::exists(journal));

    c.step();
    const std::vector<ShotEntry> listed = ScreenshotLibrary::read(dir_, 30).entries();
    ASSERT_EQ(listed.size(), expected.size());
    EXPECT_TRUE(listed == expected);
    const std::vector<ShotEntry> head = ScreenshotLibrary::read(dir_, 30).list_head_existing(7);
    EXPECT_TRUE(head == std::vector<ShotEntry>(expected.begin(), expected.begin() + 7));

    // The next capture keeps them.
    ShotEntry next = entry("next.png", now);
    ASSERT_TRUE(ScreenshotLibrary::read(dir_, 30).record(next));
    expected.insert(expected.begin(), next);
    EXPECT_TRUE(ScreenshotLibrary::read(dir_, 30).entries() == expected);

    // A pause, and the index holds them all by itself.
    ScreenshotLibrary::set_journal_quiet(std::chrono::milliseconds(20));
    (void)ScreenshotLibrary::read(dir_, 30).entries();
    EXPECT_TRUE(test_support::wait_until([&] { return !fs::exists(journal); })) << "the journal stays";
    auto alone = orvel_app::history::parse_shot_index(index_text());
    ASSERT_TRUE(alone.has_value());
    ASSERT_EQ(alone->size(), expected.size());
    EXPECT_TRUE(*alone == expected);
    EXPECT_TRUE(ScreenshotLibrary::read(dir_, 30).entries() == expected);
  }
}

}  // namespace

namespace {

// The index as it was always read: one tree of the whole text, then each
// entry from it. A long index read entry by entry must refuse exactly what
// this refuses, with the same error.
std::string whole_tree_outcome(std::string_view text) {
  orvel_core::json::ParseOptions options;
  options.max_values = std::max<uint64_t>(options.max_values, (uint64_t{32} << 20) / 230 * 13 + 1024);
  auto root = orvel_core::json::parse(text, options);
  if (!root) return root.error().text();
  if (!root->is_array()) return orvel_core::json::invalid_type(*root, "a sequence").text();
  for (const orvel_core::json::Value& item : root->items())
    if (auto e = orvel_app::history::detail::read_entry(item); !e) return e.error().text();
  return "ok " + std::to_string(root->items().size());
}

// A long index damaged anywhere (an entry refused early or late, its text cut
// short, bytes after it, a syntax fault after a refused entry) is refused
// whole as it always was: nothing of it is listed, and once a capture is
// folded in the damaged text is kept aside byte for byte and the new index
// holds the capture alone.
TEST_F(LibraryTest, ADamagedLongIndexIsRefusedWholeWithTheErrorItAlwaysGave) {
  ScreenshotLibrary::set_journal_quiet(std::chrono::hours(1));  // folded when the test says
  const std::vector<ShotEntry> entries = long_history_entries();
  const std::string good = *orvel_app::history::serialize_shot_index(entries);
  const size_t middle = good.size() / 2;
  auto with = [&](size_t at, size_t length, std::string_view by) {
    std::string text = good;
    text.replace(at, length, by);
    return text;
  };
  const size_t early = good.find("\"width\": 1280");
  const size_t late = good.rfind("\"width\": 1280");
  struct Case {
    const char* name;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"an early entry's width is text", with(early + 9, 4, "\"1280\"")},
      {"a late entry lacks its width", with(late, 15, "")},
      {"cut in the middle", good.substr(0, middle)},
      {"bytes after the list", good + "\n]"},
      {"a refused entry, then a syntax fault", with(late, 0, "\"x\" ").replace(early + 9, 4, "-1")},
      {"a key twice", with(late, 0, "\"width\": 1, ")},
      {"an object, not a list", "{\"entries\": " + good + "}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dir_ / ScreenshotLibrary::kBackupName);
    fs::remove(dir_ / ScreenshotLibrary::kJournalName);
    write_index(c.text);
    const auto read = orvel_app::history::parse_shot_index(c.text);
    ASSERT_FALSE(read.has_value());
    const std::string whole = whole_tree_outcome(c.text);
    EXPECT_NE(whole.substr(0, 3), "ok ");
    EXPECT_EQ(read.error().text(), whole);
    EXPECT_TRUE(ScreenshotLibrary::read(dir_, 30).entries().empty());

    const ShotEntry shot = entry("after-damage.png");
    ASSERT_TRUE(ScreenshotLibrary::read(dir_, 30).record(shot));
    EXPECT_TRUE(ScreenshotLibrary::read(dir_, 30).entries() == std::vector<ShotEntry>{shot});
    ASSERT_TRUE(ScreenshotLibrary::fold_journal(dir_, 30));
    EXPECT_FALSE(fs::exists(dir_ / ScreenshotLibrary::kJournalName));
    EXPECT_TRUE(orvel_core::files::read_all(dir_ / ScreenshotLibrary::kBackupName).value_or("") == c.text);
    EXPECT_TRUE(index_text() == *orvel_app::history::serialize_shot_index({shot}));
  }
  // The same text undamaged is read whole.
  EXPECT_EQ(whole_tree_outcome(good), "ok " + std::to_string(entries.size()));
  ASSERT_TRUE(orvel_app::history::parse_shot_index(good).has_value());
  EXPECT_TRUE(*orvel_app::history::parse_shot_index(good) == entries);
}

}  // namespace

namespace {

// A burst of captures that never pauses, on a long history this process has
// not read (as after a start), fills the journal several times over: each
// full journal is folded into the index while the captures go on. A second
// process reading all along never misses a shot that was recorded before
// one it sees, finally sees every one, and once the captures pause the index
// alone holds them all.
TEST_F(LibraryTest, ABurstPastAFullJournalKeepsEveryShotForEveryReader) {
  ScreenshotLibrary::set_journal_quiet(std::chrono::hours(1));  // only a full journal is folded
  const std::vector<ShotEntry> before = long_history_entries();
  write_index(*orvel_app::history::serialize_shot_index(before));
  const fs::path journal = dir_ / ScreenshotLibrary::kJournalName;
  // Past the length at which even a fold that has to read the index first
  // runs, and past a few more full journals after it.
  const int burst = static_cast<int>(ScreenshotLibrary::kJournalMost) * 7;
  std::vector<ShotEntry> shots;
  const uint64_t now = now_unix();
  for (int i = 0; i < burst; ++i)
    shots.push_back(entry("burst-" + std::to_string(i) + ".png", now - 600 + i));
  const size_t index_bytes = index_text().size();

  // The reader: another process, the folder under a name of its own.
  const fs::path elsewhere = root_ / "reader-view";
  fs::create_directory_symlink(dir_, elsewhere);
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t reader = ::fork();
  ASSERT_GE(reader, 0);
  if (reader == 0) {
    ::close(report[0]);
    auto say = [&](const std::string& what, int code) {
      (void)!::write(report[1], what.data(), what.size());
      ::_exit(code);
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    size_t reads = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      const std::vector<ShotEntry> listed = ScreenshotLibrary::read(elsewhere, 30).entries();
      ++reads;
      // The shots seen are the first `seen` of the burst, newest first,
      // then the history as it was.
      const size_t seen = listed.size() >= before.size() ? listed.size() - before.size() : 0;
      if (listed.size() < before.size() || seen > shots.size())
        say("read " + std::to_string(reads) + ": " + std::to_string(listed.size()) + " entries", 1);
      for (size_t k = 0; k < seen; ++k)
        if (!(listed[k] == shots[seen - 1 - k]))
          say("read " + std::to_string(reads) + ": entry " + std::to_string(k) + " is " +
                  listed[k].path.filename().string() + " among " + std::to_string(seen) + " shots",
              1);
      if (!std::equal(before.begin(), before.end(), listed.begin() + static_cast<long>(seen)))
        say("read " + std::to_string(reads) + ": the history before the burst changed", 1);
      if (seen == shots.size()) say("ok after " + std::to_string(reads) + " reads", 0);
    }
    say("the burst never showed whole", 2);
  }
  ::close(report[1]);

  for (const ShotEntry& shot : shots)
    ASSERT_TRUE(ScreenshotLibrary::read(dir_, 30).record(shot)) << shot.path;
  std::string said;
  char buffer[512];
  for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;)
    said.append(buffer, static_cast<size_t>(n));
  ::close(report[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(reader, &status, 0), reader);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << said;

  // No pause came: a full journal was folded all the same, and what the
  // journal holds now is less than full.
  const auto journal_length = [&]() -> size_t {
    auto text = orvel_core::files::read_all(journal);
    if (!text) return 0;
    auto root = orvel_core::json::parse(*text);
    return root && root->find("entries") ? root->find("entries")->items().size() : SIZE_MAX;
  };
  EXPECT_TRUE(test_support::wait_until([&] { return journal_length() < ScreenshotLibrary::kJournalMost; }))
      << journal_length() << " shots in the journal";
  EXPECT_NE(index_text().size(), index_bytes);
  std::vector<ShotEntry> expected(shots.rbegin(), shots.rend());
  expected.insert(expected.end(), before.begin(), before.end());
  EXPECT_TRUE(ScreenshotLibrary::read(dir_, 30).entries() == expected);

  // The pause: the index alone holds every shot.
  ScreenshotLibrary::set_journal_quiet(std::chrono::milliseconds(20));
  (void)ScreenshotLibrary::read(dir_, 30).entries();
  ASSERT_TRUE(test_support::wait_until([&] { return !fs::exists(journal); })) << "the journal stays";
  EXPECT_TRUE(index_text() == *orvel_app::history::serialize_shot_index(expected));
}

}  // namespace

namespace {

// Another program holding the history when the journal is to be folded: the
// fold gives up without a trace (the index and the journal as they were, no
// file of its own left in the folder), every reader still lists every shot,
// a capture meanwhile waits as it always did, and once the lock is free the
// index alone holds them all.
TEST_F(LibraryTest, AFoldThatFindsTheHistoryHeldLeavesNoTraceAndGetsThroughLater) {
  ScreenshotLibrary::set_journal_quiet(std::chrono::hours(1));  // folded when the test says
  std::vector<ShotEntry> expected = long_history_entries();
  write_index(*orvel_app::history::serialize_shot_index(expected));
  (void)ScreenshotLibrary::read(dir_, 30).entries();  // known here, so the fold copies the index
  const uint64_t now = now_unix();
  for (size_t i = 0; i + 1 < ScreenshotLibrary::kJournalMost; ++i) {
    ShotEntry e = entry("journaled-" + std::to_string(i) + ".png", now - 100 + i);
    ASSERT_TRUE(ScreenshotLibrary::read(dir_, 30).record(e));
    expected.insert(expected.begin(), e);
  }
  const fs::path journal = dir_ / ScreenshotLibrary::kJournalName;
  const std::string index_before = index_text();
  const std::string journal_before = *orvel_core::files::read_all(journal);
  auto folder_names = [&] {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.insert(e.path().filename().string());
    return names;
  };
  const std::set<std::string> names_before = folder_names();

  test_support::ForeignHistoryLock other(dir_);
  ASSERT_TRUE(other.held());
  EXPECT_FALSE(ScreenshotLibrary::fold_journal(dir_, 30));
  EXPECT_TRUE(index_text() == index_before);
  EXPECT_TRUE(*orvel_core::files::read_all(journal) == journal_before);
  EXPECT_EQ(folder_names(), names_before);
  EXPECT_TRUE(ScreenshotLibrary::read(dir_, 30).entries() == expected);
  // A capture meanwhile waits for the lock as it always did, listed here
  // all the same.
  ShotEntry waited = entry("waited.png", now);
  EXPECT_FALSE(ScreenshotLibrary::read(dir_, 30).record(waited));
  expected.insert(expected.begin(), waited);
  EXPECT_TRUE(ScreenshotLibrary::read(dir_, 30).entries() == expected);

  other.let_go();
  ASSERT_TRUE(test_support::wait_until([&] {
    auto alone = orvel_app::history::parse_shot_index(index_text());
    return alone && alone->size() == expected.size();
  })) << "the shot that waited is not written";
  ASSERT_TRUE(ScreenshotLibrary::fold_journal(dir_, 30));
  EXPECT_FALSE(fs::exists(journal));
  EXPECT_TRUE(index_text() == *orvel_app::history::serialize_shot_index(expected));
  EXPECT_TRUE(ScreenshotLibrary::read(dir_, 30).entries() == expected);
}

}  // namespace
