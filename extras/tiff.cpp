#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "codecs/codecs.hpp"

namespace orvel_codecs {

namespace {

// The in-memory file libtiff writes into; it seeks and reads back while
// writing its directory, so it behaves like a file.
struct MemoryFile {
  std::string bytes;
  size_t position = 0;
  std::string error;  // libtiff's first error message
};

MemoryFile& file_of(thandle_t handle) { return *static_cast<MemoryFile*>(handle); }

tmsize_t read_proc(thandle_t handle, void* buffer, tmsize_t size) {
  MemoryFile& f = file_of(handle);
  if (f.position >= f.bytes.size() || size <= 0) return 0;
  const size_t n = std::min(static_cast<size_t>(size), f.bytes.size() - f.position);
  std::memcpy(buffer, f.bytes.data() + f.position, n);
  f.position += n;
  return static_cast<tmsize_t>(n);
}

tmsize_t write_proc(thandle_t handle, void* buffer, tmsize_t size) {
  MemoryFile& f = file_of(handle);
  if (size <= 0) return 0;
  const size_t n = static_cast<size_t>(size);
  if (f.bytes.size() < f.position + n) f.bytes.resize(f.position + n);
  std::memcpy(f.bytes.data() + f.position, buffer, n);
  f.position += n;
  return size;
}

toff_t seek_proc(thandle_t handle, toff_t offset, int whence) {
  MemoryFile& f = file_of(handle);
  switch (whence) {
    case SEEK_SET:
      f.position = offset;
      break;
    case SEEK_CUR:
      f.position += offset;
      break;
    case SEEK_END:
      f.position = f.bytes.size() + offset;
      break;
    default:
      return static_cast<toff_t>(-1);
  }
  return f.position;
}

int close_proc(thandle_t) { return 0; }
toff_t size_proc(thandle_t handle) { return file_of(handle).bytes.size(); }
int map_proc(thandle_t, void**, toff_t*) { return 0; }
void unmap_proc(thandle_t, void*, toff_t) {}

int on_error(TIFF*, void* user, const char* module, const char* format, va_list args) {
  auto* f = static_cast<MemoryFile*>(user);
  if (f->error.empty()) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    f->error = module != nullptr ? std::string(module) + ": " + text : std::string(text);
  }
  return 1;
}

int on_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

bool write_rows(TIFF* tif, const Image& image, unsigned channels) {
  std::vector<uint8_t> row(size_t{image.width} * channels);
  for (uint32_t y = 0; y < image.height; ++y) {
    const uint8_t* p = image.row(y);
    for (uint32_t x = 0; x < image.width; ++x, p += 4) {
      uint8_t* q = row.data() + size_t{x} * channels;
      q[0] = p[2];
      q[1] = p[1];
      q[2] = p[0];
      if (channels == 4) q[3] = p[3];
    }
    if (TIFFWriteScanline(tif, row.data(), y, 0) < 0) return false;
  }
  return true;
}

}  // namespace

Encoded encode_tiff(const Image& image) {
  MemoryFile file;
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  TIFFOpenOptionsSetErrorHandlerExtR(options, on_error, &file);
  TIFFOpenOptionsSetWarningHandlerExtR(options, on_warning, &file);
  TIFF* tif = TIFFClientOpenExt("image.tiff", "w", &file, read_proc, write_proc, seek_proc, close_proc,
                                size_proc, map_proc, unmap_proc, options);
  TIFFOpenOptionsFree(options);
  if (tif == nullptr)
    return std::unexpected(file.error.empty() ? std::string("libtiff could not start") : file.error);

  const unsigned channels = is_opaque(image) ? 3 : 4;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, image.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, image.height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, channels);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  if (channels == 4) {
    const uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
  }
  // Deflate over horizontal differences: lossless, and read by every TIFF
  // reader in use today.
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
  TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));

  const bool rows_ok = write_rows(tif, image, channels);
  TIFFClose(tif);
  if (!rows_ok || !file.error.empty()) {
    return std::unexpected(file.error.empty() ? std::string("libtiff could not write the image")
                                              : file.error);
  }
  return std::move(file.bytes);
}

}  // namespace orvel_codecs
