// Animated GIF of a few screenshots: the editor's before/after export, and
// every screenshot saved as .gif (one frame).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace orvel_app::shot_image_overlay {

// One frame: BGRA pixels, rows packed, `width` x `height`.
struct GifFrame {
  std::span<const uint8_t> bgra;
  uint32_t width = 0;
  uint32_t height = 0;
};

// The frame delay in hundredths of a second for a delay in milliseconds:
// max(delay_ms, 20) / 10, and 65535 from 655360 ms on.
uint16_t gif_delay_centiseconds(uint32_t delay_ms);

// The GIF file in memory: a GIF89a that loops forever (NETSCAPE2.0 with
// count 0), its logical screen the first frame's size, every frame at the
// top-left corner at its own size with its own palette, shown for
// `delay_ms` and then cleared to the background.
//
// Colours: a frame of at most 256 colours keeps them exactly. Otherwise a
// median cut over the frame's colours (binned at 5 bits a channel, each bin
// keeping its exact mean) picks the palette, and every pixel takes the
// entry nearest to its own colour, without dithering, which keeps text and
// flat panels clean. GIF has no partial transparency: alpha 0 becomes the
// frame's transparent index, any other alpha is drawn opaque.
//
// Errors: "gif needs frames" for no frames; "gif frame" for a frame whose
// buffer is shorter than width x height x 4 bytes or that has no pixels;
// "GIF frames are at most 65535 pixels a side"; giflib's own texts.
std::expected<std::string, std::string> encode_compare_gif_bytes(std::span<const GifFrame> frames,
                                                                 uint32_t delay_ms);

// Encodes the frames as above, then replaces `path` with the file in one
// step (written beside it and renamed over it, mode 0666 before the umask).
// Nothing is written when encoding fails. A write failure gives the system's
// error text.
std::expected<void, std::string> encode_compare_gif(const std::filesystem::path& path,
                                                    std::span<const GifFrame> frames, uint32_t delay_ms);

}  // namespace orvel_app::shot_image_overlay
