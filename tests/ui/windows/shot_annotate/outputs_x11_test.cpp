// The editor's outputs on a real X server with openbox, driven from the
// keyboard through XTest and read back by other X clients: Ctrl+C offers a
// PNG that xclip reads, and closing with the copy-on-close setting copies a
// turned shot.
#include <gtest/gtest.h>

#include <QtCore/QProcess>
#include <QtGui/QImage>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMessageBox>
#include <memory>

#include "ui/shell/app_state.hpp"
#include "ui/view.hpp"
#include "ui/windows/flows/flows.hpp"
#include "ui/windows/shot_annotate/editor_x11_fixture.hpp"
#include "ui/windows/shot_annotate/shot_annotate.hpp"
#include "ui/windows/shot_area_picker/picker_x11_fixture.hpp"

namespace {

using namespace orvel_ui;
using namespace orvel_ui::windows;
using picker_test::wait_for;
using namespace editor_test;

CapturedShot striped_shot(uint32_t w, uint32_t h) {
  return painted_shot(w, h, [](uint32_t x, uint32_t y, uint8_t* p) {
    p[0] = static_cast<uint8_t>(x % 256);
    p[1] = static_cast<uint8_t>(y % 256);
    p[2] = (x / 50) % 2 ? 200 : 40;
  });
}

class OutputsX11 : public editor_test::EditorX11Fixture {};

TEST_F(OutputsX11, CtrlCOffersOnePngOfTheComposedSize) {
  ShotAnnotateView* v = open_placed(striped_shot(640, 360));
  ASSERT_NE(v, nullptr);
  v->model().look.transform.rotate = 90;  // the composed size, not the shot's
  chord("c");
  ASSERT_TRUE(wait_for([&] { return clipboard_read("TARGETS").contains("image/png"); }));
  ASSERT_TRUE(wait_for([&] { return !v->model().output_busy; }));
  const QByteArray png = clipboard_read("image/png");
  const QImage img = QImage::fromData(png, "PNG");
  ASSERT_FALSE(img.isNull());
  EXPECT_EQ(img.size(), QSize(360, 640));
  EXPECT_TRUE(png.startsWith("\x89PNG"));
}

TEST_F(OutputsX11, CtrlWWithCopyOnCloseCopiesATurnedShotAndCloses) {
  state_->settings.screenshot.auto_copy_on_annotate_close = true;
  ShotAnnotateView* v = open_placed(striped_shot(300, 200));
  ASSERT_NE(v, nullptr);
  v->model().look.transform.rotate = 180;
  v->model().look.transform.flip_h = true;
  chord("w");
  // A turned shot is an unsaved edit: Don't Save closes and copies.
  QMessageBox* box = nullptr;
  ASSERT_TRUE(wait_for([&] {
    box = v->window()->findChild<QMessageBox*>("shot-close-prompt");
    return box != nullptr && box->isVisible();
  }));
  auto* discard = box->findChild<QAbstractButton*>("shot-close-discard");
  ASSERT_NE(discard, nullptr);
  discard->click();
  ASSERT_TRUE(wait_for([&] { return editors().empty(); }));
  ASSERT_TRUE(wait_for([&] { return clipboard_read("TARGETS").contains("image/png"); }));
  const QImage img =
      QImage::fromData(clipboard_read("image/png"), "PNG").convertToFormat(QImage::Format_ARGB32);
  ASSERT_EQ(img.size(), QSize(300, 200));
  // Turned 180 and mirrored left to right: the rows are upside down only.
  EXPECT_EQ(qGreen(img.pixel(10, 0)), 199);
  EXPECT_EQ(qBlue(img.pixel(10, 0)), 10);
}

}  // namespace
