// The recording aids on a real X server: notes typed through XTest reach
// settings.json in a few coalesced writes and survive the panel's closing,
// the notes stay out of the application's captures while the camera bubble
// joins them while recording, and the permissions window shows what the
// probes find on this display.
#include <gtest/gtest.h>

#include <QtCore/QProcess>
#include <QtGui/QClipboard>
#include <QtGui/QFontMetrics>
#include <QtGui/QGuiApplication>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QScreen>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>

#include "aids_support.hpp"
#include "support/real_wiring.hpp"
#include "support/take_walk.hpp"
#include "ui/native/capture_visibility.hpp"
#include "ui/text/text_x11_app.hpp"
#include "ui/windows/capture_control_bar/windows.hpp"
#include "ui/windows/flows/flows.hpp"
#include "ui/windows/record_aids/aid_windows.hpp"
#include "ui/windows/record_aids/camera_pip.hpp"
#include "ui/windows/record_aids/permissions.hpp"
#include "ui/windows/record_aids/speaker_notes.hpp"

namespace {

using orvel_ui::WindowSlot;

using namespace bar_test;
namespace aids = orvel_ui::windows::record_aids;
namespace notes = orvel_ui::windows::speaker_notes;
namespace perm = orvel_ui::windows::permissions;
namespace pip = orvel_ui::windows::camera_pip;
using orvel_capture::PermissionStatus;
using recaids_test::SettingsWrites;
using text_test::kWaitMs;

bool xdotool(const QStringList& args) {
  QProcess p;
  p.start("xdotool", args);
  return p.waitForFinished(kWaitMs) && p.exitCode() == 0;
}

class AidsX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    text_test::x11_app();
    orvel_ui::i18n::apply(std::string("en-US"));
    // No auto-repeat: a key a loaded machine holds a little long types once.
    QProcess xset;
    xset.start("xset", {"r", "off"});
    xset.waitForFinished(kWaitMs);
  }
  void TearDown() override {
    if (st) recaids_test::close_aid_windows(*st);
    settle();
    orvel_ui::state::set_app_state(nullptr);
  }
  // The X application comes first: the home would otherwise make an offscreen one.
  struct XApp {
    XApp() { text_test::x11_app(); }
  } xapp;
  // The application's own wiring: the controller reaches the real aids.
  test_support::RealWiring wiring;
  Home home;
  std::unique_ptr<orvel_ui::AppState> st;
};

TEST_F(AidsX11, NotesTypedOnTheKeyboardAreSavedCoalescedAndSurviveClosing) {
  auto s = home.settings();
  s.recording.show_speaker_notes = true;
  st = home.state(std::move(s));
  ASSERT_TRUE(st->settings.write());
  aids::open_speaker_notes(*st);
  QWidget* win = st->registry.registered(WindowSlot::SpeakerNotes);
  ASSERT_NE(win, nullptr);
  auto* v = win->findChild<notes::SpeakerNotesView*>();
  ASSERT_NE(v, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(win, kWaitMs));
  // The notes never show in the application's own captures.
  ASSERT_TRUE(wait_for([&] { return orvel_ui::native::is_excluded(win); }));

  // A real press in the body gives the editor the keyboard.
  const QPoint body = win->mapToGlobal(QPoint(win->width() / 2, win->height() / 2));
  ASSERT_TRUE(xdotool({"mousemove", QString::number(body.x()), QString::number(body.y()), "click", "1"}));
  ASSERT_TRUE(wait_for([&] { return v->editor_focused(); })) << "the editor did not get the focus";

  SettingsWrites writes;
  const std::string typed = "Thank the team, then demo";
  ASSERT_TRUE(xdotool({"type", "--delay", "15", QString::fromStdString(typed)}));
  ASSERT_TRUE(xdotool({"key", "Return"}));
  ASSERT_TRUE(xdotool({"type", "--delay", "15", "the bar"}));
  const std::string want = typed + "\nthe bar";
  ASSERT_TRUE(wait_for([&] { return v->text() == want; })) << v->text();
  ASSERT_TRUE(wait_for([&] { return recaids_test::on_disk().recording.speaker_notes == want; }));
  settle();
  const int count = writes.count();
  EXPECT_GE(count, 1);
  EXPECT_LT(count, int(want.size()) / 3) << "keystrokes are written together, not one file write each";

  // Escape hides the panel; the notes stay, the setting goes off.
  ASSERT_TRUE(xdotool({"type", "--delay", "15", "!"}));
  ASSERT_TRUE(wait_for([&] { return v->text() == want + "!"; }));
  ASSERT_TRUE(xdotool({"key", "Escape"}));
  ASSERT_TRUE(wait_for([&] { return !st->registry.registered(WindowSlot::SpeakerNotes); }));
  const auto disk = recaids_test::on_disk();
  EXPECT_EQ(disk.recording.speaker_notes, want + "!");
  EXPECT_FALSE(disk.recording.show_speaker_notes);
}

// The narrow panel's header holds its title and its note whole, in both
// languages: the note wraps rather than lose its end, inside the header.
TEST_F(AidsX11, TheNotesHeaderShowsItsNoteWhole) {
  for (const char* locale : {"en-US", "zh-CN"}) {
    SCOPED_TRACE(locale);
    orvel_ui::i18n::apply(std::string(locale));
    auto s = home.settings();
    s.recording.show_speaker_notes = true;
    st = home.state(std::move(s));
    aids::open_speaker_notes(*st);
    QWidget* win = st->registry.registered(WindowSlot::SpeakerNotes);
    ASSERT_NE(win, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(win, kWaitMs));
    auto* header = win->findChild<QWidget*>("notes-header");
    auto* note = win->findChild<QLabel*>("notes-not-exported");
    ASSERT_TRUE(header && note);
    const QString full = orvel_ui::i18n::t("record-notes-not-exported");
    EXPECT_EQ(note->text(), full) << "nothing cut";
    ASSERT_TRUE(wait_for([&] { return note->isVisible() && note->width() > 0; }));
    EXPECT_GE(note->height(), note->heightForWidth(note->width())) << "every line of it has room";
    const QRect in_header(note->mapTo(header, QPoint(0, 0)), note->size());
    EXPECT_TRUE(header->rect().contains(in_header));
    // Laid out at its width, the note's words all show: no line is wider.
    const QFontMetrics fm(note->font());
    EXPECT_LE(fm.boundingRect(QRect(0, 0, note->width(), 10000), Qt::TextWordWrap, full).width(),
              note->width());
    recaids_test::close_aid_windows(*st);
    settle();
  }
  orvel_ui::i18n::apply(std::string("en-US"));
}

TEST_F(AidsX11, CameraBubbleJoinsRecordingsTheNotesNever) {
  st = home.state(home.settings());
  auto slot = std::make_shared<orvel_app::live::CameraPreviewSlot>();
  aids::open_camera_pip_with(*st, slot);
  aids::open_speaker_notes(*st);
  QWidget* cam = st->registry.registered(WindowSlot::CameraPip);
  QWidget* notes_win = st->registry.registered(WindowSlot::SpeakerNotes);
  ASSERT_TRUE(cam && notes_win);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(cam, kWaitMs));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(notes_win, kWaitMs));
  // Idle: both stay out of screenshots.
  ASSERT_TRUE(wait_for(
      [&] { return orvel_ui::native::is_excluded(cam) && orvel_ui::native::is_excluded(notes_win); }));
  // Recording: the presenter's bubble is part of the picture, the notes are not.
  test_support::walk_take(st->take, orvel_ui::RecordingPhase::Recording);
  orvel_ui::windows::sync_capture_visibility(*st);
  EXPECT_FALSE(orvel_ui::native::is_excluded(cam));
  EXPECT_TRUE(orvel_ui::native::is_excluded(notes_win));
  test_support::walk_take(st->take, orvel_ui::RecordingPhase::Idle);
  orvel_ui::windows::sync_capture_visibility(*st);
  EXPECT_TRUE(orvel_ui::native::is_excluded(cam));
}

// A picture of the camera: a blue level of `blue` with a band of green
// rising along the rows, so that each row and each frame differ.
orvel_app::live::PreviewImage camera_frame(uint8_t blue) {
  orvel_app::live::PreviewImage f;
  f.width = 320;
  f.height = 240;
  f.bgra.resize(size_t{320} * 240 * 4);
  for (size_t i = 0; i < f.bgra.size(); i += 4) {
    f.bgra[i] = blue;
    f.bgra[i + 1] = uint8_t(i / 4 / 320);
    f.bgra[i + 2] = 128;
    f.bgra[i + 3] = 255;
  }
  return f;
}

// The bubble as the window and its view draw it one over the other: the
// window's background and rounded edge, then the dark box and the picture
// cut to it.
QImage bubble_as_drawn(QWidget* window, const QImage& picture) {
  QImage out(window->size(), QImage::Format_RGB32);
  window->render(&out, QPoint(), QRegion(window->rect()), QWidget::DrawWindowBackground);
  QPainter p(&out);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  QPainterPath path;
  path.addRoundedRect(QRectF(window->rect()), 12, 12);
  p.fillPath(path, QColor(0x1C, 0x1C, 0x1E));
  p.setClipPath(path);
  const QRectF box(window->rect());
  p.drawImage(box, picture, pip::fill_source_rect(QSizeF(picture.size()), box.size()));
  return out;
}

// How many pixels inside the window's shape the screen shows otherwise than `want`.
int differing_on_screen(QWidget* window, const QImage& want) {
  const QRect g = window->geometry();
  const QImage shown = QGuiApplication::primaryScreen()
                           ->grabWindow(0, g.x(), g.y(), g.width(), g.height())
                           .toImage()
                           .convertToFormat(QImage::Format_RGB32);
  if (shown.size() != want.size()) return g.width() * g.height();
  const QRegion shape = window->mask().isEmpty() ? QRegion(window->rect()) : window->mask();
  int differing = 0;
  for (int y = 0; y < want.height(); ++y)
    for (int x = 0; x < want.width(); ++x)
      if (shape.contains(QPoint(x, y)) && (shown.pixel(x, y) & 0xFFFFFF) != (want.pixel(x, y) & 0xFFFFFF))
        ++differing;
  return differing;
}

// The bubble repaints for every camera frame (and only its view does), and
// what reaches the screen is, pixel for pixel, the window's edge under the
// picture cut to its rounded box.
TEST_F(AidsX11, CameraBubbleShowsEachNewFrameOverTheWindowsEdge) {
  st = home.state(home.settings());
  test_support::walk_take(st->take, orvel_ui::RecordingPhase::Recording, {}, {.camera = true});
  auto slot = std::make_shared<orvel_app::live::CameraPreviewSlot>();
  aids::open_camera_pip_with(*st, slot);
  QWidget* cam = st->registry.registered(WindowSlot::CameraPip);
  ASSERT_TRUE(cam);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(cam, kWaitMs));
  auto* view = cam->findChild<pip::CameraPipView*>();
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(orvel_ui::element_rect_in(view, u"cam-pip"));

  uint64_t shown = view->frames_shown();
  for (const uint8_t blue : {uint8_t(40), uint8_t(200), uint8_t(90)}) {
    {
      std::lock_guard lock(slot->mutex);
      slot->image = camera_frame(blue);
    }
    ASSERT_TRUE(wait_for([&] { return view->frames_shown() > shown; }));
    shown = view->frames_shown();
    EXPECT_EQ(qBlue(view->image().pixel(160, 120)), blue);
    const QImage want = bubble_as_drawn(cam, view->image());
    int differing = -1;
    EXPECT_TRUE(wait_for([&] { return (differing = differing_on_screen(cam, want)) == 0; }))
        << differing << " pixels of the bubble differ for the frame of blue " << int(blue);
  }
  // The take's end blanks the picture: the window's own look stays.
  test_support::walk_take(st->take, orvel_ui::RecordingPhase::Idle);
  st->notify(orvel_ui::kAllStateChanges);
  QImage edge(cam->size(), QImage::Format_RGB32);
  cam->render(&edge, QPoint(), QRegion(cam->rect()), QWidget::DrawWindowBackground);
  int differing = -1;
  EXPECT_TRUE(wait_for([&] { return (differing = differing_on_screen(cam, edge)) == 0; })) << differing;
}

// The notes stand beside the bar that is really there, whatever its width,
// and leave every part of it reachable.
TEST_F(AidsX11, NotesPanelStandsBesideTheBarsRealFrame) {
  auto s = home.settings();
  s.recording.show_speaker_notes = true;
  st = home.state(s);
  ccb::open_record_bar(*st);
  ASSERT_TRUE(wait_for([&] {
    return st->registry.registered(WindowSlot::CaptureBar) &&
           st->registry.registered(WindowSlot::CaptureBar)->isVisible();
  }));
  QWidget* bar = st->registry.registered(WindowSlot::CaptureBar);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(bar, kWaitMs));
  aids::open_speaker_notes(*st);
  QWidget* panel = st->registry.registered(WindowSlot::SpeakerNotes);
  ASSERT_TRUE(panel);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(panel, kWaitMs));
  const QRect screen = bar->screen()->geometry();
  auto placed = [&] {
    const QRect b = bar->frameGeometry();
    const QRect p = panel->frameGeometry();
    return !p.intersects(b) && screen.contains(p) &&
           (p.left() == b.right() + 1 + 12 || p.right() + 1 == b.left() - 12 ||
            p.bottom() + 1 == b.top() - 12);
  };
  EXPECT_GT(bar->frameGeometry().width(), 300) << "a bar wider than the old fixed slot";
  EXPECT_TRUE(wait_for(placed)) << "bar " << bar->frameGeometry().x() << "+" << bar->frameGeometry().width()
                                << " panel " << panel->frameGeometry().x();
  // The bar changes width (a label style, a longer language): the panel
  // follows at the next request of the bars.
  bar->resize(bar->width() + 120, bar->height());
  bar->move(bar->x() - 60, bar->y());
  ASSERT_TRUE(wait_for([&] { return bar->frameGeometry().width() > 420; }));
  aids::open_speaker_notes(*st);
  EXPECT_TRUE(wait_for(placed)) << "bar " << bar->frameGeometry().x() << "+" << bar->frameGeometry().width()
                                << " panel " << panel->frameGeometry().x();
}

TEST_F(AidsX11, PermissionsWindowShowsWhatThisDisplayAllows) {
  st = home.state(home.settings());
  st->refresh_permissions();
  aids::open_permissions(*st, false);
  aids::open_permissions(*st, false);
  auto* v = perm::permissions_view(*st);
  ASSERT_NE(v, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(v->window(), kWaitMs));
  // Xvfb answers and has XInput2 and XTest: both rows are allowed.
  EXPECT_EQ(st->permissions.screen_recording, PermissionStatus::Granted);
  EXPECT_EQ(st->permissions.input_monitoring, PermissionStatus::Granted);
  v->refresh_tick();
  settle();
  for (const char* id : {"perm-allowed-0", "perm-allowed-3"}) {
    QWidget* w = orvel_ui::find_element(v, QString::fromLatin1(id));
    ASSERT_NE(w, nullptr) << id;
    EXPECT_TRUE(w->isVisibleTo(v)) << id;
  }
  EXPECT_FALSE(orvel_ui::find_element(v, u"grant-screen")->isVisibleTo(v));
  test_support::gallery::save_image(v->window()->grab().toImage(), "permissions-x11-granted");
}

// Privacy Settings' texts are the user's to copy: a real double click on a
// word of the intro selects it, and Ctrl+C puts it on the clipboard.
TEST_F(AidsX11, PermissionsTextIsSelectedAndCopiedByTheUser) {
  st = home.state(home.settings());
  aids::open_permissions(*st, false);
  auto* v = perm::permissions_view(*st);
  ASSERT_NE(v, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(v->window(), kWaitMs));
  settle();
  auto* intro = v->findChild<QLabel*>("perm-intro");
  ASSERT_NE(intro, nullptr);
  ASSERT_TRUE(wait_for([&] { return intro->isVisible() && intro->width() > 40; }));
  QGuiApplication::clipboard()->clear();
  const QString first_word = intro->text().section(u' ', 0, 0);
  const QFontMetrics fm(intro->font());
  const QPoint at =
      intro->mapToGlobal(QPoint(fm.horizontalAdvance(first_word) / 2 + intro->contentsMargins().left(),
                                fm.height() / 2 + intro->contentsMargins().top()));
  ASSERT_TRUE(xdotool({"mousemove", QString::number(at.x()), QString::number(at.y())}));
  ASSERT_TRUE(xdotool({"click", "--repeat", "2", "--delay", "60", "1"}));
  ASSERT_TRUE(wait_for([&] { return !intro->selectedText().isEmpty(); })) << "nothing selected";
  EXPECT_TRUE(first_word.startsWith(intro->selectedText().trimmed())) << intro->selectedText().toStdString();
  ASSERT_TRUE(xdotool({"key", "ctrl+c"}));
  EXPECT_TRUE(wait_for([&] { return QGuiApplication::clipboard()->text() == intro->selectedText(); }))
      << QGuiApplication::clipboard()->text().toStdString();
}

}  // namespace
