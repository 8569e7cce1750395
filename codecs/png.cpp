// PNG, built for speed on large screenshots.
//
// The slow parts of PNG writing are row filtering and deflate. Both run in
// parallel here: the image is cut into bands of rows that every core filters
// and deflates independently, each band primed with the 32 KiB of filtered
// data before it as its dictionary and ended with a sync flush, so that the
// outputs join into one valid zlib stream (the method pigz uses). The
// Adler-32 checksums of the bands are combined. libpng writes the container
// around the compressed data.
#include "codecs/png.hpp"

#include <isa-l/igzip_lib.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "codecs/codecs.hpp"
#include "codecs/parallel.hpp"

namespace orvel_codecs {

namespace {

// How deflate looks for repeats. Files get zlib's lazy matcher (level 4)
// held to two hash chain steps and matches of 8 bytes as good enough, with
// the strategy for filtered rows, which keeps short far matches out in
// favour of Huffman coding of the small filtered values, as libpng writes by
// default: on a real screen its files are within 7% of ImageMagick's
// level-7 files at 1080p, 4K and 8K, where the greedy level 3 (which the
// strategy does not change) grew from 1.11x to 1.18x with the picture, for
// about a tenth more deflate time (see bench/save_png). A fast
// encode goes through ISA-L's level 1 (igzip: one hash probe, vector match
// compares, a Huffman table per block): on a real 4K screen a quarter of
// zlib's deflate time at its fastest, for a file about 3% larger.
enum class Engine : uint8_t { Zlib, Igzip };
// zlib's matcher settings past its level's (deflateTune); none keeps the level's.
struct Tuning {
  int good_length = 0;
  int max_lazy = 0;
  int nice_length = 0;
  int max_chain = 0;
};
struct Deflate {
  Engine engine;
  int level;  // zlib's level hint in the stream header, and the engine's own level
  int strategy;
  std::optional<Tuning> tuning;
};
constexpr Deflate kFileDeflate{Engine::Zlib, 4, Z_FILTERED, Tuning{4, 4, 8, 2}};
constexpr Deflate kFastDeflate{Engine::Igzip, 1, Z_DEFAULT_STRATEGY, std::nullopt};
constexpr size_t kWindow = 32 * 1024;      // deflate's window: the dictionary of each band
constexpr size_t kBandBytes = 256 * 1024;  // filtered bytes a band holds, about
// A picture made while it is encoded makes again, for each band, the rows
// before it that the band's filtering and window read: larger bands make
// fewer of them twice.
constexpr size_t kMadeBandBytes = 1024 * 1024;

struct Layout {
  uint32_t width = 0;
  uint32_t height = 0;
  unsigned channels = 0;  // 3 (RGB) or 4 (RGBA)
  size_t row_bytes = 0;   // one row of samples, without its filter byte
  bool sampled = false;   // each row's filter is chosen from a quarter of it
  size_t line() const { return row_bytes + 1; }
};

// The row kernels below are inlined into filter_rows so that each of its
// builds vectorises them for its own instruction set.

// Rows are kept with kPad zero bytes in front, so that the filters read the
// "pixel to the left" of the first pixel as zero, as PNG defines it, without
// a special case.
constexpr size_t kPad = 16;

[[gnu::always_inline]] inline void convert_row(const uint8_t* bgra, uint32_t width, unsigned channels,
                                               uint8_t* out) {
  if (channels == 4) {
    for (uint32_t x = 0; x < width; ++x) {
      uint32_t v;
      std::memcpy(&v, bgra + 4 * x, 4);
      // B G R A in memory to R G B A: swap the first and third byte.
      v = (v & 0xff00ff00u) | ((v >> 16) & 0xffu) | ((v & 0xffu) << 16);
      std::memcpy(out + 4 * x, &v, 4);
    }
  } else {
    // Four pixels a step through one byte shuffle (a single instruction in
    // the AVX2 build), where byte by byte the compiler kept it scalar. Each
    // store runs four bytes into the next step's pixels, so the steps stop
    // short of the row's end and the last pixels go one at a time.
    using Bytes16 = uint8_t __attribute__((vector_size(16)));
    constexpr Bytes16 kToRgb = {2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, 15, 15, 15, 15};
    uint32_t x = 0;
    for (; x + 6 <= width; x += 4) {
      Bytes16 v;
      std::memcpy(&v, bgra + 4 * x, sizeof v);
      const Bytes16 rgb = __builtin_shuffle(v, kToRgb);
      std::memcpy(out + 3 * x, &rgb, sizeof rgb);
    }
    for (; x < width; ++x) {
      out[3 * x] = bgra[4 * x + 2];
      out[3 * x + 1] = bgra[4 * x + 1];
      out[3 * x + 2] = bgra[4 * x];
    }
  }
}

enum Filter : uint8_t { kNone, kSub, kUp, kAverage, kPaeth };

// Byte i of a row under filter F; `cur` and `prev` have kPad readable bytes
// before them.
template <Filter F, unsigned Bpp>
[[gnu::always_inline]] inline uint8_t filtered(const uint8_t* cur, const uint8_t* prev, size_t i) {
  // The pixel to the left comes from the padding for the first pixel. The
  // pointers are moved back rather than the index, which would wrap.
  const uint8_t* cur_left = cur - Bpp;
  const uint8_t* prev_left = prev - Bpp;
  const unsigned a = cur_left[i];  // left
  const unsigned b = prev[i];      // above
  switch (F) {
    case kNone:
      return cur[i];
    case kSub:
      return static_cast<uint8_t>(cur[i] - a);
    case kUp:
      return static_cast<uint8_t>(cur[i] - b);
    case kAverage:
      return static_cast<uint8_t>(cur[i] - ((a + b) >> 1));
    case kPaeth: {
      // In 16-bit lanes, which vectorise twice as wide as int: with
      // p = a + b - c, |p - a| = |b - c|, |p - b| = |a - c| and
      // |p - c| = |(b - c) + (a - c)|.
      const int16_t da = static_cast<int16_t>(int16_t(b) - int16_t(prev_left[i]));
      const int16_t db = static_cast<int16_t>(int16_t(a) - int16_t(prev_left[i]));
      const int16_t pa = static_cast<int16_t>(std::abs(da));
      const int16_t pb = static_cast<int16_t>(std::abs(db));
      const int16_t pc = static_cast<int16_t>(std::abs(static_cast<int16_t>(da + db)));
      const uint8_t pred = pa <= std::min(pb, pc) ? static_cast<uint8_t>(a)
                                                  : (pb <= pc ? static_cast<uint8_t>(b) : prev_left[i]);
      return static_cast<uint8_t>(cur[i] - pred);
    }
  }
  return 0;
}

// The sum of the filtered bytes read as signed values: libpng's estimate of
// how well a row will compress, smaller being better.
template <Filter F, unsigned Bpp>
[[gnu::always_inline]] inline uint32_t cost(const uint8_t* cur, const uint8_t* prev, size_t n) {
  uint32_t sum = 0;
  for (size_t i = 0; i < n; ++i) {
    const auto v = static_cast<int8_t>(filtered<F, Bpp>(cur, prev, i));
    sum += static_cast<uint8_t>(v < 0 ? -v : v);
  }
  return sum;
}

// The cost over runs of kSampleRun bytes, one in every kSampleEvery: the
// filters' ranking from a quarter of the work. A row's content changes
// slowly across it (a window, a page, a photo), so the quarter ranks them
// as the whole row does nearly always.
constexpr size_t kSampleRun = 256;
constexpr size_t kSampleEvery = 1024;
template <Filter F, unsigned Bpp>
[[gnu::always_inline]] inline uint32_t sampled_cost(const uint8_t* cur, const uint8_t* prev, size_t n) {
  uint32_t sum = 0;
  for (size_t at = 0; at < n; at += kSampleEvery)
    sum += cost<F, Bpp>(cur + at, prev + at, std::min(kSampleRun, n - at));
  return sum;
}

template <Filter F, unsigned Bpp>
[[gnu::always_inline]] inline void apply(const uint8_t* cur, const uint8_t* prev, size_t n, uint8_t* out) {
  for (size_t i = 0; i < n; ++i) out[i] = filtered<F, Bpp>(cur, prev, i);
}

// Writes the filter byte and the row under whichever of the five filters
// promises the smallest output.
template <unsigned Bpp, bool Sampled>
[[gnu::always_inline]] inline void filter_row(const uint8_t* cur, const uint8_t* prev, size_t n,
                                              uint8_t* out) {
  const auto c = [&]<Filter F>() {
    return Sampled ? sampled_cost<F, Bpp>(cur, prev, n) : cost<F, Bpp>(cur, prev, n);
  };
  const uint32_t costs[] = {c.template operator()<kNone>(), c.template operator()<kSub>(),
                            c.template operator()<kUp>(), c.template operator()<kAverage>(),
                            c.template operator()<kPaeth>()};
  const auto best =
      static_cast<Filter>(std::min_element(std::begin(costs), std::end(costs)) - std::begin(costs));
  out[0] = best;
  switch (best) {
    case kNone:
      return apply<kNone, Bpp>(cur, prev, n, out + 1);
    case kSub:
      return apply<kSub, Bpp>(cur, prev, n, out + 1);
    case kUp:
      return apply<kUp, Bpp>(cur, prev, n, out + 1);
    case kAverage:
      return apply<kAverage, Bpp>(cur, prev, n, out + 1);
    case kPaeth:
      return apply<kPaeth, Bpp>(cur, prev, n, out + 1);
  }
}

// The previous and current row of one filtering thread, converted to RGB(A).
struct FilterRows {
  explicit FilterRows(size_t n) : prev_store(kPad + n, 0), cur_store(kPad + n, 0) {}
  uint8_t* prev() { return prev_store.data() + kPad; }
  uint8_t* cur() { return cur_store.data() + kPad; }
  std::vector<uint8_t> prev_store;
  std::vector<uint8_t> cur_store;
};

// Filters rows [first, last) of `image` (one pointer a row) into `out`, one filter byte and row after
// another. Built twice, for AVX2 and for the x86-64 baseline; the loader picks one.
#if defined(__x86_64__)
[[gnu::target_clones("avx2", "default")]]
#endif
void filter_rows(const uint8_t* const* image, const Layout& layout, uint32_t first, uint32_t last,
                 FilterRows& rows, uint8_t* out) {
  if (first > 0) {
    convert_row(image[first - 1], layout.width, layout.channels, rows.prev());
  } else {
    std::fill(rows.prev_store.begin(), rows.prev_store.end(), 0);
  }
  for (uint32_t y = first; y < last; ++y, out += layout.line()) {
    convert_row(image[y], layout.width, layout.channels, rows.cur());
    if (layout.channels == 4) {
      if (layout.sampled) {
        filter_row<4, true>(rows.cur(), rows.prev(), layout.row_bytes, out);
      } else {
        filter_row<4, false>(rows.cur(), rows.prev(), layout.row_bytes, out);
      }
    } else if (layout.sampled) {
      filter_row<3, true>(rows.cur(), rows.prev(), layout.row_bytes, out);
    } else {
      filter_row<3, false>(rows.cur(), rows.prev(), layout.row_bytes, out);
    }
    rows.prev_store.swap(rows.cur_store);
  }
}

// Bytes whose growth leaves the new ones unset: each buffer of a worker is
// written whole before it is read, and zeroing it first only faulted its
// fresh memory in twice.
template <class T>
struct Unset : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = Unset<U>;
  };
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    if constexpr (sizeof...(Args) == 0) {
      ::new (static_cast<void*>(p)) U;
    } else {
      ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
  }
};
using Bytes = std::vector<uint8_t, Unset<uint8_t>>;

// Where the rows come from: a pointer for each, or made band by band.
struct Source {
  const uint8_t* const* rows = nullptr;
  const MadeImage* made = nullptr;
};

// One band of rows, deflated.
struct Band {
  std::string deflated;
  uLong adler = 0;
  size_t length = 0;  // filtered bytes the band holds
  bool ok = false;
};

// Scratch of one compressing thread, reused for every band it takes.
struct Worker {
  Worker() = default;
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;
  ~Worker() {
    if (ok && engine == Engine::Zlib) deflateEnd(&z);
  }
  // Starts deflate on the first band the worker takes.
  bool start(const Deflate& method) {
    if (!tried) {
      engine = method.engine;
      if (engine == Engine::Zlib) {
        ok = deflateInit2(&z, method.level, Z_DEFLATED, -15, 8, method.strategy) == Z_OK;
      } else {
        igzip_level.resize(ISAL_DEF_LVL1_DEFAULT);
        ok = true;
      }
    }
    tried = true;
    return ok;
  }
  Engine engine = Engine::Zlib;
  z_stream z{};
  std::vector<uint8_t> igzip_level;  // igzip's hash tables and tokens
  bool tried = false;
  bool ok = false;
  std::unique_ptr<FilterRows> rows;  // made on the first band
  Bytes filtered;                    // the dictionary rows, then the band's own rows
  Bytes output;                      // deflate's output before it is copied out
  Bytes made;                        // a made picture's rows for the band
  std::vector<const uint8_t*> made_rows;
};

struct BandPlan {
  uint32_t band_rows;  // rows a band holds
  uint32_t dict_rows;  // rows before a band that fill deflate's window
};

// Deflates `length` filtered bytes at `input` through igzip, the `dict`
// bytes before them as the window, ended with a sync flush (or the final
// block for the last band).
void deflate_igzip(Worker& w, uint8_t* input, size_t length, size_t dict, bool last_band, Band& band) {
  // Room for stored blocks and the flush marker; doubled when a picture of
  // noise needs more.
  size_t room = length + length / 8 + 4096;
  for (int attempt = 0; attempt < 3; ++attempt, room *= 2) {
    isal_zstream z;
    isal_deflate_init(&z);
    z.level = 1;
    z.level_buf = w.igzip_level.data();
    z.level_buf_size = static_cast<uint32_t>(w.igzip_level.size());
    z.gzip_flag = IGZIP_DEFLATE;
    if (dict > 0 && isal_deflate_set_dict(&z, input - dict, static_cast<uint32_t>(dict)) != COMP_OK) return;
    w.output.resize(room);
    z.next_in = input;
    z.avail_in = static_cast<uint32_t>(length);
    z.next_out = w.output.data();
    z.avail_out = static_cast<uint32_t>(w.output.size());
    z.end_of_stream = last_band ? 1 : 0;
    z.flush = SYNC_FLUSH;
    if (isal_deflate(&z) != COMP_OK) return;
    if (z.avail_in == 0 && z.avail_out > 0 && (!last_band || z.internal_state.state == ZSTATE_END)) {
      band.deflated.assign(reinterpret_cast<const char*>(w.output.data()), w.output.size() - z.avail_out);
      band.ok = true;
      return;
    }
  }
}

// Filters the band's rows, together with the rows before it whose filtered
// bytes are its dictionary, and deflates it. Filtering depends only on a row
// and the one above, so the dictionary rows come out exactly as the band
// before wrote them.
void compress_band(const Source& source, const Layout& layout, const BandPlan& plan, uint32_t first,
                   bool last_band, const Deflate& method, Worker& w, Band& band) {
  if (!w.start(method)) return;
  if (!w.rows) w.rows = std::make_unique<FilterRows>(layout.row_bytes);
  const uint32_t last = std::min<uint32_t>(layout.height, first + plan.band_rows);
  const uint32_t dict_first = first > plan.dict_rows ? first - plan.dict_rows : 0;
  const size_t dict_bytes = size_t{first - dict_first} * layout.line();
  band.length = size_t{last - first} * layout.line();
  w.filtered.resize(dict_bytes + band.length);
  if (source.made != nullptr) {
    // The rows from the one above the dictionary's on, numbered from it.
    const uint32_t made_first = dict_first > 0 ? dict_first - 1 : 0;
    const size_t stride = size_t{layout.width} * 4;
    w.made.resize(size_t{last - made_first} * stride);
    source.made->rows(made_first, last, w.made.data());
    w.made_rows.resize(last - made_first);
    for (uint32_t y = 0; y < last - made_first; ++y) w.made_rows[y] = w.made.data() + y * stride;
    filter_rows(w.made_rows.data(), layout, dict_first - made_first, last - made_first, *w.rows,
                w.filtered.data());
  } else {
    filter_rows(source.rows, layout, dict_first, last, *w.rows, w.filtered.data());
  }
  uint8_t* input = w.filtered.data() + dict_bytes;
  band.adler = isal_adler32(1, input, band.length);
  const size_t dict = std::min(dict_bytes, kWindow);
  if (w.engine == Engine::Igzip) {
    deflate_igzip(w, input, band.length, dict, last_band, band);
    return;
  }

  deflateReset(&w.z);
  // A reset puts back the level's own settings.
  if (method.tuning)
    deflateTune(&w.z, method.tuning->good_length, method.tuning->max_lazy, method.tuning->nice_length,
                method.tuning->max_chain);
  if (dict > 0) deflateSetDictionary(&w.z, input - dict, static_cast<uInt>(dict));
  // Room for the worst case plus the sync-flush marker.
  w.output.resize(deflateBound(&w.z, band.length) + 64);
  w.z.next_in = const_cast<uint8_t*>(input);
  w.z.avail_in = static_cast<uInt>(band.length);
  w.z.next_out = w.output.data();
  w.z.avail_out = static_cast<uInt>(w.output.size());
  const int ret = deflate(&w.z, last_band ? Z_FINISH : Z_SYNC_FLUSH);
  band.ok = last_band ? ret == Z_STREAM_END : (ret == Z_OK && w.z.avail_in == 0 && w.z.avail_out > 0);
  band.deflated.assign(reinterpret_cast<const char*>(w.output.data()), w.output.size() - w.z.avail_out);
}

// The zlib stream header for window 32 KiB and the level hint of `level`.
std::array<char, 2> zlib_header(int level) {
  const unsigned flevel = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
  unsigned header = (0x78u << 8) | (flevel << 6);
  header += 31 - header % 31;
  return {static_cast<char>(header >> 8), static_cast<char>(header & 0xff)};
}

// The zlib stream of the filtered image, as the bands' pieces in order: the
// first starts with the stream header, the last ends with the checksum.
std::expected<std::vector<Band>, std::string> compress(const Source& source, const Layout& layout,
                                                       const Deflate& method) {
  BandPlan plan;
  const size_t band_bytes = source.made != nullptr ? kMadeBandBytes : kBandBytes;
  plan.band_rows = static_cast<uint32_t>(std::clamp<size_t>(band_bytes / layout.line(), 1, layout.height));
  plan.dict_rows = static_cast<uint32_t>((kWindow + layout.line() - 1) / layout.line());
  const size_t count = (layout.height + plan.band_rows - 1) / plan.band_rows;
  std::vector<Band> bands(count);
  parallel_for_with<Worker>(count, encode_threads(), [&](size_t i, Worker& w) {
    compress_band(source, layout, plan, static_cast<uint32_t>(i * plan.band_rows), i + 1 == count, method, w,
                  bands[i]);
  });

  uLong adler = 1;  // the checksum of no bytes
  for (const Band& b : bands) {
    if (!b.ok) return std::unexpected(std::string("zlib could not compress the image"));
    adler = adler32_combine(adler, b.adler, static_cast<z_off_t>(b.length));
  }
  const auto header = zlib_header(method.level);
  bands.front().deflated.insert(0, header.data(), header.size());
  for (int shift = 24; shift >= 0; shift -= 8) {
    bands.back().deflated.push_back(static_cast<char>((adler >> shift) & 0xff));
  }
  return bands;
}

void append_to_string(png_structp png, png_bytep data, size_t length) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}

void no_flush(png_structp) {}

[[noreturn]] void on_png_error(png_structp png, png_const_charp message) {
  *static_cast<std::string*>(png_get_error_ptr(png)) = message;
  std::longjmp(png_jmpbuf(png), 1);
}

void on_png_warning(png_structp, png_const_charp) {}

// libpng writes the signature, header and chunk framing around the stream,
// one IDAT chunk for each band. Only trivially destructible locals live
// here, because libpng reports errors by jumping back to the setjmp.
bool write_container(png_structp png, png_infop info, const Layout& layout, const std::vector<Band>& bands,
                     std::string* out) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, out, append_to_string, no_flush);
  png_set_IHDR(png, info, layout.width, layout.height, 8,
               layout.channels == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
  png_write_info(png, info);
  for (const Band& band : bands) {
    png_write_chunk(png, reinterpret_cast<png_const_bytep>("IDAT"),
                    reinterpret_cast<png_const_bytep>(band.deflated.data()), band.deflated.size());
  }
  png_write_chunk(png, reinterpret_cast<png_const_bytep>("IEND"), nullptr, 0);
  return true;
}

// Whether every alpha byte of the rows is 255, the rows shared out over the
// encode's threads.
bool rows_are_opaque(std::span<const uint8_t* const> rows, uint32_t width) {
  constexpr size_t kChunkPixels = size_t{1} << 19;  // as `is_opaque` scans
  const size_t per_chunk = std::max<size_t>(1, kChunkPixels / width);
  const size_t chunks = (rows.size() + per_chunk - 1) / per_chunk;
  std::atomic<bool> opaque{true};
  parallel_for(chunks, encode_threads(), [&](size_t c) {
    for (size_t y = c * per_chunk; y < std::min(rows.size(), (c + 1) * per_chunk); ++y) {
      if (!opaque.load(std::memory_order_relaxed)) return;
      if (!is_opaque(Image{rows[y], width, 1})) opaque = false;
    }
  });
  return opaque;
}

Encoded encode(const Source& source, Layout layout, bool opaque, PngOptions options) {
  if (layout.width > PNG_UINT_31_MAX || layout.height > PNG_UINT_31_MAX) {
    return std::unexpected(std::string("image is too large for PNG"));
  }
  layout.channels = (options.force_alpha || !opaque) ? 4 : 3;
  layout.row_bytes = size_t{layout.width} * layout.channels;
  layout.sampled = options.fast;
  // zlib counts its input in 32-bit units, and a band holds at least a row.
  if (layout.line() > (size_t{1} << 30)) return std::unexpected(std::string("image is too wide for PNG"));

  auto bands = compress(source, layout, options.fast ? kFastDeflate : kFileDeflate);
  if (!bands) return std::unexpected(bands.error());

  std::string message;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &message, on_png_error, on_png_warning);
  if (png == nullptr) return std::unexpected(std::string("libpng could not start"));
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return std::unexpected(std::string("libpng could not start"));
  }
  // Signature, IHDR, sRGB and IEND, and 12 bytes of framing a chunk.
  size_t size = 8 + 25 + 13 + 12;
  for (const Band& band : *bands) size += band.deflated.size() + 12;
  std::string out;
  out.reserve(size);
  const bool ok = write_container(png, info, layout, *bands, &out);
  png_destroy_write_struct(&png, &info);
  if (!ok) return std::unexpected(message.empty() ? std::string("libpng failed") : message);
  return out;
}

}  // namespace

Encoded encode_png(const Image& image, PngOptions options) {
  std::vector<const uint8_t*> rows(image.height);
  for (uint32_t y = 0; y < image.height; ++y) rows[y] = image.row(y);
  Layout layout;
  layout.width = image.width;
  layout.height = image.height;
  const bool opaque = !options.force_alpha && is_opaque(image);
  return encode(Source{rows.data()}, layout, opaque, options);
}

Encoded encode_png_rows(const RowImage& image, PngOptions options) {
  if (image.width == 0 || image.rows.empty() || image.rows.size() > PNG_UINT_31_MAX)
    return std::unexpected(std::string("image is too large for PNG"));
  Layout layout;
  layout.width = image.width;
  layout.height = static_cast<uint32_t>(image.rows.size());
  const bool opaque = !options.force_alpha && rows_are_opaque(image.rows, image.width);
  return encode(Source{image.rows.data()}, layout, opaque, options);
}

Encoded encode_png_made(const MadeImage& image, PngOptions options) {
  if (image.width == 0 || image.height == 0 || !image.rows)
    return std::unexpected(std::string("image is too large for PNG"));
  Layout layout;
  layout.width = image.width;
  layout.height = image.height;
  return encode(Source{nullptr, &image}, layout, image.opaque && !options.force_alpha, options);
}

}  // namespace orvel_codecs
