// A movie written by glimara-encoder (media/encoder_main.cpp), a process of
// the application's own: the capture thread copies each kept frame into a
// ring of frame slots in shared memory (media/frame_ring.hpp) and never
// waits for the encoder. When the encoder process ends, crashes or is
// killed, its movie plays up to its last whole fragment and this side is
// told (failure()); the application goes on.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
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

class EncoderProcess {
 public:
  // Starts the encoder for the movie at `output` (`fps` frames a second),
  // with a ring of `slots` slots for pictures of up to `width` x `height`.
  static std::expected<EncoderProcess, std::string> start(const std::filesystem::path& output, uint32_t fps,
                                                          uint32_t width, uint32_t height,
                                                          uint32_t slots = 3);
  // As start, with the encoder at `program`: for tests.
  static std::expected<EncoderProcess, std::string> start_at(const std::filesystem::path& program,
                                                             const std::filesystem::path& output,
                                                             uint32_t fps, uint32_t width, uint32_t height,
                                                             uint32_t slots = 3);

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

  // Frames pushed so far, and dropped.
  uint64_t pushed() const;
  uint64_t dropped() const;

  // Why the encoder failed or went (its own word, or how it ended), once it has.
  std::optional<std::string> failure() const;

  // Lets the encoder write out what it holds and close the movie; waits for
  // it to end.
  std::expected<void, std::string> finish();

  pid_t pid() const;

 private:
  struct Shared;
  explicit EncoderProcess(std::unique_ptr<Shared> shared);
  std::unique_ptr<Shared> s_;
};

}  // namespace orvel_capture::encoder
