// Text recognition with Tesseract, read at text-line level: the engine
// part of the text pass, built into the on-demand module (extras/).

#include <dlfcn.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "base/work_pool.hpp"
#include "interfaces/ocr/engines.hpp"

namespace orvel_app::vision_ocr {
namespace {

namespace fs = std::filesystem;

// Engines kept loaded between calls, for each language list: one per core,
// since a page is read on one engine per core at once, but no more than
// eight. Each holds about 100 MB of models, the price of reading a full
// screen in about a second instead of four or five. The limit holds for each
// list on its own: the hiding's word engine, kept beside a page's engines,
// would otherwise push one of them out, and the next page would load it
// again (half a second of processor time). A call that finds none idle loads
// its own, so calls never wait for each other.
size_t max_idle_engines() {
  static const size_t limit = std::clamp<size_t>(usable_cores(), 2, 8);
  return limit;
}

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
  // Never destroyed: a recognition still running on a worker as the
  // process exits hands its engine back after static objects are gone.
  static EnginePool& instance() {
    static auto* pool = new EnginePool;
    return *pool;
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

  // Keeps `engine` for the next call; the oldest idle one of its language
  // list is unloaded when more than max_idle_engines() of that list wait.
  void give_back(const fs::path& dir, const std::string& languages, Engine engine) {
    engine->Clear();
    Engine unloaded;
    std::string key = dir.string() + '\n' + languages;
    std::lock_guard lock(mutex_);
    const auto same = [&](const Idle& idle) { return idle.key == key; };
    if (static_cast<size_t>(std::count_if(idle_.begin(), idle_.end(), same)) >= max_idle_engines()) {
      const auto oldest = std::find_if(idle_.begin(), idle_.end(), same);
      unloaded = std::move(oldest->engine);
      idle_.erase(oldest);
    }
    idle_.push_back(Idle{std::move(key), std::move(engine)});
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
  std::vector<Idle> idle_;  // oldest first, at most max_idle_engines() of each list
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

// Words the engine is less sure of than this (0..100) are left out of
// the word boxes: grain and edges read as words score below it, while
// screen text, even a token cut by the picture's edge, scores above.
constexpr float kMinWordConfidence = 20;

// The words of the whole picture with their boxes, on one engine with the
// sparse-text segmentation (labels, table cells and lines alike).
bool read_words(tesseract::TessBaseAPI& api, const PreparedImage& image, std::vector<TextObservation>& out) {
  std::vector<uint8_t> rgb(size_t{image.width} * image.height * 3);
  const uint8_t* in = image.pixels.data();
  for (uint8_t* o = rgb.data(); o != rgb.data() + rgb.size(); o += 3, in += 4)
    o[0] = in[2], o[1] = in[1], o[2] = in[0];
  api.SetPageSegMode(tesseract::PSM_SPARSE_TEXT);
  api.SetImage(rgb.data(), static_cast<int>(image.width), static_cast<int>(image.height), 3,
               static_cast<int>(image.width * 3));
  api.SetSourceResolution(kScreenPpi * static_cast<int>(image.scale));
  if (api.Recognize(nullptr) != 0) return false;
  std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
  if (!it) return true;
  const double width = image.width, height = image.height;
  do {
    if (it->Empty(tesseract::RIL_WORD)) continue;
    int left = 0, top = 0, right = 0, bottom = 0;
    if (!it->BoundingBox(tesseract::RIL_WORD, &left, &top, &right, &bottom)) continue;
    if (it->Confidence(tesseract::RIL_WORD) < kMinWordConfidence) continue;
    std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_WORD));
    TextObservation o;
    o.text = line_text(text.get());
    if (o.text.empty()) continue;
    o.x = left / width;
    o.w = (right - left) / width;
    o.y = 1 - bottom / height;
    o.h = (bottom - top) / height;
    out.push_back(std::move(o));
  } while (it->Next(tesseract::RIL_WORD));
  return true;
}

}  // namespace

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
    std::mutex mutex;
    std::optional<std::string> failure;  // the first error of any engine
    struct Stop {};                      // a failure ends the bands not yet begun
    const auto fail = [&](std::string why) {
      {
        std::lock_guard lock(mutex);
        if (!failure) failure = std::move(why);
      }
      throw Stop{};
    };
    // What a thread reading bands holds while it takes part.
    struct Reader {
      // The nesting limit belongs to each thread, so each reader holds its own.
      SingleThreadedRegions one_thread;
      std::optional<EngineLease> lease;
    };
    // The calling thread reads too, and the module's pool lends one engine
    // per core besides.
    try {
      orvel_base::WorkPool::shared().for_each_with<Reader>(
          work.size(), std::min<size_t>(work.size(), cores), [&](size_t i, Reader& reader) {
            try {
              if (!reader.lease) {
                auto engine = EnginePool::instance().take(dir, languages);
                if (!engine) fail(engine.error());
                reader.lease.emplace(dir, languages, std::move(*engine));
                (**reader.lease).SetPageSegMode(automatic ? tesseract::PSM_SPARSE_TEXT : tesseract::PSM_AUTO);
              }
              if (!read_band(**reader.lease, image, work[i], min_confidence, found[i]))
                fail("text recognition failed");
            } catch (const std::exception& e) {
              fail(std::string("text recognition failed: ") + e.what());
            }
          });
    } catch (const Stop&) {
    }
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

EngineResult run_word_request(const PreparedImage& image) {
  try {
    const fs::path dir = text_data_dir();
    // Boxes, not texts, are wanted: Simplified Chinese and English find
    // the words of Traditional Chinese lines as well, at less cost than all
    // three.
    const std::string all = available_text_languages(dir);
    std::string languages;
    for (const char* language : {"chi_sim", "eng"}) {
      if (all.find(language) == std::string::npos) continue;
      if (!languages.empty()) languages += '+';
      languages += language;
    }
    if (languages.empty()) languages = all;
    if (languages.empty()) {
      return std::unexpected("no text recognition data (chi_sim, chi_tra or eng .traineddata) in " +
                             dir.string());
    }
    SingleThreadedRegions one_thread;
    auto engine = EnginePool::instance().take(dir, languages);
    if (!engine) return std::unexpected(engine.error());
    EngineLease lease(dir, languages, std::move(*engine));
    std::vector<TextObservation> out;
    if (!read_words(*lease, image, out)) return std::unexpected(std::string("text recognition failed"));
    return out;
  } catch (const std::exception& e) {
    return std::unexpected(std::string("text recognition failed: ") + e.what());
  }
}

}  // namespace orvel_app::vision_ocr
