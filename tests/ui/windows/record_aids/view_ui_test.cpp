// The recording aids on the offscreen platform: the speaker notes (offsets,
// keys, input-method composition, coalesced saving), the camera bubble fed by
// a take of the stand-in camera, the permissions window's rows and buttons,
// the record bar's wrapped disk warning, and gallery pictures of each in both
// themes and languages.
#include <gtest/gtest.h>

#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QInputMethodEvent>
#include <QtGui/QPainter>
#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <thread>

#include "aids_support.hpp"
#include "app/live_fakes.hpp"
#include "app/recording/live_session.hpp"
#include "support/gallery.hpp"
#include "support/real_wiring.hpp"
#include "support/take_walk.hpp"
#include "ui/text/selectable.hpp"
#include "ui/windows/flows/flows.hpp"
#include "ui/windows/record_aids/aid_windows.hpp"
#include "ui/windows/record_aids/camera_pip.hpp"
#include "ui/windows/record_aids/permissions.hpp"
#include "ui/windows/record_aids/speaker_notes.hpp"
#include "ui/windows/record_bar/record_bar.hpp"

namespace {

using orvel_ui::WindowSlot;

using namespace bar_test;
using namespace std::chrono_literals;
namespace aids = orvel_ui::windows::record_aids;
namespace notes = orvel_ui::windows::speaker_notes;
namespace pip = orvel_ui::windows::camera_pip;
namespace perm = orvel_ui::windows::permissions;
namespace rb = orvel_ui::windows::record_bar;
namespace i18n = orvel_ui::i18n;
namespace live = orvel_app::live;
using orvel_app::settings::PipCorner;
using orvel_app::settings::ThemeMode;
using orvel_capture::PermissionStatus;
using orvel_ui::RecordingPhase;
using orvel_ui::ime::ByteRange;
using orvel_ui::ime::Utf16Range;
using recaids_test::SettingsWrites;

class Aids : public ::testing::Test {
 protected:
  void SetUp() override { i18n::apply(std::string("en-US")); }
  void TearDown() override {
    if (st) recaids_test::close_aid_windows(*st);
    settle();
    if (st) {
      if (auto session = st->take.take_session()) (void)session->stop();
    }
    EXPECT_TRUE(live::wait_for_takes());
    i18n::apply(std::string("en-US"));
    orvel_ui::state::set_app_state(nullptr);
  }
  orvel_ui::AppState& make(ThemeMode theme = ThemeMode::Dark, std::string notes = {}) {
    auto s = home.settings();
    s.general.theme = theme;
    s.general.locale = i18n::current_locale().to_string();
    s.recording.speaker_notes = std::move(notes);
    s.recording.show_speaker_notes = true;
    st = home.state(std::move(s));
    return *st;
  }
  notes::SpeakerNotesView* open_notes() {
    aids::open_speaker_notes(*st);
    QWidget* w = st->registry.registered(WindowSlot::SpeakerNotes);
    return w ? w->findChild<notes::SpeakerNotesView*>() : nullptr;
  }
  // A camera-only take of the stand-in camera behind the camera library
  // interface, held by the state as its live session: the take records
  // with its camera track.
  ::testing::AssertionResult start_camera_take(const std::string& name) {
    live::LiveConfig config;
    config.bundle = home.dir.path() / "Recordings" / (name + ".pelmora");
    config.source = orvel_capture::LiveSource::Display{0};
    config.planned_length = 10s;
    config.record_screen = false;
    config.record_camera = true;
    live::LivePlatform platform;
    platform.camera =
        std::make_shared<live_fakes::FakeCameraLibrary>(std::make_shared<live_fakes::CameraControl>());
    auto session = live::LiveSession::start(config, platform);
    if (!session) return ::testing::AssertionFailure() << session.error();
    test_support::walk_take(st->take, RecordingPhase::Starting, {}, {.camera = true});
    st->take.up(std::move(*session), orvel_ui::Take::Clock::now());
    return ::testing::AssertionSuccess();
  }
  static void key(QWidget* w, Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier, const QString& text = {}) {
    QKeyEvent press(QEvent::KeyPress, k, m, text);
    QCoreApplication::sendEvent(w, &press);
  }
  // The application's own wiring: the controller reaches the real aids.
  test_support::RealWiring wiring;
  Home home;
  std::unique_ptr<orvel_ui::AppState> st;
};

// ---- speaker notes: offsets --------------------------------------------------------

TEST_F(Aids, NotesOffsetConversionsStayOnCharacters) {
  // "a" 1 byte, "é" 2, "中" 3, an emoji 4 bytes and 2 UTF-16 units.
  const std::string text = "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80z";
  struct Case {
    std::size_t u16_start, u16_end;
    ByteRange bytes;
  } to_bytes[] = {
      {0, 0, {0, 0}},   {1, 2, {1, 3}},    {2, 3, {3, 6}},
      {3, 5, {6, 10}},  {4, 4, {10, 10}},  // between the surrogate halves: after the emoji
      {5, 6, {10, 11}}, {6, 99, {11, 11}},
  };
  for (const Case& c : to_bytes) {
    SCOPED_TRACE(std::to_string(c.u16_start) + ".." + std::to_string(c.u16_end));
    EXPECT_EQ(notes::utf16_range_to_bytes(text, c.u16_start, c.u16_end), c.bytes);
  }
  struct Back {
    std::size_t start, end;
    Utf16Range u16;
  } to_u16[] = {{0, 1, {0, 1}},  {1, 3, {1, 2}},  {2, 2, {2, 2}},
                {6, 10, {3, 5}}, {7, 11, {5, 6}}, {11, 50, {6, 6}}};
  for (const Back& b : to_u16) {
    SCOPED_TRACE(std::to_string(b.start) + ".." + std::to_string(b.end));
    EXPECT_EQ(notes::bytes_to_utf16_range(text, b.start, b.end), b.u16);
  }
  EXPECT_EQ(notes::utf16_range_to_bytes("", 3, 7), (ByteRange{0, 0}));
  EXPECT_EQ(notes::bytes_to_utf16_range("", 3, 7), (Utf16Range{0, 0}));
}

TEST_F(Aids, NotesSelectionIsStoredAsBytesWhicheverWayItWasMade) {
  make(ThemeMode::Dark, "h\xC3\xA9llo");
  auto* v = open_notes();
  ASSERT_NE(v, nullptr);
  // Caret after the text at opening.
  EXPECT_EQ(v->selection(), (ByteRange{6, 6}));
  v->set_input_sel(1, 2);
  EXPECT_EQ(v->selection(), (ByteRange{1, 3}));
  v->set_input_sel(2, 1);
  EXPECT_EQ(v->selection(), (ByteRange{1, 3}));
  EXPECT_EQ(v->selection_chars(), (std::pair<std::size_t, std::size_t>{1, 2}));
  v->set_input_sel(3, 40);
  EXPECT_EQ(v->selection(), (ByteRange{4, 6}));

  // A drag from right to left extends from where it began.
  auto* line = qobject_cast<orvel_ui::InputLine*>(orvel_ui::find_element(v, u"notes-text"));
  ASSERT_NE(line, nullptr);
  v->set_input_sel(5, 5);
  v->set_input_dragging(true);
  v->set_input_sel(v->input_sel().anchor, 3);
  v->set_input_sel(v->input_sel().anchor, 1);
  EXPECT_EQ(v->selection(), (ByteRange{1, 6}));
  v->set_input_dragging(false);
}

// ---- speaker notes: keys, input methods, saving ----------------------------------------

TEST_F(Aids, NotesKeysEditTheTextAndTheClipboard) {
  make(ThemeMode::Dark, "");
  auto* v = open_notes();
  ASSERT_NE(v, nullptr);
  QWidget* line = orvel_ui::find_element(v, u"notes-text");
  v->focus_editor();
  QTest::keyClicks(line, "ab");
  key(line, Qt::Key_Return);
  QTest::keyClicks(line, QStringLiteral("c"));
  key(line, Qt::Key_unknown, Qt::NoModifier, QString::fromUtf8("\xC3\xA9"));
  EXPECT_EQ(v->text(), "ab\nc\xC3\xA9");
  // Backspace after a multi-byte character removes all of it.
  key(line, Qt::Key_Backspace);
  EXPECT_EQ(v->text(), "ab\nc");
  // An emoji: 4 bytes, 1 character, 2 UTF-16 units, gone with one Backspace.
  v->insert_text("\xF0\x9F\x98\x80");
  EXPECT_EQ(v->ime_selected_range().range, (Utf16Range{6, 6}));
  key(line, Qt::Key_Backspace);
  EXPECT_EQ(v->text(), "ab\nc");

  // Ctrl+A, Ctrl+X, Ctrl+V.
  key(line, Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(v->selection(), (ByteRange{0, 4}));
  key(line, Qt::Key_X, Qt::ControlModifier);
  EXPECT_EQ(v->text(), "");
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("ab\nc"));
  key(line, Qt::Key_V, Qt::ControlModifier);
  key(line, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(v->text(), "ab\ncab\nc");  // line breaks kept

  // Backspace at the start removes nothing.
  v->set_input_sel(0, 0);
  key(line, Qt::Key_Backspace);
  EXPECT_EQ(v->text(), "ab\ncab\nc");

  // Ctrl+C prefers a label selected anywhere in the application.
  v->set_input_sel(0, 2);
  key(line, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("ab"));
  auto* title = orvel_ui::find_element(v, u"notes-title");
  ASSERT_NE(title, nullptr);
  QTest::mouseDClick(title, Qt::LeftButton, Qt::NoModifier, QPoint(6, title->height() / 2));
  ASSERT_TRUE(orvel_ui::selectable::selected_label().has_value());
  key(line, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), *orvel_ui::selectable::selected_label());
  orvel_ui::selectable::clear_label_selection();
}

TEST_F(Aids, CompositionThroughTheBridgeKeepsTheCaretInsideIt) {
  make(ThemeMode::Dark, "\xE4\xBD\xA0");  // "你"
  auto* v = open_notes();
  ASSERT_NE(v, nullptr);
  QWidget* line = orvel_ui::find_element(v, u"notes-text");
  v->focus_editor();
  // The input method composes "hao" with its caret after "ha".
  QList<QInputMethodEvent::Attribute> attrs{{QInputMethodEvent::Cursor, 2, 1, QVariant()}};
  QInputMethodEvent compose(QStringLiteral("hao"), attrs);
  QCoreApplication::sendEvent(line, &compose);
  EXPECT_EQ(v->text(), "\xE4\xBD\xA0hao");
  EXPECT_EQ(v->marked_range(), (ByteRange{3, 6}));
  EXPECT_EQ(v->selection(), (ByteRange{5, 5}));
  EXPECT_EQ(v->ime_marked_range(), (Utf16Range{1, 4}));
  // The candidate "好" replaces the composition; the caret goes after it.
  QInputMethodEvent preedit(QString::fromUtf8("\xE5\xA5\xBD"),
                            {{QInputMethodEvent::Cursor, 1, 1, QVariant()}});
  QCoreApplication::sendEvent(line, &preedit);
  EXPECT_EQ(v->text(), "\xE4\xBD\xA0\xE5\xA5\xBD");
  EXPECT_EQ(v->selection(), (ByteRange{6, 6}));
  QInputMethodEvent commit;
  commit.setCommitString(QString::fromUtf8("\xE5\xA5\xBD"));
  QCoreApplication::sendEvent(line, &commit);
  EXPECT_EQ(v->text(), "\xE4\xBD\xA0\xE5\xA5\xBD");
  EXPECT_FALSE(v->marked_range());
  EXPECT_EQ(v->selection(), (ByteRange{6, 6}));
  // A query for a range that ends inside the emoji answers after it; a
  // reversed one answers nothing.
  v->insert_text("\xF0\x9F\x98\x80");
  Utf16Range actual;
  EXPECT_EQ(v->ime_text_for_range({2, 3}, &actual), std::optional<std::string>("\xF0\x9F\x98\x80"));
  EXPECT_EQ(actual, (Utf16Range{2, 4}));
  EXPECT_FALSE(v->ime_text_for_range({3, 1}, &actual));
  // What was composed reaches the settings file.
  v->flush_notes();
  EXPECT_EQ(recaids_test::on_disk().recording.speaker_notes, "\xE4\xBD\xA0\xE5\xA5\xBD\xF0\x9F\x98\x80");
}

TEST_F(Aids, TypingIsSavedInOneWriteAndNothingIsLostOnClose) {
  make(ThemeMode::Dark, "");
  ASSERT_TRUE(st->settings.write());
  auto* v = open_notes();
  ASSERT_NE(v, nullptr);
  QWidget* line = orvel_ui::find_element(v, u"notes-text");
  v->focus_editor();
  SettingsWrites writes;
  // A burst of keystrokes delivered before the event loop runs again.
  QTest::keyClicks(line, QStringLiteral("Welcome everyone, today"));
  EXPECT_EQ(st->settings->recording.speaker_notes, "Welcome everyone, today")
      << "the settings copy follows at once";
  EXPECT_TRUE(v->save_pending());
  ASSERT_TRUE(
      wait_for([&] { return recaids_test::on_disk().recording.speaker_notes == "Welcome everyone, today"; }));
  settle();
  EXPECT_EQ(writes.count(), 1) << "one write for the whole burst";

  // A last edit is written when the window closes, without waiting.
  QTest::keyClicks(line, QStringLiteral(" we"));
  const int before = writes.count();
  aids::close_speaker_notes(*st);
  EXPECT_EQ(recaids_test::on_disk().recording.speaker_notes, "Welcome everyone, today we");
  EXPECT_EQ(writes.count(), before + 1);
  settle();
  EXPECT_FALSE(st->registry.registered(WindowSlot::SpeakerNotes));

  // And when the application quits.
  v = open_notes();
  ASSERT_NE(v, nullptr);
  v->insert_text("!");
  ASSERT_TRUE(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection));
  EXPECT_EQ(recaids_test::on_disk().recording.speaker_notes, "Welcome everyone, today we!");
}

TEST_F(Aids, EscapeAndCloseHideTheNotesAndTurnTheSettingOff) {
  for (const char* how : {"escape", "close"}) {
    SCOPED_TRACE(how);
    make(ThemeMode::Dark, "keep me");
    auto* v = open_notes();
    ASSERT_NE(v, nullptr);
    // Opening again brings the same window.
    QWidget* win = st->registry.registered(WindowSlot::SpeakerNotes);
    aids::open_speaker_notes(*st);
    EXPECT_EQ(st->registry.registered(WindowSlot::SpeakerNotes), win);
    v->insert_text(" typed");
    if (std::string(how) == "escape") {
      key(orvel_ui::find_element(v, u"notes-text"), Qt::Key_Escape);
    } else {
      click(orvel_ui::find_element(v, u"notes-close"));
    }
    settle();
    EXPECT_FALSE(st->registry.registered(WindowSlot::SpeakerNotes));
    EXPECT_FALSE(st->settings->recording.show_speaker_notes);
    const auto disk = recaids_test::on_disk();
    EXPECT_FALSE(disk.recording.show_speaker_notes);
    EXPECT_EQ(disk.recording.speaker_notes, "keep me typed");
    st.reset();
  }
}

TEST_F(Aids, NotesPanelStandsBesideTheBarSlot) {
  struct Case {
    QRect display;
    QPoint origin;
  } cases[] = {
      {{0, 0, 1440, 900}, {882, 512}},        // right of the slot
      {{0, 0, 800, 600}, {12, 212}},          // too narrow: left of the slot, kept inside
      {{0, 0, 400, 300}, {12, 12}},           // never closer than 12 to the edges
      {{-1920, 0, 1920, 1080}, {-798, 692}},  // a display left of the primary one
  };
  for (const Case& c : cases) EXPECT_EQ(notes::panel_origin(c.display), c.origin) << c.display.x();
}

TEST_F(Aids, NotesPanelStandsBesideTheBarsFrame) {
  // The panel is 280 x 360; bars 409 to 490 wide sit 28 above the bottom.
  struct Case {
    const char* what;
    QRect display;
    QRect bar;
    QPoint origin;
  } cases[] = {
      {"right of a 490 bar", {0, 0, 1440, 900}, {475, 828, 490, 44}, {977, 512}},
      {"right of a 409 bar", {0, 0, 1440, 900}, {515, 828, 409, 44}, {936, 512}},
      {"no room on the right: left of it", {0, 0, 1280, 720}, {780, 648, 490, 44}, {488, 332}},
      {"no room on either side: above it", {0, 0, 800, 600}, {155, 528, 490, 44}, {260, 156}},
      {"a short display: kept inside", {0, 0, 1440, 300}, {475, 228, 490, 44}, {977, 12}},
      {"a display left of the primary one", {-1920, 0, 1920, 1080}, {-1205, 1008, 490, 44}, {-703, 692}},
  };
  for (const Case& c : cases) EXPECT_EQ(notes::panel_origin_beside(c.display, c.bar), c.origin) << c.what;
}

// ---- camera picture-in-picture --------------------------------------------------------------

TEST_F(Aids, CameraWindowCornersAndTheFillRect) {
  struct Case {
    PipCorner corner;
    QRect display;
    QPoint origin;
  } cases[] = {
      {PipCorner::BottomRight, {0, 0, 1440, 900}, {1216, 670}},
      {PipCorner::TopLeft, {0, 0, 1440, 900}, {24, 24}},
      {PipCorner::BottomLeft, {0, 0, 1920, 1080}, {24, 850}},
      {PipCorner::TopRight, {0, 0, 1920, 1080}, {1696, 24}},
      {PipCorner::TopLeft, {-1280, -200, 1280, 1024}, {-1256, -176}},
  };
  for (const Case& c : cases) EXPECT_EQ(pip::pip_origin(c.corner, c.display), c.origin);
  // A 16:9 picture in the 4:3 box loses its sides evenly; a 4:3 one fills it whole.
  EXPECT_EQ(pip::fill_source_rect({320, 180}, {200, 150}), QRectF(40, 0, 240, 180));
  EXPECT_EQ(pip::fill_source_rect({320, 240}, {200, 150}), QRectF(0, 0, 320, 240));
  EXPECT_EQ(pip::fill_source_rect({180, 320}, {200, 150}), QRectF(0, 92.5, 180, 135));
}

TEST_F(Aids, CameraBubbleShowsTheStandInCamerasFrames) {
  make();
  ASSERT_TRUE(start_camera_take("cam"));

  // Outside a take nothing opens; in it one window does.
  aids::open_camera_pip(*st);
  ASSERT_TRUE(st->registry.registered(WindowSlot::CameraPip));
  QWidget* win = st->registry.registered(WindowSlot::CameraPip);
  aids::open_camera_pip(*st);
  EXPECT_EQ(st->registry.registered(WindowSlot::CameraPip), win);
  auto* v = win->findChild<pip::CameraPipView*>();
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(win->windowTitle(), QStringLiteral("Orvel Camera"));
  EXPECT_EQ(win->size(), QSize(200, 150));
  EXPECT_TRUE(orvel_ui::element_rect_in(v, u"cam-pip"));

  // Frames arrive, reduced to 320 x 240, and change as the camera's do.
  ASSERT_TRUE(wait_for([&] { return v->frames_shown() >= 3; }));
  EXPECT_EQ(v->image().size(), QSize(320, 240));
  const uint64_t shown = v->frames_shown();
  const QRgb first = v->image().pixel(0, 0);
  ASSERT_TRUE(wait_for([&] { return v->frames_shown() > shown + 2 && v->image().pixel(0, 0) != first; }));
  // Pausing keeps the picture; the end of the take blanks the window.
  test_support::walk_take(st->take, RecordingPhase::Paused);
  st->notify(orvel_ui::kAllStateChanges);
  EXPECT_TRUE(orvel_ui::element_rect_in(v, u"cam-pip"));
  test_support::walk_take(st->take, RecordingPhase::Saving);
  st->notify(orvel_ui::kAllStateChanges);
  EXPECT_TRUE(orvel_ui::element_rect_in(v, u"cam-pip-off"));
  EXPECT_FALSE(orvel_ui::element_rect_in(v, u"cam-pip"));
  aids::close_camera_pip(*st);
  EXPECT_FALSE(st->registry.registered(WindowSlot::CameraPip));
}

// A 320 x 180 frame: black, with a green square in the middle and red bands
// 40 wide on the left and right.
live::PreviewImage test_card() {
  live::PreviewImage f;
  f.width = 320;
  f.height = 180;
  f.bgra.assign(size_t{320} * 180 * 4, 0);
  for (uint32_t y = 0; y < 180; ++y) {
    for (uint32_t x = 0; x < 320; ++x) {
      uint8_t* p = f.bgra.data() + (size_t{y} * 320 + x) * 4;
      p[3] = 255;
      if (x < 40 || x >= 280) p[2] = 255;
      if (x >= 115 && x < 205 && y >= 45 && y < 135) p[1] = 255;
    }
  }
  return f;
}

TEST_F(Aids, CameraBubbleKeepsThePictureShapeAndIgnoresShortFrames) {
  make();
  test_support::walk_take(st->take, RecordingPhase::Recording, {}, {.camera = true});
  auto slot = std::make_shared<live::CameraPreviewSlot>();
  pip::CameraPipView v(st.get(), slot);
  v.resize(200, 150);
  // Before the first frame: the dark box.
  QImage blank = test_support::gallery::render(v);
  EXPECT_EQ(QColor(blank.pixel(100, 75)), QColor(0x1C, 0x1C, 0x1E));

  {
    std::lock_guard lock(slot->mutex);
    slot->image = test_card();
  }
  v.frame_tick();
  EXPECT_EQ(v.frames_shown(), 1u);
  {
    std::lock_guard lock(slot->mutex);
    EXPECT_FALSE(slot->image) << "taking the frame asks for the next one";
  }
  QImage shot = test_support::gallery::render(v);
  // The red side bands are cut away rather than squeezed in.
  int red = 0;
  QRect green;
  for (int y = 0; y < shot.height(); ++y) {
    for (int x = 0; x < shot.width(); ++x) {
      const QColor c(shot.pixel(x, y));
      if (c.red() > 200 && c.green() < 60) ++red;
      if (c.green() > 200 && c.red() < 60) green |= QRect(x, y, 1, 1);
    }
  }
  EXPECT_EQ(red, 0);
  // The square stays square: 90 x 90 frame pixels at 150 / 180.
  EXPECT_NEAR(green.width(), 75, 2);
  EXPECT_NEAR(green.height(), 75, 2);
  EXPECT_NEAR(green.center().x(), 100, 2);
  test_support::gallery::save_image(shot, "camera-pip-frame");

  // A frame whose bytes fall short of its size is dropped; the picture stays.
  {
    std::lock_guard lock(slot->mutex);
    live::PreviewImage bad = test_card();
    bad.bgra.resize(bad.bgra.size() - 1);
    slot->image = bad;
  }
  v.frame_tick();
  EXPECT_EQ(v.frames_shown(), 1u);
  EXPECT_FALSE(v.image().isNull());
}

TEST_F(Aids, AidsFollowTheTakeAndTheLightEndClosesBubbleAndBar) {
  make();

  // Countdown: the notes open, no bubble before the take records.
  test_support::walk_take(st->take, RecordingPhase::Countdown);
  aids::keep_aids_in_step(*st);
  EXPECT_TRUE(st->registry.registered(WindowSlot::SpeakerNotes));
  EXPECT_FALSE(st->registry.registered(WindowSlot::CameraPip));
  // Recording with a camera track: the bubble opens; hiding the preview closes it.
  ASSERT_TRUE(start_camera_take("rules"));
  aids::keep_aids_in_step(*st);
  EXPECT_TRUE(st->registry.registered(WindowSlot::CameraPip));
  st->settings.change_unwritten(
      [&](orvel_app::settings::Settings& s) { s.recording.hide_camera_preview = true; });
  aids::keep_aids_in_step(*st);
  EXPECT_FALSE(st->registry.registered(WindowSlot::CameraPip));
  st->settings.change_unwritten(
      [&](orvel_app::settings::Settings& s) { s.recording.hide_camera_preview = false; });
  aids::keep_aids_in_step(*st);
  EXPECT_TRUE(st->registry.registered(WindowSlot::CameraPip));
  // Saving: the notes go; the setting turned off does the same.
  test_support::walk_take(st->take, RecordingPhase::Saving);
  aids::keep_aids_in_step(*st);
  EXPECT_FALSE(st->registry.registered(WindowSlot::SpeakerNotes));
  test_support::walk_take(st->take, RecordingPhase::Paused);
  st->settings.change_unwritten(
      [&](orvel_app::settings::Settings& s) { s.recording.show_speaker_notes = false; });
  aids::keep_aids_in_step(*st);
  EXPECT_FALSE(st->registry.registered(WindowSlot::SpeakerNotes));

  // The end of a take without an editor: bubble and record bar go shortly after.
  auto* bar = orvel_ui::open_window(std::make_unique<rb::RecordBarView>(st.get()),
                                    rb::RecordBarView::window_options(false));
  st->registry.open(WindowSlot::RecordBar, bar->window());
  aids::reveal_editor_loading(*st);
  EXPECT_TRUE(st->registry.registered(WindowSlot::RecordBar)) << "not at once";
  ASSERT_TRUE(wait_for([&] {
    return !st->registry.registered(WindowSlot::RecordBar) && !st->registry.registered(WindowSlot::CameraPip);
  }));
}

// ---- permissions --------------------------------------------------------------------------------

TEST_F(Aids, PermissionsWindowListsWhatIsMissingAndHowToGetIt) {
  make();
  st->permissions.screen_recording = PermissionStatus::NotDetermined;
  st->permissions.input_monitoring = PermissionStatus::Granted;
  st->permissions.microphone = PermissionStatus::NotDetermined;
  test_support::walk_take(st->take,
                          RecordingPhase::Countdown);  // the bar the window hands back to is not built here
  perm::PermissionsView v(st.get(), true);
  v.resize(640, 640);
  settle();
  auto shown = [&](const char* id) {
    QWidget* w = orvel_ui::find_element(&v, QString::fromLatin1(id));
    return w && w->isVisibleTo(&v);
  };
  auto label = [&](const char* id) {
    auto* l = qobject_cast<QLabel*>(orvel_ui::find_element(&v, QString::fromLatin1(id)));
    return l ? l->text() : QString();
  };
  // Screen recording missing: what to do, and a button that looks again.
  EXPECT_TRUE(shown("grant-screen"));
  EXPECT_TRUE(shown("perm-fix-0"));
  EXPECT_EQ(label("perm-fix-0"), i18n::t("perm-screen-fix"));
  EXPECT_FALSE(shown("perm-allowed-0"));
  EXPECT_TRUE(shown("perm-audio-fix"));
  // The hint speaks of the button a missing row shows.
  EXPECT_TRUE(shown("perm-hint"));
  // Keyboard and mouse there: "Allowed", no button.
  EXPECT_TRUE(shown("perm-allowed-3"));
  EXPECT_FALSE(shown("grant-tap"));
  EXPECT_FALSE(shown("perm-fix-3"));
  // Microphone and camera are not rows of this window.
  EXPECT_EQ(orvel_ui::find_element(&v, u"grant-mic"), nullptr);
  EXPECT_EQ(orvel_ui::find_element(&v, u"grant-cam"), nullptr);
  // Get Started waits for screen recording; the note says why.
  EXPECT_TRUE(shown("perm-screen-required"));
  test_support::gallery::save(v, "permissions-onboarding-missing");
  click(orvel_ui::find_element(&v, u"perm-start"));
  settle();
  EXPECT_FALSE(st->settings->general.permissions_prompted);

  // The state changes (a probe saw the display): the rows follow at once.
  st->permissions.screen_recording = PermissionStatus::Granted;
  st->permissions.microphone = PermissionStatus::Granted;
  st->notify(orvel_ui::kAllStateChanges);
  EXPECT_TRUE(shown("perm-allowed-0"));
  EXPECT_FALSE(shown("grant-screen"));
  EXPECT_FALSE(shown("perm-audio-fix"));
  EXPECT_FALSE(shown("perm-screen-required"));
  // No row shows a button any more, and no hint names one.
  EXPECT_FALSE(shown("perm-hint"));
  test_support::gallery::save(v, "permissions-onboarding-granted");
}

TEST_F(Aids, PermissionsFooterFinishesOrOnlyCloses) {
  struct Case {
    bool onboarding;
    const char* button;
    bool prompted;
  } cases[] = {{true, "perm-skip", true}, {true, "perm-start", true}, {false, "perm-done", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    make();
    ASSERT_TRUE(st->settings.write());
    st->permissions.screen_recording = PermissionStatus::Granted;
    int bar_opened = 0;
    auto& hook = wiring.layer->switch_to_record_bar;
    auto saved_hook = hook;
    test_support::walk_take(st->take, RecordingPhase::Countdown);  // the bar that opens is the record bar
    hook = [&] { ++bar_opened; };
    aids::open_permissions(*st, c.onboarding);
    ASSERT_TRUE(st->registry.registered(WindowSlot::Permissions));
    // A second opening brings the same window; its first onboarding stays.
    QWidget* win = st->registry.registered(WindowSlot::Permissions);
    aids::open_permissions(*st, !c.onboarding);
    EXPECT_EQ(st->registry.registered(WindowSlot::Permissions), win);
    auto* v = perm::permissions_view(*st);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->onboarding(), c.onboarding);
    click(orvel_ui::find_element(v, QString::fromLatin1(c.button)));
    ASSERT_TRUE(wait_for([&] { return st->registry.find(WindowSlot::Permissions) == nullptr; }));
    settle();
    EXPECT_EQ(st->settings->general.permissions_prompted, c.prompted);
    EXPECT_EQ(recaids_test::on_disk().general.permissions_prompted, c.prompted);
    // Finishing shows the bar, and so does the release of an onboarding window.
    EXPECT_EQ(bar_opened, c.onboarding ? 2 : 0);
    hook = saved_hook;
    st.reset();
  }
}

// The window by keys alone: Tab stops on the buttons a click can press, not
// on Get Started while it waits for screen recording, and Return presses the
// one that holds the keyboard.
TEST_F(Aids, PermissionsWindowIsWorkedByTheKeyboard) {
  make();
  ASSERT_TRUE(st->settings.write());
  st->permissions.screen_recording = PermissionStatus::NotDetermined;
  st->permissions.input_monitoring = PermissionStatus::Granted;
  aids::open_permissions(*st, true);
  auto* v = perm::permissions_view(*st);
  ASSERT_NE(v, nullptr);
  QWidget* window = v->window();
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window));
  const auto stops = [&] {
    QStringList seen;
    for (int i = 0; i < 8; ++i) {
      QTest::keyClick(window->focusWidget() ? window->focusWidget() : v, Qt::Key_Tab);
      QWidget* at = window->focusWidget();
      if (!at || seen.contains(at->objectName())) break;
      seen << at->objectName();
    }
    seen.sort();
    return seen;
  };
  EXPECT_EQ(stops(), (QStringList{"grant-screen", "perm-skip"}));

  st->permissions.screen_recording = PermissionStatus::Granted;
  st->notify(orvel_ui::kAllStateChanges);
  EXPECT_EQ(stops(), (QStringList{"perm-skip", "perm-start"}));
  for (int i = 0; i < 4 && window->focusWidget()->objectName() != "perm-start"; ++i)
    QTest::keyClick(window->focusWidget(), Qt::Key_Tab);
  ASSERT_EQ(window->focusWidget()->objectName(), "perm-start");
  QTest::keyClick(window->focusWidget(), Qt::Key_Return);
  ASSERT_TRUE(wait_for([&] { return st->registry.find(WindowSlot::Permissions) == nullptr; }));
  settle();
  EXPECT_TRUE(st->settings->general.permissions_prompted);
  st.reset();
}

// ---- record bar: the wrapped disk warning -------------------------------------------------------

TEST_F(Aids, LongDiskWarningGrowsTheBarInsteadOfBeingCut) {
  for (const char* locale : {"en-US", "zh-CN"}) {
    for (bool labeled : {false, true}) {
      SCOPED_TRACE(std::string(locale) + (labeled ? " labeled" : " compact"));
      i18n::apply(std::string(locale));
      auto s = home.settings();
      s.general.locale = locale;
      s.recording.bar_style = labeled ? orvel_app::settings::RecordBarStyle::Labeled
                                      : orvel_app::settings::RecordBarStyle::Compact;
      st = home.state(std::move(s));
      st->warnings.disk = orvel_ui::DiskWarning{"2.1 GB", 4, false};
      test_support::walk_take(st->take, RecordingPhase::Starting);
      rb::RecordBarView bar(st.get());
      settle();
      auto* text = qobject_cast<QLabel*>(orvel_ui::find_element(&bar, u"disk-warn-text"));
      ASSERT_NE(text, nullptr);
      ASSERT_TRUE(text->isVisibleTo(&bar));
      bar.show();
      settle();
      EXPECT_GE(text->height(), text->heightForWidth(text->width()) - 1)
          << "every line of the warning shows; width " << text->width();
      EXPECT_GE(bar.content_size().height(), labeled ? 98 : 82);
      test_support::gallery::save(
          bar, std::string("record-bar-disk-warning-") + locale + (labeled ? "-labeled" : ""));
      st.reset();
    }
  }
}

// ---- gallery ----------------------------------------------------------------------------------

TEST_F(Aids, GalleryInBothThemesAndLanguages) {
  for (const char* locale : {"en-US", "zh-CN"}) {
    for (ThemeMode theme : {ThemeMode::Dark, ThemeMode::Light}) {
      i18n::apply(std::string(locale));
      const std::string suffix = std::string("-") + locale + (theme == ThemeMode::Dark ? "-dark" : "-light");
      // Notes: the hint while empty, then text with a selection while focused.
      make(theme, "");
      {
        notes::SpeakerNotesView v(st.get());
        v.resize(notes::kPanelWidth, notes::kPanelHeight);
        settle();
        test_support::gallery::save(v, "speaker-notes-empty" + suffix);
        v.insert_text(
            std::string(locale) == "zh-CN"
                ? "开场：欢迎大家。\n\n1. 展示新的录制条\n2. 演示区域选择\n3. "
                  "打开摄像头画中画，再讲解提词器为什么不会被录进视频。"
                : "Opening: welcome everyone.\n\n1. Show the new record bar\n2. Demo the area picker\n3. "
                  "Turn on the camera bubble and explain why these notes never reach the recording.");
        v.set_input_sel(0, 8);
        v.sync();
        test_support::gallery::save(v, "speaker-notes-text" + suffix);
      }
      // The real window, focused, with the caret.
      {
        auto* v = open_notes();
        ASSERT_NE(v, nullptr);
        v->focus_editor();
        v->insert_text(std::string(locale) == "zh-CN" ? "第一点：\n第二点" : "First point:\nsecond point");
        settle();
        test_support::gallery::save_image(v->window()->grab().toImage(), "speaker-notes-window" + suffix);
        aids::close_speaker_notes(*st);
        settle();
      }
      // Permissions: on demand with everything missing.
      // Permissions, as the opened window shows them: on demand with
      // everything missing, then at launch with the screen missing.
      test_support::walk_take(st->take, RecordingPhase::Countdown);
      for (bool onboarding : {false, true}) {
        st->permissions = orvel_capture::PermissionSnapshot{};
        if (onboarding) st->permissions.input_monitoring = PermissionStatus::Granted;
        aids::open_permissions(*st, onboarding);
        auto* v = perm::permissions_view(*st);
        ASSERT_NE(v, nullptr);
        v->sync();  // the tick would probe the real machine
        settle();
        test_support::gallery::save_image(
            v->window()->grab().toImage(),
            (onboarding ? "permissions-onboarding" : "permissions-missing") + suffix);
        st->registry.close(WindowSlot::Permissions);
        settle();
      }
      st.reset();
    }
  }
}

}  // namespace
