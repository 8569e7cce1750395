// Installation into a temporary XDG data folder: unpacking with its path
// checks, the tree check, the state record, the `current` switch, and the
// hand-over that keeps or rolls back the new release.
#include "updater/installer.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <set>
#include <thread>
#include <utility>

#include "updater/download.hpp"
#include "updater/feed_fixture.hpp"
#include "updater/layout.hpp"
#include "updater/supervise.hpp"
#include "updater/update_manager.hpp"

namespace {

namespace fs = std::filesystem;
using namespace orvel_updater;
using Kind = UpdateError::Kind;
using updater_test::TarEntry;
using updater_test::TempDir;

// Every path under `dir`, relative.
std::set<std::string> listing(const fs::path& dir) {
  std::set<std::string> out;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it)
    out.insert(it->path().lexically_relative(dir).string());
  return out;
}

TEST(Unpack, RefusesEntriesThatLeaveTheTree) {
  struct Case {
    const char* what;
    std::vector<TarEntry> entries;
  };
  const Case cases[] = {
      {"parent element", {{"bin", TarEntry::Dir, ""}, {"../escaped", TarEntry::File, "x"}}},
      {"parent inside", {{"bin/../../escaped", TarEntry::File, "x"}}},
      {"absolute", {{"/tmp/escaped-glimara", TarEntry::File, "x"}}},
      {"link out by parents", {{"out", TarEntry::Symlink, "../../.."}}},
      {"absolute link", {{"out", TarEntry::Symlink, "/etc"}}},
      {"write through a link",
       {{"lib", TarEntry::Symlink, "."}, {"x", TarEntry::Symlink, "lib"}, {"out", TarEntry::Symlink, "../"}}},
      {"entry through an inner link",
       {{"d", TarEntry::Dir, ""}, {"in", TarEntry::Symlink, "d"}, {"in/file", TarEntry::File, "x"}}},
      // Links that each look inside, chained: s/a is the tree itself, so
      // s/a/s/a/.. is the folder above it. Refused in either order.
      {"link chain",
       {{"s", TarEntry::Dir, ""}, {"s/a", TarEntry::Symlink, ".."}, {"b", TarEntry::Symlink, "s/a/s/a/.."}}},
      {"link chain, later link first",
       {{"b", TarEntry::Symlink, "s/a/s/a/../../.."},
        {"s", TarEntry::Dir, ""},
        {"s/a", TarEntry::Symlink, ".."}}},
      {"climb after a step", {{"d", TarEntry::Dir, ""}, {"up", TarEntry::Symlink, "d/../.."}}},
      {"hard link", {{"a", TarEntry::File, "x"}, {"b", TarEntry::HardLink, "a"}}},
      {"fifo", {{"pipe", TarEntry::Fifo, ""}}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const fs::path tar = dir.path() / "p.tar";
    updater_test::write_tar(tar, c.entries);
    fs::create_directories(dir.path() / "a" / "b" / "into");
    auto got = installer::unpack(tar, dir.path() / "a" / "b" / "into");
    ASSERT_FALSE(got) << c.what;
    EXPECT_EQ(got.error().kind, Kind::InvalidBundle) << c.what << ": " << got.error().display();
    // Nothing was written outside the folder unpacked into.
    EXPECT_FALSE(fs::exists(dir.path() / "a" / "b" / "escaped")) << c.what;
    EXPECT_FALSE(fs::exists(dir.path() / "a" / "escaped")) << c.what;
    EXPECT_FALSE(fs::exists("/tmp/escaped-glimara")) << c.what;
  }
}

TEST(Unpack, KeepsModesAndLinksInsideTheTree) {
  TempDir dir;
  const fs::path tar = dir.path() / "p.tar";
  auto entries = updater_test::tree_entries("0.1.1", 900);
  entries.push_back({"lib", TarEntry::Dir, "", 0755});
  entries.push_back({"lib/libx.so.1", TarEntry::File, "elf", 0644});
  entries.push_back({"lib/libx.so", TarEntry::Symlink, "libx.so.1"});
  entries.push_back({"bin/libx", TarEntry::Symlink, "../lib/./libx.so"});
  entries.push_back({"./share/readme", TarEntry::File, "hi", 0600});
  updater_test::write_tar(tar, entries);
  fs::create_directory(dir.path() / "t");
  ASSERT_TRUE(installer::unpack(tar, dir.path() / "t"));
  struct stat st {};
  ASSERT_EQ(::stat((dir.path() / "t/bin/glimara").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  ASSERT_EQ(::stat((dir.path() / "t/share/readme").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(fs::read_symlink(dir.path() / "t/lib/libx.so"), "libx.so.1");
  // A chain of allowed links ends on the file inside.
  EXPECT_EQ(fs::canonical(dir.path() / "t/bin/libx"), fs::canonical(dir.path() / "t/lib/libx.so.1"));
}

// A package that unpacks to far more than it weighs (a bomb), or to more
// entries than a release has, is refused while unpacking; the limits
// follow the signed size.
TEST(Unpack, StopsAtTheUnpackedSizeAndEntryLimits) {
  TempDir dir;
  const std::string mib(1 << 20, 'z');
  struct Case {
    const char* what;
    std::vector<TarEntry> entries;
    installer::UnpackLimits limits;
    std::string_view says;
  };
  std::vector<TarEntry> many;
  for (int i = 0; i < 12; ++i) many.push_back({"f" + std::to_string(i), TarEntry::File, "x"});
  installer::UnpackLimits three_mib;
  three_mib.max_bytes = 3u << 20;
  installer::UnpackLimits ten_entries;
  ten_entries.max_entries = 10;
  const Case cases[] = {
      {"one big file", {{"big", TarEntry::File, mib + mib + mib + mib}}, three_mib, "unpacked size exceeds"},
      {"files adding up",
       {{"a", TarEntry::File, mib + mib}, {"b", TarEntry::File, mib + mib}},
       three_mib,
       "unpacked size exceeds"},
      {"too many entries", many, ten_entries, "more than 10 entries"},
  };
  for (const Case& c : cases) {
    const fs::path tar = dir.path() / "p.tar";
    updater_test::write_tar(tar, c.entries);
    const fs::path into = dir.path() / "into";
    fs::remove_all(into);
    fs::create_directory(into);
    auto got = installer::unpack(tar, into, c.limits);
    ASSERT_FALSE(got) << c.what;
    EXPECT_NE(got.error().text.find(c.says), std::string::npos) << c.what << ": " << got.error().display();
  }
  // The size limit is a multiple of the signed size, and never more than
  // the disk can spare.
  const auto limits = installer::unpack_limits(4'000'000, dir.path());
  EXPECT_LE(limits.max_bytes, 4'000'000u * installer::kUnpackFactor);
  EXPECT_GT(limits.max_bytes, 4'000'000u);
  EXPECT_EQ(installer::unpack_limits(1, "/nonexistent").max_bytes, installer::kUnpackFactor);
}

// Two install trees under a temporary XDG data folder, the older one current.
class Install : public ::testing::Test {
 protected:
  void SetUp() override {
    updater_test::trust_test_key();
    ::setenv("ORVEL_UPDATES_DIR", (dir_.path() / "updates").c_str(), 1);
    root_ = dir_.path() / "data" / "Glimara";
    old_tree_ = root_ / "app-0.1.0";
    updater_test::write_file(old_tree_ / "release.json", layout::release_json({"glimara", "0.1.0", 800}));
    updater_test::write_file(old_tree_ / "bin" / "glimara-app", "#!/bin/sh\n");
    ASSERT_TRUE(supervise::switch_current(root_.string(), "app-0.1.0"));
    options_.executable = old_tree_ / "bin" / "glimara-app";
    manifest_ = updater_test::sample_manifest();
  }
  void TearDown() override { ::unsetenv("ORVEL_UPDATES_DIR"); }

  fs::path package(const std::vector<TarEntry>& entries) {
    const fs::path tar = dir_.path() / "package.tar";
    updater_test::write_tar(tar, entries);
    updater_test::describe_artifact(manifest_, tar);
    return tar;
  }

  TempDir dir_;
  fs::path root_, old_tree_;
  installer::Options options_;
  UpdateManifest manifest_;
};

TEST_F(Install, UnpacksChecksRecordsAndSwitchesCurrent) {
  const fs::path tar = package(updater_test::tree_entries("0.1.1", 900));
  auto got = installer::install(manifest_, tar, options_);
  ASSERT_TRUE(got) << got.error().display();
  EXPECT_EQ(fs::read_symlink(root_ / "current"), "app-0.1.1");
  EXPECT_EQ(got->previous_tree, "app-0.1.0");
  EXPECT_TRUE(fs::exists(root_ / "app-0.1.1" / "bin" / "glimara-app"));
  EXPECT_TRUE(fs::exists(old_tree_ / "release.json")) << "the previous release stays for a rollback";
  EXPECT_EQ(listing(root_), (std::set<std::string>{"current", "app-0.1.0", "app-0.1.0/bin",
                                                   "app-0.1.0/bin/glimara-app", "app-0.1.0/release.json",
                                                   "app-0.1.1", "app-0.1.1/bin", "app-0.1.1/bin/glimara",
                                                   "app-0.1.1/bin/glimara-app", "app-0.1.1/release.json"}));
  const std::string state = updater_test::read_file(dir_.path() / "updates" / "0.1.1" / "update-state.json");
  EXPECT_TRUE(
      state.starts_with("{\n  \"previous_version\": \"0.1.0\",\n  \"previous_build\": 800,\n"
                        "  \"target_version\": \"0.1.1\",\n  \"target_build\": 900,\n  \"attempted_at\": \""))
      << state;
  EXPECT_NE(state.find("\"status\": \"pending\""), std::string::npos);
  EXPECT_EQ(state.back(), '}');
  // Installing the same version again replaces the tree.
  ASSERT_TRUE(supervise::switch_current(root_.string(), "app-0.1.0"));
  EXPECT_TRUE(installer::install(manifest_, tar, options_));
}

TEST_F(Install, RefusesBeforeUnpackingAnythingThatIsNotTheSignedPackage) {
  const fs::path tar = package(updater_test::tree_entries("0.1.1", 900));
  struct Case {
    const char* what;
    std::function<void(UpdateManifest&)> edit;
    Kind kind;
  };
  const Case cases[] = {
      {"wrong size", [](UpdateManifest& m) { m.artifact.size += 1; }, Kind::Sha256Mismatch},
      {"wrong digest", [](UpdateManifest& m) { m.artifact.sha256[3] ^= 1; }, Kind::Sha256Mismatch},
      {"stranger's signature",
       [](UpdateManifest& m) {
         m.artifact.signature = updater_test::sign(m.artifact.sha256, updater_test::kOtherSeedHex);
       },
       Kind::BadArtifactSignature},
  };
  const auto before = listing(root_);
  for (const Case& c : cases) {
    auto m = manifest_;
    c.edit(m);
    auto got = installer::install(m, tar, options_);
    ASSERT_FALSE(got) << c.what;
    EXPECT_EQ(got.error().kind, c.kind) << c.what;
    EXPECT_EQ(listing(root_), before) << c.what;
  }
}

TEST_F(Install, RefusesTreesThatAreNotThisRelease) {
  struct Case {
    const char* what;
    std::vector<TarEntry> entries;
    std::string_view text;
  };
  auto no_app = updater_test::tree_entries("0.1.1", 900);
  no_app.erase(no_app.begin() + 2);
  const Case cases[] = {
      {"another version", updater_test::tree_entries("0.1.2", 900), "release.json names"},
      {"another build", updater_test::tree_entries("0.1.1", 901), "release.json names"},
      {"no application", no_app, "missing bin/glimara-app"},
      {"escaping entry", {{"../app-0.1.1/x", TarEntry::File, "x"}}, "unsafe entry"},
  };
  const auto before = listing(root_);
  for (const Case& c : cases) {
    const fs::path tar = package(c.entries);
    auto got = installer::install(manifest_, tar, options_);
    ASSERT_FALSE(got) << c.what;
    EXPECT_EQ(got.error().kind, Kind::InvalidBundle) << c.what;
    EXPECT_NE(got.error().text.find(c.text), std::string::npos) << c.what << ": " << got.error().text;
    EXPECT_EQ(listing(root_), before) << c.what << ": no temporary folder or tree is left";
  }
}

// A download refused for what it holds is not kept for another try, so its
// folder goes with it; a package the caller keeps elsewhere stays.
TEST_F(Install, ARefusedDownloadLeavesNothingInTheUpdatesFolder) {
  const fs::path elsewhere = package(updater_test::tree_entries("0.1.2", 900));
  const fs::path downloaded = download::release_dir(manifest_) / download::kFinishedName;
  fs::create_directories(downloaded.parent_path());
  fs::copy_file(elsewhere, downloaded);
  EXPECT_FALSE(installer::install(manifest_, elsewhere, options_));
  EXPECT_TRUE(fs::exists(elsewhere));
  auto got = installer::install(manifest_, downloaded, options_);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, Kind::InvalidBundle);
  // Only the record that keeps the release from being offered again stays.
  EXPECT_EQ(listing(downloaded.parent_path()), (std::set<std::string>{"update-state.json"}));
}

// A signed release whose content is refused at its installation is refused
// again on every try: the feed's next checks do not offer it, nothing
// downloads it again, and a newer release is offered. A package that is not
// the signed one (a corrupted download) is no fault of the release: it is
// offered again.
TEST_F(Install, ARefusedReleaseIsNotOfferedOrDownloadedAgain) {
  struct Case {
    const char* what;
    std::vector<TarEntry> entries;
    bool corrupt;  // the package changes after its signature
    bool offered_again;
  };
  const Case cases[] = {
      {"its tree names another build", updater_test::tree_entries("0.1.1", 901), false, false},
      {"a link leads out",
       {{"bin", TarEntry::Dir, "", 0755}, {"bin/glimara", TarEntry::Symlink, "../../x", 0777}},
       false,
       false},
      {"the download was corrupted", updater_test::tree_entries("0.1.1", 900), true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_.path() / "updates");
    TempDir served;
    updater_test::FeedServer feed(served.path());
    ASSERT_TRUE(feed.running());
    auto m = updater_test::sample_manifest(feed.url("/pkg.tar"));
    updater_test::write_tar(served.path() / "pkg.tar", c.entries);
    updater_test::describe_artifact(m, served.path() / "pkg.tar");
    if (c.corrupt) {
      // The same size, one byte changed after the signing.
      std::string bytes = updater_test::read_file(served.path() / "pkg.tar");
      bytes[600] ^= 1;
      updater_test::write_file(served.path() / "pkg.tar", bytes);
    }
    auto signed_m = m;
    updater_test::sign_manifest(signed_m);
    updater_test::write_file(served.path() / "feed.json", updater_test::manifest_json(signed_m));
    const UpdateManager manager{feed.url("/feed.json"), "installation", std::nullopt,
                                version::current_for(options_.executable), ""};
    auto offered = manager.check();
    ASSERT_TRUE(offered && *offered);
    const fs::path archive = dir_.path() / "pkg.tar";
    fs::copy_file(served.path() / "pkg.tar", archive, fs::copy_options::overwrite_existing);
    auto got = installer::install((*offered)->manifest, archive, options_);
    ASSERT_FALSE(got);
    EXPECT_EQ(fs::read_symlink(root_ / "current"), "app-0.1.0");
    auto again = manager.check();
    ASSERT_TRUE(again) << again.error().display();
    EXPECT_EQ(again->has_value(), c.offered_again);
    EXPECT_EQ(installer::rolled_back("0.1.1", 900), !c.offered_again);
    // A newer release is offered all the same.
    auto newer = m;
    newer.version = "0.1.2";
    newer.build = 901;
    updater_test::sign_manifest(newer);
    updater_test::write_file(served.path() / "feed.json", updater_test::manifest_json(newer));
    auto next = manager.check();
    ASSERT_TRUE(next && *next);
    EXPECT_EQ((*next)->manifest.version, "0.1.2");
  }
}

TEST_F(Install, ABuildTreeNeverReplacesItself) {
  const fs::path tar = package(updater_test::tree_entries("0.1.1", 900));
  options_.executable = dir_.path() / "build" / "launcher" / "glimara-app";
  auto got = installer::install(manifest_, tar, options_);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().display(), "not running from an installed release");
  // The test program itself is a build tree too.
  EXPECT_EQ(installer::install(manifest_, tar).error().kind, Kind::NotAppBundle);
}

// The hand-over, with trees whose front program is a small script: one that
// marks its launch (as the real program does when its launch step is done),
// one that exits at once.
class HandOver : public Install {
 protected:
  fs::path install_with_front(const std::string& front_script) {
    auto entries = updater_test::tree_entries("0.1.1", 900);
    entries[1].content = front_script;
    const fs::path tar = package(entries);
    auto got = installer::install(manifest_, tar, options_);
    EXPECT_TRUE(got) << got.error().display();
    return got ? got->state : fs::path();
  }
  supervise::HandOver hand_over(const fs::path& state,
                                std::chrono::milliseconds settle_limit = std::chrono::seconds(60)) {
    return supervise::HandOver{
        0, root_.string(), "app-0.1.0", state.string(), std::chrono::seconds(20), settle_limit};
  }
  // A front script that sets the state file's status as the program does.
  std::string marks(const std::string& status) const {
    return "sed -i 's/\"status\": \"[a-z_]*\"/\"status\": \"" + status + "\"/' \"" +
           (dir_.path() / "updates" / "0.1.1" / "update-state.json").string() + "\"\n";
  }
};

// A front program that stays up or hangs lets go of the test's output: ctest
// waits for every holder of it, so a killed script's orphaned `sleep` would
// hold the test until it ended.
const std::string kStayUp = "exec sleep 5 >/dev/null 2>&1\n";
const std::string kHang = "exec sleep 60 >/dev/null 2>&1\n";

// The new release counts as good once it has stayed up for the settle time
// (or quit cleanly after its launch); until then a crash, a failure or a
// hang brings the previous release back.
TEST_F(HandOver, KeepsOnlyAReleaseThatStaysUp) {
  struct Case {
    const char* what;
    std::string front;
    std::chrono::milliseconds settle_limit;
    supervise::Outcome outcome;
    std::string_view status;
  };
  const Case cases[] = {
      {"stays up until good", "#!/bin/sh\n" + marks("launched") + "sleep 1\n" + marks("good") + kStayUp,
       std::chrono::seconds(60), supervise::Outcome::Launched, "good"},
      {"quits cleanly after its launch", "#!/bin/sh\n" + marks("launched") + "exit 0\n",
       std::chrono::seconds(60), supervise::Outcome::Launched, "good"},
      {"crashes after its launch", "#!/bin/sh\n" + marks("launched") + "sleep 1\nkill -SEGV $$\n",
       std::chrono::seconds(60), supervise::Outcome::RolledBack, "rolled_back"},
      {"fails after its launch", "#!/bin/sh\n" + marks("launched") + "exit 3\n", std::chrono::seconds(60),
       supervise::Outcome::RolledBack, "rolled_back"},
      {"hangs after its launch", "#!/bin/sh\n" + marks("launched") + kHang, std::chrono::seconds(2),
       supervise::Outcome::RolledBack, "rolled_back"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(supervise::switch_current(root_.string(), "app-0.1.0"));
    const fs::path state = install_with_front(c.front);
    ASSERT_FALSE(state.empty()) << c.what;
    EXPECT_EQ(supervise::finish_update(hand_over(state, c.settle_limit)), c.outcome) << c.what;
    EXPECT_EQ(supervise::status_of(updater_test::read_file(state)), c.status) << c.what;
    EXPECT_EQ(fs::read_symlink(root_ / "current"),
              c.outcome == supervise::Outcome::Launched ? "app-0.1.1" : "app-0.1.0")
        << c.what;
  }
}

// The previous release, started again after a rollback, says so once; the
// release that failed is not offered again, a newer one is.
TEST_F(HandOver, ARolledBackReleaseIsToldOnceAndNotOfferedAgain) {
  const fs::path state = install_with_front("#!/bin/sh\nexit 3\n");
  ASSERT_EQ(supervise::finish_update(hand_over(state)), supervise::Outcome::RolledBack);
  EXPECT_TRUE(installer::rolled_back("0.1.1", 900));
  EXPECT_FALSE(installer::rolled_back("0.1.1", 901));
  EXPECT_FALSE(installer::rolled_back("0.1.2", 900));
  const fs::path old_app = old_tree_ / "bin" / "glimara-app";
  // The archive it was installed from.
  const fs::path updates = dir_.path() / "updates" / "0.1.1";
  updater_test::write_file(updates / download::kFinishedName, "archive");
  EXPECT_EQ(installer::take_rollback_notice(root_ / "app-0.1.1" / "bin" / "glimara-app"), std::nullopt);
  EXPECT_EQ(installer::take_rollback_notice(old_app), "0.1.1");
  EXPECT_EQ(installer::take_rollback_notice(old_app), std::nullopt) << "told once";
  EXPECT_TRUE(installer::rolled_back("0.1.1", 900)) << "still not offered";
  // Only the record is left of the release that failed, and the running one is whole.
  EXPECT_EQ(listing(updates), (std::set<std::string>{"update-state.json"}));
  EXPECT_FALSE(fs::exists(root_ / "app-0.1.1"));
  EXPECT_EQ(listing(root_), (std::set<std::string>{"current", "app-0.1.0", "app-0.1.0/bin",
                                                   "app-0.1.0/bin/glimara-app", "app-0.1.0/release.json"}));
}

TEST_F(HandOver, ANewReleaseThatExitsAtOnceIsRolledBack) {
  // The old release's front marks its start in a file.
  updater_test::write_file(old_tree_ / "bin" / "glimara", "#!/bin/sh\necho started > \"$0.ran\"\n");
  fs::permissions(old_tree_ / "bin" / "glimara", fs::perms::owner_all);
  const fs::path state = install_with_front("#!/bin/sh\nexit 3\n");
  EXPECT_EQ(supervise::finish_update(hand_over(state)), supervise::Outcome::RolledBack);
  EXPECT_EQ(fs::read_symlink(root_ / "current"), "app-0.1.0");
  EXPECT_EQ(supervise::status_of(updater_test::read_file(state)), "rolled_back");
  // The previous release starts again.
  for (int i = 0; i < 400 && !fs::exists(old_tree_ / "bin" / "glimara.ran"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  EXPECT_TRUE(fs::exists(old_tree_ / "bin" / "glimara.ran"));
}

TEST_F(HandOver, ANewReleaseThatMarksItsLaunchStays) {
  const fs::path state = install_with_front(
      "#!/bin/sh\nsed -i 's/\"status\": \"pending\"/\"status\": \"launched\"/' \"" +
      (dir_.path() / "updates" / "0.1.1" / "update-state.json").string() + "\"\n" + kStayUp);
  EXPECT_EQ(supervise::finish_update(hand_over(state)), supervise::Outcome::Launched);
  EXPECT_EQ(fs::read_symlink(root_ / "current"), "app-0.1.1");
}

TEST_F(Install, AGoodReleaseKeepsOnlyItselfAndThePreviousTree) {
  updater_test::write_file(root_ / "app-0.0.9" / "release.json",
                           layout::release_json({"glimara", "0.0.9", 700}));
  const fs::path tar = package(updater_test::tree_entries("0.1.1", 900));
  auto got = installer::install(manifest_, tar, options_);
  ASSERT_TRUE(got);
  // A run of another release, or of a build tree, marks nothing.
  installer::mark_launched(old_tree_ / "bin" / "glimara-app");
  installer::mark_launched(dir_.path() / "build" / "glimara-app");
  EXPECT_EQ(installer::read_state(got->state)->status, "pending");
  const fs::path new_app = root_ / "app-0.1.1" / "bin" / "glimara-app";
  installer::mark_good(new_app);
  EXPECT_EQ(installer::read_state(got->state)->status, "pending") << "good only after its launch";
  installer::mark_launched(new_app);
  EXPECT_EQ(installer::read_state(got->state)->status, "launched");
  EXPECT_TRUE(fs::exists(root_ / "app-0.0.9")) << "kept until the new release is good";
  installer::mark_good(new_app);
  EXPECT_EQ(installer::read_state(got->state)->status, "good");
  EXPECT_FALSE(fs::exists(root_ / "app-0.0.9"));
  EXPECT_TRUE(fs::exists(old_tree_));
  EXPECT_TRUE(fs::exists(root_ / "app-0.1.1"));
}

}  // namespace
