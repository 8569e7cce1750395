// Small files that ask a decoder for far more work or memory than their size
// suggests, as an attacker would write them.
#pragma once

#include <cstdint>
#include <string>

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

}  // namespace hostile
