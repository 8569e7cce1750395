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
#include <cstring>
#include <memory>
#include <optional>

#include "app/annotate/layer_create.hpp"
#include "app/annotate/output.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/view.hpp"
#include "ui/windows/flows/flows.hpp"
#include "ui/windows/look_functions.hpp"
#include "ui/windows/shot_annotate/editor_x11_fixture.hpp"
#include "ui/windows/shot_annotate/shot_annotate.hpp"
#include "ui/windows/shot_annotate/users_look.hpp"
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

// What another client pastes after Ctrl+C is exactly the picture the
// editor composes: the layers burned in, on a grainy shot of odd width that
// deflates in many bands, bare and framed by a look (whose canvas the copy
// draws band by band as it encodes it).
class PastedCopyX11 : public OutputsX11, public ::testing::WithParamInterface<bool> {};

TEST_P(PastedCopyX11, CtrlCPngHoldsExactlyTheComposedPixels) {
  const bool with_look = GetParam();
  constexpr uint32_t W = 1283, H = 917;
  ShotAnnotateView* v = open_placed(painted_shot(W, H, [](uint32_t x, uint32_t y, uint8_t* p) {
    const uint32_t grain = (x * 2654435761u) ^ (y * 40503u);
    p[0] = static_cast<uint8_t>(x / 6 + (grain & 7));
    p[1] = static_cast<uint8_t>(y / 4 + ((grain >> 3) & 7));
    p[2] = (x / 50 + y / 30) % 2 ? 220 : 30;
  }));
  ASSERT_NE(v, nullptr);
  orvel_app::annotate::EditorModel& m = v->model();
  if (with_look) m.look.background = editor_test::users_gradient_look();
  m.edit(orvel_app::annotate::kDirtyCanvas, [&] {
    orvel_app::annotate::add_drawn_layer(m.doc, orvel_app::OverlayMode::Arrow, "#EF4444", {}, {0.1f, 0.1f},
                                         {0.7f, 0.8f}, float(W), float(H), 6);
    orvel_app::annotate::add_drawn_layer(m.doc, orvel_app::OverlayMode::Box, "#3B82F6", {}, {0.4f, 0.2f},
                                         {0.9f, 0.6f}, float(W), float(H), 4);
  });
  const std::optional<orvel_app::annotate::ComposedImage> want =
      orvel_app::annotate::compose_output(orvel_app::annotate::take_output_snapshot(m), look_functions());
  ASSERT_TRUE(want.has_value());
  if (with_look) {
    ASSERT_GT(want->width, W);
    ASSERT_GT(want->height, H);
  }
  const QSize size(int(want->width), int(want->height));
  chord("c");
  // The copy of this editor, not what an earlier one left on the clipboard.
  ASSERT_TRUE(wait_for([&] {
    return clipboard_read("TARGETS").contains("image/png") &&
           QImage::fromData(clipboard_read("image/png"), "PNG").size() == size;
  }));
  ASSERT_TRUE(wait_for([&] { return !m.output_busy; }));
  const QImage got =
      QImage::fromData(clipboard_read("image/png"), "PNG").convertToFormat(QImage::Format_ARGB32);
  ASSERT_EQ(got.size(), size);
  size_t differ = 0;
  for (uint32_t y = 0; y < want->height; ++y) {
    differ += std::memcmp(got.constScanLine(int(y)), want->pixels.data() + size_t{y} * want->width * 4,
                          size_t{want->width} * 4) != 0;
  }
  EXPECT_EQ(differ, 0u) << "rows that differ";
  // The layers are in it: the picture is not the bare shot.
  if (!with_look) {
    EXPECT_NE(std::memcmp(want->pixels.data(), m.shot.pixels->data(), want->pixels.size()), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(BareAndWithALook, PastedCopyX11, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "WithALook" : "Bare";
                         });

TEST_F(OutputsX11, CtrlWWithCopyOnCloseCopiesATurnedShotAndCloses) {
  state_->settings.change_unwritten(
      [&](orvel_app::settings::Settings& s) { s.screenshot.auto_copy_on_annotate_close = true; });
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
