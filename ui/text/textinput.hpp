// The editing model every single-line text field shares: UTF-8 text owned by
// the view, a selection in characters (Unicode scalar values), and free
// functions that move, delete, replace, select words and talk to the
// clipboard. Offsets past the end are clamped by every function, so a view
// may hold a selection that its text has outgrown.
//
// Bytes that are not UTF-8 count as one character each, so no function ever
// splits or loses them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace orvel_ui {

struct InputSel {
  std::size_t anchor = 0;  // where the selection began
  std::size_t head = 0;    // the moving end; the caret is drawn here
  friend bool operator==(const InputSel&, const InputSel&) = default;

  bool empty() const { return anchor == head; }
  static InputSel all(std::string_view text);
};

enum class CaretMotion : std::uint8_t { Left, Right, Home, End };
enum class ClipCmd : std::uint8_t { Copy = 0, Cut = 1, Paste = 2, SelectAll = 3, None = 4 };

namespace utf8 {
// One decoded character: its scalar value (U+FFFD for a byte that starts no
// valid sequence) and its length in bytes.
struct Char {
  char32_t value;
  std::size_t size;
};
Char decode(std::string_view text, std::size_t byte);
std::size_t count(std::string_view text);
// Byte offset of character number `chars`, or the text's length when it has
// fewer.
std::size_t byte_of(std::string_view text, std::size_t chars);
// Number of characters that start before `byte`.
std::size_t chars_before(std::string_view text, std::size_t byte);
bool is_boundary(std::string_view text, std::size_t byte);
// The largest character boundary at or below `byte` (clamped to the length).
std::size_t floor_boundary(std::string_view text, std::size_t byte);
}  // namespace utf8

// The clipboard functions use the running application's clipboard.
namespace textinput {

inline constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();

// The bytes between characters `from` and max(from, to).
std::string_view char_slice(std::string_view text, std::size_t from, std::size_t to);

void move_caret(std::string_view text, InputSel& sel, CaretMotion motion, bool extend);

std::optional<std::string> selected_text(std::string_view text, std::size_t anchor, std::size_t head);

// Puts the selected text on the clipboard as plain text; false (clipboard
// untouched) when the selection is empty.
bool copy_selection(std::string_view text, std::size_t anchor, std::size_t head);

// The clipboard's text with every tab, line feed and carriage return turned
// into a space; nothing when the clipboard holds no text or only "".
std::optional<std::string> clipboard_line();
// The same clean-up on a given text.
std::optional<std::string> single_line(std::string_view text);

void delete_forward(std::string& text, InputSel& sel);
void delete_backward(std::string& text, InputSel& sel);

// Replaces the selection by at most as many characters of `insert` as keep
// the text within `max_chars`; the caret lands after what went in.
void replace_selection(std::string& text, InputSel& sel, std::string_view insert, std::size_t max_chars);

// The run of word characters (letters, digits, "_"), of white space, or the
// single other character around character `index`, as (start, end).
std::pair<std::size_t, std::size_t> word_at(std::string_view text, std::size_t index);

bool is_word_char(char32_t c);
bool is_white_space(char32_t c);

// The clipboard command a key names with the command key held ("c", "x",
// "v", "a" in either case), else None.
ClipCmd clip_cmd(std::string_view key, bool command);

}  // namespace textinput
}  // namespace orvel_ui
