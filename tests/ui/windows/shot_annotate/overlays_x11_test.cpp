// Image overlays on a real X server with openbox, driven through XTest and
// other X clients: a picture chosen in the open dialog by typing its path,
// one put on the clipboard by xclip and pasted with Ctrl+V, a picture whose
// header claims 9000 px refused before it is decoded, the opacity slider's
// single undo entry (also when released outside its track), the compare
// flash, and the Swap, Center and Fit buttons.
#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QMimeData>
#include <QtCore/QPointer>
#include <QtCore/QProcess>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFileDialog>
#include <fstream>

#include "app/annotate/overlays.hpp"
#include "app/opening/gate.hpp"
#include "support/hostile_pictures.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/windows/shot_annotate/editor_x11_fixture.hpp"
#include "ui/windows/shot_annotate/overlay_loading.hpp"
#include "ui/windows/shot_annotate/side_panel.hpp"
#include "ui/windows/shot_toast/shot_toast.hpp"

namespace {

using namespace orvel_ui::windows;
using namespace orvel_app::annotate;
using orvel_app::ShotImageOverlay;
using picker_test::wait_for;
using namespace editor_test;
namespace fs = std::filesystem;

void write_png(const fs::path& path, int w, int h, QColor colour) {
  QImage img(w, h, QImage::Format_ARGB32);
  img.fill(colour);
  ASSERT_TRUE(img.save(QString::fromStdString(path.string()), "PNG"));
}

uint32_t crc32(const uint8_t* p, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

void put_be32(std::vector<uint8_t>& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
}

void chunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
  put_be32(out, static_cast<uint32_t>(data.size()));
  std::vector<uint8_t> body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  out.insert(out.end(), body.begin(), body.end());
  put_be32(out, crc32(body.data(), body.size()));
}

// A PNG whose header claims width x height and which holds no pixel data at
// all: decoding it would fail as a broken picture, so "too large" can only
// come from the header.
void write_header_only_png(const fs::path& path, uint32_t width, uint32_t height) {
  std::vector<uint8_t> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> ihdr;
  put_be32(ihdr, width);
  put_be32(ihdr, height);
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
  chunk(png, "IHDR", ihdr);
  chunk(png, "IEND", {});
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), png.size());
}

// A picture file put on the clipboard by another client, as image/png.
bool put_png_on_clipboard(const fs::path& path) {
  QFile file(QString::fromStdString(path.string()));
  return file.open(QIODevice::ReadOnly) && put_on_clipboard(file.readAll(), "image/png");
}

class OverlaysX11 : public editor_test::EditorX11Fixture {
 protected:
  // Clicks the add button and answers the open dialog by typing the path.
  bool add_through_dialog(ShotAnnotateView* v, const fs::path& path) {
    click(centre_of(v, u"shot-overlay-add"));
    QFileDialog* panel = nullptr;
    if (!wait_for([&] {
          panel = v->window()->findChild<QFileDialog*>(shot_annotate::kOverlayOpenPanel);
          return panel && panel->isVisible() && QApplication::activeWindow() == panel;
        }))
      return false;
    if (!type_text(QString::fromStdString(path.string()), 15)) return false;
    picker_test::tap("Return");
    picker_test::sync_server();
    return wait_for(
        [&] { return v->window()->findChild<QFileDialog*>(shot_annotate::kOverlayOpenPanel) == nullptr; });
  }

  // Presses on a panel slider at fraction `from`, moves through `via`, and
  // releases at the global point `release`.
  void drag_slider(ShotAnnotateView* v, QStringView id, float from, std::vector<float> via, QPoint release) {
    const auto r = element_rect_in(v, id);
    ASSERT_TRUE(r);
    const QPoint origin = v->mapToGlobal(r->topLeft());
    auto at = [&](float f) {
      return QPoint(origin.x() + static_cast<int>(f * r->width()), origin.y() + r->height() / 2);
    };
    picker_test::move_pointer(at(from).x(), at(from).y());
    QTest::qWait(30);
    picker_test::press_button(1, true);
    picker_test::sync_server();
    QTest::qWait(30);
    for (float f : via) {
      picker_test::move_pointer(at(f).x(), at(f).y());
      picker_test::sync_server();
      QTest::qWait(30);
    }
    picker_test::move_pointer(release.x(), release.y());
    picker_test::sync_server();
    QTest::qWait(30);
    picker_test::press_button(1, false);
    picker_test::sync_server();
  }

  static void add_solid(EditorModel& m, uint32_t w, uint32_t h) {
    std::vector<uint8_t> px(size_t{w} * h * 4, 0);
    for (size_t i = 0; i < px.size(); i += 4) {
      px[i] = 230;
      px[i + 3] = 255;
    }
    ASSERT_EQ(add_image_overlay(m, share_pixels(std::move(px)), w, h, "solid"), OverlayRefusal::None);
  }

  test_support::TempDir files_{"overlay-files"};
};

TEST_F(OverlaysX11, TheAddButtonTakesAFileTypedIntoTheOpenDialogAndRefusesATooBigHeader) {
  ShotAnnotateView* v = open_placed(pattern_shot(600, 400));
  ASSERT_NE(v, nullptr);
  auto& m = v->model();
  const fs::path photo = files_.path() / "photo.final.png";
  write_png(photo, 200, 100, QColor(255, 0, 0));
  ASSERT_TRUE(add_through_dialog(v, photo));
  ASSERT_TRUE(wait_for([&] { return m.image_overlays.size() == 1; }));
  const ShotImageOverlay& o = m.image_overlays[0];
  EXPECT_EQ(o.name, "photo.final");
  EXPECT_EQ(o.width, 200u);
  EXPECT_FLOAT_EQ(o.scale, 1.0f);
  EXPECT_FLOAT_EQ(o.x, 200.0f);
  EXPECT_FLOAT_EQ(o.y, 150.0f);
  EXPECT_FLOAT_EQ(o.opacity, 0.5f);
  // It is selected, and the side panel shows its panel.
  EXPECT_EQ(m.selected_overlay, std::optional<size_t>(0));
  ASSERT_TRUE(
      wait_for([&] { return v->side_panel().shown() == shot_annotate::SidePanel::Content::ImageOverlay; }));
  ASSERT_TRUE(wait_for([&] { return shown(v, u"shot-ov-replace"); }));

  const fs::path big = files_.path() / "huge.png";
  write_header_only_png(big, 9000, 100);
  ASSERT_TRUE(add_through_dialog(v, big));
  const std::string too_big = orvel_ui::i18n::t("shot-overlay-too-big").toStdString();
  ASSERT_TRUE(wait_for([&] { return m.notice == too_big; }));
  EXPECT_EQ(m.image_overlays.size(), 1u);

  // A file that is no picture says so.
  const fs::path junk = files_.path() / "notes.png";
  std::ofstream(junk) << "not a picture";
  ASSERT_TRUE(add_through_dialog(v, junk));
  const std::string bad = orvel_ui::i18n::t("shot-overlay-bad-image").toStdString();
  ASSERT_TRUE(wait_for([&] { return m.notice == bad; }));
  EXPECT_EQ(m.image_overlays.size(), 1u);
}

TEST_F(OverlaysX11, CtrlVAddsTheClipboardPictureAndRefusesATooBigOneFromItsHeader) {
  ShotAnnotateView* v = open_placed(pattern_shot(600, 400));
  ASSERT_NE(v, nullptr);
  auto& m = v->model();
  const fs::path pic = files_.path() / "clip.png";
  write_png(pic, 120, 80, QColor(0, 200, 0));
  ASSERT_TRUE(put_png_on_clipboard(pic));
  chord("v");
  ASSERT_TRUE(wait_for([&] { return m.image_overlays.size() == 1; }));
  EXPECT_EQ(m.image_overlays[0].name, orvel_ui::i18n::t("shot-overlay-clipboard").toStdString());
  EXPECT_EQ(m.image_overlays[0].width, 120u);
  EXPECT_EQ(m.image_overlays[0].height, 80u);
  // The pixels are the picture's (BGRA).
  ASSERT_TRUE(m.image_overlays[0].image);
  EXPECT_EQ((*m.image_overlays[0].image)[1], 200);
  EXPECT_EQ((*m.image_overlays[0].image)[2], 0);
  // A paste of a picture adds no copied layers.
  EXPECT_TRUE(m.doc.layers().empty());

  const fs::path big = files_.path() / "huge.png";
  write_header_only_png(big, 100, 9000);
  ASSERT_TRUE(put_png_on_clipboard(big));
  m.notice.reset();
  chord("v");
  const std::string too_big = orvel_ui::i18n::t("shot-overlay-too-big").toStdString();
  ASSERT_TRUE(wait_for([&] { return m.notice == too_big; }));
  EXPECT_EQ(m.image_overlays.size(), 1u);
}

// An overlay is a picture the editor holds: one of 8192 x 8192 (256 MiB)
// takes its share of the windows budget (320 MiB here) for as long as the
// editor keeps its pixels, its undo steps included; the seven asked for
// after it are refused with the toast every window refused for room shows,
// before a pixel of them is decoded; a pasted overlay takes its share too.
TEST_F(OverlaysX11, OverlaysHoldTheirShareOfTheWindowsBudgetAndOnesPastItAreRefusedWithAToast) {
  namespace opening = orvel_app::opening;
  test_support::EnvGuard budget{"GLIMARA_WINDOWS_BUDGET_MIB"};
  ::setenv("GLIMARA_WINDOWS_BUDGET_MIB", "320", 1);
  ASSERT_EQ(opening::windows_budget(), uint64_t{320} << 20);
  ShotAnnotateView* v = open_placed(pattern_shot(600, 400));
  ASSERT_NE(v, nullptr);
  auto& m = v->model();
  const uint64_t start = opening::windows_shared();
  constexpr uint64_t kBig = uint64_t{8192} * 8192 * 4;

  const fs::path big = files_.path() / "reference.png";
  {
    const std::string png = hostile::flat_png(8192);
    std::ofstream(big, std::ios::binary).write(png.data(), static_cast<std::streamsize>(png.size()));
  }
  ASSERT_TRUE(add_through_dialog(v, big));
  ASSERT_TRUE(wait_for([&] { return m.image_overlays.size() == 1; }, std::chrono::seconds(60)));
  ASSERT_EQ(m.image_overlays[0].width, 8192u);
  const opening::WindowShare* share = opening::share_of(m.image_overlays[0].image);
  ASSERT_NE(share, nullptr);
  EXPECT_EQ(share->bytes(), kBig);
  EXPECT_EQ(opening::windows_shared(), start + kBig);

  const QString full = orvel_ui::i18n::t("shot-open-windows-full");
  for (int i = 2; i <= 8; ++i) {
    SCOPED_TRACE(i);
    const uint64_t asked = opening::times_asked(opening::Route::OverlayFile);
    if (ShotToastView* t = current_shot_toast()) t->window()->close();
    ASSERT_TRUE(add_through_dialog(v, big));
    ASSERT_TRUE(wait_for([&] { return opening::times_asked(opening::Route::OverlayFile) == asked + 1; }));
    ASSERT_TRUE(wait_for([&] { return current_shot_toast() && current_shot_toast()->message() == full; }));
    EXPECT_EQ(m.image_overlays.size(), 1u);
    EXPECT_EQ(opening::windows_shared(), start + kBig);
  }

  // Pasted: counted as well.
  const fs::path pic = files_.path() / "pasted.png";
  write_png(pic, 1024, 1024, QColor(0, 0, 200));
  ASSERT_TRUE(put_png_on_clipboard(pic));
  chord("v");
  ASSERT_TRUE(wait_for([&] { return m.image_overlays.size() == 2; }));
  const opening::WindowShare* pasted = opening::share_of(m.image_overlays[1].image);
  ASSERT_NE(pasted, nullptr);
  EXPECT_EQ(pasted->bytes(), uint64_t{1024} * 1024 * 4);
  EXPECT_EQ(opening::windows_shared(), start + kBig + uint64_t{1024} * 1024 * 4);

  // Removed, the big one stays counted while an undo step holds it; the
  // editor's close gives everything back.
  remove_image_overlay(m, 0);
  EXPECT_EQ(opening::windows_shared(), start + kBig + uint64_t{1024} * 1024 * 4);
  QPointer<QWidget> window(v->window());
  window->close();
  ASSERT_TRUE(wait_for([&] { return opening::windows_shared() == start; }, std::chrono::seconds(30)))
      << (opening::windows_shared() >> 20) << " MiB still held";
}

TEST_F(OverlaysX11, OpacityDragIsOneUndoEntryAlsoWhenReleasedOutsideTheTrack) {
  ShotAnnotateView* v = open_placed(pattern_shot(600, 400));
  ASSERT_NE(v, nullptr);
  auto& m = v->model();
  add_solid(m, 100, 100);
  ASSERT_TRUE(wait_for([&] { return shown(v, u"shot-ov-opacity"); }));
  const auto track = element_rect_in(v, u"shot-ov-opacity");
  ASSERT_TRUE(track);
  EXPECT_EQ(track->height(), 24);

  const size_t entries = m.undo_stack.size();
  const QPoint inside_end =
      v->mapToGlobal(QPoint(track->left() + track->width() * 55 / 100, track->center().y()));
  drag_slider(v, u"shot-ov-opacity", 0.30f, {0.80f}, inside_end);
  ASSERT_TRUE(
      wait_for([&] { return !m.gesture.overlay_opacity_live && m.undo_stack.size() == entries + 1; }));
  EXPECT_NEAR(m.image_overlays[0].opacity, 0.55f, 0.011f);
  m.undo();
  EXPECT_FLOAT_EQ(m.image_overlays[0].opacity, 0.5f);
  m.redo();
  // Undo and redo drop the selection; the overlay's row selects it again.
  m.select_layer_row(LayerRowKind::Overlay, 0);
  ASSERT_TRUE(wait_for([&] { return shown(v, u"shot-ov-opacity"); }));

  // Dragged past the right end and released far below the panel: the value
  // shown (100 %) is the value set, with one entry.
  const size_t before = m.undo_stack.size();
  const QPoint outside = v->mapToGlobal(QPoint(v->width() - 4, v->height() - 10));
  drag_slider(v, u"shot-ov-opacity", 0.20f, {0.6f}, outside);
  ASSERT_TRUE(wait_for([&] { return !m.gesture.overlay_opacity_live && m.undo_stack.size() == before + 1; }));
  EXPECT_FLOAT_EQ(m.image_overlays[0].opacity, 1.0f);
}

TEST_F(OverlaysX11, FlashModeAlternatesTheOverlaysAndThePlayButtonStopsIt) {
  ShotAnnotateView* v = open_placed(pattern_shot(600, 400));
  ASSERT_NE(v, nullptr);
  auto& m = v->model();
  add_solid(m, 100, 100);
  ASSERT_TRUE(wait_for([&] { return shown(v, u"shot-ov-mode1"); }));
  EXPECT_FALSE(shown(v, u"shot-ov-play"));

  ASSERT_TRUE(click_until(centre_of(v, u"shot-ov-mode1"), [&] { return m.compare_flash; }));
  EXPECT_TRUE(m.compare_flash_phase);
  // In flash mode the blend and opacity rows give way to play and interval.
  ASSERT_TRUE(wait_for([&] { return shown(v, u"shot-ov-play"); }));
  EXPECT_FALSE(shown(v, u"shot-ov-opacity"));
  ASSERT_TRUE(click_until(centre_of(v, u"chip-shot-ov-ms-200"), [&] { return m.compare_flash_ms == 200; }));
  // The timer flips the overlays off and on again.
  ASSERT_TRUE(wait_for([&] { return !m.overlays_visible; }));
  ASSERT_TRUE(wait_for([&] { return m.overlays_visible; }));

  ASSERT_TRUE(click_until(centre_of(v, u"shot-ov-play"), [&] { return !m.compare_flash_phase; }));
  EXPECT_TRUE(m.overlays_visible);
  EXPECT_TRUE(m.compare_flash);
  const uint64_t generation = m.compare_flash_generation;
  QTest::qWait(500);
  EXPECT_TRUE(m.overlays_visible);
  EXPECT_EQ(m.compare_flash_generation, generation);

  ASSERT_TRUE(click_until(centre_of(v, u"shot-ov-play"), [&] { return m.compare_flash_phase; }));
  ASSERT_TRUE(click_until(centre_of(v, u"shot-ov-mode0"), [&] { return !m.compare_flash; }));
  EXPECT_FALSE(m.compare_flash_phase);
  EXPECT_TRUE(m.overlays_visible);
  ASSERT_TRUE(wait_for([&] { return shown(v, u"shot-ov-opacity"); }));
}

TEST_F(OverlaysX11, CenterFitAndSwapButtonsPlaceTheOverlay) {
  ShotAnnotateView* v = open_placed(pattern_shot(600, 400));
  ASSERT_NE(v, nullptr);
  auto& m = v->model();
  add_solid(m, 1200, 200);
  ShotImageOverlay& o = m.image_overlays[0];
  EXPECT_FLOAT_EQ(o.scale, 0.5f);
  o.x = 10;
  o.y = 20;
  o.scale = 0.3f;
  ASSERT_TRUE(wait_for([&] { return shown(v, u"shot-ov-center"); }));

  ASSERT_TRUE(click_until(centre_of(v, u"shot-ov-center"), [&] { return m.image_overlays[0].x == 120.0f; }));
  EXPECT_FLOAT_EQ(m.image_overlays[0].y, 170.0f);
  EXPECT_FLOAT_EQ(m.image_overlays[0].scale, 0.3f);

  ASSERT_TRUE(click_until(centre_of(v, u"shot-ov-fit"), [&] { return m.image_overlays[0].scale == 0.5f; }));
  EXPECT_FLOAT_EQ(m.image_overlays[0].x, 0.0f);
  EXPECT_FLOAT_EQ(m.image_overlays[0].y, 150.0f);

  // Swap: the shot becomes the overlay's picture and the overlay the shot's,
  // fitted into the new 1200 x 200 canvas.
  ASSERT_TRUE(click_until(centre_of(v, u"shot-ov-swap"), [&] { return m.shot.width == 1200; }));
  EXPECT_EQ(m.shot.height, 200u);
  EXPECT_EQ(m.image_overlays[0].width, 600u);
  EXPECT_FLOAT_EQ(m.image_overlays[0].scale, 0.5f);
  EXPECT_FLOAT_EQ(m.image_overlays[0].x, 450.0f);
  EXPECT_FLOAT_EQ(m.image_overlays[0].y, 0.0f);
  EXPECT_EQ((*m.shot.pixels)[0], 230);  // the solid picture is the shot now
}

}  // namespace
