// Quarter turns and mirror flips of a whole shot, and the invisible text mark
// that a digital watermark hides in the lowest blue bits of the final pixels.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvel_app {

// How a look turns and mirrors its capture. Mirrors apply first, then the
// clockwise turn.
struct ShotTransform {
  uint16_t rotate = 0;  // clockwise degrees: 0, 90, 180 or 270; any other value turns nothing
  bool flip_h = false;  // mirror left to right
  bool flip_v = false;  // mirror top to bottom

  // The turn actually applied: 90, 180, 270, or 0 for any other value.
  uint16_t effective_turn() const { return rotate == 90 || rotate == 180 || rotate == 270 ? rotate : 0; }
  bool is_identity() const { return effective_turn() == 0 && !flip_h && !flip_v; }

  // The transformed image and its size.
  struct Applied {
    std::vector<uint8_t> pixels;
    uint32_t width = 0;
    uint32_t height = 0;
  };

  // Applies the transform to packed BGRA pixels of width x height. The
  // identity, or a buffer shorter than the image, gives the input back
  // unchanged; a side of 0 gives an empty buffer with the size as given.
  Applied apply_bgra(std::vector<uint8_t> pixels, uint32_t width, uint32_t height) const;

  // The transform that undoes this one (also mirrors first, then turns).
  ShotTransform inverse() const;

  friend bool operator==(const ShotTransform&, const ShotTransform&) = default;
};

namespace shot_watermark {

// The hidden mark: "OVWM", version 1, the text length as two big-endian
// bytes, then the UTF-8 text; one bit a pixel, most significant bit first,
// in the lowest bit of each pixel's blue byte, row by row from the top-left.
inline constexpr std::string_view kLsbMagic = "OVWM";
inline constexpr uint8_t kLsbVersion = 1;
inline constexpr size_t kLsbHeaderBytes = 7;
inline constexpr size_t kLsbMaxTextBytes = 65535;

// Hides `text` (white space trimmed at both ends, cut to its first 65535
// bytes) in packed BGRA pixels of width x height. Nothing changes when the
// trimmed text is empty, a side is 0, the buffer is shorter than the image,
// or the image has fewer pixels than the mark has bits.
void embed_lsb_watermark(std::span<uint8_t> bgra, uint32_t width, uint32_t height, std::string_view text);

// The text hidden by `embed_lsb_watermark`, or none when the pixels carry no
// whole mark of version 1.
std::optional<std::string> read_lsb_watermark(std::span<const uint8_t> bgra, uint32_t width, uint32_t height);

// Whether the file an output goes to keeps the lowest bits exactly.
enum class OutputStorage : uint8_t { Lossless, Lossy };

// What the final-pixels step did.
enum class MarkOutcome : uint8_t {
  NotRequested,  // no digital watermark, or its text is blank
  Embedded,      // the mark is in the pixels and reads back
  TooSmall,      // the image has fewer pixels than the mark has bits
  LostToFormat,  // not embedded: the lossy encoder would not keep it
};

// The digital watermark as the last step of an output, run on the exact
// pixels that are encoded: after every scale, flatten and transform, so no
// resampling smears the bits. `text` empty (after trimming) means no mark.
// Pixels change only for `Embedded`. The caller tells the user about
// `LostToFormat` (JPEG and other lossy files) and `TooSmall` instead of
// claiming a marked file.
MarkOutcome embed_on_final_pixels(std::span<uint8_t> bgra, uint32_t width, uint32_t height,
                                  std::string_view text, OutputStorage storage);

}  // namespace shot_watermark

}  // namespace orvel_app
