// Closing the editor on a real X server with openbox: a reopened package
// with an edit drawn by a drag is closed with Ctrl+W, File > Close or the
// window manager's close; the editor asks first, Cancel keeps it, Save
// writes the package and closes, Don't Save closes and leaves the package
// as it was. The copy made on closing follows the setting after the answer.
// An editor without edits closes at once; a held Ctrl+W closes once. The highlighter pressed beside
// the text says in the status line that it marks lines of text.

#include <QtCore/QPointer>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <cstdlib>

#include "app/annotate/layer_create.hpp"
#include "app/annotate/package.hpp"
#include "app/document/shot_package.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/native/x11.hpp"
#include "ui/windows/shot_annotate/editor_x11_fixture.hpp"
#include "ui/windows/shot_annotate/side_panel.hpp"

namespace {

using namespace orvel_ui;
using namespace orvel_ui::windows;
using orvel_app::annotate::AnnotateTool;
using orvel_app::annotate::EditorModel;
using picker_test::tap;
using picker_test::wait_for;
using namespace editor_test;

enum class Route { CtrlW, FileClose, WindowManager };

const char* route_name(Route r) {
  switch (r) {
    case Route::CtrlW:
      return "Ctrl+W";
    case Route::FileClose:
      return "File > Close";
    case Route::WindowManager:
      return "the window manager's close";
  }
  return "";
}
enum class Answer { Save, DontSave };

class ClosingX11 : public editor_test::EditorX11Fixture {
 protected:
  void SetUp() override {
    EditorX11Fixture::SetUp();
    i18n::init("en-US");
    state_->settings.change_unwritten(
        [&](orvel_app::settings::Settings& s) { s.screenshot.auto_copy_on_annotate_close = true; });
  }

  // A package of a 600 x 400 shot with one box, written to disk.
  std::filesystem::path write_package() {
    const CapturedShot shot = editor_test::pattern_shot(600, 400);
    ShotAnnotateView* v = open_placed(shot);
    if (v == nullptr) return {};
    EditorModel& em = v->model();
    em.edit(orvel_app::annotate::kDirtySelection, [&] {
      orvel_app::annotate::DrawnLayerStyle style;
      orvel_app::annotate::add_drawn_layer(em.doc, orvel_app::OverlayMode::Box, "#FF0000", style,
                                           {0.1f, 0.1f}, {0.2f, 0.2f}, 600, 400, 4.0f);
    });
    // Nothing of this editor is copied on its way out: the clipboard is the
    // closing under test's.
    em.close_handled = true;
    const std::filesystem::path path = folder_.path() / "reopened.snip";
    const auto saved = orvel_app::annotate::write_shot_package(
        orvel_app::annotate::take_package_request(em, path, orvel_core::ShotMode::Area, *state_->settings));
    v->window()->close();  // not the window manager's close: no question
    wait_for([&] { return editors().empty(); });
    return saved.path ? *saved.path : std::filesystem::path{};
  }

  ShotAnnotateView* reopen(const std::filesystem::path& path) {
    auto loaded = orvel_app::shot_package::load_shot_package(path);
    if (!loaded) return nullptr;
    const size_t before = editors().size();
    open_shot_annotate_package(*state_, std::move(*loaded));
    if (!wait_for([&] { return editors().size() == before + 1; })) return nullptr;
    ShotAnnotateView* v = editors().back();
    if (!wait_for([&] { return v->window()->isVisible() && v->model().display_image != nullptr; }))
      return nullptr;
    return place_editor(v);
  }

  static QMessageBox* prompt(ShotAnnotateView* v) {
    auto* box = v->window()->findChild<QMessageBox*>("shot-close-prompt");
    return box != nullptr && box->isVisible() ? box : nullptr;
  }

  void close_by(ShotAnnotateView* v, Route r) {
    ASSERT_TRUE(activate(v));
    switch (r) {
      case Route::CtrlW:
        chord("w");
        break;
      case Route::FileClose:
        ASSERT_TRUE(
            click_until(centre_of(v, u"shot-annotate-menu"), [&] { return shown(v, u"shot-file-close"); }));
        click(centre_of(v, u"shot-file-close"));
        break;
      case Route::WindowManager: {
        // What a taskbar or the title bar's button sends: openbox answers
        // with WM_DELETE_WINDOW to the window.
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = static_cast<xcb_window_t>(v->window()->winId());
        event.type = native::x11::atom("_NET_CLOSE_WINDOW");
        event.data.data32[0] = XCB_CURRENT_TIME;
        event.data.data32[1] = 2;  // from a pager
        xcb_connection_t* c = native::x11::connection();
        xcb_send_event(c, 0, native::x11::root(),
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&event));
        xcb_flush(c);
        break;
      }
    }
  }

  static void press(QMessageBox* box, const char* id) {
    auto* b = box->findChild<QAbstractButton*>(id);
    ASSERT_NE(b, nullptr) << id;
    // The question is a window of its own, which no window manager places
    // here: its button is pressed directly once it shows.
    ASSERT_TRUE(wait_for([&] { return b->isVisible(); }));
    QPointer<QMessageBox> open(box);
    b->click();
    ASSERT_TRUE(wait_for([&] { return open.isNull() || !open->isVisible(); })) << id;
  }

  // Scrolls the side panel to the control and clicks it until `done` holds.
  static bool click_control(ShotAnnotateView* v, const QString& id, const std::function<bool()>& done) {
    QWidget* w = nullptr;
    if (!wait_for([&] {
          w = v->findChild<QWidget*>(id);
          return w && w->isVisible();
        }))
      return false;
    if (auto* area = v->findChild<QScrollArea*>("shot-props-scroll"); area && area->isAncestorOf(w)) {
      area->ensureWidgetVisible(w, 10, 40);
      QTest::qWait(50);
    }
    return click_until(w->mapToGlobal(w->rect().center()), done);
  }

  bool open_tab(ShotAnnotateView* v, QStringView tab, shot_annotate::SidePanel::Content content) {
    return click_until(centre_of(v, tab), [&] { return v->side_panel().shown() == content; });
  }
};

// The beautifier's choices are edits like any other: a mirror and a solid
// background, made by clicks, each undo with their own Ctrl+Z; the solid
// background alone makes Ctrl+W ask, and Don't Save copies the composed
// picture, background and all.
TEST_F(ClosingX11, LookChoicesAreStepsOfTheirOwnAndCountAsUnsavedEdits) {
  test_support::TempDir config{"closing-config"};
  setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);  // the last look used is written there
  ShotAnnotateView* v = open_placed(editor_test::pattern_shot(600, 400));
  ASSERT_NE(v, nullptr);
  EditorModel& m = v->model();
  const uint64_t id = v->editor_id();
  const auto open = [&] {
    for (ShotAnnotateView* e : editors())
      if (e->editor_id() == id) return true;
    return false;
  };
  using Content = shot_annotate::SidePanel::Content;
  ASSERT_TRUE(open_tab(v, u"props-tab2", Content::Transform));
  ASSERT_TRUE(click_until(centre_of(v, u"shot-xform-flip-h"), [&] { return m.look.transform.flip_h; }));
  ASSERT_TRUE(open_tab(v, u"props-tab0", Content::Background));
  ASSERT_TRUE(click_control(v, "chip-bg-fill-solid", [&] {
    return m.look.background && m.look.background->fill == orvel_app::BackgroundFill::Solid;
  }));
  EXPECT_TRUE(m.has_unsaved_edits());

  ASSERT_TRUE(activate(v));
  chord("z");
  ASSERT_TRUE(wait_for([&] { return !m.look.background; })) << "Ctrl+Z takes the background back";
  QTest::qWait(200);
  EXPECT_TRUE(m.look.transform.flip_h) << "the mirror chosen before it stays";
  chord("z");
  ASSERT_TRUE(wait_for([&] { return !m.look.transform.flip_h; })) << "the next Ctrl+Z takes the mirror back";
  EXPECT_FALSE(m.has_unsaved_edits()) << "back where it opened";
  chord({"Control_L", "Shift_L"}, "z");
  ASSERT_TRUE(wait_for([&] { return m.look.transform.flip_h; })) << "redo brings the mirror again";
  EXPECT_FALSE(m.look.background);

  // The mirror undone once more; the background alone is the edit.
  chord("z");
  ASSERT_TRUE(wait_for([&] { return !m.look.transform.flip_h; }));
  ASSERT_TRUE(click_control(v, "chip-bg-fill-solid", [&] { return m.look.background.has_value(); }));
  QGuiApplication::clipboard()->clear();
  ASSERT_TRUE(wait_for([] { return !clipboard_read("TARGETS").contains("image/png"); }));
  ASSERT_TRUE(wait_for([&] { return !m.output_busy; }));
  close_by(v, Route::CtrlW);
  QMessageBox* box = nullptr;
  ASSERT_TRUE(wait_for([&] { return (box = prompt(v)) != nullptr; })) << "a background alone is asked about";
  press(box, "shot-close-discard");
  ASSERT_TRUE(wait_for([&] { return !open(); }, std::chrono::seconds(20)));
  QImage copied;
  ASSERT_TRUE(wait_for([&] { return !(copied = clipboard_png()).isNull(); }, std::chrono::seconds(20)))
      << "closing copies the composed picture";
  EXPECT_GT(copied.width(), 600) << "the padding of the background is in the copy";
  EXPECT_EQ(copied.pixel(2, 2) & 0xFFFFFF, 0x1C1C1Eu) << "the solid background's colour";
  unsetenv("XDG_CONFIG_HOME");
}

TEST_F(ClosingX11, AnEditedPackageAsksBeforeClosingByTheEditorsRoutes) {
  struct Case {
    const char* name;
    Route route;
    Answer answer;
  };
  const Case cases[] = {
      {"Ctrl+W, Save", Route::CtrlW, Answer::Save},
      {"File > Close, Don't Save", Route::FileClose, Answer::DontSave},
      {"File > Close, Save", Route::FileClose, Answer::Save},
      {"the window manager's close, Don't Save", Route::WindowManager, Answer::DontSave},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path path = write_package();
    ASSERT_FALSE(path.empty());
    const auto on_disk = [&] {
      auto p = orvel_app::shot_package::load_shot_package(path);
      return p ? p->project.elements.size() : size_t{0};
    };
    ASSERT_EQ(on_disk(), 1u);
    ShotAnnotateView* v = reopen(path);
    ASSERT_NE(v, nullptr);
    EditorModel& m = v->model();
    const uint64_t id = v->editor_id();
    const auto open = [&] {
      for (ShotAnnotateView* e : editors())
        if (e->editor_id() == id) return true;
      return false;
    };
    ASSERT_TRUE(
        click_until(centre_of(v, u"shot-tool-rectangle"), [&] { return m.tool == AnnotateTool::Rectangle; }));
    drag(v, at(v, 0.4f, 0.4f), at(v, 0.7f, 0.7f), 8);
    ASSERT_TRUE(wait_for([&] { return m.doc.layers().size() == 2 && !m.drag; }));
    QGuiApplication::clipboard()->clear();
    ASSERT_TRUE(wait_for([] { return !clipboard_read("TARGETS").contains("image/png"); }));

    // Cancel keeps the editor and its edit. A close while an output runs
    // is not asked about: the test waits for the editor to be idle.
    ASSERT_TRUE(wait_for([&] { return !m.output_busy; }));
    ASSERT_TRUE(m.has_unsaved_edits());
    close_by(v, c.route);
    QMessageBox* box = nullptr;
    ASSERT_TRUE(wait_for([&] { return (box = prompt(v)) != nullptr; }))
        << "the editor asks before closing; open " << open() << ", busy " << m.output_busy << ", handled "
        << m.close_handled;
    EXPECT_TRUE(box->text().contains("reopened.snip")) << box->text().toStdString();
    press(box, "shot-close-cancel");
    ASSERT_TRUE(wait_for([&] { return prompt(v) == nullptr; }));
    QTest::qWait(300);
    ASSERT_TRUE(open()) << "Cancel keeps the editor";
    EXPECT_TRUE(v->window()->isVisible());
    EXPECT_EQ(m.doc.layers().size(), 2u);
    EXPECT_FALSE(clipboard_read("TARGETS").contains("image/png")) << "nothing is copied before the answer";

    close_by(v, c.route);
    ASSERT_TRUE(wait_for([&] { return (box = prompt(v)) != nullptr; }));
    press(box, c.answer == Answer::Save ? "shot-close-save" : "shot-close-discard");
    ASSERT_TRUE(wait_for([&] { return !open(); }, std::chrono::seconds(20)))
        << "the answer closes the editor";
    EXPECT_EQ(on_disk(), c.answer == Answer::Save ? 2u : 1u) << "the package on disk";
    QImage copied;
    EXPECT_TRUE(wait_for([&] { return !(copied = clipboard_png()).isNull(); }, std::chrono::seconds(20)))
        << "the close copies as the setting says";
    EXPECT_EQ(copied.size(), QSize(600, 400));
  }
}

// The question by the keyboard alone: Save is its marked answer and holds
// the focus when it opens; Escape is Cancel; Tab moves the focus, ringed, to
// the next answer and Return presses the focused one; Return on the marked
// answer saves and closes.
TEST_F(ClosingX11, TheQuestionIsAnsweredByKeysAlone) {
  const std::filesystem::path path = write_package();
  ASSERT_FALSE(path.empty());
  ShotAnnotateView* v = reopen(path);
  ASSERT_NE(v, nullptr);
  EditorModel& m = v->model();
  const uint64_t id = v->editor_id();
  const auto open = [&] {
    for (ShotAnnotateView* e : editors())
      if (e->editor_id() == id) return true;
    return false;
  };
  ASSERT_TRUE(
      click_until(centre_of(v, u"shot-tool-rectangle"), [&] { return m.tool == AnnotateTool::Rectangle; }));
  drag(v, at(v, 0.4f, 0.4f), at(v, 0.7f, 0.7f), 8);
  ASSERT_TRUE(wait_for([&] { return m.doc.layers().size() == 2 && !m.drag && !m.output_busy; }));

  // Asked by Ctrl+W; the keys go to the question once it is the active window.
  const auto ask = [&]() -> QMessageBox* {
    if (!activate(v)) return nullptr;
    chord("w");
    QMessageBox* box = nullptr;
    if (!wait_for([&] { return (box = prompt(v)) != nullptr; })) return nullptr;
    box->activateWindow();
    auto* save = box->findChild<QPushButton*>("shot-close-save");
    if (!wait_for([&] { return QApplication::activeWindow() == box && save->hasFocus(); })) return nullptr;
    return box;
  };
  QMessageBox* box = ask();
  ASSERT_NE(box, nullptr) << "the question has the keyboard, on its marked answer";
  auto* save = box->findChild<QPushButton*>("shot-close-save");
  EXPECT_TRUE(save->isDefault());
  EXPECT_EQ(save->palette().color(QPalette::Active, QPalette::Button),
            box->palette().color(QPalette::Active, QPalette::Highlight))
      << "the marked answer is filled in the accent colour";

  tap("Escape");
  ASSERT_TRUE(wait_for([&] { return prompt(v) == nullptr; })) << "Escape answers";
  QTest::qWait(300);
  ASSERT_TRUE(open()) << "Escape is Cancel: the editor stays";
  EXPECT_EQ(m.doc.layers().size(), 2u);

  box = ask();
  ASSERT_NE(box, nullptr);
  auto* cancel = box->findChild<QPushButton*>("shot-close-cancel");
  // The answers stand in the order the desktop's button layout gives them;
  // Tab walks them from the marked one, each ringed when it has the focus.
  const auto focused_answer = [&]() -> QPushButton* {
    auto* b = qobject_cast<QPushButton*>(QApplication::focusWidget());
    return b != nullptr && b->window() == box ? b : nullptr;
  };
  for (int taps = 0; taps < 4 && !cancel->hasFocus(); ++taps) {
    QPushButton* from = focused_answer();
    ASSERT_NE(from, nullptr) << "the focus left the answers";
    tap("Tab");
    QPushButton* to = nullptr;
    ASSERT_TRUE(wait_for([&] { return (to = focused_answer()) != nullptr && to != from; }))
        << "Tab moves to another answer";
    const QImage ringed = to->grab().toImage();
    from->setFocus();
    const QImage plain = to->grab().toImage();
    to->setFocus();
    EXPECT_NE(ringed, plain) << to->objectName().toStdString() << " shows no focus";
  }
  ASSERT_TRUE(cancel->hasFocus());
  tap("Return");
  ASSERT_TRUE(wait_for([&] { return prompt(v) == nullptr; })) << "Return presses the focused answer";
  QTest::qWait(300);
  ASSERT_TRUE(open()) << "the focused answer was Cancel";

  box = ask();
  ASSERT_NE(box, nullptr);
  tap("Return");
  ASSERT_TRUE(wait_for([&] { return !open(); }, std::chrono::seconds(20))) << "Return saves and closes";
  auto saved = orvel_app::shot_package::load_shot_package(path);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->project.elements.size(), 2u) << "the package on disk has the new edit";
}

TEST_F(ClosingX11, AnUneditedEditorClosesAtOnce) {
  for (Route r : {Route::CtrlW, Route::FileClose, Route::WindowManager}) {
    SCOPED_TRACE(route_name(r));
    ShotAnnotateView* v = open_placed(editor_test::pattern_shot(400, 300));
    ASSERT_NE(v, nullptr);
    const uint64_t id = v->editor_id();
    close_by(v, r);
    ASSERT_TRUE(wait_for([&] {
      for (ShotAnnotateView* e : editors())
        if (e->editor_id() == id) return false;
      return true;
    })) << "closed without a question";
  }
}

// Ctrl+W acts once per press: held down, its repeats would reach the
// editor that takes the keyboard next and close that one too. The edited
// editor asks at once on a close, so the question shows whether the key did.
TEST_F(ClosingX11, CtrlWClosesOncePerPressNotOnItsRepeats) {
  ShotAnnotateView* v = open_placed(editor_test::pattern_shot(400, 300));
  ASSERT_NE(v, nullptr);
  EditorModel& em = v->model();
  em.edit(orvel_app::annotate::kDirtySelection, [&] {
    orvel_app::annotate::DrawnLayerStyle style;
    orvel_app::annotate::add_drawn_layer(em.doc, orvel_app::OverlayMode::Box, "#FF0000", style, {0.1f, 0.1f},
                                         {0.2f, 0.2f}, 400, 300, 4.0f);
  });
  const auto ctrl_w = [&](bool repeat) {
    QKeyEvent event(QEvent::KeyPress, Qt::Key_W, Qt::ControlModifier, QStringLiteral("\x17"), repeat);
    QWidget* to = QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : v;
    QApplication::sendEvent(to, &event);
    return event.isAccepted();
  };
  ASSERT_TRUE(activate(v));
  EXPECT_TRUE(ctrl_w(true)) << "the repeat is used up, not passed on";
  EXPECT_EQ(v->window()->findChild<QMessageBox*>("shot-close-prompt"), nullptr) << "a repeat asked to close";
  ASSERT_TRUE(ctrl_w(false));
  ASSERT_TRUE(wait_for([&] { return prompt(v) != nullptr; })) << "a press did not ask to close";
  press(prompt(v), "shot-close-discard");
  EXPECT_TRUE(wait_for([&] { return editors().empty(); }));
}

// A drag of the highlighter on a picture with no text marks it where it
// went, and the status line has nothing to say about it.
TEST_F(ClosingX11, TheHighlighterAwayFromTextMarksWhereItIsDragged) {
  ShotAnnotateView* v = open_placed(editor_test::grey_shot(600, 400, 240));
  ASSERT_NE(v, nullptr);
  EditorModel& m = v->model();
  ASSERT_TRUE(click_until(centre_of(v, u"shot-tool-highlighter"),
                          [&] { return m.tool == AnnotateTool::Highlighter; }));
  drag(v, at(v, 0.3f, 0.5f), at(v, 0.6f, 0.5f), 4);
  ASSERT_TRUE(wait_for([&] { return !m.drag && m.doc.layers().size() == 1; }));
  EXPECT_EQ(m.doc.layers().front().mode, orvel_app::OverlayMode::Highlighter);
  QWidget* status = v->findChild<QWidget*>("shot-annotate-status");
  ASSERT_NE(status, nullptr);
  EXPECT_TRUE(status->accessibleName().isEmpty()) << status->accessibleName().toStdString();
  QPointer<ShotAnnotateView> open(v);
  v->window()->close();
  ASSERT_TRUE(wait_for([&] { return editors().empty() || (open && prompt(open) != nullptr); }));
  if (open && prompt(open) != nullptr) press(prompt(open), "shot-close-discard");
  EXPECT_TRUE(wait_for([&] { return editors().empty(); }));
}

}  // namespace
