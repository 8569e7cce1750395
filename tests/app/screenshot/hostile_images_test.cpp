// Pictures from outside as an attacker would write them: chunks that claim
// gigabytes, files far larger than their picture, FIFOs, and many pictures at
// once. Each is refused or waits, without the memory its claims ask for.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/screenshot/codecs/decode.hpp"
#include "app/screenshot/codecs/png_decode.hpp"
#include "core/files.hpp"
#include "support/hostile_pictures.hpp"
#include "support/sandbox.hpp"

namespace {

namespace fs = std::filesystem;
namespace codecs = orvel_app::screenshot::codecs;
namespace png_decode = orvel_app::png_decode;
using codecs::DecodeErrorKind;

const fs::path kHostile = fs::path(GLIMARA_SOURCE_DIR) / "tests/app/data/hostile";

std::vector<uint8_t> bytes_of(const fs::path& path) {
  const std::string text = orvel_core::files::read_all(path).value();
  return {text.begin(), text.end()};
}

std::span<const uint8_t> span_of(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// The growth of the resident high-water mark while `step` runs, in a child
// process so that the parent's history does not hide it.
void expect_small_peak(const std::function<void()>& step) {
  EXPECT_EXIT(test_support::run_child([&] {
                rusage before{};
                getrusage(RUSAGE_SELF, &before);
                step();
                rusage after{};
                getrusage(RUSAGE_SELF, &after);
                const long grown_kb = after.ru_maxrss - before.ru_maxrss;
                EXPECT_LT(grown_kb, 64 * 1024) << "resident memory grew by " << grown_kb << " KiB";
              }),
              ::testing::ExitedWithCode(0), "");
}

// The committed fixtures: 73 bytes whose text chunk claims 1 GiB, and 163
// bytes whose suggested-palette chunk claims 1.6 GB. libpng would allocate
// the claimed size before noticing that the file ends.
TEST(HostileImages, ChunksClaimingGigabytesCostNothing) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const char* name : {"text_chunk_1gib.png", "ancillary_chunk_1_6gb.png"}) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> bytes = bytes_of(kHostile / name);
    ASSERT_LT(bytes.size(), 200u);
    expect_small_peak([&] {
      // The header reader the pipeline uses for its own files, the PNG
      // decoder, and the path every outside picture takes.
      (void)png_decode::read_png_size(bytes);
      EXPECT_FALSE(png_decode::decode_png(bytes).has_value());
      const auto decoded = codecs::decode_image_bgra(bytes);
      ASSERT_FALSE(decoded.has_value());
      EXPECT_EQ(decoded.error().kind, DecodeErrorKind::Codec);
      EXPECT_FALSE(codecs::decode_image_bgra_path(kHostile / name).has_value());
    });
  }
}

// Metadata chunks that fit the file are skipped unread: the picture still
// decodes.
TEST(HostileImages, MetadataChunksAreSkippedAndThePictureStillDecodes) {
  std::string png = hostile::flat_png(4);
  // A 3 MB text chunk before the pixel data.
  const std::string text = "Comment" + std::string(1, '\0') + std::string(3'000'000, 'x');
  std::string chunk;
  for (int s = 24; s >= 0; s -= 8) chunk.push_back(static_cast<char>(text.size() >> s));
  chunk += "tEXt" + text;
  const std::string body = chunk.substr(4);
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
  for (int s = 24; s >= 0; s -= 8) chunk.push_back(static_cast<char>(crc >> s));
  png.insert(33, chunk);  // after the signature and IHDR
  const auto decoded = codecs::decode_image_bgra(span_of(png));
  ASSERT_TRUE(decoded.has_value()) << decoded.error().message;
  EXPECT_EQ(decoded->width, 4u);
  EXPECT_EQ(decoded->pixels[0], 0x80);
  EXPECT_EQ(decoded->pixels[3], 0xFF);
}

class HostileFiles : public ::testing::Test {
 protected:
  void write(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  test_support::TempDir dir_{"hostile-images"};
};

// A file far larger than its header can need is refused from its size
// before it is read; one in proportion decodes.
TEST_F(HostileFiles, FilesOutOfProportionToTheirHeaderAreRefused) {
  const std::string small = hostile::flat_png(2);
  write(dir_ / "fine.png", small);
  EXPECT_TRUE(codecs::decode_image_bgra_path(dir_ / "fine.png").has_value());
  // A 2 x 2 picture followed by 64 MiB after its end (a sparse tail: no
  // disk space, no time to write).
  write(dir_ / "padded.png", small);
  fs::resize_file(dir_ / "padded.png", small.size() + (uintmax_t{64} << 20));
  const auto padded = codecs::decode_image_bgra_path(dir_ / "padded.png");
  ASSERT_FALSE(padded.has_value());
  EXPECT_EQ(padded.error().kind, DecodeErrorKind::TooLarge);
  EXPECT_TRUE(padded.error().message.starts_with("file too large for a 2x2 image")) << padded.error().message;
}

TEST_F(HostileFiles, FifosAndDevicesAreRefusedWithoutBlocking) {
  ::alarm(120);  // a blocking open would hang the test: end it instead
  ASSERT_EQ(::mkfifo((dir_ / "pipe.png").c_str(), 0600), 0);
  for (const fs::path& path : {dir_ / "pipe.png", fs::path("/dev/zero")}) {
    const auto r = codecs::decode_image_bgra_path(path);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, DecodeErrorKind::Read);
  }
  ::alarm(0);
}

TEST(HostileImages, HeadersGiveFormatAndSizeOrTheRefusal) {
  const std::string png = hostile::flat_png(300);
  const auto header = codecs::read_image_header(span_of(png).first(40));
  ASSERT_TRUE(header.has_value());
  EXPECT_EQ(header->format, codecs::ImageHeader::Format::Png);
  EXPECT_EQ(header->width, 300u);
  const std::string jpeg = hostile::many_scan_jpeg(9000, 10, 1);
  const auto big = codecs::read_image_header(span_of(jpeg));
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(big.error().kind, DecodeErrorKind::TooLarge);
  EXPECT_FALSE(codecs::read_image_header({}).has_value());
}

// A decoding waits while others hold the budget and is refused when it alone
// needs more than all of it.
TEST(HostileImages, TheDecodingBudgetMakesLaterDecodingsWait) {
  codecs::DecodeBudget budget(100);
  EXPECT_EQ(budget.reserve(101), nullptr);
  auto first = budget.reserve(70);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(budget.in_use(), 70u);
  std::atomic<bool> got{false};
  std::thread second([&] {
    auto r = budget.reserve(60);
    got = r != nullptr;
  });
  // The second waits for as long as the first holds its share.
  for (int i = 0; i < 20; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(got.load());
  }
  first.reset();
  second.join();
  EXPECT_TRUE(got.load());
  EXPECT_EQ(budget.in_use(), 0u);
}

// A decoded picture keeps its share until it is destroyed; an 8192 x 8192
// picture (256 MiB of pixels) fits the budget alone.
TEST_F(HostileFiles, APictureHoldsItsShareOfTheBudgetUntilDestroyed) {
  write(dir_ / "big.png", hostile::flat_png(8192));
  codecs::DecodeBudget budget(codecs::kExternalDecodeBudget);
  {
    auto decoded = codecs::decode_image_bgra_path(dir_ / "big.png", budget);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().message;
    EXPECT_GE(budget.in_use(), uint64_t{8192} * 8192 * 4);
  }
  EXPECT_EQ(budget.in_use(), 0u);
}

}  // namespace

namespace image_decode_fuzz {
int one_input(const uint8_t* data, size_t size);
}

namespace {

// The fuzz entry on every committed picture, hostile or not, and on the
// prefixes of a few (cut files are what a fuzzer tries first).
TEST(HostileImages, FuzzEntryHoldsOnCommittedFiles) {
  const fs::path data = fs::path(GLIMARA_SOURCE_DIR) / "tests/app/data";
  size_t files = 0;
  for (const fs::path& folder : {data / "hostile", data / "effects"}) {
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (!entry.is_regular_file() || entry.file_size() > (size_t{4} << 20)) continue;
      const std::vector<uint8_t> bytes = bytes_of(entry.path());
      image_decode_fuzz::one_input(bytes.data(), bytes.size());
      for (size_t cut = 0; cut < std::min<size_t>(bytes.size(), 64); cut += 7) {
        image_decode_fuzz::one_input(bytes.data(), cut);
      }
      ++files;
    }
  }
  EXPECT_GE(files, 10u);
  const std::string scans = hostile::many_scan_jpeg(2048, 2048, 10000);
  image_decode_fuzz::one_input(reinterpret_cast<const uint8_t*>(scans.data()), scans.size());
}

}  // namespace
