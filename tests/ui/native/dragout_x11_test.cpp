// Dragging a saved file out of the application: another client on the same
// X server takes the drop through the XDND protocol and reads what the drag
// offers as text/uri-list.
#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <QtCore/QMimeData>
#include <QtCore/QUrl>
#include <QtGui/QImage>
#include <QtWidgets/QApplication>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "support/sandbox.hpp"
#include "ui/foundation_x11_env.hpp"
#include "ui/native/window_helpers.hpp"

namespace {

using namespace std::chrono_literals;
using foundation_test::wait_for;

// A window that drags `path` out as soon as the pointer moves with the
// button held on it.
class DragSource : public QWidget {
 public:
  explicit DragSource(std::filesystem::path path) : path_(std::move(path)) {}
  bool dragged = false;

 protected:
  void mouseMoveEvent(QMouseEvent* event) override {
    if (dragged || !(event->buttons() & Qt::LeftButton)) return;
    dragged = true;
    orvel_ui::native::begin_file_drag(this, path_);
  }

 private:
  std::filesystem::path path_;
};

// Another application: a drop target window on a connection of its own
// that accepts a copy and reads the dropped URI list.
class DropTarget {
 public:
  DropTarget() : c_(xcb_connect(nullptr, nullptr)) {
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    window_ = xcb_generate_id(c_);
    const uint32_t values[] = {screen_->white_pixel,
                               XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE};
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, screen_->root, 600, 100, 300, 300, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
    const uint32_t version = 5;
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window_, atom("XdndAware"), XCB_ATOM_ATOM, 32, 1,
                        &version);
    // Placed where asked (USPosition, USSize), not where the window manager
    // would choose.
    uint32_t hints[18] = {1 | 2, 600, 100, 300, 300};
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS,
                        32, 18, hints);
    xcb_map_window(c_, window_);
    xcb_flush(c_);
  }
  ~DropTarget() {
    xcb_destroy_window(c_, window_);
    xcb_disconnect(c_);
  }

  xcb_atom_t atom(const char* name) {
    xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(
        c_, xcb_intern_atom(c_, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(r);
    return a;
  }

  void fake(uint8_t type, uint8_t detail, int x = 0, int y = 0) {
    xcb_test_fake_input(c_, type, detail, XCB_CURRENT_TIME, screen_->root, static_cast<int16_t>(x),
                        static_cast<int16_t>(y), 0);
    xcb_flush(c_);
  }

  void reply(xcb_window_t to, xcb_atom_t type, uint32_t d1, uint32_t d4) {
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = to;
    ev.type = type;
    ev.data.data32[0] = window_;
    ev.data.data32[1] = d1;
    ev.data.data32[4] = d4;
    if (type == atom("XdndFinished")) {
      ev.data.data32[2] = d4;
      ev.data.data32[4] = 0;
    }
    xcb_send_event(c_, 0, to, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ev));
    xcb_flush(c_);
  }

  // Plays the user (press on the source, move over here, release) and the
  // target's side of the protocol; returns the dropped URI list.
  std::string run(QPoint source_point) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    // Mapped and managed before anything starts.
    bool mapped = false;
    while (!mapped && std::chrono::steady_clock::now() < deadline) {
      xcb_generic_event_t* e = xcb_poll_for_event(c_);
      if (e == nullptr) {
        std::this_thread::sleep_for(5ms);
        continue;
      }
      mapped = (e->response_type & 0x7F) == XCB_MAP_NOTIFY;
      std::free(e);
    }
    // Where the window really is: the middle of it is where the drop goes.
    QPoint goal(750, 250);
    if (xcb_translate_coordinates_reply_t* t = xcb_translate_coordinates_reply(
            c_, xcb_translate_coordinates(c_, window_, screen_->root, 150, 150), nullptr)) {
      goal = QPoint(t->dst_x, t->dst_y);
      std::free(t);
    }
    fake(XCB_MOTION_NOTIFY, 0, source_point.x(), source_point.y());
    fake(XCB_BUTTON_PRESS, 1);
    const xcb_atom_t position = atom("XdndPosition"), drop = atom("XdndDrop"), status = atom("XdndStatus"),
                     copy = atom("XdndActionCopy"), selection = atom("XdndSelection"),
                     uri_list = atom("text/uri-list"), finished = atom("XdndFinished"),
                     slot = atom("GLIMARA_DROP");
    int step = 0;
    bool accepted = false, released = false;
    xcb_window_t source = XCB_WINDOW_NONE;
    std::string result;
    while (std::chrono::steady_clock::now() < deadline) {
      xcb_generic_event_t* e = xcb_poll_for_event(c_);
      if (e == nullptr) {
        // Keep the pointer moving towards the target until it is accepted,
        // then let go.
        if (!accepted) {
          step = std::min(step + 1, 40);
          const int x = source_point.x() + (goal.x() - source_point.x()) * step / 40;
          const int y = source_point.y() + (goal.y() - source_point.y()) * step / 40;
          fake(XCB_MOTION_NOTIFY, 0, x + (step % 2), y);
        } else if (!released) {
          fake(XCB_BUTTON_RELEASE, 1);
          released = true;
        }
        std::this_thread::sleep_for(10ms);
        continue;
      }
      const uint8_t kind = e->response_type & 0x7F;
      if (kind == XCB_CLIENT_MESSAGE) {
        const auto* m = reinterpret_cast<const xcb_client_message_event_t*>(e);
        if (m->type == position) {
          source = m->data.data32[0];
          reply(source, status, 1 | 2, copy);  // accept, keep sending positions
          accepted = true;
        } else if (m->type == drop) {
          source = m->data.data32[0];
          xcb_convert_selection(c_, window_, selection, uri_list, slot, m->data.data32[2]);
          xcb_flush(c_);
        }
      } else if (kind == XCB_SELECTION_NOTIFY) {
        const auto* n = reinterpret_cast<const xcb_selection_notify_event_t*>(e);
        if (n->property != XCB_ATOM_NONE) {
          xcb_get_property_reply_t* p = xcb_get_property_reply(
              c_, xcb_get_property(c_, 1, window_, slot, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 16), nullptr);
          if (p != nullptr) {
            result.assign(static_cast<const char*>(xcb_get_property_value(p)),
                          static_cast<size_t>(xcb_get_property_value_length(p)));
            std::free(p);
          }
        }
        reply(source, finished, 1, copy);
        std::free(e);
        return result;
      }
      std::free(e);
    }
    if (!released) fake(XCB_BUTTON_RELEASE, 1);
    return result;
  }

 private:
  xcb_connection_t* c_;
  xcb_screen_t* screen_;
  xcb_window_t window_;
};

class FoundationDragOut : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { foundation_test::ensure_desktop(); }
};

TEST_F(FoundationDragOut, ASavedFileIsOfferedAsAFileUri) {
  test_support::TempDir sandbox("dragout");
  const std::filesystem::path file = sandbox.path() / "Screenshot 2026-12-14 at 16.30.00.png";
  QImage shot(320, 200, QImage::Format_RGB32);
  shot.fill(QColor(40, 120, 200));
  ASSERT_TRUE(shot.save(QString::fromStdString(file.string()), "PNG"));

  const auto mime = orvel_ui::native::file_drag_mime(file);
  ASSERT_EQ(mime->urls().size(), 1);
  EXPECT_EQ(mime->urls().front().toLocalFile().toStdString(), file.string());

  DragSource source(file);
  source.setGeometry(100, 100, 200, 150);
  source.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&source));

  DropTarget target;
  std::string dropped;
  std::atomic<bool> done = false;
  std::thread user([&] {
    dropped = target.run(source.mapToGlobal(QPoint(100, 75)));
    done = true;
  });
  // The user thread gives up by itself after 30 s.
  EXPECT_TRUE(wait_for([&] { return done.load(); }, 40000));
  user.join();
  ASSERT_TRUE(source.dragged);
  const QString uri = QString::fromUtf8(dropped).trimmed();
  EXPECT_TRUE(uri.startsWith("file:///")) << dropped;
  EXPECT_EQ(QUrl(uri).toLocalFile().toStdString(), file.string());
}

}  // namespace
