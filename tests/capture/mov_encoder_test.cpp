#include "capture/mov_encoder.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "interfaces/hevc/hevc_encoder.h"
#include "interfaces/hevc/hevc_encoder_params.hpp"
#include "interfaces/media/frame_ring.hpp"
#include "movie_decode.hpp"
#include "support/cores.hpp"
#include "support/kept_frames.hpp"
#include "support/sandbox.hpp"
#include "support/small_disk.hpp"

extern char** environ;

namespace orvel_capture::encoder {
namespace {

namespace fs = std::filesystem;
using test_movie::decode_movie;
using test_movie::Decoded;
using test_support::write_kept;

// ---------------------------------------------------------------------------
// Helpers: frames of known content, ffprobe, decoding back.

struct Bgr {
  uint8_t b, g, r;
};

// Four flat quadrants of known colours, and a white bar whose position tells
// the frame number, so that both colour and motion survive the round trip.
std::vector<uint8_t> test_picture(uint32_t w, uint32_t h, int index) {
  static const Bgr kQuadrants[4] = {{40, 40, 200}, {40, 180, 40}, {200, 60, 40}, {230, 230, 230}};
  std::vector<uint8_t> px(size_t{w} * h * 4);
  uint32_t bar = (static_cast<uint32_t>(index) * 8) % w;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      Bgr c = kQuadrants[(y >= h / 2) * 2 + (x >= w / 2)];
      if (x >= bar && x < bar + 8 && y < 16) c = {255, 255, 255};
      uint8_t* p = &px[(size_t{y} * w + x) * 4];
      p[0] = c.b, p[1] = c.g, p[2] = c.r, p[3] = 255;
    }
  }
  return px;
}

std::vector<uint8_t> flat_picture(uint32_t w, uint32_t h, Bgr c) {
  std::vector<uint8_t> px(size_t{w} * h * 4);
  for (size_t i = 0; i < px.size(); i += 4) px[i] = c.b, px[i + 1] = c.g, px[i + 2] = c.r, px[i + 3] = 255;
  return px;
}

// Runs a program with an argument list (no shell) and returns its standard output.
std::string run_program(const std::vector<std::string>& args) {
  int out[2];
  if (::pipe(out) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string text;
  char buf[4096];
  ssize_t n;
  while (rc == 0 && (n = ::read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  ::close(out[0]);
  if (rc == 0) ::waitpid(pid, nullptr, 0);
  return text;
}

// The video stream's fields as ffprobe reports them (key=value lines).
std::map<std::string, std::string> probe_stream(const fs::path& movie) {
  std::string text =
      run_program({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                   "stream=codec_name,profile,width,height,pix_fmt,color_range,color_space,"
                   "color_transfer,color_primaries,has_b_frames,nb_read_frames",
                   "-of", "default=noprint_wrappers=1", movie.string()});
  std::map<std::string, std::string> fields;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    auto eq = line.find('=');
    if (eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return fields;
}

struct Packet {
  int64_t pts;  // in the stream's time base
  bool key;
};

// Every video packet in decoding order, with the stream's time base.
std::vector<Packet> probe_packets(const fs::path& movie, std::string* time_base = nullptr) {
  std::string text =
      run_program({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                   "packet=pts,dts,flags:stream=time_base", "-of", "csv=p=0:nk=0", movie.string()});
  std::vector<Packet> packets;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("time_base=", 0) == 0) {
      if (time_base) *time_base = line.substr(10);
      continue;
    }
    // pts=..,dts=..,flags=..
    std::map<std::string, std::string> f;
    std::istringstream parts(line);
    for (std::string part; std::getline(parts, part, ',');) {
      auto eq = part.find('=');
      if (eq != std::string::npos) f[part.substr(0, eq)] = part.substr(eq + 1);
    }
    if (!f.count("pts")) continue;
    EXPECT_EQ(f["pts"], f["dts"]) << "no reordering: decode order is presentation order";
    packets.push_back({std::stoll(f["pts"]), f["flags"].find('K') != std::string::npos});
  }
  return packets;
}

VideoFrame frame_of(std::vector<uint8_t> px, uint32_t w, uint32_t h, uint64_t t_ns) {
  return VideoFrame(std::move(px), w, h, t_ns);
}

// Largest channel difference between a decoded pixel and a colour.
int distance(const uint8_t* px, Bgr c) {
  return std::max({std::abs(px[0] - c.b), std::abs(px[1] - c.g), std::abs(px[2] - c.r)});
}

class MovEncoderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "glimara-mov-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    // Each test starts as on a machine that never recorded: where earlier
    // takes settled is kept in the cache folder, from one run to the next.
    ::setenv("XDG_CACHE_HOME", (dir_ / "cache").c_str(), 1);
  }
  void TearDown() override { fs::remove_all(dir_); }

  static VideoFrame frame(std::vector<uint8_t> px, uint32_t w, uint32_t h, uint64_t t_ns) {
    return VideoFrame(std::move(px), w, h, t_ns);
  }

  fs::path dir_;
  test_support::EnvGuard cache_home_{"XDG_CACHE_HOME"};
};

constexpr uint64_t kFrameNs = 33'333'333;  // 30 fps

// ---------------------------------------------------------------------------

TEST_F(MovEncoderTest, WritesHevcMovieThatFfprobeReads) {
  fs::path movie = dir_ / "screen.mov";
  VtMovEncoder enc(movie, 30);
  EXPECT_EQ(enc.dimensions(), std::nullopt);
  const int kFrames = 48;
  for (int i = 0; i < kFrames; ++i) {
    auto r = write_kept(enc, frame(test_picture(320, 240, i), 320, 240, 5'000'000'000 + i * kFrameNs));
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_EQ(*r, (FrameWritten{true, static_cast<uint64_t>(i)}));
  }
  EXPECT_EQ(enc.dimensions(), (std::pair<uint32_t, uint32_t>(320, 240)));
  auto done = std::move(enc).finish();
  ASSERT_TRUE(done.has_value()) << done.error().text();

  auto s = probe_stream(movie);
  EXPECT_EQ(s["codec_name"], "hevc");
  EXPECT_EQ(s["profile"], "Main");
  EXPECT_EQ(s["width"], "320");
  EXPECT_EQ(s["height"], "240");
  EXPECT_EQ(s["pix_fmt"], "yuv420p");
  EXPECT_EQ(s["color_primaries"], "bt709");
  EXPECT_EQ(s["color_transfer"], "bt709");
  EXPECT_EQ(s["color_space"], "bt709");
  EXPECT_EQ(s["has_b_frames"], "0");
  EXPECT_EQ(s["nb_read_frames"], std::to_string(kFrames));

  // Movie time starts at 0 and follows the capture clock; key frames at
  // least every fps frames.
  std::string time_base;
  auto packets = probe_packets(movie, &time_base);
  ASSERT_EQ(packets.size(), static_cast<size_t>(kFrames));
  ASSERT_EQ(time_base, "1/90000");
  int since_key = 0;
  for (int i = 0; i < kFrames; ++i) {
    EXPECT_EQ(packets[i].pts, std::llround(i * kFrameNs * 90000.0 / 1e9)) << i;
    since_key = packets[i].key ? 0 : since_key + 1;
    EXPECT_LT(since_key, 30) << i;
  }
  EXPECT_TRUE(packets[0].key);
}

TEST_F(MovEncoderTest, DecodedPixelsMatchTheSource) {
  // 320x240 is converted in one pass; 1280x720 in bands of rows on several
  // threads, whose seams cross the flat quadrants.
  for (auto [w, h] : {std::pair<uint32_t, uint32_t>{320, 240}, {1280, 720}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    fs::path movie = dir_ / ("camera-" + std::to_string(w) + ".mov");
    {
      VtMovEncoder enc(movie, 30);
      for (int i = 0; i < 30; ++i) {
        ASSERT_TRUE(write_kept(enc, frame(test_picture(w, h, i), w, h, i * kFrameNs)).has_value());
      }
    }  // dropping finishes the movie
    auto frames = decode_movie(movie);
    ASSERT_EQ(frames.size(), 30u);
    for (int i : {0, 17, 29}) {
      auto source = test_picture(w, h, i);
      const Decoded& d = frames[i];
      ASSERT_EQ(d.width, static_cast<int>(w));
      ASSERT_EQ(d.height, static_cast<int>(h));
      double total = 0;
      int worst_flat = 0;
      for (int y = 0; y < static_cast<int>(h); ++y) {
        for (int x = 0; x < static_cast<int>(w); ++x) {
          const uint8_t* s = &source[(size_t(y) * w + x) * 4];
          int diff = distance(d.at(x, y), Bgr{s[0], s[1], s[2]});
          total += diff;
          // Away from edges, where 4:2:0 chroma and the codec blur the colours.
          bool inner = std::abs(x - static_cast<int>(w / 2)) > 6 &&
                       std::abs(y - static_cast<int>(h / 2)) > 6 && y > 22;
          if (inner) worst_flat = std::max(worst_flat, diff);
        }
      }
      EXPECT_LT(total / (w * h), 4.0) << "frame " << i;
      EXPECT_LE(worst_flat, 12) << "frame " << i;
      // The bar moved with the frame number.
      int bar = static_cast<int>((i * 8) % w);
      EXPECT_LE(distance(d.at(bar + 4, 8), Bgr{255, 255, 255}), 24) << "frame " << i;
    }
  }
}

// superfast (smaller files) while the cores keep the rate with room to
// spare, else ultrafast: 1080p60 never gets superfast on a desktop machine.
TEST(X265PresetTest, FollowsSizeRateAndCores) {
  struct Case {
    int width, height, fps, cores;
    std::string_view preset;
  };
  const Case cases[] = {
      {1920, 1080, 30, 8, "superfast"},  {1920, 1080, 60, 8, "ultrafast"}, {1920, 1080, 30, 2, "ultrafast"},
      {1920, 1080, 60, 16, "superfast"}, {3840, 2160, 30, 8, "ultrafast"}, {1280, 720, 30, 4, "superfast"},
      {1280, 720, 30, 2, "ultrafast"},   {320, 240, 30, 1, "superfast"},   {1920, 1080, 30, 0, "ultrafast"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(native::x265_preset_for(c.width, c.height, c.fps, c.cores), c.preset)
        << c.width << "x" << c.height << "@" << c.fps << " on " << c.cores;
  }
}

// When even ultrafast cannot keep the rate on the cores there are, x265 is
// set up lean (more frame threads, no deblocking, a short lookahead) and the
// take starts keeping one frame in as many as the cores can be expected to
// manage, never sparser than 12 frames a second at 60.
TEST(X265SetupTest, LeanWhenUltrafastCannotKeepTheRate) {
  struct Case {
    int width, height, fps, cores;
    std::string_view preset;
    bool lean;
    int frame_threads, lookahead, start_pace;
  };
  const Case cases[] = {
      {1920, 1080, 60, 8, "ultrafast", false, 3, 5, 1}, {1920, 1080, 30, 8, "superfast", false, 3, 5, 1},
      {1920, 1080, 60, 4, "ultrafast", true, 4, 2, 2},  {1920, 1080, 60, 2, "ultrafast", true, 4, 2, 4},
      {1920, 1080, 60, 1, "ultrafast", true, 4, 2, 5},  {3840, 2160, 60, 2, "ultrafast", true, 4, 2, 5},
      {1280, 720, 30, 2, "ultrafast", false, 2, 5, 1},  {1920, 1080, 30, 2, "ultrafast", true, 4, 2, 2},
      {320, 240, 30, 1, "superfast", false, 1, 5, 1},   {1920, 1080, 60, 0, "ultrafast", true, 4, 2, 5},
  };
  for (const Case& c : cases) {
    const auto setup = native::x265_setup_for(c.width, c.height, c.fps, c.cores);
    const std::string what = std::to_string(c.width) + "x" + std::to_string(c.height) + "@" +
                             std::to_string(c.fps) + " on " + std::to_string(c.cores);
    EXPECT_EQ(std::string_view(setup.preset), c.preset) << what;
    EXPECT_EQ(setup.lean, c.lean) << what;
    EXPECT_EQ(setup.frame_threads, c.frame_threads) << what;
    EXPECT_EQ(setup.lookahead, c.lookahead) << what;
    EXPECT_EQ(setup.start_pace, c.start_pace) << what;
  }
}

// Tests whose encoder must fall behind run on one core no other such test
// holds.
using OneCore = test_support::OwnCore;

TEST_F(MovEncoderTest, EncoderBehindFromTheStartKeepsSpacedFramesAtTheirCaptureTimes) {
  // A 720p60 take on one core is more than ultrafast keeps up with: the
  // encoder starts lean and keeps one frame in `start_pace` rather than
  // taking frames back to back until its queues overflow. Frames offered as
  // fast as this loop can are mostly dropped; the kept ones play at their
  // own capture times, so the movie's time stays true.
  constexpr uint64_t kFrame60Ns = 16'666'667;
  constexpr uint64_t kStartNs = 3'000'000'000;
  OneCore one_core;
  ASSERT_TRUE(one_core.pinned());
  const auto setup = native::x265_setup_for(1280, 720, 60, 1);
  ASSERT_TRUE(setup.lean);
  ASSERT_GT(setup.start_pace, 1);
  fs::path movie = dir_ / "screen.mov";
  const auto px = test_picture(1280, 720, 0);
  std::vector<uint64_t> kept;  // movie times of the appended frames
  {
    VtMovEncoder enc(movie, 60);
    for (int i = 0; i < 120; ++i) {
      const uint64_t t = kStartNs + static_cast<uint64_t>(i) * kFrame60Ns;
      auto r = enc.write_frame(frame(px, 1280, 720, t));
      ASSERT_TRUE(r.has_value()) << r.error().text();
      if (r->appended) {
        EXPECT_EQ(r->index, kept.size());
        kept.push_back(t - kStartNs);
      }
      if (i == 0) {
        // A capturer may skip reading frames until the next one it keeps.
        EXPECT_GT(enc.next_frame_due_ns(), kStartNs + (setup.start_pace - 1) * kFrame60Ns);
        EXPECT_LE(enc.next_frame_due_ns(), kStartNs + setup.start_pace * kFrame60Ns);
      }
    }
    ASSERT_TRUE(std::move(enc).finish().has_value());
  }
  ASSERT_GE(kept.size(), 2u);
  EXPECT_LT(kept.size(), 120u);
  EXPECT_EQ(VtMovEncoder(dir_ / "other.mov", 60).next_frame_due_ns(), 0u)
      << "an encoder that has kept no frame wants the first";
  EXPECT_EQ(kept[0], 0u);
  EXPECT_EQ(kept[1], setup.start_pace * kFrame60Ns) << "the second frame kept";
  const auto packets = probe_packets(movie);
  ASSERT_EQ(packets.size(), kept.size());
  for (size_t i = 0; i < kept.size(); ++i) {
    EXPECT_NEAR(static_cast<double>(packets[i].pts), static_cast<double>(kept[i]) * 90000.0 / 1e9, 1.0) << i;
  }
}

// A real-time 720p60 take on one core, fed at 60 frames a second as a
// capturer feeds it: however fast the machine, no frame is kept before the
// time the encoder announced, the frames kept play at their capture times
// and show their own pictures, and a second take of the kind starts no
// slower than the cores promise. How many frames are kept is the machine's
// affair (bench/record measures it).
TEST_F(MovEncoderTest, ARealTimeTakeKeepsFramesOnTheScheduleItAnnounces) {
  constexpr uint32_t kW = 1280, kH = 720;
  constexpr uint64_t kFrame60Ns = 16'666'667;
  constexpr uint64_t kStartNs = 5'000'000'000;
  OneCore one_core;
  ASSERT_TRUE(one_core.pinned());
  const auto setup = native::x265_setup_for(kW, kH, 60, 1);
  const uint64_t promised_ns = setup.start_pace * kFrame60Ns;
  // The first gap the take announces: 0 when it wants every frame.
  const auto first_gap = [&](VtMovEncoder& enc) {
    EXPECT_EQ(enc.write_frame(frame(test_picture(kW, kH, 0), kW, kH, kStartNs)).value(),
              (FrameWritten{true, 0}));
    const uint64_t due = enc.next_frame_due_ns();
    return due == 0 ? kFrame60Ns : due - kStartNs + kFrame60Ns / 4;
  };
  const fs::path movie = dir_ / "first.mov";
  std::vector<int> kept = {0};  // the numbers of the frames appended
  {
    VtMovEncoder enc(movie, 60);
    ASSERT_TRUE(enc.prepare(kW, kH).has_value());
    EXPECT_LE(first_gap(enc), promised_ns);
    const auto wall_start = std::chrono::steady_clock::now();
    for (int i = 1; i < 120; ++i) {
      const uint64_t t = kStartNs + i * kFrame60Ns;
      VideoFrame next = frame(test_picture(kW, kH, i), kW, kH, t);
      std::this_thread::sleep_until(wall_start + std::chrono::nanoseconds(i * kFrame60Ns));
      // As the frame comes: an encoder that runs dry wants the next at once.
      const uint64_t due = enc.next_frame_due_ns();
      auto r = enc.write_frame(next);
      ASSERT_TRUE(r.has_value()) << r.error().text();
      if (!r->appended) continue;
      // Unless the pace fell to every frame as this one came.
      EXPECT_TRUE(t >= due || enc.next_frame_due_ns() == 0) << "frame " << i << " kept before it was due";
      EXPECT_EQ(r->index, kept.size());
      kept.push_back(i);
    }
    ASSERT_TRUE(std::move(enc).finish().has_value());
  }
  const auto packets = probe_packets(movie);
  ASSERT_EQ(packets.size(), kept.size());
  EXPECT_TRUE(packets[0].key);
  for (size_t k = 0; k < kept.size(); ++k) {
    EXPECT_NEAR(static_cast<double>(packets[k].pts), kept[k] * kFrame60Ns * 90000.0 / 1e9, 1.0)
        << "frame " << kept[k];
  }
  const auto frames = decode_movie(movie);
  ASSERT_EQ(frames.size(), kept.size());
  for (size_t k : {size_t{0}, kept.size() / 2, kept.size() - 1}) {
    const int bar = static_cast<int>((kept[k] * 8) % kW);
    EXPECT_LE(distance(frames[k].at(bar + 4, 8), Bgr{255, 255, 255}), 24) << "frame " << kept[k];
  }

  // Where the take settled is kept for the next run, under the size, rate
  // and cores of the take.
  const std::string paces = test_support::read_file(dir_ / "cache" / "Glimara" / "encoder-paces");
  EXPECT_NE(paces.find("1280 720 60 1 "), std::string::npos) << paces;

  VtMovEncoder second(dir_ / "second.mov", 60);
  ASSERT_TRUE(second.prepare(kW, kH).has_value());
  EXPECT_LE(first_gap(second), promised_ns) << "a slow pace is not inherited";
  ASSERT_TRUE(std::move(second).finish().has_value());
}

// A lean take whose encoder has handed x265 every frame that waited asks for
// the next frame at once, whatever its pace says, and tells the capturer so
// between frames: a frame held back for the pace's time left x265 idle with
// the cores it could have used, and a take kept fewer pictures than the
// machine could encode.
TEST_F(MovEncoderTest, AnEncoderWithNothingWaitingAsksForTheNextFrameAtOnce) {
  // A size no other test uses: no pace remembered from another take.
  constexpr uint32_t kW = 1264, kH = 720;
  constexpr uint64_t kFrame60Ns = 16'666'667;
  constexpr uint64_t kStartNs = 4'000'000'000;
  OneCore one_core;
  ASSERT_TRUE(one_core.pinned());
  const auto setup = native::x265_setup_for(kW, kH, 60, 1);
  ASSERT_TRUE(setup.lean);
  ASSERT_GE(setup.start_pace, 3) << "the third frame is not due by the pace";
  const fs::path movie = dir_ / "screen.mov";
  auto due = std::make_shared<std::atomic<uint64_t>>(std::numeric_limits<uint64_t>::max());
  {
    VtMovEncoder enc(movie, 60);
    ASSERT_TRUE(enc.prepare(kW, kH).has_value());
    enc.publish_due(due);
    for (int i = 0; i < 2; ++i) {
      auto r = enc.write_frame(frame(test_picture(kW, kH, i), kW, kH, kStartNs + i * kFrame60Ns));
      ASSERT_TRUE(r.has_value()) << r.error().text();
    }
    // However long a busy machine takes to hand x265 what waits.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (due->load() != 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(due->load(), 0u) << "the capturer is told between frames";
    EXPECT_EQ(enc.next_frame_due_ns(), 0u);
    auto r = enc.write_frame(frame(test_picture(kW, kH, 2), kW, kH, kStartNs + 2 * kFrame60Ns));
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_TRUE(r->appended) << "a frame before the pace's time, given to an encoder with nothing waiting";
    ASSERT_TRUE(std::move(enc).finish().has_value());
  }
  const auto packets = probe_packets(movie);
  ASSERT_FALSE(packets.empty());
  EXPECT_NEAR(static_cast<double>(packets.back().pts), 2 * kFrame60Ns * 90000.0 / 1e9, 1.0)
      << "the last frame plays at its capture time";
}

// The encoder process of the take being written: this process's one live
// child by the encoder's name.
pid_t encoder_child() {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 >= stat.size()) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    if (stat.substr(open + 1, close - open - 1) == "glimara-enc" && parent == ::getpid() && state != 'Z')
      found.push_back(std::stoi(name));
  }
  return found.size() == 1 ? found[0] : -1;
}

// The ring an encoder process was handed (its fd 3), as it lies in memory.
struct MappedRing {
  explicit MappedRing(pid_t pid) {
    const std::string fd = "/proc/" + std::to_string(pid) + "/fd/3";
    const int file = ::open(fd.c_str(), O_RDWR | O_CLOEXEC);
    struct stat st {};
    if (file < 0 || ::fstat(file, &st) != 0) {
      if (file >= 0) ::close(file);
      return;
    }
    bytes = static_cast<size_t>(st.st_size);
    memory = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
    ::close(file);
    if (memory == MAP_FAILED) {
      memory = nullptr;
      return;
    }
    if (auto attached = orvel_media::FrameRing::attach(memory, bytes)) ring.emplace(*attached);
  }
  MappedRing(const MappedRing&) = delete;
  MappedRing& operator=(const MappedRing&) = delete;
  ~MappedRing() {
    if (memory != nullptr) ::munmap(memory, bytes);
  }
  void* memory = nullptr;
  size_t bytes = 0;
  std::optional<orvel_media::FrameRing> ring;
};

// A take whose encoder the machine stops fills its ring: as many frames
// wait as its encoder's queue is deep for the take's canvas, one in each
// slot, and none is left over, whose pages a long take would write in turn
// for nothing. A window that grows mid-take still fits every slot, up to
// 4K. Every frame the take kept is in the movie once the encoder goes on.
TEST_F(MovEncoderTest, AStoppedEncodersRingHoldsAFrameInEverySlot) {
  struct Case {
    const char* what;
    uint32_t first_w, first_h;  // the first frame, which fixes the canvas
    uint32_t w, h;              // the frames after it
  };
  const Case cases[] = {
      {"1080p", 1920, 1080, 1920, 1080},
      {"1440p", 2560, 1440, 2560, 1440},
      {"4K", 3840, 2160, 3840, 2160},
      {"a window that grows to 4K", 1280, 720, 3840, 2160},
  };
  constexpr uint64_t kApartNs = 2'000'000'000;  // past any pace: every frame is due
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path movie = dir_ / "ring.mov";
    const std::vector<uint8_t> first = flat_picture(c.first_w, c.first_h, {40, 40, 200});
    const std::vector<uint8_t> later = flat_picture(c.w, c.h, {40, 180, 40});
    OrvelPixelBuffer first_buffer{first.data(), static_cast<int32_t>(c.first_w),
                                  static_cast<int32_t>(c.first_h), static_cast<int32_t>(c.first_w * 4)};
    OrvelPixelBuffer later_buffer{later.data(), static_cast<int32_t>(c.w), static_cast<int32_t>(c.h),
                                  static_cast<int32_t>(c.w * 4)};
    const auto buffer_frame = [](OrvelPixelBuffer& buffer, uint64_t t_ns) {
      VideoFrame f;
      f.pixel_buffer = &buffer;
      f.release = [](void*) {};
      f.width = static_cast<uint32_t>(buffer.width);
      f.height = static_cast<uint32_t>(buffer.height);
      f.t_ns = t_ns;
      return f;
    };
    uint64_t kept = 0;
    size_t fullest = 0;
    {
      VtMovEncoder enc(movie, 30);
      ASSERT_EQ(enc.write_frame(buffer_frame(first_buffer, 0)).value(), (FrameWritten{true, 0}));
      ++kept;
      const pid_t pid = encoder_child();
      ASSERT_GT(pid, 0) << "no encoder process of this take";
      ASSERT_EQ(::kill(pid, SIGSTOP), 0);
      // Until the take has turned three frames in a row away.
      for (uint64_t i = 1, refused = 0; refused < 3 && i < 64; ++i) {
        auto r = enc.write_frame(buffer_frame(later_buffer, i * kApartNs));
        ASSERT_TRUE(r.has_value()) << r.error().text();
        if (r->appended) {
          ++kept;
          refused = 0;
        } else {
          ++refused;
        }
        fullest = std::max<size_t>(fullest, enc.frames_waiting());
      }
      {
        MappedRing mapped(pid);
        ASSERT_TRUE(mapped.ring.has_value()) << "the encoder's ring could not be read";
        EXPECT_EQ(mapped.ring->dropped(), 0u) << "a frame the take kept found no free slot";
        EXPECT_EQ(fullest, native::converted_queue_depth(static_cast<int>(c.first_w & ~1U),
                                                         static_cast<int>(c.first_h & ~1U)))
            << "frames waiting at once, against the encoder's queue for the canvas";
        EXPECT_EQ(mapped.ring->slots(), fullest) << "slots that never held a frame";
        EXPECT_GE(mapped.ring->slot_bytes(), size_t{3840} * 2160 * 4);
      }
      ASSERT_EQ(::kill(pid, SIGCONT), 0);
      auto finished = std::move(enc).finish();
      ASSERT_TRUE(finished.has_value()) << finished.error().text();
    }
    const auto frames = decode_movie(movie);
    ASSERT_EQ(frames.size(), kept);
    EXPECT_EQ(frames[0].width, static_cast<int>(c.first_w & ~1U));
    EXPECT_LE(distance(frames.back().at(frames.back().width / 2, frames.back().height / 2), Bgr{40, 180, 40}),
              12);
    fs::remove(movie);
  }
}

TEST_F(MovEncoderTest, OtherSizesAreFittedAndCentredOnBlack) {
  // Landscape canvas, then a portrait frame (a rotated device): scaled by
  // 108/192 = 0.5625 to 61 x 108 and centred, black bars left and right.
  fs::path movie = dir_ / "screen.mov";
  {
    VtMovEncoder enc(movie, 30);
    ASSERT_TRUE(write_kept(enc, frame(flat_picture(192, 108, {200, 60, 40}), 192, 108, 0)).has_value());
    auto r = write_kept(enc, frame(flat_picture(108, 192, {230, 230, 230}), 108, 192, kFrameNs));
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_EQ(r->index, 1u);
    EXPECT_EQ(enc.dimensions(), (std::pair<uint32_t, uint32_t>(192, 108)));
  }
  EXPECT_EQ(native::fit_on_canvas(108, 192, 192, 108), (native::Placement{64, 0, 61, 108}));
  auto frames = decode_movie(movie);
  ASSERT_EQ(frames.size(), 2u);
  const Decoded& d = frames[1];
  ASSERT_EQ(d.width, 192);
  ASSERT_EQ(d.height, 108);
  for (int y : {2, 54, 105}) {
    EXPECT_LE(distance(d.at(20, y), Bgr{0, 0, 0}), 10) << y;
    EXPECT_LE(distance(d.at(94, y), Bgr{230, 230, 230}), 12) << y;
    EXPECT_LE(distance(d.at(170, y), Bgr{0, 0, 0}), 10) << y;
  }
  // Where the bars end: 64 black columns, then the picture.
  EXPECT_LE(distance(d.at(60, 54), Bgr{0, 0, 0}), 16);
  EXPECT_LE(distance(d.at(68, 54), Bgr{230, 230, 230}), 16);
  EXPECT_LE(distance(d.at(120, 54), Bgr{230, 230, 230}), 16);
  EXPECT_LE(distance(d.at(130, 54), Bgr{0, 0, 0}), 16);
}

TEST_F(MovEncoderTest, OddFirstFrameGivesEvenCanvas) {
  fs::path movie = dir_ / "screen.mov";
  {
    VtMovEncoder enc(movie, 30);
    for (int i = 0; i < 3; ++i) {
      auto r = write_kept(enc, frame(flat_picture(321, 241, {40, 180, 40}), 321, 241, i * kFrameNs));
      ASSERT_TRUE(r.has_value()) << r.error().text();
    }
    EXPECT_EQ(enc.dimensions(), (std::pair<uint32_t, uint32_t>(320, 240)));
  }
  auto s = probe_stream(movie);
  EXPECT_EQ(s["width"], "320");
  EXPECT_EQ(s["height"], "240");
  EXPECT_EQ(s["nb_read_frames"], "3");
  // The first frame itself is fitted: scaled by 240/241, it still fills the canvas.
  auto frames = decode_movie(movie);
  ASSERT_EQ(frames.size(), 3u);
  for (auto [x, y] : {std::pair{2, 2}, {160, 120}, {317, 237}}) {
    EXPECT_LE(distance(frames[0].at(x, y), Bgr{40, 180, 40}), 12) << x << "," << y;
  }
}

TEST_F(MovEncoderTest, MovieTimesRiseStrictly) {
  // Capture times: a repeat, then one before the first frame, then a normal one.
  const uint64_t times[] = {1'000'000'000, 1'000'000'000, 500'000'000, 1'100'000'000};
  const int64_t expected_ms[] = {0, 1, 2, 100};
  fs::path movie = dir_ / "screen.mov";
  {
    VtMovEncoder enc(movie, 30);
    for (int i = 0; i < 4; ++i) {
      ASSERT_TRUE(write_kept(enc, frame(test_picture(64, 64, i), 64, 64, times[i])).value().appended) << i;
    }
  }
  auto packets = probe_packets(movie);
  ASSERT_EQ(packets.size(), 4u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(packets[i].pts, expected_ms[i] * 90) << i;
}

TEST_F(MovEncoderTest, RejectedFramesLeaveTheMovieUnchanged) {
  fs::path movie = dir_ / "screen.mov";
  VtMovEncoder enc(movie, 60);

  // Too small before set-up: an error and no file.
  auto tiny = enc.write_frame(frame(flat_picture(1, 500, {0, 0, 0}), 1, 500, 0));
  ASSERT_FALSE(tiny.has_value());
  EXPECT_EQ(tiny.error().text(), "encoder error: 帧尺寸无效");
  EXPECT_FALSE(fs::exists(movie));

  ASSERT_TRUE(write_kept(enc, frame(test_picture(320, 240, 0), 320, 240, 0)).has_value());
  auto pixels = test_picture(320, 240, 1);
  pixels.pop_back();
  auto short_frame = enc.write_frame(frame(std::move(pixels), 320, 240, kFrameNs));
  ASSERT_FALSE(short_frame.has_value());
  EXPECT_EQ(short_frame.error().kind(), CaptureError::Kind::Encoder);
  EXPECT_EQ(short_frame.error().text(),
            "encoder error: frame data length 307199 does not match BGRA size (expected 307200)");

  // Sides whose byte count does not fit in 64 bits cannot match any data.
  auto huge = enc.write_frame(frame({}, 0xFFFFFFFF, 0xFFFFFFFF, kFrameNs));
  ASSERT_FALSE(huge.has_value());
  EXPECT_EQ(huge.error().text(), "encoder error: frame data length 0 does not match BGRA size (expected " +
                                     std::to_string(std::numeric_limits<uint64_t>::max()) + ")");

  // Too small after set-up: refused too, and the movie goes on.
  EXPECT_EQ(enc.write_frame(frame(flat_picture(300, 1, {0, 0, 0}), 300, 1, kFrameNs)).error().text(),
            "encoder error: 帧尺寸无效");
  auto next = write_kept(enc, frame(test_picture(320, 240, 2), 320, 240, 2 * kFrameNs));
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(*next, (FrameWritten{true, 1}));
  ASSERT_TRUE(std::move(enc).finish().has_value());
  EXPECT_EQ(probe_stream(movie)["nb_read_frames"], "2");
}

TEST_F(MovEncoderTest, FinishingWithoutFramesLeavesNoFile) {
  fs::path movie = dir_ / "camera.mov";
  {
    VtMovEncoder enc(movie, 30);
    EXPECT_TRUE(std::move(enc).finish().has_value());
  }  // the drop after finishing does nothing more
  EXPECT_FALSE(fs::exists(movie));
}

// An encoder opened ahead of the first frame touches no file until a frame
// comes. A first frame of the prepared size (rounded down to even sides)
// starts the movie on it; one of another size sets the movie up at its own
// size, as without preparing; with no frame at all no file is left.
TEST_F(MovEncoderTest, PreparedEncoderWaitsForTheFirstFrame) {
  struct Case {
    const char* name;
    std::pair<uint32_t, uint32_t> prepared;
    int frames;
  };
  for (const Case& c : {Case{"the prepared size", {321, 241}, 3}, Case{"another size", {640, 360}, 3},
                        Case{"no frame", {320, 240}, 0}}) {
    SCOPED_TRACE(c.name);
    const fs::path movie = dir_ / "screen.mov";
    {
      VtMovEncoder enc(movie, 30);
      auto prepared = enc.prepare(c.prepared.first, c.prepared.second);
      ASSERT_TRUE(prepared.has_value()) << prepared.error().text();
      EXPECT_FALSE(fs::exists(movie));
      EXPECT_EQ(enc.dimensions(), std::nullopt);
      for (int i = 0; i < c.frames; ++i) {
        auto r = write_kept(enc, frame(test_picture(320, 240, i), 320, 240, i * kFrameNs));
        ASSERT_TRUE(r.has_value()) << r.error().text();
        EXPECT_EQ(*r, (FrameWritten{true, static_cast<uint64_t>(i)}));
      }
      if (c.frames > 0) {
        EXPECT_EQ(enc.dimensions(), (std::pair<uint32_t, uint32_t>(320, 240)));
      }
      auto done = std::move(enc).finish();
      ASSERT_TRUE(done.has_value()) << done.error().text();
    }
    if (c.frames == 0) {
      EXPECT_FALSE(fs::exists(movie));
      continue;
    }
    auto s = probe_stream(movie);
    EXPECT_EQ(s["width"], "320");
    EXPECT_EQ(s["height"], "240");
    EXPECT_EQ(s["nb_read_frames"], std::to_string(c.frames));
    auto frames = decode_movie(movie);
    ASSERT_EQ(frames.size(), static_cast<size_t>(c.frames));
    EXPECT_LE(distance(frames[0].at(40, 200), Bgr{200, 60, 40}), 12) << "the picture, unscaled";
    fs::remove(movie);
  }
}

// A take the cores cannot keep at full rate (720p60 on one core) has x265
// work through black pictures before its first frame. None of them reaches
// the movie, which starts on a key frame at time 0 with the take's own first
// picture; the frames kept play at their capture times.
TEST_F(MovEncoderTest, APreparedLeanTakeLeavesItsWarmUpOutAndStartsOnAKeyFrame) {
  constexpr uint32_t kW = 1280, kH = 720;
  constexpr uint64_t kFrame60Ns = 16'666'667;
  OneCore one_core;
  ASSERT_TRUE(one_core.pinned());
  ASSERT_TRUE(native::x265_setup_for(kW, kH, 60, 1).lean);
  const fs::path movie = dir_ / "screen.mov";
  std::vector<int> kept;  // the numbers of the frames appended
  {
    VtMovEncoder enc(movie, 60);
    auto prepared = enc.prepare(kW, kH);
    ASSERT_TRUE(prepared.has_value()) << prepared.error().text();
    EXPECT_FALSE(fs::exists(movie));
    for (int i = 0; i < 60; ++i) {
      auto r = enc.write_frame(frame(test_picture(kW, kH, i), kW, kH, i * kFrame60Ns));
      ASSERT_TRUE(r.has_value()) << r.error().text();
      if (r->appended) kept.push_back(i);
    }
    auto done = std::move(enc).finish();
    ASSERT_TRUE(done.has_value()) << done.error().text();
  }
  ASSERT_GE(kept.size(), 2u);
  EXPECT_EQ(kept.front(), 0);
  const auto packets = probe_packets(movie);
  ASSERT_EQ(packets.size(), kept.size());
  EXPECT_TRUE(packets[0].key);
  for (size_t k = 0; k < kept.size(); ++k) {
    EXPECT_NEAR(static_cast<double>(packets[k].pts), kept[k] * kFrame60Ns * 90000.0 / 1e9, 1.0)
        << "frame " << kept[k];
  }
  const auto frames = decode_movie(movie);
  ASSERT_EQ(frames.size(), kept.size());
  for (size_t k : {size_t{0}, kept.size() - 1}) {
    const int bar = static_cast<int>((kept[k] * 8) % kW);
    EXPECT_LE(distance(frames[k].at(bar + 4, 8), Bgr{255, 255, 255}), 24) << "frame " << kept[k];
    EXPECT_LE(distance(frames[k].at(kW / 8, kH * 3 / 4), Bgr{200, 60, 40}), 12) << "frame " << kept[k];
  }
}

TEST_F(MovEncoderTest, OutputPathErrors) {
  struct Case {
    std::string path;
    std::string text;
  };
  const Case cases[] = {
      {(dir_ / "bad-\xff\xfe.mov").string(), "encoder error: output path is not valid UTF-8"},
      {(dir_ / std::string("nul\0.mov", 8)).string(), "encoder error: output path contains a NUL byte"},
  };
  for (const Case& c : cases) {
    VtMovEncoder enc(fs::path(c.path), 30);
    auto r = enc.write_frame(frame(test_picture(64, 64, 0), 64, 64, 0));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), c.text);
  }
  // A folder that does not exist: the muxer's own error, and nothing left behind.
  VtMovEncoder enc(dir_ / "missing" / "screen.mov", 30);
  auto r = enc.write_frame(frame(test_picture(64, 64, 0), 64, 64, 0));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "encoder error: No such file or directory");
  // A movie whose name is a folder's: the muxer's own words, from the
  // encoder's process, and the folder left as it was.
  fs::create_directories(dir_ / "folder.mov");
  {
    VtMovEncoder folder(dir_ / "folder.mov", 30);
    std::optional<std::string> failure;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (uint64_t i = 0; !failure && std::chrono::steady_clock::now() < until; ++i) {
      auto written = folder.write_frame(frame(test_picture(64, 64, 0), 64, 64, i * kFrameNs));
      if (!written) failure = written.error().text();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(failure, "encoder error: Is a directory");
    EXPECT_TRUE(folder.movie_lost());
  }
  EXPECT_TRUE(fs::is_directory(dir_ / "folder.mov"));
  // A path that looks like a URL is still a file name.
  VtMovEncoder url_like(dir_ / "http:" / "x.mov", 30);
  fs::create_directories(dir_ / "http:");
  ASSERT_TRUE(url_like.write_frame(frame(test_picture(64, 64, 0), 64, 64, 0)).has_value());
  ASSERT_TRUE(std::move(url_like).finish().has_value());
  EXPECT_TRUE(fs::exists(dir_ / "http:" / "x.mov"));
}

TEST_F(MovEncoderTest, PixelBufferFramesAreReadNotReleased) {
  // A producer-owned BGRA plane with padded rows, handed over as the frame's
  // pixel buffer; the encoder reads it and leaves the release to the frame.
  const int w = 96, h = 64, stride = w * 4 + 64;
  std::vector<uint8_t> plane(size_t(stride) * h, 0);
  auto px = flat_picture(w, h, {40, 40, 200});
  for (int y = 0; y < h; ++y) std::memcpy(&plane[size_t(y) * stride], &px[size_t(y) * w * 4], w * 4);
  OrvelPixelBuffer buffer{plane.data(), w, h, stride};
  int releases = 0;
  fs::path movie = dir_ / "screen.mov";
  {
    VtMovEncoder enc(movie, 30);
    VideoFrame f;
    f.pixel_buffer = &buffer;
    f.release = [&](void* b) {
      EXPECT_EQ(b, &buffer);
      ++releases;
    };
    f.width = w;
    f.height = h;
    auto r = enc.write_frame(f);
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_EQ(*r, (FrameWritten{true, 0}));
    EXPECT_EQ(releases, 0);
    VideoFrame empty;
    empty.release = [](void*) {};
    EXPECT_EQ(enc.write_frame(empty).error().text(), "encoder error: 编码器或像素缓冲为空");
  }
  EXPECT_EQ(releases, 1);
  auto frames = decode_movie(movie);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_LE(distance(frames[0].at(w / 2, h / 2), Bgr{40, 40, 200}), 12);
}

TEST_F(MovEncoderTest, RealTimePacingCountsOnlyAppendedFrames) {
  // Frames offered faster than the encoder takes them may be dropped; the
  // indices it reports always match the frames in the movie.
  fs::path movie = dir_ / "screen.mov";
  uint64_t appended = 0;
  {
    VtMovEncoder enc(movie, 60);
    auto px = test_picture(1280, 720, 0);
    for (int i = 0; i < 90; ++i) {
      auto r = enc.write_frame(frame(px, 1280, 720, i * 16'666'666ull));
      ASSERT_TRUE(r.has_value()) << r.error().text();
      if (r->appended) {
        EXPECT_EQ(r->index, appended);
        ++appended;
      }
    }
  }
  EXPECT_GE(appended, 1u);
  EXPECT_EQ(probe_stream(movie)["nb_read_frames"], std::to_string(appended));
}

// The nice value of every thread of process `pid`, by thread id.
std::map<int, int> thread_nice_values(pid_t pid) {
  std::map<int, int> out;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "task", ec)) {
    std::ifstream stat(task.path() / "stat");
    std::string line;
    std::getline(stat, line);
    // The name (field 2) may hold spaces; the fields after it do not.
    const size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    // Fields 3 to 18 come before the nice value (field 19).
    for (int i = 3; i <= 18 && rest >> field;) ++i;
    int nice = 0;
    if (rest >> nice) out[std::stoi(task.path().filename().string())] = nice;
  }
  return out;
}

// The one encoder process the test's take runs.
pid_t the_encoder_process() {
  const std::vector<pid_t> pids = test_support::encoder_processes();
  EXPECT_EQ(pids.size(), 1u);
  return pids.empty() ? -1 : pids.front();
}

TEST_F(MovEncoderTest, EncodingThreadsKeepTheRecordingsPriority) {
  // A busy machine gives a thread that lowered its priority a fraction of
  // an ordinary thread's share: an encoder working on such threads falls
  // behind and the take loses whole stretches of picture.
  const int own = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
  VtMovEncoder enc(dir_ / "screen.mov", 30);
  for (int i = 0; i < 12; ++i) {
    auto r = write_kept(enc, frame(test_picture(640, 360, i), 640, 360, i * kFrameNs));
    ASSERT_TRUE(r.has_value()) << r.error().text();
  }
  const auto threads = thread_nice_values(the_encoder_process());
  EXPECT_GT(threads.size(), 1u) << "x265's threads run";
  for (const auto& [tid, nice] : threads) EXPECT_LE(nice, own) << "thread " << tid;
  ASSERT_TRUE(std::move(enc).finish().has_value());
}

TEST_F(MovEncoderTest, EncodingThreadsStayOnTheCoresTheRecordingWasGiven) {
  // A process pinned to some cores (taskset, a container's cpuset) keeps the
  // encoder's threads there too, so the rest of the machine is left alone.
  OneCore one_core;
  ASSERT_TRUE(one_core.pinned());
  cpu_set_t one;
  ASSERT_EQ(::sched_getaffinity(0, sizeof one, &one), 0);
  VtMovEncoder enc(dir_ / "screen.mov", 30);
  for (int i = 0; i < 12; ++i) {
    auto r = write_kept(enc, frame(test_picture(640, 360, i), 640, 360, i * kFrameNs));
    ASSERT_TRUE(r.has_value()) << r.error().text();
  }
  const pid_t encoder = the_encoder_process();
  int threads = 0;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator(fs::path("/proc") / std::to_string(encoder) / "task", ec)) {
    const pid_t tid = std::stoi(task.path().filename().string());
    cpu_set_t on;
    if (::sched_getaffinity(tid, sizeof on, &on) != 0) continue;  // the thread has ended
    ++threads;
    EXPECT_TRUE(CPU_EQUAL(&on, &one)) << "thread " << tid << " runs on " << CPU_COUNT(&on) << " cores";
  }
  EXPECT_GT(threads, 1) << "x265's threads run";
  EXPECT_TRUE(std::move(enc).finish().has_value());
}

// Frames of the movie ffprobe can read now, 0 when it reads none.
int playable_frames(const fs::path& movie) {
  const std::string text = probe_stream(movie)["nb_read_frames"];
  int n = 0;
  std::from_chars(text.data(), text.data() + text.size(), n);
  return n;
}

// Writes `frames` frames `gap_ns` apart, then kills the encoder's process
// once the movie plays `wanted` frames (or a minute passed): the kill lands
// with the encoder idle however slowly a loaded machine let it catch up,
// and leaves the movie as a crash would. What finishing the take then says.
CaptureResult<> write_and_kill_the_encoder(const fs::path& movie, uint32_t fps, int frames, uint64_t gap_ns,
                                           int wanted) {
  VtMovEncoder enc(movie, fps);
  for (int i = 0; i < frames; ++i) {
    auto r = write_kept(enc, frame_of(test_picture(320, 240, i), 320, 240, i * gap_ns));
    EXPECT_TRUE(r && r->appended) << "frame " << i;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (playable_frames(movie) < wanted && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const pid_t encoder = the_encoder_process();
  EXPECT_EQ(::kill(encoder, SIGKILL), 0);
  return std::move(enc).finish();
}

TEST_F(MovEncoderTest, KilledWriterLeavesPlayableMovie) {
  fs::path movie = dir_ / "screen.mov";
  // A recording at 10 fps: a key frame, and so a fragment, every 10 frames.
  const auto finished = write_and_kill_the_encoder(movie, 10, 80, 100'000'000, 40);
  ASSERT_FALSE(finished.has_value()) << "the take did not see its encoder go";
  EXPECT_NE(finished.error().text().find("signal"), std::string::npos) << finished.error().text();
  ASSERT_TRUE(fs::exists(movie));
  auto s = probe_stream(movie);
  EXPECT_EQ(s["codec_name"], "hevc");
  ASSERT_FALSE(s["nb_read_frames"].empty());
  int frames = std::stoi(s["nb_read_frames"]);
  EXPECT_GE(frames, 40) << "whole fragments survive";
  EXPECT_LE(frames, 80);
  EXPECT_EQ(decode_movie(movie).size(), static_cast<size_t>(frames));
}

TEST_F(MovEncoderTest, KilledSlowTakeKeepsAllButItsLastSecond) {
  // A take whose frames come at 10 a second (a loaded machine) against a
  // nominal 60: key frames are 6 s apart, but fragments end after half a
  // second of picture, so a kill 2.5 s in leaves at least the first second.
  fs::path movie = dir_ / "screen.mov";
  ASSERT_FALSE(write_and_kill_the_encoder(movie, 60, 25, 100'000'000, 10).has_value());
  auto s = probe_stream(movie);
  ASSERT_FALSE(s["nb_read_frames"].empty()) << "nothing of the take plays";
  const int frames = std::stoi(s["nb_read_frames"]);
  EXPECT_GE(frames, 10) << "the first second survives";
  EXPECT_LE(frames, 25);
  EXPECT_EQ(decode_movie(movie).size(), static_cast<size_t>(frames));
}

// A process that exits in the middle of a take (the X server gone: the
// toolkit ends the program where it stands) leaves its encoder to write out
// what the movie still held, the frames waiting in the ring, for x265 and
// inside it, and the fragment being gathered, rather than losing them with it.
TEST_F(MovEncoderTest, AnExitMidTakeWritesOutEveryFrameTaken) {
  struct Case {
    uint32_t fps;
    int frames;
    uint64_t gap_ns;
  };
  // Full rate, and a loaded take whose frames come at 10 a second.
  for (const Case c : {Case{30, 45, 33'333'333}, Case{60, 25, 100'000'000}}) {
    const fs::path movie = dir_ / ("exit-" + std::to_string(c.fps) + ".mov");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      // Never finished: the encoder is still open as the process exits.
      auto* enc = new VtMovEncoder(movie, c.fps);
      for (int i = 0; i < c.frames; ++i) {
        auto r = write_kept(*enc, frame_of(test_picture(320, 240, i), 320, 240, i * c.gap_ns));
        if (!r || !r->appended) ::_exit(2);
      }
      std::exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "child status " << status;
    // The encoder writes the movie out after the application has gone.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (playable_frames(movie) < c.frames && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(playable_frames(movie), c.frames) << c.fps;
    EXPECT_EQ(decode_movie(movie).size(), static_cast<size_t>(c.frames)) << c.fps;
  }
}

TEST_F(MovEncoderTest, WriteFailureIsReportedNotSwallowed) {
  // The movie's disk fills up; the failure must reach the caller, from
  // write_frame or at the latest from finish, as a full disk.
  test_support::SmallDisk disk(dir_ / "small", "256k");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small disk: " << disk.why();
  VtMovEncoder enc(disk.path() / "screen.mov", 10);
  std::vector<uint8_t> noise(320 * 240 * 4);
  unsigned seed = 1;
  bool reported = false;
  for (int i = 0; i < 100 && !reported; ++i) {
    for (auto& b : noise) b = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
    auto r = write_kept(enc, frame(noise, 320, 240, i * 100'000'000ull));
    reported = !r && r.error().kind() == orvel_capture::CaptureError::Kind::DiskFull;
    ASSERT_TRUE(r || reported) << r.error().text();
  }
  auto done = std::move(enc).finish();
  reported = reported || (!done && done.error().kind() == orvel_capture::CaptureError::Kind::DiskFull);
  EXPECT_TRUE(reported) << "a failed write went unreported";
}

TEST(MovEncoderMathTest, AverageBitRate) {
  struct Case {
    int w, h, fps;
    int64_t bits;
  };
  const Case cases[] = {
      {1920, 1080, 60, 10'000'000},  // 9 rounds up to the floor of 10
      {2560, 1440, 60, 17'000'000},
      {3840, 2160, 60, 36'000'000},  // 39 capped
      {3840, 2160, 30, 19'000'000},
      {2, 2, 1, 10'000'000},
      {1 << 30, 1 << 30, 1 << 30, 36'000'000},  // far past any integer: still capped
  };
  for (const Case& c : cases)
    EXPECT_EQ(native::average_bit_rate(c.w, c.h, c.fps), c.bits) << c.w << "x" << c.h;
}

TEST(MovEncoderMathTest, FitOnCanvas) {
  struct Case {
    int w, h, cw, ch;
    native::Placement at;
  };
  const Case cases[] = {
      {1921, 1081, 1920, 1080, {0, 0, 1919, 1080}},   // scale 1080/1081
      {1080, 1920, 1920, 1080, {656, 0, 608, 1080}},  // 0.5625, bars left and right
      {960, 540, 1920, 1080, {0, 0, 1920, 1080}},     // upscaled to fill
      {1920, 200, 1920, 1080, {0, 440, 1920, 200}},   // bars above and below
      {2, 1000000, 1920, 1080, {958, 0, 1, 1080}},    // never narrower than a pixel
  };
  for (const Case& c : cases)
    EXPECT_EQ(native::fit_on_canvas(c.w, c.h, c.cw, c.ch), c.at) << c.w << "x" << c.h;
}

TEST(MovEncoderMathTest, ClampToIntHandlesNanAndHugeValues) {
  EXPECT_EQ(native::clamp_to_int(std::nan(""), 1, 10), 1);
  EXPECT_EQ(native::clamp_to_int(1e300, 1, 10), 10);
  EXPECT_EQ(native::clamp_to_int(-1e300, 1, 10), 1);
  EXPECT_EQ(native::clamp_to_int(std::numeric_limits<double>::infinity(), 1, 10), 10);
  EXPECT_EQ(native::clamp_to_int(7.9, 1, 10), 7);
}

TEST(NativeEncoderTest, ErrorBufferReader) {
  // The encoder cuts a message to its buffer's capacity, mid-character when
  // it must, and closes it with a 0 byte; the reader replaces the character
  // cut in half and stops at the 0.
  const std::string cut = std::string("输出路径为空").substr(0, 7) + '\0';
  EXPECT_EQ(read_error_buffer(cut), "输出\uFFFD");
  EXPECT_EQ(read_error_buffer(std::string_view("编码器\0xx", 12)), "编码器");
  // No 0 byte at all: the whole buffer is read.
  EXPECT_EQ(read_error_buffer(std::string_view("abc", 3)), "abc");
}

}  // namespace
}  // namespace orvel_capture::encoder
