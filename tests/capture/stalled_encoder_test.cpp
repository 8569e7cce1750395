// A real-time take whose encoder the machine stops for a moment: x265 on one
// core, fed 720p frames at 60 a second by a loop that stands for the screen
// capturer (each frame stamped when it is read, none read before the time
// the encoder announced), while another process takes that core from the
// encoder for a second. However the encoder falls behind, the movie
// shows a new picture at least every quarter of a second.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "capture/mov_encoder.hpp"
#include "support/app_process.hpp"
#include "support/cores.hpp"
#include "support/sandbox.hpp"

namespace orvel_capture::encoder {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr uint32_t kW = 1280, kH = 720;
constexpr int64_t kTickNs = 16'666'667;
constexpr int64_t kLongestHoldNs = 250'000'000;

// A flat grey picture with a white block whose place tells the frame: every
// frame differs from the one before.
std::vector<uint8_t> picture(int index) {
  std::vector<uint8_t> px(size_t{kW} * kH * 4, 96);
  const uint32_t x0 = (static_cast<uint32_t>(index) * 16) % (kW - 32);
  for (uint32_t y = 0; y < 32; ++y) std::fill_n(px.begin() + (size_t{y} * kW + x0) * 4, 32 * 4, uint8_t{255});
  return px;
}

// Movie times of the movie's frames, in seconds, as a player reads them.
std::vector<double> frame_times(const fs::path& movie, const fs::path& scratch) {
  auto [code, out] =
      test_support::run_tool({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                              "packet=pts_time", "-of", "csv=p=0", movie.string()},
                             scratch);
  std::vector<double> times;
  if (code != 0) return times;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == ',') line.pop_back();
    if (!line.empty()) times.push_back(std::atof(line.c_str()));
  }
  return times;
}

// A child process that spins on the caller's core at the highest priority
// for `ns`, then ends: what a busy machine does to the encoder's threads.
pid_t hog_core(int64_t ns) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  (void)::setpriority(PRIO_PROCESS, 0, -20);
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  const int64_t until = now.tv_sec * 1'000'000'000LL + now.tv_nsec + ns;
  for (;;) {
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    if (now.tv_sec * 1'000'000'000LL + now.tv_nsec >= until) ::_exit(0);
  }
}

// The calling thread's niceness while it lives, then its own again.
class ThreadNice {
 public:
  explicit ThreadNice(int nice) : tid_(static_cast<id_t>(::syscall(SYS_gettid))) {
    errno = 0;
    before_ = ::getpriority(PRIO_PROCESS, tid_);
    set_ = errno == 0 && ::setpriority(PRIO_PROCESS, tid_, nice) == 0;
  }
  ~ThreadNice() {
    if (set_) (void)::setpriority(PRIO_PROCESS, tid_, before_);
  }
  ThreadNice(const ThreadNice&) = delete;
  ThreadNice& operator=(const ThreadNice&) = delete;
  bool set() const { return set_; }

 private:
  id_t tid_;
  int before_ = 0;
  bool set_ = false;
};

TEST(StalledEncoder, TheMovieShowsANewPictureAtLeastEveryQuarterSecond) {
  test_support::TempDir dir{"stalled-encoder"};
  test_support::EnvGuard cache_home{"XDG_CACHE_HOME"};
  // As on a machine that never recorded: no pace remembered from another take.
  test_support::set_env("XDG_CACHE_HOME", (dir.path() / "cache").string());
  test_support::OwnCore one_core;
  ASSERT_TRUE(one_core.pinned());
  const fs::path movie = dir.path() / "screen.mov";
  auto due = std::make_shared<std::atomic<uint64_t>>(0);
  constexpr uint64_t kStartNs = 2'000'000'000;
  constexpr int kTicks = 300;   // five seconds of screen
  constexpr int kStallAt = 90;  // the tick the other process starts at
  constexpr int64_t kStallNs = 1'000'000'000;
  std::vector<int64_t> ticks;  // when the capturer ran, as frame stamps
  std::vector<int64_t> kept;   // stamps of the frames the movie took
  {
    VtMovEncoder enc(movie, 60);
    ASSERT_TRUE(enc.prepare(kW, kH).has_value());
    enc.publish_due(due);
    auto first = enc.write_frame(VideoFrame(picture(0), kW, kH, kStartNs));
    ASSERT_TRUE(first.has_value() && first->appended);
    kept.push_back(kStartNs);
    ticks.push_back(kStartNs);
    // The encoder's threads run as they were started; the capturer stands
    // above the process that takes the core, as a capture thread that keeps
    // reading the screen while the encoder gets no time.
    ThreadNice above(-20);
    if (!above.set()) GTEST_SKIP() << "no right to raise a thread's priority";
    pid_t hog = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 1; i < kTicks; ++i) {
      std::this_thread::sleep_until(start + std::chrono::nanoseconds(i * kTickNs));
      if (i == kStallAt) hog = hog_core(kStallNs);
      const auto t = static_cast<uint64_t>(kStartNs + std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                          std::chrono::steady_clock::now() - start)
                                                          .count());
      ticks.push_back(static_cast<int64_t>(t));
      const uint64_t at = due->load();
      if (at != 0 && t < at) continue;
      auto r = enc.write_frame(VideoFrame(picture(i), kW, kH, t));
      ASSERT_TRUE(r.has_value()) << r.error().text();
      if (r->appended) kept.push_back(static_cast<int64_t>(t));
    }
    if (hog > 0) ::waitpid(hog, nullptr, 0);
    ASSERT_TRUE(std::move(enc).finish().has_value());
  }

  const std::vector<double> times = frame_times(movie, dir.path() / "probe.txt");
  ASSERT_EQ(times.size(), kept.size());
  for (size_t k = 1; k < kept.size(); ++k) {
    const auto hold = static_cast<int64_t>((times[k] - times[k - 1]) * 1e9);
    EXPECT_NEAR(static_cast<double>(hold), static_cast<double>(kept[k] - kept[k - 1]), 1e5) << k;
    // A capturer that itself got no time read nothing to keep meanwhile.
    int64_t unread = 0;
    for (size_t i = 1; i < ticks.size(); ++i) {
      if (ticks[i] > kept[k - 1] && ticks[i - 1] < kept[k])
        unread = std::max(unread, std::min(ticks[i], kept[k]) - std::max(ticks[i - 1], kept[k - 1]));
    }
    EXPECT_LE(hold, kLongestHoldNs + std::max<int64_t>(unread - kTickNs, 0))
        << "one picture from " << static_cast<double>(kept[k - 1] - kStartNs) / 1e9 << " s for "
        << static_cast<double>(hold) / 1e9 << " s";
  }
  EXPECT_GE(kept.back() - kStartNs, (kTicks - 30) * kTickNs) << "the take reaches its end";
}

}  // namespace
}  // namespace orvel_capture::encoder
