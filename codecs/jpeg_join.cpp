#include "codecs/jpeg_join.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "codecs/parallel.hpp"

namespace orvel_codecs {

namespace {

constexpr uint16_t kSoi = 0xFFD8, kEoi = 0xFFD9, kSof0 = 0xFFC0, kDht = 0xFFC4, kDri = 0xFFDD, kSos = 0xFFDA;
constexpr uint32_t kBlock = 8;
// Two classes (DC, AC) of four table slots each.
constexpr int kSlots = 8;

uint16_t be16(std::string_view s, size_t at) {
  return static_cast<uint16_t>((static_cast<uint8_t>(s[at]) << 8) | static_cast<uint8_t>(s[at + 1]));
}

// A Huffman table as a file states it: how many codes of each length 1-16
// (bits[0] unused), then the symbols in code order.
struct Table {
  std::array<uint8_t, 17> bits{};
  std::array<uint8_t, 256> values{};
  int count = 0;
  bool present = false;
};

struct ScanComponent {
  int dc = 0;  // table slot of the DC table, 0-3
  int ac = 0;  // table slot of the AC table, 4-7
};

// A band's file, split where joining needs it.
struct Layout {
  size_t sof = 0;       // the frame header's marker
  size_t sos = 0;       // the scan header's marker
  size_t data = 0;      // first byte of entropy-coded data
  size_t data_end = 0;  // the end marker
  uint32_t width = 0, height = 0;
  std::vector<ScanComponent> scan;
  std::array<Table, kSlots> tables{};
};

bool read_tables(std::string_view seg, std::array<Table, kSlots>& tables) {
  size_t at = 0;
  while (at < seg.size()) {
    const uint8_t tc_th = static_cast<uint8_t>(seg[at]);
    const int tc = tc_th >> 4, th = tc_th & 15;
    if (tc > 1 || th > 3 || at + 17 > seg.size()) return false;
    Table& t = tables[static_cast<size_t>(tc * 4 + th)];
    t = Table{};
    t.present = true;
    for (int l = 1; l <= 16; ++l) {
      t.bits[static_cast<size_t>(l)] = static_cast<uint8_t>(seg[at + static_cast<size_t>(l)]);
      t.count += t.bits[static_cast<size_t>(l)];
    }
    at += 17;
    if (t.count > 256 || at + static_cast<size_t>(t.count) > seg.size()) return false;
    for (int i = 0; i < t.count; ++i)
      t.values[static_cast<size_t>(i)] = static_cast<uint8_t>(seg[at + static_cast<size_t>(i)]);
    at += static_cast<size_t>(t.count);
  }
  return true;
}

// Walks a baseline JPEG with one interleaved scan, every component sampled
// 1x1; nothing for any other layout.
std::optional<Layout> read_layout(std::string_view jpeg) {
  if (jpeg.size() < 4 || be16(jpeg, 0) != kSoi || be16(jpeg, jpeg.size() - 2) != kEoi) return std::nullopt;
  Layout l;
  std::vector<uint8_t> frame_ids;
  size_t at = 2;
  while (at + 4 <= jpeg.size()) {
    const uint16_t marker = be16(jpeg, at);
    const size_t length = be16(jpeg, at + 2);
    if ((marker & 0xFF00) != 0xFF00 || length < 2 || at + 2 + length > jpeg.size()) return std::nullopt;
    const std::string_view seg = jpeg.substr(at + 4, length - 2);
    if (marker == kDri ||
        (marker >= 0xFFC1 && marker <= 0xFFCF && marker != kDht && marker != 0xFFC8 && marker != 0xFFCC)) {
      return std::nullopt;  // restart intervals or a frame type of its own
    }
    if (marker == kSof0) {
      if (seg.size() < 6 || seg[0] != 8) return std::nullopt;
      l.sof = at;
      l.height = be16(seg, 1);
      l.width = be16(seg, 3);
      const size_t n = static_cast<uint8_t>(seg[5]);
      if ((n != 1 && n != 3) || seg.size() != 6 + 3 * n) return std::nullopt;
      for (size_t i = 0; i < n; ++i) {
        if (static_cast<uint8_t>(seg[6 + 3 * i + 1]) != 0x11) return std::nullopt;
        frame_ids.push_back(static_cast<uint8_t>(seg[6 + 3 * i]));
      }
    }
    if (marker == kDht && !read_tables(seg, l.tables)) return std::nullopt;
    if (marker == kSos) {
      if (frame_ids.empty() || seg.empty()) return std::nullopt;
      const size_t n = static_cast<uint8_t>(seg[0]);
      if (n != frame_ids.size() || seg.size() != 1 + 2 * n + 3) return std::nullopt;
      for (size_t i = 0; i < n; ++i) {
        const uint8_t t = static_cast<uint8_t>(seg[1 + 2 * i + 1]);
        const ScanComponent c{t >> 4, 4 + (t & 15)};
        if ((t >> 4) > 3 || (t & 15) > 3 || !l.tables[static_cast<size_t>(c.dc)].present ||
            !l.tables[static_cast<size_t>(c.ac)].present)
          return std::nullopt;
        l.scan.push_back(c);
      }
      // Spectral selection 0-63, no successive approximation.
      if (seg[1 + 2 * n] != 0 || seg[2 + 2 * n] != 63 || seg[3 + 2 * n] != 0) return std::nullopt;
      l.sos = at;
      l.data = at + 2 + length;
      l.data_end = jpeg.size() - 2;
      if (l.data > l.data_end || l.width == 0 || l.height == 0) return std::nullopt;
      return l;
    }
    at += 2 + length;
  }
  return std::nullopt;
}

// Canonical decoding of one table: a look-up of the first kLook bits, and
// the longest code of each length for the rest.
class Decoder {
 public:
  static constexpr int kLook = 9;

  explicit Decoder(const Table& t) : values_(t.values) {
    int code = 0, k = 0;
    for (int len = 1; len <= 16; ++len) {
      const int n = t.bits[static_cast<size_t>(len)];
      offset_[len] = k - code;
      for (int i = 0; i < n; ++i, ++code, ++k) {
        if (len <= kLook) {
          const int shift = kLook - len;
          for (int fill = 0; fill < (1 << shift); ++fill)
            look_[static_cast<size_t>((code << shift) | fill)] =
                static_cast<uint16_t>((len << 8) | t.values[static_cast<size_t>(k)]);
        }
      }
      maxcode_[len] = n > 0 ? code - 1 : -1;
      code <<= 1;
    }
  }

  // The symbol at the reader, or -1 for bits no code starts with; the
  // reader holds at least 16 bits.
  template <class Reader>
  [[gnu::always_inline]] int decode(Reader& r) const {
    const uint16_t hit = look_[r.peek(kLook)];
    if (hit != 0) {
      r.skip(hit >> 8);
      return hit & 0xFF;
    }
    for (int len = kLook + 1; len <= 16; ++len) {
      const int code = static_cast<int>(r.peek(len));
      if (code <= maxcode_[len]) {
        r.skip(len);
        return values_[static_cast<size_t>(code + offset_[len])];
      }
    }
    return -1;
  }

 private:
  std::array<uint16_t, 1 << kLook> look_{};
  std::array<int, 17> maxcode_{};
  std::array<int, 17> offset_{};
  std::array<uint8_t, 256> values_;
};

// Reads entropy-coded bits, dropping the zero byte stuffed after each 0xFF.
// Past the end it reads ones, as the padding is; `overran` then tells
// whether any of them was taken. Everything is inlined so that its state
// stays in registers: the loops over a band's symbols are the join's cost.
class BitReader {
 public:
  BitReader(const uint8_t* p, const uint8_t* end) : p_(p), end_(end) {}

  // At least `n` (up to 57) bits are at hand after this.
  [[gnu::always_inline]] void need(int n) {
    if (have_ < n) fill();
  }
  [[gnu::always_inline]] uint32_t peek(int n) const { return static_cast<uint32_t>(acc_ >> (64 - n)); }
  [[gnu::always_inline]] void skip(int n) {
    acc_ <<= n;
    have_ -= n;
  }
  [[gnu::always_inline]] uint32_t take(int n) {
    if (n == 0) return 0;
    const uint32_t v = peek(n);
    skip(n);
    return v;
  }
  bool bad() const { return bad_; }
  bool overran() const { return have_ < padding_bits_; }

 private:
  [[gnu::always_inline]] void fill() {
    // Eight bytes at once when none of them is 0xFF.
    if (end_ - p_ >= 8) {
      uint64_t word;
      std::memcpy(&word, p_, sizeof word);
      word = __builtin_bswap64(word);
      const uint64_t inverted = ~word;
      if (((inverted - 0x0101010101010101ULL) & ~inverted & 0x8080808080808080ULL) == 0) {
        const int bytes = (64 - have_) >> 3;
        const uint64_t whole = bytes == 8 ? word : (word >> (64 - 8 * bytes)) << (64 - 8 * bytes);
        acc_ |= whole >> have_;
        have_ += 8 * bytes;
        p_ += bytes;
        return;
      }
    }
    while (have_ <= 56) {
      uint8_t b = 0xFF;
      if (p_ < end_) {
        b = *p_++;
        if (b == 0xFF) {
          if (p_ < end_ && *p_ == 0) {
            ++p_;
          } else {
            bad_ = true;  // a marker inside a band's data
          }
        }
      } else {
        padding_bits_ += 8;
      }
      acc_ |= uint64_t{b} << (56 - have_);
      have_ += 8;
    }
  }

  const uint8_t* p_;
  const uint8_t* end_;
  uint64_t acc_ = 0;
  int have_ = 0;
  int padding_bits_ = 0;
  bool bad_ = false;
};

using Counts = std::array<std::array<uint32_t, 256>, kSlots>;

// A decoded symbol as one word: its table slot and symbol (slot * 256 +
// symbol, the top bits), its extra bit count and its extra bits (up to 11).
constexpr int kSymbolShift = 16;
constexpr int kBitsShift = 12;
constexpr uint32_t kExtraMask = (1u << 11) - 1;
[[gnu::always_inline]] inline uint32_t pack_symbol(int slot, int symbol, int bits, uint32_t extra) {
  return (static_cast<uint32_t>(slot * 256 + symbol) << kSymbolShift) |
         (static_cast<uint32_t>(bits) << kBitsShift) | extra;
}

// Hands each symbol of a band's data to `sink(slot, symbol, extra bit
// count, extra bits)` in order; false when the data does not decode to
// exactly the band's blocks.
template <class Sink>
bool for_each_symbol(std::string_view jpeg, const Layout& l, Sink&& sink) {
  std::array<std::optional<Decoder>, kSlots> decoders;
  for (const ScanComponent& c : l.scan) {
    for (int slot : {c.dc, c.ac}) {
      if (!decoders[static_cast<size_t>(slot)])
        decoders[static_cast<size_t>(slot)].emplace(l.tables[static_cast<size_t>(slot)]);
    }
  }
  const auto* data = reinterpret_cast<const uint8_t*>(jpeg.data());
  BitReader r(data + l.data, data + l.data_end);
  const size_t mcus = size_t{(l.width + kBlock - 1) / kBlock} * ((l.height + kBlock - 1) / kBlock);
  for (size_t m = 0; m < mcus; ++m) {
    for (const ScanComponent& c : l.scan) {
      // A code (16 bits at most) and its extra bits (11) at hand at once.
      r.need(27);
      const int dc = decoders[static_cast<size_t>(c.dc)]->decode(r);
      if (dc < 0 || dc > 11) return false;
      sink(c.dc, dc, dc, r.take(dc));
      const Decoder& ac = *decoders[static_cast<size_t>(c.ac)];
      for (int k = 1; k < 64;) {
        r.need(26);
        const int rs = ac.decode(r);
        if (rs < 0) return false;
        const int run = rs >> 4, size = rs & 15;
        if (size > 10) return false;
        sink(c.ac, rs, size, r.take(size));
        if (size == 0 && run != 15) break;  // end of block
        k += run + 1;
        if (k > 64) return false;
      }
    }
    if (r.bad()) return false;
  }
  return !r.bad() && !r.overran();
}

// The optimal code lengths for `freq`, limited to 16 bits with the all-ones
// code left unused (the JPEG standard's K.2 procedure).
Table fit(const std::array<uint32_t, 256>& counts) {
  std::array<uint64_t, 257> freq{};
  std::copy(counts.begin(), counts.end(), freq.begin());
  freq[256] = 1;  // holds the all-ones code out
  std::array<int, 257> size{};
  std::array<int, 257> next{};
  next.fill(-1);
  for (;;) {
    int c1 = -1, c2 = -1;
    for (int i = 0; i <= 256; ++i) {  // the least frequent, the higher symbol on a tie
      if (freq[static_cast<size_t>(i)] != 0 &&
          (c1 < 0 || freq[static_cast<size_t>(i)] <= freq[static_cast<size_t>(c1)]))
        c1 = i;
    }
    for (int i = 0; i <= 256; ++i) {
      if (i != c1 && freq[static_cast<size_t>(i)] != 0 &&
          (c2 < 0 || freq[static_cast<size_t>(i)] <= freq[static_cast<size_t>(c2)]))
        c2 = i;
    }
    if (c2 < 0) break;
    freq[static_cast<size_t>(c1)] += freq[static_cast<size_t>(c2)];
    freq[static_cast<size_t>(c2)] = 0;
    for (int i = c1;; i = next[static_cast<size_t>(i)]) {
      ++size[static_cast<size_t>(i)];
      if (next[static_cast<size_t>(i)] < 0) {
        next[static_cast<size_t>(i)] = c2;
        break;
      }
    }
    for (int i = c2; i >= 0; i = next[static_cast<size_t>(i)]) ++size[static_cast<size_t>(i)];
  }
  std::array<int, 258> bits{};
  for (int s : size) {
    if (s > 0) ++bits[static_cast<size_t>(s)];
  }
  // Codes longer than 16 bits move up the tree in pairs.
  for (int i = 257; i > 16; --i) {
    while (bits[static_cast<size_t>(i)] > 0) {
      int j = i - 2;
      while (bits[static_cast<size_t>(j)] == 0) --j;
      bits[static_cast<size_t>(i)] -= 2;
      ++bits[static_cast<size_t>(i - 1)];
      bits[static_cast<size_t>(j + 1)] += 2;
      --bits[static_cast<size_t>(j)];
    }
  }
  int longest = 16;
  while (bits[static_cast<size_t>(longest)] == 0) --longest;
  --bits[static_cast<size_t>(longest)];  // the held-out code

  Table t;
  t.present = true;
  for (int l = 1; l <= 16; ++l)
    t.bits[static_cast<size_t>(l)] = static_cast<uint8_t>(bits[static_cast<size_t>(l)]);
  for (int len = 1; len <= 32; ++len) {
    for (int sym = 0; sym < 256; ++sym) {
      if (size[static_cast<size_t>(sym)] == len)
        t.values[static_cast<size_t>(t.count++)] = static_cast<uint8_t>(sym);
    }
  }
  return t;
}

// Writes bits most significant first, stuffing a zero byte after each 0xFF.
class BitWriter {
 public:
  explicit BitWriter(size_t expected) : out_(std::max<size_t>(expected, 64), '\0') {}

  [[gnu::always_inline]] void put(uint32_t bits, int n) {
    acc_ = (acc_ << n) | bits;
    have_ += n;
    if (have_ >= 32) emit32();
  }
  // Ends on a whole byte, filling with ones.
  std::string finish() {
    while (have_ >= 8) emit8();
    if (have_ > 0) {
      put((1u << (8 - have_)) - 1, 8 - have_);
      emit8();
    }
    out_.resize(used_);
    return std::move(out_);
  }

 private:
  [[gnu::always_inline]] void emit32() {
    if (used_ + 8 > out_.size()) out_.resize(out_.size() * 2);
    have_ -= 32;
    const uint32_t word = static_cast<uint32_t>(acc_ >> have_);
    const uint32_t inverted = ~word;
    if (((inverted - 0x01010101u) & ~inverted & 0x80808080u) == 0) {
      const uint32_t big = __builtin_bswap32(word);
      std::memcpy(out_.data() + used_, &big, sizeof big);
      used_ += 4;
      return;
    }
    for (int shift = 24; shift >= 0; shift -= 8) {
      const char b = static_cast<char>((word >> shift) & 0xFF);
      out_[used_++] = b;
      if (b == '\xFF') out_[used_++] = '\0';
    }
  }
  void emit8() {
    if (used_ + 2 > out_.size()) out_.resize(out_.size() * 2);
    have_ -= 8;
    const char b = static_cast<char>((acc_ >> have_) & 0xFF);
    out_[used_++] = b;
    if (b == '\xFF') out_[used_++] = '\0';
  }

  std::string out_;
  size_t used_ = 0;
  uint64_t acc_ = 0;
  int have_ = 0;
};

struct Codes {
  std::array<uint16_t, 256> code{};
  std::array<uint8_t, 256> length{};
};

Codes codes_of(const Table& t) {
  Codes c;
  int code = 0, k = 0;
  for (int len = 1; len <= 16; ++len) {
    for (int i = 0; i < t.bits[static_cast<size_t>(len)]; ++i, ++code, ++k) {
      c.code[t.values[static_cast<size_t>(k)]] = static_cast<uint16_t>(code);
      c.length[t.values[static_cast<size_t>(k)]] = static_cast<uint8_t>(len);
    }
    code <<= 1;
  }
  return c;
}

void append_be16(std::string& out, size_t v) {
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
  out.push_back(static_cast<char>(v & 0xFF));
}

std::string table_segment(const std::array<Table, kSlots>& tables) {
  std::string body;
  for (int slot = 0; slot < kSlots; ++slot) {
    const Table& t = tables[static_cast<size_t>(slot)];
    if (!t.present) continue;
    body.push_back(static_cast<char>(((slot / 4) << 4) | (slot % 4)));
    for (int l = 1; l <= 16; ++l) body.push_back(static_cast<char>(t.bits[static_cast<size_t>(l)]));
    body.append(reinterpret_cast<const char*>(t.values.data()), static_cast<size_t>(t.count));
  }
  std::string seg = "\xFF\xC4";
  append_be16(seg, body.size() + 2);
  return seg + body;
}

// Whether every band is written with the first band's headers, its height
// aside, and fills whole restart intervals but the last.
bool alike(const std::vector<std::string>& bands, const std::vector<Layout>& layouts, uint32_t interval) {
  const Layout& head = layouts.front();
  const std::string_view first = bands.front();
  for (size_t i = 0; i < bands.size(); ++i) {
    const Layout& l = layouts[i];
    const std::string_view other = bands[i];
    if (l.sof != head.sof || l.data != head.data || l.width != head.width ||
        other.substr(0, head.sof + 5) != first.substr(0, head.sof + 5) ||
        other.substr(head.sof + 7, head.data - head.sof - 7) !=
            first.substr(head.sof + 7, head.data - head.sof - 7))
      return false;
    const uint32_t mcus = ((l.width + kBlock - 1) / kBlock) * ((l.height + kBlock - 1) / kBlock);
    if (i + 1 < bands.size() && (l.height % kBlock != 0 || mcus != interval)) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> join_jpeg_bands(const std::vector<std::string>& bands, uint32_t height,
                                           uint32_t interval, size_t threads) {
  if (bands.empty() || height > 0xFFFF || interval > 0xFFFF || (bands.size() > 1 && interval == 0))
    return std::nullopt;
  std::vector<Layout> layouts;
  layouts.reserve(bands.size());
  for (const std::string& band : bands) {
    auto l = read_layout(band);
    if (!l) return std::nullopt;
    layouts.push_back(std::move(*l));
  }
  if (!alike(bands, layouts, interval)) return std::nullopt;

  // One decode of each band: its symbols counted and kept, packed, for the
  // coding with the fitted tables. Reading the packed symbols back costs a
  // fraction of decoding the band's bits a second time.
  std::vector<Counts> counts(bands.size());
  std::vector<std::vector<uint32_t>> symbols(bands.size());
  std::vector<char> decoded(bands.size(), 0);
  parallel_for(bands.size(), threads, [&](size_t i) {
    Counts& n = counts[i];
    std::vector<uint32_t>& kept = symbols[i];
    // About two symbols a byte of a screenshot's data; more only grows it.
    kept.reserve((layouts[i].data_end - layouts[i].data) * 2 + 64);
    decoded[i] =
        for_each_symbol(bands[i], layouts[i], [&n, &kept](int slot, int symbol, int bits, uint32_t extra) {
          ++n[static_cast<size_t>(slot)][static_cast<size_t>(symbol)];
          kept.push_back(pack_symbol(slot, symbol, bits, extra));
        });
  });
  if (std::find(decoded.begin(), decoded.end(), 0) != decoded.end()) return std::nullopt;

  std::array<Table, kSlots> tables{};
  std::array<Codes, kSlots> codes{};
  for (int slot = 0; slot < kSlots; ++slot) {
    std::array<uint32_t, 256> total{};
    bool used = false;
    for (const Counts& c : counts) {
      for (size_t s = 0; s < 256; ++s) {
        total[s] += c[static_cast<size_t>(slot)][s];
        used = used || c[static_cast<size_t>(slot)][s] != 0;
      }
    }
    if (!used) continue;
    tables[static_cast<size_t>(slot)] = fit(total);
    codes[static_cast<size_t>(slot)] = codes_of(tables[static_cast<size_t>(slot)]);
  }
  // Each symbol's code and its extra bits as one word: the coding below is
  // then a look-up and a put a symbol.
  std::vector<uint32_t> code_word(kSlots * 256), code_length(kSlots * 256);
  for (int slot = 0; slot < kSlots; ++slot) {
    for (int sym = 0; sym < 256; ++sym) {
      const size_t at = static_cast<size_t>(slot * 256 + sym);
      code_word[at] = codes[static_cast<size_t>(slot)].code[static_cast<size_t>(sym)];
      code_length[at] = codes[static_cast<size_t>(slot)].length[static_cast<size_t>(sym)];
    }
  }

  // Fitted tables code no band longer than the standard ones did, bar a
  // few bytes; the writer grows past that if it must.
  std::vector<std::string> data(bands.size());
  parallel_for(bands.size(), threads, [&](size_t i) {
    BitWriter w(layouts[i].data_end - layouts[i].data + 64);
    for (const uint32_t packed : symbols[i]) {
      const size_t at = packed >> kSymbolShift;
      const int extra_bits = static_cast<int>((packed >> kBitsShift) & 15);
      // A code and its extra bits in one go: 27 bits at most.
      w.put((code_word[at] << extra_bits) | (packed & kExtraMask),
            static_cast<int>(code_length[at]) + extra_bits);
    }
    std::vector<uint32_t>().swap(symbols[i]);
    data[i] = w.finish();
  });

  const Layout& head = layouts.front();
  const std::string_view first = bands.front();
  std::string out;
  size_t total = head.data + 1024;
  for (const std::string& d : data) total += d.size() + 2;
  out.reserve(total);
  out.append(first.substr(0, 2));
  for (size_t at = 2; at < head.sos;) {
    const size_t length = be16(first, at + 2);
    if (be16(first, at) != kDht) out.append(first.substr(at, 2 + length));
    if (at == head.sof) {
      const size_t h = out.size() - (2 + length) + 5;  // marker, length, precision
      out[h] = static_cast<char>(height >> 8);
      out[h + 1] = static_cast<char>(height & 0xFF);
    }
    at += 2 + length;
  }
  if (bands.size() > 1) {
    out.append("\xFF\xDD\x00\x04", 4);
    append_be16(out, interval);
  }
  out.append(table_segment(tables));
  out.append(first.substr(head.sos, head.data - head.sos));
  for (size_t i = 0; i < data.size(); ++i) {
    out.append(data[i]);
    if (i + 1 < data.size()) {
      out.push_back('\xFF');
      out.push_back(static_cast<char>(0xD0 + i % 8));
    }
  }
  out.append("\xFF\xD9", 2);
  return out;
}

}  // namespace orvel_codecs
