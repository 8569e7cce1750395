// The text field element and the selectable label on the offscreen platform:
// real input-method events, mouse presses, drags and keys sent to the
// widgets, and what they draw.
#include <gtest/gtest.h>

#include <QtGui/QClipboard>
#include <QtGui/QInputMethodEvent>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QStyleHints>
#include <QtWidgets/QVBoxLayout>
#include <memory>
#include <string>

#include "support/gallery.hpp"
#include "ui/text/input_line.hpp"
#include "ui/text/selectable.hpp"

namespace {

using namespace orvel_ui;
namespace sel = orvel_ui::selectable;

void mouse(QWidget* w, QEvent::Type type, QPointF pos, Qt::MouseButton button, Qt::MouseButtons buttons) {
  QMouseEvent e(type, pos, w->mapToGlobal(pos), button, buttons, Qt::NoModifier);
  QCoreApplication::sendEvent(w, &e);
}
void press(QWidget* w, QPointF pos, Qt::MouseButton b = Qt::LeftButton) {
  mouse(w, QEvent::MouseButtonPress, pos, b, b);
}
void release(QWidget* w, QPointF pos, Qt::MouseButton b = Qt::LeftButton) {
  mouse(w, QEvent::MouseButtonRelease, pos, b, Qt::NoButton);
}
void move(QWidget* w, QPointF pos, Qt::MouseButtons held) {
  mouse(w, QEvent::MouseMove, pos, Qt::NoButton, held);
}
// Press, release, double click, release: what Qt delivers for two clicks.
void double_click(QWidget* w, QPointF pos) {
  press(w, pos);
  release(w, pos);
  mouse(w, QEvent::MouseButtonDblClick, pos, Qt::LeftButton, Qt::LeftButton);
  release(w, pos);
}
void key(QWidget* w, int k, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString& text = {}) {
  QKeyEvent e(QEvent::KeyPress, k, mods, text);
  QCoreApplication::sendEvent(w, &e);
}

// A field hosted the way a view hosts it: every notification re-renders the
// element from the host's state.
struct Field {
  TextFieldHost host;
  std::unique_ptr<InputLine> line;
  bool active = true;
  int presses = 0;

  explicit Field(std::string text, int width = 300) {
    test_support::gallery::app();
    host.field.text = std::move(text);
    line = std::make_unique<InputLine>(&host);
    host.on_change = [this] { sync(); };
    QObject::connect(line.get(), &InputLine::pressed, [this] { ++presses; });
    line->resize(width, 20);
    sync();
  }
  void sync() {
    line->set_state(host.field.text, active, host.field.sel.anchor, host.field.sel.head,
                    InputColors::light());
  }
  // A point inside character boundary `c`, a little to its right.
  QPointF at(std::size_t c) const {
    const auto p = line->block().position(utf8::byte_of(line->text(), c));
    return *p + line->text_origin() + QPointF(0.6, line->block().line_height() / 2);
  }
  void ime(const QString& commit, const QString& preedit, int rs = 0, int rl = 0) {
    QInputMethodEvent e(preedit, {});
    e.setCommitString(commit, rs, rl);
    QCoreApplication::sendEvent(line.get(), &e);
  }
  InputSel sel() const { return host.field.sel; }
};

}  // namespace

namespace {

TEST(TextInputLineIme, PinyinCompositionIsMarkedThenCommitted) {
  Field f("");
  f.ime({}, "ni");
  EXPECT_EQ(f.host.field.text, "ni");
  EXPECT_EQ(f.sel(), (InputSel{2, 2}));
  EXPECT_EQ(f.host.field.marked, (ime::ByteRange{0, 2}));
  // The input method's view leaves its own preedit out.
  EXPECT_EQ(f.line->inputMethodQuery(Qt::ImSurroundingText).toString(), QString());
  EXPECT_EQ(f.line->inputMethodQuery(Qt::ImCursorPosition).toInt(), 0);

  f.ime({}, "nih");
  EXPECT_EQ(f.host.field.text, "nih");
  EXPECT_EQ(f.host.field.marked, (ime::ByteRange{0, 3}));
  f.ime(QString::fromUtf8("你"), {});
  EXPECT_EQ(f.host.field.text, "你");
  EXPECT_EQ(f.sel(), (InputSel{1, 1}));
  EXPECT_EQ(f.host.field.marked, std::nullopt);
  EXPECT_EQ(f.line->text(), "你");  // the element was re-rendered

  // Commit and a new preedit in one event.
  f.ime(QString::fromUtf8("好"), "m");
  EXPECT_EQ(f.host.field.text, "你好m");
  EXPECT_EQ(f.host.field.marked, (ime::ByteRange{6, 7}));
  // A cancelled composition takes its preedit away.
  f.ime({}, {});
  EXPECT_EQ(f.host.field.text, "你好");
  EXPECT_EQ(f.host.field.marked, std::nullopt);
  EXPECT_EQ(f.sel(), (InputSel{2, 2}));
}

TEST(TextInputLineIme, ReplacementRangesAndLimits) {
  Field f("a😀b");
  f.host.field.sel = {3, 3};
  f.sync();
  EXPECT_EQ(f.line->inputMethodQuery(Qt::ImCursorPosition).toInt(), 4);  // UTF-16 units
  EXPECT_EQ(f.line->inputMethodQuery(Qt::ImSurroundingText).toString(), QString::fromUtf8("a😀b"));
  // Replace the emoji and the b (three units before the cursor) by X.
  f.ime("X", {}, -3, 3);
  EXPECT_EQ(f.host.field.text, "aX");
  EXPECT_EQ(f.sel(), (InputSel{2, 2}));

  // A selection is what a commit replaces, and the limit holds.
  Field g(std::string(78, 'x'));
  g.host.field.max_chars = 80;
  g.host.field.sel = {78, 78};
  g.ime("12345", {});
  EXPECT_EQ(g.host.field.text, std::string(78, 'x') + "12");
  EXPECT_EQ(g.sel(), (InputSel{80, 80}));

  // A field that takes no composition inserts the preedit as text at once,
  // through its filter.
  Field d("");
  d.host.field.allow_marking = false;
  d.host.field.filter = [](std::string_view s) {
    std::string out;
    for (char c : s) {
      if (c >= '0' && c <= '9') out += c;
    }
    return out;
  };
  d.ime({}, "1a2");
  EXPECT_EQ(d.host.field.text, "12");
  EXPECT_EQ(d.host.field.marked, std::nullopt);
}

TEST(TextInputLineKeys, TypingAndEditingKeysReachTheField) {
  Field f("ab");
  f.host.field.sel = {2, 2};
  key(f.line.get(), Qt::Key_C, Qt::NoModifier, "c");
  key(f.line.get(), Qt::Key_E, Qt::NoModifier, QString::fromUtf8("é"));
  EXPECT_EQ(f.host.field.text, "abcé");
  key(f.line.get(), Qt::Key_Left, Qt::ShiftModifier);
  key(f.line.get(), Qt::Key_Left, Qt::ShiftModifier);
  EXPECT_EQ(f.sel(), (InputSel{4, 2}));
  key(f.line.get(), Qt::Key_Backspace);
  EXPECT_EQ(f.host.field.text, "ab");
  key(f.line.get(), Qt::Key_A, Qt::ControlModifier, "\x01");
  EXPECT_EQ(f.sel(), (InputSel{0, 2}));
  key(f.line.get(), Qt::Key_Delete);
  EXPECT_EQ(f.host.field.text, "");
  // A key the field does not take goes on to the parent.
  QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QCoreApplication::sendEvent(f.line.get(), &esc);
  EXPECT_FALSE(esc.isAccepted());
}

TEST(TextInputLineMouse, ClicksPlaceTheCaretAndSelectWords) {
  Field f("foo_bar baz");
  const qreal mid = f.line->block().line_height() / 2;
  press(f.line.get(), {295, mid});
  release(f.line.get(), {295, mid});
  EXPECT_EQ(f.sel(), (InputSel{11, 11}));
  EXPECT_TRUE(f.host.clicked);
  EXPECT_EQ(f.presses, 1);
  press(f.line.get(), {-20, mid});
  release(f.line.get(), {-20, mid});
  EXPECT_EQ(f.sel(), (InputSel{0, 0}));

  double_click(f.line.get(), f.at(3));
  EXPECT_EQ(f.sel(), (InputSel{0, 7}));
  EXPECT_FALSE(f.host.dragging);
  double_click(f.line.get(), f.at(7));
  EXPECT_EQ(f.sel(), (InputSel{7, 8}));

  Field h("hello world");
  double_click(h.line.get(), {295, mid});
  EXPECT_EQ(h.sel(), (InputSel{6, 11}));

  // A third click selects everything; a move with the button held after it
  // changes nothing. (A generous interval, so a slow machine still counts
  // three clicks.)
  QGuiApplication::styleHints()->setMouseDoubleClickInterval(60000);
  Field t("one two");
  double_click(t.line.get(), t.at(1));
  press(t.line.get(), t.at(1));
  EXPECT_EQ(t.sel(), (InputSel{0, 7}));
  move(t.line.get(), t.at(5), Qt::LeftButton);
  EXPECT_EQ(t.sel(), (InputSel{0, 7}));
  release(t.line.get(), t.at(5));
}

TEST(TextInputLineMouse, DragsSelectUntilTheButtonIsReleased) {
  Field f("abcdefgh");
  press(f.line.get(), f.at(2));
  EXPECT_TRUE(f.host.dragging);
  move(f.line.get(), f.at(5), Qt::LeftButton);
  EXPECT_EQ(f.sel(), (InputSel{2, 5}));
  move(f.line.get(), {-40, 100}, Qt::LeftButton);  // outside the field: the drag goes on
  EXPECT_EQ(f.sel(), (InputSel{2, 0}));
  // Drawn as one highlight from character 0 to 2.
  auto rects = f.line->selection_rects();
  ASSERT_EQ(rects.size(), 1u);
  EXPECT_NEAR(rects[0].left(), f.line->block().position(0)->x(), 0.01);
  EXPECT_NEAR(rects[0].right(), f.line->block().position(2)->x(), 0.01);
  EXPECT_FALSE(f.line->caret_rect().has_value());
  release(f.line.get(), {400, 400});
  EXPECT_FALSE(f.host.dragging);
  move(f.line.get(), f.at(6), Qt::NoButton);
  EXPECT_EQ(f.sel(), (InputSel{2, 0}));

  // The right button places the caret but does not drag.
  press(f.line.get(), f.at(3), Qt::RightButton);
  EXPECT_EQ(f.sel(), (InputSel{3, 3}));
  move(f.line.get(), f.at(6), Qt::RightButton);
  EXPECT_EQ(f.sel(), (InputSel{3, 3}));
  release(f.line.get(), f.at(6), Qt::RightButton);
}

TEST(TextInputLineDraw, CaretHighlightAndInactiveFields) {
  Field f("abc");
  f.host.field.sel = {1, 1};
  f.sync();
  auto caret = f.line->caret_rect();
  ASSERT_TRUE(caret.has_value());
  EXPECT_DOUBLE_EQ(caret->width(), 1.5);
  EXPECT_DOUBLE_EQ(caret->height(), f.line->block().line_height());
  EXPECT_NEAR(caret->x(), f.line->block().position(1)->x(), 0.01);

  // An inactive field shows neither, yet a click still lands in the host.
  f.active = false;
  f.host.field.sel = {0, 3};
  f.sync();
  EXPECT_FALSE(f.line->caret_rect().has_value());
  EXPECT_TRUE(f.line->selection_rects().empty());
  f.host.clicked = false;
  press(f.line.get(), f.at(2));
  release(f.line.get(), f.at(2));
  EXPECT_EQ(f.sel(), (InputSel{2, 2}));
  EXPECT_TRUE(f.host.clicked);

  // A host selection past the end is drawn clamped.
  f.active = true;
  f.host.field.sel = {1, 40};
  f.sync();
  EXPECT_EQ(f.line->selection(), (InputSel{1, 3}));
  ASSERT_EQ(f.line->selection_rects().size(), 1u);

  // A wrapped selection has one rectangle per visual line.
  Field w("alpha beta gamma delta epsilon zeta eta theta", 60);
  w.host.field.sel = {0, 45};
  w.sync();
  const auto rects = w.line->selection_rects();
  EXPECT_GE(rects.size(), 3u);
  for (std::size_t k = 1; k < rects.size(); ++k) EXPECT_GT(rects[k].y(), rects[k - 1].y());
  EXPECT_GT(w.line->heightForWidth(60), w.line->heightForWidth(1000));
}

// The selectable label.
class TextSelectable : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::gallery::app();
    window_ = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(window_.get());
    a_ = new sel::SelectableText("Hello label", window_.get());
    b_ = new sel::SelectableText("Hello label", window_.get());
    other_ = new QWidget(window_.get());
    other_->setMinimumHeight(30);
    layout->addWidget(a_);
    layout->addWidget(b_);
    layout->addWidget(other_);
    window_->resize(300, 120);
    window_->show();
    sel::clear_label_selection();
  }
  void TearDown() override { sel::clear_label_selection(); }

  static QPointF at(const sel::SelectableText* l, std::size_t byte) {
    return *l->block().position(byte) + QPointF(0.6, l->block().line_height() / 2);
  }

  std::unique_ptr<QWidget> window_;
  sel::SelectableText* a_ = nullptr;
  sel::SelectableText* b_ = nullptr;
  QWidget* other_ = nullptr;
};

TEST_F(TextSelectable, ClickDragAndDoubleClick) {
  press(a_, at(a_, 3));
  release(a_, at(a_, 3));
  EXPECT_TRUE(a_->holds_selection());
  EXPECT_EQ(sel::selected_label(), std::nullopt);  // a caret selects nothing

  press(a_, at(a_, 3));
  move(a_, at(a_, 0), Qt::LeftButton);
  release(a_, at(a_, 0));
  EXPECT_EQ(sel::selected_label(), "Hel");
  EXPECT_FALSE(sel::label_selection()->dragging);
  // Both labels show the same text, so both hold the selection.
  EXPECT_TRUE(b_->holds_selection());

  double_click(a_, at(a_, 4));
  EXPECT_EQ(sel::selected_label(), "Hello label");
  move(a_, at(a_, 2), Qt::LeftButton);
  EXPECT_EQ(sel::selected_label(), "Hello label");

  // A new text: nobody holds it, but the old selection is still there to copy.
  a_->set_text(QString("Bonjour"));
  b_->set_text(QString("Hallo"));
  EXPECT_FALSE(a_->holds_selection());
  EXPECT_FALSE(b_->holds_selection());
  EXPECT_EQ(sel::selected_label(), "Hello label");
}

TEST_F(TextSelectable, PressesElsewhereAndKeysClear) {
  double_click(a_, at(a_, 1));
  ASSERT_EQ(sel::selected_label(), "Hello label");
  // A press in another window leaves it.
  QWidget elsewhere;
  elsewhere.resize(50, 50);
  elsewhere.show();
  press(&elsewhere, {5, 5});
  EXPECT_EQ(sel::selected_label(), "Hello label");
  // Ctrl+C copies and keeps it; any other key clears it.
  key(a_, Qt::Key_C, Qt::ControlModifier, "\x03");
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QString("Hello label"));
  EXPECT_EQ(sel::selected_label(), "Hello label");
  key(a_, Qt::Key_Right);
  EXPECT_EQ(sel::selected_label(), std::nullopt);

  // A press anywhere else in the owning window clears it.
  double_click(a_, at(a_, 1));
  press(other_, {5, 5});
  EXPECT_EQ(sel::selected_label(), std::nullopt);
}

TEST_F(TextSelectable, HighlightGeometry) {
  sel::SelectableText two(QString::fromUtf8("第一行\nsecond"));
  two.resize(300, 60);
  const TextBlock& b = two.block();
  // The whole text across the hard break: one rectangle a line, nothing for
  // the break itself.
  auto quads = sel::selection_quads(b, 0, b.text().size());
  ASSERT_EQ(quads.size(), 2u);
  EXPECT_LT(quads[0].y(), quads[1].y());
  EXPECT_NEAR(quads[0].right(), b.position(9)->x(), 0.01);
  EXPECT_TRUE(sel::selection_quads(b, 5, 2).empty());
  EXPECT_TRUE(sel::selection_quads(b, 1, 3).empty());  // inside a character
  EXPECT_EQ(sel::highlight_colour(), QColor(0x3B, 0x82, 0xF6, 0x59));
}

}  // namespace
