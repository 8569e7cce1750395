// What the editor's tests on a real X server share: an editor put at the
// screen's top-left corner and waited for until the server has it there
// too, so that XTest clicks land where Qt says its controls are; image
// points on the screen, drags and key chords through XTest; other X
// clients (xclip, xdotool) run while the event loop keeps answering the
// server; and the screen's pixels read back.
#pragma once

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QtCore/QMimeData>
#include <QtCore/QProcess>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QPaintEvent>
#include <QtGui/QScreen>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <map>
#include <optional>
#include <vector>

#include "ui/view.hpp"
#include "ui/windows/shot_annotate/shot_annotate.hpp"
#include "ui/windows/shot_area_picker/picker_x11_fixture.hpp"

namespace editor_test {

using orvel_ui::windows::ShotAnnotateView;

// ---- Placing and activating --------------------------------------------

// Whether the X server has the window of `w` where Qt thinks it is.
inline bool placed_on_server(const QWidget* w) {
  xcb_connection_t* conn = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(conn)) {
    xcb_disconnect(conn);
    return false;
  }
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(conn)).data->root;
  xcb_translate_coordinates_reply_t* r = xcb_translate_coordinates_reply(
      conn, xcb_translate_coordinates(conn, static_cast<xcb_window_t>(w->window()->winId()), root, 0, 0),
      nullptr);
  const bool same = r != nullptr && QPoint(r->dst_x, r->dst_y) == w->window()->mapToGlobal(QPoint(0, 0));
  std::free(r);
  xcb_disconnect(conn);
  return same;
}

// Moves the window of `w` to `to` and waits until the server has its
// content there (the window manager may keep its frame's edge just off
// screen).
// A move made while the window manager is still placing a new window can
// be lost, so the move is asked again when it has not happened.
inline bool move_on_server(QWidget* w, QPoint to) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    w->window()->move(to);
    if (picker_test::wait_for(
            [&] {
              const QPoint at = w->window()->mapToGlobal(QPoint(0, 0));
              return at.x() >= to.x() && at.x() < to.x() + 40 && at.y() >= to.y() && at.y() < to.y() + 60 &&
                     placed_on_server(w);
            },
            std::chrono::seconds(5)))
      return true;
    w->window()->move(to + QPoint(10, 10));
    QCoreApplication::processEvents();
  }
  return false;
}

// Brings the editor's window forward with the keyboard in the editor.
inline bool activate(ShotAnnotateView* v) {
  v->window()->activateWindow();
  v->window()->raise();
  v->setFocus();
  return picker_test::wait_for(
      [&] { return QApplication::activeWindow() == v->window() && v->hasFocus() && placed_on_server(v); });
}

// An editor at the screen's top-left corner (centred on the 1200 px monitor
// the 1432 px window would start off screen), active.
inline ShotAnnotateView* place_editor(ShotAnnotateView* v) {
  if (v == nullptr) {
    ADD_FAILURE() << "no editor opened";
    return nullptr;
  }
  if (!move_on_server(v, QPoint(0, 0))) {
    ADD_FAILURE() << "the editor is not at the top-left corner: Qt has it at " << v->window()->pos().x()
                  << "," << v->window()->pos().y();
    return nullptr;
  }
  if (!activate(v)) {
    ADD_FAILURE() << "the editor did not become active: active "
                  << (QApplication::activeWindow() == v->window()) << ", focus " << v->hasFocus()
                  << ", placed " << placed_on_server(v);
    return nullptr;
  }
  return v;
}

// Whether the element `id` exists within `root` and is shown.
inline bool shown(const QWidget* root, QStringView id) {
  const QWidget* w = orvel_ui::find_element(root, id);
  return w != nullptr && w->isVisibleTo(root);
}

// ---- Pointer and keys --------------------------------------------------

// The global screen point of the normalised image point (u, w): the model
// maps image points to the canvas's pixels.
inline QPoint at(ShotAnnotateView* v, float u, float w) {
  const auto p = v->model().image_to_view(u, w);
  auto* canvas = v->findChild<QWidget*>("shot-annotate-canvas");
  return canvas->mapToGlobal(QPoint(static_cast<int>(std::lround(p.x)), static_cast<int>(std::lround(p.y))));
}

// A press at `from`, `steps` moves on the way, a release at `to`: the
// pointer comes from beside `from`, so that the canvas sees a move there,
// and the moves start once the model has the press (a drag or a pan).
inline void drag(ShotAnnotateView* v, QPoint from, QPoint to, int steps = 6) {
  const auto& m = v->model();
  picker_test::move_pointer(from.x() + 3, from.y() + 2);
  QTest::qWait(30);
  picker_test::move_pointer(from.x(), from.y());
  QTest::qWait(30);
  picker_test::press_button(1, true);
  picker_test::wait_for([&] { return m.drag.has_value() || m.pan_drag.has_value(); },
                        std::chrono::seconds(3));
  for (int i = 1; i <= steps; ++i) {
    const QPoint p = from + (to - from) * i / steps;
    picker_test::move_pointer(p.x(), p.y());
    QTest::qWait(15);
  }
  picker_test::sync_server();
  QTest::qWait(60);
  picker_test::press_button(1, false);
}

// `key` typed with the keys of `held` down (let go in reverse order).
inline void chord(std::initializer_list<const char*> held, const char* key) {
  for (const char* k : held) picker_test::key(k, true);
  picker_test::tap(key);
  for (auto it = std::rbegin(held); it != std::rend(held); ++it) picker_test::key(*it, false);
  picker_test::sync_server();
}

// Ctrl+`key`.
inline void chord(const char* key) { chord({"Control_L"}, key); }

// ---- Other X clients ---------------------------------------------------

// Runs another client to its end while our event loop keeps answering the
// X server (we may own the selection it reads), with `input` on its
// standard input; its standard output, or none when it failed or did not
// end within 20 s.
inline std::optional<QByteArray> run_client(const QString& program, const QStringList& args,
                                            const QByteArray& input = {}) {
  QProcess p;
  p.start(program, args);
  if (!input.isEmpty()) p.write(input);
  p.closeWriteChannel();
  if (!QTest::qWaitFor([&] { return p.state() == QProcess::NotRunning; }, 20000)) {
    p.kill();
    p.waitForFinished(5000);
    return std::nullopt;
  }
  if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) return std::nullopt;
  return p.readAllStandardOutput();
}

// xdotool with `args`; whether it did them.
inline bool xdotool(const QStringList& args) { return run_client("xdotool", args).has_value(); }

// `text` typed through xdotool, `delay_ms` between the keys.
inline bool type_text(const QString& text, int delay_ms = 20) {
  return xdotool({"type", "--delay", QString::number(delay_ms), text});
}

// What another client reads from the clipboard as `target` (without one,
// as text); empty when the clipboard offers nothing so.
inline QByteArray clipboard_read(const char* target = nullptr) {
  QStringList args{"-selection", "clipboard"};
  if (target != nullptr) args << "-t" << target;
  args << "-o";
  return run_client("xclip", args).value_or(QByteArray());
}

// The PNG another client reads from the clipboard, decoded; null when the
// clipboard offers none.
inline QImage clipboard_png() {
  if (!clipboard_read("TARGETS").contains("image/png")) return {};
  return QImage::fromData(clipboard_read("image/png"), "PNG").convertToFormat(QImage::Format_ARGB32);
}

// Puts `bytes` on the clipboard as `target` (without one, as text) from
// another client. xclip takes the selection in a child it forks after its
// parent ends: the bytes are ours to paste once this process's clipboard
// offers them.
inline bool put_on_clipboard(const QByteArray& bytes, const char* target = nullptr) {
  QStringList args{"-selection", "clipboard"};
  if (target != nullptr) args << "-t" << target;
  args << "-i";
  if (!run_client("xclip", args, bytes)) return false;
  return QTest::qWaitFor(
      [&] {
        const QMimeData* d = QGuiApplication::clipboard()->mimeData();
        if (d == nullptr) return false;
        return target != nullptr ? d->data(target) == bytes : d->text() == QString::fromUtf8(bytes);
      },
      20000);
}

// ---- The screen --------------------------------------------------------

// What the screen shows in `r` (global points).
inline QImage grab_screen(QRect r) {
  return QGuiApplication::primaryScreen()->grabWindow(0, r.x(), r.y(), r.width(), r.height()).toImage();
}

// What the screen shows at the global point `g`.
inline QRgb screen_pixel(QPoint g) { return grab_screen(QRect(g, QSize(1, 1))).pixel(0, 0); }

// Counts the paints of the editor's parts while a gesture or keys run.
class PaintWatch : public QObject {
 public:
  explicit PaintWatch(const QWidget* canvas) : canvas_(canvas) { qApp->installEventFilter(this); }
  ~PaintWatch() override { qApp->removeEventFilter(this); }
  int panel_paints = 0;          // the side panel and the top bar, with their children
  std::vector<QRect> canvas_at;  // each canvas paint's bounding rectangle
  // The side panel's and the top bar's paints by element, each paint's
  // bounding rectangle in the top bar's coordinates.
  std::map<QString, std::vector<QRect>> panel_at;

 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() != QEvent::Paint || !o->isWidgetType()) return false;
    const auto* w = static_cast<const QWidget*>(o);
    const QRect r = static_cast<QPaintEvent*>(e)->rect();
    if (w == canvas_) canvas_at.push_back(r);
    for (const QWidget* up = w; up; up = up->parentWidget()) {
      if (up->objectName() == u"shot-annotate-props" || up->objectName() == u"shot-annotate-top-bar") {
        ++panel_paints;
        panel_at[w->objectName()].push_back(r.translated(w->mapTo(up, QPoint(0, 0))));
        break;
      }
    }
    return false;
  }

 private:
  const QWidget* canvas_;
};

// Pixels of the canvas's picture frame that the screen shows otherwise
// than a whole paint of the canvas would: what a repaint of too small a part
// left behind. Within the rounded corners; 0 when they agree.
inline int stale_canvas_pixels(ShotAnnotateView* v, QWidget* canvas) {
  const std::optional<orvel_app::annotate::ViewRect> view_frame = v->model().image_view_rect();
  if (!view_frame) return -1;
  const QRect frame = QRectF(view_frame->x, view_frame->y, view_frame->w, view_frame->h)
                          .translated(-QPointF(canvas->mapTo(v, QPoint(0, 0))))
                          .toRect()
                          .adjusted(4, 4, -4, -4);
  const QImage whole = canvas->grab(frame).toImage().convertToFormat(QImage::Format_RGB32);
  const QImage screen = grab_screen(QRect(canvas->mapToGlobal(frame.topLeft()), frame.size()))
                            .convertToFormat(QImage::Format_RGB32);
  if (whole.size() != screen.size()) return -1;
  if (std::getenv("STALE_DUMP")) {
    whole.save("/tmp/stale_whole.png");
    screen.save("/tmp/stale_screen.png");
  }
  int differing = 0;
  for (int y = 0; y < whole.height(); ++y) {
    for (int x = 0; x < whole.width(); ++x) {
      const QRgb a = whole.pixel(x, y), b = screen.pixel(x, y);
      const int d = std::max(
          {std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
      if (d > 8) ++differing;
    }
  }
  return differing;
}

}  // namespace editor_test
