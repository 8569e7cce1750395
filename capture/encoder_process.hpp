// A movie written by glimara-encoder (media/encoder_main.cpp), a process of
// the application's own: the capture thread copies each kept frame into a
// ring of frame slots in shared memory (interfaces/media/frame_ring.hpp) and
// never waits for the encoder. When the encoder process ends, crashes or is
// killed, its movie plays up to its last whole fragment and this side is
// told (failure()); the application goes on.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvel_capture::encoder {

// Where glimara-encoder is looked for, in order, for a program at
// `executable`: lib/ of the tree the program's folder lies in (an installed
// release), the program's own folder, then where the build put it. Never
// the search path: the encoder is the application's own.
std::vector<std::filesystem::path> encoder_candidates(const std::filesystem::path& executable);

// Slots of a take's ring: frames captured but not yet in the encoder. The
// ring is the take's queue of frames waiting for x265 (the encoder takes a
// frame out only once x265 has every one before), as deep as the deepest
// queue a take of any size keeps (hevc_encoder_params.hpp
// converted_queue_depth): a stalled encoder's stop lies in the ring, frames
// spread over it, rather than in a frozen picture.
inline constexpr uint32_t kTakeSlots = 14;

// The slots a take of `width` x `height` pictures needs: the frames its
// encoder may keep waiting (hevc_encoder_params.hpp converted_queue_depth,
// at most kTakeSlots), the one x265 is taking among them. The take lets no
// more wait (mov_encoder.cpp child_wants), so every slot holds a frame when
// the encoder falls behind. The ring's pages are taken as its slots are
// first written, and a take writes every slot in turn: a slot more than
// the queue costs memory its take never uses (a 4K take kept six frames
// waiting in a ring of fourteen 4K slots, then of seven).
uint32_t take_slots_for(uint32_t width, uint32_t height);

// How long the application waits on its encoder. An encoder that misses a
// limit is taken for lost (ended, its movie kept up to its last whole
// fragment): a stopped or hung process never holds a take.
struct EncoderLimits {
  // For each of the answers Started, Opened and Prepared.
  std::chrono::milliseconds reply{15'000};
  // Frames waiting in the ring and not one taken for this long: the
  // encoder has stalled.
  std::chrono::milliseconds stall{5'000};
  // The end of a movie: this long, and `per_frame` more for each frame
  // still in the ring.
  std::chrono::milliseconds finish{20'000};
  std::chrono::milliseconds per_frame{1'000};
};

class EncoderProcess {
 public:
  // Starts the encoder for the movie at `output` (`fps` frames a second),
  // with a ring of `slots` slots for pictures of up to `width` x `height`.
  static std::expected<EncoderProcess, std::string> start(const std::filesystem::path& output, uint32_t fps,
                                                          uint32_t width, uint32_t height,
                                                          uint32_t slots = kTakeSlots);
  // As start, with the encoder at `program`: for tests.
  static std::expected<EncoderProcess, std::string> start_at(const std::filesystem::path& program,
                                                             const std::filesystem::path& output,
                                                             uint32_t fps, uint32_t width, uint32_t height,
                                                             uint32_t slots = kTakeSlots);

  // An encoder started ahead of its take: its libraries loaded and its ring
  // of `slots` slots of up to `width` x `height` mapped, waiting for open().
  static std::expected<EncoderProcess, std::string> spawn(uint32_t width, uint32_t height,
                                                          uint32_t slots = kTakeSlots);
  static std::expected<EncoderProcess, std::string> spawn_at(const std::filesystem::path& program,
                                                             uint32_t width, uint32_t height,
                                                             uint32_t slots = kTakeSlots,
                                                             EncoderLimits limits = {});

  // The spare a Preload started, when there is one whose slots hold a
  // `width` x `height` picture, with no more slots than such a take needs
  // (take_slots_for), and that is still running; it is the caller's then.
  static std::optional<EncoderProcess> take_spare(uint32_t width, uint32_t height);

  // The ring's slots.
  uint32_t slot_count() const;

  // Names the movie of an encoder spawned ahead of it, and gives it the
  // caller's cores and priority: a take's encoder keeps to what the take
  // was given, whoever started it.
  std::expected<void, std::string> open(const std::filesystem::path& output, uint32_t fps);

  EncoderProcess(EncoderProcess&&) noexcept;
  EncoderProcess& operator=(EncoderProcess&&) noexcept;
  EncoderProcess(const EncoderProcess&) = delete;
  EncoderProcess& operator=(const EncoderProcess&) = delete;
  // An unfinished movie is finished.
  ~EncoderProcess();

  // Opens x265 for the canvas ahead of the first frame; waits for the answer.
  std::expected<void, std::string> prepare(uint32_t width, uint32_t height);

  // Copies the picture into the ring for the encoder: false (the frame
  // dropped) when every slot still waits for it, the picture is larger than
  // a slot, or the encoder is gone. Never waits.
  bool push(const uint8_t* bgra, uint32_t width, uint32_t height, int64_t stride, uint64_t t_ns);

  // Called on a thread of this side's own each time the encoder has taken
  // the last frame that waited in the ring. Set before the first push.
  void on_drained(std::function<void()> drained);

  // Frames pushed so far, and dropped.
  uint64_t pushed() const;
  uint64_t dropped() const;
  // Frames pushed and not yet taken by the encoder, and taken so far.
  uint64_t waiting() const;
  uint64_t taken() const;

  // Why the encoder failed or went (its own word, or how it ended), once it has.
  std::optional<std::string> failure() const;

  // Whether frames have waited in the ring for the stall limit with none
  // taken; the first time it finds so, the encoder counts as failed (no
  // later frame is pushed) and finish() does not wait for it long.
  bool stalled();

  // Lets the encoder write out what it holds and close the movie; waits for
  // it to end.
  std::expected<void, std::string> finish();

  pid_t pid() const;
  // Whether a picture of `width` x `height` fits a slot of the ring.
  bool fits(uint32_t width, uint32_t height) const;

 private:
  struct Shared;
  explicit EncoderProcess(std::unique_ptr<Shared> shared);
  std::unique_ptr<Shared> s_;
};

// An encoder started while a take's countdown runs, so that the take finds
// one ready (take_spare) where starting it then (its libraries some 40 ms)
// would have delayed the take's first frame. Made when a countdown starts
// and handed on to the take; when the last one goes (the countdown
// cancelled, the take refused, the take over) a spare no take took is ended,
// on a thread of its own: the thread that drops it (the interface's) never
// waits for a process.
class Preload {
 public:
  Preload();
  Preload(const Preload&) = delete;
  Preload& operator=(const Preload&) = delete;
  ~Preload();
};

}  // namespace orvel_capture::encoder
