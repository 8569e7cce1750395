// Typing in the editor without a display: the text layer edited in place
// (wrapping to the room on the image, the caret kept across inserted breaks,
// commit and cancel with undo), step labels and the font menu's keys.
#include "app/annotate/text_edit.hpp"

#include <gtest/gtest.h>

#include "app/annotate/colour_targets.hpp"
#include "app/annotate/crop.hpp"
#include "app/annotate/step_props.hpp"
#include "tests/app/annotate/drawing_fixture.hpp"

namespace {

using namespace drawing_test;
using orvel_app::shot_annotate::TextExtent;
using orvel_app::shot_annotate::TextMeasure;

// A monospaced stand-in for the rasteriser: 0.6 em a character, 1.2 em a
// line, so box sizes are predictable.
const TextMeasure kMeasure = [](std::string_view text, std::string_view, float px,
                                bool) -> std::optional<TextExtent> {
  size_t longest = 0, run = 0, lines = 1;
  for (char c : text) {
    if (c == '\n') {
      ++lines;
      run = 0;
    } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
      longest = std::max(longest, ++run);
    }
  }
  return TextExtent{0.6f * px * static_cast<float>(longest), 1.2f * px * static_cast<float>(lines)};
};

// An editor with a new text layer at (x, y) being edited, as the text tool
// leaves it.
size_t new_text_layer(EditorModel& m, float x, float y) {
  TextLayerStyle st;
  st.image_w = static_cast<float>(m.shot.width);
  st.image_h = static_cast<float>(m.shot.height);
  const size_t i =
      add_text_layer(m.doc, "#EF4444", st, {x, y}, {x, y}, st.image_w, st.image_h, 14.0f, kMeasure);
  m.selected_layer = i;
  begin_text_edit(m, i, kMeasure);
  return i;
}

std::string text_of(const EditorModel& m, size_t i) { return m.doc.layers()[i].layer.content().text; }

size_t count_char(std::string_view s, char c) {
  return static_cast<size_t>(std::count(s.begin(), s.end(), c));
}

TEST(MapCaretAcrossBreaks, KeepsTheCaretAfterTheCharacterItFollowed) {
  struct Case {
    const char* unwrapped;
    const char* wrapped;
    size_t n;
    size_t want;
  };
  const Case cases[] = {
      {"abcdef", "abc\ndef", 0, 0},
      {"abcdef", "abc\ndef", 3, 3},  // after 'c', still on the first line
      {"abcdef", "abc\ndef", 4, 5},  // after 'd', past the break
      {"abcdef", "abc\ndef", 6, 7},
      {"abcdef", "a\nb\nc\ndef", 3, 5},
      {"abc", "abc", 9, 3},              // past the end: at most the wrapped length
      {"汉字输入", "汉字\n输入", 3, 4},  // characters, not bytes
      {"ab", "ab\n", 2, 2},              // a trailing break is never counted before the caret
  };
  for (const Case& c : cases) {
    EXPECT_EQ(map_caret_across_breaks(c.unwrapped, c.wrapped, c.n), c.want)
        << c.unwrapped << " -> " << c.wrapped << " n=" << c.n;
  }
}

TEST(TextLayerEdit, TypedTextWrapsToTheImageAndCommitsWithoutHardBreaks) {
  auto m = laid_out_editor(1000, 500);
  const size_t i = new_text_layer(*m, 0.6f, 0.2f);
  ASSERT_TRUE(m->text_edit);
  const std::optional<EditWrap> wrap = edit_wrap(*m, kMeasure);
  ASSERT_TRUE(wrap);
  // The room ends at the image's right edge: what is left right of the
  // box, less the margins and the 4 px gap.
  const float room = 1000.0f * (1.0f - m->text_edit->origin[0]);
  EXPECT_LT(wrap->width, room - 4.0f);
  EXPECT_GT(wrap->width, room - 4.0f - 0.5f * wrap->font_px);

  std::string typed(120, 'x');
  set_edit_text(*m, typed, {120, 120}, std::nullopt, kMeasure);
  EXPECT_GE(count_char(m->text_edit->text, '\n'), 2u) << m->text_edit->text;
  // The caret stays at the end, counted in the wrapped text.
  EXPECT_EQ(m->input_selection.head, m->text_edit->text.size());
  // The document layer's box follows the typing, its text does not.
  EXPECT_NE(text_of(*m, i), m->text_edit->text);

  const size_t undo = m->undo_stack.size();
  commit_text_edit(*m, kMeasure);
  EXPECT_FALSE(m->text_edit);
  EXPECT_EQ(m->undo_stack.size(), undo + 1);
  EXPECT_EQ(m->selected_layer, i);
  const std::string stored = text_of(*m, i);
  EXPECT_EQ(orvel_app::shot_annotate::unwrap_overlay_soft_breaks(stored), typed);
}

TEST(TextLayerEdit, TypingMarksTheEditedTextAloneAndARefitTheCanvasAndSelection) {
  // The window repaints only the typed layer for a key; a refit (a new font
  // or size) changes what the panels and the selection show as well.
  auto m = laid_out_editor(1000, 500);
  const size_t i = new_text_layer(*m, 0.3f, 0.2f);
  ASSERT_TRUE(m->text_edit);
  uint32_t seen = 0;
  m->on_changed = [&](uint32_t d) { seen |= d; };
  set_edit_text(*m, "Hello", {5, 5}, std::nullopt, kMeasure);
  EXPECT_EQ(seen, uint32_t{kDirtyEditedText});
  seen = 0;
  set_edit_text(*m, "Hello", {5, 5}, TextByteRange{3, 5}, kMeasure);
  EXPECT_EQ(seen, uint32_t{kDirtyEditedText});
  seen = 0;
  refit_text_layer(*m, i, kMeasure);
  m->notify();
  EXPECT_EQ(seen, uint32_t{kDirtyCanvas | kDirtySelection});
}

TEST(TextLayerEdit, CarriageReturnsBecomeSoftBreaksThatTheWrapRemoves) {
  auto m = laid_out_editor();
  new_text_layer(*m, 0.1f, 0.1f);
  // What the window hands over after normalising CR LF to LF.
  set_edit_text(*m, "a\nb", {3, 3}, std::nullopt, kMeasure);
  EXPECT_EQ(m->text_edit->text, "ab");
  EXPECT_EQ(m->input_selection, (CharSel{2, 2}));
}

TEST(TextLayerEdit, ACompositionIsNotWrappedUntilCommitted) {
  auto m = laid_out_editor();
  new_text_layer(*m, 0.8f, 0.1f);
  const std::string long_text(60, 'y');
  set_edit_text(*m, long_text, {60, 60}, TextByteRange{50, 60}, kMeasure);
  EXPECT_EQ(m->text_edit->text, long_text);
  set_edit_text(*m, long_text, {60, 60}, std::nullopt, kMeasure);
  EXPECT_NE(m->text_edit->text, long_text);
}

TEST(TextLayerEdit, TheCaretKeepsItsCharacterWhenAWordMovesToTheNextLine) {
  auto m = laid_out_editor();
  new_text_layer(*m, 0.8f, 0.1f);
  const std::optional<EditWrap> wrap = edit_wrap(*m, kMeasure);
  ASSERT_TRUE(wrap);
  // Fill a line, then put the caret after character 5 and type at the end.
  std::string text(40, 'z');
  set_edit_text(*m, text, {5, 5}, std::nullopt, kMeasure);
  const std::string& wrapped = m->text_edit->text;
  ASSERT_NE(wrapped.find('\n'), std::string::npos);
  EXPECT_EQ(m->input_selection, (CharSel{5, 5}));
  // A caret past the first break moves by the breaks before it.
  const size_t first_break = wrapped.find('\n');
  set_edit_text(*m, wrapped, {first_break + 2, first_break + 2}, std::nullopt, kMeasure);
  EXPECT_EQ(m->input_selection.head, first_break + 2);
}

TEST(TextLayerEdit, WithoutCanvasBoundsTheRoomIsEightFontSizes) {
  auto m =
      std::make_unique<EditorModel>(OpeningShot{plain_shot(1000, 500), std::nullopt, false}, EditorSetup{});
  TextLayerStyle st;
  const size_t i =
      add_text_layer(m->doc, "#000000", st, {0.1f, 0.1f}, {0.1f, 0.1f}, 1000, 500, 14.0f, kMeasure);
  begin_text_edit(*m, i, kMeasure);
  const std::optional<EditWrap> wrap = edit_wrap(*m, kMeasure);
  ASSERT_TRUE(wrap);
  EXPECT_FLOAT_EQ(wrap->width, 8.0f * wrap->font_px - 2.0f * 0.22f * wrap->font_px);
}

TEST(TextLayerEdit, CommittingBlankTextRemovesTheLayerWithAnUndoEntry) {
  auto m = laid_out_editor();
  const size_t i = new_text_layer(*m, 0.3f, 0.3f);
  const size_t layers = m->doc.layers().size();
  set_edit_text(*m, "   ", {3, 3}, std::nullopt, kMeasure);
  commit_text_edit(*m, kMeasure);
  EXPECT_EQ(m->doc.layers().size(), layers - 1);
  EXPECT_FALSE(m->selected_layer);
  m->undo();
  ASSERT_EQ(m->doc.layers().size(), layers);
  EXPECT_EQ(m->doc.layers()[i].mode, OverlayMode::Text);
}

TEST(TextLayerEdit, CancelDropsAFreshLayerButKeepsStoredText) {
  auto m = laid_out_editor();
  const size_t layers_before = m->doc.layers().size();
  new_text_layer(*m, 0.3f, 0.3f);
  set_edit_text(*m, "", {0, 0}, std::nullopt, kMeasure);
  cancel_text_edit(*m);
  EXPECT_EQ(m->doc.layers().size(), layers_before);

  const size_t i = new_text_layer(*m, 0.3f, 0.3f);
  set_edit_text(*m, "Hello", {5, 5}, std::nullopt, kMeasure);
  commit_text_edit(*m, kMeasure);
  begin_text_edit(*m, i, kMeasure);
  EXPECT_EQ(m->text_edit->text, "Hello");
  EXPECT_EQ(m->input_selection, (CharSel{5, 5}));
  set_edit_text(*m, "", {0, 0}, std::nullopt, kMeasure);
  cancel_text_edit(*m);
  ASSERT_EQ(m->doc.layers().size(), layers_before + 1);
  EXPECT_EQ(text_of(*m, i), "Hello");
}

TEST(TextLayerEdit, APlacedCaretIsKeptWhenTheEditBegins) {
  auto m = laid_out_editor();
  const size_t i = new_text_layer(*m, 0.3f, 0.3f);
  set_edit_text(*m, "Hello", {5, 5}, std::nullopt, kMeasure);
  commit_text_edit(*m, kMeasure);
  m->input_selection = {1, 9};
  m->caret_placed = true;
  begin_text_edit(*m, i, kMeasure);
  EXPECT_EQ(m->input_selection, (CharSel{1, 5}));
  EXPECT_FALSE(m->caret_placed);
}

// A monospaced font for the caret: 0.5 em a character, 1.5 em a line.
const CaretMetrics kCaret{kMeasure,
                          [](std::string_view line, std::string_view, float px, bool) {
                            size_t n = 0;
                            for (char c : line) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
                            return 0.5f * px * static_cast<float>(n);
                          },
                          [](std::string_view, float px, bool) { return 1.5f * px; }};

// The window point in the middle of the line, just right of caret gap `n`.
ViewPoint near_gap(const EditorModel& m, size_t n, float dx = 1.0f) {
  const auto layout = edit_text_layout(m, *edit_frame(m), kCaret);
  const ViewPoint at = edit_caret_point(m, *layout, n, kCaret);
  const ViewRect canvas = *m.canvas_view().canvas;
  return {canvas.x + at.x + dx, canvas.y + at.y + layout->line_h / 2.0f};
}

TEST(TextLayerEdit, APressInTheEditedTextPlacesTheCaretThroughTheWrappedLines) {
  auto m = laid_out_editor(1000, 500);
  // The canvas below a 52 px top bar: presses come in window pixels.
  m->canvas_bounds.record(0.0f, 52.0f, 1000.0f, 500.0f);
  new_text_layer(*m, 0.7f, 0.2f);
  set_edit_text(*m, "alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu nu xi omicron",
                {0, 0}, std::nullopt, kMeasure);
  const std::string text = m->text_edit->text;
  const size_t brk = text.find('\n');
  ASSERT_NE(brk, std::string::npos) << "the text wraps into lines: " << text;
  ASSERT_GT(brk, 10u) << text;

  ASSERT_TRUE(place_edit_caret(*m, near_gap(*m, 3), 1, false, false, kCaret));
  EXPECT_EQ(m->input_selection, (CharSel{3, 3}));
  // On the second line, gap 2 of that line.
  ASSERT_TRUE(place_edit_caret(*m, near_gap(*m, brk + 3, -1.0f), 1, false, false, kCaret));
  EXPECT_EQ(m->input_selection, (CharSel{brk + 3, brk + 3}));
  // Right of a line's end: the gap before its break.
  const ViewPoint end = near_gap(*m, brk, 0.0f);
  const auto layout = edit_text_layout(*m, *edit_frame(*m), kCaret);
  ASSERT_TRUE(place_edit_caret(*m, {layout->box.x + layout->box.w - 1.0f, end.y}, 1, false, false, kCaret));
  EXPECT_EQ(m->input_selection.head, brk);
  // Shift extends, a double press takes the word, a drag moves the head.
  ASSERT_TRUE(place_edit_caret(*m, near_gap(*m, 1), 1, true, false, kCaret));
  EXPECT_EQ(m->input_selection, (CharSel{brk, 1}));
  ASSERT_TRUE(place_edit_caret(*m, near_gap(*m, 7), 2, false, false, kCaret));
  EXPECT_EQ(m->input_selection, (CharSel{6, 10}));  // "beta"
  ASSERT_TRUE(place_edit_caret(*m, near_gap(*m, 2), 1, false, true, kCaret));
  EXPECT_EQ(m->input_selection, (CharSel{6, 2}));

  // Outside the box nothing moves; the composition ends with a placed caret.
  EXPECT_FALSE(place_edit_caret(*m, {5.0f, 60.0f}, 1, false, false, kCaret));
  EXPECT_EQ(m->input_selection, (CharSel{6, 2}));
  m->text_edit->marked = TextByteRange{0, 2};
  const ViewPoint fourth = near_gap(*m, 4);
  ASSERT_TRUE(place_edit_caret(*m, fourth, 1, false, false, kCaret));
  EXPECT_FALSE(m->text_edit->marked);
  commit_text_edit(*m, kMeasure);
  EXPECT_FALSE(place_edit_caret(*m, fourth, 1, false, false, kCaret));
}

// ---- step labels ----------------------------------------------------------------

size_t add_step(EditorModel& m, float x) {
  StepLayerStyle st;
  const size_t i = add_step_layer(m.doc, "#EF4444", OverlayArrowHead::Filled, st, {x, 0.5f}, {x, 0.5f},
                                  static_cast<float>(m.shot.width), static_cast<float>(m.shot.height), 4.0f);
  m.doc.renumber_steps();
  return i;
}

TEST(StepLabelEdit, TypedTextIsCleanedAndCommittedWithOneUndoEntry) {
  auto m = laid_out_editor();
  add_step(*m, 0.2f);
  const size_t s = add_step(*m, 0.4f);
  m->selected_layer = s;
  EXPECT_EQ(step_label_text(*m), "2");
  begin_step_label_edit(*m, false, kMeasure);
  ASSERT_TRUE(m->step_label_edit);
  EXPECT_EQ(m->input_selection, (CharSel{1, 1}));
  set_step_label_text(*m, "Chapter 12 part 3", {17, 17});
  EXPECT_EQ(*m->step_label_edit, "Chapter12par");
  EXPECT_EQ(m->input_selection, (CharSel{12, 12}));
  // The document keeps the old label until commit.
  EXPECT_EQ(text_of(*m, s), "2");
  const size_t undo = m->undo_stack.size();
  commit_step_label_edit(*m);
  EXPECT_EQ(text_of(*m, s), "Chapter12par");
  EXPECT_TRUE(m->doc.layers()[s].layer.content().step_custom);
  EXPECT_EQ(m->undo_stack.size(), undo + 1);

  // The same label again, an empty buffer and Escape change nothing.
  begin_step_label_edit(*m, false, kMeasure);
  commit_step_label_edit(*m);
  begin_step_label_edit(*m, false, kMeasure);
  set_step_label_text(*m, "  ", {0, 0});
  commit_step_label_edit(*m);
  begin_step_label_edit(*m, false, kMeasure);
  set_step_label_text(*m, "X", {1, 1});
  cancel_step_label_edit(*m);
  EXPECT_EQ(text_of(*m, s), "Chapter12par");
  EXPECT_EQ(m->undo_stack.size(), undo + 1);
}

TEST(StepLabelEdit, ADoublePressSelectsTheWholeLabel) {
  auto m = laid_out_editor();
  m->selected_layer = add_step(*m, 0.2f);
  m->doc.set_step_label(0, "Intro");
  begin_step_label_edit(*m, true, kMeasure);
  EXPECT_EQ(m->input_selection, (CharSel{0, 5}));
}

// One typing field at a time: a crop size being typed is applied when a
// text layer or a step label starts taking the keys, before anything else.
TEST(FieldEdits, ATypedCropSizeIsAppliedWhenATextOrLabelEditBegins) {
  auto m = laid_out_editor(1000, 500);
  const size_t step = add_step(*m, 0.2f);
  const size_t text = new_text_layer(*m, 0.5f, 0.5f);
  set_edit_text(*m, "Hi", {2, 2}, std::nullopt, kMeasure);
  commit_text_edit(*m, kMeasure);
  m->crop_lock_aspect = false;

  ASSERT_TRUE(begin_crop_field(*m, CropDimension::Width));
  m->crop_size_text = "400";
  begin_text_edit(*m, text, kMeasure);
  ASSERT_TRUE(m->text_edit);
  EXPECT_FALSE(m->crop_size_text);
  EXPECT_EQ(current_crop_size(*m), (PixelSize{400, 500}));

  ASSERT_TRUE(begin_crop_field(*m, CropDimension::Height));
  m->crop_size_text = "250";
  m->selected_layer = step;
  begin_step_label_edit(*m, false, kMeasure);
  ASSERT_TRUE(m->step_label_edit);
  EXPECT_FALSE(m->text_edit) << "the text edit was committed";
  EXPECT_FALSE(m->crop_size_text);
  EXPECT_EQ(current_crop_size(*m), (PixelSize{400, 250}));
}

TEST(StepLabelEdit, BumpShiftsTheStoredLabelOrTheBuffer) {
  struct Case {
    const char* label;
    int step;
    const char* want;
  };
  const Case cases[] = {
      {"3", 1, "4"},  {"1.9", 1, "1.10"}, {"2.1", -1, "2"}, {"1", -1, "1"},         {"Z", 1, "AA"},
      {"IV", 1, "V"}, {"iv", 1, "v"},     {"I", 1, "J"},    {"Intro", 1, "Intro2"}, {"Intro", -1, "Intro"},
  };
  for (const Case& c : cases) {
    auto m = laid_out_editor();
    const size_t s = add_step(*m, 0.2f);
    m->selected_layer = s;
    ASSERT_TRUE(m->doc.set_step_label(s, c.label));
    bump_selected_step_label(*m, c.step);
    EXPECT_EQ(text_of(*m, s), c.want) << c.label << " " << c.step;

    // While the label is typed, the buffer moves and the document waits.
    ASSERT_TRUE(m->doc.set_step_label(s, "Other") || text_of(*m, s) == "Other");
    begin_step_label_edit(*m, false, kMeasure);
    set_step_label_text(*m, c.label, {0, 0});
    const size_t undo = m->undo_stack.size();
    bump_selected_step_label(*m, c.step);
    EXPECT_EQ(*m->step_label_edit, c.want) << c.label;
    EXPECT_EQ(m->undo_stack.size(), undo);
    EXPECT_EQ(text_of(*m, s), "Other");
  }
}

TEST(StepLabelEdit, WithoutASelectedStepTheFieldPreviewsTheNextLabel) {
  auto m = laid_out_editor();
  add_step(*m, 0.2f);
  add_step(*m, 0.4f);
  m->selected_layer.reset();
  EXPECT_EQ(step_label_text(*m), "3");
  bump_selected_step_label(*m, 1);  // nothing selected: nothing happens
  EXPECT_EQ(step_label_text(*m), "3");
}

TEST(StepLabelEdit, TheNumberColourReadsFromTheStepOrTheTool) {
  auto m = laid_out_editor();
  EXPECT_EQ(step_text_color_hex(*m), "#FFFFFF");
  m->style.step_text_color = OverlayColor::rgb(0x12, 0x34, 0x56);
  EXPECT_EQ(step_text_color_hex(*m), "#123456");
  const size_t s = add_step(*m, 0.2f);
  m->selected_layer = s;
  EXPECT_EQ(step_text_color_hex(*m), "#FFFFFF");  // filled
  m->doc.layers_mut()[s].layer.content_mut().step_style = OverlayStepStyle::Outline;
  m->doc.layers_mut()[s].layer.color = OverlayColor::rgb(0xEF, 0x44, 0x44);
  EXPECT_EQ(step_text_color_hex(*m), "#EF4444");
  m->doc.layers_mut()[s].layer.content_mut().text_color = OverlayColor::transparent();
  EXPECT_EQ(step_text_color_hex(*m), "#00000000");
}

// ---- the font menu ------------------------------------------------------------

TEST(FontMenuKeys, TypeToFindJumpsCyclesAndExpires) {
  const std::vector<std::string> fonts{"Arial",     "Avenir",         "DejaVu Sans",
                                       "Helvetica", "Helvetica Neue", "Hiragino"};
  using std::chrono::milliseconds;
  struct Step {
    const char* key;
    int at_ms;    // since the start
    size_t want;  // highlighted entry (0 is System)
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const std::vector<Case> cases{
      {"a prefix typed quickly", {{"h", 0, 4}, {"e", 300, 4}, {"l", 600, 4}, {"v", 900, 4}}},
      {"a pause starts again from the top", {{"h", 0, 4}, {"i", 100, 6}, {"h", 1200, 4}}},
      {"the same letter cycles and wraps", {{"a", 0, 1}, {"a", 100, 2}, {"a", 200, 1}, {"A", 300, 2}}},
      {"cycling from System", {{"h", 0, 4}, {"h", 100, 5}, {"h", 200, 6}, {"h", 300, 4}}},
      {"system is found by its name", {{"s", 0, 0}}},
      {"no match leaves the highlight", {{"d", 0, 3}, {"q", 100, 3}}},
      {"arrows move within the list", {{"up", 0, 0}, {"down", 10, 1}, {"down", 20, 2}, {"up", 30, 1}}},
      {"digits search too", {{"9", 0, 0}}},
  };
  for (const Case& c : cases) {
    auto m = laid_out_editor(100, 100);
    m->open_menu = kMenuFont;
    open_font_menu(*m);
    const auto t0 = std::chrono::steady_clock::now();
    for (const Step& s : c.steps) {
      const FontMenuKey r = font_menu_key(*m, s.key, fonts, t0 + milliseconds(s.at_ms));
      EXPECT_TRUE(r.consumed) << c.name;
      EXPECT_EQ(m->font_menu.highlight, s.want) << c.name << ": key " << s.key << " at " << s.at_ms;
    }
  }
}

TEST(FontMenuKeys, EnterChoosesEscapeClosesOtherKeysPass) {
  const std::vector<std::string> fonts{"Arial", "Courier"};
  auto m = laid_out_editor(100, 100);
  m->open_menu = kMenuFont;
  m->font_menu.highlight = 7;  // clamped to the list
  const auto now = std::chrono::steady_clock::now();
  EXPECT_FALSE(font_menu_key(*m, "tab", fonts, now).consumed);
  EXPECT_FALSE(font_menu_key(*m, "-", fonts, now).consumed);
  EXPECT_EQ(m->font_menu.highlight, 2u);
  FontMenuKey r = font_menu_key(*m, "return", fonts, now);
  EXPECT_EQ(r.chosen, "Courier");
  EXPECT_EQ(m->open_menu, kMenuNone);

  m->open_menu = kMenuFont;
  font_menu_key(*m, "up", fonts, now);
  font_menu_key(*m, "up", fonts, now);
  font_menu_key(*m, "up", fonts, now);
  r = font_menu_key(*m, "enter", fonts, now);
  EXPECT_EQ(r.chosen, "");  // System

  m->open_menu = kMenuFont;
  r = font_menu_key(*m, "escape", fonts, now);
  EXPECT_TRUE(r.consumed);
  EXPECT_FALSE(r.chosen);
  EXPECT_EQ(m->open_menu, kMenuNone);
}

TEST(FontMenuKeys, ChoosingAFontRestylesTheSelectedTextLayerWithUndo) {
  auto m = laid_out_editor();
  const size_t i = new_text_layer(*m, 0.3f, 0.3f);
  set_edit_text(*m, "Hello", {5, 5}, std::nullopt, kMeasure);
  commit_text_edit(*m, kMeasure);
  const size_t undo = m->undo_stack.size();
  set_text_font(*m, "DejaVu Serif", kMeasure);
  EXPECT_EQ(m->style.font, "DejaVu Serif");
  EXPECT_EQ(m->doc.layers()[i].layer.content().font, "DejaVu Serif");
  EXPECT_EQ(m->undo_stack.size(), undo + 1);
  set_text_font(*m, "DejaVu Serif", kMeasure);
  EXPECT_EQ(m->undo_stack.size(), undo + 1);
}

// ---- the step section -----------------------------------------------------------

TEST(StepSection, ShapeAndFillComposeTheStyle) {
  struct Case {
    OverlayStepStyle from;
    const char* action;  // "circle", "square" or "fill"
    OverlayStepStyle want;
  };
  const Case cases[] = {
      {OverlayStepStyle::Outline, "square", OverlayStepStyle::SquareOutline},
      {OverlayStepStyle::SquareOutline, "circle", OverlayStepStyle::Outline},
      {OverlayStepStyle::Square, "fill", OverlayStepStyle::SquareOutline},
      {OverlayStepStyle::SquareOutline, "fill", OverlayStepStyle::Square},
      {OverlayStepStyle::Filled, "fill", OverlayStepStyle::Outline},
      {OverlayStepStyle::Filled, "square", OverlayStepStyle::Square},
  };
  auto act = [](EditorModel& m, std::string_view a) {
    if (a == "circle") choose_step_shape(m, StepShape::Circle);
    if (a == "square") choose_step_shape(m, StepShape::Square);
    if (a == "fill") toggle_step_fill(m);
  };
  for (const Case& c : cases) {
    // Nothing selected: only the tool's style, no undo entry.
    auto m = laid_out_editor();
    m->style.step_style = c.from;
    m->open_menu = kMenuStepStyle;
    m->compose_dirty = false;
    act(*m, c.action);
    EXPECT_EQ(m->style.step_style, c.want) << c.action;
    EXPECT_TRUE(m->undo_stack.empty());
    EXPECT_FALSE(m->compose_dirty);

    // A selected marker changes with one undo entry.
    const size_t s = add_step(*m, 0.3f);
    m->doc.layers_mut()[s].layer.content_mut().step_style = c.from;
    m->selected_layer = s;
    act(*m, c.action);
    EXPECT_EQ(m->doc.layers()[s].layer.content().step_style, c.want) << c.action;
    EXPECT_EQ(m->undo_stack.size(), 1u);
  }
}

TEST(StepSection, SizeChipsResizeEveryMarkerInOneStep) {
  auto m = laid_out_editor();
  choose_step_size(*m, kStepSizes[2]);
  EXPECT_FLOAT_EQ(m->style.step_size, 0.084f);
  EXPECT_TRUE(m->undo_stack.empty());
  const size_t a = add_step(*m, 0.2f);
  const size_t b = add_step(*m, 0.5f);
  m->selected_layer = a;
  choose_step_size(*m, kStepSizes[0]);
  EXPECT_FLOAT_EQ(m->doc.layers()[a].layer.size, 0.044f);
  EXPECT_FLOAT_EQ(m->doc.layers()[b].layer.size, 0.044f);
  EXPECT_EQ(m->undo_stack.size(), 1u);
}

TEST(StepSection, FormatAndStartRenumberWithinTheirLimits) {
  auto m = laid_out_editor();
  add_step(*m, 0.2f);
  const size_t b = add_step(*m, 0.5f);
  choose_step_format(*m, StepNumberFormat::Decimal);  // already chosen
  EXPECT_TRUE(m->undo_stack.empty());
  step_start_by(*m, -1);  // stops at 1
  EXPECT_TRUE(m->undo_stack.empty());

  step_start_by(*m, 3);
  EXPECT_EQ(m->doc.step_start(), 4u);
  const char* starts[] = {"4", "D", "d", "IV", "iv"};
  for (uint8_t f = 0; f < 5; ++f) {
    choose_step_format(*m, static_cast<StepNumberFormat>(f));
    EXPECT_EQ(step_start_text(*m), starts[f]);
  }
  EXPECT_EQ(text_of(*m, b), "v");
  // A custom label is left alone; a label being typed is committed first.
  m->selected_layer = b;
  begin_step_label_edit(*m, false, kMeasure);
  set_step_label_text(*m, "Intro", {5, 5});
  choose_step_format(*m, StepNumberFormat::Decimal);
  EXPECT_FALSE(m->step_label_edit);
  EXPECT_EQ(text_of(*m, b), "Intro");
  EXPECT_EQ(text_of(*m, 0), "4");

  m->doc.set_step_start(500);  // as a package may hold it
  step_start_by(*m, 1);
  EXPECT_EQ(m->doc.step_start(), 99u);
  const size_t undo = m->undo_stack.size();
  step_start_by(*m, 1);
  EXPECT_EQ(m->undo_stack.size(), undo);
}

}  // namespace
