// A fragmented movie cut short by a failed write: once cut back to its whole
// fragments, every reader takes it again.
#include "interfaces/hevc/movie_tail.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/sandbox.hpp"

namespace {

namespace fs = std::filesystem;
using orvel_capture::native::cut_to_whole_fragments;

struct Box {
  uint64_t offset;
  uint64_t size;
  std::string type;
};

std::vector<Box> top_level_boxes(const std::string& bytes) {
  std::vector<Box> out;
  uint64_t at = 0;
  while (at + 8 <= bytes.size()) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
    const uint64_t size = (uint64_t{p[0]} << 24) | (uint64_t{p[1]} << 16) | (uint64_t{p[2]} << 8) | p[3];
    if (size < 8) break;
    out.push_back({at, size, bytes.substr(at + 4, 4)});
    at += size;
  }
  return out;
}

void write_bytes(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
}

// Whether ffprobe reads the movie without a complaint and finds picture in it.
bool readable(const fs::path& path) {
  const auto out = test_support::run_output(
      {"sh", "-c",
       "ffprobe -v error -show_entries format=duration -of csv=p=0 '" + path.string() + "' 2>&1"});
  if (!out) return false;
  try {
    return out->find("error") == std::string::npos && std::stod(*out) > 0.0;
  } catch (const std::exception&) {
    return false;
  }
}

class MovieTail : public ::testing::Test {
 protected:
  void SetUp() override {
    // Fragmented the way the recorder writes its movies: an empty moov, then
    // a fragment per key frame, then the closing index.
    ASSERT_TRUE(test_support::run_quiet({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                                         "testsrc=size=160x120:rate=30", "-t", "2", "-c:v", "mpeg4", "-g",
                                         "15", "-movflags", "frag_keyframe+empty_moov+default_base_moof",
                                         (dir_ / "whole.mp4").string()}));
    whole_ = test_support::read_file(dir_ / "whole.mp4");
    boxes_ = top_level_boxes(whole_);
    ASSERT_GE(boxes_.size(), 6u);
    ASSERT_EQ(boxes_.back().type, "mfra");
    ASSERT_EQ(boxes_[boxes_.size() - 3].type, "moof");
  }

  test_support::TempDir dir_{"movie-tail"};
  std::string whole_;
  std::vector<Box> boxes_;
};

TEST_F(MovieTail, ACutOffLastFragmentIsDroppedAndTheRestPlays) {
  const Box& moof = boxes_[boxes_.size() - 3];
  const Box& mdat = boxes_[boxes_.size() - 2];
  const fs::path movie = dir_ / "cut.mp4";
  // Cut inside the fragment's header (where readers refuse the whole movie),
  // right after it, and inside its picture data.
  std::vector<uint64_t> cuts;
  for (uint64_t at = moof.offset + 1; at < moof.offset + moof.size; at += 23) cuts.push_back(at);
  cuts.push_back(moof.offset + moof.size);
  cuts.push_back(mdat.offset + 8);
  cuts.push_back(mdat.offset + mdat.size / 2);
  bool some_refused = false;
  for (const uint64_t cut : cuts) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    write_bytes(movie, whole_.substr(0, cut));
    some_refused = some_refused || !readable(movie);
    const auto kept = cut_to_whole_fragments(movie.string());
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ(*kept, moof.offset);
    EXPECT_EQ(fs::file_size(movie), moof.offset);
    EXPECT_TRUE(readable(movie));
  }
  EXPECT_TRUE(some_refused) << "the cuts above should include ones that spoil the whole movie";
}

TEST_F(MovieTail, AWholeMovieIsLeftAsItIsAndAHalfWrittenIndexGoes) {
  const fs::path movie = dir_ / "movie.mp4";
  write_bytes(movie, whole_);
  auto kept = cut_to_whole_fragments(movie.string());
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(*kept, whole_.size());
  EXPECT_EQ(test_support::read_file(movie), whole_);

  // The index cut short, and a box that claims more than the file holds.
  const uint64_t before_index = boxes_.back().offset;
  for (const std::string& tail :
       {whole_.substr(before_index, 20), std::string("\x00\x00\x10\x00mfra", 8) + std::string(30, '\0')}) {
    write_bytes(movie, whole_.substr(0, before_index) + tail);
    kept = cut_to_whole_fragments(movie.string());
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ(*kept, before_index);
    EXPECT_TRUE(readable(movie));
  }

  // Nothing whole at all: left alone. A file that is not there is an error.
  write_bytes(movie, whole_.substr(0, 5));
  kept = cut_to_whole_fragments(movie.string());
  ASSERT_TRUE(kept);
  EXPECT_EQ(fs::file_size(movie), 5u);
  EXPECT_FALSE(cut_to_whole_fragments((dir_ / "none.mp4").string()));
}

}  // namespace
