#include <webp/encode.h>

#include "codecs/codecs.hpp"

namespace orvel_codecs {

namespace {

// libwebp's lossless preset: 0 is fastest, 9 smallest. On screenshots level
// 1 takes about twice level 0's time for a file a third smaller; the levels
// above it gain a few percent for twice the time again.
constexpr int kLosslessLevel = 1;

const char* webp_error_text(WebPEncodingError error) {
  switch (error) {
    case VP8_ENC_ERROR_OUT_OF_MEMORY:
    case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY:
      return "out of memory";
    case VP8_ENC_ERROR_NULL_PARAMETER:
      return "missing parameter";
    case VP8_ENC_ERROR_INVALID_CONFIGURATION:
      return "invalid configuration";
    case VP8_ENC_ERROR_BAD_DIMENSION:
      return "WebP images are at most 16383 pixels a side";
    case VP8_ENC_ERROR_PARTITION0_OVERFLOW:
    case VP8_ENC_ERROR_PARTITION_OVERFLOW:
      return "partition overflow";
    case VP8_ENC_ERROR_BAD_WRITE:
      return "write failed";
    case VP8_ENC_ERROR_FILE_TOO_BIG:
      return "file too big";
    case VP8_ENC_ERROR_USER_ABORT:
      return "aborted";
    default:
      return "WebP encoding failed";
  }
}

// Releases the picture and the output memory however the encode ends.
struct WebPJob {
  WebPPicture picture{};
  WebPMemoryWriter writer{};
  WebPJob() { WebPMemoryWriterInit(&writer); }
  ~WebPJob() {
    WebPPictureFree(&picture);
    WebPMemoryWriterClear(&writer);
  }
};

}  // namespace

Encoded encode_webp_lossless(const Image& image) {
  if (image.width > WEBP_MAX_DIMENSION || image.height > WEBP_MAX_DIMENSION) {
    return std::unexpected(std::string(webp_error_text(VP8_ENC_ERROR_BAD_DIMENSION)));
  }
  WebPConfig config;
  if (!WebPConfigInit(&config) || !WebPConfigLosslessPreset(&config, kLosslessLevel)) {
    return std::unexpected(std::string("invalid configuration"));
  }
  // Lossless means every byte: keep the colour under fully transparent pixels too.
  config.exact = 1;
  config.thread_level = 1;

  WebPJob job;
  if (!WebPPictureInit(&job.picture)) return std::unexpected(std::string("WebP version mismatch"));
  job.picture.use_argb = 1;
  job.picture.width = static_cast<int>(image.width);
  job.picture.height = static_cast<int>(image.height);
  if (!WebPPictureImportBGRA(&job.picture, image.bgra, static_cast<int>(image.stride()))) {
    return std::unexpected(std::string(webp_error_text(job.picture.error_code)));
  }
  job.picture.writer = WebPMemoryWrite;
  job.picture.custom_ptr = &job.writer;
  if (!WebPEncode(&config, &job.picture)) {
    return std::unexpected(std::string(webp_error_text(job.picture.error_code)));
  }
  return std::string(reinterpret_cast<const char*>(job.writer.mem), job.writer.size);
}

}  // namespace orvel_codecs
