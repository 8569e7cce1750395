// Typing in a real editor window under openbox, with keys from the X server
// (xdotool, XTest) and the real clipboard (xclip): text typed onto the
// canvas wraps at the image's edge and Enter commits it; input method
// compositions (no input method runs under Xvfb, so they are sent as the
// QInputMethodEvents one would send) in English and Chinese; Ctrl+V pastes;
// a step label typed into the panel; the font menu's list and type-to-find.
#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <QtCore/QProcess>
#include <QtGui/QClipboard>
#include <QtGui/QFontDatabase>
#include <QtGui/QGuiApplication>
#include <QtGui/QInputMethodEvent>
#include <QtGui/QPaintEvent>
#include <QtGui/QScreen>
#include <QtGui/QStyleHints>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QScrollArea>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "app/annotate/text_edit.hpp"
#include "app/document/text_fit.hpp"
#include "support/gallery.hpp"
#include "ui/windows/shot_annotate/canvas.hpp"
#include "ui/windows/shot_annotate/controls.hpp"
#include "ui/windows/shot_annotate/editor_x11_fixture.hpp"
#include "ui/windows/shot_annotate/font_menu.hpp"
#include "ui/windows/shot_annotate/side_panel.hpp"
#include "ui/windows/shot_annotate/text_editing.hpp"

namespace {

using namespace orvel_ui;
using namespace orvel_ui::windows;
using orvel_app::OverlayMode;
using orvel_app::annotate::AnnotateTool;
using orvel_app::annotate::EditorModel;
using picker_test::wait_for;
using namespace editor_test;

std::string unwrapped(const std::string& s) {
  return orvel_app::shot_annotate::unwrap_overlay_soft_breaks(s);
}

class EditorTypingX11 : public editor_test::EditorX11Fixture {
 protected:
  static void SetUpTestSuite() {
    editor_test::EditorX11Fixture::SetUpTestSuite();
    // A key a loaded machine holds a little long still types once.
    run_client("xset", {"r", "off"});
  }

  // A new text layer at (u, v) with the text tool; its edit is running.
  bool new_text_layer(ShotAnnotateView* v, float u, float w) {
    EditorModel& m = v->model();
    // A second press on the chip would return to select.
    if (m.tool != AnnotateTool::Text &&
        !click_until(centre_of(v, u"shot-tool-text"), [&] { return m.tool == AnnotateTool::Text; }))
      return false;
    return click_until(at(v, u, w), [&] { return m.text_edit.has_value(); });
  }

  static void send_ime(ShotAnnotateView* v, const QString& preedit, const QString& commit = {}) {
    QInputMethodEvent e(preedit, {});
    if (!commit.isNull()) e.setCommitString(commit);
    QCoreApplication::sendEvent(v, &e);
  }
};

TEST_F(EditorTypingX11, TypedTextWrapsAtTheImageEdgeAndEnterCommits) {
  ShotAnnotateView* v = open_placed(editor_test::pattern_shot(600, 400));
  ASSERT_NE(v, nullptr);
  EditorModel& m = v->model();
  ASSERT_TRUE(wait_for([&] { return v->composes_done() >= 1; }));
  ASSERT_TRUE(new_text_layer(v, 0.55f, 0.3f));
  const size_t layer = m.text_edit->layer;
  const size_t undo = m.undo_stack.size();

  const std::string typed = "The quick brown fox jumps over the lazy dog again";
  ASSERT_TRUE(type_text(QString::fromStdString(typed), 40));
  ASSERT_TRUE(wait_for([&] { return m.text_edit && unwrapped(m.text_edit->text) == typed; },
                       std::chrono::seconds(20)))
      << (m.text_edit ? m.text_edit->text : "(no edit)");
  // The layer starts past the middle, so the text breaks into lines.
  EXPECT_NE(m.text_edit->text.find('\n'), std::string::npos) << m.text_edit->text;
  EXPECT_EQ(m.input_selection.head, orvel_ui::utf8::count(m.text_edit->text));

  // The canvas draws the typed layer over the picture: the box on screen
  // holds the typed layer's ink.
  auto* canvas = v->findChild<shot_annotate::AnnotateCanvas*>("shot-annotate-canvas");
  ASSERT_TRUE(wait_for([&] { return canvas->text_painter().rasters() > 0 && !m.compose_running; }));
  QTest::qWait(150);
  const QRectF box = canvas->text_painter().box_rect();
  ASSERT_GT(box.width(), 20);
  EXPECT_LT(canvas->mapToGlobal(box.topRight().toPoint()).x(), at(v, 1.0f, 0.3f).x() + 2)
      << "the box ends at the image's right edge";
  test_support::gallery::save_image(v->window()->grab().toImage(), "editor-text-typing-x11");

  // Left twice and a letter: the caret stays by its character across the wrap.
  ASSERT_TRUE(xdotool({"key", "--delay", "40", "Left", "Left"}));
  ASSERT_TRUE(type_text("X", 40));
  ASSERT_TRUE(wait_for([&] {
    return m.text_edit && unwrapped(m.text_edit->text) ==
                              typed.substr(0, typed.size() - 2) + "X" + typed.substr(typed.size() - 2);
  }));

  ASSERT_TRUE(xdotool({"key", "Return"}));
  ASSERT_TRUE(wait_for([&] { return !m.text_edit.has_value(); }));
  ASSERT_LT(layer, m.doc.layers().size());
  const std::string stored = m.doc.layers()[layer].layer.content().text;
  EXPECT_EQ(unwrapped(stored), typed.substr(0, typed.size() - 2) + "X" + typed.substr(typed.size() - 2));
  EXPECT_EQ(m.undo_stack.size(), undo) << "the new layer's one entry was taken when it was placed";
  EXPECT_EQ(m.selected_layer, layer);
  // Enter on the selected layer edits it again; Escape keeps its text.
  ASSERT_TRUE(xdotool({"key", "Return"}));
  ASSERT_TRUE(wait_for([&] { return m.text_edit.has_value(); }));
  ASSERT_TRUE(xdotool({"key", "Escape"}));
  ASSERT_TRUE(wait_for([&] { return !m.text_edit.has_value(); }));
  EXPECT_EQ(m.doc.layers()[layer].layer.content().text, stored);
}

TEST_F(EditorTypingX11, KeysRepaintOnlyTheTypedLayersPartAndTheScreenShowsWhatAWholePaintWould) {
  ShotAnnotateView* v = open_placed(editor_test::pattern_shot(600, 400));
  ASSERT_NE(v, nullptr);
  EditorModel& m = v->model();
  ASSERT_TRUE(wait_for([&] { return v->composes_done() >= 1; }));
  ASSERT_TRUE(new_text_layer(v, 0.6f, 0.3f));
  auto* canvas = v->findChild<shot_annotate::AnnotateCanvas*>("shot-annotate-canvas");
  ASSERT_NE(canvas, nullptr);
  ASSERT_TRUE(wait_for([&] { return canvas->text_painter().rasters() > 0 && !m.compose_running; }));
  QTest::qWait(150);

  PaintWatch watch(canvas);
  // Wrapped onto a second line, then cut back to one: the box grows and
  // shrinks, and what it covered must not stay on the screen.
  const std::string typed = "Sphinx of black quartz judge my vow again and again";
  ASSERT_TRUE(type_text(QString::fromStdString(typed), 30));
  ASSERT_TRUE(wait_for([&] { return m.text_edit && unwrapped(m.text_edit->text) == typed; },
                       std::chrono::seconds(20)));
  ASSERT_NE(m.text_edit->text.find('\n'), std::string::npos) << "the text wraps";
  ASSERT_TRUE(xdotool({"key", "--delay", "30", "--repeat", "42", "BackSpace"}));
  const std::string kept = typed.substr(0, typed.size() - 42);
  ASSERT_TRUE(wait_for([&] { return m.text_edit && unwrapped(m.text_edit->text) == kept; }));
  ASSERT_TRUE(wait_for([&] { return !m.compose_running; }));
  QTest::qWait(200);

  EXPECT_EQ(watch.panel_paints, 0) << "typing repaints neither the side panel nor the top bar";
  ASSERT_FALSE(watch.canvas_at.empty());
  for (const QRect& r : watch.canvas_at) {
    EXPECT_LT(r.height(), canvas->height() / 2) << "a keystroke repainted the canvas at " << r.x() << ","
                                                << r.y() << " " << r.width() << "x" << r.height();
  }

  // The screen shows what a whole paint of the canvas shows: nothing of the
  // longer text, the second line or the old carets is left behind.
  EXPECT_EQ(stale_canvas_pixels(v, canvas), 0);
}

TEST_F(EditorTypingX11, CompositionsArriveAsInputMethodEventsInEnglishAndChinese) {
  struct Case {
    const char* name;
    std::vector<QString> preedits;
    QString commit;
    float y;  // where the case's layer goes
  };
  const Case cases[] = {
      {"English", {"h", "he", "hel"}, "hello", 0.1f},
      {"Chinese", {"n", "ni", "nih", "niha", "nihao"}, QString::fromUtf8("你好"), 0.3f},
  };
  ShotAnnotateView* v = open_placed(editor_test::pattern_shot(600, 400));
  ASSERT_NE(v, nullptr);
  EditorModel& m = v->model();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(new_text_layer(v, 0.1f, c.y));
    EXPECT_TRUE(v->inputMethodQuery(Qt::ImEnabled).toBool());
    type_text("ab ", 40);
    ASSERT_TRUE(wait_for([&] { return m.text_edit && m.text_edit->text == "ab "; }));
    for (const QString& p : c.preedits) {
      send_ime(v, p);
      EXPECT_EQ(m.text_edit->text, "ab " + p.toStdString());
      ASSERT_TRUE(m.text_edit->marked);
      EXPECT_EQ(m.text_edit->marked->start, 3u);
      EXPECT_EQ(m.text_edit->marked->end, 3 + p.toStdString().size());
    }
    // What the input method reads back: the text and the caret in UTF-16.
    EXPECT_EQ(v->inputMethodQuery(Qt::ImSurroundingText).toString(), "ab " + c.preedits.back());
    send_ime(v, QString(), c.commit);
    EXPECT_FALSE(m.text_edit->marked);
    const std::string want = "ab " + c.commit.toStdString();
    EXPECT_EQ(m.text_edit->text, want);
    EXPECT_EQ(v->inputMethodQuery(Qt::ImCursorPosition).toInt(), 3 + static_cast<int>(c.commit.size()));
    // A replacement counted back from the caret in UTF-16 units.
    QInputMethodEvent replace(QString(), {});
    replace.setCommitString("X", -static_cast<int>(c.commit.size()), static_cast<int>(c.commit.size()));
    QCoreApplication::sendEvent(v, &replace);
    EXPECT_EQ(m.text_edit->text, "ab X");
    ASSERT_TRUE(xdotool({"key", "Return"}));
    ASSERT_TRUE(wait_for([&] { return !m.text_edit.has_value(); }));
    EXPECT_EQ(m.doc.layers().back().layer.content().text, "ab X");
  }

  // A text layer mid-composition, for the gallery.
  ASSERT_TRUE(new_text_layer(v, 0.2f, 0.55f));
  send_ime(v, QString(), QString::fromUtf8("中文输入 "));
  send_ime(v, QString::fromUtf8("pinyin"));
  ASSERT_TRUE(wait_for([&] { return !m.compose_running; }));
  QTest::qWait(200);
  test_support::gallery::save_image(v->window()->grab().toImage(), "editor-text-composing-x11");
}

// Where the caret before character `n` of the typed text stands on the
// screen (the middle of its line), by the layout the canvas draws with.
QPoint caret_on_screen(ShotAnnotateView* v, size_t n) {
  namespace a = orvel_app::annotate;
  const EditorModel& m = v->model();
  const a::CaretMetrics& metrics = shot_annotate::editor_caret_metrics();
  const auto frame = a::edit_frame(m);
  if (!frame) return {};
  const auto layout = a::edit_text_layout(m, *frame, metrics);
  if (!layout) return {};
  const a::ViewPoint p = a::edit_caret_point(m, *layout, n, metrics);
  auto* canvas = v->findChild<QWidget*>("shot-annotate-canvas");
  return canvas->mapToGlobal(QPoint(static_cast<int>(std::lround(p.x)) + 1,
                                    static_cast<int>(std::lround(p.y + layout->line_h / 2))));
}

// Two clicks of the first button where the pointer is, sent as one batch of
// requests and flushed once: the server takes them in one go, so the presses
// carry time stamps a few milliseconds apart however loaded the machine is.
bool double_click_at_once() {
  xcb_connection_t* conn = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(conn)) {
    xcb_disconnect(conn);
    return false;
  }
  for (int i = 0; i < 2; ++i)
    for (const uint8_t type : {uint8_t{XCB_BUTTON_PRESS}, uint8_t{XCB_BUTTON_RELEASE}})
      xcb_test_fake_input(conn, type, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  // The reply comes once the server has taken every request before it.
  std::free(xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), nullptr));
  const bool ok = xcb_connection_has_error(conn) == 0;
  xcb_disconnect(conn);
  return ok;
}

TEST_F(EditorTypingX11, AClickInTheTypedTextPlacesTheCaretAndTypingGoesOn) {
  ShotAnnotateView* v = open_placed(editor_test::pattern_shot(600, 400));
  ASSERT_NE(v, nullptr);
  EditorModel& m = v->model();
  ASSERT_TRUE(new_text_layer(v, 0.15f, 0.4f));
  ASSERT_TRUE(type_text("Hello world", 40));
  ASSERT_TRUE(wait_for([&] { return m.text_edit && m.text_edit->text == "Hello world"; }));
  const size_t layers = m.doc.layers().size();
  const size_t undo = m.undo_stack.size();
  auto* canvas = v->findChild<shot_annotate::AnnotateCanvas*>("shot-annotate-canvas");

  // A click after "Hello": the caret goes there, the edit goes on and the
  // text tool makes no second layer.
  const QPoint gap = caret_on_screen(v, 5);
  ASSERT_TRUE(click_until(gap,
                          [&] {
                            return m.input_selection == orvel_app::annotate::CharSel{5, 5};
                          }))
      << m.input_selection.anchor << "," << m.input_selection.head;
  EXPECT_TRUE(m.text_edit.has_value());
  EXPECT_EQ(m.doc.layers().size(), layers);
  EXPECT_EQ(m.undo_stack.size(), undo);
  // The caret is drawn where the click went: blue on the screen.
  ASSERT_TRUE(wait_for([&] {
    return std::abs(canvas->mapToGlobal(canvas->text_painter().caret_rect().center().toPoint()).x() -
                    gap.x()) <= 2;
  }));
  QTest::qWait(100);
  const QPoint caret = canvas->mapToGlobal(canvas->text_painter().caret_rect().center().toPoint());
  const QRgb ink = screen_pixel(caret);
  // Blue #3B82F6, give or take the 2 px caret's edge blending.
  EXPECT_TRUE(qBlue(ink) > 200 && qRed(ink) < 110 && std::abs(qGreen(ink) - 0x82) < 30) << std::hex << ink;
  // While typing, the box carries no selection or bubble handles: nothing
  // of the handles' fill around the middle of its top and left edges.
  const QColor fill = shot_annotate::EditorPalette::current().surface;
  for (const QPointF mid :
       {QPointF(canvas->text_painter().box_rect().center().x(), canvas->text_painter().box_rect().top()),
        QPointF(canvas->text_painter().box_rect().left(), canvas->text_painter().box_rect().center().y())}) {
    const QPoint g = canvas->mapToGlobal(mid.toPoint());
    const QImage around = grab_screen(QRect(g - QPoint(3, 3), QSize(7, 7)));
    int handle_px = 0;
    for (int y = 0; y < around.height(); ++y)
      for (int x = 0; x < around.width(); ++x) {
        const QColor c = around.pixelColor(x, y);
        handle_px += std::abs(c.red() - fill.red()) < 10 && std::abs(c.green() - fill.green()) < 10 &&
                     std::abs(c.blue() - fill.blue()) < 10;
      }
    EXPECT_EQ(handle_px, 0) << mid.x() << "," << mid.y();
  }
  ASSERT_TRUE(type_text(",", 40));
  ASSERT_TRUE(wait_for([&] { return m.text_edit && m.text_edit->text == "Hello, world"; }))
      << (m.text_edit ? m.text_edit->text : "(no edit)");

  // A double click on "world" selects it; typing replaces it. The comma's
  // layout is drawn first: the word is found where the canvas shows it.
  ASSERT_TRUE(wait_for([&] { return !m.compose_running && canvas->text_painter().rasters() > 0; }));
  // Qt reads two presses as a double click by the X server's time stamps.
  // Sent one by one, each after a round trip to the server, a loaded
  // machine stamped them further apart than even a widened double-click
  // time, so the four button events go in one request batch and the server
  // stamps them together. The time is widened all the same, and an attempt
  // that still came apart is left to lapse before the next, so that its
  // clicks never count with those.
  QStyleHints* hints = QGuiApplication::styleHints();
  const int double_click_ms = hints->mouseDoubleClickInterval();
  hints->setMouseDoubleClickInterval(1500);
  bool selected = false;
  for (int attempt = 0; attempt < 3 && !selected; ++attempt) {
    if (attempt > 0) QTest::qWait(1600);
    const QPoint word = caret_on_screen(v, 9);
    picker_test::move_pointer(word.x(), word.y());
    const bool sent = double_click_at_once();
    EXPECT_TRUE(sent) << "no connection to the X server";
    if (!sent) break;
    selected = wait_for(
        [&] {
          return m.input_selection == orvel_app::annotate::CharSel{7, 12};
        },
        std::chrono::seconds(20));
  }
  hints->setMouseDoubleClickInterval(double_click_ms);
  ASSERT_TRUE(selected) << m.input_selection.anchor << "," << m.input_selection.head
                        << (m.text_edit ? "" : ", the edit ended");
  ASSERT_TRUE(type_text("there", 40));
  ASSERT_TRUE(wait_for([&] { return m.text_edit && m.text_edit->text == "Hello, there"; }));

  // A click beside the text ends the edit (and the text tool starts another).
  const size_t edited = m.text_edit->layer;
  ASSERT_TRUE(click_until(at(v, 0.8f, 0.85f), [&] { return !m.text_edit || m.text_edit->layer != edited; }));
  EXPECT_EQ(unwrapped(m.doc.layers()[edited].layer.content().text), "Hello, there");
}

TEST_F(EditorTypingX11, CtrlVPastesTheClipboardsTextAsOneLine) {
  ShotAnnotateView* v = open_placed(editor_test::pattern_shot(600, 400));
  ASSERT_NE(v, nullptr);
  EditorModel& m = v->model();
  ASSERT_TRUE(put_on_clipboard("pasted\tline\none"));
  ASSERT_TRUE(new_text_layer(v, 0.1f, 0.2f));
  ASSERT_TRUE(type_text("<", 40));
  ASSERT_TRUE(wait_for([&] { return m.text_edit && m.text_edit->text == "<"; }));
  ASSERT_TRUE(xdotool({"key", "ctrl+v"}));
  ASSERT_TRUE(wait_for([&] { return m.text_edit && unwrapped(m.text_edit->text) == "<pasted line one"; }))
      << (m.text_edit ? m.text_edit->text : "");

  // Select all and copy: the clipboard gets the text without soft breaks.
  ASSERT_TRUE(xdotool({"key", "--delay", "40", "ctrl+a", "ctrl+c"}));
  ASSERT_TRUE(wait_for([&] { return QGuiApplication::clipboard()->text() == "<pasted line one"; }));
  ASSERT_TRUE(xdotool({"key", "Return"}));
  ASSERT_TRUE(wait_for([&] { return !m.text_edit.has_value(); }));
}

TEST_F(EditorTypingX11, AStepLabelTypedIntoThePanelIsCleanedAndCut) {
  ShotAnnotateView* v = open_placed(editor_test::pattern_shot(600, 400));
  ASSERT_NE(v, nullptr);
  EditorModel& m = v->model();
  ASSERT_TRUE(click_until(centre_of(v, u"shot-tool-step"), [&] { return m.tool == AnnotateTool::Step; }));
  ASSERT_TRUE(click_until(at(v, 0.3f, 0.4f), [&] { return m.doc.layers().size() == 1; }));
  ASSERT_TRUE(wait_for([&] { return m.selected_layer == 0u; }));
  ASSERT_EQ(m.doc.layers()[0].mode, OverlayMode::Step);
  ASSERT_TRUE(wait_for([&] { return element_rect_in(v, u"shot-step-label").has_value(); }));
  ASSERT_TRUE(click_until(centre_of(v, u"shot-step-label"), [&] { return m.step_label_edit.has_value(); }));
  const size_t undo = m.undo_stack.size();
  ASSERT_TRUE(xdotool({"key", "--delay", "40", "BackSpace"}));
  ASSERT_TRUE(type_text("Chapter 12 part 3", 40));
  ASSERT_TRUE(wait_for([&] { return m.step_label_edit == std::optional<std::string>("Chapter12par"); }))
      << m.step_label_edit.value_or("(none)");
  test_support::gallery::save_image(v->window()->grab().toImage(), "editor-step-label-typing-x11");
  ASSERT_TRUE(xdotool({"key", "Return"}));
  ASSERT_TRUE(wait_for([&] { return !m.step_label_edit.has_value(); }));
  EXPECT_EQ(m.doc.layers()[0].layer.content().text, "Chapter12par");
  EXPECT_EQ(m.undo_stack.size(), undo + 1);

  // The panel's buttons: a custom label stays through a renumbering, and
  // the down button shifts a number.
  ASSERT_TRUE(click_until(centre_of(v, u"chip-shot-step-format-upper-roman"),
                          [&] { return m.doc.step_format() == orvel_app::StepNumberFormat::UpperRoman; }));
  EXPECT_EQ(m.doc.layers()[0].layer.content().text, "Chapter12par");
  m.doc.set_step_label(0, "7");
  ASSERT_TRUE(click_until(centre_of(v, u"chip-step-num-dec"),
                          [&] { return m.doc.layers()[0].layer.content().text == "6"; }));
}

TEST_F(EditorTypingX11, TheFontMenuListsTheFamiliesAndJumpsOnTypedLetters) {
  ShotAnnotateView* v = open_placed(editor_test::pattern_shot(600, 400));
  ASSERT_NE(v, nullptr);
  EditorModel& m = v->model();
  // The menu where the properties panel places it for the text tool.
  auto& column = v->side_panel().content(shot_annotate::SidePanel::Content::Props);
  shot_annotate::FontMenu& menu = shot_annotate::text_font_menu(column, *v);
  ASSERT_TRUE(click_until(centre_of(v, u"shot-tool-text"), [&] { return m.tool == AnnotateTool::Text; }));
  if (auto* area = v->findChild<QScrollArea*>("shot-props-scroll")) {
    ASSERT_TRUE(wait_for([&] { return menu.isVisible(); }));
    area->ensureWidgetVisible(&menu, 0, 0);
  }
  ASSERT_TRUE(wait_for([&] { return menu.isVisible() && element_rect_in(v, u"shot-font-dd").has_value(); }));
  ASSERT_TRUE(click_until(centre_of(v, u"shot-font-dd"), [&] { return menu.is_open() && menu.panel(); }))
      << "menu " << int(m.open_menu) << " at " << centre_of(v, u"shot-font-dd").x() << ","
      << centre_of(v, u"shot-font-dd").y();
  ASSERT_TRUE(wait_for([&] { return menu.panel()->isVisible(); }));

  // Every family fontconfig has, once, after System.
  const std::vector<std::string>& names = shot_annotate::font_names(m);
  for (const char* family : {"DejaVu Sans", "DejaVu Sans Mono", "DejaVu Serif"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), family), names.end()) << family;
  }
  EXPECT_NE(v->findChild<QWidget*>("shot-font-0-"), nullptr);
  for (size_t i = 0; i < names.size(); ++i) {
    const QString id = QStringLiteral("shot-font-%1-%2").arg(i + 1).arg(QString::fromStdString(names[i]));
    ASSERT_NE(v->findChild<QWidget*>(id), nullptr) << id.toStdString();
  }
  test_support::gallery::save_image(v->window()->grab().toImage(), "editor-font-menu-x11");

  auto index_of = [&](std::string_view prefix) {
    for (size_t i = 0; i < names.size(); ++i) {
      std::string lower = names[i];
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (lower.starts_with(prefix)) return i + 1;
    }
    return size_t{0};
  };
  struct Case {
    std::vector<const char*> keys;  // typed quickly, one after another
    size_t want;
  };
  const Case cases[] = {
      {{"d", "e", "j", "a", "v", "u", "space"},
       index_of("dejavu")},  // space is no letter: the menu lets it be
      {{"n"}, index_of("n")},
      {{"n", "n"}, index_of("n") + 1},
      {{"s"}, 0},  // System
      {{"Down"}, 1},
  };
  for (const Case& c : cases) {
    // Each case starts a fresh search after the pause.
    m.font_menu.highlight = 0;
    QTest::qWait(900);
    QStringList args{"key", "--delay", "60"};
    for (const char* k : c.keys) args << k;
    ASSERT_TRUE(xdotool(args));
    EXPECT_TRUE(wait_for([&] { return m.font_menu.highlight == c.want; }, std::chrono::seconds(5)))
        << c.keys.front() << ": " << m.font_menu.highlight << " want " << c.want << ", menu "
        << int(m.open_menu);
  }
  // Enter chooses the highlighted family for the text tool and closes.
  ASSERT_TRUE(xdotool({"key", "Return"}));
  ASSERT_TRUE(wait_for([&] { return !menu.is_open(); }));
  EXPECT_EQ(m.style.font, names[0]);
}

}  // namespace
