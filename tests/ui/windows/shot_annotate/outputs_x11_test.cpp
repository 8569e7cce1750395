// The editor's outputs on a real X server with openbox, driven from the
// keyboard through XTest and read back by other X clients: Ctrl+C offers a
// PNG that xclip reads, and closing with the copy-on-close setting copies a
// turned shot.
#include <gtest/gtest.h>

#include <QtCore/QProcess>
#include <QtGui/QImage>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <memory>

#include "ui/shell/app_state.hpp"
#include "ui/view.hpp"
#include "ui/windows/flows.hpp"
#include "ui/windows/shot_annotate/editor_x11_fixture.hpp"
#include "ui/windows/shot_annotate/shot_annotate.hpp"
#include "ui/windows/shot_area_picker/picker_x11_fixture.hpp"

namespace {

using namespace orvel_ui;
using namespace orvel_ui::windows;
using picker_test::wait_for;

CapturedShot striped_shot(uint32_t w, uint32_t h) {
  std::vector<uint8_t> px(size_t{w} * h * 4);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = px.data() + (size_t{y} * w + x) * 4;
      p[0] = static_cast<uint8_t>(x % 256);
      p[1] = static_cast<uint8_t>(y % 256);
      p[2] = (x / 50) % 2 ? 200 : 40;
      p[3] = 255;
    }
  }
  CapturedShot s;
  s.pixels = share_pixels(std::move(px));
  s.width = w;
  s.height = h;
  s.rect = {0, 0, static_cast<double>(w), static_cast<double>(h)};
  return s;
}

// Runs a client to the end while our event loop keeps answering the X
// server (we own the selection it reads).
QByteArray run_client(const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  if (!QTest::qWaitFor([&] { return p.state() == QProcess::NotRunning; }, 20000)) {
    p.kill();
    p.waitForFinished(5000);
    return {};
  }
  return p.readAllStandardOutput();
}

QByteArray clipboard_targets() {
  return run_client("xclip", {"-selection", "clipboard", "-t", "TARGETS", "-o"});
}
QByteArray clipboard_png() {
  return run_client("xclip", {"-selection", "clipboard", "-t", "image/png", "-o"});
}

class OutputsX11 : public editor_test::EditorX11Fixture {
 protected:
  // Opens an editor through the flows and waits until it has the keyboard.
  ShotAnnotateView* open_focused_editor(const CapturedShot& shot) {
    ShotAnnotateView* v = open_editor(shot);
    if (v == nullptr) return nullptr;
    v->window()->activateWindow();
    v->setFocus();
    if (!wait_for([&] { return QApplication::activeWindow() == v->window() && v->hasFocus(); }))
      return nullptr;
    return v;
  }

  static void chord(const char* key) {
    picker_test::key("Control_L", true);
    picker_test::tap(key);
    picker_test::key("Control_L", false);
    picker_test::sync_server();
  }
};

TEST_F(OutputsX11, CtrlCOffersOnePngOfTheComposedSize) {
  ShotAnnotateView* v = open_focused_editor(striped_shot(640, 360));
  ASSERT_NE(v, nullptr);
  v->model().look.transform.rotate = 90;  // the composed size, not the shot's
  chord("c");
  ASSERT_TRUE(wait_for([&] { return clipboard_targets().contains("image/png"); }));
  ASSERT_TRUE(wait_for([&] { return !v->model().output_busy; }));
  const QByteArray png = clipboard_png();
  const QImage img = QImage::fromData(png, "PNG");
  ASSERT_FALSE(img.isNull());
  EXPECT_EQ(img.size(), QSize(360, 640));
  EXPECT_TRUE(png.startsWith("\x89PNG"));
}

TEST_F(OutputsX11, CtrlWWithCopyOnCloseCopiesATurnedShotAndCloses) {
  state_->settings.screenshot.auto_copy_on_annotate_close = true;
  ShotAnnotateView* v = open_focused_editor(striped_shot(300, 200));
  ASSERT_NE(v, nullptr);
  v->model().look.transform.rotate = 180;
  v->model().look.transform.flip_h = true;
  chord("w");
  ASSERT_TRUE(wait_for([&] { return editors().empty(); }));
  ASSERT_TRUE(wait_for([&] { return clipboard_targets().contains("image/png"); }));
  const QImage img = QImage::fromData(clipboard_png(), "PNG").convertToFormat(QImage::Format_ARGB32);
  ASSERT_EQ(img.size(), QSize(300, 200));
  // Turned 180 and mirrored left to right: the rows are upside down only.
  EXPECT_EQ(qGreen(img.pixel(10, 0)), 199);
  EXPECT_EQ(qBlue(img.pixel(10, 0)), 10);
}

}  // namespace
