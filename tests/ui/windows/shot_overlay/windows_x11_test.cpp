// The windows after a capture on a real X server with openbox: the overlay in
// its corner, stacking, its buttons on real files and the real clipboard
// (read back with xclip), drag-out to a drop target, the toast, and pins
// above other windows with their resize, their drag and their cascade.
#include <gtest/gtest.h>

#include <QtCore/QMimeData>
#include <QtCore/QThreadPool>
#include <QtCore/QUrl>
#include <QtGui/QDragEnterEvent>
#include <QtGui/QDropEvent>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QScreen>
#include <QtTest/QTest>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>

#include "app/history/library.hpp"
#include "support/sandbox.hpp"
#include "ui/foundation_x11_env.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/view.hpp"
#include "ui/windows/flows/flows.hpp"
#include "ui/windows/flows/timed_shot.hpp"
#include "ui/windows/flows_x11_support.hpp"
#include "ui/windows/shot_history/shot_history.hpp"
#include "ui/windows/shot_overlay/shot_overlay.hpp"
#include "ui/windows/shot_overlay/shot_windows_fixture.hpp"
#include "ui/windows/shot_pin/shot_pin.hpp"
#include "ui/windows/shot_record/captured_shot.hpp"
#include "ui/windows/shot_services.hpp"
#include "ui/windows/shot_toast/shot_toast.hpp"
#include "ui/windows/window_ports.hpp"
#include "ui/wiring.hpp"

namespace {

using orvel_ui::WindowGroup;
using orvel_ui::WindowSlot;

using namespace shot_windows_test;

TEST_F(ShotWindowsTest, OverlaysOpenInTheCornerAndStackNewestNearest) {
  ShotOverlayView* first = open_shot_overlay(*state_, gradient_shot(1000, 700));
  ShotOverlayView* second = open_shot_overlay(*state_, gradient_shot(2880, 1800));
  ASSERT_TRUE(first && second);
  const QRect avail = QGuiApplication::primaryScreen()->availableGeometry();
  ASSERT_TRUE(wait_for([&] {
    return second->window()->isVisible() &&
           second->window()->geometry() ==
               QRect(avail.right() + 1 - 232 - 16, avail.bottom() + 1 - 141 - 16, 232, 141);
  })) << second->window()->geometry().x()
      << "," << second->window()->geometry().y();
  // The older one moved outwards by the newer one's height plus 10.
  EXPECT_TRUE(wait_for([&] {
    return first->window()->geometry().y() == avail.bottom() + 1 - 156 - 16 - 151;
  })) << first->window()->geometry().y()
      << " " << first->window()->geometry().height() << " " << avail.bottom();
  EXPECT_EQ(first->offset(), 151);
  EXPECT_EQ(first->window()->windowTitle(), QStringLiteral("Orvel Shot Overlay"));
  EXPECT_TRUE(wait_for([&] { return first->appear() == 1.0f; }));

  // Closing the newer one moves the older one back to the corner.
  second->close_overlay();
  EXPECT_FALSE(second->window()->isVisible());
  EXPECT_TRUE(wait_for(
      [&] { return state_->registry.list(WindowGroup::ShotOverlays).size() == 1 && first->offset() == 0; }));
}

// However many shots come in, every overlay stays on the screen: when the
// corner's column is full the next one starts a column further in.
TEST_F(ShotWindowsTest, ManyOverlaysStayOnTheScreen) {
  std::vector<ShotOverlayView*> views;
  for (int i = 0; i < 9; ++i) {
    ShotOverlayView* v = open_shot_overlay(*state_, gradient_shot(1920, 1080));
    ASSERT_TRUE(v);
    views.push_back(v);
  }
  const QRect avail = QGuiApplication::primaryScreen()->availableGeometry();
  ASSERT_TRUE(wait_for([&] {
    for (auto* v : views)
      if (!v->window()->isVisible()) return false;
    return true;
  }));
  std::set<int> columns;
  for (size_t i = 0; i < views.size(); ++i) {
    const QRect g = views[i]->window()->geometry();
    EXPECT_TRUE(avail.contains(g)) << "overlay " << i << " at " << g.x() << "," << g.y() << " " << g.width()
                                   << "x" << g.height();
    columns.insert(g.x());
    for (size_t k = 0; k < i; ++k)
      EXPECT_FALSE(g.intersects(views[k]->window()->geometry())) << i << " covers " << k;
  }
  EXPECT_GT(columns.size(), 1u);
  // The newest stays in the corner.
  EXPECT_EQ(views.back()->window()->geometry().bottomRight(),
            QPoint(avail.right() - 16, avail.bottom() - 16));
}

// The card's shadow fades out inside the window: the window's outermost
// pixels are clear on every side, and the shadow shows below the card.
TEST_F(ShotWindowsTest, TheCardShadowEndsInsideTheWindow) {
  for (const auto& [w, h] : {std::pair{1920u, 1080u}, std::pair{300u, 100u}}) {
    ShotOverlayView* v = open_shot_overlay(*state_, gradient_shot(w, h));
    ASSERT_TRUE(v);
    ASSERT_TRUE(wait_for([&] { return v->appear() == 1.0f; }));
    QImage img(v->size(), QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    v->render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
    int edge = 0;
    for (int x = 0; x < img.width(); ++x)
      edge += qAlpha(img.pixel(x, 0)) + qAlpha(img.pixel(x, img.height() - 1));
    for (int y = 0; y < img.height(); ++y)
      edge += qAlpha(img.pixel(0, y)) + qAlpha(img.pixel(img.width() - 1, y));
    EXPECT_EQ(edge, 0) << w << "x" << h << ": the shadow is cut by the window's edge";
    const QRect card = v->findChild<QWidget*>("shot-thumb")->geometry();
    EXPECT_GT(qAlpha(img.pixel(card.center().x(), card.bottom() + 2)), 0) << "a shadow under the card";
    EXPECT_EQ(v->window()->height(), static_cast<int>(std::lround(v->size_rule().window_height)));
  }
}

TEST_F(ShotWindowsTest, HoverShowsTheActionsAndCopyPutsAOneXPngOnTheClipboard) {
  state_->settings.change_unwritten([&](orvel_app::settings::Settings& s) { s.screenshot.retina_1x = true; });
  ShotOverlayView* v = open_shot_overlay(*state_, gradient_shot(800, 500, 400));  // a 2x capture
  ASSERT_TRUE(v);
  ASSERT_TRUE(wait_for([&] { return v->window()->isVisible() && v->appear() == 1.0f; }));
  Observer obs;
  const QPoint card = centre_of(v, u"shot-thumb");
  obs.move_pointer(card.x(), card.y());
  ASSERT_TRUE(wait_for([&] { return v->hovered(); }));
  ASSERT_TRUE(wait_for([&] { return find_element(v, u"shot-copy")->isVisible(); }));
  const QPoint copy = centre_of(v, u"shot-copy");
  obs.click(copy.x(), copy.y());
  ASSERT_TRUE(wait_for(
      [&] { return current_shot_toast() && current_shot_toast()->message() == "Copied to clipboard"; }));
  auto png = read_clipboard("image/png");
  ASSERT_TRUE(png);
  const QImage img = decode(*png);
  EXPECT_EQ(img.size(), QSize(400, 250));
  EXPECT_TRUE(v->window()->isVisible());  // the overlay stays
}

// A screen-like shot: flat panels with lines of "text" and a gradient bar.
CapturedShot screen_like_shot(uint32_t w, uint32_t h) {
  CapturedShot s = gradient_shot(w, h);
  std::vector<uint8_t> px(*s.pixels);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &px[(size_t{y} * w + x) * 4];
      if (y < h / 8) continue;  // the gradient bar on top
      const bool ink = (y / 6) % 3 == 0 && (x / 5) % 7 != 0 && x % 300 < 240;
      p[0] = p[1] = p[2] = ink ? 30 : 246;
    }
  s.pixels = share_pixels(std::move(px));
  return s;
}

// An overlay keeps only the card's picture and its shot packed: the frame
// leaves memory, the card shows what it showed from the frame, and copy,
// pin and save still hand on every pixel of the shot.
TEST_F(ShotWindowsTest, AnOverlayLetsGoOfItsFrameAndStillHandsOnTheWholeShot) {
  CapturedShot shot = screen_like_shot(1600, 900);
  const std::vector<uint8_t> bytes = *shot.pixels;
  const std::weak_ptr<const std::vector<uint8_t>> frame = shot.pixels;
  // What the card draws from the frame: the whole shot, contained in the
  // card, through its rounded edge.
  QImage frame_image(bytes.data(), 1600, 900, 1600 * 4, QImage::Format_ARGB32);
  ShotOverlayView* v = open_shot_overlay(*state_, std::move(shot));
  ASSERT_TRUE(v);
  ASSERT_TRUE(wait_for([&] { return v->window()->isVisible() && v->appear() == 1.0f && v->packed(); }));
  ASSERT_TRUE(wait_for([&] { return frame.expired(); })) << "the overlay let go of the frame";
  EXPECT_EQ(v->shot().pixels, nullptr);
  QWidget* card = find_element(v, u"shot-thumb");
  ASSERT_TRUE(card);
  EXPECT_EQ(v->thumb().size(), card->size() * card->devicePixelRatio()) << "a picture of the card's size";
  const QImage seen = card->grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
  // The grab lays the card over the window colour, and so does the reference.
  QImage drawn(seen.size(), QImage::Format_ARGB32_Premultiplied);
  drawn.fill(card->palette().color(QPalette::Window));
  {
    QPainter p(&drawn);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(drawn.rect()), 10, 10);
    p.setClipPath(clip);
    const QSizeF size = QSizeF(frame_image.size()).scaled(QSizeF(drawn.size()), Qt::KeepAspectRatio);
    p.drawImage(
        QRectF(QPointF((drawn.width() - size.width()) / 2, (drawn.height() - size.height()) / 2), size),
        frame_image);
  }
  int worst = 0;
  for (int y = 0; y < seen.height(); ++y)
    for (int x = 0; x < seen.width(); ++x) {
      const QRgb a = seen.pixel(x, y), b = drawn.pixel(x, y);
      const int d = std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                              std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b))});
      worst = std::max(worst, d);
    }
  EXPECT_LE(worst, 2) << "the card shows what it showed from the frame";

  // Copy: the clipboard's PNG is the shot, pixel for pixel.
  v->copy();
  ASSERT_TRUE(wait_for(
      [&] { return current_shot_toast() && current_shot_toast()->message() == "Copied to clipboard"; }));
  auto png = read_clipboard("image/png");
  ASSERT_TRUE(png);
  const QImage copied = decode(*png).convertToFormat(QImage::Format_ARGB32);
  ASSERT_EQ(copied.size(), QSize(1600, 900));
  for (int y = 0; y < 900; ++y)
    ASSERT_EQ(std::memcmp(copied.constScanLine(y), bytes.data() + size_t(y) * 1600 * 4, 1600 * 4), 0) << y;

  // Pin: a pin of the whole shot.
  v->pin();
  ASSERT_TRUE(wait_for([&] { return state_->registry.list(WindowGroup::ShotPins).size() == 1; }));
  auto* pin = view_in<ShotPinView>(state_->registry.list(WindowGroup::ShotPins).front().data());
  ASSERT_TRUE(pin);
  EXPECT_EQ(pin->pixel_width(), 1600u);
  EXPECT_EQ(pin->pixel_height(), 900u);

  // Save: the file holds the shot.
  v->save();
  ASSERT_TRUE(wait_for([&] { return revealed_.size() == 1; }));
  const QImage saved =
      QImage(QString::fromStdString(revealed_[0].string())).convertToFormat(QImage::Format_ARGB32);
  ASSERT_EQ(saved.size(), QSize(1600, 900));
  for (int y = 0; y < 900; ++y)
    ASSERT_EQ(std::memcmp(saved.constScanLine(y), bytes.data() + size_t(y) * 1600 * 4, 1600 * 4), 0) << y;
}

TEST_F(ShotWindowsTest, CopyWithNothingToCopySaysItFailed) {
  CapturedShot broken = gradient_shot(40, 40);
  broken.height = 80;  // the buffer is too short for this size
  ShotOverlayView* v = open_shot_overlay(*state_, broken);
  ASSERT_TRUE(v);
  EXPECT_TRUE(v->thumb().isNull());
  v->copy();
  EXPECT_TRUE(wait_for(
      [&] { return current_shot_toast() && current_shot_toast()->message() == "Screenshot failed"; }));
}

// A shot whose own save still waits on a folder that stopped answering is
// not saved a second time by the overlay's Save: once the folder answers it
// would be there twice.
TEST_F(ShotWindowsTest, SaveOfAShotWhoseSaveIsUnderWayWritesNoSecondFile) {
  CapturedShot waiting = gradient_shot(60, 40);
  waiting.save_underway = true;
  ShotOverlayView* v = open_shot_overlay(*state_, waiting);
  ASSERT_TRUE(v);
  v->save();
  // A plain shot's Save, after it, is the file this one would have been.
  ShotOverlayView* plain = open_shot_overlay(*state_, gradient_shot(60, 40));
  ASSERT_TRUE(plain);
  plain->save();
  ASSERT_TRUE(wait_for([&] { return revealed_.size() == 1; }));
  EXPECT_EQ(pngs().size(), 1u) << "the shot whose save is under way was saved again";
}

// The overlay's Save into a folder that cannot take the file says where and
// why, as the automatic save does, and shows nothing in the file manager.
TEST_F(ShotWindowsTest, SaveIntoAFolderThatRefusesSaysWhereAndWhy) {
  const fs::path blocker = folder_.path() / "a file";
  {
    std::FILE* f = std::fopen(blocker.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }
  const fs::path refused = blocker / "shots";
  state_->settings.change_unwritten(
      [&](orvel_app::settings::Settings& s) { s.screenshot.save_dir = refused.string(); });
  ShotOverlayView* v = open_shot_overlay(*state_, gradient_shot(60, 40));
  ASSERT_TRUE(v);
  v->save();
  std::string shown;
  ASSERT_TRUE(wait_for([&] {
    shown = current_shot_toast() ? current_shot_toast()->message().toStdString() : std::string();
    return shown.find("Not saved to") != std::string::npos;
  })) << shown;
  EXPECT_NE(shown.find(refused.string()), std::string::npos) << shown;
  EXPECT_NE(shown.find(std::generic_category().message(ENOTDIR)), std::string::npos) << shown;
  EXPECT_EQ(current_shot_toast()->path().toStdString(), refused.string());
  EXPECT_TRUE(revealed_.empty());
  EXPECT_TRUE(pngs().empty());
}

TEST_F(ShotWindowsTest, SaveAndDragOutWriteOneFileOnceAndDropItsUri) {
  ShotOverlayView* v = open_shot_overlay(*state_, gradient_shot(600, 400));
  ASSERT_TRUE(v);
  ASSERT_TRUE(wait_for([&] { return v->window()->isVisible() && v->appear() == 1.0f; }));
  DropTarget target;
  target.show();
  ASSERT_TRUE(wait_for([&] { return target.isVisible(); }));

  const QPoint card = centre_of(v, u"shot-thumb");
  const QList<QUrl> first = drag_to(target, card);
  ASSERT_EQ(first.size(), 1);
  const fs::path dropped = first[0].toLocalFile().toStdString();
  EXPECT_EQ(dropped.parent_path(), folder_.path());
  EXPECT_EQ(QImage(QString::fromStdString(dropped.string())).size(), QSize(600, 400));

  // A second drag and a save reuse that file.
  const QList<QUrl> second = drag_to(target, card);
  ASSERT_EQ(second.size(), 1);
  EXPECT_EQ(second[0].toLocalFile().toStdString(), dropped.string());
  v->save();
  ASSERT_TRUE(wait_for([&] { return revealed_.size() == 1; }));
  EXPECT_EQ(revealed_[0], dropped);
  EXPECT_EQ(pngs().size(), 1u);
  // The history knows it.
  auto lib = orvel_app::history::ScreenshotLibrary::open(folder_.path(), 30);
  ASSERT_EQ(lib.entries().size(), 1u);
  EXPECT_EQ(lib.entries()[0].path, dropped);
}

TEST_F(ShotWindowsTest, AClickDisarmsTheDragOut) {
  ShotOverlayView* v = open_shot_overlay(*state_, gradient_shot(600, 400));
  ASSERT_TRUE(v);
  ASSERT_TRUE(wait_for([&] { return v->window()->isVisible() && v->appear() == 1.0f; }));
  Observer obs;
  const QPoint card = centre_of(v, u"shot-thumb");
  obs.move_pointer(card.x(), card.y());
  ASSERT_TRUE(wait_for([&] { return v->hovered(); }));
  obs.button(true);
  ASSERT_TRUE(wait_for([&] { return v->pressed(); }));
  obs.button(false);
  EXPECT_TRUE(wait_for([&] { return !v->pressed(); }));
  // A move with the button held but no press on the card starts nothing.
  v->drag_move(true);
  QTest::qWait(100);
  EXPECT_TRUE(pngs().empty());
}

TEST_F(ShotWindowsTest, AnnotateOnATooTallShotOnlyToastsAndAutoCloseEndsTheOverlay) {
  CapturedShot tall = gradient_shot(2, 16385);
  ShotOverlayView* v = open_shot_overlay(*state_, tall);
  ASSERT_TRUE(v);
  v->annotate();
  EXPECT_FALSE(v->closing());
  EXPECT_TRUE(wait_for([&] {
    return current_shot_toast() && current_shot_toast()->message().startsWith("This image is too tall");
  }));

  int annotated = 0;
  flows_->open_shot_annotate = [&](AppState*, CapturedShot s) { annotated = static_cast<int>(s.height); };
  ShotOverlayView* ok = open_shot_overlay(*state_, gradient_shot(20, 16384));
  const uint64_t id = ok->id();
  ok->annotate();
  EXPECT_TRUE(wait_for([&] { return annotated == 16384; }));
  EXPECT_TRUE(wait_for([&] {
    for (auto* o : shot_overlay_views(*state_))
      if (o->id() == id) return false;
    return true;
  }));

  state_->settings.change_unwritten(
      [&](orvel_app::settings::Settings& s) { s.screenshot.overlay_auto_close_secs = 1; });
  QPointer<ShotOverlayView> brief = open_shot_overlay(*state_, gradient_shot(300, 200));
  EXPECT_TRUE(wait_for([&] { return brief.isNull(); })) << (brief ? brief->closing() : -1);
}

// Without the editor, Annotate on an overlay and Edit on a pin change
// nothing: no window closes or hides, and every overlay still takes clicks.
TEST_F(ShotWindowsTest, WithoutTheEditorAnnotateAndEditChangeNothing) {
  ASSERT_FALSE(annotate_editor_available());
  ShotOverlayView* older = open_shot_overlay(*state_, gradient_shot(600, 400));
  ShotOverlayView* newer = open_shot_overlay(*state_, gradient_shot(500, 300));
  ASSERT_TRUE(older && newer);
  ASSERT_TRUE(wait_for([&] {
    return older->window()->isVisible() && newer->window()->isVisible() && newer->appear() == 1.0f;
  }));
  Observer obs;
  const QPoint card = centre_of(newer, u"shot-thumb");
  obs.move_pointer(card.x(), card.y());
  ASSERT_TRUE(wait_for([&] { return find_element(newer, u"shot-annotate")->isVisible(); }));
  const QPoint annotate = centre_of(newer, u"shot-annotate");
  obs.click(annotate.x(), annotate.y());
  QTest::qWait(400);  // longer than the hand-over to an editor would take
  EXPECT_EQ(state_->registry.list(WindowGroup::ShotOverlays).size(), 2u);
  for (ShotOverlayView* v : {older, newer}) {
    EXPECT_FALSE(v->closing());
    EXPECT_TRUE(v->window()->isVisible());
    EXPECT_FALSE(v->window()->windowFlags().testFlag(Qt::WindowTransparentForInput));
  }
  // The older overlay still answers a real click.
  const QPoint older_card = centre_of(older, u"shot-thumb");
  obs.move_pointer(older_card.x(), older_card.y());
  ASSERT_TRUE(wait_for([&] { return find_element(older, u"shot-copy")->isVisible(); }));
  const QPoint copy = centre_of(older, u"shot-copy");
  obs.click(copy.x(), copy.y());
  EXPECT_TRUE(wait_for(
      [&] { return current_shot_toast() && current_shot_toast()->message() == "Copied to clipboard"; }));

  QPointer<ShotPinView> pin = open_shot_pin_with(state_.get(), gradient_shot(120, 80));
  ASSERT_TRUE(pin);
  ASSERT_TRUE(wait_for([&] { return pin->window()->isVisible(); }));
  pin->edit();
  QTest::qWait(400);
  ASSERT_TRUE(pin) << "the pin stays with its picture";
  EXPECT_TRUE(pin->window()->isVisible());
  EXPECT_EQ(state_->registry.list(WindowGroup::ShotPins).size(), 1u);
}

// Once an editor takes a shot, the other overlays hide; when they come back
// they take clicks again.
TEST_F(ShotWindowsTest, OverlaysShownAgainAfterAnnotateTakeClicksAgain) {
  std::vector<CapturedShot> annotated;
  orvel_ui::wiring::TestDouble<WindowFlows> flows;
  flows->open_shot_annotate = [&](AppState*, CapturedShot s) { annotated.push_back(std::move(s)); };
  ShotOverlayView* older = open_shot_overlay(*state_, gradient_shot(600, 400));
  ShotOverlayView* newer = open_shot_overlay(*state_, gradient_shot(500, 300));
  ASSERT_TRUE(older && newer);
  QPointer<ShotOverlayView> kept(older);
  ASSERT_TRUE(wait_for([&] { return newer->window()->isVisible() && newer->appear() == 1.0f; }));
  newer->annotate();
  ASSERT_TRUE(wait_for(
      [&] { return annotated.size() == 1 && state_->registry.list(WindowGroup::ShotOverlays).size() == 1; }));
  ASSERT_TRUE(kept);
  ASSERT_TRUE(wait_for([&] { return kept->window()->isVisible(); })) << "the other overlay comes back";
  EXPECT_FALSE(kept->window()->windowFlags().testFlag(Qt::WindowTransparentForInput));
  Observer obs;
  const QPoint card = centre_of(kept, u"shot-thumb");
  obs.move_pointer(card.x(), card.y());
  ASSERT_TRUE(wait_for([&] { return kept->hovered() && find_element(kept, u"shot-copy")->isVisible(); }));
  const QPoint copy = centre_of(kept, u"shot-copy");
  obs.click(copy.x(), copy.y());
  EXPECT_TRUE(wait_for(
      [&] { return current_shot_toast() && current_shot_toast()->message() == "Copied to clipboard"; }));
}

TEST_F(ShotWindowsTest, ToastsReplaceEachOtherAndCloseThemselves) {
  QPointer<ShotToastView> first = open_shot_toast("one");
  ASSERT_TRUE(first);
  QPointer<ShotToastView> second = open_shot_toast("two");
  EXPECT_TRUE(wait_for([&] { return first.isNull(); }));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->window()->size(), QSize(360, 44));
  const QRect avail = second->window()->screen()->availableGeometry();
  EXPECT_TRUE(wait_for([&] { return second->window()->geometry().bottom() + 1 == avail.bottom() + 1 - 96; }));
  EXPECT_TRUE(wait_for([&] { return second.isNull(); }));
}

// The colour the screen shows at (x, y), as another client reads it.
QColor screen_pixel(const Observer& obs, int x, int y) {
  xcb_get_image_reply_t* img =
      xcb_get_image_reply(obs.conn(),
                          xcb_get_image(obs.conn(), XCB_IMAGE_FORMAT_Z_PIXMAP, obs.root(),
                                        static_cast<int16_t>(x), static_cast<int16_t>(y), 1, 1, ~0u),
                          nullptr);
  QColor c;
  if (img != nullptr && xcb_get_image_data_length(img) >= 4) {
    const uint8_t* d = xcb_get_image_data(img);
    c = QColor(d[2], d[1], d[0]);
  }
  std::free(img);
  return c;
}

bool near(const QColor& a, const QColor& b) {
  return std::abs(a.red() - b.red()) < 12 && std::abs(a.green() - b.green()) < 12 &&
         std::abs(a.blue() - b.blue()) < 12;
}

// A frameless window of one colour over the primary screen but a band of
// `top` pixels: not the size of the screen, which openbox would lift above
// everything.
void show_plain_below(QWidget& below, const QColor& colour, int top) {
  below.setWindowFlags(Qt::FramelessWindowHint);
  below.setAutoFillBackground(true);
  QPalette pal = below.palette();
  pal.setColor(QPalette::Window, colour);
  below.setPalette(pal);
  below.setGeometry(QGuiApplication::primaryScreen()->geometry().adjusted(0, top, 0, 0));
  below.show();
}

// Without a compositor the overlay's and the toast's transparent corners used
// to show as a grey slab over whatever lay beneath: the windows now take the
// outline of their card and pill, and the screen shows the window below there.
TEST_F(ShotWindowsTest, WithoutACompositorTheCornersShowTheWindowBeneath) {
  const QColor green(20, 200, 60);
  QWidget below;
  show_plain_below(below, green, 100);
  Observer obs;
  ASSERT_TRUE(wait_for([&] { return viewable(obs, &below); }));

  ShotOverlayView* v = open_shot_overlay(*state_, gradient_shot(600, 400));
  ASSERT_TRUE(v);
  ASSERT_TRUE(wait_for([&] { return viewable(obs, v) && v->appear() == 1.0f; }));
  auto* frame = qobject_cast<WindowFrame*>(v->window());
  ASSERT_TRUE(frame);
  if (frame->translucent()) GTEST_SKIP() << "a compositor runs on this display";
  const QRect card = find_element(v, u"shot-thumb")->geometry().translated(v->window()->geometry().topLeft());
  // The card itself shows the shot, above the window beneath...
  ASSERT_TRUE(
      wait_for([&] { return !near(screen_pixel(obs, card.center().x(), card.center().y()), green); }));
  // ...but the window's own corner (outside the card) and the card's rounded
  // corner show that window.
  EXPECT_TRUE(near(screen_pixel(obs, card.left() - 4, card.top() - 4), green))
      << screen_pixel(obs, card.left() - 4, card.top() - 4).name().toStdString();
  EXPECT_TRUE(near(screen_pixel(obs, card.left(), card.top()), green));

  ShotToastView* toast = open_shot_toast("one");
  ASSERT_TRUE(toast);
  ASSERT_TRUE(wait_for([&] { return viewable(obs, toast) && toast->placed(); }));
  const QRect pill = toast->window()->geometry();
  ASSERT_TRUE(
      wait_for([&] { return !near(screen_pixel(obs, pill.center().x(), pill.center().y()), green); }));
  EXPECT_TRUE(near(screen_pixel(obs, pill.left() + 1, pill.top() + 1), green))
      << screen_pixel(obs, pill.left() + 1, pill.top() + 1).name().toStdString();
}

// Without a compositor nothing shows the desktop through a pin: it used to
// fade into its window's grey at the remembered opacity. It now shows the
// shot as it is, and its rounded corners show the window beneath.
TEST_F(ShotWindowsTest, WithoutACompositorAPinShowsTheShotSolid) {
  const QColor green(20, 200, 60);
  QWidget below;
  show_plain_below(below, green, 60);
  Observer obs;
  ASSERT_TRUE(wait_for([&] { return viewable(obs, &below); }));

  ShotPinView* pin = open_shot_pin_with(state_.get(), gradient_shot(400, 300));
  ASSERT_TRUE(pin);
  ASSERT_TRUE(wait_for([&] { return viewable(obs, pin); }));
  auto* frame = qobject_cast<WindowFrame*>(pin->window());
  ASSERT_TRUE(frame);
  if (frame->translucent()) GTEST_SKIP() << "a compositor runs on this display";
  EXPECT_LT(pin->opacity(), 1.0f);
  const QRect g = pin->window()->geometry();
  // The middle of the gradient: red 90, green and blue about half way.
  const QColor middle(90, 128, 128);
  EXPECT_TRUE(wait_for([&] { return near(screen_pixel(obs, g.center().x(), g.center().y()), middle); }))
      << screen_pixel(obs, g.center().x(), g.center().y()).name().toStdString();
  EXPECT_TRUE(near(screen_pixel(obs, g.left(), g.top()), green))
      << screen_pixel(obs, g.left(), g.top()).name().toStdString();
}

// Without a compositor the self-timer's pill, like the toast, takes its
// rounded outline: its corners show the window beneath, not a grey slab.
TEST_F(ShotWindowsTest, WithoutACompositorTheSelfTimerPillHasRoundCorners) {
  const QColor green(20, 200, 60);
  QWidget below;
  show_plain_below(below, green, 60);
  Observer obs;
  ASSERT_TRUE(wait_for([&] { return viewable(obs, &below); }));
  state_->permissions.screen_recording = orvel_capture::PermissionStatus::Granted;
  start_timed_shot_target(*state_, flows_host(*state_), 30, std::nullopt, std::nullopt);
  QPointer<QWidget> pill = state_->registry.find(WindowSlot::ShotCountdown);
  ASSERT_TRUE(pill);
  ASSERT_TRUE(wait_for([&] { return viewable(obs, pill); }));
  auto* frame = qobject_cast<WindowFrame*>(pill->window());
  ASSERT_TRUE(frame);
  if (frame->translucent()) GTEST_SKIP() << "a compositor runs on this display";
  const QRect g = pill->window()->geometry();
  // The toast's size and place: centred, 96 above the bottom edge.
  const QRect d = pill->window()->screen()->geometry();
  EXPECT_EQ(g.size(), QSize(ShotToastView::kWidth, ShotToastView::kHeight));
  EXPECT_NEAR(g.center().x(), d.center().x(), 1);
  EXPECT_EQ(g.bottom() + 1, d.bottom() + 1 - 96);
  ASSERT_TRUE(wait_for([&] { return !near(screen_pixel(obs, g.center().x(), g.center().y()), green); }))
      << "the pill itself is drawn";
  for (const QPoint corner : {g.topLeft(), g.topRight(), g.bottomLeft(), g.bottomRight()}) {
    const QPoint in = corner + QPoint(corner.x() == g.left() ? 1 : -1, corner.y() == g.top() ? 1 : -1);
    EXPECT_TRUE(wait_for([&] { return near(screen_pixel(obs, in.x(), in.y()), green); }))
        << in.x() << "," << in.y() << " " << screen_pixel(obs, in.x(), in.y()).name().toStdString();
  }
  cancel_timed_shot(*state_);
}

TEST_F(ShotWindowsTest, APinStaysAboveARaisedWindowAndResizesWithItsAspect) {
  ShotPinView* pin = open_shot_pin_with(state_.get(), gradient_shot(800, 400));
  ASSERT_TRUE(pin);
  QWidget normal;
  normal.setGeometry(60, 60, 700, 500);
  normal.show();
  ASSERT_TRUE(wait_for([&] { return pin->window()->isVisible() && normal.isVisible(); }));
  normal.raise();
  normal.activateWindow();
  Observer obs;
  EXPECT_TRUE(wait_for([&] { return obs.above(pin->window(), &normal); }));

  // Drag the left edge outwards at mid-height, from where the server has
  // the pin: on a busy machine Qt's geometry may still be the one it asked
  // for, not the place it was given.
  ASSERT_TRUE(wait_for([&] { return viewable(obs, pin) && placed_as_qt_thinks(obs, pin); }));
  const QRect g = pin->window()->geometry();
  ASSERT_TRUE(wait_for([&] { return obs.input_covers(pin->window(), g.left() + 3, g.center().y()); }));
  obs.move_pointer(g.left() + 3, g.center().y());
  obs.button(true);
  ASSERT_TRUE(wait_for([&] { return pin->resize_edge() == PinEdge::Left; }));
  obs.move_pointer(g.left() - 97, g.center().y());
  EXPECT_TRUE(wait_for([&] { return pin->window()->width() >= g.width() + 90; }));
  obs.button(false);
  EXPECT_TRUE(wait_for([&] { return !pin->resize_edge(); }));
  const QRect r = pin->window()->geometry();
  EXPECT_NEAR(static_cast<double>(r.width()) / r.height(), 2.0, 0.02);
  EXPECT_NEAR(r.right(), g.right(), 1);  // the right edge stayed
}

// A pin opens without taking the keyboard from the window that has it; a
// click gives it the keyboard (openbox never focuses a window whose WM_HINTS
// refuse input), and then Escape, or Ctrl+W, closes it.
TEST_F(ShotWindowsTest, AClickedPinTakesTheKeyboardAndEscapeOrCtrlWClosesIt) {
  constexpr uint32_t kEscape = 0xff1b, kControl = 0xffe3, kW = 0x77;
  QWidget normal;
  normal.setGeometry(700, 500, 300, 200);
  normal.show();
  normal.activateWindow();
  ASSERT_TRUE(wait_for([&] { return QApplication::activeWindow() == &normal; }));
  Observer obs;
  for (const bool ctrl_w : {false, true}) {
    QPointer<ShotPinView> pin = open_shot_pin_with(state_.get(), gradient_shot(400, 300));
    ASSERT_TRUE(pin);
    ASSERT_TRUE(wait_for([&] { return viewable(obs, pin) && placed_as_qt_thinks(obs, pin); }));
    QTest::qWait(200);
    EXPECT_EQ(QApplication::activeWindow(), &normal) << "opening a pin leaves the keyboard where it was";
    const QPoint mid = server_origin(obs, pin) + QPoint(pin->width() / 3, pin->height() / 2);
    ASSERT_TRUE(wait_for([&] { return obs.input_covers(pin->window(), mid.x(), mid.y()); }));
    obs.click(mid.x(), mid.y());
    ASSERT_TRUE(wait_for([&] {
      return pin && QApplication::activeWindow() == pin->window() && pin->hasFocus();
    })) << "a clicked pin takes the keyboard";
    if (ctrl_w) {
      obs.key(kControl, true);
      obs.key(kW, true);
      obs.key(kW, false);
      obs.key(kControl, false);
    } else {
      obs.key(kEscape, true);
      obs.key(kEscape, false);
    }
    EXPECT_TRUE(wait_for([&] {
      return pin.isNull() && state_->registry.list(WindowGroup::ShotPins).empty();
    })) << (ctrl_w ? "Ctrl+W" : "Escape")
        << " closes the focused pin";
    normal.activateWindow();
    ASSERT_TRUE(wait_for([&] { return QApplication::activeWindow() == &normal; }));
  }
}

// Held down, Escape or Ctrl+W closes the focused pin and no more: their
// repeats would close the pin that takes the keyboard next.
TEST_F(ShotWindowsTest, APinsCloseKeysActOncePerPress) {
  const std::pair<const char*, QKeyCombination> keys[] = {
      {"Escape", QKeyCombination(Qt::Key_Escape)},
      {"Ctrl+W", QKeyCombination(Qt::ControlModifier, Qt::Key_W)},
  };
  for (const auto& [name, combination] : keys) {
    SCOPED_TRACE(name);
    QPointer<ShotPinView> pin = open_shot_pin_with(state_.get(), gradient_shot(400, 300));
    ASSERT_TRUE(pin);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(pin->window()));
    const auto send = [&](bool repeat) {
      QKeyEvent press(QEvent::KeyPress, combination.key(), combination.keyboardModifiers(), QString(),
                      repeat);
      QApplication::sendEvent(pin.data(), &press);
      return press.isAccepted();
    };
    EXPECT_TRUE(send(true)) << "the repeat is used up, not passed on";
    EXPECT_TRUE(pin && pin->window()->isVisible()) << "a repeat closed the pin";
    ASSERT_TRUE(pin);
    EXPECT_TRUE(send(false));
    EXPECT_TRUE(wait_for([&] {
      return pin.isNull() && state_->registry.list(WindowGroup::ShotPins).empty();
    })) << "a press did not close the pin";
  }
}

// A click without a move leaves the pin where it is, even when the pointer
// then moves with no button held; a press that travels moves the window.
TEST_F(ShotWindowsTest, APinMovesOnlyWhenAPressTravelsPastTheDragDistance) {
  ShotPinView* pin = open_shot_pin_with(state_.get(), gradient_shot(400, 300));
  ASSERT_TRUE(pin);
  Observer obs;
  ASSERT_TRUE(wait_for([&] { return viewable(obs, pin) && placed_as_qt_thinks(obs, pin); }));
  const QPoint start = server_origin(obs, pin);
  const QPoint mid = start + QPoint(pin->width() / 3, pin->height() / 2);
  ASSERT_TRUE(wait_for([&] { return obs.input_covers(pin->window(), mid.x(), mid.y()); }));
  obs.move_pointer(mid.x(), mid.y());
  ASSERT_TRUE(wait_for([&] { return pin->hovered(); }));
  obs.button(true);
  ASSERT_TRUE(wait_for([&] { return pin->move_pending(); }));
  obs.button(false);
  ASSERT_TRUE(wait_for([&] { return !pin->move_pending(); }));
  for (int i = 1; i <= 6; ++i) {
    obs.move_pointer(mid.x() + 25 * i, mid.y() + 15 * i);
    QTest::qWait(40);
  }
  QTest::qWait(300);
  EXPECT_EQ(server_origin(obs, pin), start) << "a plain click must not leave the pin following the pointer";

  obs.move_pointer(mid.x(), mid.y());
  obs.button(true);
  ASSERT_TRUE(wait_for([&] { return pin->move_pending(); }));
  for (int i = 1; i <= 6; ++i) {
    obs.move_pointer(mid.x() + 10 * i, mid.y() + 5 * i);
    QTest::qWait(40);
  }
  EXPECT_TRUE(wait_for([&] { return server_origin(obs, pin) != start; })) << "a drag moves the pin";
  obs.button(false);
  const QPoint moved = server_origin(obs, pin);
  EXPECT_NEAR(moved.x() - start.x(), 60, 12);
  EXPECT_NEAR(moved.y() - start.y(), 30, 12);
}

// A pin dragged by the hand in small steps ends where the hand took it:
// the way travelled before the move began is not lost.
TEST_F(ShotWindowsTest, ADraggedPinFollowsTheHandAllTheWay) {
  ShotPinView* pin = open_shot_pin_with(state_.get(), gradient_shot(400, 300));
  ASSERT_TRUE(pin);
  Observer obs;
  ASSERT_TRUE(wait_for([&] { return viewable(obs, pin) && placed_as_qt_thinks(obs, pin); }));
  const QPoint start = server_origin(obs, pin);
  const QRect screen = pin->window()->screen()->geometry();
  ASSERT_TRUE(start.x() + pin->window()->width() + 300 <= screen.right() &&
              start.y() + pin->window()->height() + 120 <= screen.bottom())
      << "room down and right on the screen";
  const QPoint mid = start + QPoint(pin->width() / 3, pin->height() / 2);
  ASSERT_TRUE(wait_for([&] { return obs.input_covers(pin->window(), mid.x(), mid.y()); }));
  obs.move_pointer(mid.x(), mid.y());
  ASSERT_TRUE(wait_for([&] { return pin->hovered(); }));
  obs.button(true);
  ASSERT_TRUE(wait_for([&] { return pin->move_pending(); }));
  for (int i = 1; i <= 60; ++i) {
    obs.move_pointer(mid.x() + 5 * i, mid.y() + 2 * i);
    QTest::qWait(15);
  }
  const QPoint want = start + QPoint(300, 120);
  EXPECT_TRUE(wait_for([&] { return server_origin(obs, pin) == want; }))
      << "at " << server_origin(obs, pin).x() - start.x() << "," << server_origin(obs, pin).y() - start.y()
      << " of 300,120";
  obs.button(false);
  EXPECT_TRUE(wait_for([&] { return server_origin(obs, pin) == want; }));
}

// New pins cascade instead of covering each other at one place; the first
// zoom-out click on the bar shrinks a pin; every bar control names itself.
TEST_F(ShotWindowsTest, PinsCascadeAndTheFirstZoomOutShrinksThem) {
  std::vector<QPoint> origins;
  std::vector<ShotPinView*> pins;
  for (int i = 0; i < 3; ++i) {
    ShotPinView* pin = open_shot_pin_with(state_.get(), gradient_shot(1920, 1080));
    ASSERT_TRUE(pin);
    pins.push_back(pin);
  }
  Observer obs;
  ASSERT_TRUE(wait_for([&] {
    for (auto* p : pins)
      if (!viewable(obs, p) || !placed_as_qt_thinks(obs, p)) return false;
    return true;
  }));
  const QRect avail = QGuiApplication::primaryScreen()->availableGeometry();
  for (size_t i = 0; i < pins.size(); ++i) {
    EXPECT_EQ(server_origin(obs, pins[i]), avail.topLeft() + QPoint(120 + 28 * int(i), 120 + 28 * int(i)))
        << "pin " << i;
  }

  ShotPinView* pin = pins.back();
  const QSize before = pin->window()->size();
  ASSERT_LT(before.width(), 1920) << "a large shot opens fitted";
  const QPoint inside = server_origin(obs, pin) + QPoint(before.width() / 2, before.height() / 2);
  obs.move_pointer(inside.x(), inside.y());
  ASSERT_TRUE(wait_for([&] { return pin->hovered(); }));
  for (const char* id : {"pin-drag", "pin-zoom-out", "pin-zoom-in", "pin-opacity-track"}) {
    QWidget* control = pin->findChild<QWidget*>(id);
    ASSERT_NE(control, nullptr) << id;
    EXPECT_FALSE(control->toolTip().isEmpty()) << id;
  }
  EXPECT_EQ(pin->findChild<QWidget*>("pin-zoom-out")->toolTip(), i18n::t("shot-pin-zoom-out"));
  ASSERT_TRUE(wait_for([&] { return pin->findChild<QWidget*>("pin-zoom-out")->isVisible(); }));
  const QPoint minus = centre_of(pin, u"pin-zoom-out");
  obs.move_pointer(minus.x(), minus.y());
  obs.button(true);
  obs.button(false);
  ASSERT_TRUE(wait_for([&] { return pin->window()->size() != before; }));
  EXPECT_LT(pin->window()->width(), before.width());
  EXPECT_LT(pin->window()->height(), before.height());
}

}  // namespace
