// Times PNG saving of screenshot-like images through save_image against
// ImageMagick's `convert` of the same pixels and against libpng itself on one
// thread at zlib level 1 (its fastest useful setting, default row filters,
// the same colour type as ours), in one run, and reports times and file
// sizes.
//
//   bench_save_png [runs]
//
// Two pictures at 1080p, 4K and 8K: a window of text drawn pixel by pixel,
// and the real screen of bench_editor_export (windows of text in several
// fonts, gradients, a grainy photo) scaled to each size.
// Goal: at least 3x faster than convert, at a file at most 15% larger.
#include <png.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QtGui/QGuiApplication>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "app/screenshot/image_io.hpp"
#include "bench/editor_export/real_screen.hpp"
#include "bench/support/bench_util.hpp"
#include "bench/support/goals.hpp"
#include "codecs/codecs.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Canvas {
  uint32_t width;
  uint32_t height;
  std::vector<uint8_t> bgra;

  void fill(uint32_t x0, uint32_t y0, uint32_t w, uint32_t h, uint32_t rgb) {
    for (uint32_t y = y0; y < std::min(height, y0 + h); ++y) {
      for (uint32_t x = x0; x < std::min(width, x0 + w); ++x) set(x, y, rgb);
    }
  }
  void set(uint32_t x, uint32_t y, uint32_t rgb, uint8_t alpha = 255) {
    uint8_t* p = &bgra[(size_t{y} * width + x) * 4];
    p[0] = rgb & 0xff;
    p[1] = (rgb >> 8) & 0xff;
    p[2] = (rgb >> 16) & 0xff;
    p[3] = alpha;
  }
  // Blends `rgb` over the pixel with coverage `a` (0..1): anti-aliased ink.
  void ink(uint32_t x, uint32_t y, uint32_t rgb, float a) {
    if (x >= width || y >= height) return;
    uint8_t* p = &bgra[(size_t{y} * width + x) * 4];
    const uint8_t src[3] = {uint8_t(rgb & 0xff), uint8_t((rgb >> 8) & 0xff), uint8_t((rgb >> 16) & 0xff)};
    for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(std::lround(p[c] * (1 - a) + src[c] * a));
  }
};

// Lines of word-like runs of glyphs made of anti-aliased vertical and
// horizontal strokes, the way text looks to a compressor.
void text_block(Canvas& c, std::mt19937& rng, uint32_t x0, uint32_t y0, uint32_t w, uint32_t h,
                uint32_t color, uint32_t line_height) {
  std::uniform_int_distribution<int> glyph_w(5, 9), word_len(2, 9), shape(0, 7);
  std::uniform_real_distribution<float> edge(0.25f, 0.75f);
  for (uint32_t base = y0 + line_height; base + 2 < y0 + h; base += line_height) {
    uint32_t x = x0;
    while (x + 60 < x0 + w) {
      const int letters = word_len(rng);
      for (int l = 0; l < letters; ++l) {
        const int gw = glyph_w(rng);
        const int s = shape(rng);
        const uint32_t top = base - (s < 2 ? 13 : 9);
        for (uint32_t y = top; y < base; ++y) {
          c.ink(x + 1, y, color, 1.0f);
          c.ink(x + 2, y, color, edge(rng));
          if (s % 2 == 0) c.ink(x + gw - 2, y, color, 0.9f);
        }
        for (int i = 1; i < gw - 1; ++i) {
          c.ink(x + i, base - 1, color, s == 3 ? 0.3f : 1.0f);
          if (s >= 4) c.ink(x + i, top + (base - top) / 2, color, 0.85f);
        }
        x += gw;
      }
      x += 6;
    }
  }
}

Canvas screenshot(uint32_t width, uint32_t height) {
  // Lengths below are for 1080p and follow the height.
  const double k = height / 1080.0;
  auto s = [k](double v) { return static_cast<uint32_t>(v * k); };
  Canvas c{width, height, std::vector<uint8_t>(size_t{width} * height * 4)};
  std::mt19937 rng(7);
  c.fill(0, 0, width, height, 0xf5f5f7);               // window background
  c.fill(0, 0, width, s(38), 0xe3e3e6);                // title bar
  c.fill(0, s(38), s(280), height, 0xebebef);          // sidebar
  c.fill(s(280), s(38), 1, height, 0xc8c8cc);          // divider
  for (uint32_t y = s(90); y < s(90) + s(180); ++y) {  // gradient banner
    for (uint32_t x = s(320); x < width - s(40); ++x) {
      const double t = double(x - s(320)) / double(width - s(360));
      const double u = double(y - s(90)) / s(180);
      c.set(x, y, (uint32_t(40 + 150 * t) << 16) | (uint32_t(90 + 80 * u) << 8) | uint32_t(200 - 60 * t));
    }
  }
  // Sidebar entries and the document text.
  text_block(c, rng, s(24), s(60), s(230), height - s(80), 0x3a3a3c, std::max<uint32_t>(s(34), 20));
  text_block(c, rng, s(320), s(300), width - s(760), height - s(340), 0x1d1d1f,
             std::max<uint32_t>(s(22), 18));
  text_block(c, rng, s(330), s(120), s(700), s(130), 0xffffff, std::max<uint32_t>(s(40), 24));
  // Buttons: flat rounded-ish panels with a label.
  for (int i = 0; i < 4; ++i) {
    const uint32_t bx = width - s(400) + i * s(90);
    c.fill(bx, s(6), s(80), s(26), i == 0 ? 0x0a84ff : 0xd1d1d6);
  }
  // An icon-ish area: smooth colour noise, like a photo thumbnail.
  std::normal_distribution<float> noise(0, 9);
  const uint32_t ix = width - s(400), iy = s(320), iw = s(340), ih = s(260);
  for (uint32_t y = iy; y < iy + ih; ++y) {
    for (uint32_t x = ix; x < ix + iw; ++x) {
      const double fx = double(x - ix) / iw, fy = double(y - iy) / ih;
      auto ch = [&](double base) { return uint32_t(std::clamp(base + noise(rng), 0.0, 255.0)); };
      c.set(x, y, (ch(120 + 100 * fx) << 16) | (ch(160 - 60 * fy) << 8) | ch(90 + 80 * fx * fy));
    }
  }
  return c;
}

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

using bench_util::private_dir;
using bench_util::run;

bool opaque(const Canvas& c) {
  for (size_t i = 3; i < c.bgra.size(); i += 4) {
    if (c.bgra[i] != 255) return false;
  }
  return true;
}

// libpng on the calling thread, zlib level 1, to `path`: RGB rows when the
// picture is opaque (as ours writes it), else RGBA.
bool libpng_level1(const fs::path& path, const Canvas& c) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return false;
  }
  const bool rgb = opaque(c);
  png_init_io(png, file);
  png_set_compression_level(png, 1);
  png_set_IHDR(png, info, c.width, c.height, 8, rgb ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGBA,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_set_bgr(png);
  if (rgb) png_set_filler(png, 0, PNG_FILLER_AFTER);  // drop the fourth byte of each pixel
  for (uint32_t y = 0; y < c.height; ++y) {
    png_write_row(png, c.bgra.data() + size_t{y} * c.width * 4);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::fclose(file) == 0;
}

// Times one size and says its goals; false when it could not measure.
bool bench(const fs::path& dir, const char* picture, const Canvas& c, int runs) {
  const uint32_t width = c.width, height = c.height;
  // An opaque picture goes to convert without its alpha channel, as ours
  // writes it: given one, convert keeps it in the file, a third more bytes.
  const bool rgb = opaque(c);
  const fs::path raw = dir / (rgb ? "in.rgb" : "in.bgra");
  {
    std::ofstream out(raw, std::ios::binary);
    if (rgb) {
      std::vector<uint8_t> row(size_t{width} * 3);
      for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* p = c.bgra.data() + size_t{y} * width * 4;
        for (uint32_t x = 0; x < width; ++x) {
          row[3 * x] = p[4 * x + 2];
          row[3 * x + 1] = p[4 * x + 1];
          row[3 * x + 2] = p[4 * x];
        }
        out.write(reinterpret_cast<const char*>(row.data()), static_cast<std::streamsize>(row.size()));
      }
    } else {
      out.write(reinterpret_cast<const char*>(c.bgra.data()), static_cast<std::streamsize>(c.bgra.size()));
    }
  }

  const fs::path ours = dir / "ours.png";
  std::vector<double> our_ms;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = Clock::now();
    auto r = orvel_app::screenshot::save_image(ours, c.bgra, width, height, 0, 90);
    our_ms.push_back(ms_since(t0));
    if (!r) {
      std::fprintf(stderr, "save_image failed: %s\n", r.error().text().c_str());
      return false;
    }
  }

  // The encode alone, without the write and its flush to disk.
  std::vector<double> encode_ms;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = Clock::now();
    auto r = orvel_codecs::encode_png({c.bgra.data(), width, height});
    encode_ms.push_back(ms_since(t0));
    if (!r) return false;
  }

  const fs::path theirs = dir / "convert.png";
  std::vector<double> convert_ms;
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  for (int i = 0; i < std::max(3, runs / 3); ++i) {
    const auto t0 = Clock::now();
    if (!run({"convert", "-size", size, "-depth", "8", (rgb ? "rgb:" : "bgra:") + raw.string(),
              theirs.string()})) {
      std::fprintf(stderr, "convert failed\n");
      return false;
    }
    convert_ms.push_back(ms_since(t0));
  }

  const fs::path plain = dir / "libpng.png";
  std::vector<double> libpng_ms;
  for (int i = 0; i < std::max(3, runs / 3); ++i) {
    const auto t0 = Clock::now();
    if (!libpng_level1(plain, c)) {
      std::fprintf(stderr, "libpng failed\n");
      return false;
    }
    libpng_ms.push_back(ms_since(t0));
  }

  const double ours_t = median(our_ms), theirs_t = median(convert_ms), plain_t = median(libpng_ms);
  const auto ours_b = fs::file_size(ours), theirs_b = fs::file_size(theirs), plain_b = fs::file_size(plain);
  const double speedup = theirs_t / ours_t, size_ratio = double(ours_b) / double(theirs_b);
  std::printf("%s\n", picture);
  std::printf("%ux%u  save_image           %8.2f ms (encode %6.2f ms) %9ju B\n", width, height, ours_t,
              median(encode_ms), static_cast<uintmax_t>(ours_b));
  std::printf("%ux%u  convert              %8.2f ms                   %9ju B\n", width, height, theirs_t,
              static_cast<uintmax_t>(theirs_b));
  std::printf(
      "%ux%u  libpng, 1 thread, l1 %8.2f ms                   %9ju B   ours %.1fx faster, size %.3f\n", width,
      height, plain_t, static_cast<uintmax_t>(plain_b), plain_t / ours_t, double(ours_b) / double(plain_b));
  bench_goal::report(speedup >= 3.0, "%s %ux%u PNG saved %.1fx faster than convert (>= 3x)", picture, width,
                     height, speedup);
  bench_goal::report(size_ratio <= 1.15, "%s %ux%u PNG %.3f times convert's size (<= 1.15)", picture, width,
                     height, size_ratio);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  // Qt paints the real screen's text.
  int qt_argc = 3;
  char platform_arg[] = "-platform";
  char offscreen[] = "offscreen";
  char* qt_argv[] = {argv[0], platform_arg, offscreen, nullptr};
  QGuiApplication qt(qt_argc, qt_argv);
  const fs::path dir = private_dir();
  double load[1] = {-1};
  getloadavg(load, 1);
  std::printf("medians, load average %.1f\n", load[0]);
  bool ok = true;
  const std::pair<uint32_t, uint32_t> sizes[] = {{1920, 1080}, {3840, 2160}, {7680, 4320}};
  for (const auto& [w, h] : sizes) {
    const int n = w > 3840 ? std::max(1, runs / 3) : runs;
    ok = bench(dir, "a window of text", screenshot(w, h), n) && ok;
    Canvas real{w, h, bench_screen::real_screen_bgra(w, h)};
    ok = bench(dir, "a real screen", real, n) && ok;
  }
  fs::remove_all(dir);
  // Only a run that could not measure fails.
  return ok ? 0 : 1;
}
