#include <avif/avif.h>

#include "codecs/codecs.hpp"
#include "codecs/parallel.hpp"

namespace orvel_codecs {

namespace {

// AV1 quantiser 0 (lossless) to 63: 12 keeps text crisp at a fraction of the
// lossless size. Speed 8 of 0..10 keeps a 1080p encode within about a second.
constexpr int kQuantizer = 12;
constexpr int kSpeed = 8;

// Frees libavif's objects however the encode ends.
struct AvifJob {
  avifImage* image = nullptr;
  avifEncoder* encoder = nullptr;
  avifRWData output = AVIF_DATA_EMPTY;
  ~AvifJob() {
    avifRWDataFree(&output);
    if (encoder != nullptr) avifEncoderDestroy(encoder);
    if (image != nullptr) avifImageDestroy(image);
  }
};

}  // namespace

Encoded encode_avif(const Image& image) {
  AvifJob job;
  // 4:4:4: chroma subsampling smears coloured text.
  job.image = avifImageCreate(image.width, image.height, 8, AVIF_PIXEL_FORMAT_YUV444);
  job.encoder = avifEncoderCreate();
  if (job.image == nullptr || job.encoder == nullptr) return std::unexpected(std::string("out of memory"));

  avifRGBImage rgb;
  avifRGBImageSetDefaults(&rgb, job.image);
  rgb.format = AVIF_RGB_FORMAT_BGRA;
  rgb.pixels = const_cast<uint8_t*>(image.bgra);  // only read
  rgb.rowBytes = static_cast<uint32_t>(image.stride());
  rgb.ignoreAlpha = is_opaque(image) ? AVIF_TRUE : AVIF_FALSE;
  if (avifResult r = avifImageRGBToYUV(job.image, &rgb); r != AVIF_RESULT_OK) {
    return std::unexpected(std::string(avifResultToString(r)));
  }

  job.encoder->maxThreads = static_cast<int>(encode_threads());
  job.encoder->speed = kSpeed;
  job.encoder->minQuantizer = kQuantizer;
  job.encoder->maxQuantizer = kQuantizer;
  // Alpha edges of a cut-out must not blur.
  job.encoder->minQuantizerAlpha = AVIF_QUANTIZER_LOSSLESS;
  job.encoder->maxQuantizerAlpha = AVIF_QUANTIZER_LOSSLESS;
  if (avifResult r = avifEncoderWrite(job.encoder, job.image, &job.output); r != AVIF_RESULT_OK) {
    return std::unexpected(std::string(avifResultToString(r)));
  }
  return std::string(reinterpret_cast<const char*>(job.output.data), job.output.size);
}

}  // namespace orvel_codecs
