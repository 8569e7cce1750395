#include "capture/pace_memory.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "support/sandbox.hpp"

namespace orvel_media {
namespace {

namespace fs = std::filesystem;

constexpr TakeKind k1080{1920, 1080, 60, 2};
constexpr TakeKind k720{1280, 720, 30, 4};

class PaceMemoryTest : public ::testing::Test {
 protected:
  static void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
  }

  test_support::TempDir scratch_{"paces"};
  const fs::path dir_ = scratch_.path();
};

// What a take settled at is there for the next run, which reads it from the
// file; the folder is made on the first write.
TEST_F(PaceMemoryTest, TheNextRunStartsWhereTheLastOneSettled) {
  const fs::path file = dir_ / "cache" / "Glimara" / "encoder-paces";
  {
    PaceMemory run(file);
    EXPECT_EQ(run.find(k1080), std::nullopt);
    run.remember(k1080, 20'000'000);
    run.remember(k720, 40'000'000);
    run.remember(k1080, 16'666'666);
    EXPECT_EQ(run.find(k1080), 16'666'666);
  }
  PaceMemory next(file);
  EXPECT_EQ(next.find(k1080), 16'666'666);
  EXPECT_EQ(next.find(k720), 40'000'000);
  EXPECT_EQ(next.find({1920, 1080, 60, 8}), std::nullopt) << "another number of cores is another kind";
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1)
      << "nothing but the file is left";

  // Without a file, the paces stay in the process.
  PaceMemory in_process{fs::path()};
  in_process.remember(k1080, 30'000'000);
  EXPECT_EQ(in_process.find(k1080), 30'000'000);
}

// The file is a cache: lines that are not five numbers within bounds are
// skipped, the rest is used, and the next write leaves a clean file.
TEST_F(PaceMemoryTest, ABadFileCostsOnlyACautiousStart) {
  const char* bad_lines[] = {
      "1920 1080 60 2",                 // a number short
      "1920 1080 60 2 16666666 7",      // one too many
      "1920 1080 60 2 -5",              // a negative pace
      "1920 1080 60 2 0",               // no pace
      "1920 1080 60 2 99999999999",     // longer than ten seconds
      "99999 1080 60 2 16666666",       // wider than any screen
      "1920 1080 0 2 16666666",         // no rate
      "1920x1080 60 2 16666666",        // not numbers
      "1920 1080 60 2 16666666 extra",  // trailing words
      "",
  };
  for (const char* line : bad_lines) {
    SCOPED_TRACE(line);
    EXPECT_TRUE(parse_paces(line).empty());
  }
  const RememberedPaces good = parse_paces("garbage\n1280 720 30 4 40000000\n1920 1080 60 2 16666666\n");
  ASSERT_EQ(good.size(), 2u);
  EXPECT_EQ(parse_paces(format_paces(good)), good);

  const fs::path file = dir_ / "encoder-paces";
  write(file, "not a cache\n1920 1080 60 2 20000000\n\x01\x02\n");
  PaceMemory run(file);
  EXPECT_EQ(run.find(k1080), 20'000'000);
  run.remember(k720, 40'000'000);
  std::ifstream in(file);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "1920 1080 60 2 20000000\n1280 720 30 4 40000000\n");

  // A file far larger than the cache ever writes is not read.
  const fs::path big = dir_ / "big";
  write(big, "1920 1080 60 2 20000000\n" + std::string(8192, ' '));
  EXPECT_EQ(PaceMemory(big).find(k1080), std::nullopt);
}

// Only the kinds last used are kept.
TEST_F(PaceMemoryTest, KeepsTheLastKindsUsed) {
  PaceMemory run(dir_ / "encoder-paces");
  for (int i = 0; i < static_cast<int>(PaceMemory::kKinds) + 2; ++i)
    run.remember({640 + i * 2, 480, 30, 2}, 1 + i);
  EXPECT_EQ(run.find({640, 480, 30, 2}), std::nullopt);
  EXPECT_EQ(run.find({642, 480, 30, 2}), std::nullopt);
  EXPECT_EQ(PaceMemory(dir_ / "encoder-paces").find({644, 480, 30, 2}), 3);
}

}  // namespace
}  // namespace orvel_media
