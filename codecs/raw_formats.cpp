// The small formats written without a library: netpbm, TGA, BMP, ICO,
// farbfeld and Radiance HDR.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "codecs/codecs.hpp"

namespace orvel_codecs {

namespace {

void put_u16le(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>((v >> 8) & 0xff));
}

void put_u32le(std::string& out, uint32_t v) {
  put_u16le(out, v & 0xffff);
  put_u16le(out, v >> 16);
}

void put_u32be(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
}

// Rec. 601 luma of a pixel flattened onto white.
uint8_t white_luma(const uint8_t* bgra) {
  const unsigned r = over_white(bgra[2], bgra[3]);
  const unsigned g = over_white(bgra[1], bgra[3]);
  const unsigned b = over_white(bgra[0], bgra[3]);
  return static_cast<uint8_t>((299 * r + 587 * g + 114 * b + 500) / 1000);
}

std::string pbm(const Image& image) {
  std::string out = fmt::format("P4\n{} {}\n", image.width, image.height);
  const size_t row_bytes = (size_t{image.width} + 7) / 8;
  out.reserve(out.size() + row_bytes * image.height);
  for (uint32_t y = 0; y < image.height; ++y) {
    const uint8_t* p = image.row(y);
    for (size_t byte = 0; byte < row_bytes; ++byte) {
      uint8_t bits = 0;
      for (uint32_t bit = 0; bit < 8; ++bit) {
        const size_t x = byte * 8 + bit;
        // 1 is black in a bitmap.
        if (x < image.width && white_luma(p + 4 * x) < 128) bits |= static_cast<uint8_t>(0x80 >> bit);
      }
      out.push_back(static_cast<char>(bits));
    }
  }
  return out;
}

std::string pgm(const Image& image) {
  std::string out = fmt::format("P5\n{} {}\n255\n", image.width, image.height);
  out.reserve(out.size() + image.pixel_count());
  const uint8_t* p = image.bgra;
  for (size_t i = 0; i < image.pixel_count(); ++i, p += 4) out.push_back(static_cast<char>(white_luma(p)));
  return out;
}

std::string ppm(const Image& image) {
  std::string out = fmt::format("P6\n{} {}\n255\n", image.width, image.height);
  out.reserve(out.size() + image.pixel_count() * 3);
  const uint8_t* p = image.bgra;
  for (size_t i = 0; i < image.pixel_count(); ++i, p += 4) {
    out.push_back(static_cast<char>(over_white(p[2], p[3])));
    out.push_back(static_cast<char>(over_white(p[1], p[3])));
    out.push_back(static_cast<char>(over_white(p[0], p[3])));
  }
  return out;
}

std::string pam(const Image& image) {
  std::string out = fmt::format("P7\nWIDTH {}\nHEIGHT {}\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n",
                                image.width, image.height);
  out.reserve(out.size() + image.pixel_count() * 4);
  const uint8_t* p = image.bgra;
  for (size_t i = 0; i < image.pixel_count(); ++i, p += 4) {
    const char px[4] = {static_cast<char>(p[2]), static_cast<char>(p[1]), static_cast<char>(p[0]),
                        static_cast<char>(p[3])};
    out.append(px, 4);
  }
  return out;
}

// One run-length packet stream for a TGA row: runs of 2 to 128 equal
// pixels, literal packets of up to 128 others. Packets stay within a row.
void tga_rle_row(const uint8_t* row, uint32_t width, unsigned bytes_per_pixel, std::string& out) {
  auto same = [&](uint32_t a, uint32_t b) {
    return std::equal(row + 4 * a, row + 4 * a + bytes_per_pixel, row + 4 * b);
  };
  auto put_pixel = [&](uint32_t x) {
    out.append(reinterpret_cast<const char*>(row + 4 * x), bytes_per_pixel);
  };
  uint32_t x = 0;
  while (x < width) {
    uint32_t run = 1;
    while (x + run < width && run < 128 && same(x, x + run)) ++run;
    if (run >= 2) {
      out.push_back(static_cast<char>(0x80 | (run - 1)));
      put_pixel(x);
      x += run;
      continue;
    }
    // A literal packet ends where a run of two begins.
    uint32_t count = 1;
    while (x + count < width && count < 128 && !(x + count + 1 < width && same(x + count, x + count + 1))) {
      ++count;
    }
    out.push_back(static_cast<char>(count - 1));
    for (uint32_t i = 0; i < count; ++i) put_pixel(x + i);
    x += count;
  }
}

}  // namespace

Encoded encode_pnm(const Image& image, PnmKind kind) {
  switch (kind) {
    case PnmKind::Bitmap:
      return pbm(image);
    case PnmKind::Graymap:
      return pgm(image);
    case PnmKind::Pixmap:
      return ppm(image);
    case PnmKind::Arbitrary:
      return pam(image);
    case PnmKind::Any:
      return is_opaque(image) ? ppm(image) : pam(image);
  }
  return std::unexpected(std::string("unknown netpbm kind"));
}

Encoded encode_tga(const Image& image) {
  if (image.width > 0xffff || image.height > 0xffff) {
    return std::unexpected(std::string("TGA images are at most 65535 pixels a side"));
  }
  const bool alpha = !is_opaque(image);
  const unsigned bytes_per_pixel = alpha ? 4 : 3;
  std::string out;
  out.push_back(0);     // no image id
  out.push_back(0);     // no colour map
  out.push_back(10);    // run-length encoded true colour
  out.append(5, '\0');  // colour map fields, unused
  put_u16le(out, 0);    // x origin
  put_u16le(out, 0);    // y origin
  put_u16le(out, image.width);
  put_u16le(out, image.height);
  out.push_back(static_cast<char>(bytes_per_pixel * 8));
  // Bits 0-3: alpha bits; bit 5: rows run top to bottom.
  out.push_back(static_cast<char>((alpha ? 8 : 0) | 0x20));
  // TGA stores blue, green, red, alpha: the order of our pixels.
  for (uint32_t y = 0; y < image.height; ++y) tga_rle_row(image.row(y), image.width, bytes_per_pixel, out);
  // The TGA 2.0 footer: no extension or developer area.
  put_u32le(out, 0);
  put_u32le(out, 0);
  out.append("TRUEVISION-XFILE.", 17);
  out.push_back('\0');
  return out;
}

Encoded encode_bmp(const Image& image) {
  const bool alpha = !is_opaque(image);
  const size_t row_bytes = alpha ? size_t{image.width} * 4 : (size_t{image.width} * 3 + 3) / 4 * 4;
  // 32-bit images need the V4 header so readers take the fourth byte as alpha.
  const uint32_t info_size = alpha ? 108 : 40;
  const size_t data_offset = 14 + info_size;
  const size_t file_size = data_offset + row_bytes * image.height;
  if (file_size > std::numeric_limits<uint32_t>::max() || image.width > INT32_MAX ||
      image.height > INT32_MAX) {
    return std::unexpected(std::string("image is too large for BMP"));
  }
  std::string out;
  out.reserve(file_size);
  out.append("BM", 2);
  put_u32le(out, static_cast<uint32_t>(file_size));
  put_u32le(out, 0);  // reserved
  put_u32le(out, static_cast<uint32_t>(data_offset));
  put_u32le(out, info_size);
  put_u32le(out, image.width);
  put_u32le(out, image.height);  // positive: rows run bottom to top
  put_u16le(out, 1);             // planes
  put_u16le(out, alpha ? 32 : 24);
  put_u32le(out, alpha ? 3 : 0);  // BI_BITFIELDS or BI_RGB
  put_u32le(out, static_cast<uint32_t>(row_bytes * image.height));
  put_u32le(out, 2835);  // 72 dpi, in pixels per metre
  put_u32le(out, 2835);
  put_u32le(out, 0);  // colours used
  put_u32le(out, 0);  // important colours
  if (alpha) {
    put_u32le(out, 0x00ff0000);  // red mask
    put_u32le(out, 0x0000ff00);  // green mask
    put_u32le(out, 0x000000ff);  // blue mask
    put_u32le(out, 0xff000000);  // alpha mask
    put_u32le(out, 0x73524742);  // colour space "sRGB"
    out.append(36 + 12, '\0');   // end points and gamma, unused for sRGB
  }
  for (uint32_t y = image.height; y-- > 0;) {
    const uint8_t* p = image.row(y);
    if (alpha) {
      out.append(reinterpret_cast<const char*>(p), row_bytes);
      continue;
    }
    for (uint32_t x = 0; x < image.width; ++x) out.append(reinterpret_cast<const char*>(p + 4 * x), 3);
    out.append(row_bytes - size_t{image.width} * 3, '\0');
  }
  return out;
}

Encoded encode_ico(const Image& image) {
  if (image.width > 256 || image.height > 256) {
    return std::unexpected(std::string("ICO images are at most 256 pixels a side"));
  }
  // A PNG inside the icon directory; icon readers expect it with alpha.
  auto png = encode_png(image, {.force_alpha = true});
  if (!png) return png;
  std::string out;
  put_u16le(out, 0);                                     // reserved
  put_u16le(out, 1);                                     // type: icon
  put_u16le(out, 1);                                     // one image
  out.push_back(static_cast<char>(image.width & 0xff));  // 0 means 256
  out.push_back(static_cast<char>(image.height & 0xff));
  out.push_back(0);   // no palette
  out.push_back(0);   // reserved
  put_u16le(out, 1);  // colour planes
  put_u16le(out, 32);
  put_u32le(out, static_cast<uint32_t>(png->size()));
  put_u32le(out, 6 + 16);  // the image follows the directory
  out += *png;
  return out;
}

Encoded encode_farbfeld(const Image& image) {
  std::string out("farbfeld", 8);
  put_u32be(out, image.width);
  put_u32be(out, image.height);
  out.reserve(out.size() + image.pixel_count() * 8);
  const uint8_t* p = image.bgra;
  for (size_t i = 0; i < image.pixel_count(); ++i, p += 4) {
    // 16-bit big-endian RGBA: each 8-bit value v widens to v * 257.
    for (int c : {2, 1, 0, 3}) {
      out.push_back(static_cast<char>(p[c]));
      out.push_back(static_cast<char>(p[c]));
    }
  }
  return out;
}

Encoded encode_hdr(const Image& image) {
  // Radiance stores linear light without alpha: the pixels are flattened
  // onto white, decoded from sRGB and written as flat (not run-length)
  // shared-exponent RGBE.
  std::string out =
      fmt::format("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y {} +X {}\n", image.height, image.width);
  out.reserve(out.size() + image.pixel_count() * 4);
  const uint8_t* p = image.bgra;
  for (size_t i = 0; i < image.pixel_count(); ++i, p += 4) {
    const float r = srgb_to_linear(over_white(p[2], p[3]));
    const float g = srgb_to_linear(over_white(p[1], p[3]));
    const float b = srgb_to_linear(over_white(p[0], p[3]));
    const float v = std::max({r, g, b});
    if (v < 1e-32f) {
      out.append(4, '\0');
      continue;
    }
    int exponent = 0;
    const float scale = std::frexp(v, &exponent) * 256.0f / v;
    out.push_back(static_cast<char>(static_cast<uint8_t>(r * scale)));
    out.push_back(static_cast<char>(static_cast<uint8_t>(g * scale)));
    out.push_back(static_cast<char>(static_cast<uint8_t>(b * scale)));
    out.push_back(static_cast<char>(exponent + 128));
  }
  return out;
}

}  // namespace orvel_codecs
