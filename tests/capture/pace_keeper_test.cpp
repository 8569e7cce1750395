#include "capture/pace_keeper.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orvel_media {
namespace {

constexpr int kFps = 60;
constexpr int64_t kFrameNs = 1'000'000'000 / kFps;
constexpr int64_t kSecondNs = 1'000'000'000;

// An encoder whose speed the test sets, on the movie's clock, as the movie
// writer shows it: converted frames wait in a queue of `depth`; the encoder
// takes them one at a time, the first `held` into its own queues at once,
// each later one in 1/rate(t) seconds, but for the first few after those,
// which take `first_ns` each (a cold encoder's key frame and the frames that
// wait on it). `encoded` counts the frames it has taken in, `backlog` those
// still waiting.
class ModelEncoder {
 public:
  ModelEncoder(size_t depth, uint64_t held, std::function<double(int64_t)> rate,
               std::vector<int64_t> first_ns = {})
      : depth_(depth), held_(held), rate_(std::move(rate)), first_ns_(std::move(first_ns)) {}

  // Runs the encoder up to movie time `t`.
  void run_until(int64_t t) {
    for (;;) {
      if (busy_ && done_at_ <= t) {
        busy_ = false;
        ++encoded_;
        now_ = done_at_;
      }
      if (busy_ || queue_.empty()) break;
      const int64_t start = std::max(now_, queue_.front());
      if (start > t) break;
      queue_.pop_front();
      busy_ = true;
      done_at_ = start + duration(start);
    }
    now_ = std::max(now_, t);
  }

  // False when the queue is full: the frame is refused.
  bool take(int64_t t) {
    if (queue_.size() >= depth_) return false;
    queue_.push_back(t);
    return true;
  }

  uint64_t encoded() const { return encoded_; }
  size_t backlog() const { return queue_.size(); }

 private:
  int64_t duration(int64_t start) const {
    if (encoded_ < held_) return 0;
    if (encoded_ - held_ < first_ns_.size()) return first_ns_[encoded_ - held_];
    return static_cast<int64_t>(1e9 / rate_(start));
  }

  size_t depth_;
  uint64_t held_;
  std::function<double(int64_t)> rate_;
  std::vector<int64_t> first_ns_;
  std::deque<int64_t> queue_;  // arrival times
  bool busy_ = false;
  int64_t done_at_ = 0;
  int64_t now_ = 0;
  uint64_t encoded_ = 0;
};

struct Take {
  std::vector<int64_t> kept;     // movie times of the frames kept
  std::vector<int64_t> refused;  // movie times of the frames the encoder refused
  int64_t settled_pace_ns = 0;

  size_t kept_between(int64_t from, int64_t to) const {
    return static_cast<size_t>(
        std::count_if(kept.begin(), kept.end(), [&](int64_t t) { return t >= from && t < to; }));
  }
  double rate_between(int64_t from, int64_t to) const {
    return static_cast<double>(kept_between(from, to)) * 1e9 / static_cast<double>(to - from);
  }
  size_t refused_between(int64_t from, int64_t to) const {
    return static_cast<size_t>(
        std::count_if(refused.begin(), refused.end(), [&](int64_t t) { return t >= from && t < to; }));
  }
  int64_t longest_gap_after(int64_t from) const {
    int64_t gap = 0;
    for (size_t i = 1; i < kept.size(); ++i)
      if (kept[i - 1] >= from) gap = std::max(gap, kept[i] - kept[i - 1]);
    return gap;
  }
};

// A take of `seconds` at 60 frames a second of a screen that changes every
// frame, with a capturer that reads only the frames due, as a real one does.
Take record(PaceKeeper& keeper, ModelEncoder& encoder, double seconds) {
  Take take;
  const auto frames = static_cast<int64_t>(seconds * kFps);
  for (int64_t i = 0; i < frames; ++i) {
    const int64_t t = i * kFrameNs;
    encoder.run_until(t);
    if (!keeper.keeps_every_frame() && !take.kept.empty() && t < keeper.next_due_ns()) continue;
    if (!keeper.wants(t, encoder.encoded(), encoder.backlog())) continue;
    if (encoder.take(t)) {
      keeper.kept(t);
      take.kept.push_back(t);
    } else {
      keeper.refused(t);
      take.refused.push_back(t);
    }
  }
  take.settled_pace_ns = keeper.settled_pace_ns();
  return take;
}

std::function<double(int64_t)> steady(double rate) {
  return [rate](int64_t) { return rate; };
}

// The speed `before` until `at`, then `after`.
std::function<double(int64_t)> changes(double before, int64_t at, double after) {
  return [=](int64_t t) { return t < at ? before : after; };
}

// A 1080p queue holds 14 frames; a warmed-up encoder holds none back, a cold
// one its lookahead and frame threads.
constexpr size_t kDepth = 14;
constexpr uint64_t kWarm = 0;
constexpr uint64_t kCold = 10;

// Takes at one speed from start to end, from the pace the cores promise:
// how many frames a second are kept in the first two seconds and after, how
// many are refused, and how even the gaps are once the pace is found.
TEST(PaceKeeper, FindsWhatTheEncoderManagesWithinItsFirstSeconds) {
  struct Case {
    const char* name;
    double rate;     // frames a second the encoder manages
    int start_pace;  // frames' time, as promised
    uint64_t held;
    double early_at_least;  // frames a second in the first 2 s
    double late_low, late_high;
    bool refusals;  // whether the queue overflows
  };
  const Case cases[] = {
      // 1080p60 on 8 cores: every frame, all along.
      {"a fast encoder", 90, 1, kCold, 59.5, 59.5, 60, false},
      // 1080p60 on 2 quiet cores, promised 15 a second: the take finds 36
      // within a second, and its first 2 s keep nearly as many as the rest.
      {"a slow encoder promised less", 36, 4, kWarm, 31, 33, 37, false},
      {"a slow encoder, cold", 36, 4, kCold, 28, 33, 37, false},
      // One loaded core promised 30 a second and managing 12.
      {"an encoder slower than promised", 12, 2, kWarm, 11, 10.5, 13, false},
      // The slowest pace offers 5 a second: the encoder takes what it can.
      {"an encoder too slow for any pace", 3, 5, kWarm, 3, 2.8, 3.2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PaceKeeper keeper(kFps, {c.start_pace * kFrameNs}, c.held);
    ModelEncoder encoder(kDepth, c.held, steady(c.rate));
    const Take take = record(keeper, encoder, 12);
    EXPECT_GE(take.rate_between(0, 2 * kSecondNs), c.early_at_least);
    EXPECT_GE(take.rate_between(2 * kSecondNs, 12 * kSecondNs), c.late_low);
    EXPECT_LE(take.rate_between(2 * kSecondNs, 12 * kSecondNs), c.late_high);
    EXPECT_EQ(!take.refused.empty(), c.refusals);
    if (!c.refusals) {
      // No holes a viewer sees: the gaps stay within a frame of the pace.
      EXPECT_LE(take.longest_gap_after(2 * kSecondNs), static_cast<int64_t>(1e9 / c.rate) + 2 * kFrameNs);
    }
  }
}

// A machine that gets busy or quiet in the middle of a take: the pace
// follows within a few seconds either way, and a busy machine's frames are
// dropped evenly, not in bursts.
TEST(PaceKeeper, FollowsAMachineThatGetsBusyOrQuiet) {
  struct Case {
    const char* name;
    double before, after;
    double settled_low, settled_high;  // frames a second from 3 s after the change
  };
  const Case cases[] = {
      {"loaded, then quiet", 10, 40, 37, 41},
      {"quiet, then loaded", 40, 10, 9, 11},
      {"loaded to the floor, then quiet", 4, 36, 33, 37},
  };
  constexpr int64_t kChange = 6 * kSecondNs;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PaceKeeper keeper(kFps, {4 * kFrameNs}, kWarm);
    ModelEncoder encoder(kDepth, kWarm, changes(c.before, kChange, c.after));
    const Take take = record(keeper, encoder, 16);
    EXPECT_GE(take.rate_between(kChange + 3 * kSecondNs, 16 * kSecondNs), c.settled_low);
    EXPECT_LE(take.rate_between(kChange + 3 * kSecondNs, 16 * kSecondNs), c.settled_high);
    // The queue that filled when the encoder slowed down has room again.
    EXPECT_EQ(take.refused_between(kChange + 3 * kSecondNs, 16 * kSecondNs), 0u);
    EXPECT_LE(take.longest_gap_after(kChange + 3 * kSecondNs),
              static_cast<int64_t>(1e9 / c.after) + 2 * kFrameNs);
  }
}

// The next take of a kind starts at the pace the last one settled at when
// that is faster than the promise, and at the promise after a take on a
// busy machine: it does not inherit a slow pace.
TEST(PaceKeeper, ANewTakeStartsFromTheLastOneOnlyWhereThatWasFaster) {
  struct Case {
    const char* name;
    double first_rate;  // what the encoder managed in the first take
    double second_rate;
    double early_at_least;  // frames a second in the second take's first 2 s
  };
  const Case cases[] = {
      {"after a quiet take", 36, 36, 35},
      {"after a loaded take", 8, 36, 31},
      {"after a quiet take, now loaded", 36, 10, 9},
  };
  const int64_t promised = 4 * kFrameNs;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PaceKeeper first(kFps, {promised}, kWarm);
    ModelEncoder first_encoder(kDepth, kWarm, steady(c.first_rate));
    const Take before = record(first, first_encoder, 8);
    const PaceKeeper::Start start = PaceKeeper::start_for(promised, before.settled_pace_ns);
    EXPECT_LE(start.pace_ns, promised);
    EXPECT_EQ(start.measured, c.first_rate * 4 > kFps) << "what the last take found, where faster";

    PaceKeeper second(kFps, start, kWarm);
    ModelEncoder second_encoder(kDepth, kWarm, steady(c.second_rate));
    const Take take = record(second, second_encoder, 8);
    EXPECT_GE(take.rate_between(0, 2 * kSecondNs), c.early_at_least);
    EXPECT_LE(take.refused.size(), 4u);
  }
  EXPECT_EQ(PaceKeeper::start_for(promised, std::nullopt).pace_ns, promised);
}

// x265's first pictures after a warm-up, as seen at 1080p on 2 cores: the key
// frame takes 85 ms and the next waits 65 ms on it; then it runs at its speed.
const std::vector<int64_t> kColdStart = {85'000'000, 65'000'000};

// A take that starts where the last one settled meets an encoder whose first
// pictures are slow: the queue rides them out, and the take's first seconds
// keep as many frames as the rest, without refusals. Measured over the whole
// first window, a quiet take at 75 a second kept 47 a second at first.
TEST(PaceKeeper, RidesOutAColdEncodersFirstPictures) {
  for (const double rate : {75.0, 50.0, 36.0, 20.0}) {
    SCOPED_TRACE(rate);
    PaceKeeper keeper(kFps, PaceKeeper::start_for(4 * kFrameNs, std::max(kFrameNs, int64_t(1e9 / rate))),
                      kWarm);
    ModelEncoder encoder(kDepth, kWarm, steady(rate), kColdStart);
    const Take take = record(keeper, encoder, 12);
    EXPECT_GE(take.rate_between(0, 2 * kSecondNs), take.rate_between(2 * kSecondNs, 12 * kSecondNs));
    EXPECT_LE(take.refused.size(), 1u);
  }
}

// An encoder that keeps every frame once warm, after a take that kept every
// frame: as x265 at 1080p on 2 quiet cores, it gives nothing back for 90 ms,
// takes 50 ms over the next picture, then runs faster than the screen until
// its queue is empty (or only just keeps up). The queue rides the start out:
// the take keeps every frame from the first, and none is refused. Where the
// encoder stays slow for a while longer (another program starting beside
// it), the take's first look at it is wrong, and costs it a few frames, not
// a second's worth: measured for a second, such a take kept 41 and 48
// frames in its first two seconds.
TEST(PaceKeeper, KeepsEveryFrameFromTheStartWhereTheEncoderCatchesUp) {
  struct Case {
    const char* name;
    double rate;
    std::vector<int64_t> cold;
    size_t early_at_least;  // frames in the first 2 s
  };
  const Case cases[] = {
      {"fast once warm", 84, {90'000'000, 50'000'000}, 119},
      {"only just keeping up", 61, {90'000'000, 50'000'000}, 119},
      {"slow for longer", 84, {90'000'000, 50'000'000, 30'000'000, 30'000'000, 30'000'000, 30'000'000}, 105},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PaceKeeper keeper(kFps, PaceKeeper::start_for(4 * kFrameNs, kFrameNs), kWarm);
    ModelEncoder encoder(kDepth, kWarm, steady(c.rate), c.cold);
    const Take take = record(keeper, encoder, 8);
    EXPECT_GE(take.kept_between(0, 2 * kSecondNs), c.early_at_least);
    EXPECT_TRUE(take.refused.empty());
  }
}

// The schedule: a frame every pace, from the first frame kept; a frame that
// comes early by less than a quarter of a frame counts as due; after a hole
// the schedule starts again from the next frame kept.
TEST(PaceKeeper, KeepsFramesOnItsSchedule) {
  PaceKeeper keeper(kFps, {3 * kFrameNs}, 1000);  // measuring never starts
  EXPECT_TRUE(keeper.wants(5'000, 0, 0)) << "the first frame";
  keeper.kept(5'000);
  EXPECT_FALSE(keeper.wants(5'000 + 2 * kFrameNs, 0, 0));
  EXPECT_TRUE(keeper.wants(5'000 + 3 * kFrameNs - kFrameNs / 5, 0, 0)) << "early by a fifth of a frame";
  EXPECT_FALSE(keeper.wants(5'000 + 3 * kFrameNs - kFrameNs / 3, 0, 0)) << "early by a third";
  // Kept late: the next is still due on the schedule.
  keeper.kept(5'000 + 3 * kFrameNs + kFrameNs / 2);
  EXPECT_EQ(keeper.next_due_ns(), 5'000 + 6 * kFrameNs - kFrameNs / 4);
  // A second's hole: the schedule starts from the frame after it.
  const int64_t after_hole = 5'000 + 70 * kFrameNs;
  EXPECT_TRUE(keeper.wants(after_hole, 0, 0));
  keeper.kept(after_hole);
  EXPECT_EQ(keeper.next_due_ns(), after_hole + 3 * kFrameNs - kFrameNs / 4);
  // Refusals before measuring say nothing of the encoder's speed.
  keeper.refused(after_hole + 3 * kFrameNs);
  EXPECT_EQ(keeper.pace_ns(), 3 * kFrameNs);
}

// Frames kept before they were due (an encoder with nothing waiting takes
// the next at once) move the schedule to a pace after the last of them, no
// further: counted from where each was due, a run of them put the next due
// time seconds ahead of the screen, and once the pace rose every frame was
// held back until then.
TEST(PaceKeeper, FramesKeptEarlyDoNotPushTheScheduleAhead) {
  PaceKeeper keeper(kFps, {3 * kFrameNs}, 1000);
  int64_t t = 0;
  for (int i = 0; i < 30; ++i, t += kFrameNs) keeper.kept(t);
  const int64_t last = t - kFrameNs;
  EXPECT_LE(keeper.next_due_ns(), last + 3 * kFrameNs) << "a pace after the last frame kept";
  EXPECT_TRUE(keeper.wants(last + 3 * kFrameNs, 0, 0));
}

// An encoder that stops for a moment while the screen keeps coming: the
// queue fills ever more slowly as it fills, so the frames of the stall stay
// in the movie spread out, and no picture stays longer than a quarter of a
// second. Filled at the pace, the queue refused every frame until the
// encoder came back: 0.3 to 0.5 s of one picture in loaded takes.
TEST(PaceKeeper, AnEncoderThatStopsForAMomentLeavesNoPictureHeld) {
  constexpr int64_t kStall = 5 * kSecondNs;
  struct Case {
    const char* name;
    double rate;                 // frames a second the encoder manages otherwise
    int64_t stall_ns;            // one frame taking this long, from kStall on
    std::vector<int64_t> first;  // the take's first pictures
  };
  const Case cases[] = {
      {"a quiet encoder stops for 0.4 s", 40, 400'000'000, {}},
      {"a loaded encoder stops for 1.1 s", 15, 1'100'000'000, {}},
      {"x265's first pictures on a loaded machine", 15, 0, {410'000'000, 380'000'000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto rate = [&](int64_t t) {
      return c.stall_ns > 0 && t >= kStall && t < kStall + 6 * kFrameNs ? 1e9 / c.stall_ns : c.rate;
    };
    PaceKeeper keeper(kFps, {2 * kFrameNs}, kWarm, kDepth);
    ModelEncoder encoder(kDepth, kWarm, rate, c.first);
    const Take take = record(keeper, encoder, 10);
    EXPECT_LE(take.longest_gap_after(0), 250'000'000);
    EXPECT_GE(take.rate_between(0, 10 * kSecondNs), c.rate * 0.8) << "frames are spread, not given up";

    PaceKeeper unbounded(kFps, {2 * kFrameNs}, kWarm);
    ModelEncoder same(kDepth, kWarm, rate, c.first);
    EXPECT_GT(record(unbounded, same, 10).longest_gap_after(0), 250'000'000)
        << "the stall is long enough to fill a queue filled at the pace";
  }
}

// How long the queue makes the next frame wait as it fills: not at all
// below a quarter, then longer with each frame waiting, up to the longest
// pace.
TEST(PaceKeeper, TheFullerTheQueueTheLongerTheNextFrameWaits) {
  const PaceKeeper keeper(kFps, {kFrameNs}, kWarm, kDepth);
  EXPECT_EQ(keeper.room_gap_ns(0), 0);
  EXPECT_EQ(keeper.room_gap_ns(kDepth / 4 - 1), 0);
  int64_t before = 0;
  for (size_t backlog = kDepth / 4; backlog < kDepth; ++backlog) {
    EXPECT_GT(keeper.room_gap_ns(backlog), before) << backlog;
    before = keeper.room_gap_ns(backlog);
  }
  EXPECT_EQ(keeper.room_gap_ns(kDepth - 1), PaceKeeper::kMaxPace * kFrameNs);
  EXPECT_EQ(keeper.room_gap_ns(kDepth + 3), PaceKeeper::kMaxPace * kFrameNs);
  EXPECT_EQ(PaceKeeper(kFps, {kFrameNs}, kWarm).room_gap_ns(50), 0) << "no depth, no room kept";
}

}  // namespace
}  // namespace orvel_media
