// Text recognition with Tesseract, read at text-line level.

#include <dlfcn.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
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

// Engines kept loaded between calls. Each holds about 110 MB of models; two
// cover two windows recognising at the same time. A call that finds none
// idle loads its own, so calls never wait for each other.
constexpr size_t kMaxIdleEngines = 2;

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
// spinning on every core, so the calling thread's regions are held to one
// thread for the duration of a recognition; other threads are untouched.
// The OpenMP run time comes with the engine's library when it is built with
// it; without it there is nothing to hold.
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
  // more than kMaxIdleEngines wait.
  void give_back(const fs::path& dir, const std::string& languages, Engine engine) {
    engine->Clear();
    Engine unloaded;
    std::lock_guard lock(mutex_);
    idle_.push_back(Idle{dir.string() + '\n' + languages, std::move(engine)});
    if (idle_.size() > kMaxIdleEngines) {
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
  std::vector<Idle> idle_;  // oldest first, at most kMaxIdleEngines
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

// The tile as packed RGB bytes, the order the engine reads.
std::vector<uint8_t> tile_rgb(const PreparedImage& image, const Tile& tile) {
  std::vector<uint8_t> rgb(size_t{tile.width} * tile.height * 3);
  uint8_t* out = rgb.data();
  for (uint32_t row = 0; row < tile.height; ++row) {
    const uint8_t* in = image.pixels.data() + ((size_t{tile.y} + row) * image.width + tile.x) * 4;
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

// Recognises one tile and appends its lines, normalised to the whole image.
bool read_tile(tesseract::TessBaseAPI& api, const PreparedImage& image, const Tile& tile,
               float min_confidence, std::vector<TextObservation>& out) {
  const std::vector<uint8_t> rgb = tile_rgb(image, tile);
  api.SetImage(rgb.data(), static_cast<int>(tile.width), static_cast<int>(tile.height), 3,
               static_cast<int>(tile.width * 3));
  api.SetSourceResolution(kScreenPpi * static_cast<int>(image.scale));
  if (api.Recognize(nullptr) != 0) return false;
  std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
  if (!it) return true;  // nothing on the page
  const double width = image.width;
  const double height = image.height;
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
    o.y = 1 - (tile.y + bottom) / height;
    o.h = (bottom - top) / height;
    out.push_back(std::move(o));
  } while (it->Next(tesseract::RIL_TEXTLINE));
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

EngineResult run_text_request(const PreparedImage& image, bool automatic) {
  try {
    const fs::path dir = text_data_dir();
    const std::string languages = available_text_languages(dir);
    if (languages.empty()) {
      return std::unexpected("no text recognition data (chi_sim, chi_tra or eng .traineddata) in " +
                             dir.string());
    }
    auto engine = EnginePool::instance().take(dir, languages);
    if (!engine) return std::unexpected(engine.error());
    EngineLease lease(dir, languages, std::move(*engine));
    (*lease).SetPageSegMode(automatic ? tesseract::PSM_SPARSE_TEXT : tesseract::PSM_AUTO);

    SingleThreadedRegions one_thread;
    std::vector<TextObservation> out;
    for (const Tile& tile : plan_tiles(image)) {
      if (!read_tile(*lease, image, tile, automatic ? kMinSparseConfidence : kMinLayoutConfidence, out)) {
        return std::unexpected(std::string("text recognition failed"));
      }
    }
    return out;
  } catch (const std::exception& e) {
    return std::unexpected(std::string("text recognition failed: ") + e.what());
  }
}

}  // namespace orvel_app::vision_ocr
