// The editing model and the input-method offsets over texts that stress the
// three ways of counting: ASCII, CJK (three bytes, one UTF-16 unit), combining
// marks (two characters drawn as one) and emoji outside the BMP (four bytes,
// a surrogate pair).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/text/ime.hpp"
#include "ui/text/textinput.hpp"

namespace {

namespace ti = orvel_ui::textinput;
namespace ime = orvel_ui::ime;
namespace utf8 = orvel_ui::utf8;
using orvel_ui::CaretMotion;
using orvel_ui::ClipCmd;
using orvel_ui::InputSel;

// Each text is three characters x, y, z written in one script, so the same
// character offsets mean the same thing in every row.
struct Script {
  const char* name;
  std::string x, y, z;
  std::size_t utf16_per_char;
  std::string text() const { return x + y + z; }
};

const std::vector<Script> kScripts = {
    {"ascii", "a", "b", "c", 1},
    {"cjk", "中", "文", "字", 1},
    // A base letter, a combining acute drawn on it, another letter: the mark
    // is a character of its own in the model.
    {"combining", "e", "\u0301", "n", 1},
    {"emoji", "😀", "🎉", "👍", 2},
};

class EditingPerScript : public ::testing::TestWithParam<Script> {};

TEST_P(EditingPerScript, CaretMotionDeletionAndReplacement) {
  const Script& s = GetParam();
  const std::string text = s.text();
  ASSERT_EQ(utf8::count(text), 3u);
  EXPECT_EQ(InputSel::all(text), (InputSel{0, 3}));

  InputSel sel{1, 1};
  ti::move_caret(text, sel, CaretMotion::Right, true);
  EXPECT_EQ(sel, (InputSel{1, 2}));
  EXPECT_EQ(ti::selected_text(text, sel.anchor, sel.head), s.y);
  ti::move_caret(text, sel, CaretMotion::End, true);
  EXPECT_EQ(ti::selected_text(text, sel.anchor, sel.head), s.y + s.z);
  ti::move_caret(text, sel, CaretMotion::Left, false);
  EXPECT_EQ(sel, (InputSel{1, 1}));
  ti::move_caret(text, sel, CaretMotion::Home, false);
  EXPECT_EQ(sel, (InputSel{0, 0}));
  ti::move_caret(text, sel, CaretMotion::Left, false);
  EXPECT_EQ(sel, (InputSel{0, 0}));

  std::string t = text;
  sel = {2, 2};
  ti::delete_backward(t, sel);
  EXPECT_EQ(t, s.x + s.z);
  EXPECT_EQ(sel, (InputSel{1, 1}));
  ti::delete_forward(t, sel);
  EXPECT_EQ(t, s.x);
  ti::delete_forward(t, sel);
  EXPECT_EQ(t, s.x);
  EXPECT_EQ(sel, (InputSel{1, 1}));

  // Replacing the middle character with a two-character text, under a limit
  // of four characters, and then of three.
  t = text;
  sel = {2, 1};
  ti::replace_selection(t, sel, s.z + s.x, 4);
  EXPECT_EQ(t, s.x + s.z + s.x + s.z);
  EXPECT_EQ(sel, (InputSel{3, 3}));
  t = text;
  sel = {1, 2};
  ti::replace_selection(t, sel, s.z + s.x, 3);
  EXPECT_EQ(t, s.x + s.z + s.z);
  EXPECT_EQ(sel, (InputSel{2, 2}));

  EXPECT_EQ(ti::char_slice(text, 1, 99), s.y + s.z);
  EXPECT_EQ(ti::char_slice(text, 2, 1), "");

  // The input method's view of the same text.
  const std::size_t u = s.utf16_per_char;
  EXPECT_EQ(ime::utf16_length(text), 3 * u);
  const ime::ByteRange middle{s.x.size(), s.x.size() + s.y.size()};
  EXPECT_EQ(ime::bytes_to_utf16_range(text, middle), (ime::Utf16Range{u, 2 * u}));
  EXPECT_EQ(ime::utf16_range_to_bytes(text, {u, 2 * u}), middle);
  EXPECT_EQ(ime::selection(text, 3, 1), (ime::Utf16Selection{{u, 3 * u}, true}));
  EXPECT_EQ(ime::selection(text, 0, 9), (ime::Utf16Selection{{0, 3 * u}, false}));
}

void PrintTo(const Script& s, std::ostream* os) { *os << s.name; }

INSTANTIATE_TEST_SUITE_P(Scripts, EditingPerScript, ::testing::ValuesIn(kScripts),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TextEditing, EmptyTextAndStaleSelections) {
  std::string empty;
  for (auto m : {CaretMotion::Left, CaretMotion::Right, CaretMotion::Home, CaretMotion::End}) {
    InputSel sel{0, 0};
    ti::move_caret(empty, sel, m, false);
    EXPECT_EQ(sel, (InputSel{0, 0}));
  }
  EXPECT_EQ(ti::word_at(empty, 0), (std::pair<std::size_t, std::size_t>{0, 0}));
  EXPECT_EQ(InputSel::all(empty), (InputSel{0, 0}));
  InputSel sel{0, 0};
  ti::delete_backward(empty, sel);
  ti::delete_forward(empty, sel);
  EXPECT_EQ(empty, "");
  EXPECT_EQ(sel, (InputSel{0, 0}));

  std::string abc = "abc";
  sel = {100, 100};
  ti::delete_forward(abc, sel);
  EXPECT_EQ(abc, "abc");
  EXPECT_EQ(sel, (InputSel{3, 3}));
  EXPECT_EQ(ti::selected_text(abc, 5, 1), "bc");
  EXPECT_EQ(ti::selected_text(abc, 2, 2), std::nullopt);
  sel = {7, 1};
  ti::delete_backward(abc, sel);
  EXPECT_EQ(abc, "a");
  EXPECT_EQ(sel, (InputSel{1, 1}));
}

TEST(TextEditing, CaretMotionCollapsesAtTheSelectionEdge) {
  const std::string t = "abcdef";
  struct Case {
    CaretMotion m;
    bool extend;
    InputSel expected;
  } cases[] = {
      {CaretMotion::Left, false, {1, 1}}, {CaretMotion::Right, false, {4, 4}},
      {CaretMotion::Left, true, {1, 3}},  {CaretMotion::Right, true, {1, 5}},
      {CaretMotion::Home, true, {1, 0}},  {CaretMotion::End, false, {6, 6}},
  };
  for (const auto& c : cases) {
    InputSel sel{1, 4};
    ti::move_caret(t, sel, c.m, c.extend);
    EXPECT_EQ(sel, c.expected) << static_cast<int>(c.m) << " " << c.extend;
  }
  // A backwards selection collapses to the same edges.
  InputSel back{4, 1};
  ti::move_caret(t, back, CaretMotion::Right, false);
  EXPECT_EQ(back, (InputSel{4, 4}));
}

TEST(TextEditing, ReplacementBudget) {
  struct Case {
    std::string text;
    InputSel sel;
    std::string insert;
    std::size_t limit;
    std::string expected;
    InputSel after;
  } cases[] = {
      {"abcd", {1, 3}, "xyz", 3, "axd", {2, 2}},
      {"abcd", {1, 3}, "xyz", 2, "ad", {1, 1}},
      {"abcd", {3, 1}, "xyz", ti::kNoLimit, "axyzd", {4, 4}},
      {"abcd", {0, 0}, "xyz", 1, "abcd", {0, 0}},     // already over the limit: nothing goes in
      {"héllo", {5, 5}, "😀é", 7, "héllo😀é", {7, 7}},  // characters, not bytes
      {"", {0, 0}, "中文字", 2, "中文", {2, 2}},
      {"ab", {9, 9}, "\n\t", ti::kNoLimit, "ab\n\t", {4, 4}},  // nothing is filtered here
  };
  for (auto c : cases) {
    ti::replace_selection(c.text, c.sel, c.insert, c.limit);
    EXPECT_EQ(c.text, c.expected);
    EXPECT_EQ(c.sel, c.after) << c.expected;
  }
  std::string t = "héllo";
  InputSel sel{2, 2};
  ti::delete_backward(t, sel);
  EXPECT_EQ(t, "hllo");
  EXPECT_EQ(sel, (InputSel{1, 1}));
}

TEST(TextEditing, WordsForDoubleClicks) {
  using R = std::pair<std::size_t, std::size_t>;
  struct Case {
    std::string text;
    std::size_t at;
    R expected;
  } cases[] = {
      {"foo_bar baz", 1, {0, 7}},    {"foo_bar baz", 7, {7, 8}}, {"a  b", 1, {1, 3}}, {"a, b", 1, {1, 2}},
      {"hello world", 99, {6, 11}},  {"中文 字", 0, {0, 2}},  // CJK ideographs are alphabetic
      {"café\u0301s x", 2, {0, 4}},   // a combining mark is not alphabetic: it ends the word
      {"x😀😀y", 1, {1, 2}},            // emoji are symbols: one at a time
      {"v2\u00B2 ok", 0, {0, 3}},     // superscript two is numeric
      {"a\u3000\u00A0b", 1, {1, 3}},  // ideographic and no-break spaces
      {"\xff\xfe ab", 0, {0, 1}},     // stray bytes stand alone
  };
  for (const auto& c : cases) EXPECT_EQ(ti::word_at(c.text, c.at), c.expected) << c.text << " @" << c.at;
}

TEST(TextEditing, ClipboardCommandsAndLines) {
  EXPECT_EQ(ti::clip_cmd("c", false), ClipCmd::None);
  EXPECT_EQ(ti::clip_cmd("cc", true), ClipCmd::None);
  EXPECT_EQ(ti::clip_cmd("X", true), ClipCmd::Cut);
  EXPECT_EQ(ti::clip_cmd("a", true), ClipCmd::SelectAll);
  EXPECT_EQ(ti::clip_cmd("V", true), ClipCmd::Paste);
  EXPECT_EQ(ti::clip_cmd("c", true), ClipCmd::Copy);
  EXPECT_EQ(ti::clip_cmd("z", true), ClipCmd::None);

  EXPECT_EQ(ti::single_line("one\r\ntwo"), "one  two");
  EXPECT_EQ(ti::single_line("\n"), " ");
  EXPECT_EQ(ti::single_line("a\tb\u2028c"), "a b\u2028c");
  EXPECT_EQ(ti::single_line(""), std::nullopt);
}

TEST(TextEditing, InvalidBytesAreKeptWhole) {
  std::string t = "a\xff\xc3";  // a stray byte and a cut-off two-byte sequence
  EXPECT_EQ(utf8::count(t), 3u);
  InputSel sel{3, 3};
  ti::delete_backward(t, sel);
  EXPECT_EQ(t, "a\xff");
  EXPECT_FALSE(utf8::is_boundary("é", 1));
  EXPECT_TRUE(utf8::is_boundary("é", 2));
  EXPECT_EQ(utf8::floor_boundary("a😀", 3), 1u);
}

// The input-method side: the worked examples of offsets, compositions and
// limits.
TEST(TextIme, OffsetConversions) {
  const std::string t = "aé😀b";
  EXPECT_EQ(ime::bytes_to_utf16_range(t, {0, 7}), (ime::Utf16Range{0, 4}));
  EXPECT_EQ(ime::utf16_range_to_bytes(t, {2, 3}), (ime::ByteRange{3, 7}));
  EXPECT_EQ(ime::selection(t, 4, 1), (ime::Utf16Selection{{1, 5}, true}));
  EXPECT_EQ(ime::bytes_to_utf16_range(t, {2, 4}),
            (ime::Utf16Range{2, 4}));  // inside é and 😀: both count whole
  EXPECT_EQ(ime::utf16_range_to_bytes(t, {0, 99}), (ime::ByteRange{0, 8}));
  EXPECT_EQ(ime::bytes_to_utf16_range("", {3, 9}), (ime::Utf16Range{0, 0}));
  EXPECT_EQ(ime::utf16_range_to_bytes("", {3, 9}), (ime::ByteRange{0, 0}));
}

TEST(TextIme, PinyinCompositionThenCommit) {
  std::string text;
  auto r = ime::apply_replace(text, std::nullopt, std::nullopt, 0, 0, "ni", true, ti::kNoLimit);
  EXPECT_EQ(text, "ni");
  EXPECT_EQ(r, (ime::ReplaceResult{2, 2, ime::ByteRange{0, 2}}));
  r = ime::apply_replace(text, std::nullopt, r.marked, r.anchor, r.head, "nih", true, ti::kNoLimit);
  EXPECT_EQ(text, "nih");
  EXPECT_EQ(r, (ime::ReplaceResult{3, 3, ime::ByteRange{0, 3}}));
  r = ime::apply_replace(text, std::nullopt, r.marked, r.anchor, r.head, "你", false, ti::kNoLimit);
  EXPECT_EQ(text, "你");
  EXPECT_EQ(r, (ime::ReplaceResult{1, 1, std::nullopt}));
  // An empty composition closes it.
  r = ime::apply_replace(text, std::nullopt, std::nullopt, 1, 1, "h", true, ti::kNoLimit);
  EXPECT_EQ(text, "你h");
  r = ime::apply_replace(text, std::nullopt, r.marked, r.anchor, r.head, "", true, ti::kNoLimit);
  EXPECT_EQ(text, "你");
  EXPECT_EQ(r, (ime::ReplaceResult{1, 1, std::nullopt}));
}

TEST(TextIme, WhatAReplacementReplaces) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<ime::Utf16Range> range;
    std::optional<ime::ByteRange> marked;
    std::size_t anchor, head;
    std::string insert;
    std::size_t limit;
    std::string expected;
    std::size_t caret;
  } cases[] = {
      {"selection_over_marked", "abcd", std::nullopt, ime::ByteRange{0, 1}, 1, 3, "X", ti::kNoLimit, "aXd",
       2},
      {"marked_when_caret", "abcd", std::nullopt, ime::ByteRange{0, 1}, 3, 3, "X", ti::kNoLimit, "Xbcd", 1},
      {"stale_marked_clamped", "ab", std::nullopt, ime::ByteRange{5, 1}, 0, 0, "X", ti::kNoLimit, "abX", 3},
      {"caret", "ab", std::nullopt, std::nullopt, 1, 1, "X", ti::kNoLimit, "aXb", 2},
      {"utf16_range", "a😀b", ime::Utf16Range{1, 3}, std::nullopt, 0, 0, "X", ti::kNoLimit, "aXb", 2},
      {"range_inside_pair", "a😀b", ime::Utf16Range{2, 2}, std::nullopt, 0, 0, "X", ti::kNoLimit, "a😀Xb", 3},
      {"range_backwards", "abc", ime::Utf16Range{2, 1}, std::nullopt, 0, 0, "X", ti::kNoLimit, "abXc", 3},
      {"range_past_end", "abc", ime::Utf16Range{9, 12}, std::nullopt, 0, 0, "X", ti::kNoLimit, "abcX", 4},
      {"marked_inside_char", "é", std::nullopt, ime::ByteRange{1, 2}, 0, 0, "X", ti::kNoLimit, "X", 1},
      {"limit_78_of_80", std::string(78, 'x'), std::nullopt, std::nullopt, 78, 78, "12345", 80,
       std::string(78, 'x') + "12", 80},
      {"limit_counts_cjk_chars", "中文", std::nullopt, std::nullopt, 2, 2, "字字", 3, "中文字", 3},
  };
  for (auto c : cases) {
    auto r = ime::apply_replace(c.text, c.range, c.marked, c.anchor, c.head, c.insert, false, c.limit);
    EXPECT_EQ(c.text, c.expected) << c.name;
    EXPECT_EQ(r.head, c.caret) << c.name;
    EXPECT_EQ(r.anchor, r.head) << c.name;
    EXPECT_EQ(r.marked, std::nullopt) << c.name;
  }
}

TEST(TextIme, KeysTheHandlerTakes) {
  EXPECT_TRUE(ime::is_text_control_key("a", true, false));
  EXPECT_TRUE(ime::is_text_control_key("a", false, true));
  EXPECT_TRUE(ime::is_text_control_key("tab", false, false));
  EXPECT_TRUE(ime::is_text_control_key("backspace", false, false));
  EXPECT_TRUE(ime::is_text_control_key("pagedown", false, false));
  EXPECT_FALSE(ime::is_text_control_key("a", false, false));
  EXPECT_FALSE(ime::is_text_control_key("space", false, false));
  EXPECT_FALSE(ime::is_text_control_key("f5", false, false));
}

}  // namespace
