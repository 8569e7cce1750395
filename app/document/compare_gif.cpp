#include "app/document/compare_gif.hpp"

#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <exception>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "core/files.hpp"

namespace orvel_app::shot_image_overlay {

namespace {

constexpr uint32_t kMaxSide = 65535;
constexpr size_t kMaxColors = 256;

using Rgb = std::array<uint8_t, 3>;

uint32_t rgb_key(const uint8_t* bgra) {
  return (uint32_t{bgra[2]} << 16) | (uint32_t{bgra[1]} << 8) | bgra[0];
}
Rgb rgb_of(uint32_t key) { return {uint8_t(key >> 16), uint8_t(key >> 8), uint8_t(key)}; }

// The colours of a frame while there are at most kMaxColors of them, each
// with its palette index: an open addressing table with room to spare.
class FewColors {
 public:
  // Adds a colour; false once the frame has more colours than fit.
  bool add(uint32_t rgb) {
    if (overflow_) return false;
    Slot& s = slot(rgb);
    if (s.key != 0) return true;
    if (colors_.size() == kMaxColors) {
      overflow_ = true;
      return false;
    }
    s.key = rgb + 1;
    s.index = static_cast<uint8_t>(colors_.size());
    colors_.push_back(rgb);
    return true;
  }
  bool overflow() const { return overflow_; }
  const std::vector<uint32_t>& colors() const { return colors_; }
  uint8_t index_of(uint32_t rgb) { return slot(rgb).index; }

 private:
  struct Slot {
    uint32_t key = 0;  // 0xRRGGBB + 1; 0 marks an empty slot
    uint8_t index = 0;
  };
  Slot& slot(uint32_t rgb) {
    const uint32_t key = rgb + 1;
    for (size_t i = (key * 0x9E3779B1u) >> 22;; i = (i + 1) & (kSlots - 1)) {
      if (slots_[i].key == key || slots_[i].key == 0) return slots_[i];
    }
  }
  static constexpr size_t kSlots = 1024;  // four times kMaxColors; a power of two
  std::array<Slot, kSlots> slots_{};
  std::vector<uint32_t> colors_;  // in order of their indices
  bool overflow_ = false;         // more than kMaxColors were added
};

// A histogram bin of colours that agree in their top 5 bits a channel: the
// population of the median cut when a frame has many colours. Its sums keep
// the palette at full precision.
struct Bin {
  uint64_t count = 0;
  std::array<uint64_t, 3> sum{};  // red, green, blue
};

constexpr size_t kBins = 1 << 15;

size_t bin_of(uint32_t rgb) { return ((rgb >> 9) & 0x7c00) | ((rgb >> 6) & 0x3e0) | ((rgb >> 3) & 0x1f); }

// A non-empty bin as the median cut sees it.
struct Member {
  Rgb mean;  // the bin's mean colour
  uint32_t bin;
};

// A box of the median cut: a range of the member list.
struct Box {
  size_t begin;
  size_t end;
  double error;  // count-weighted squared distance of its members from their mean
  int axis;      // the channel with the widest spread
};

Box make_box(const std::vector<Member>& members, const std::vector<Bin>& bins, size_t begin, size_t end) {
  std::array<double, 3> sum{}, sum_sq{};
  double n = 0;
  for (size_t i = begin; i < end; ++i) {
    const auto w = static_cast<double>(bins[members[i].bin].count);
    n += w;
    for (int c = 0; c < 3; ++c) {
      sum[c] += w * members[i].mean[c];
      sum_sq[c] += w * members[i].mean[c] * members[i].mean[c];
    }
  }
  Box box{begin, end, 0, 0};
  double widest = -1;
  for (int c = 0; c < 3; ++c) {
    const double spread = sum_sq[c] - sum[c] * sum[c] / n;
    box.error += spread;
    if (spread > widest) {
      widest = spread;
      box.axis = c;
    }
  }
  if (end - begin < 2) box.error = 0;  // a single member cannot be split
  return box;
}

Rgb box_mean(const std::vector<Member>& members, const std::vector<Bin>& bins, const Box& box) {
  std::array<uint64_t, 3> sum{};
  uint64_t n = 0;
  for (size_t i = box.begin; i < box.end; ++i) {
    const Bin& b = bins[members[i].bin];
    n += b.count;
    for (int c = 0; c < 3; ++c) sum[c] += b.sum[c];
  }
  Rgb mean{};
  for (int c = 0; c < 3; ++c) mean[c] = static_cast<uint8_t>((sum[c] + n / 2) / n);
  return mean;
}

// Heckbert's median cut: splits the box with the largest error at the
// weighted median of its widest channel until there are `limit` boxes or no
// box holds two members; each box's mean colour is a palette entry.
std::vector<Rgb> median_cut(const std::vector<Bin>& bins, size_t limit) {
  std::vector<Member> members;
  for (uint32_t i = 0; i < bins.size(); ++i) {
    const Bin& b = bins[i];
    if (b.count == 0) continue;
    Rgb mean{};
    for (int c = 0; c < 3; ++c) mean[c] = static_cast<uint8_t>((b.sum[c] + b.count / 2) / b.count);
    members.push_back({mean, i});
  }
  std::vector<Box> boxes{make_box(members, bins, 0, members.size())};
  while (boxes.size() < limit) {
    auto worst = std::max_element(boxes.begin(), boxes.end(),
                                  [](const Box& a, const Box& b) { return a.error < b.error; });
    if (worst->error <= 0) break;
    const Box box = *worst;
    const int axis = box.axis;
    std::sort(members.begin() + box.begin, members.begin() + box.end,
              [axis](const Member& a, const Member& b) {
                return a.mean[axis] != b.mean[axis] ? a.mean[axis] < b.mean[axis] : a.bin < b.bin;
              });
    uint64_t total = 0;
    for (size_t i = box.begin; i < box.end; ++i) total += bins[members[i].bin].count;
    uint64_t running = 0;
    size_t split = box.end - 1;
    for (size_t i = box.begin; i < box.end; ++i) {
      running += bins[members[i].bin].count;
      if (running * 2 >= total) {
        split = i + 1;
        break;
      }
    }
    split = std::clamp(split, box.begin + 1, box.end - 1);
    *worst = make_box(members, bins, box.begin, split);
    boxes.push_back(make_box(members, bins, split, box.end));
  }
  std::vector<Rgb> palette;
  palette.reserve(boxes.size());
  for (const Box& box : boxes) palette.push_back(box_mean(members, bins, box));
  return palette;
}

// Finds the palette entry nearest to a colour (squared RGB distance). The
// entries are searched outwards from the colour's green value, stopping once
// the green difference alone exceeds the best distance found; a small
// direct-mapped cache remembers recent answers, as neighbouring pixels
// repeat colours.
class NearestEntry {
 public:
  explicit NearestEntry(std::vector<Rgb> palette) : palette_(std::move(palette)) {
    for (size_t i = 0; i < palette_.size(); ++i) by_green_.push_back(static_cast<uint8_t>(i));
    std::sort(by_green_.begin(), by_green_.end(),
              [&](uint8_t a, uint8_t b) { return palette_[a][1] < palette_[b][1]; });
    cache_.resize(kCacheSize);
  }

  uint8_t operator()(uint32_t rgb) {
    Cached& c = cache_[(rgb * 0x9E3779B1u) >> (32 - kCacheBits)];
    if (c.key != rgb + 1) c = Cached{rgb + 1, search(rgb_of(rgb))};
    return c.index;
  }

 private:
  uint8_t search(const Rgb& c) const {
    auto distance = [&](uint8_t i) {
      int d = 0;
      for (int k = 0; k < 3; ++k) d += (palette_[i][k] - c[k]) * (palette_[i][k] - c[k]);
      return d;
    };
    const auto start = std::lower_bound(by_green_.begin(), by_green_.end(), c[1],
                                        [&](uint8_t i, uint8_t g) { return palette_[i][1] < g; }) -
                       by_green_.begin();
    int best = std::numeric_limits<int>::max();
    uint8_t best_index = 0;
    auto consider = [&](ptrdiff_t at) {
      const uint8_t i = by_green_[static_cast<size_t>(at)];
      const int d = distance(i);
      if (d < best || (d == best && i < best_index)) {
        best = d;
        best_index = i;
      }
    };
    auto green_gap = [&](ptrdiff_t at) {
      const int g = palette_[by_green_[static_cast<size_t>(at)]][1] - c[1];
      return g * g;
    };
    const auto size = static_cast<ptrdiff_t>(by_green_.size());
    for (ptrdiff_t up = start, down = start - 1; up < size || down >= 0;) {
      if (up < size) {
        if (green_gap(up) > best) {
          up = size;
        } else {
          consider(up++);
        }
      }
      if (down >= 0) {
        if (green_gap(down) > best) {
          down = -1;
        } else {
          consider(down--);
        }
      }
    }
    return best_index;
  }

  static constexpr int kCacheBits = 16;
  static constexpr size_t kCacheSize = size_t{1} << kCacheBits;
  struct Cached {
    uint32_t key = 0;  // 0xRRGGBB + 1; 0 marks an empty entry
    uint8_t index = 0;
  };
  std::vector<Rgb> palette_;       // the opaque entries
  std::vector<uint8_t> by_green_;  // palette indices in order of green
  std::vector<Cached> cache_;
};

// A frame as palette indices.
struct IndexedFrame {
  std::vector<Rgb> palette;  // opaque colours; the transparent entry follows them
  int transparent = NO_TRANSPARENT_COLOR;
  std::vector<uint8_t> indices;  // one per pixel, rows packed
};

IndexedFrame index_frame(const GifFrame& frame) {
  const size_t pixels = size_t{frame.width} * frame.height;
  const uint8_t* px = frame.bgra.data();
  auto few = std::make_unique<FewColors>();
  std::vector<Bin> bins(kBins);
  bool any_transparent = false;
  for (size_t i = 0; i < pixels; ++i) {
    const uint8_t* p = px + 4 * i;
    if (p[3] == 0) {
      any_transparent = true;
      continue;
    }
    const uint32_t rgb = rgb_key(p);
    few->add(rgb);
    Bin& b = bins[bin_of(rgb)];
    b.count++;
    b.sum[0] += p[2];
    b.sum[1] += p[1];
    b.sum[2] += p[0];
  }

  IndexedFrame out;
  const size_t limit = any_transparent ? kMaxColors - 1 : kMaxColors;
  const bool exact = !few->overflow() && few->colors().size() <= limit;
  std::optional<NearestEntry> nearest;
  if (exact) {
    // Few enough colours: keep every one exactly.
    for (uint32_t rgb : few->colors()) out.palette.push_back(rgb_of(rgb));
  } else {
    out.palette = median_cut(bins, limit);
    nearest.emplace(out.palette);
  }
  if (any_transparent) {
    out.transparent = static_cast<int>(out.palette.size());
    out.palette.push_back(Rgb{0, 0, 0});
  }

  out.indices.resize(pixels);
  for (size_t i = 0; i < pixels; ++i) {
    const uint8_t* p = px + 4 * i;
    if (p[3] == 0) {
      out.indices[i] = static_cast<uint8_t>(out.transparent);
    } else {
      out.indices[i] = exact ? few->index_of(rgb_key(p)) : (*nearest)(rgb_key(p));
    }
  }
  return out;
}

// giflib's writer, closed however the encode ends.
class GifWriter {
 public:
  GifWriter() {
    int error = 0;
    gif_ = EGifOpen(&bytes_, &GifWriter::append, &error);
    if (gif_ == nullptr) error_ = error;
  }
  GifWriter(const GifWriter&) = delete;
  GifWriter& operator=(const GifWriter&) = delete;
  ~GifWriter() {
    if (gif_ != nullptr) EGifCloseFile(gif_, nullptr);
  }

  GifFileType* get() { return gif_; }
  std::string error_text() const {
    const char* text = GifErrorString(gif_ != nullptr ? gif_->Error : error_);
    return text != nullptr ? text : "GIF encoding failed";
  }

  // Writes the trailer; returns whether it worked.
  bool close() {
    int error = 0;
    const bool ok = EGifCloseFile(gif_, &error) == GIF_OK;
    gif_ = nullptr;
    if (!ok) error_ = error;
    return ok;
  }
  std::string take() { return std::move(bytes_); }

 private:
  static int append(GifFileType* gif, const GifByteType* data, int length) {
    static_cast<std::string*>(gif->UserData)->append(reinterpret_cast<const char*>(data), length);
    return length;
  }

  GifFileType* gif_ = nullptr;
  std::string bytes_;  // the file written so far
  int error_ = 0;      // giflib's error code when there is no handle to hold it
};

bool put_loop_forever(GifFileType* gif) {
  static const GifByteType kName[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
  // Sub-block 1: loop count (little-endian), 0 = for ever.
  static const GifByteType kLoop[] = {1, 0, 0};
  return EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) == GIF_OK &&
         EGifPutExtensionBlock(gif, sizeof kName, kName) == GIF_OK &&
         EGifPutExtensionBlock(gif, sizeof kLoop, kLoop) == GIF_OK && EGifPutExtensionTrailer(gif) == GIF_OK;
}

bool put_frame(GifFileType* gif, const GifFrame& frame, const IndexedFrame& indexed, uint16_t delay) {
  GraphicsControlBlock control{};
  control.DisposalMode = DISPOSE_BACKGROUND;
  control.UserInputFlag = false;
  control.DelayTime = delay;
  control.TransparentColor = indexed.transparent;
  GifByteType extension[4];
  const size_t length = EGifGCBToExtension(&control, extension);
  if (EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), extension) != GIF_OK) {
    return false;
  }

  // Palettes come in powers of two; the unused tail stays black.
  int size = 2;
  while (static_cast<size_t>(size) < indexed.palette.size()) size *= 2;
  ColorMapObject* map = GifMakeMapObject(size, nullptr);
  if (map == nullptr) return false;
  for (size_t i = 0; i < indexed.palette.size(); ++i) {
    map->Colors[i] = GifColorType{indexed.palette[i][0], indexed.palette[i][1], indexed.palette[i][2]};
  }
  bool ok = EGifPutImageDesc(gif, 0, 0, static_cast<int>(frame.width), static_cast<int>(frame.height), false,
                             map) == GIF_OK;
  GifFreeMapObject(map);
  for (uint32_t y = 0; ok && y < frame.height; ++y) {
    auto* row = const_cast<GifPixelType*>(indexed.indices.data() + size_t{y} * frame.width);
    ok = EGifPutLine(gif, row, static_cast<int>(frame.width)) == GIF_OK;
  }
  return ok;
}

// Checks a frame's buffer and sides; returns the error text or empty.
std::string check_frame(const GifFrame& frame) {
  const uint64_t needed = uint64_t{frame.width} * frame.height;
  if (frame.width == 0 || frame.height == 0 || needed > std::numeric_limits<uint64_t>::max() / 4 ||
      frame.bgra.size() < needed * 4) {
    return "gif frame";
  }
  if (frame.width > kMaxSide || frame.height > kMaxSide) return "GIF frames are at most 65535 pixels a side";
  return {};
}

}  // namespace

uint16_t gif_delay_centiseconds(uint32_t delay_ms) {
  if (delay_ms >= 655360) return 65535;
  return static_cast<uint16_t>(std::max<uint32_t>(delay_ms, 20) / 10);
}

namespace {

std::expected<std::string, std::string> encode_frames(std::span<const GifFrame> frames, uint32_t delay_ms) {
  if (frames.empty()) return std::unexpected(std::string("gif needs frames"));
  const uint16_t delay = gif_delay_centiseconds(delay_ms);
  // A first frame too large for the screen descriptor fails in the loop below.
  const int screen_w = static_cast<int>(std::min(frames[0].width, kMaxSide));
  const int screen_h = static_cast<int>(std::min(frames[0].height, kMaxSide));

  GifWriter writer;
  GifFileType* gif = writer.get();
  if (gif == nullptr) return std::unexpected(writer.error_text());
  EGifSetGifVersion(gif, true);
  // No global palette: every frame carries its own.
  if (EGifPutScreenDesc(gif, screen_w, screen_h, 8, 0, nullptr) != GIF_OK || !put_loop_forever(gif)) {
    return std::unexpected(writer.error_text());
  }
  for (const GifFrame& frame : frames) {
    if (std::string error = check_frame(frame); !error.empty()) return std::unexpected(error);
    const IndexedFrame indexed = index_frame(frame);
    if (!put_frame(gif, frame, indexed, delay)) return std::unexpected(writer.error_text());
  }
  if (!writer.close()) return std::unexpected(writer.error_text());
  return writer.take();
}

}  // namespace

std::expected<std::string, std::string> encode_compare_gif_bytes(std::span<const GifFrame> frames,
                                                                 uint32_t delay_ms) {
  try {
    return encode_frames(frames, delay_ms);
  } catch (const std::exception& e) {  // out of memory for a frame's indices or colours
    return std::unexpected(std::string(e.what()));
  }
}

std::expected<void, std::string> encode_compare_gif(const std::filesystem::path& path,
                                                    std::span<const GifFrame> frames, uint32_t delay_ms) {
  auto bytes = encode_compare_gif_bytes(frames, delay_ms);
  if (!bytes) return std::unexpected(bytes.error());
  if (std::error_code ec = orvel_core::files::write_atomic(path, *bytes, 0666)) {
    return std::unexpected(ec.message());
  }
  return {};
}

}  // namespace orvel_app::shot_image_overlay
