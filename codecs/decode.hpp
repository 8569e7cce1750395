// Decoding pictures that come from outside Glimara (pasted, dropped or opened
// files, overlays) to BGRA, each format by its own library, with sizes checked
// from headers before any pixel memory is taken.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace orvel_codecs {

// The longest side of a picture taken from outside (a pasted or opened image,
// an overlay). Decoders refuse larger pictures from their headers, before any
// pixel memory is taken.
inline constexpr uint32_t kMaxDecodedSide = 8192;
// Files larger than this are not read at all.
inline constexpr uintmax_t kMaxDecodedFileBytes = uintmax_t{1} << 30;

enum class DecodeErrorKind : uint8_t {
  Read,         // the file could not be read: the system's message
  Unsupported,  // no known signature: "unsupported image format"
  Codec,        // the codec refused the data: its message
  Empty,        // "empty image"
  TooLarge,     // "image too large: {w}x{h}" (longest side above the limit)
};

struct DecodeError {
  DecodeErrorKind kind = DecodeErrorKind::Codec;
  std::string message;
};

struct DecodedImage {
  std::vector<uint8_t> pixels;  // width x height BGRA, straight alpha
  uint32_t width = 0;
  uint32_t height = 0;
  // The share of the decoding memory budget this picture holds, given back
  // when the image is destroyed (none for pictures decoded from memory).
  std::shared_ptr<const void> reservation;
};

using DecodeResult = std::expected<DecodedImage, DecodeError>;

// Decodes PNG, JPEG, WebP, GIF or BMP bytes, recognised by their signature;
// animated pictures give their first frame.
DecodeResult decode_image_bgra(std::span<const uint8_t> bytes);

// What a picture's header says, read without decoding.
struct ImageHeader {
  enum class Format : uint8_t { Png, Jpeg, Gif, Webp, Bmp };
  Format format = Format::Png;
  uint32_t width = 0;
  uint32_t height = 0;
  bool animated = false;
};

// The format and size from the first bytes of a file (the first mebibyte is
// enough for every format here). Errors as for decoding; an empty or
// oversized picture is refused here already.
std::expected<ImageHeader, DecodeError> read_image_header(std::span<const uint8_t> head);
// The same, whatever size the header states: for a caller that decides
// itself what is too large and says by how much.
std::expected<ImageHeader, DecodeError> read_image_size(std::span<const uint8_t> head);

// What a JPEG's decoder walks, read from its markers: every scan goes over
// each 8x8 block of the components it names, however little data it holds,
// so a progressive file of a few kilobytes can name hundreds of scans of a
// large picture and keep a core busy for seconds.
struct JpegCost {
  uint32_t width = 0;  // as the frame header states
  uint32_t height = 0;
  uint32_t scans = 0;
  uint64_t pixel_passes = 0;  // the blocks of every scan, 64 pixels each
};
// Counts the scans of the bytes given (a head gives those it holds).
JpegCost jpeg_cost(std::span<const uint8_t> bytes);
// One core here walks about 1.3e10 pixels of scans a second (an 8192 x 8192
// grey picture: 5 ms a scan, beside 0.26 s for its output); 2^31 keeps any
// picture within the size limits under half a second. An ordinary
// progressive colour photo of 8192 x 8192 takes about a quarter of it.
inline constexpr uint64_t kMaxJpegPixelPasses = uint64_t{1} << 31;
// TooLarge ("image too costly to decode: ...") for a JPEG whose scans walk
// more than that; none for any other picture. Run before any decode.
std::optional<DecodeError> check_jpeg_cost(std::span<const uint8_t> bytes);

// The largest file that can plausibly hold the picture of `header`: its
// pixels stored without any compression at 16 bits a channel, plus room for
// metadata. Compressed formats cannot be bounded exactly; a larger file is
// plainly not what its header claims.
uintmax_t largest_plausible_file(const ImageHeader& header);

// Memory shared by every decoding of a file from outside at the same time:
// a decoding reserves its file size and its pixel memory before it reads the
// file, waits while others hold the budget, and is refused outright when it
// alone needs more than the whole budget.
class DecodeBudget {
 public:
  explicit DecodeBudget(uint64_t bytes) : total_(bytes) {}
  DecodeBudget(const DecodeBudget&) = delete;
  DecodeBudget& operator=(const DecodeBudget&) = delete;

  // A reservation of `bytes` that is given back when the last copy of the
  // handle goes; none when `bytes` is above the whole budget.
  std::shared_ptr<const void> reserve(uint64_t bytes);
  uint64_t total() const { return total_; }
  uint64_t in_use() const;

 private:
  void give_back(uint64_t bytes);

  const uint64_t total_;
  mutable std::mutex mutex_;
  std::condition_variable freed_;
  uint64_t used_ = 0;
};

// The budget of pictures read from files: room for the largest picture taken
// (8192 x 8192 BGRA, 256 MiB) and a large file of it, so two such pictures
// never decode at once.
inline constexpr uint64_t kExternalDecodeBudget = uint64_t{384} << 20;
DecodeBudget& external_decode_budget();

// Reads a file and decodes it: only a regular file (a FIFO or device is
// refused without blocking), its header read and checked first, the file
// refused when it is larger than its header can need, and the file bytes and
// pixels reserved from `budget` before they are read or decoded. The image
// keeps its reservation. `also_needs`, when given, names the memory the
// caller will take beside the picture while it holds it (its own copies of
// the picture): it is reserved with the rest in one go, so that a picture
// the caller could not go on with is refused before it is read.
DecodeResult decode_image_bgra_path(const std::filesystem::path& path,
                                    DecodeBudget& budget = external_decode_budget(),
                                    const std::function<uint64_t(const ImageHeader&)>& also_needs = nullptr);

// Pictures only ever shown smaller than they are (backgrounds, their
// thumbnails) may be larger than kMaxDecodedSide: up to this side and pixel
// count, decoded at a reduced size so that the memory stays within the
// decoding budget. Headers past these limits are refused.
inline constexpr uint32_t kMaxReducedSide = 16384;
inline constexpr uint64_t kMaxReducedPixels = uint64_t{1} << 28;

// As `read_image_header`, within the reduced decode's limits.
std::expected<ImageHeader, DecodeError> read_large_image_header(std::span<const uint8_t> head);

// The largest whole factor by which a `width` x `height` picture can be
// reduced and still be at least `need_width` x `need_height` (sides rounded
// up), then raised until the reduced picture holds at most `max_pixels`.
uint32_t reduction_factor(uint32_t width, uint32_t height, uint32_t need_width, uint32_t need_height,
                          uint64_t max_pixels);

// The sides of a picture reduced by `divisor`: each rounded up.
constexpr uint32_t reduced_side(uint32_t side, uint32_t divisor) {
  return divisor <= 1 ? side : static_cast<uint32_t>((uint64_t{side} + divisor - 1) / divisor);
}

// Reads a file as `decode_image_bgra_path` does, within the reduced decode's
// limits, and decodes it reduced by the factor `factor` asks for from the
// header: each side becomes side / d rounded up, for a divisor d not above
// that factor. PNG (not interlaced) and WebP stills take any factor, JPEG the
// largest of 1, 2, 4 and 8 not above it (its DCT scaling); GIF, BMP,
// interlaced PNG and animations are not reduced and keep kMaxDecodedSide.
// Only the reduced pixels and the file are reserved from `budget`.
DecodeResult decode_image_bgra_path_reduced(const std::filesystem::path& path,
                                            const std::function<uint32_t(const ImageHeader&)>& factor,
                                            DecodeBudget& budget = external_decode_budget());

}  // namespace orvel_codecs
