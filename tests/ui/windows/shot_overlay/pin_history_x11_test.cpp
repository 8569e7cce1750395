// Pins and the history window on a real X server with openbox: the pin's
// menu with real files and the real clipboard, zoom and opacity, the keyboard
// given back, and the history over a library of real files.
#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QMimeData>
#include <QtCore/QThreadPool>
#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <QtGui/QDragEnterEvent>
#include <QtGui/QDropEvent>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QScreen>
#include <QtTest/QTest>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "app/history/library.hpp"
#include "support/hanging_folder.hpp"
#include "support/hostile_pictures.hpp"
#include "support/sandbox.hpp"
#include "support/ui_watchdog.hpp"
#include "support/zip_files.hpp"
#include "ui/foundation_x11_env.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/view.hpp"
#include "ui/windows/flows_x11_support.hpp"
#include "ui/windows/shot_countdown/shot_countdown.hpp"
#include "ui/windows/shot_history/shot_history.hpp"
#include "ui/windows/shot_overlay/shot_overlay.hpp"
#include "ui/windows/shot_overlay/shot_windows_fixture.hpp"
#include "ui/windows/shot_pin/shot_pin.hpp"
#include "ui/windows/shot_record/captured_shot.hpp"
#include "ui/windows/shot_services.hpp"
#include "ui/windows/shot_toast/shot_toast.hpp"

namespace {

using orvel_ui::WindowGroup;

using namespace shot_windows_test;

// Whether another client could take the keyboard now: nobody holds a grab.
bool keyboard_free(const Observer& obs) {
  xcb_grab_keyboard_reply_t* r =
      xcb_grab_keyboard_reply(obs.conn(),
                              xcb_grab_keyboard(obs.conn(), 0, obs.root(), XCB_CURRENT_TIME,
                                                XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
                              nullptr);
  const bool ok = r != nullptr && r->status == XCB_GRAB_STATUS_SUCCESS;
  std::free(r);
  xcb_ungrab_keyboard(obs.conn(), XCB_CURRENT_TIME);
  obs.sync();
  return ok;
}

// The pin never takes the focus, so Escape used to go elsewhere and leave its
// menu open. The open menu holds the keyboard like any pop-up menu; Escape,
// a press on the scrim and closing the pin all give it back.
TEST_F(ShotWindowsTest, EscapeClosesThePinMenuAndTheKeyboardIsGivenBack) {
  ShotPinView* pin = open_shot_pin_with(state_.get(), gradient_shot(300, 200));
  ASSERT_TRUE(pin);
  Observer obs;
  // Where a point of the pin lies on the screen, once the server has the pin
  // there too: the window can still be settling where it opened (its
  // position checked again a moment after it opens), and a press that
  // lands beside it reaches the desktop.
  const auto on_pin = [&](QPoint local) -> std::optional<QPoint> {
    std::optional<QPoint> at;
    const bool there = wait_for([&] {
      at = pin->mapToGlobal(local);
      return viewable(obs, pin) && obs.input_covers(pin->window(), at->x(), at->y());
    });
    if (!there) return std::nullopt;
    return at;
  };
  auto right_click = [&] {
    const std::optional<QPoint> mid = on_pin(QPoint(pin->width() / 3, pin->height() / 2));
    if (!mid) return false;
    obs.move_pointer(mid->x(), mid->y());
    xcb_test_fake_input(obs.conn(), XCB_BUTTON_PRESS, 3, XCB_CURRENT_TIME, obs.root(), 0, 0, 0);
    xcb_test_fake_input(obs.conn(), XCB_BUTTON_RELEASE, 3, XCB_CURRENT_TIME, obs.root(), 0, 0, 0);
    obs.sync();
    return wait_for([&] { return pin->menu_at().has_value() && QWidget::keyboardGrabber() == pin; });
  };
  ASSERT_TRUE(right_click());
  obs.key(0xff1b, true);  // Escape
  obs.key(0xff1b, false);
  EXPECT_TRUE(wait_for([&] { return !pin->menu_at().has_value(); }));
  EXPECT_EQ(QWidget::keyboardGrabber(), nullptr);
  EXPECT_TRUE(wait_for([&] { return keyboard_free(obs); }));

  // A left press on the scrim closes it too.
  ASSERT_TRUE(right_click());
  const std::optional<QPoint> corner = on_pin(QPoint(4, 4));
  ASSERT_TRUE(corner);
  obs.click(corner->x(), corner->y());
  EXPECT_TRUE(wait_for([&] { return !pin->menu_at().has_value(); }));
  EXPECT_TRUE(wait_for([&] { return keyboard_free(obs); }));

  // Closing the pin with its menu open leaves no grab behind.
  ASSERT_TRUE(right_click());
  QPointer<QWidget> window = pin->window();
  pin->close_pin();
  EXPECT_TRUE(wait_for([&] { return window.isNull(); }));
  EXPECT_TRUE(wait_for([&] { return keyboard_free(obs); }));
}

TEST_F(ShotWindowsTest, PinMenuCopiesSavesAndDragsOut) {
  CapturedShot shot = gradient_shot(300, 200);
  ShotPinView* pin = open_shot_pin_with(state_.get(), shot);
  ASSERT_TRUE(pin);
  ASSERT_TRUE(wait_for([&] { return pin->window()->isVisible(); }));
  Observer obs;
  ASSERT_TRUE(wait_for([&] { return viewable(obs, pin) && placed_as_qt_thinks(obs, pin); }))
      << "server has the pin at " << server_origin(obs, pin).x() << "," << server_origin(obs, pin).y()
      << ", Qt at " << pin->window()->mapToGlobal(QPoint(0, 0)).x() << ","
      << pin->window()->mapToGlobal(QPoint(0, 0)).y() << ", viewable " << viewable(obs, pin);
  const QPoint mid = pin->mapToGlobal(QPoint(pin->width() / 3, pin->height() / 2));
  ASSERT_TRUE(wait_for([&] { return obs.input_covers(pin->window(), mid.x(), mid.y()); }));
  obs.move_pointer(mid.x(), mid.y());
  xcb_test_fake_input(obs.conn(), XCB_BUTTON_PRESS, 3, XCB_CURRENT_TIME, obs.root(), 0, 0, 0);
  xcb_test_fake_input(obs.conn(), XCB_BUTTON_RELEASE, 3, XCB_CURRENT_TIME, obs.root(), 0, 0, 0);
  obs.sync();
  ASSERT_TRUE(wait_for([&] { return pin->menu_at().has_value() && find_element(pin, u"pin-copy"); }));
  ASSERT_TRUE(wait_for([&] { return placed_as_qt_thinks(obs, pin); }));
  const QPoint copy = centre_of(pin, u"pin-copy");
  obs.click(copy.x(), copy.y());
  ASSERT_TRUE(wait_for([&] {
    return current_shot_toast() && current_shot_toast()->message() == "Copied to clipboard";
  })) << "menu open: "
      << pin->menu_at().has_value() << ", pin at " << pin->mapToGlobal(QPoint(0, 0)).x() << ","
      << pin->mapToGlobal(QPoint(0, 0)).y() << ", clicked " << copy.x() << "," << copy.y();
  EXPECT_FALSE(pin->menu_at());
  auto png = read_clipboard("image/png");
  ASSERT_TRUE(png);
  EXPECT_EQ(decode(*png).size(), QSize(300, 200));

  pin->copy_image(true);  // no original
  EXPECT_TRUE(wait_for(
      [&] { return current_shot_toast() && current_shot_toast()->message() == "No original image"; }));

  // A name without an extension is saved as PNG; the history does not list it.
  const fs::path chosen = folder_.path() / "mine";
  services_->ask_save_path = [&](QWidget*, const fs::path&, const QString& name) -> std::optional<fs::path> {
    EXPECT_EQ(name, QStringLiteral("screenshot.png"));
    return chosen;
  };
  pin->save_image_as(false);
  ASSERT_TRUE(wait_for([&] { return current_shot_toast() && current_shot_toast()->message() == "Saved"; }));
  EXPECT_EQ(QImage(QString::fromStdString(folder_.path().string() + "/mine.png")).size(), QSize(300, 200));
  EXPECT_TRUE(orvel_app::history::ScreenshotLibrary::open(folder_.path(), 30).entries().empty());

  // Drag-out from the bar's handle: a PNG in the private drag folder.
  DropTarget target;
  target.show();
  ASSERT_TRUE(wait_for([&] { return target.isVisible(); }));
  obs.move_pointer(mid.x(), mid.y());
  ASSERT_TRUE(wait_for(
      [&] { return find_element(pin, u"pin-drag") && find_element(pin, u"pin-drag")->isVisible(); }));
  const QList<QUrl> urls = drag_to(target, centre_of(pin, u"pin-drag"));
  ASSERT_EQ(urls.size(), 1);
  const fs::path dropped = urls[0].toLocalFile().toStdString();
  EXPECT_EQ(dropped.parent_path(), *pin_drag_folder());
  EXPECT_EQ(QImage(QString::fromStdString(dropped.string())).size(), QSize(300, 200));
}

// Save As from a pin with the pictures folder on a share that stops
// answering, through the real dialog: the folder is asked off the UI thread,
// the dialog opens on the home folder once it has not answered, and a notice
// says why. The UI thread turns its events throughout.
TEST_F(ShotWindowsTest, PinSaveAsIntoASilentPicturesFolderOpensOnTheHomeFolder) {
  if (const std::string why = test_support::hanging_folder_unavailable(); !why.empty()) GTEST_SKIP() << why;
  test_support::TempDir scratch{"pin-silent"};
  test_support::HangingFolder share(scratch.path() / "backing", scratch.path() / "Share",
                                    scratch.path() / "control");
  ASSERT_TRUE(share.mounted());
  state_->settings.change_unwritten([&](orvel_app::settings::Settings& s) {
    s.screenshot.save_dir = (scratch.path() / "Share" / "Pictures").string();
  });
  services_->ask_save_path = CaptureServices::unwired().ask_save_path;
  ShotPinView* pin = open_shot_pin_with(state_.get(), gradient_shot(300, 200));
  ASSERT_TRUE(pin);
  ASSERT_TRUE(wait_for([&] { return pin->window()->isVisible(); }));

  // The dialog is answered from its own loop: Cancel, once seen.
  std::optional<QString> opened_on;
  QTimer probe;
  probe.setInterval(20);
  QObject::connect(&probe, &QTimer::timeout, [&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* dialog = qobject_cast<QFileDialog*>(w); dialog && dialog->isVisible() && !opened_on) {
        opened_on = dialog->directory().absolutePath();
        dialog->reject();
      }
  });
  probe.start();
  share.hang();
  {
    test_support::UiWatchdog watchdog;
    pin->save_image_as(false);
  }
  probe.stop();
  ASSERT_TRUE(opened_on.has_value()) << "no dialog opened";
  EXPECT_EQ(*opened_on, QDir::homePath());
  EXPECT_GE(share.held(), 1) << "the share was asked";
  ShotToastView* notice = current_shot_toast();
  ASSERT_NE(notice, nullptr);
  EXPECT_TRUE(notice->message().contains("isn't answering, so the dialog opens in your home folder"))
      << notice->message().toStdString();
  EXPECT_TRUE(pngs().empty());
}

// A library of real PNG files, newest first.
std::vector<fs::path> make_library(const fs::path& folder, int count, uint64_t now) {
  std::vector<fs::path> paths;
  QImage img(24, 16, QImage::Format_ARGB32);
  img.fill(QColor(200, 100, 50));
  auto lib = orvel_app::history::ScreenshotLibrary::read(folder, 30);
  std::vector<orvel_app::history::ShotEntry> entries;
  for (int i = 0; i < count; ++i) {
    const fs::path p = folder / ("shot-" + std::to_string(1000 + i) + ".png");
    img.save(QString::fromStdString(p.string()), "PNG");
    paths.push_back(p);
  }
  // Record oldest first so the newest ends first.
  for (int i = count - 1; i >= 0; --i) {
    orvel_app::history::ShotEntry e;
    e.path = paths[static_cast<size_t>(i)];
    e.created_unix = now - static_cast<uint64_t>(i) * 60;
    e.width = 24;
    e.height = 16;
    (void)lib.record(e);
  }
  return paths;
}

TEST_F(ShotWindowsTest, HistoryPagesThroughHundredsOfEntriesAndDeletesExactlyTheListedFiles) {
  const uint64_t now = static_cast<uint64_t>(std::time(nullptr));
  auto paths = make_library(folder_.path(), 300, now);
  const fs::path stranger = folder_.path() / "not-in-history.png";
  std::ofstream(stranger) << "x";
  ShotHistoryView* h = open_shot_history(*state_);
  ASSERT_TRUE(h);
  ASSERT_TRUE(wait_for([&] { return !h->loading() && h->rows().size() >= 10; }));
  EXPECT_EQ(h->rows().front().path, paths.front());
  // Scroll to the end until everything is loaded.
  ASSERT_TRUE(wait_for(
      [&] {
        QScrollBar* bar = h->list()->verticalScrollBar();
        bar->setValue(bar->maximum());
        return h->rows().size() == 300 && h->pending().empty() && !h->loading_more();
      },
      120000));

  // One row: trash, then the red confirmation with the screenshot wording.
  const HistoryRow row = h->rows()[5];
  h->ask_delete(row);
  ASSERT_TRUE(wait_for([&] { return h->element_rect(QStringLiteral("okdel-") + row.key).has_value(); }));
  EXPECT_FALSE(h->element_rect(QStringLiteral("del-") + row.key));
  EXPECT_EQ(h->element_label(QStringLiteral("okdel-") + row.key), QStringLiteral("Delete Screenshot"));
  h->delete_row(row);
  EXPECT_EQ(h->rows().size(), 299u) << "the row goes at once";
  EXPECT_TRUE(wait_for([&] { return !fs::exists(row.path); })) << "and its file off the UI thread";

  // Three selected rows.
  std::vector<fs::path> chosen{h->rows()[0].path, h->rows()[1].path, h->rows()[2].path};
  for (int i = 0; i < 3; ++i) h->toggle_row(h->rows()[static_cast<size_t>(i)]);
  h->delete_selected();
  EXPECT_EQ(h->confirm().kind, HistoryConfirm::DeleteSelected);
  for (auto& p : chosen) EXPECT_TRUE(fs::exists(p));
  h->delete_selected();
  EXPECT_EQ(h->rows().size(), 296u);
  for (auto& p : chosen) EXPECT_TRUE(wait_for([&] { return !fs::exists(p); }));

  // Clear all: every listed file goes, the stranger stays.
  h->clear_all();
  EXPECT_EQ(h->confirm().kind, HistoryConfirm::ClearAll);
  h->clear_all();
  EXPECT_TRUE(h->rows().empty());
  auto left = [&] {
    size_t n = 0;
    for (auto& p : paths) n += fs::exists(p) ? 1 : 0;
    return n;
  };
  EXPECT_TRUE(wait_for([&] { return left() == 0; })) << left() << " files left";
  EXPECT_TRUE(fs::exists(stranger));
}

TEST_F(ShotWindowsTest, HistoryCopyOffersRealPngAndRowsOfOneNameGetTheirOwnIds) {
  const uint64_t now = static_cast<uint64_t>(std::time(nullptr));
  fs::create_directories(folder_.path() / "a");
  fs::create_directories(folder_.path() / "b");
  QImage img(40, 30, QImage::Format_RGB32);
  img.fill(QColor(10, 200, 30));
  const fs::path jpg = folder_.path() / "a" / "same.jpg";
  const fs::path other = folder_.path() / "b" / "same.jpg";
  ASSERT_TRUE(img.save(QString::fromStdString(jpg.string()), "JPEG"));
  ASSERT_TRUE(img.save(QString::fromStdString(other.string()), "JPEG"));
  auto lib = orvel_app::history::ScreenshotLibrary::read(folder_.path(), 30);
  for (const fs::path& p : {other, jpg}) {
    orvel_app::history::ShotEntry e;
    e.path = p;
    e.created_unix = now;
    e.width = 40;
    e.height = 30;
    ASSERT_TRUE(lib.record(e));
  }
  ShotHistoryView* h = open_shot_history(*state_);
  ASSERT_TRUE(wait_for([&] { return h->rows().size() == 2; }));
  EXPECT_NE(h->rows()[0].key, h->rows()[1].key);
  EXPECT_TRUE(find_element(h, QStringLiteral("shot-row-same.jpg")));
  EXPECT_TRUE(find_element(h, QStringLiteral("shot-row-same.jpg-2")));
  EXPECT_TRUE(h->element_rect(u"copy-same.jpg"));
  EXPECT_TRUE(h->element_rect(u"copy-same.jpg-2"));

  // Clicked with the real pointer: the drawn row finds its control.
  Observer obs;
  ASSERT_TRUE(wait_for(
      [&] { return viewable(obs, h) && h->element_rect(QStringLiteral("copy-") + h->rows()[0].key); }));
  const QPoint copy = centre_of(h, QStringLiteral("copy-") + h->rows()[0].key);
  ASSERT_TRUE(wait_for([&] { return obs.input_covers(h->window(), copy.x(), copy.y()); }));
  obs.click(copy.x(), copy.y());
  ASSERT_TRUE(wait_for(
      [&] { return current_shot_toast() && current_shot_toast()->message() == "Copied to clipboard"; }));
  auto png = read_clipboard("image/png");
  ASSERT_TRUE(png);
  ASSERT_GE(png->size(), 8u);
  EXPECT_EQ(png->substr(1, 3), "PNG");
  EXPECT_EQ(decode(*png).size(), QSize(40, 30));
  auto jpeg = read_clipboard("image/jpeg");
  ASSERT_TRUE(jpeg);
  EXPECT_EQ(*jpeg, test_support::read_file(jpg));
}

TEST_F(ShotWindowsTest, HoveringPausesTheCountdownWithoutResettingIt) {
  state_->settings.change_unwritten(
      [&](orvel_app::settings::Settings& s) { s.screenshot.overlay_auto_close_secs = 1; });
  QPointer<ShotOverlayView> v = open_shot_overlay(*state_, gradient_shot(600, 400));
  ASSERT_TRUE(v);
  v->set_hovered(true);
  // Held hovered for well past the limit: still there.
  QTest::qWait(1600);
  ASSERT_TRUE(v);
  EXPECT_FALSE(v->closing());
  v->set_hovered(false);
  EXPECT_TRUE(wait_for([&] { return v.isNull(); }));
}

// A pin shows its shot at the size it had on its screen: a shot of a 2x
// screen (twice as many pixels as points) opens at its points, a picture
// from a file at its pixels; zooming steps from there.
TEST_F(ShotWindowsTest, APinOpensAtTheSizeItsShotHadOnItsScreen) {
  const struct {
    double points_w;  // 0: a shot of a 1x screen
    bool from_file;
    QSize window;
  } cases[] = {
      {0, false, {300, 150}},
      {150, false, {150, 75}},
      {200, false, {200, 100}},
      {150, true, {300, 150}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.points_w);
    CapturedShot shot = gradient_shot(300, 150, c.points_w);
    if (c.from_file) shot.rect = {};
    QPointer<ShotPinView> pin = open_shot_pin_with(state_.get(), shot);
    ASSERT_TRUE(pin);
    EXPECT_TRUE(wait_for([&] { return pin->window()->size() == c.window; })) << pin->window()->size().width();
    const QSize before = pin->window()->size();
    pin->zoom_by(1.25f);
    EXPECT_TRUE(wait_for([&] {
      return pin->window()->size() ==
             QSize(std::lround(before.width() * 1.25), std::lround(before.height() * 1.25));
    })) << pin->window()->size().width();
    pin->close_pin();
    EXPECT_TRUE(wait_for([&] { return !pin; }));
  }
}

TEST_F(ShotWindowsTest, PinZoomOpacityEditAndClose) {
  QPointer<ShotPinView> pin = open_shot_pin_with(state_.get(), gradient_shot(100, 20));
  ASSERT_TRUE(pin);
  for (int i = 0; i < 12; ++i) pin->zoom_by(0.8f);
  EXPECT_FLOAT_EQ(pin->zoom(), 0.35f);
  EXPECT_TRUE(wait_for([&] { return pin->window()->size() == QSize(80, 60); }));
  for (int i = 0; i < 20; ++i) pin->zoom_by(1.25f);
  EXPECT_FLOAT_EQ(pin->zoom(), 4.0f);

  pin->set_opacity_from(152);
  EXPECT_FLOAT_EQ(pin->opacity(), 0.6f);
  QPointer<ShotPinView> next = open_shot_pin_with(state_.get(), gradient_shot(50, 50));
  ASSERT_TRUE(next);
  EXPECT_FLOAT_EQ(next->opacity(), 0.6f);
  EXPECT_EQ(state_->registry.list(WindowGroup::ShotPins).size(), 2u);

  next->close_pin();
  EXPECT_TRUE(wait_for([&] { return state_->registry.list(WindowGroup::ShotPins).size() == 1; }));

  // Edit hands the editor the pin's shot, baked, with its original.
  CapturedShot with_original = gradient_shot(120, 80);
  with_original.original = std::make_shared<CapturedShot>(gradient_shot(100, 60));
  QPointer<ShotPinView> editable = open_shot_pin_with(state_.get(), with_original);
  std::optional<CapturedShot> edited;
  flows_->open_shot_annotate = [&](AppState*, CapturedShot s) { edited = s; };
  editable->edit();
  ASSERT_TRUE(wait_for([&] { return edited.has_value(); }));
  EXPECT_TRUE(edited->baked);
  EXPECT_EQ(edited->width, 120u);
  ASSERT_TRUE(edited->original);
  EXPECT_FALSE(edited->original->baked);
  EXPECT_EQ(edited->original->width, 100u);
  EXPECT_TRUE(wait_for([&] { return editable.isNull(); }));

  QPointer<ShotPinView> tall = open_shot_pin_with(state_.get(), gradient_shot(2, 16385));
  edited.reset();
  tall->edit();
  EXPECT_TRUE(wait_for([&] {
    return current_shot_toast() && current_shot_toast()->message().startsWith("This image is too tall");
  }));
  EXPECT_TRUE(tall);
  EXPECT_FALSE(edited);
  // A short buffer opens no pin.
  CapturedShot broken = gradient_shot(10, 10);
  broken.width = 20;
  EXPECT_EQ(open_shot_pin_with(state_.get(), broken), nullptr);
}

// History's rows show as soon as the list is read, and each thumbnail as
// soon as it is made: the newest shot, a small picture, shows its picture
// while the thumbnails of four packages of 16384 x 8192 beside it are still
// being made.
TEST_F(ShotWindowsTest, HistoryRowsShowBeforeTheirThumbnailsAndEachThumbnailWhenItIsMade) {
  const uint64_t now = static_cast<uint64_t>(std::time(nullptr));
  const std::string huge = hostile::flat_png(16384, 8192);
  auto lib = orvel_app::history::ScreenshotLibrary::read(folder_.path(), 30);
  for (int i = 0; i < 4; ++i) {
    const fs::path p = folder_.path() / ("huge-" + std::to_string(i) + ".snip");
    test_support::write_zip(p, {{"project.json", R"({"meta": {"canvas": {"width": 0, "height": 0}},
                                                    "background": {"src": "background.png"}})"},
                                {"background.png", huge}});
    ASSERT_TRUE(lib.record({p, now - 10 + uint64_t(i), 16384, 8192, orvel_core::ShotMode::Area, {}, false}));
  }
  const fs::path small = folder_.path() / "small.png";
  QImage picture(320, 200, QImage::Format_RGB32);
  picture.fill(QColor(200, 30, 30));
  ASSERT_TRUE(picture.save(QString::fromStdString(small.string())));
  ASSERT_TRUE(lib.record({small, now, 320, 200, orvel_core::ShotMode::Area, {}, false}));

  ShotHistoryView* h = open_shot_history(*state_);
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(wait_for([&] { return h->rows().size() == 5; }));
  EXPECT_FALSE(h->loading());
  ASSERT_EQ(h->rows()[0].path, small);
  const auto pending = [&] {
    return std::count_if(h->rows().begin(), h->rows().end(),
                         [](const HistoryRow& r) { return r.thumbnail_pending; });
  };
  // The small picture's thumbnail arrives while packages' are still made.
  ASSERT_TRUE(wait_for([&] { return !h->rows()[0].thumbnail_pending; }));
  EXPECT_FALSE(h->rows()[0].thumbnail.isNull());
  EXPECT_GT(pending(), 0);
  // Then every one, each a picture of the row's shot.
  ASSERT_TRUE(wait_for([&] { return pending() == 0; }, 120000));
  for (const HistoryRow& r : h->rows()) {
    EXPECT_FALSE(r.thumbnail.isNull()) << r.path;
    EXPECT_LE(r.thumbnail.width(), 96);
    EXPECT_LE(r.thumbnail.height(), 60);
  }
  EXPECT_EQ(h->rows()[1].thumbnail.width(), 96);
  EXPECT_EQ(h->rows()[1].thumbnail.height(), 48);
}

TEST_F(ShotWindowsTest, HistoryReopensPresentsAndPinsAndReportsWhatCannotBeRead) {
  const uint64_t now = static_cast<uint64_t>(std::time(nullptr));
  auto paths = make_library(folder_.path(), 3, now);
  // A package whose contents are not a package at all.
  const fs::path broken_pkg = folder_.path() / "broken.snip";
  std::ofstream(broken_pkg) << "not a zip";
  {
    auto lib = orvel_app::history::ScreenshotLibrary::read(folder_.path(), 30);
    orvel_app::history::ShotEntry e;
    e.path = broken_pkg;
    e.created_unix = now + 1;
    e.width = 10;
    e.height = 10;
    ASSERT_TRUE(lib.record(e));
  }
  std::vector<CapturedShot> presented, annotated;
  flows_->present_shot = [&](AppState*, CapturedShot s, bool, std::optional<AfterCaptureAction>) {
    presented.push_back(s);
  };
  flows_->open_shot_annotate = [&](AppState*, CapturedShot s) { annotated.push_back(s); };
  ShotHistoryView* h = open_shot_history(*state_);
  ASSERT_TRUE(wait_for([&] { return h->rows().size() == 4; }));
  ASSERT_EQ(h->rows()[0].path, broken_pkg);

  h->open_in_editor(h->rows()[0]);
  EXPECT_TRUE(wait_for([&] {
    return current_shot_toast() &&
           current_shot_toast()->message() == QString::fromUtf8("Couldn’t open this annotation file");
  }));
  EXPECT_FALSE(h->opening());

  h->present_again(h->rows()[1]);
  EXPECT_TRUE(h->opening());
  ASSERT_TRUE(wait_for([&] { return presented.size() == 1; }));
  EXPECT_FALSE(h->opening());
  EXPECT_EQ(presented[0].saved_path, paths[0]);
  EXPECT_EQ(presented[0].width, 24u);

  h->open_in_editor(h->rows()[2]);
  ASSERT_TRUE(wait_for([&] { return annotated.size() == 1; }));
  EXPECT_EQ(annotated[0].saved_path, paths[1]);

  const size_t pins = state_->registry.list(WindowGroup::ShotPins).size();
  h->pin_row(h->rows()[3]);
  EXPECT_TRUE(wait_for([&] { return state_->registry.list(WindowGroup::ShotPins).size() == pins + 1; }));

  // A file that vanished: the row stays and the toast says so.
  const HistoryRow gone = h->rows()[3];
  fs::remove(gone.path);
  h->present_again(gone);
  EXPECT_TRUE(wait_for([&] {
    return current_shot_toast() && current_shot_toast()->message() == "Couldn’t open this file as a picture";
  }));
  EXPECT_EQ(h->rows().size(), 4u);

  h->reveal_row(h->rows()[1]);
  ASSERT_EQ(revealed_.size(), 1u);
  EXPECT_EQ(revealed_[0], paths[0]);
}

TEST_F(ShotWindowsTest, HistoryConfirmationsMoveAsTheUserClicks) {
  const uint64_t now = static_cast<uint64_t>(std::time(nullptr));
  make_library(folder_.path(), 4, now);
  ShotHistoryView* h = open_shot_history(*state_);
  ASSERT_TRUE(wait_for([&] { return h->rows().size() == 4; }));
  const HistoryRow a = h->rows()[0];
  const HistoryRow b = h->rows()[1];
  h->ask_delete(a);
  h->ask_delete(b);
  EXPECT_EQ(h->confirm(), (HistoryConfirm{HistoryConfirm::Row, b.path}));
  EXPECT_TRUE(h->element_rect(QStringLiteral("del-") + a.key));
  EXPECT_FALSE(h->element_rect(QStringLiteral("del-") + b.key));
  // A checkbox keeps a row's confirmation but drops the header's.
  h->toggle_row(a);
  EXPECT_EQ(h->confirm().kind, HistoryConfirm::Row);
  h->delete_selected();
  EXPECT_EQ(h->confirm().kind, HistoryConfirm::DeleteSelected);
  h->toggle_row(b);
  EXPECT_EQ(h->confirm().kind, HistoryConfirm::None);
  EXPECT_EQ(h->selected_count(), 2u);
  // Select all fills, a second one empties; either ends any confirmation.
  h->clear_all();
  h->toggle_select_all();
  EXPECT_EQ(h->selected_count(), 4u);
  EXPECT_EQ(h->confirm().kind, HistoryConfirm::None);
  h->toggle_select_all();
  EXPECT_EQ(h->selected_count(), 0u);
  // A reload empties the selection and keeps the rows until the new page.
  h->toggle_row(a);
  h->reload();
  EXPECT_EQ(h->selected_count(), 0u);
  EXPECT_EQ(h->rows().size(), 4u);
  EXPECT_FALSE(h->loading());
  // Opening again brings the same window forward and reloads it.
  EXPECT_EQ(open_shot_history(*state_), h);
}

TEST_F(ShotWindowsTest, AnEmptyHistoryShowsNoCommandsAndStopsItsSpinner) {
  ShotHistoryView* h = open_shot_history(*state_);
  ASSERT_TRUE(h);
  // The window opens 680 x 560 in the middle of the screen and shrinks to 360 x 360.
  const QRect avail = QGuiApplication::primaryScreen()->availableGeometry();
  ASSERT_TRUE(wait_for([&] { return h->window()->isVisible(); }));
  EXPECT_EQ(h->window()->size(), QSize(std::min(680, avail.width()), std::min(560, avail.height())));
  EXPECT_EQ(h->window()->minimumSize(), QSize(360, 360));
  EXPECT_TRUE(h->loading());
  ASSERT_TRUE(wait_for([&] { return !h->loading() && !h->spinner_running(); }));
  EXPECT_TRUE(h->rows().empty());
  EXPECT_FALSE(find_element(h, u"shot-history-clear")->isVisible());
  EXPECT_FALSE(find_element(h, u"shot-history-select-all")->isVisible());
  EXPECT_TRUE(find_element(h, u"shot-history-empty")->isVisible());
}

}  // namespace
