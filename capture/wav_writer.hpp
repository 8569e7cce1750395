// Streams one audio track into a 16-bit PCM RIFF/WAVE file on a background
// thread, so that the audio callbacks producing the samples never touch the
// disk. The producers keep the sending side of a channel of sample blocks;
// closing it (every sender gone) finishes the file.
//
// File layout (little-endian): "RIFF", size, "WAVE", a 16-byte "fmt " chunk
// (PCM, channels, rate, byte rate, block align, 16 bits), "data", size, then
// the samples exactly as received. The two sizes hold the placeholders 36 and
// 0 until the track is finished, so a file of a killed process still opens as
// an empty track in front of whatever samples reached the disk.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "capture/contract.hpp"

namespace orvel_capture::wav {

// Interleaved samples, one per channel per frame, in channel order.
using SampleBlock = std::vector<int16_t>;

inline constexpr size_t kHeaderSize = 44;
// The size fields are 32-bit: a track longer than this (about 6 h 12 min of
// 48 kHz stereo) keeps every sample but its sizes say the maximum.
inline constexpr uint64_t kMaxSizeField = 0xFFFFFFFFull;

// The 44-byte header with the sizes a file of `data_bytes` sample bytes gets.
std::array<uint8_t, kHeaderSize> header_bytes(uint32_t sample_rate, uint16_t channels, uint64_t data_bytes);

// Past this many bytes of samples held while the file refuses them (about
// 5 min 50 s of 48 kHz stereo), the writer gives up and ends with the error.
inline constexpr size_t kMaxHeldBytes = 64u << 20;

struct WavWriterOptions {
  // Told once, on the writer thread, when the file first refuses samples
  // while the track is still being recorded: DiskFull for a full disk, a
  // quota or a file size limit, Io for anything else. The samples that
  // arrive from then on are held in memory and written as soon as the file
  // takes them again (up to kMaxHeldBytes), so a disk that was full for a
  // moment costs the track nothing; what never reaches the file is reported
  // by `finish`.
  std::function<void(const CaptureError&)> on_trouble;
  // Tests only: starts the data with this many bytes of silence left as a
  // hole in the file, so that very long tracks can be tried without writing
  // them. Must be even.
  uint64_t leading_silence_bytes = 0;
};

class WavWriter {
 public:
  // Starts the writer thread and returns without waiting for the file to
  // open; a file that cannot be created is reported by `finish`. Fails only
  // when no thread can be started ("failed to spawn thread"), in which case
  // the receiving end is dropped and later sends fail.
  static CaptureResult<WavWriter> spawn(const std::filesystem::path& path, uint32_t sample_rate,
                                        uint16_t channels, Receiver<SampleBlock> blocks,
                                        WavWriterOptions options = {});

  WavWriter(WavWriter&&) noexcept = default;
  WavWriter& operator=(WavWriter&&) noexcept;
  // Without `finish` the thread is left running: it still completes the file
  // when the senders go, and its result is lost.
  ~WavWriter();

  // Waits for the thread to end (drop every sender first) and returns the
  // number of sample bytes in the file. Errors: Io when the file could not be
  // created, written or patched; Encoder "audio writer thread panicked" when
  // the thread died on an unexpected failure. `data_bytes_on_disk`, when
  // given, receives the sample bytes that reached the file, also on failure.
  CaptureResult<uint64_t> finish(uint64_t* data_bytes_on_disk = nullptr) &&;

 private:
  struct Outcome;

  WavWriter(std::thread thread, std::shared_ptr<Outcome> outcome)
      : thread_(std::move(thread)), outcome_(std::move(outcome)) {}

  std::thread thread_;
  // Written by the thread just before it ends; read after the join.
  std::shared_ptr<Outcome> outcome_;
};

}  // namespace orvel_capture::wav
