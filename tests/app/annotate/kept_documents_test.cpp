// The documents kept when a session ends, on real folders: a recovery
// folder that refuses sends them to the next private folder, the smallest
// go first, a package document notes the file it came from, and the next
// start can tell how many never arrived and which folder it cannot read.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

#include "app/annotate/package.hpp"
#include "app/document/shot_package.hpp"
#include "support/file_access.hpp"
#include "support/sandbox.hpp"
#include "support/slow_folder.hpp"
#include "support/small_disk.hpp"

extern char** environ;

namespace {

using namespace orvel_app::annotate;
namespace fs = std::filesystem;

PackageRequest request_of(uint32_t w, uint32_t h) {
  PackageRequest r;
  r.base.pixels = std::make_shared<const std::vector<uint8_t>>(size_t{w} * h * 4, 0x7F);
  r.base.width = w;
  r.base.height = h;
  r.base.rect = {0, 0, static_cast<double>(w), static_cast<double>(h)};
  r.layers = std::make_shared<const orvel_app::LayerList>();
  return r;
}

void write_text(const fs::path& p, const std::string& text) {
  std::ofstream f(p, std::ios::binary);
  f << text;
}

class KeptDocumentsFolders : public ::testing::Test {
 protected:
  std::vector<fs::path> folders() const { return {dir_ / "config", dir_ / "state", dir_ / "data"}; }
  test_support::TempDir dir_{"kept-folders"};
};

// Documents written within one tick of the file clock share their time: the
// name's counter keeps the order they were written in.
TEST_F(KeptDocumentsFolders, DocumentsOfOneFileTimeComeBackInTheOrderWritten) {
  const fs::path folder = folders()[0];
  fs::create_directories(folder);
  const std::vector<std::string> written = {
      "Glimara-2026-12-25 at 00.49.01.snip", "Glimara-2026-12-25 at 00.49.01-2.snip",
      "Glimara-2026-12-25 at 00.49.01-3.snip", "Glimara-2026-12-25 at 00.49.01-10.snip"};
  const auto when = fs::file_time_type::clock::now();
  for (const std::string& name : written) {
    write_text(folder / name, "");
    fs::last_write_time(folder / name, when);
  }
  std::vector<std::string> found;
  for (const fs::path& p : find_kept_documents(folders()).packages) found.push_back(p.filename().string());
  EXPECT_EQ(found, written);
}

TEST_F(KeptDocumentsFolders, ARefusingFolderSendsTheDocumentsToTheNextSmallestFirst) {
  struct Case {
    const char* name;
    std::vector<int> refusing;  // folders that are plain files
    size_t kept_in;             // the folder that takes them
  };
  const Case cases[] = {
      {"the recovery folder takes them", {}, 0},
      {"the recovery folder is a file", {0}, 1},
      {"the first two refuse", {0, 1}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const fs::path& f : folders()) fs::remove_all(f);
    for (int i : c.refusing) write_text(folders()[i], "not a folder");
    std::vector<PackageRequest> requests;
    for (uint32_t w : {300u, 40u, 120u}) requests.push_back(request_of(w, 30));
    requests[0].origin = dir_ / "Documents" / "plan.snip";

    const KeepOutcome outcome = keep_documents(requests, folders());
    EXPECT_EQ(outcome.kept, 3u);
    EXPECT_EQ(outcome.lost, 0u);
    const FoundDocuments found = find_kept_documents(folders());
    ASSERT_EQ(found.packages.size(), 3u);
    EXPECT_EQ(found.not_kept, 0u) << "everything arrived: nothing to say";
    EXPECT_TRUE(found.unreadable.empty());
    std::vector<uint32_t> widths;
    for (const fs::path& p : found.packages) {
      EXPECT_EQ(p.parent_path(), folders()[c.kept_in]);
      struct stat st {};
      ASSERT_EQ(::stat(p.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u);
      auto loaded = orvel_app::shot_package::load_shot_package(p);
      ASSERT_TRUE(loaded);
      widths.push_back(loaded->base_width);
      const auto origin = kept_origin(p);
      EXPECT_EQ(origin.has_value(), loaded->base_width == 300u) << "only the package document notes its file";
      if (origin) {
        EXPECT_EQ(*origin, dir_ / "Documents" / "plan.snip");
      }
    }
    EXPECT_EQ(widths, (std::vector<uint32_t>{40, 120, 300})) << "kept smallest first";
    for (const fs::path& p : found.packages) remove_kept(p);
    EXPECT_TRUE(find_kept_documents(folders()).packages.empty());
    for (const fs::path& f : folders()) EXPECT_FALSE(fs::exists(f / "keeping") && fs::is_directory(f));
  }
}

TEST_F(KeptDocumentsFolders, TheNextStartTellsWhatNeverArrivedAndWhatItCannotRead) {
  // Every folder refuses: nothing is kept, and nothing can be noted either.
  for (const fs::path& f : folders()) write_text(f, "not a folder");
  const KeepOutcome none = keep_documents({request_of(20, 20), request_of(30, 30)}, folders());
  EXPECT_EQ(none.kept, 0u);
  EXPECT_EQ(none.lost, 2u);
  for (const fs::path& f : folders()) fs::remove(f);

  // A quit cut short after the first of three: the note says three.
  ASSERT_EQ(keep_documents({request_of(20, 20)}, folders()).kept, 1u);
  EXPECT_FALSE(fs::exists(folders()[0] / "keeping")) << "all arrived: the note goes";
  const auto since = fs::file_time_type::clock::now().time_since_epoch().count() - 1;
  write_text(folders()[0] / "keeping", "3 " + std::to_string(since) + "\n");
  ASSERT_EQ(keep_documents({request_of(20, 20)}, folders()).kept, 1u);
  write_text(folders()[0] / "keeping", "3 " + std::to_string(since) + "\n");
  FoundDocuments found = find_kept_documents(folders());
  EXPECT_EQ(found.packages.size(), 2u);
  EXPECT_EQ(found.not_kept, 2u) << "one of three arrived since the note (the other is older)";
  ASSERT_TRUE(found.note_folder);
  EXPECT_EQ(*found.note_folder, folders()[0]);
  forget_not_kept(folders());
  EXPECT_EQ(find_kept_documents(folders()).not_kept, 0u) << "said once";

  // A folder that cannot be listed is named, not skipped.
  fs::create_symlink(folders()[1], folders()[1]);  // a link to itself: ELOOP
  found = find_kept_documents(folders());
  ASSERT_EQ(found.unreadable.size(), 1u);
  EXPECT_EQ(found.unreadable[0], folders()[1]);
  EXPECT_EQ(found.packages.size(), 2u) << "the readable folders still count";
}

// Two copies of the program sharing one home end their sessions at the same
// moment: each keeps its own document under a name of its own, neither
// over the other's.
TEST_F(KeptDocumentsFolders, TwoProgramsKeepingAtOnceKeepBoth) {
  const fs::path folder = folders()[0];
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  std::vector<pid_t> children;
  for (uint32_t width : {700u, 900u}) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(go[1]);
      char c;
      (void)::read(go[0], &c, 1);  // both start together
      ::_exit(write_recovery_package(request_of(width, 500), folder) ? 0 : 1);
    }
    ASSERT_GT(pid, 0);
    children.push_back(pid);
  }
  ::close(go[0]);
  ::close(go[1]);  // the start
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "each reports its document kept";
  }
  const FoundDocuments found = find_kept_documents(folders());
  ASSERT_EQ(found.packages.size(), 2u) << "neither was written over the other";
  std::vector<uint32_t> widths;
  for (const fs::path& p : found.packages) {
    auto loaded = orvel_app::shot_package::load_shot_package(p);
    ASSERT_TRUE(loaded) << p;
    widths.push_back(loaded->base_width);
  }
  std::sort(widths.begin(), widths.end());
  EXPECT_EQ(widths, (std::vector<uint32_t>{700, 900}));
}

// The end of a session that finds no folder to take its documents (a full
// disk, or every folder closed to new files since the start): nothing is
// kept, and the next start, the disk or the folders given back, still says
// how many were lost and where to look, from the note made at the start.
TEST(KeptDocumentsNowhere, ALossNoFolderCouldTakeIsToldAtTheNextStart) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small disk needs root";
  struct Case {
    const char* name;
    bool fill;  // else the folders are closed to new files
  } const cases[] = {{"the disk is full", true}, {"every folder refuses new files", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempDir dir("kept-nowhere");
    test_support::SmallDisk disk(dir.path() / "disk", "1m");
    ASSERT_TRUE(disk.mounted()) << disk.why();
    const std::vector<fs::path> folders{disk.path() / "config", disk.path() / "state", disk.path() / "data"};

    prepare_keeping_note(folders);  // the start, while there is room
    EXPECT_EQ(find_kept_documents(folders).not_kept, 0u) << "a prepared note says nothing";

    const fs::path filler = disk.path() / "filler";
    std::optional<test_support::WithoutFileOverride> as_a_user;
    if (c.fill) {
      std::ofstream out(filler, std::ios::binary);
      const std::vector<char> block(64 * 1024, 'x');
      while (out.write(block.data(), static_cast<std::streamsize>(block.size()))) out.flush();
    } else {
      for (const fs::path& f : folders) {
        fs::create_directories(f);
        ::chmod(f.c_str(), 0500);
      }
      as_a_user.emplace();
      ASSERT_TRUE(as_a_user->active());
    }
    const KeepOutcome outcome = keep_documents({request_of(200, 200), request_of(120, 80)}, folders);
    EXPECT_EQ(outcome.kept, 0u);
    EXPECT_EQ(outcome.lost, 2u);
    as_a_user.reset();

    // The next start, with room again.
    fs::remove(filler);
    for (const fs::path& f : folders) ::chmod(f.c_str(), 0700);
    const FoundDocuments found = find_kept_documents(folders);
    EXPECT_TRUE(found.packages.empty());
    EXPECT_EQ(found.not_kept, 2u) << "the loss is told";
    ASSERT_TRUE(found.note_folder);
    EXPECT_EQ(*found.note_folder, folders[0]);
    forget_not_kept(folders);
    EXPECT_EQ(find_kept_documents(folders).not_kept, 0u) << "said once";

    // A session that keeps everything leaves nothing to say.
    prepare_keeping_note(folders);
    EXPECT_EQ(keep_documents({request_of(20, 20)}, folders).kept, 1u);
    EXPECT_EQ(find_kept_documents(folders).not_kept, 0u);
  }
}

}  // namespace

namespace {

constexpr const char* kCutShortTarget = "GLIMARA_CUT_SHORT_SAVE_TARGET";

// The saving process: a package of 600 x 400 saved to the target the test
// names, as Save writes it; the test stops and kills it in the middle.
TEST(KeptDocumentsChild, DISABLED_SavesAPackage) {
  const char* target = std::getenv(kCutShortTarget);
  if (target == nullptr) GTEST_SKIP();
  PackageRequest r = request_of(600, 400);
  r.path = target;
  (void)write_shot_package(r);
}

// A save to a folder without unnamed files (a FUSE folder, as a network
// share is) killed after the package was written whole but before it took
// its name: the next start offers the document back as one of the unsaved,
// reopening as the package it was being saved to; the temporary file beside
// the user's stays until the question is answered, and goes then.
TEST(KeptDocumentsCutShort, AKilledSaveIsOfferedBackAndItsFileGoesOnceAnswered) {
  if (const std::string why = test_support::slow_folder_unavailable(); !why.empty()) GTEST_SKIP() << why;
  test_support::TempDir dir("cut-short-save");
  test_support::EnvGuard env({"XDG_CONFIG_HOME", kCutShortTarget});
  test_support::set_env("XDG_CONFIG_HOME", (dir.path() / "config").string());
  const fs::path backing = dir.path() / "share-backing";
  const fs::path share = dir.path() / "Share";
  const fs::path writes = dir.path() / "writes.txt";
  // Every write request to the share waits a while.
  test_support::SlowFolder slow(backing, share, writes, 1500);
  ASSERT_TRUE(slow.mounted());
  const fs::path target = share / "plan.snip";
  test_support::set_env(kCutShortTarget, target.string());

  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const std::string filter = "--gtest_filter=KeptDocumentsChild.DISABLED_SavesAPackage";
  char* argv[] = {const_cast<char*>(self.c_str()), const_cast<char*>(filter.c_str()),
                  const_cast<char*>("--gtest_also_run_disabled_tests"), nullptr};
  pid_t child = 0;
  ASSERT_EQ(::posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, environ), 0);
  const auto requests = [&] {
    std::ifstream in(writes);
    long n = 0;
    in >> n;
    return n;
  };
  // The package is on its way to the share: the saver stops there, and the
  // temporary file fills up underneath it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (requests() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_GT(requests(), 0) << "the save never reached the share";
  ASSERT_EQ(::kill(child, SIGSTOP), 0);
  fs::path temp;
  const auto whole = [&] {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(backing, ec)) {
      const std::string leaf = e.path().filename().string();
      if (leaf.starts_with(".plan.snip.") && leaf.ends_with(".tmp") &&
          orvel_app::shot_package::measure_shot_package(e.path())) {
        temp = e.path();
        return true;
      }
    }
    return false;
  };
  while (!whole() && std::chrono::steady_clock::now() < deadline + std::chrono::seconds(60))
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_FALSE(temp.empty()) << "the package never reached its temporary file whole";
  ASSERT_EQ(::kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_FALSE(fs::exists(target)) << "the save took its name before it was killed";

  // The next start.
  const std::vector<fs::path> folders = recovery_folders();
  EXPECT_EQ(adopt_cut_short_saves(folders), 1u);
  const FoundDocuments found = find_kept_documents(folders);
  ASSERT_EQ(found.packages.size(), 1u);
  EXPECT_EQ(kept_origin(found.packages[0]), target) << "it reopens as the package it was saved to";
  auto loaded = orvel_app::shot_package::load_shot_package(found.packages[0]);
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_EQ(loaded->base_width, 600u);
  EXPECT_EQ(loaded->base_height, 400u);
  EXPECT_TRUE(fs::exists(backing / temp.filename())) << "the file stays until the user answers";
  // A second look finds nothing more: the note went with the offer.
  EXPECT_EQ(adopt_cut_short_saves(folders), 0u);
  EXPECT_EQ(find_kept_documents(folders).packages.size(), 1u);

  // Answered (restored or discarded): the temporary file goes as well.
  remove_kept(found.packages[0]);
  EXPECT_FALSE(fs::exists(backing / temp.filename()));
  EXPECT_TRUE(find_kept_documents(folders).packages.empty());
  std::vector<std::string> left;
  for (const fs::path& folder : folders) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
      if (e.path().filename() != "keeping") left.push_back(e.path().filename().string());
  }
  EXPECT_TRUE(left.empty()) << (left.empty() ? "" : left.front());
}

}  // namespace
