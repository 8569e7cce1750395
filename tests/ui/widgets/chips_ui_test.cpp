// Chips, shortcut texts, the fade-in, the caret step, placeholders and
// tooltips.
#include <gtest/gtest.h>

#include <QtGui/QHelpEvent>
#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <memory>

#include "support/gallery.hpp"
#include "ui/text/input_line.hpp"
#include "ui/widgets/chips.hpp"
#include "ui/widgets/icon.hpp"
#include "ui/widgets/tooltips.hpp"

namespace {

using namespace orvel_ui;
using namespace orvel_ui::widgets;

class FoundationChips : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test_support::gallery::app(); }
};

TEST_F(FoundationChips, ShortcutGlyphs) {
  const std::pair<const char*, const char*> cases[] = {
      {"cmd-shift-4", "Ctrl+Shift+4"},
      {"shift-cmd-a", "Ctrl+Shift+A"},  // one order, whatever order they were written in
      {"ctrl-shift-alt-cmd-k", "Ctrl+Alt+Shift+Super+K"},
      {"cmd-shift-backspace", "Ctrl+Shift+Backspace"},
      {"cmd-f12", "Ctrl+F12"},
      {"double-alt", "Alt\u00D72"},
      {"DOUBLE-shift", "Shift\u00D72"},
      {"ctrl-a-b", "Super+B"},  // only the last key counts
      {"  Cmd-Shift-Space ", "Ctrl+Shift+\u2423"},
      {"double-", "\u00D72"},
      {"-", "-"},  // the minus key alone
      {"cmd--", "Ctrl+-"},
      {"shift-cmd--", "Ctrl+Shift+-"},
      {"cmd--a", "Ctrl+A"},
      {"cmd-=", "Ctrl+="},
      {"f1", "F1"},
      {"fn-left", "\u2190"},  // the later key wins over fn
      {"fn", "fn"},
      {"option-return", "Alt+\u23CE"},
      {"command-esc", "Ctrl+\u238B"},
      {"caps_lock", "\u21EA"},
      {"alt-up-down", "Alt+\u2193"},
      {"", ""},
      {"   ", ""},
  };
  for (const auto& [chord, shown] : cases)
    EXPECT_EQ(shortcut_glyphs(chord), QString::fromUtf8(shown)) << chord;
}

TEST_F(FoundationChips, CaretSteps) {
  struct Case {
    const char* name;
    const char* text;
    InputSel before;
    CaretDirection direction;
    bool extend;
    InputSel after;
  };
  const Case cases[] = {
      {"right at the end stays", "abc", {3, 3}, CaretDirection::Right, false, {3, 3}},
      {"left at the start stays", "abc", {0, 0}, CaretDirection::Left, false, {0, 0}},
      {"left moves one", "abc", {2, 2}, CaretDirection::Left, false, {1, 1}},
      {"left collapses a selection to its start", "abcdef", {2, 5}, CaretDirection::Left, false, {2, 2}},
      {"right collapses a selection to its end", "abcdef", {5, 2}, CaretDirection::Right, false, {5, 5}},
      {"extend moves only the head", "abcdef", {2, 5}, CaretDirection::Left, true, {2, 4}},
      {"extend right", "abcdef", {2, 5}, CaretDirection::Right, true, {2, 6}},
      {"offsets past the end count as the end", "abc", {9, 9}, CaretDirection::Left, false, {2, 2}},
      {"characters, not bytes", "\u00E9t\u00E9", {3, 3}, CaretDirection::Left, false, {2, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InputSel sel = c.before;
    input_move_caret(c.text, sel, c.direction, c.extend);
    EXPECT_EQ(sel, c.after);
  }
}

TEST_F(FoundationChips, FadeIn) {
  EXPECT_DOUBLE_EQ(fade_in_ease(0), 0);
  EXPECT_DOUBLE_EQ(fade_in_ease(0.5), 1 - 0.03125);
  EXPECT_DOUBLE_EQ(fade_in_ease(2), 1);
  EXPECT_DOUBLE_EQ(fade_in_offset(0), -8);

  auto* label = new QLabel("Panel");
  std::unique_ptr<FadeIn> sliding(fade_in(label, "panel-fade"));
  EXPECT_EQ(sliding->objectName(), "panel-fade");
  EXPECT_EQ(sliding->element(), label);
  EXPECT_EQ(sliding->opacity(), 0);
  EXPECT_EQ(sliding->offset(), -8);
  sliding->set_progress(1);
  EXPECT_EQ(sliding->opacity(), 1);
  EXPECT_EQ(sliding->offset(), 0);

  // Without the slide only the opacity changes.
  std::unique_ptr<FadeIn> still(fade_in(new QLabel("Popover"), "popover-fade", false));
  still->set_progress(0.3);
  EXPECT_EQ(still->offset(), 0);
  EXPECT_GT(still->opacity(), 0.5);

  // Shown, it runs once to the end.
  sliding->set_progress(0);
  sliding->resize(120, 30);
  sliding->show();
  EXPECT_TRUE(QTest::qWaitFor([&] { return sliding->finished(); }, 10000));
  EXPECT_EQ(sliding->opacity(), 1);
  EXPECT_EQ(label->y(), 0);
}

TEST_F(FoundationChips, PlaceholderShowsOnlyInAnEmptyUnfocusedField) {
  TextFieldHost host;
  const InputColors colors = InputColors::dark();
  std::unique_ptr<InputLine> typed(input_line_or_placeholder(&host, "abc", "Name", false, 0, 0, colors));
  EXPECT_EQ(typed->text(), "abc");
  std::unique_ptr<InputLine> empty(input_line_or_placeholder(&host, "", "Name", false, 0, 0, colors));
  EXPECT_EQ(empty->text(), "Name");
  EXPECT_FALSE(empty->focused());
  std::unique_ptr<InputLine> focused(input_line_or_placeholder(&host, "", "Name", true, 0, 0, colors));
  EXPECT_EQ(focused->text(), "");
  EXPECT_TRUE(focused->focused());
}

TEST_F(FoundationChips, ChipParts) {
  std::unique_ptr<QWidget> chevron(chevron_slot(Qt::white));
  EXPECT_EQ(chevron->width(), 14);
  auto* caret = chevron->findChild<IconWidget*>();
  ASSERT_NE(caret, nullptr);
  EXPECT_EQ(caret->icon(), Icon::CaretDown);
  EXPECT_EQ(caret->size(), QSize(10, 10));

  std::unique_ptr<QWidget> stack(
      chip_label_stack(Icon::Monitor, "A rather long display name", Qt::white, 64, 20, 10));
  stack->adjustSize();
  EXPECT_EQ(stack->width(), 64);  // the label is clipped, the column keeps its width
  auto* label = stack->findChild<QLabel*>("chip-label");
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->font().pixelSize(), 10);
  EXPECT_FALSE(label->wordWrap());
  EXPECT_EQ(stack->findChild<IconWidget*>()->icon(), Icon::Monitor);
}

TEST_F(FoundationChips, ChipTipsDrawTheirKeyCapOnlyWithKeys) {
  theme::ThemePalette palette = theme::ThemePalette::dark();
  std::unique_ptr<ChipTip> plain(chip_hover_tip_keys("Record", std::nullopt, palette));
  std::unique_ptr<ChipTip> keyed(chip_hover_tip_keys("Record", shortcut_glyphs("cmd-shift-5"), palette));
  EXPECT_FALSE(plain->key_cap_rect().has_value());
  ASSERT_TRUE(keyed->key_cap_rect().has_value());
  EXPECT_GT(keyed->sizeHint().width(), plain->sizeHint().width() + 8);
  EXPECT_EQ(*keyed->keys(), "Ctrl+Shift+5");

  // The container's background is palette slot 1; the key cap (slot 3)
  // stands out from it.
  const QImage image = test_support::gallery::render(*keyed).convertToFormat(QImage::Format_ARGB32);
  const QRectF cap = *keyed->key_cap_rect();
  const QRgb background = image.pixel(3, image.height() / 2);
  EXPECT_EQ(qRgb(qRed(background), qGreen(background), qBlue(background)),
            theme::to_qcolor(palette.slot(kTipBackground)).rgb());
  EXPECT_NE(image.pixel(static_cast<int>(cap.x()) + 2, static_cast<int>(cap.y()) + 2), background);

  // It keeps the palette it was built with.
  palette = theme::ThemePalette::light();
  EXPECT_EQ(keyed->palette_copy(), theme::ThemePalette::dark());

  // An empty label still has the padding and the border.
  std::unique_ptr<ChipTip> empty(chip_hover_tip_keys("", std::nullopt, palette));
  EXPECT_GE(empty->sizeHint().width(), 16);
  EXPECT_GE(empty->sizeHint().height(), 8 + 11);
}

TEST_F(FoundationChips, TooltipBuildersMakeANewViewEachTime) {
  QWidget chip;
  chip.resize(80, 30);
  chip.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&chip));
  int built = 0;
  set_tooltip(&chip, [&]() -> QWidget* {
    ++built;
    return chip_hover_tip_keys("Microphone", std::nullopt, theme::ThemePalette::dark());
  });
  auto hover = [&] {
    QHelpEvent help(QEvent::ToolTip, QPoint(10, 10), chip.mapToGlobal(QPoint(10, 10)));
    QCoreApplication::sendEvent(&chip, &help);
  };
  hover();
  ASSERT_NE(current_tooltip(), nullptr);
  EXPECT_EQ(static_cast<ChipTip*>(current_tooltip())->label(), "Microphone");
  EXPECT_TRUE(current_tooltip()->isVisible());
  // Asked again while it shows (the pointer moved over the chip): kept.
  QWidget* first = current_tooltip();
  hover();
  EXPECT_EQ(built, 1);
  EXPECT_EQ(current_tooltip(), first);
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(&chip, &leave);
  EXPECT_EQ(current_tooltip(), nullptr);
  // Needed again after the pointer left: a new view.
  hover();
  EXPECT_EQ(built, 2);
  ASSERT_NE(current_tooltip(), nullptr);
  QCoreApplication::sendEvent(&chip, &leave);
  EXPECT_EQ(current_tooltip(), nullptr);

  const QString text = "Draw an arrow from the press to the release; hold Shift for straight lines";
  std::unique_ptr<windows::shot_annotate::ShotTip> tip(
      windows::shot_annotate::ShotTip::view(text, theme::ThemePalette::light()));
  EXPECT_LE(tip->sizeHint().width(), 320 + 16);
  EXPECT_GT(tip->sizeHint().height(), 2 * 11);  // the text wraps
}

}  // namespace
