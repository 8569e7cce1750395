#include "render/look/bake_cache.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>
#include <vector>

#include "app/document/background_json.hpp"
#include "render/look/bg_bake.hpp"

namespace orvel_render::look {

namespace {

// The latest rasters, the one used last first. A slider whose frames step
// between a few canvas shapes (Padding where the canvas meets its widest)
// bakes each shape's gradient once, where a single entry baked one at every
// step between them.
struct RasterCache {
  struct Entry {
    std::string key;
    uint32_t width = 0;
    uint32_t height = 0;
    std::shared_ptr<const RgbaImage> raster;
    uint64_t pixels() const { return uint64_t{width} * height; }
  };
  static constexpr size_t kEntries = 4;
  static constexpr uint64_t kKeptBesidePixels = uint64_t{1} << 22;
  std::mutex mutex;  // guards the entries below
  std::vector<Entry> entries;
};

RasterCache& raster_cache() {
  static RasterCache cache;
  return cache;
}

std::atomic<uint64_t> g_bakes{0};

template <class E>
std::string_view word(E value) {
  const auto& words = orvel_core::EnumWords<E>::words;
  const auto i = static_cast<size_t>(value);
  return i < words.size() ? words[i] : std::string_view("?");
}

}  // namespace

std::string bake_key(const orvel_app::BackgroundStyle& s) {
  // Lengths before the free texts keep two different looks from joining into
  // one key through a "|" inside a colour or a path.
  const std::string wallpaper = s.wallpaper.value_or("");
  const std::string key = s.wallpaper_key.value_or("");
  return fmt::format("{}|{}|{}:{}|{}:{}|{}|{}:{}|{}:{}|{}|{:.2f}|{}", word(s.fill), word(s.wallpaper_pack),
                     key.size(), key, wallpaper.size(), wallpaper, word(s.image_fit), s.color.size(), s.color,
                     s.color2.size(), s.color2, s.gradient_id ? std::to_string(*s.gradient_id) : "none",
                     s.blur, s.custom_gradient ? s.custom_gradient->bake_key() : "");
}

std::shared_ptr<const RgbaImage> bake_cached(const orvel_app::BackgroundStyle& stage, uint32_t width,
                                             uint32_t height) {
  const std::string key = bake_key(stage);
  RasterCache& cache = raster_cache();
  {
    std::lock_guard lock(cache.mutex);
    auto& e = cache.entries;
    const auto hit = std::find_if(e.begin(), e.end(), [&](const RasterCache::Entry& x) {
      return x.key == key && x.width == width && x.height == height;
    });
    if (hit != e.end()) {
      std::rotate(e.begin(), hit, hit + 1);
      return e.front().raster;
    }
  }
  // Baked without the lock: two threads that miss together both bake, and
  // the later store wins.
  g_bakes.fetch_add(1, std::memory_order_relaxed);
  auto raster = bg_bake::bake_background_rgba(stage, width, height);
  if (!raster) return nullptr;
  std::shared_ptr<const RgbaImage> shared;
  try {
    shared = std::make_shared<const RgbaImage>(std::move(*raster));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  if (uint64_t{width} * height <= kMaxCachedPixels) {
    std::lock_guard lock(cache.mutex);
    auto& e = cache.entries;
    // Another thread's bake of the same raster gives way to this one.
    std::erase_if(e, [&](const RasterCache::Entry& x) {
      return x.key == key && x.width == width && x.height == height;
    });
    e.insert(e.begin(), RasterCache::Entry{key, width, height, shared});
    // The others stay beside it while they are small together (gradients
    // are baked at most 1280 px long): a wallpaper's raster can be a
    // screen's size, and several of them held a lot of memory for little.
    const uint64_t budget = std::max(e.front().pixels(), RasterCache::kKeptBesidePixels);
    uint64_t total = 0;
    size_t keep = 0;
    while (keep < e.size() && keep < RasterCache::kEntries && total + e[keep].pixels() <= budget)
      total += e[keep++].pixels();
    e.erase(e.begin() + static_cast<std::ptrdiff_t>(keep), e.end());
  }
  return shared;
}

uint64_t bake_count() { return g_bakes.load(std::memory_order_relaxed); }

}  // namespace orvel_render::look
