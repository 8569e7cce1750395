// The room a take sets aside for its closing writes, on real folders: a
// tmpfs that can preallocate, and a slow FUSE folder that cannot (as a
// network share), where the reserve must cost a few write requests, not
// one per block.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "app/recording/disk_room.hpp"
#include "core/files.hpp"
#include "support/sandbox.hpp"
#include "support/slow_folder.hpp"
#include "support/small_disk.hpp"

namespace {

namespace fs = std::filesystem;
using namespace orvel_app::live;
using test_support::SlowFolder;

long writes_in(const fs::path& count) {
  auto text = orvel_core::files::read_all(count);
  return text ? std::stol(*text) : 0;
}

// A folder that can preallocate gets the whole room at once, and gives it
// back.
TEST(ClosingRoom, IsSetAsideWholeAndGivenBack) {
  test_support::TempDir dir("closing-room");
  ASSERT_TRUE(reserve_closing_room(dir.path()));
  struct stat st {};
  ASSERT_EQ(::stat((dir.path() / kClosingRoomName).c_str(), &st), 0);
  EXPECT_GE(static_cast<uint64_t>(st.st_blocks) * 512, kClosingRoomBytes) << "the blocks are the file's";
  release_closing_room(dir.path());
  EXPECT_FALSE(fs::exists(dir.path() / kClosingRoomName));

  // A disk without the room: no reserve, and no file left.
  if (::geteuid() == 0) {
    test_support::SmallDisk disk(dir.path() / "disk", "1m");
    ASSERT_TRUE(disk.mounted()) << disk.why();
    EXPECT_FALSE(reserve_closing_room(disk.path()));
    EXPECT_FALSE(fs::exists(disk.path() / kClosingRoomName));
  }
}

// A folder without fallocate, each write a round trip of 30 ms: the room is
// set aside with a handful of write requests (one write, split by the
// kernel), not the block-by-block thousand a fallback would send.
TEST(ClosingRoom, AFolderWithoutPreallocationTakesItInAFewWrites) {
  if (const std::string why = test_support::slow_folder_unavailable(); !why.empty()) GTEST_SKIP() << why;
  test_support::TempDir dir("closing-room-slow");
  const fs::path count = dir.path() / "writes";
  SlowFolder slow(dir.path() / "backing", dir.path() / "share", count, 30);
  ASSERT_TRUE(slow.mounted());
  const fs::path bundle = dir.path() / "share" / "take.orvel";
  fs::create_directories(bundle);
  ASSERT_TRUE(reserve_closing_room(bundle));
  EXPECT_LE(writes_in(count), 64) << "write requests for the room";
  EXPECT_EQ(fs::file_size(dir.path() / "backing" / "take.orvel" / kClosingRoomName), kClosingRoomBytes);
  release_closing_room(bundle);
  EXPECT_FALSE(fs::exists(bundle / kClosingRoomName));
}

}  // namespace
