// The resumable download against the Python feed server on 127.0.0.1.
#include "updater/download.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>

#include "updater/feed_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using namespace orvel_updater;
using Kind = UpdateError::Kind;
using updater_test::FeedServer;
using updater_test::TempDir;

constexpr size_t kSize = 3 * 1024 * 1024 + 17;

class Download : public ::testing::Test {
 protected:
  void SetUp() override {
    updater_test::trust_test_key();
    ASSERT_TRUE(server_.running());
    ::setenv("ORVEL_UPDATES_DIR", (updates_.path() / "updates").c_str(), 1);
    for (size_t i = 0; i < kSize; ++i) package_ += static_cast<char>((i * 131 + i / 7) & 0xFF);
    updater_test::write_file(files_.path() / "pkg.tar", package_);
    manifest_ = updater_test::sample_manifest(server_.url("/pkg.tar"));
    updater_test::describe_artifact(manifest_, files_.path() / "pkg.tar");
  }
  void TearDown() override { ::unsetenv("ORVEL_UPDATES_DIR"); }

  fs::path partial() const { return download::release_dir(manifest_) / download::kPartialName; }
  fs::path finished() const { return download::release_dir(manifest_) / download::kFinishedName; }

  Result<fs::path> fetch(const std::string& path, download::CancelFlag cancel = nullptr,
                         std::chrono::seconds low_speed = std::chrono::seconds(60)) {
    auto m = manifest_;
    m.artifact.url = server_.url(path);
    client::Agent agent;
    agent.low_speed_time = low_speed;
    reports_.clear();
    if (!cancel) cancel = std::make_shared<std::atomic<bool>>(false);
    return download::download(
        m,
        [this](uint64_t got, uint64_t total) {
          reports_.push_back({got, total});
        },
        cancel, agent);
  }

  TempDir files_, updates_;
  FeedServer server_{files_.path()};
  std::string package_;
  UpdateManifest manifest_;
  std::vector<std::pair<uint64_t, uint64_t>> reports_;
};

TEST_F(Download, FetchesIntoTheReleaseFolderUnderItsFinishedName) {
  auto got = fetch("/pkg.tar");
  ASSERT_TRUE(got) << got.error().display();
  EXPECT_EQ(*got, updates_.path() / "updates" / "0.1.1" / "Orvel.tar");
  EXPECT_EQ(updater_test::read_file(*got), package_);
  EXPECT_FALSE(fs::exists(partial()));
  ASSERT_FALSE(reports_.empty());
  EXPECT_EQ(reports_.back(), (std::pair<uint64_t, uint64_t>(kSize, kSize)));
  // A finished file is given back at once, without a request.
  const size_t before = server_.requests().size();
  EXPECT_TRUE(fetch("/pkg.tar"));
  EXPECT_EQ(server_.requests().size(), before);
}

TEST_F(Download, ACutTransferResumesWithARangeRequest) {
  auto cut = fetch("/cut/1000000/pkg.tar");
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().kind, Kind::Network) << cut.error().display();
  ASSERT_TRUE(fs::exists(partial()));
  const uint64_t kept = fs::file_size(partial());
  EXPECT_EQ(kept, 1000000u);
  auto got = fetch("/pkg.tar");
  ASSERT_TRUE(got) << got.error().display();
  EXPECT_EQ(updater_test::read_file(*got), package_);
  EXPECT_EQ(server_.requests().back(), "/pkg.tar bytes=" + std::to_string(kept) + "-");
  EXPECT_GT(reports_.front().first, kept) << "progress counts on from the kept part";
  EXPECT_TRUE(download::verify_or_discard(*got, manifest_.artifact));
}

TEST_F(Download, AServerThatIgnoresTheRangeStartsOver) {
  ASSERT_FALSE(fetch("/cut/500000/pkg.tar"));
  auto got = fetch("/norange/pkg.tar");
  ASSERT_TRUE(got) << got.error().display();
  EXPECT_EQ(updater_test::read_file(*got), package_);
  EXPECT_LT(reports_.front().first, 500000u);
}

// A new transfer keeps nothing of other releases' transfers: their archives
// and empty folders go, a state record (a release rolled back) stays.
TEST_F(Download, ANewTransferClearsWhatOtherReleasesLeft) {
  const fs::path root = updates_.path() / "updates";
  updater_test::write_file(root / "0.0.5" / download::kPartialName, "half");
  fs::create_directories(root / "0.0.6");
  updater_test::write_file(root / "0.0.7" / download::kFinishedName, "whole");
  updater_test::write_file(root / "0.0.7" / "update-state.json", "{}");
  updater_test::write_file(root / "notes.txt", "not a release");
  ASSERT_TRUE(fetch("/pkg.tar"));
  std::set<std::string> left;
  for (const auto& e : fs::recursive_directory_iterator(root))
    left.insert(fs::relative(e.path(), root).string());
  EXPECT_EQ(left, (std::set<std::string>{"0.0.7", "0.0.7/update-state.json", "0.1.1", "0.1.1/Orvel.tar",
                                         "notes.txt"}));
}

TEST_F(Download, AnOverlongPartialIsDroppedAndFetchedOnceMoreFromZero) {
  // Longer than the archive: removed before any request.
  updater_test::write_file(partial(), package_ + "extra");
  auto got = fetch("/pkg.tar");
  ASSERT_TRUE(got) << got.error().display();
  EXPECT_EQ(updater_test::read_file(*got), package_);
  EXPECT_EQ(server_.requests().back(), "/pkg.tar -");
  fs::remove(*got);
  // Without a size to compare, the server's 416 drops it, and one fresh try follows.
  auto m = manifest_;
  m.artifact.size = 0;
  manifest_ = m;
  updater_test::write_file(partial(), package_ + "extra");
  got = fetch("/pkg.tar");
  ASSERT_TRUE(got) << got.error().display();
  EXPECT_EQ(updater_test::read_file(*got), package_);
  const auto log = server_.requests();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[log.size() - 2], "/pkg.tar bytes=" + std::to_string(kSize + 5) + "-");
  EXPECT_EQ(log.back(), "/pkg.tar -");
}

TEST_F(Download, ACorruptFinishedFileIsDeletedSoTheNextTryFetchesAgain) {
  updater_test::write_file(finished(), std::string(kSize, 'z'));
  auto got = fetch("/pkg.tar");
  ASSERT_TRUE(got);
  auto verified = download::verify_or_discard(*got, manifest_.artifact);
  ASSERT_FALSE(verified);
  EXPECT_EQ(verified.error().kind, Kind::Sha256Mismatch);
  EXPECT_FALSE(fs::exists(finished()));
  got = fetch("/pkg.tar");
  ASSERT_TRUE(got);
  EXPECT_TRUE(download::verify_or_discard(*got, manifest_.artifact));
}

TEST_F(Download, AStalledLineIsANetworkErrorAndKeepsThePartial) {
  auto got = fetch("/stall/300000/pkg.tar", nullptr, std::chrono::seconds(2));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, Kind::Network) << got.error().display();
  EXPECT_EQ(fs::file_size(partial()), 300000u);
}

TEST_F(Download, CancelStopsEvenAStalledLineAndKeepsThePartial) {
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  std::thread canceller([&] {
    // Raised once the first bytes are on disk, while the line is quiet.
    for (int i = 0; i < 400 && !(fs::exists(partial()) && fs::file_size(partial()) >= 300000); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    cancel->store(true);
  });
  auto got = fetch("/stall/300000/pkg.tar", cancel, std::chrono::seconds(600));
  canceller.join();
  ASSERT_FALSE(got);
  // Only the flag ends a quiet line before the low-speed limit.
  EXPECT_EQ(got.error().kind, Kind::Cancelled);
  EXPECT_EQ(fs::file_size(partial()), 300000u);
  auto pre = std::make_shared<std::atomic<bool>>(true);
  EXPECT_EQ(fetch("/pkg.tar", pre).error().kind, Kind::Cancelled);
}

TEST_F(Download, AFullDiskKeepsThePartial) {
  // A file size limit stands in for a full disk, in a child process of its own.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{1000000, 1000000};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    auto got = fetch("/pkg.tar");
    ::_exit(!got && got.error().kind == Kind::Io ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(fs::exists(finished()));
  ASSERT_TRUE(fs::exists(partial()));
  EXPECT_LE(fs::file_size(partial()), 1000000u);
  auto got = fetch("/pkg.tar");
  ASSERT_TRUE(got) << got.error().display();
  EXPECT_EQ(updater_test::read_file(*got), package_);
}

TEST_F(Download, ABodyThatEndsEarlyIsASizeMismatch) {
  auto m = manifest_;
  m.artifact.size = kSize + 10;
  manifest_ = m;
  auto got = fetch("/pkg.tar");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().display(),
            "network: 下载大小不符：" + std::to_string(kSize) + " != " + std::to_string(kSize + 10));
  EXPECT_TRUE(fs::exists(partial()));
}

// What the server sends is not what was signed: the download stops at the
// signed size (or at an address that is not https) and leaves nothing in
// the updates folder to resume from.
TEST_F(Download, RefusesMoreThanTheSignedSizeAndPlainAddressesLeavingNothing) {
  struct Case {
    const char* what;
    std::string url;
    std::string_view says;
  };
  const Case cases[] = {
      {"4 MiB against a signed 3 MiB", server_.url("/big/4"), "larger than the signed size of 3145745 bytes"},
      {"plain http elsewhere", "http://192.0.2.1/pkg.tar", "https required"},
      {"plain http after a redirect", server_.url("/goto/http://192.0.2.1/pkg.tar"), "refused"},
  };
  for (const Case& c : cases) {
    auto m = manifest_;
    m.artifact.url = c.url;
    auto got = download::download(m, nullptr, std::make_shared<std::atomic<bool>>(false), client::Agent{});
    ASSERT_FALSE(got) << c.what;
    EXPECT_EQ(got.error().kind, Kind::Network) << c.what;
    EXPECT_NE(got.error().text.find(c.says), std::string::npos) << c.what << ": " << got.error().display();
    EXPECT_FALSE(fs::exists(download::release_dir(m))) << c.what << ": the release folder is removed";
  }
}

// Starting a release's download clears what earlier attempts left: other
// releases' archives and partial files go, their state records stay.
TEST_F(Download, OnlyTheCurrentReleasesTransferIsKept) {
  const fs::path updates = updates_.path() / "updates";
  updater_test::write_file(updates / "0.0.9" / "Orvel.tar", "old");
  updater_test::write_file(updates / "0.1.0" / "Orvel.tar.part", "half");
  updater_test::write_file(updates / "0.1.0" / "update-state.json", "{}");
  fs::create_directories(updates / "0.0.8");
  ASSERT_TRUE(fetch("/pkg.tar"));
  EXPECT_FALSE(fs::exists(updates / "0.0.9"));
  EXPECT_FALSE(fs::exists(updates / "0.0.8"));
  EXPECT_FALSE(fs::exists(updates / "0.1.0" / "Orvel.tar.part"));
  EXPECT_TRUE(fs::exists(updates / "0.1.0" / "update-state.json"));
  EXPECT_TRUE(fs::exists(finished()));
}

TEST(UpdatesDir, FollowsTheEnvironment) {
  ::setenv("ORVEL_UPDATES_DIR", "/somewhere/updates", 1);
  EXPECT_EQ(download::updates_dir(), "/somewhere/updates");
  ::unsetenv("ORVEL_UPDATES_DIR");
  EXPECT_EQ(download::updates_dir().filename(), "updates");
}

}  // namespace
