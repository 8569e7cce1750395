// Typing into a field on a real X server: xdotool's key presses arrive as
// Qt key events, become text in the host's field, and the editing keys and
// chords reach the host.
#include <gtest/gtest.h>

#include <QtCore/QProcess>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <string>

#include "support/gallery.hpp"
#include "text_x11_app.hpp"
#include "ui/text/input_line.hpp"

namespace {

using namespace orvel_ui;
using text_test::kWaitMs;

bool xdotool(const QStringList& args) {
  QProcess p;
  p.start("xdotool", args);
  return p.waitForFinished(kWaitMs) && p.exitCode() == 0;
}

TEST(TextTyping, KeysFromTheXServerEditTheField) {
  text_test::x11_app();
  // No auto-repeat: a key that a loaded machine holds down a little long
  // still types once.
  QProcess xset;
  xset.start("xset", {"r", "off"});
  ASSERT_TRUE(xset.waitForFinished(kWaitMs));
  TextFieldHost host;
  host.field.max_chars = 12;
  InputLine line(&host);
  host.on_change = [&] {
    line.set_state(host.field.text, true, host.field.sel.anchor, host.field.sel.head, InputColors::light());
  };
  host.on_change();
  QPalette pal = line.palette();
  pal.setColor(QPalette::Window, Qt::white);
  line.setPalette(pal);
  line.setAutoFillBackground(true);
  line.resize(240, 24);
  line.show();
  line.activateWindow();
  line.setFocus();
  ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == &line; }, kWaitMs));

  ASSERT_TRUE(xdotool({"type", "--delay", "30", "Hello wor"}));
  ASSERT_TRUE(QTest::qWaitFor([&] { return host.field.text == "Hello wor"; }, kWaitMs)) << host.field.text;
  ASSERT_TRUE(xdotool({"key", "--delay", "30", "BackSpace", "shift+Left", "shift+Left"}));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return host.field.sel == InputSel{8, 6};
      },
      kWaitMs))
      << host.field.sel.anchor << "," << host.field.sel.head;
  EXPECT_EQ(host.field.text, "Hello wo");
  // Typing replaces the selection; the field stops at its limit.
  ASSERT_TRUE(xdotool({"type", "--delay", "30", "there!"}));
  ASSERT_TRUE(QTest::qWaitFor([&] { return host.field.text == "Hello there!"; }, kWaitMs)) << host.field.text;
  ASSERT_TRUE(xdotool({"type", "--delay", "30", "xyz"}));
  ASSERT_TRUE(xdotool({"key", "--delay", "30", "ctrl+a"}));
  ASSERT_TRUE(QTest::qWaitFor([&] { return host.field.sel == InputSel{0, 12}; }, kWaitMs));
  EXPECT_EQ(host.field.text, "Hello there!");
  test_support::gallery::save_image(line.grab().toImage(), "text-field-typed-x11");
}

}  // namespace
