#include "capture/wav_writer.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

namespace orvel_capture::wav {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

uint32_t u32_at(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

uint32_t u32_in_file(const fs::path& p, std::streamoff at) {
  std::ifstream in(p, std::ios::binary);
  in.seekg(at);
  std::vector<uint8_t> b(4);
  in.read(reinterpret_cast<char*>(b.data()), 4);
  return u32_at(b, 0);
}

// Waits for `done`, at most a generous minute.
template <class Done>
bool test_wait(Done done) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class WavWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "glimara-wav-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Writes `blocks` through a writer and returns what finish reported.
  CaptureResult<uint64_t> write(const fs::path& path, uint32_t rate, uint16_t channels,
                                std::vector<SampleBlock> blocks, WavWriterOptions options = {}) {
    auto [tx, rx] = make_channel<SampleBlock>();
    auto writer = WavWriter::spawn(path, rate, channels, std::move(rx), options);
    EXPECT_TRUE(writer.has_value());
    for (auto& b : blocks) EXPECT_TRUE(tx.send(std::move(b)));
    tx.close();
    return std::move(*writer).finish();
  }

  fs::path dir_;
};

TEST_F(WavWriterTest, SmallStereoFileByteForByte) {
  fs::path path = dir_ / "audio_sys.wav";
  auto n = write(path, 48000, 2, {{1, -2}, {}, {0x1234, -32768}});
  ASSERT_TRUE(n.has_value()) << n.error().text();
  EXPECT_EQ(*n, 8u);
  const std::vector<uint8_t> expected = {
      'R',  'I',  'F',  'F',   //
      44,   0,    0,    0,     // RIFF size: file length 52 - 8
      'W',  'A',  'V',  'E',   //
      'f',  'm',  't',  ' ',   //
      16,   0,    0,    0,     // fmt chunk size
      1,    0,                 // integer PCM
      2,    0,                 // channels
      0x80, 0xBB, 0,    0,     // 48000 Hz
      0x00, 0xEE, 0x02, 0,     // byte rate 192000
      4,    0,                 // block align
      16,   0,                 // bits per sample
      'd',  'a',  't',  'a',   //
      8,    0,    0,    0,     // data size: file length - 44
      1,    0,    0xFE, 0xFF,  // 1, -2
      0x34, 0x12, 0x00, 0x80,  // 0x1234, -32768
  };
  EXPECT_EQ(read_file(path), expected);
}

TEST_F(WavWriterTest, FormatFieldsFollowRateAndChannels) {
  struct Case {
    uint32_t rate;
    uint16_t channels;
    uint32_t byte_rate;
    uint16_t align;
  };
  for (Case c : {Case{48000, 2, 192000, 4}, Case{44100, 1, 88200, 2}, Case{96000, 6, 1152000, 12}}) {
    auto h = header_bytes(c.rate, c.channels, 0);
    std::vector<uint8_t> b(h.begin(), h.end());
    EXPECT_EQ(b[22] | b[23] << 8, c.channels);
    EXPECT_EQ(u32_at(b, 24), c.rate);
    EXPECT_EQ(u32_at(b, 28), c.byte_rate) << c.rate << "x" << c.channels;
    EXPECT_EQ(b[32] | b[33] << 8, c.align);
  }
}

TEST_F(WavWriterTest, NoBlockGivesAnEmptyTrack) {
  fs::path path = dir_ / "audio_mic.wav";
  auto n = write(path, 44100, 1, {});
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(*n, 0u);
  auto bytes = read_file(path);
  ASSERT_EQ(bytes.size(), 44u);
  EXPECT_EQ(u32_at(bytes, 4), 36u);
  EXPECT_EQ(u32_at(bytes, 40), 0u);
  auto h = header_bytes(44100, 1, 0);
  EXPECT_TRUE(std::equal(h.begin(), h.end(), bytes.begin()));
}

TEST_F(WavWriterTest, ManyBlocksKeepOrderAndSizes) {
  // Blocks of odd lengths cross the write buffer's boundaries at every phase.
  std::vector<SampleBlock> blocks;
  std::vector<int16_t> all;
  int16_t next = -20000;
  for (size_t len : {1u, 4095u, 4096u, 4097u, 0u, 10000u, 3u}) {
    SampleBlock b(len);
    for (auto& s : b) s = next += 7;
    all.insert(all.end(), b.begin(), b.end());
    blocks.push_back(std::move(b));
  }
  fs::path path = dir_ / "track.wav";
  auto n = write(path, 48000, 1, std::move(blocks));
  ASSERT_TRUE(n.has_value());
  auto bytes = read_file(path);
  EXPECT_EQ(*n, all.size() * 2);
  EXPECT_EQ(bytes.size(), 44 + all.size() * 2);
  EXPECT_EQ(u32_at(bytes, 4), bytes.size() - 8);
  EXPECT_EQ(u32_at(bytes, 40), bytes.size() - 44);
  std::vector<int16_t> back((bytes.size() - 44) / 2);
  std::memcpy(back.data(), bytes.data() + 44, back.size() * 2);
  EXPECT_EQ(back, all);
}

TEST_F(WavWriterTest, UnfinishedFileKeepsPlaceholderSizes) {
  fs::path path = dir_ / "live.wav";
  auto [tx, rx] = make_channel<SampleBlock>();
  auto writer = WavWriter::spawn(path, 48000, 2, std::move(rx));
  ASSERT_TRUE(writer.has_value());
  ASSERT_TRUE(tx.send(SampleBlock(48000 * 2, 5)));  // larger than the write buffer
  // While a sender is alive the track is not finished: the samples reach the
  // disk in front of the placeholder sizes that a killed recording leaves.
  for (int i = 0; i < 500 && (!fs::exists(path) || fs::file_size(path) < 8192); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_GE(fs::file_size(path), 8192u);
  EXPECT_EQ(u32_in_file(path, 4), 36u);
  EXPECT_EQ(u32_in_file(path, 40), 0u);
  tx.close();
  auto n = std::move(*writer).finish();
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(*n, 48000u * 2 * 2);
  EXPECT_EQ(u32_in_file(path, 40), 48000u * 2 * 2);
}

TEST_F(WavWriterTest, FinishWaitsForTheLastSender) {
  fs::path path = dir_ / "late.wav";
  auto [tx, rx] = make_channel<SampleBlock>();
  auto writer = WavWriter::spawn(path, 8000, 1, std::move(rx));
  ASSERT_TRUE(writer.has_value());
  std::thread producer([s = std::move(tx)]() mutable {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    s.send(SampleBlock{1, 2, 3});
  });
  auto n = std::move(*writer).finish();
  producer.join();
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(*n, 6u);
}

TEST_F(WavWriterTest, MissingFolderIsReportedByFinish) {
  fs::path path = dir_ / "no-such-bundle" / "audio_mic.wav";
  auto [tx, rx] = make_channel<SampleBlock>();
  auto writer = WavWriter::spawn(path, 48000, 1, std::move(rx));
  ASSERT_TRUE(writer.has_value());
  // The thread ends at once and drops its receiving end; sends then fail.
  bool refused = false;
  for (int i = 0; i < 1000 && !refused; ++i) {
    refused = !tx.send(SampleBlock{1});
    if (!refused) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(refused);
  tx.close();
  auto n = std::move(*writer).finish();
  ASSERT_FALSE(n.has_value());
  EXPECT_EQ(n.error().kind(), CaptureError::Kind::Io);
  EXPECT_EQ(n.error().text(), "I/O error: No such file or directory");
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(WavWriterTest, UnwritableFileIsAnIoError) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes read-only files";
  fs::path path = dir_ / "locked.wav";
  std::ofstream(path) << "x";
  fs::permissions(path, fs::perms::owner_read);
  auto n = write(path, 48000, 1, {{1}});
  ASSERT_FALSE(n.has_value());
  EXPECT_EQ(n.error().text(), "I/O error: Permission denied");
}

TEST_F(WavWriterTest, WriteFailureKeepsPlaceholdersAndIsReported) {
  // The file may not grow past 16 KiB, as on a full disk.
  fs::path path = dir_ / "full.wav";
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{16 * 1024, 16 * 1024};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    auto [tx, rx] = make_channel<SampleBlock>();
    auto writer = WavWriter::spawn(path, 48000, 2, std::move(rx));
    if (!writer) ::_exit(2);
    for (int i = 0; i < 100; ++i) tx.send(SampleBlock(4800, 1));
    tx.close();
    auto n = std::move(*writer).finish();
    ::_exit(!n && n.error().text() == "I/O error: File too large" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(fs::file_size(path), 16u * 1024);
  EXPECT_EQ(u32_in_file(path, 4), 36u);
  EXPECT_EQ(u32_in_file(path, 40), 0u);
}

// A file system of its own, small enough to fill in a moment; unmounted at
// the end. Needs root and a kernel that lets it mount tmpfs.
class SmallDisk {
 public:
  explicit SmallDisk(const fs::path& at, const char* size) : at_(at) {
    fs::create_directories(at);
    const std::string options = std::string("size=") + size;
    mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) == 0;
    if (!mounted_) error_ = std::strerror(errno);
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }

  // Writes a file until the disk takes no more.
  void fill() const {
    const int fd = ::open((at_ / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    std::vector<char> chunk(4096, 'x');
    while (::write(fd, chunk.data(), chunk.size()) > 0) {
    }
    ::close(fd);
  }
  void free_room() const { fs::remove(at_ / "filler"); }

 private:
  fs::path at_;
  bool mounted_ = false;
  std::string error_;
};

// What a writer told while its track ran.
struct Troubles {
  std::mutex mutex;
  std::vector<CaptureError> seen;
  void add(const CaptureError& e) {
    std::lock_guard lock(mutex);
    seen.push_back(e);
  }
  size_t count() {
    std::lock_guard lock(mutex);
    return seen.size();
  }
};

// Blocks of 0.05 s of 48 kHz stereo whose samples count up, so that any
// sample lost, doubled or moved shows in the file.
SampleBlock counting_block(int16_t& next) {
  SampleBlock b(4800);
  for (auto& s : b) s = next++;
  return b;
}

TEST_F(WavWriterTest, AMomentOfFullDiskIsToldAtOnceAndCostsTheTrackNothing) {
  SmallDisk disk(dir_ / "disk", "1m");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small file system here: " << disk.error();
  const fs::path path = dir_ / "disk" / "audio_sys.wav";
  Troubles troubles;
  auto [tx, rx] = make_channel<SampleBlock>();
  WavWriterOptions options;
  options.on_trouble = [&](const CaptureError& e) { troubles.add(e); };
  auto writer = WavWriter::spawn(path, 48000, 2, std::move(rx), options);
  ASSERT_TRUE(writer.has_value());

  int16_t next = 0;
  std::vector<int16_t> sent;
  auto send = [&](int blocks) {
    for (int i = 0; i < blocks; ++i) {
      SampleBlock b = counting_block(next);
      sent.insert(sent.end(), b.begin(), b.end());
      ASSERT_TRUE(tx.send(std::move(b)));
    }
  };
  send(10);
  ASSERT_TRUE(test_wait([&] { return fs::exists(path) && fs::file_size(path) >= 8192; }));
  ASSERT_NO_FATAL_FAILURE(disk.fill());
  // The track goes on while the disk is full; the writer says so while the
  // track still runs, not only when it is finished.
  send(10);
  ASSERT_TRUE(test_wait([&] { return troubles.count() > 0; })) << "a refused write went untold";
  send(10);
  disk.free_room();
  send(10);
  tx.close();
  uint64_t on_disk = 0;
  auto n = std::move(*writer).finish(&on_disk);
  ASSERT_TRUE(n.has_value()) << n.error().text();

  ASSERT_EQ(troubles.count(), 1u) << "told once, however long the disk stays full";
  EXPECT_EQ(troubles.seen[0].kind(), CaptureError::Kind::DiskFull) << troubles.seen[0].text();
  EXPECT_EQ(*n, sent.size() * 2);
  EXPECT_EQ(on_disk, *n);
  auto bytes = read_file(path);
  ASSERT_EQ(bytes.size(), 44 + sent.size() * 2);
  EXPECT_EQ(u32_at(bytes, 40), sent.size() * 2);
  std::vector<int16_t> back(sent.size());
  std::memcpy(back.data(), bytes.data() + 44, back.size() * 2);
  EXPECT_EQ(back, sent) << "samples lost, doubled or moved across the full moment";
}

TEST_F(WavWriterTest, ADiskThatStaysFullEndsTheTrackWithWhatReachedIt) {
  SmallDisk disk(dir_ / "disk", "1m");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small file system here: " << disk.error();
  const fs::path path = dir_ / "disk" / "audio_sys.wav";
  Troubles troubles;
  auto [tx, rx] = make_channel<SampleBlock>();
  WavWriterOptions options;
  options.on_trouble = [&](const CaptureError& e) { troubles.add(e); };
  auto writer = WavWriter::spawn(path, 48000, 2, std::move(rx), options);
  ASSERT_TRUE(writer.has_value());
  int16_t next = 0;
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(tx.send(counting_block(next)));
  ASSERT_TRUE(test_wait([&] { return fs::exists(path) && fs::file_size(path) >= 8192; }));
  ASSERT_NO_FATAL_FAILURE(disk.fill());
  // More than the writer holds in memory for a disk that never frees.
  const size_t held_blocks = kMaxHeldBytes / (4800 * 2) + 2;
  for (size_t i = 0; i < held_blocks; ++i) tx.send(counting_block(next));
  tx.close();
  uint64_t on_disk = 0;
  auto n = std::move(*writer).finish(&on_disk);
  ASSERT_FALSE(n.has_value());
  EXPECT_EQ(n.error().text(), "I/O error: No space left on device");
  EXPECT_EQ(troubles.count(), 1u);
  EXPECT_EQ(on_disk + 44, fs::file_size(path)) << "the count of what reached the file";
}

TEST(WavHeaderTest, SizesClampAtTheLargest32BitValue) {
  struct Case {
    uint64_t data;
    uint32_t riff;
    uint32_t data_field;
  };
  const Case cases[] = {
      {0, 36, 0},
      {0xFFFFFFFFull - 36, 0xFFFFFFFF, 0xFFFFFFFF - 36},  // the last length whose RIFF size fits
      {0xFFFFFFFFull - 34, 0xFFFFFFFF, 0xFFFFFFFF - 34},  // RIFF size clamps first
      {0xFFFFFFFFull, 0xFFFFFFFF, 0xFFFFFFFF},
      {0x100000000ull, 0xFFFFFFFF, 0xFFFFFFFF},  // would wrap to 0
      {0x1000000000ull, 0xFFFFFFFF, 0xFFFFFFFF},
  };
  for (const Case& c : cases) {
    auto h = header_bytes(48000, 2, c.data);
    std::vector<uint8_t> b(h.begin(), h.end());
    EXPECT_EQ(u32_at(b, 4), c.riff) << c.data;
    EXPECT_EQ(u32_at(b, 40), c.data_field) << c.data;
  }
}

TEST_F(WavWriterTest, TrackPastFourGibibytesKeepsMaximumSizes) {
  // A sparse run of silence stands in for six hours of recording.
  const uint64_t silence = 0x100000000ull;
  fs::path path = dir_ / "long.wav";
  WavWriterOptions options;
  options.leading_silence_bytes = silence;
  auto n = write(path, 48000, 2, {{1, 2, 3, 4}}, options);
  ASSERT_TRUE(n.has_value()) << n.error().text();
  EXPECT_EQ(*n, silence + 8);  // the true count, though the header cannot hold it
  EXPECT_EQ(fs::file_size(path), 44 + silence + 8);
  EXPECT_EQ(u32_in_file(path, 4), 0xFFFFFFFFu);
  EXPECT_EQ(u32_in_file(path, 40), 0xFFFFFFFFu);
  std::ifstream in(path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(44 + silence));
  int16_t tail[4] = {};
  in.read(reinterpret_cast<char*>(tail), sizeof tail);
  EXPECT_EQ(tail[0], 1);
  EXPECT_EQ(tail[3], 4);
}

}  // namespace
}  // namespace orvel_capture::wav
