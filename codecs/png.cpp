// PNG, built for speed on large screenshots.
//
// The slow parts of PNG writing are row filtering and deflate. Both run in
// parallel here: the image is cut into bands of rows that every core filters
// and deflates independently, each band primed with the 32 KiB of filtered
// data before it as its dictionary and ended with a sync flush, so that the
// outputs join into one valid zlib stream (the method pigz uses). The
// Adler-32 checksums of the bands are combined. libpng writes the signature
// and the header chunks; each band's IDAT chunk, its CRC taken by the band's
// own thread, is put in place on every core, straight into the buffer the
// caller holds for the file.
#include "codecs/png.hpp"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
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
// another. `prev_ready` says that `rows` already holds the row above, the last of a run just filtered.
// Built twice, for AVX2 and for the x86-64 baseline; the loader picks one.
#if defined(__x86_64__)
[[gnu::target_clones("avx2", "default")]]
#endif
void filter_rows(const uint8_t* const* image, const Layout& layout, uint32_t first, uint32_t last,
                 FilterRows& rows, uint8_t* out, bool prev_ready) {
  if (!prev_ready && first > 0) {
    convert_row(image[first - 1], layout.width, layout.channels, rows.prev());
  } else if (!prev_ready) {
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

// Room before a band's deflated bytes for the stream's header, which the
// first band carries, and after them for its checksum, which the last does.
constexpr size_t kHeadRoom = 2;
constexpr size_t kTailRoom = 4;

// One band of rows, deflated: the piece of the stream its IDAT chunk
// carries, `size` bytes at `piece` (with kTailRoom more after them), kept
// in the encode's store or, when that is full, in `own`.
struct Band {
  uint8_t* piece = nullptr;
  size_t size = 0;
  Bytes own;
  uLong adler = 0;
  size_t length = 0;  // filtered bytes the band holds
  uint32_t crc = 0;   // of the chunk's type and data
  bool ok = false;
};

// Where the bands keep their pieces, packed one after another as they are
// done: one buffer of which only what the pieces take is ever touched. A
// buffer for each band's worst case touched a page or more beyond what its
// piece took, and fresh memory is paid for page by page.
struct PieceStore {
  explicit PieceStore(size_t bytes) : capacity(bytes), store(new uint8_t[bytes]) {}
  // Room for `n` bytes, or null when the store is full.
  uint8_t* take(size_t n) {
    const size_t at = used.fetch_add(n, std::memory_order_relaxed);
    return at + n <= capacity ? store.get() + at : nullptr;
  }
  size_t capacity;
  std::unique_ptr<uint8_t[]> store;
  std::atomic<size_t> used{0};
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
  Bytes output;                      // deflate's output, kHeadRoom bytes in
  Bytes made;                        // a made picture's rows, a few at a time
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
  // noise needs more. Only what deflate writes of it is ever touched.
  size_t room = length + length / 8 + 4096;
  for (int attempt = 0; attempt < 3; ++attempt, room *= 2) {
    isal_zstream z;
    isal_deflate_init(&z);
    z.level = 1;
    z.level_buf = w.igzip_level.data();
    z.level_buf_size = static_cast<uint32_t>(w.igzip_level.size());
    z.gzip_flag = IGZIP_DEFLATE;
    if (dict > 0 && isal_deflate_set_dict(&z, input - dict, static_cast<uint32_t>(dict)) != COMP_OK) return;
    w.output.resize(kHeadRoom + room);
    z.next_in = input;
    z.avail_in = static_cast<uint32_t>(length);
    z.next_out = w.output.data() + kHeadRoom;
    z.avail_out = static_cast<uint32_t>(room);
    z.end_of_stream = last_band ? 1 : 0;
    z.flush = SYNC_FLUSH;
    if (isal_deflate(&z) != COMP_OK) return;
    if (z.avail_in == 0 && z.avail_out > 0 && (!last_band || z.internal_state.state == ZSTATE_END)) {
      band.size = room - z.avail_out;
      band.ok = true;
      return;
    }
  }
}

// The zlib stream header for window 32 KiB and the level hint of `level`.
std::array<char, 2> zlib_header(int level) {
  const unsigned flevel = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
  unsigned header = (0x78u << 8) | (flevel << 6);
  header += 31 - header % 31;
  return {static_cast<char>(header >> 8), static_cast<char>(header & 0xff)};
}

void deflate_zlib(Worker& w, const Deflate& method, uint8_t* input, size_t length, size_t dict,
                  bool last_band, Band& band);

// Rows of a made picture made at a time: a run and its filtered bytes stay
// in the core's cache between the making and the filtering.
constexpr uint32_t kMadeRun = 16;

// Filters the band's rows, together with the rows before it whose filtered
// bytes are its dictionary, and deflates it. Filtering depends only on a row
// and the one above, so the dictionary rows come out exactly as the band
// before wrote them.
void compress_band(const Source& source, const Layout& layout, const BandPlan& plan, uint32_t first,
                   bool last_band, const Deflate& method, Worker& w, PieceStore& store, Band& band) {
  if (!w.start(method)) return;
  if (!w.rows) w.rows = std::make_unique<FilterRows>(layout.row_bytes);
  const uint32_t last = std::min<uint32_t>(layout.height, first + plan.band_rows);
  const uint32_t dict_first = first > plan.dict_rows ? first - plan.dict_rows : 0;
  const size_t dict_bytes = size_t{first - dict_first} * layout.line();
  band.length = size_t{last - first} * layout.line();
  w.filtered.resize(dict_bytes + band.length);
  if (source.made != nullptr) {
    // A few rows made at a time, filtered while the cache still holds them;
    // the first run starts with the row above the dictionary's.
    const size_t stride = size_t{layout.width} * 4;
    w.made.resize(size_t{kMadeRun + 1} * stride);
    w.made_rows.resize(kMadeRun + 1);
    for (uint32_t i = 0; i <= kMadeRun; ++i) w.made_rows[i] = w.made.data() + i * stride;
    uint8_t* out = w.filtered.data();
    for (uint32_t y = dict_first; y < last;) {
      const uint32_t above = y == dict_first && y > 0 ? 1 : 0;
      const uint32_t n = std::min(kMadeRun, last - y);
      source.made->rows(y - above, y + n, w.made.data());
      filter_rows(w.made_rows.data(), layout, above, above + n, *w.rows, out, y != dict_first);
      out += size_t{n} * layout.line();
      y += n;
    }
  } else {
    filter_rows(source.rows, layout, dict_first, last, *w.rows, w.filtered.data(), false);
  }
  uint8_t* input = w.filtered.data() + dict_bytes;
  band.adler = isal_adler32(1, input, band.length);
  const size_t dict = std::min(dict_bytes, kWindow);
  if (w.engine == Engine::Igzip) {
    deflate_igzip(w, input, band.length, dict, last_band, band);
  } else {
    deflate_zlib(w, method, input, band.length, dict, last_band, band);
  }
  if (!band.ok) return;
  // The stream's header leads the first band's chunk; the last band's
  // checksum is added to its chunk's CRC once the whole stream's is known.
  const uint8_t* piece = w.output.data() + kHeadRoom;
  if (first == 0) {
    const auto header = zlib_header(method.level);
    std::memcpy(w.output.data(), header.data(), header.size());
    piece = w.output.data();
    band.size += kHeadRoom;
  }
  band.crc =
      crc32_gzip_refl(crc32_gzip_refl(0, reinterpret_cast<const uint8_t*>("IDAT"), 4), piece, band.size);
  band.piece = store.take(band.size + kTailRoom);
  if (band.piece == nullptr) {
    band.own.resize(band.size + kTailRoom);
    band.piece = band.own.data();
  }
  std::memcpy(band.piece, piece, band.size);
}

// zlib's deflate of a band, for files.
void deflate_zlib(Worker& w, const Deflate& method, uint8_t* input, size_t length, size_t dict,
                  bool last_band, Band& band) {
  deflateReset(&w.z);
  // A reset puts back the level's own settings.
  if (method.tuning)
    deflateTune(&w.z, method.tuning->good_length, method.tuning->max_lazy, method.tuning->nice_length,
                method.tuning->max_chain);
  if (dict > 0) deflateSetDictionary(&w.z, input - dict, static_cast<uInt>(dict));
  // Room for the worst case plus the sync-flush marker.
  const size_t room = deflateBound(&w.z, length) + 64;
  w.output.resize(kHeadRoom + room);
  w.z.next_in = const_cast<uint8_t*>(input);
  w.z.avail_in = static_cast<uInt>(length);
  w.z.next_out = w.output.data() + kHeadRoom;
  w.z.avail_out = static_cast<uInt>(room);
  const int ret = deflate(&w.z, last_band ? Z_FINISH : Z_SYNC_FLUSH);
  band.ok = last_band ? ret == Z_STREAM_END : (ret == Z_OK && w.z.avail_in == 0 && w.z.avail_out > 0);
  band.size = room - w.z.avail_out;
}

// The zlib stream of the filtered image, as the bands' pieces in order: the
// first starts with the stream header, the last ends with the checksum.
struct Compressed {
  std::unique_ptr<PieceStore> store;
  std::vector<Band> bands;
};
std::expected<Compressed, std::string> compress(const Source& source, const Layout& layout,
                                                const Deflate& method) {
  BandPlan plan;
  const size_t band_bytes = source.made != nullptr ? kMadeBandBytes : kBandBytes;
  plan.band_rows = static_cast<uint32_t>(std::clamp<size_t>(band_bytes / layout.line(), 1, layout.height));
  plan.dict_rows = static_cast<uint32_t>((kWindow + layout.line() - 1) / layout.line());
  const size_t count = (layout.height + plan.band_rows - 1) / plan.band_rows;
  // Room for the pieces of a picture that deflates to what it was and a
  // little more; one that needs more keeps its pieces on their own.
  const size_t filtered = size_t{layout.height} * layout.line();
  auto store = std::make_unique<PieceStore>(filtered + filtered / 8 + count * (kHeadRoom + kTailRoom + 64));
  std::vector<Band> bands(count);
  parallel_for_with<Worker>(count, encode_threads(), [&](size_t i, Worker& w) {
    compress_band(source, layout, plan, static_cast<uint32_t>(i * plan.band_rows), i + 1 == count, method, w,
                  *store, bands[i]);
  });

  uLong adler = 1;  // the checksum of no bytes
  for (const Band& b : bands) {
    if (!b.ok) return std::unexpected(std::string("zlib could not compress the image"));
    adler = adler32_combine(adler, b.adler, static_cast<z_off_t>(b.length));
  }
  Band& last = bands.back();
  uint8_t* tail = last.piece + last.size;
  for (int shift = 24, i = 0; shift >= 0; shift -= 8, ++i)
    tail[i] = static_cast<uint8_t>((adler >> shift) & 0xff);
  last.crc = crc32_gzip_refl(last.crc, tail, kTailRoom);
  last.size += kTailRoom;
  return Compressed{std::move(store), std::move(bands)};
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

// libpng writes the signature and the chunks before the image data. Only
// trivially destructible locals live here, because libpng reports errors by
// jumping back to the setjmp.
bool write_head(png_structp png, png_infop info, const Layout& layout, std::string* out) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, out, append_to_string, no_flush);
  png_set_IHDR(png, info, layout.width, layout.height, 8,
               layout.channels == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
  png_write_info(png, info);
  return true;
}

void put_be32(uint8_t* at, uint32_t v) {
  at[0] = static_cast<uint8_t>(v >> 24);
  at[1] = static_cast<uint8_t>(v >> 16);
  at[2] = static_cast<uint8_t>(v >> 8);
  at[3] = static_cast<uint8_t>(v);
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

Written encode(const Source& source, Layout layout, bool opaque, PngOptions options, const PngSink& sink) {
  if (layout.width == 0 || layout.height == 0) return std::unexpected(std::string("image has no pixels"));
  if (layout.width > PNG_UINT_31_MAX || layout.height > PNG_UINT_31_MAX) {
    return std::unexpected(std::string("image is too large for PNG"));
  }
  layout.channels = (options.force_alpha || !opaque) ? 4 : 3;
  layout.row_bytes = size_t{layout.width} * layout.channels;
  layout.sampled = options.fast;
  // zlib counts its input in 32-bit units, and a band holds at least a row.
  if (layout.line() > (size_t{1} << 30)) return std::unexpected(std::string("image is too wide for PNG"));

  auto compressed = compress(source, layout, options.fast ? kFastDeflate : kFileDeflate);
  if (!compressed) return std::unexpected(compressed.error());
  const std::vector<Band>* bands = &compressed->bands;

  std::string head;
  {
    std::string message;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &message, on_png_error, on_png_warning);
    if (png == nullptr) return std::unexpected(std::string("libpng could not start"));
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
      png_destroy_write_struct(&png, nullptr);
      return std::unexpected(std::string("libpng could not start"));
    }
    const bool ok = write_head(png, info, layout, &head);
    png_destroy_write_struct(&png, &info);
    if (!ok) return std::unexpected(message.empty() ? std::string("libpng failed") : message);
  }
  // Each band's IDAT chunk (12 bytes of framing around its piece of the
  // stream) at its place in the file, then IEND.
  static constexpr uint8_t kEnd[] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
  std::vector<size_t> at(bands->size());
  size_t size = head.size();
  for (size_t i = 0; i < bands->size(); ++i) {
    at[i] = size;
    const size_t piece = (*bands)[i].size;
    if (piece > PNG_UINT_31_MAX) return std::unexpected(std::string("image is too large for PNG"));
    size += piece + 12;
  }
  size += sizeof kEnd;
  uint8_t* out = sink.place ? sink.place(size) : nullptr;
  if (out == nullptr) return std::unexpected(std::string("no room for the PNG"));
  std::memcpy(out, head.data(), head.size());
  // Fresh memory is written on every core.
  parallel_for(bands->size(), encode_threads(), [&](size_t i) {
    const Band& band = (*bands)[i];
    const size_t piece = band.size;
    uint8_t* chunk = out + at[i];
    put_be32(chunk, static_cast<uint32_t>(piece));
    std::memcpy(chunk + 4, "IDAT", 4);
    std::memcpy(chunk + 8, band.piece, piece);
    put_be32(chunk + 8 + piece, band.crc);
  });
  std::memcpy(out + size - sizeof kEnd, kEnd, sizeof kEnd);
  if (sink.written) sink.written();
  return {};
}

// A sink into a string of the file's size, its bytes left unset for the
// encoder to write.
Encoded into_string(const std::function<Written(const PngSink&)>& write) {
  std::string out;
  const PngSink sink{[&out](size_t size) {
                       out.resize_and_overwrite(size, [](char*, size_t n) { return n; });
                       return reinterpret_cast<uint8_t*>(out.data());
                     },
                     {}};
  if (Written done = write(sink); !done) return std::unexpected(std::move(done.error()));
  return out;
}

}  // namespace

Written encode_png_into(const Image& image, PngOptions options, const PngSink& sink) {
  std::vector<const uint8_t*> rows(image.height);
  for (uint32_t y = 0; y < image.height; ++y) rows[y] = image.row(y);
  Layout layout;
  layout.width = image.width;
  layout.height = image.height;
  const bool opaque = !options.force_alpha && is_opaque(image);
  return encode(Source{rows.data()}, layout, opaque, options, sink);
}

Written encode_png_rows_into(const RowImage& image, PngOptions options, const PngSink& sink) {
  if (image.width == 0 || image.rows.empty() || image.rows.size() > PNG_UINT_31_MAX)
    return std::unexpected(std::string("image is too large for PNG"));
  Layout layout;
  layout.width = image.width;
  layout.height = static_cast<uint32_t>(image.rows.size());
  const bool opaque = !options.force_alpha && rows_are_opaque(image.rows, image.width);
  return encode(Source{image.rows.data()}, layout, opaque, options, sink);
}

Written encode_png_made_into(const MadeImage& image, PngOptions options, const PngSink& sink) {
  if (image.width == 0 || image.height == 0 || !image.rows)
    return std::unexpected(std::string("image is too large for PNG"));
  Layout layout;
  layout.width = image.width;
  layout.height = image.height;
  return encode(Source{nullptr, &image}, layout, image.opaque && !options.force_alpha, options, sink);
}

Encoded encode_png(const Image& image, PngOptions options) {
  return into_string([&](const PngSink& sink) { return encode_png_into(image, options, sink); });
}

Encoded encode_png_rows(const RowImage& image, PngOptions options) {
  return into_string([&](const PngSink& sink) { return encode_png_rows_into(image, options, sink); });
}

Encoded encode_png_made(const MadeImage& image, PngOptions options) {
  return into_string([&](const PngSink& sink) { return encode_png_made_into(image, options, sink); });
}

}  // namespace orvel_codecs
