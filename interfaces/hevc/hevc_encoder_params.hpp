// Settings and pure arithmetic of the native movie encoder: the x265 preset
// for a take's size and rate, the bit rate, and where frames of another size
// land on the canvas.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace orvel_capture::native {

// x265's two fastest presets. superfast gives files about a third smaller
// for screen content but encodes about 1.5 times slower: fed 1080p frames
// from memory on 8 cores, superfast manages 50-56 frames a second and
// ultrafast 83 (bench/hevc_encode), so superfast alone cannot keep 1080p60.
inline constexpr const char* kX265Superfast = "superfast";
inline constexpr const char* kX265Ultrafast = "ultrafast";

// Pixels a second one core encodes with superfast on screen content.
inline constexpr double kSuperfastPixelsPerCore = 13.0e6;
// The encoder gets at most two thirds of the cores it may use: the capture,
// the colour conversion and the rest of the machine need the remainder, and a
// preset that only just keeps up drops frames at the first hiccup.
inline constexpr double kEncoderShare = 2.0 / 3.0;

// The preset for a take of width x height at fps frames a second on `cores`
// cores: superfast when it keeps the rate with room to spare, else ultrafast,
// the fastest there is.
inline const char* x265_preset_for(int width, int height, int fps, int cores) {
  const double pixels_per_second = static_cast<double>(width) * height * std::max(fps, 1);
  const double superfast_budget = std::max(cores, 1) * kSuperfastPixelsPerCore * kEncoderShare;
  return pixels_per_second <= superfast_budget ? kX265Superfast : kX265Ultrafast;
}

// Pixels a second one core encodes with ultrafast on screen content when
// the machine is busy (two threads of one core, other processes beside):
// 1080p takes 40 ms a frame on a quiet core and 60 ms on a busy one.
inline constexpr double kUltrafastPixelsPerCore = 30.0e6;
// A screen take kept smooth under load keeps at least one frame in this
// many: at 60 fps, 12 frames a second, no gap over 100 ms.
inline constexpr int kSmoothPace = 5;

// How x265 is set up for a take, and how many frames it keeps at first.
struct X265Setup {
  const char* preset = kX265Ultrafast;
  // The cores cannot keep the rate even with ultrafast: deblocking and
  // cu-tree are off (a third less work a frame for screen content), the
  // lookahead is short (fewer frames held before the first is written),
  // and more frame threads run, each an ordinary thread that gets its share
  // of a machine busy with other processes.
  bool lean = false;
  int frame_threads = 1;
  int lookahead = 5;
  // One frame in this many is encoded until the encoder has shown what it
  // keeps up with: a lean take starts where the cores can be expected to
  // keep up, rather than filling x265's queues and then dropping a burst.
  int start_pace = 1;
  // What x265 holds before it gives the first packet back: its lookahead,
  // one frame per frame thread and two more.
  int held_frames() const { return lookahead + frame_threads + 2; }
  friend bool operator==(const X265Setup&, const X265Setup&) = default;
};

// Frame threads for ordinary takes: one per usable core, up to three. x265
// holds its lookahead, one frame per frame thread and two more; with these,
// a process killed outright loses at most 10 frames inside x265, besides
// those waiting for it and the fragment being written.
inline constexpr int kMaxFrameThreads = 3;
inline constexpr int kLeanFrameThreads = 4;
inline constexpr int kLookaheadFrames = 5;
inline constexpr int kLeanLookaheadFrames = 2;

inline X265Setup x265_setup_for(int width, int height, int fps, int cores) {
  X265Setup setup;
  cores = std::max(cores, 1);
  setup.preset = x265_preset_for(width, height, fps, cores);
  setup.frame_threads = std::min(cores, kMaxFrameThreads);
  const double pixels_per_second = static_cast<double>(width) * height * std::max(fps, 1);
  const double ultrafast_budget = cores * kUltrafastPixelsPerCore * kEncoderShare;
  if (pixels_per_second <= ultrafast_budget) return setup;
  setup.lean = true;
  setup.frame_threads = kLeanFrameThreads;
  setup.lookahead = kLeanLookaheadFrames;
  setup.start_pace =
      std::clamp(static_cast<int>(std::ceil(pixels_per_second / ultrafast_budget)), 1, kSmoothPace);
  return setup;
}

// Frames waiting for x265 at once: enough to ride out x265's slow first
// frames and the moments a busy machine gives it no time, within about
// 44 MiB of canvas frames (fourteen 1080p frames, six 4K ones). With only
// four, a loaded take refused frames in bursts, gaps of 0.2 to 0.5 s a
// viewer sees.
inline constexpr size_t kMaxQueuedFrames = 14;
inline size_t converted_queue_depth(int width, int height) {
  constexpr size_t kQueueBytes = size_t{44} << 20;
  constexpr size_t kMinQueuedFrames = 6;
  const size_t frame = std::max<size_t>(size_t(std::max(width, 1)) * size_t(std::max(height, 1)) * 3 / 2, 1);
  return std::clamp(kQueueBytes / frame, kMinQueuedFrames, kMaxQueuedFrames);
}

// Float geometry is clamped before it becomes an integer, so a NaN or a huge
// value can never reach an undefined conversion. NaN gives `lo`.
inline int clamp_to_int(double v, int lo, int hi) {
  if (!(v >= lo)) return lo;
  if (v >= hi) return hi;
  return static_cast<int>(v);
}

// clamp(floor(W * H * fps * 8 / 100,000,000), 10, 36) megabits per second:
// about 0.08 bits per pixel, between 10 and 36 Mbit/s.
inline int64_t average_bit_rate(int width, int height, int fps) {
  double mbps = std::floor(static_cast<double>(width) * height * fps * 8.0 / 100'000'000.0);
  return static_cast<int64_t>(clamp_to_int(mbps, 10, 36)) * 1'000'000;
}

// Where a frame of w x h lands on the canvas: scaled uniformly by
// min(W / w, H / h) and centred, at even offsets so that the 4:2:0 chroma
// samples stay aligned with the luma.
struct Placement {
  int x, y, width, height;
  friend bool operator==(const Placement&, const Placement&) = default;
};

inline Placement fit_on_canvas(int w, int h, int canvas_w, int canvas_h) {
  double s = std::min(static_cast<double>(canvas_w) / w, static_cast<double>(canvas_h) / h);
  int fw = clamp_to_int(std::round(w * s), 1, canvas_w);
  int fh = clamp_to_int(std::round(h * s), 1, canvas_h);
  return Placement{((canvas_w - fw) / 2) & ~1, ((canvas_h - fh) / 2) & ~1, fw, fh};
}

}  // namespace orvel_capture::native
