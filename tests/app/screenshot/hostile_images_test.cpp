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

#include "codecs/codecs.hpp"
#include "codecs/decode.hpp"
#include "codecs/png_decode.hpp"
#include "core/files.hpp"
#include "support/hostile_pictures.hpp"
#include "support/sandbox.hpp"

namespace {

namespace fs = std::filesystem;
namespace codecs = orvel_codecs;
namespace png_decode = orvel_codecs::png_decode;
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
      (void)orvel_codecs::png_decode::read_png_size(bytes);
      EXPECT_FALSE(orvel_codecs::png_decode::decode_png(bytes).has_value());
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

// A small picture of each format, made by the project's own encoders.
std::string small_jpeg() {
  std::vector<uint8_t> px(16 * 16 * 4, 0x80);
  return codecs::encode_jpeg(codecs::Image{px.data(), 16, 16}, 90).value();
}
std::string small_webp() {
  std::vector<uint8_t> px(16 * 16 * 4, 0x80);
  return codecs::encode_webp_lossless(codecs::Image{px.data(), 16, 16}).value();
}

std::string le32_bytes(uint32_t v) {
  return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
          static_cast<char>(v >> 24)};
}

// A JPEG marker segment: marker, big-endian length (itself included), body.
std::string jpeg_segment(uint8_t marker, const std::string& body, size_t claimed = 0) {
  const size_t length = claimed != 0 ? claimed : body.size() + 2;
  return std::string{'\xFF', static_cast<char>(marker), static_cast<char>(length >> 8),
                     static_cast<char>(length & 0xFF)} +
         body;
}

// `segments` inserted after the start-of-image marker.
std::string jpeg_with(const std::string& segments) {
  std::string jpeg = small_jpeg();
  jpeg.insert(2, segments);
  return jpeg;
}

// The still WebP's bitstream chunk in an extended file after `before`, the
// VP8X flags claiming ICC, EXIF and XMP; the RIFF size says the file's size.
std::string webp_with(const std::string& before, const std::string& after = {}) {
  const std::string plain = small_webp();
  const std::string bitstream = plain.substr(12);  // "VP8L", size, data
  std::string vp8x = "VP8X" + le32_bytes(10) + std::string(1, '\x2C') + std::string(3, '\0');
  vp8x += std::string{'\x0F', '\0', '\0', '\x0F', '\0', '\0'};  // 16 x 16, minus one, 24 bits each
  const std::string body = "WEBP" + vp8x + before + bitstream + after;
  return "RIFF" + le32_bytes(static_cast<uint32_t>(body.size())) + body;
}

std::string riff_chunk(const char* type, const std::string& data, uint32_t claimed = 0) {
  std::string out =
      std::string(type, 4) + le32_bytes(claimed != 0 ? claimed : static_cast<uint32_t>(data.size()));
  out += data;
  if (data.size() % 2 == 1) out += '\0';
  return out;
}

// A 1 x 1 GIF whose picture follows `extensions`.
std::string gif_with(const std::string& extensions) {
  std::string gif = "GIF89a";
  gif += std::string{'\x01', '\0', '\x01', '\0', '\x80', '\0', '\0'};  // 1 x 1, a global table of 2
  gif += std::string{'\x80', '\x80', '\x80', '\0', '\0', '\0'};        // grey, black
  gif += extensions;
  gif += std::string{'\x2C', '\0', '\0', '\0', '\0', '\x01', '\0', '\x01', '\0', '\0'};  // the image
  gif += std::string{'\x02', '\x02', '\x44', '\x01', '\0'};  // LZW: clear, index 0, end
  gif += ';';
  return gif;
}

// A comment extension of `blocks` full sub-blocks.
std::string gif_comment(size_t blocks) {
  std::string out{'\x21', '\xFE'};
  for (size_t i = 0; i < blocks; ++i) out += '\xFF' + std::string(255, 'c');
  out += '\0';
  return out;
}

// Metadata of the other formats decoded from outside (JPEG, WebP and GIF;
// TIFF and AVIF are only ever written here): colour profiles, EXIF and
// comments are skipped without taking memory for what they claim, and a
// segment that claims more than the file holds is refused.
TEST(HostileImages, MetadataOfTheOtherFormatsCostsNothing) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::string icc_segments;
  for (int i = 1; i <= 4; ++i) {
    // "ICC_PROFILE", sequence number i of 255 claimed.
    icc_segments += jpeg_segment(
        0xE2, std::string("ICC_PROFILE\0", 12) + static_cast<char>(i) + '\xFF' + std::string(60'000, 'p'));
  }
  struct Case {
    const char* what;
    std::string bytes;
    bool decodes;
  };
  const std::vector<Case> cases = {
      {"jpeg: a colour profile in four segments of 255 claimed", jpeg_with(icc_segments), true},
      {"jpeg: EXIF of 64 KB",
       jpeg_with(jpeg_segment(0xE1, "Exif" + std::string(2, '\0') + std::string(65'000, 'e'))), true},
      {"jpeg: a segment claiming more than the file holds",
       small_jpeg().substr(0, 2) +
           jpeg_segment(0xE1, "Exif" + std::string(2, '\0') + std::string(100, 'e'), 0xFFFF),
       false},
      {"webp: profile, EXIF and XMP that fit",
       webp_with(
           riff_chunk("ICCP", std::string(300'000, 'p')),
           riff_chunk("EXIF", std::string(200'001, 'e')) + riff_chunk("XMP ", std::string(100'000, 'x'))),
       true},
      {"webp: a profile claiming 4 GB", webp_with(riff_chunk("ICCP", std::string(64, 'p'), 0xFFFFFFF0u)),
       false},
      {"webp: EXIF claiming 2 GB after the picture",
       webp_with({}, riff_chunk("EXIF", std::string(64, 'e'), 0x7FFFFFF0u)), true},
      {"gif: a comment of 5 MB", gif_with(gif_comment(20'000)), true},
      {"gif: an application extension cut short",
       gif_with({}).substr(0, 19) + std::string{'\x21', '\xFF', '\x0B'} + "NETSCAPE2.0", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    expect_small_peak([&] {
      const auto decoded = codecs::decode_image_bgra(span_of(c.bytes));
      EXPECT_EQ(decoded.has_value(), c.decodes) << (decoded ? "" : decoded.error().message);
      if (decoded && c.decodes) {
        EXPECT_GE(decoded->width, 1u);
        EXPECT_EQ(decoded->pixels.size(), size_t{decoded->width} * decoded->height * 4);
      }
    });
  }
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
