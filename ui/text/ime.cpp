#include "ui/text/ime.hpp"

#include <algorithm>

namespace orvel_ui::ime {
namespace {

std::size_t utf16_units(char32_t c) { return c > 0xFFFF ? 2 : 1; }

// UTF-16 units of the characters whose first byte lies before `byte`.
std::size_t utf16_before(std::string_view text, std::size_t byte) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < text.size() && i < byte;) {
    const utf8::Char ch = utf8::decode(text, i);
    units += utf16_units(ch.value);
    i += ch.size;
  }
  return units;
}

// Bytes of the characters passed before the UTF-16 count reaches `units`.
std::size_t bytes_before(std::string_view text, std::size_t units) {
  std::size_t i = 0, count = 0;
  while (i < text.size() && count < units) {
    const utf8::Char ch = utf8::decode(text, i);
    count += utf16_units(ch.value);
    i += ch.size;
  }
  return i;
}

}  // namespace

std::size_t utf16_length(std::string_view text) { return utf16_before(text, text.size()); }

Utf16Range bytes_to_utf16_range(std::string_view text, ByteRange range) {
  if (text.empty()) return {0, 0};
  return {utf16_before(text, range.start), utf16_before(text, range.end)};
}

ByteRange utf16_range_to_bytes(std::string_view text, Utf16Range range) {
  if (text.empty()) return {0, 0};
  return {bytes_before(text, range.start), bytes_before(text, range.end)};
}

Utf16Selection selection(std::string_view text, std::size_t anchor, std::size_t head) {
  const std::size_t n = utf8::count(text);
  const std::size_t a = std::min(anchor, n), h = std::min(head, n);
  const std::size_t lo = utf16_before(text, utf8::byte_of(text, std::min(a, h)));
  const std::size_t hi = utf16_before(text, utf8::byte_of(text, std::max(a, h)));
  return {{lo, hi}, h < a};
}

ReplaceResult apply_replace(std::string& text, std::optional<Utf16Range> range,
                            std::optional<ByteRange> marked, std::size_t anchor, std::size_t head,
                            std::string_view insert, bool mark, std::size_t max_chars) {
  const std::size_t n = utf8::count(text);
  const std::size_t a = std::min(anchor, n), h = std::min(head, n);
  ByteRange r;
  if (range) {
    r = utf16_range_to_bytes(text, *range);
    r.start = std::min(r.start, text.size());
  } else if (a != h) {
    r = {utf8::byte_of(text, std::min(a, h)), utf8::byte_of(text, std::max(a, h))};
  } else if (marked) {
    r.start = std::min(marked->start, text.size());
    r.end = std::max(std::min(marked->end, text.size()), r.start);
  } else {
    const std::size_t caret = utf8::byte_of(text, h);
    r = {caret, caret};
  }
  r.start = utf8::floor_boundary(text, r.start);
  r.end = std::max(utf8::floor_boundary(text, std::min(r.end, text.size())), r.start);

  const std::size_t before = utf8::chars_before(text, r.start);
  const std::size_t after = utf8::count(std::string_view(text).substr(r.end));
  const std::size_t kept = before + after;
  const std::size_t budget = max_chars > kept ? max_chars - kept : 0;
  const std::size_t take = utf8::byte_of(insert, budget);
  const std::size_t inserted = utf8::count(insert.substr(0, take));
  text.replace(r.start, r.end - r.start, insert.substr(0, take));

  ReplaceResult out;
  out.anchor = out.head = before + inserted;
  if (mark && take > 0) out.marked = ByteRange{r.start, r.start + take};
  return out;
}

bool is_text_control_key(std::string_view key, bool command, bool control) {
  if (command || control) return true;
  static constexpr std::string_view kKeys[] = {"up",     "down",   "left",     "right",    "home",
                                               "end",    "pageup", "pagedown", "tab",      "enter",
                                               "return", "escape", "delete",   "backspace"};
  return std::find(std::begin(kKeys), std::end(kKeys), key) != std::end(kKeys);
}

}  // namespace orvel_ui::ime
