// Small files that ask a decoder for far more work or memory than their size
// suggests, as an attacker would write them.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace hostile {

// A progressive JPEG of one grey component, `width` x `height`, whose
// header is followed by `scans` DC-first scans without data. Each scan makes
// the decoder walk the whole picture again.
inline std::string many_scan_jpeg(uint16_t width, uint16_t height, int scans) {
  std::string out;
  auto put = [&](std::initializer_list<int> bytes) {
    for (int b : bytes) out.push_back(static_cast<char>(b));
  };
  put({0xFF, 0xD8});                    // start of image
  put({0xFF, 0xDB, 0x00, 0x43, 0x00});  // quantisation table 0, all ones
  out.append(64, '\x01');
  put({0xFF, 0xC2, 0x00, 0x0B, 0x08, height >> 8, height & 0xFF, width >> 8, width & 0xFF, 0x01, 0x01, 0x11,
       0x00});                                // progressive frame, one component
  put({0xFF, 0xC4, 0x00, 0x14, 0x00, 0x01});  // DC table 0: one code of one bit...
  out.append(15, '\0');
  put({0x00});  // ...for the value 0
  for (int i = 0; i < scans; ++i) {
    put({0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00});  // DC-first scan, no data
  }
  put({0xFF, 0xD9});  // end of image
  return out;
}

// A flat grey 8-bit greyscale PNG of `side` x `side` pixels: 8192 x 8192
// compresses to about 65 KB and decodes to 256 MiB of BGRA. Built row by row
// through zlib, so making it costs no picture-sized buffer.
inline std::string flat_png(uint32_t width, uint32_t height);
inline std::string flat_png(uint32_t side) { return flat_png(side, side); }

// The same, `width` x `height`: 16384 x 8192 compresses to about 130 KB.
inline std::string flat_png(uint32_t width, uint32_t height) {
  std::string out = "\x89PNG\r\n\x1a\n";
  auto chunk = [&](const char* type, const std::string& data) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<char>(data.size() >> s));
    std::string body = std::string(type, 4) + data;
    out += body;
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<char>(crc >> s));
  };
  std::string ihdr;
  for (uint32_t v : {width, height})
    for (int s = 24; s >= 0; s -= 8) ihdr.push_back(static_cast<char>(v >> s));
  ihdr += std::string("\x08\x00\x00\x00\x00", 5);  // 8-bit grey, no interlace
  chunk("IHDR", ihdr);
  z_stream z{};
  deflateInit(&z, 9);
  std::vector<unsigned char> row(width + 1, 0x80);
  row[0] = 0;  // filter: none
  std::string idat;
  std::vector<unsigned char> buffer(1 << 16);
  for (uint32_t y = 0; y <= height; ++y) {
    const bool last = y == height;
    z.next_in = last ? nullptr : row.data();
    z.avail_in = last ? 0 : static_cast<uInt>(row.size());
    do {
      z.next_out = buffer.data();
      z.avail_out = static_cast<uInt>(buffer.size());
      deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
      idat.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  chunk("IDAT", idat);
  chunk("IEND", "");
  return out;
}

}  // namespace hostile
