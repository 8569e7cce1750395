#include "base/text.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>

#include "base/utf8.hpp"

namespace orvel_base::text {
namespace {

struct Decoded {
  char32_t cp;
  size_t len;
};

std::optional<Decoded> decode_front(std::string_view s) {
  const auto cp = orvel_base::utf8::decode_front(s);
  if (!cp) return std::nullopt;
  return Decoded{cp->value, cp->length};
}

// The code point that ends `s`, found by stepping back over continuation bytes.
std::optional<Decoded> decode_back(std::string_view s) {
  size_t start = s.size();
  for (size_t steps = 0; start > 0 && steps < 4; ++steps) {
    --start;
    if ((static_cast<uint8_t>(s[start]) & 0xC0) != 0x80) break;
  }
  auto d = decode_front(s.substr(start));
  if (!d || start + d->len != s.size()) return std::nullopt;
  return d;
}

}  // namespace

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool is_blank(std::string_view s) { return trim_unicode(s).empty(); }

bool is_valid_utf8(std::string_view s) { return orvel_base::utf8::is_valid(s); }

std::string_view trim_unicode(std::string_view s) {
  while (true) {
    auto d = decode_front(s);
    if (!d || !is_white_space(d->cp)) break;
    s.remove_prefix(d->len);
  }
  while (true) {
    auto d = decode_back(s);
    if (!d || !is_white_space(d->cp)) break;
    s.remove_suffix(d->len);
  }
  return s;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

namespace {

void append_code_escape(std::string& out, uint32_t code) {
  char hex[8];
  out += "\\u{";
  out.append(hex, std::to_chars(hex, hex + sizeof hex, code, 16).ptr);
  out += '}';
}

}  // namespace

std::string debug_quoted(std::string_view s) {
  constexpr char kHexDigits[] = "0123456789abcdef";
  std::string out = "\"";
  while (!s.empty()) {
    const auto d = decode_front(s);
    if (!d) {
      const auto b = static_cast<uint8_t>(s[0]);
      out += "\\x";
      out += kHexDigits[b >> 4];
      out += kHexDigits[b & 15];
      s.remove_prefix(1);
      continue;
    }
    switch (d->cp) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case 0:
        out += "\\0";
        break;
      default:
        if (d->cp < 0x20 || (d->cp >= 0x7F && d->cp <= 0x9F) || d->cp == 0x2028 || d->cp == 0x2029)
          append_code_escape(out, d->cp);
        else
          out.append(s.substr(0, d->len));
    }
    s.remove_prefix(d->len);
  }
  out += '"';
  return out;
}

std::vector<std::string_view> chord_words(std::string_view chord) {
  std::vector<std::string_view> words;
  size_t start = 0;
  while (start <= chord.size()) {
    if (start < chord.size() && chord[start] == '-') {
      words.push_back(chord.substr(start, 1));
      if (start + 1 == chord.size()) break;
      // The "-" after it separates; anything else begins the next word
      // rather than being lost.
      start += chord[start + 1] == '-' ? 2 : 1;
      continue;
    }
    const size_t end = std::min(chord.find('-', start), chord.size());
    words.push_back(chord.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

}  // namespace orvel_base::text
