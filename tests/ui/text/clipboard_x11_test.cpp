// Copy and paste through the X server's real clipboard: what the fields and
// labels copy is read back by another X client (xclip), and what another
// client owns is what a paste inserts. Each test process has an X server of
// its own: the clipboard belongs to the server, and ctest runs tests side by
// side.
#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QMimeData>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtGui/QClipboard>
#include <QtGui/QImage>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <cstdlib>
#include <memory>
#include <string>

#include "text_x11_app.hpp"
#include "ui/text/input_line.hpp"
#include "ui/text/selectable.hpp"
#include "ui/text/textinput.hpp"

namespace {

using namespace orvel_ui;
namespace ti = orvel_ui::textinput;
using text_test::kWaitMs;
using text_test::x11_app;

// Runs xclip while our event loop keeps answering the X server, so it can
// read a selection this process owns.
QString read_with_xclip(const char* target = "UTF8_STRING") {
  QProcess p;
  p.start("xclip", {"-o", "-selection", "clipboard", "-t", target});
  EXPECT_TRUE(QTest::qWaitFor([&] { return p.state() == QProcess::NotRunning; }, kWaitMs));
  return QString::fromUtf8(p.readAllStandardOutput());
}

// Another client that owns the clipboard until the test ends or something
// else takes the clipboard.
class XclipOwner {
 public:
  XclipOwner(const QByteArray& data, const QString& target) {
    proc_.start("xclip", {"-quiet", "-i", "-selection", "clipboard", "-t", target});
    EXPECT_TRUE(proc_.waitForStarted(kWaitMs));
    proc_.write(data);
    proc_.closeWriteChannel();
  }
  ~XclipOwner() {
    if (proc_.state() != QProcess::NotRunning) {
      proc_.kill();
      proc_.waitForFinished(kWaitMs);
    }
  }

 private:
  QProcess proc_;
};

TextField field(std::string text, InputSel sel) {
  TextField f;
  f.text = std::move(text);
  f.sel = sel;
  return f;
}

class TextClipboard : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { x11_app(); }
  // Something of our own on the clipboard, so a test starts from a known
  // owner and an xclip of an earlier test lets go.
  void SetUp() override { QGuiApplication::clipboard()->setText("start"); }
};

TEST_F(TextClipboard, CopiedSelectionsReachOtherClients) {
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  EXPECT_TRUE(ti::copy_selection("héllo 😀 wörld", 8, 6));
  EXPECT_EQ(read_with_xclip(), QString::fromUtf8("😀 "));
  // An empty selection leaves the clipboard alone.
  EXPECT_FALSE(ti::copy_selection("abc", 1, 1));
  EXPECT_EQ(read_with_xclip(), QString::fromUtf8("😀 "));

  // Ctrl+X in a field: copied, then removed.
  TextField f = field("中文字", {1, 3});
  EXPECT_TRUE(f.handle_key("x", false, true));
  EXPECT_EQ(f.text, "中");
  EXPECT_EQ(read_with_xclip(), QString::fromUtf8("文字"));
  // With nothing selected, a cut changes nothing.
  EXPECT_TRUE(f.handle_key("x", false, true));
  EXPECT_EQ(f.text, "中");
  EXPECT_EQ(read_with_xclip(), QString::fromUtf8("文字"));
}

TEST_F(TextClipboard, PastedTextIsOneLine) {
  struct Case {
    QByteArray owned;
    std::optional<std::string> line;
  } cases[] = {
      {"one\r\ntwo", "one  two"}, {"\n", " "},
      {"tab\there", "tab here"},  {"e\xcc\x81 \xf0\x9f\x98\x80", "e\u0301 😀"},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    XclipOwner owner(c.owned, "UTF8_STRING");
    const std::optional<std::string> expected = c.line;
    // The clipboard changes hands when xclip has read its input.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !QGuiApplication::clipboard()->ownsClipboard(); }, kWaitMs));
    std::optional<std::string> got;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
          got = ti::clipboard_line();
          return got == expected;
        },
        kWaitMs))
        << c.owned.toStdString() << " -> " << got.value_or("(nothing)");
  }
}

TEST_F(TextClipboard, PasteInsertsWithinTheFieldLimitOrNothing) {
  {
    XclipOwner owner("12345\n", "UTF8_STRING");
    EXPECT_TRUE(QTest::qWaitFor([&] { return ti::clipboard_line() == "12345 "; }, kWaitMs));
    TextField f = field("ab", {1, 1});
    f.max_chars = 5;
    EXPECT_TRUE(f.handle_key("v", false, true));
    EXPECT_EQ(f.text, "a123b");
    EXPECT_EQ(f.sel, (InputSel{4, 4}));
  }
  // An image has no text: the paste inserts nothing and the selection stays.
  QTemporaryDir dir;
  QImage image(4, 4, QImage::Format_RGB32);
  image.fill(Qt::red);
  const QString png = dir.filePath("red.png");
  ASSERT_TRUE(image.save(png));
  QFile file(png);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  XclipOwner owner(file.readAll(), "image/png");
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        const QMimeData* data = QGuiApplication::clipboard()->mimeData();
        return data != nullptr && data->hasImage();
      },
      kWaitMs));
  EXPECT_EQ(ti::clipboard_line(), std::nullopt);
  TextField f = field("abc", {0, 2});
  EXPECT_TRUE(f.handle_key("v", false, true));
  EXPECT_EQ(f.text, "abc");
  EXPECT_EQ(f.sel, (InputSel{0, 2}));
}

TEST_F(TextClipboard, LabelCopyGoesToTheClipboard) {
  selectable::SelectableText label(QString::fromUtf8("复制这段文字 copy"));
  label.resize(300, 30);
  label.show();
  const QPointF p = *label.block().position(3) + QPointF(0.5, label.block().line_height() / 2);
  QMouseEvent press(QEvent::MouseButtonPress, p, label.mapToGlobal(p), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QCoreApplication::sendEvent(&label, &press);
  QMouseEvent dbl(QEvent::MouseButtonDblClick, p, label.mapToGlobal(p), Qt::LeftButton, Qt::LeftButton,
                  Qt::NoModifier);
  QCoreApplication::sendEvent(&label, &dbl);
  QKeyEvent copy(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier, "\x03");
  QCoreApplication::sendEvent(&label, &copy);
  EXPECT_EQ(read_with_xclip(), QString::fromUtf8("复制这段文字 copy"));
  selectable::clear_label_selection();
}

}  // namespace
