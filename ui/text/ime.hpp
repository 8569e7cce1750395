// The bridge between the input methods' view of a field (UTF-16 code-unit
// ranges, a marked composition) and ours (UTF-8 text, selections in
// characters, the marked range in bytes). A composition an input method is
// still working on lives in the text itself, inside the marked range, until
// it is committed or dropped.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "ui/text/textinput.hpp"

namespace orvel_ui::ime {

struct ByteRange {
  std::size_t start = 0;
  std::size_t end = 0;
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

struct Utf16Range {
  std::size_t start = 0;
  std::size_t end = 0;
  friend bool operator==(const Utf16Range&, const Utf16Range&) = default;
};

struct Utf16Selection {
  Utf16Range range;
  bool backwards = false;  // the head lies before the anchor
  friend bool operator==(const Utf16Selection&, const Utf16Selection&) = default;
};

// A byte offset inside a character counts that whole character; past the end
// counts every character.
Utf16Range bytes_to_utf16_range(std::string_view text, ByteRange range);
// A UTF-16 offset between the halves of a surrogate pair lands after that
// character; past the end gives the text's length.
ByteRange utf16_range_to_bytes(std::string_view text, Utf16Range range);
std::size_t utf16_length(std::string_view text);

Utf16Selection selection(std::string_view text, std::size_t anchor, std::size_t head);

struct ReplaceResult {
  std::size_t anchor = 0;  // equal to head: a caret after the inserted text
  std::size_t head = 0;
  std::optional<ByteRange> marked;
  friend bool operator==(const ReplaceResult&, const ReplaceResult&) = default;
};

// Replaces `range` (when given), else a non-empty selection, else the marked
// range, else nothing at the caret, by as much of `insert` as fits in
// `max_chars`; with `mark` the inserted text becomes the new marked range.
ReplaceResult apply_replace(std::string& text, std::optional<Utf16Range> range,
                            std::optional<ByteRange> marked, std::size_t anchor, std::size_t head,
                            std::string_view insert, bool mark, std::size_t max_chars);

// Whether a key-down handler takes the key itself (editing and navigation
// keys, and every chord with command or control); all other keys are left to
// the input method to turn into text.
bool is_text_control_key(std::string_view key, bool command, bool control);

}  // namespace orvel_ui::ime
