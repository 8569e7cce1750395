// Text recognition with Tesseract, read at text-line level.

#include <dlfcn.h>
#include <sched.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "app/ocr/engines.hpp"

namespace orvel_app::vision_ocr {
namespace {

namespace fs = std::filesystem;

// Language data files, in the order the first pass asks for them.
constexpr const char* kLanguages[] = {"chi_sim", "chi_tra", "eng"};

// Data folders of the distributions' packages, newest engine first.
constexpr const char* kDataDirs[] = {
    "/usr/share/tesseract-ocr/5/tessdata",
    "/usr/share/tesseract-ocr/4.00/tessdata",
    "/usr/share/tessdata",
    "/usr/local/share/tessdata",
};

// The cores this process may run on (fewer than the machine's when pinned).
uint32_t usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<uint32_t>(std::max(CPU_COUNT(&set), 1));
  return std::max(std::thread::hardware_concurrency(), 1u);
}

// Engines kept loaded between calls: one per core, since a page is read on
// one engine per core at once, but no more than eight. Each holds about
// 100 MB of models, the price of reading a full screen in about a second
// instead of four or five. A call that finds none idle loads its own, so
// calls never wait for each other.
size_t max_idle_engines() {
  static const size_t limit = std::clamp<size_t>(usable_cores(), 2, 8);
  return limit;
}

// Bands are at least this many rows of the unenlarged picture: a line of
// text and its gaps, so that the engine still sees the lines around a cut.
constexpr uint32_t kMinBandRows = 48;
// An edge counts as a border when it runs straight this many rows above and
// below the cut: more than the tallest heading a screen shows, so that the
// stem of a letter is never taken for one.
constexpr uint32_t kBorderReach = 32;
// Luma differences up to this much are one colour: anti-aliasing and gentle
// gradients, not ink.
constexpr int kSameLuma = 10;
// A full screen is cut into at least this many bands whatever the cores: on
// a desktop screenshot, bands of a few hundred rows lost a status bar line
// that the whole page and bands of about 70 rows both read.
constexpr uint32_t kMinBands = 16;
// Copies of the blank row at a cut added above and below a band.
constexpr uint32_t kBandMargin = 8;

// Screens are read at about this resolution; telling the engine saves its
// guess from the text height (and its log line about it).
constexpr int kScreenPpi = 96;

// Lines the engine is less sure of (0..100) are dropped: it reads pictures,
// icons and QR codes as short nonsense ("Oe", "=a)", "人日人") at 0 to 63,
// while screen text scores 84 to 96 and a two-letter crop about 60. The
// sparse pass, which runs on pictures where layout analysis found no text,
// finds most such nonsense and so asks for more.
constexpr float kMinLayoutConfidence = 50;
constexpr float kMinSparseConfidence = 65;

// Tesseract parallelises inside one page with OpenMP teams of up to ten
// threads per region. Here those teams made a page slower, not faster (0.7 s
// on one thread against 2.5 s unlimited, 35 s on a busy machine) while
// spinning on every core, so a thread's regions are held to one thread for
// the duration of a recognition; the limit is the thread's own, so every
// thread that recognises holds it. The OpenMP run time comes with the
// engine's library when it is built with it; without it there is nothing to
// hold.
class SingleThreadedRegions {
 public:
  SingleThreadedRegions() {
    get_ = reinterpret_cast<int (*)()>(dlsym(RTLD_DEFAULT, "omp_get_max_active_levels"));
    set_ = reinterpret_cast<void (*)(int)>(dlsym(RTLD_DEFAULT, "omp_set_max_active_levels"));
    if (get_ == nullptr || set_ == nullptr) return;
    saved_ = get_();
    set_(0);
  }
  ~SingleThreadedRegions() {
    if (get_ != nullptr && set_ != nullptr) set_(saved_);
  }
  SingleThreadedRegions(const SingleThreadedRegions&) = delete;
  SingleThreadedRegions& operator=(const SingleThreadedRegions&) = delete;

 private:
  int (*get_)() = nullptr;      // omp_get_max_active_levels, when loaded
  void (*set_)(int) = nullptr;  // omp_set_max_active_levels, when loaded
  int saved_ = 1;               // this thread's nesting limit before
};

using Engine = std::unique_ptr<tesseract::TessBaseAPI>;

// Loaded engines waiting for the next call, keyed by data folder and
// language list.
class EnginePool {
 public:
  static EnginePool& instance() {
    static EnginePool pool;
    return pool;
  }

  // An idle engine loaded with `languages` from `dir`, else a newly loaded
  // one; the error is the text of a failed load.
  std::expected<Engine, std::string> take(const fs::path& dir, const std::string& languages) {
    const std::string key = dir.string() + '\n' + languages;
    {
      std::lock_guard lock(mutex_);
      for (auto it = idle_.begin(); it != idle_.end(); ++it) {
        if (it->key == key) {
          Engine engine = std::move(it->engine);
          idle_.erase(it);
          return engine;
        }
      }
    }
    return load(dir, languages);
  }

  // Keeps `engine` for the next call; the oldest idle one is unloaded when
  // more than max_idle_engines() wait.
  void give_back(const fs::path& dir, const std::string& languages, Engine engine) {
    engine->Clear();
    Engine unloaded;
    std::lock_guard lock(mutex_);
    idle_.push_back(Idle{dir.string() + '\n' + languages, std::move(engine)});
    if (idle_.size() > max_idle_engines()) {
      unloaded = std::move(idle_.front().engine);
      idle_.erase(idle_.begin());
    }
  }

 private:
  struct Idle {
    std::string key;
    Engine engine;
  };

  static std::expected<Engine, std::string> load(const fs::path& dir, const std::string& languages) {
    static std::once_flag quiet;
    std::call_once(quiet, [] {
      // The engine's diagnostics go to one process-wide file; errors reach
      // our callers as values instead.
      tesseract::TessBaseAPI api;
      api.SetVariable("debug_file", "/dev/null");
    });
    auto engine = std::make_unique<tesseract::TessBaseAPI>();
    if (engine->Init(dir.c_str(), languages.c_str(), tesseract::OEM_LSTM_ONLY) != 0) {
      return std::unexpected("could not load the text recognition data " + languages + " from " +
                             dir.string());
    }
    return engine;
  }

  std::mutex mutex_;
  std::vector<Idle> idle_;  // oldest first, at most max_idle_engines()
};

// Borrows an engine for one pass and hands it back afterwards.
class EngineLease {
 public:
  EngineLease(fs::path dir, std::string languages, Engine engine)
      : dir_(std::move(dir)), languages_(std::move(languages)), engine_(std::move(engine)) {}
  ~EngineLease() { EnginePool::instance().give_back(dir_, languages_, std::move(engine_)); }
  EngineLease(const EngineLease&) = delete;
  EngineLease& operator=(const EngineLease&) = delete;

  tesseract::TessBaseAPI& operator*() const { return *engine_; }

 private:
  fs::path dir_;
  std::string languages_;
  Engine engine_;
};

// The band as packed RGB bytes, the order the engine reads, with its margins.
std::vector<uint8_t> band_rgb(const PreparedImage& image, const Band& band) {
  const Tile& tile = band.tile;
  const uint32_t rows = band.margin_top + tile.height + band.margin_bottom;
  std::vector<uint8_t> rgb(size_t{tile.width} * rows * 3);
  uint8_t* out = rgb.data();
  for (uint32_t row = 0; row < rows; ++row) {
    // Margin rows repeat the blank row at the cut above or below.
    const uint32_t y = row < band.margin_top                 ? tile.y
                       : row < band.margin_top + tile.height ? tile.y + (row - band.margin_top)
                                                             : tile.y + tile.height;
    const uint8_t* in = image.pixels.data() + (size_t{y} * image.width + tile.x) * 4;
    for (uint32_t col = 0; col < tile.width; ++col, in += 4, out += 3) {
      out[0] = in[2], out[1] = in[1], out[2] = in[0];
    }
  }
  return rgb;
}

// A line's text without the engine's trailing newline and with each run of
// spaces made one: with Chinese data first the engine keeps the width of
// gaps as runs of spaces, where words far apart on a row should read as
// separate texts joined by one space.
std::string line_text(const char* text) {
  std::string out;
  bool gap = false;
  for (const char* p = text; p != nullptr && *p != '\0'; ++p) {
    const bool space = *p == ' ' || *p == '\t' || *p == '\r' || *p == '\n' || *p == '\f' || *p == '\v';
    if (space) {
      gap = !out.empty();
      continue;
    }
    if (gap) out += ' ';
    gap = false;
    out += *p;
  }
  return out;
}

// Recognises one band and appends its lines, normalised to the whole image.
bool read_band(tesseract::TessBaseAPI& api, const PreparedImage& image, const Band& band,
               float min_confidence, std::vector<TextObservation>& out) {
  const Tile& tile = band.tile;
  const std::vector<uint8_t> rgb = band_rgb(image, band);
  const uint32_t rows = band.margin_top + tile.height + band.margin_bottom;
  api.SetImage(rgb.data(), static_cast<int>(tile.width), static_cast<int>(rows), 3,
               static_cast<int>(tile.width * 3));
  api.SetSourceResolution(kScreenPpi * static_cast<int>(image.scale));
  if (api.Recognize(nullptr) != 0) return false;
  std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
  if (!it) return true;  // nothing on the page
  const double width = image.width;
  const double height = image.height;
  // Engine rows are band rows shifted by the top margin.
  const double top_row = static_cast<double>(tile.y) - band.margin_top;
  do {
    if (it->Empty(tesseract::RIL_TEXTLINE)) continue;
    std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
    int left = 0, top = 0, right = 0, bottom = 0;
    if (!it->BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom)) continue;
    TextObservation o;
    o.text = line_text(text.get());
    if (o.text.empty() || it->Confidence(tesseract::RIL_TEXTLINE) < min_confidence) continue;
    o.x = (tile.x + left) / width;
    o.w = (right - left) / width;
    o.y = 1 - (top_row + bottom) / height;
    o.h = (bottom - top) / height;
    out.push_back(std::move(o));
  } while (it->Next(tesseract::RIL_TEXTLINE));
  return true;
}

int luma(const uint8_t* p) { return (p[0] + 2 * p[1] + p[2]) >> 2; }

// True when row `y` of `tile` passes between lines of text: wherever the
// colour changes along it, both sides of the change keep their colour from
// `reach` rows above to `reach` rows below (within the image).
bool passes_between_lines(const PreparedImage& image, const Tile& tile, uint32_t y, uint32_t reach) {
  const size_t stride = size_t{image.width} * 4;
  const uint8_t* row = image.pixels.data() + y * stride + size_t{tile.x} * 4;
  const uint32_t from = y > reach ? y - reach : 0;
  const uint32_t to = std::min(y + reach, image.height - 1);
  for (uint32_t x = 1; x < tile.width; ++x) {
    const int left = luma(row + (x - 1) * 4);
    const int here = luma(row + x * 4);
    if (std::abs(here - left) <= kSameLuma) continue;
    for (uint32_t yy = from; yy <= to; ++yy) {
      const uint8_t* other = image.pixels.data() + yy * stride + (size_t{tile.x} + x) * 4;
      if (std::abs(luma(other) - here) > kSameLuma || std::abs(luma(other - 4) - left) > kSameLuma)
        return false;
    }
  }
  return true;
}

// Total change between neighbouring pixels along one row or column of
// `count` pixels starting at `p`, `step` bytes apart.
uint64_t unrest(const uint8_t* p, size_t count, size_t step) {
  uint64_t sum = 0;
  for (size_t i = 1; i < count; ++i, p += step) {
    for (int c = 0; c < 3; ++c) sum += static_cast<uint64_t>(std::abs(int{p[step + c]} - int{p[c]}));
  }
  return sum;
}

// Cut positions (band starts after 0) splitting `length` into bands of at
// most `limit`, each cut at the calmest line of the window before the limit.
template <class Unrest>
std::vector<uint32_t> band_starts(uint32_t length, uint32_t limit, Unrest unrest_at) {
  std::vector<uint32_t> starts{0};
  limit = std::max(limit, 4u);
  while (length - starts.back() > limit) {
    const uint32_t window = std::min(limit / 4, 2048u);
    const uint32_t end = starts.back() + limit;
    uint32_t best = end;
    uint64_t best_unrest = UINT64_MAX;
    for (uint32_t at = end - window; at <= end; ++at) {
      const uint64_t u = unrest_at(at);
      if (u <= best_unrest) best = at, best_unrest = u;
    }
    starts.push_back(best);
  }
  return starts;
}

}  // namespace

fs::path text_data_dir() {
  if (const char* prefix = std::getenv("TESSDATA_PREFIX"); prefix != nullptr && *prefix != '\0') {
    return fs::path(prefix);
  }
  for (const char* dir : kDataDirs) {
    std::error_code ec;
    if (fs::is_directory(dir, ec)) return fs::path(dir);
  }
  return fs::path(kDataDirs[0]);
}

std::string available_text_languages(const fs::path& dir) {
  std::string languages;
  for (const char* language : kLanguages) {
    std::error_code ec;
    const fs::path file = dir / (std::string(language) + ".traineddata");
    if (!fs::is_regular_file(file, ec) || fs::file_size(file, ec) == 0 || ec) continue;
    if (!languages.empty()) languages += '+';
    languages += language;
  }
  return languages;
}

std::vector<Tile> plan_tiles(const PreparedImage& image, uint32_t max_side, uint64_t max_pixels) {
  const uint32_t width = image.width;
  const uint32_t height = image.height;
  if (width == 0 || height == 0) return {};
  const size_t stride = size_t{width} * 4;
  const uint32_t tile_width = std::min(width, max_side);
  const uint32_t row_limit =
      static_cast<uint32_t>(std::min<uint64_t>(max_side, std::max<uint64_t>(max_pixels / tile_width, 1)));
  const std::vector<uint32_t> rows = band_starts(
      height, row_limit, [&](uint32_t y) { return unrest(image.pixels.data() + y * stride, width, 4); });
  std::vector<Tile> tiles;
  for (size_t r = 0; r < rows.size(); ++r) {
    const uint32_t y = rows[r];
    const uint32_t band = (r + 1 < rows.size() ? rows[r + 1] : height) - y;
    const std::vector<uint32_t> cols = band_starts(width, max_side, [&](uint32_t x) {
      return unrest(image.pixels.data() + y * stride + size_t{x} * 4, band, stride);
    });
    for (size_t c = 0; c < cols.size(); ++c) {
      const uint32_t x = cols[c];
      tiles.push_back(Tile{x, y, (c + 1 < cols.size() ? cols[c + 1] : width) - x, band});
    }
  }
  return tiles;
}

std::vector<Band> plan_bands(const PreparedImage& image, const Tile& tile, uint32_t count) {
  const uint32_t scale = std::max(image.scale, 1u);
  const uint32_t min_rows = kMinBandRows * scale;
  const uint32_t reach = kBorderReach * scale;
  count = std::clamp<uint32_t>(count, 1, std::max<uint32_t>(tile.height / min_rows, 1));
  std::vector<uint32_t> cuts;  // first rows of the bands after the first
  const uint32_t end = tile.y + tile.height;
  for (uint32_t k = 1; k < count; ++k) {
    const uint32_t target = tile.y + static_cast<uint32_t>(uint64_t{tile.height} * k / count);
    const uint32_t lowest = (cuts.empty() ? tile.y : cuts.back()) + min_rows;
    const uint32_t highest = end > min_rows ? end - min_rows : 0;
    // Rows nearest the target first, up to half a band away either side.
    const uint32_t search = tile.height / count / 2;
    for (uint32_t d = 0; d <= search; ++d) {
      const uint32_t above = target >= d ? target - d : 0;
      const uint32_t below = target + d;
      if (above >= lowest && above <= highest && passes_between_lines(image, tile, above, reach)) {
        cuts.push_back(above);
        break;
      }
      if (d > 0 && below >= lowest && below <= highest && passes_between_lines(image, tile, below, reach)) {
        cuts.push_back(below);
        break;
      }
    }
  }
  std::vector<Band> bands;
  uint32_t y = tile.y;
  for (size_t i = 0; i <= cuts.size(); ++i) {
    const uint32_t next = i < cuts.size() ? cuts[i] : end;
    Band band{Tile{tile.x, y, tile.width, next - y}, 0, 0};
    if (i > 0) band.margin_top = kBandMargin * scale;
    if (i < cuts.size()) band.margin_bottom = kBandMargin * scale;
    bands.push_back(band);
    y = next;
  }
  return bands;
}

uint32_t default_band_count() { return std::max<uint32_t>(2 * usable_cores(), kMinBands); }

EngineResult run_text_request(const PreparedImage& image, bool automatic, uint32_t bands, uint32_t engines) {
  try {
    const fs::path dir = text_data_dir();
    const std::string languages = available_text_languages(dir);
    if (languages.empty()) {
      return std::unexpected("no text recognition data (chi_sim, chi_tra or eng .traineddata) in " +
                             dir.string());
    }
    const uint32_t cores = engines == 0 ? usable_cores() : std::min(engines, usable_cores());
    if (bands == 0) bands = default_band_count();
    std::vector<Band> work;
    for (const Tile& tile : plan_tiles(image)) {
      for (const Band& band : plan_bands(image, tile, bands)) work.push_back(band);
    }
    if (work.empty()) return std::vector<TextObservation>{};
    const float min_confidence = automatic ? kMinSparseConfidence : kMinLayoutConfidence;

    // Each band's lines, filled by whichever engine takes it; joined in band
    // order they are the page's lines top to bottom.
    std::vector<std::vector<TextObservation>> found(work.size());
    std::atomic<size_t> next{0};
    std::mutex mutex;
    std::optional<std::string> failure;  // the first error of any engine
    auto read_bands = [&] {
      // The nesting limit belongs to each thread, so each reader holds its own.
      SingleThreadedRegions one_thread;
      try {
        auto engine = EnginePool::instance().take(dir, languages);
        if (!engine) {
          std::lock_guard lock(mutex);
          if (!failure) failure = engine.error();
          return;
        }
        EngineLease lease(dir, languages, std::move(*engine));
        (*lease).SetPageSegMode(automatic ? tesseract::PSM_SPARSE_TEXT : tesseract::PSM_AUTO);
        for (size_t i = next++; i < work.size(); i = next++) {
          if (!read_band(*lease, image, work[i], min_confidence, found[i])) {
            std::lock_guard lock(mutex);
            if (!failure) failure = "text recognition failed";
            return;
          }
        }
      } catch (const std::exception& e) {
        std::lock_guard lock(mutex);
        if (!failure) failure = std::string("text recognition failed: ") + e.what();
      }
    };

    // The calling thread reads too; helpers make one engine per core.
    const size_t helpers = std::min<size_t>(work.size(), cores) - 1;
    std::vector<std::jthread> threads;
    for (size_t i = 0; i < helpers; ++i) {
      try {
        threads.emplace_back(read_bands);
      } catch (const std::system_error&) {
        break;  // fewer threads read the same bands
      }
    }
    read_bands();
    threads.clear();  // joins
    if (failure) return std::unexpected(*failure);
    std::vector<TextObservation> out;
    for (auto& lines : found) {
      for (auto& line : lines) out.push_back(std::move(line));
    }
    return out;
  } catch (const std::exception& e) {
    return std::unexpected(std::string("text recognition failed: ") + e.what());
  }
}

}  // namespace orvel_app::vision_ocr
