// The export side of the compositor: one composed still (screen image,
// optional background image, a filled `Uniforms` record) rendered to pixels
// through the still engine, and pixels written as PNG.
//
// Outputs up to 16384 x 16384 are drawn in one pass. Taller ones are drawn in
// bands of 8192 rows, each with its own engine, so no image an engine takes
// exceeds 16384 pixels a side; a screen image taller than that is cut to the
// rows each band shows. Widths are never split.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "render/still_engine.hpp"
#include "render/uniforms.hpp"

namespace orvel_render::export_ {

// Rows of a band of a tall still.
inline constexpr uint32_t kBandRows = 8192;

struct StillRequest {
  std::vector<uint8_t> screen;                     // BGRA rows, 4 x screen_width bytes each
  std::optional<std::vector<uint8_t>> background;  // RGBA rows, 4 x background_width bytes each
  uint32_t background_width = 0;
  uint32_t background_height = 0;
  Uniforms uniforms;  // the record for the whole output
  uint32_t out_width = 0;
  uint32_t out_height = 0;
  uint32_t screen_width = 0;
  uint32_t screen_height = 0;
};

// Straight BGRA rows of 4 x out_width bytes, or the message of what failed.
// (`write_png` takes premultiplied pixels: premultiply a still that has
// transparent pixels before writing it.)
std::expected<std::vector<uint8_t>, std::string> try_still_pixels(const StillRequest& request);

// One still engine, opened for one output size and closed when dropped.
class StillRenderer {
 public:
  // "invalid still output size" unless both sides are 1 to 16384.
  static std::expected<StillRenderer, std::string> open(uint32_t width, uint32_t height);

  StillRenderer(StillRenderer&& other) noexcept;
  StillRenderer& operator=(StillRenderer&& other) noexcept;
  StillRenderer(const StillRenderer&) = delete;
  StillRenderer& operator=(const StillRenderer&) = delete;
  ~StillRenderer();

  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }

  // An RGBA background image of any size up to 16384 a side (4 x width x
  // height bytes, else "background buffer size mismatch: got {}, expected {}").
  std::expected<void, std::string> set_background(std::span<const uint8_t> rgba, uint32_t width,
                                                  uint32_t height);
  // The same for pixels already in the engine's BGRA order (no size check).
  std::expected<void, std::string> set_background_bgra(std::span<const uint8_t> bgra, uint32_t width,
                                                       uint32_t height);

  // Draws the screen image (4 x width x height bytes, else "frame buffer size
  // mismatch: got {}, expected {}") with the record into `out` (4 x the
  // renderer's width x height bytes, else "still readback buffer size
  // mismatch: got {}, expected {}").
  std::expected<void, std::string> render_pixels(std::span<const uint8_t> screen, uint32_t screen_width,
                                                 uint32_t screen_height, const Uniforms& uniforms,
                                                 std::span<uint8_t> out);

 private:
  StillRenderer(native::OrvelStillEngineImpl* engine, uint32_t width, uint32_t height)
      : engine_(engine), width_(width), height_(height) {}

  native::OrvelStillEngineImpl* engine_ = nullptr;  // owned; null after a move
  uint32_t width_ = 0;
  uint32_t height_ = 0;
};

// Writes premultiplied BGRA pixels (4 x width x height bytes, else "frame
// buffer size mismatch: got {}, expected {}") as a PNG file, replacing the
// file at `path` only once the new one is complete.
std::expected<void, std::string> write_png(const std::filesystem::path& path, std::span<const uint8_t> bgra,
                                           uint32_t width, uint32_t height);

// The path as NUL-terminated UTF-8, or "path contains a NUL byte".
std::expected<std::string, std::string> path_to_c_string(const std::filesystem::path& path);

}  // namespace orvel_render::export_
