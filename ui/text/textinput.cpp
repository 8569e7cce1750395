#include "ui/text/textinput.hpp"

#include <unicode/uchar.h>

#include <QtCore/QMimeData>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <algorithm>
#include <vector>

namespace orvel_ui {
namespace utf8 {

Char decode(std::string_view text, std::size_t byte) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[byte + k]); };
  const std::size_t left = text.size() - byte;
  const unsigned char c = b(0);
  if (c < 0x80) return {c, 1};
  std::size_t size = 0;
  char32_t value = 0, min = 0;
  if (c >= 0xC2 && c <= 0xDF) {
    size = 2, value = c & 0x1F, min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    size = 3, value = c & 0x0F, min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    size = 4, value = c & 0x07, min = 0x10000;
  } else {
    return {0xFFFD, 1};
  }
  if (left < size) return {0xFFFD, 1};
  for (std::size_t k = 1; k < size; ++k) {
    if ((b(k) & 0xC0) != 0x80) return {0xFFFD, 1};
    value = (value << 6) | (b(k) & 0x3F);
  }
  if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return {0xFFFD, 1};
  return {value, size};
}

std::size_t count(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); ++n) {
    // ASCII runs are the common case in field texts.
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
    } else {
      i += decode(text, i).size;
    }
  }
  return n;
}

std::size_t byte_of(std::string_view text, std::size_t chars) {
  std::size_t i = 0;
  for (std::size_t n = 0; n < chars && i < text.size(); ++n) i += decode(text, i).size;
  return i;
}

std::size_t chars_before(std::string_view text, std::size_t byte) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size() && i < byte; ++n) i += decode(text, i).size;
  return n;
}

bool is_boundary(std::string_view text, std::size_t byte) {
  if (byte > text.size()) return false;
  return floor_boundary(text, byte) == byte;
}

std::size_t floor_boundary(std::string_view text, std::size_t byte) {
  byte = std::min(byte, text.size());
  std::size_t i = 0;
  while (i < byte) {
    std::size_t next = i + decode(text, i).size;
    if (next > byte) break;
    i = next;
  }
  return i;
}

}  // namespace utf8

InputSel InputSel::all(std::string_view text) { return {0, utf8::count(text)}; }

namespace textinput {
namespace {

struct Clamped {
  std::size_t n, a, h;
  std::size_t lo() const { return std::min(a, h); }
  std::size_t hi() const { return std::max(a, h); }
};

Clamped clamp(std::string_view text, std::size_t anchor, std::size_t head) {
  const std::size_t n = utf8::count(text);
  return {n, std::min(anchor, n), std::min(head, n)};
}

}  // namespace

std::string_view char_slice(std::string_view text, std::size_t from, std::size_t to) {
  const std::size_t start = utf8::byte_of(text, from);
  const std::size_t end = utf8::byte_of(text, std::max(from, to));
  return text.substr(start, end - start);
}

void move_caret(std::string_view text, InputSel& sel, CaretMotion motion, bool extend) {
  const Clamped c = clamp(text, sel.anchor, sel.head);
  std::size_t p = c.h;
  switch (motion) {
    case CaretMotion::Left:
      // Collapsing a selection stops at its edge rather than one further.
      p = (!extend && c.a != c.h) ? c.lo() : (c.h == 0 ? 0 : c.h - 1);
      break;
    case CaretMotion::Right:
      p = (!extend && c.a != c.h) ? c.hi() : std::min(c.h + 1, c.n);
      break;
    case CaretMotion::Home:
      p = 0;
      break;
    case CaretMotion::End:
      p = c.n;
      break;
  }
  sel.head = p;
  sel.anchor = extend ? c.a : p;
}

std::optional<std::string> selected_text(std::string_view text, std::size_t anchor, std::size_t head) {
  const Clamped c = clamp(text, anchor, head);
  if (c.a == c.h) return std::nullopt;
  return std::string(char_slice(text, c.lo(), c.hi()));
}

bool copy_selection(std::string_view text, std::size_t anchor, std::size_t head) {
  auto selected = selected_text(text, anchor, head);
  if (!selected) return false;
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) return false;
  QGuiApplication::clipboard()->setText(
      QString::fromUtf8(selected->data(), static_cast<qsizetype>(selected->size())));
  return true;
}

std::optional<std::string> single_line(std::string_view text) {
  std::string out(text);
  for (char& ch : out) {
    if (ch == '\t' || ch == '\n' || ch == '\r') ch = ' ';
  }
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<std::string> clipboard_line() {
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) return std::nullopt;
  const QClipboard* clipboard = QGuiApplication::clipboard();
  const QMimeData* data = clipboard->mimeData();
  if (data == nullptr || !data->hasText()) return std::nullopt;
  return single_line(clipboard->text().toStdString());
}

void delete_forward(std::string& text, InputSel& sel) {
  const Clamped c = clamp(text, sel.anchor, sel.head);
  if (c.a != c.h) {
    replace_selection(text, sel, {}, kNoLimit);
    return;
  }
  if (c.h < c.n) {
    const std::size_t start = utf8::byte_of(text, c.h);
    text.erase(start, utf8::decode(text, start).size);
  }
  sel = {c.h, c.h};
}

void delete_backward(std::string& text, InputSel& sel) {
  const Clamped c = clamp(text, sel.anchor, sel.head);
  if (c.a != c.h) {
    replace_selection(text, sel, {}, kNoLimit);
    return;
  }
  if (c.h == 0) {
    sel = {0, 0};
    return;
  }
  const std::size_t start = utf8::byte_of(text, c.h - 1);
  text.erase(start, utf8::decode(text, start).size);
  sel = {c.h - 1, c.h - 1};
}

void replace_selection(std::string& text, InputSel& sel, std::string_view insert, std::size_t max_chars) {
  const Clamped c = clamp(text, sel.anchor, sel.head);
  const std::size_t s = c.lo(), e = c.hi();
  const std::size_t staying = c.n - (e - s);
  const std::size_t budget = max_chars > staying ? max_chars - staying : 0;
  const std::size_t take_bytes = utf8::byte_of(insert, budget);
  const std::size_t taken = utf8::count(insert.substr(0, take_bytes));
  const std::size_t start = utf8::byte_of(text, s);
  const std::size_t end = utf8::byte_of(text, e);
  text.replace(start, end - start, insert.substr(0, take_bytes));
  sel = {s + taken, s + taken};
}

bool is_word_char(char32_t c) {
  if (c == U'_') return true;
  if (c < 0x80) return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9');
  if (c < 0xAA) return false;
  const auto cp = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
  const int8_t type = u_charType(cp);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_white_space(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }

std::pair<std::size_t, std::size_t> word_at(std::string_view text, std::size_t index) {
  std::vector<char32_t> chars;
  for (std::size_t i = 0; i < text.size();) {
    const utf8::Char ch = utf8::decode(text, i);
    chars.push_back(ch.value);
    i += ch.size;
  }
  if (chars.empty()) return {0, 0};
  const std::size_t j = std::min(index, chars.size() - 1);
  bool (*same)(char32_t) = nullptr;
  if (is_word_char(chars[j])) {
    same = is_word_char;
  } else if (is_white_space(chars[j])) {
    same = is_white_space;
  } else {
    return {j, j + 1};
  }
  std::size_t start = j, end = j + 1;
  while (start > 0 && same(chars[start - 1])) --start;
  while (end < chars.size() && same(chars[end])) ++end;
  return {start, end};
}

ClipCmd clip_cmd(std::string_view key, bool command) {
  if (!command || key.size() != 1) return ClipCmd::None;
  switch (key[0]) {
    case 'a':
    case 'A':
      return ClipCmd::SelectAll;
    case 'c':
    case 'C':
      return ClipCmd::Copy;
    case 'v':
    case 'V':
      return ClipCmd::Paste;
    case 'x':
    case 'X':
      return ClipCmd::Cut;
    default:
      return ClipCmd::None;
  }
}

}  // namespace textinput
}  // namespace orvel_ui
