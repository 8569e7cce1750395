// Scrolling captures of a real window on a private X server: the window
// shows a window-sized part of a long known picture and moves it when wheel
// events (or the "user") scroll it; the stitched result must be that picture.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/page_picture.hpp"
#include "app/scrolling/scroll_session.hpp"
#include "capture/x11/connection.hpp"
#include "support/capture_display.hpp"
#include "support/numbered_page.hpp"
#include "support/scroll_window.hpp"
#include "support/xterm_window.hpp"

namespace {

using namespace orvel_app::screenshot;
using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// Another application's process id.
constexpr int32_t kViewerPid = 0x3FFFFE00;

using page_picture::Picture;

// The test's long page: the same content for the same size.
Picture page(uint32_t w, uint32_t h) { return Picture::noise(w, h, w * 7919u + h); }

// A top-level window of "another application" (its own connection and
// event thread) that shows `picture` from a scroll offset: wheel buttons 4
// and 5 move it up and down, 6 and 7 left and right, `line` pixels a click.
class ScrollingWindow {
 public:
  ScrollingWindow(Picture picture, int16_t x, int16_t y, uint16_t w, uint16_t h, uint32_t line)
      : picture_(std::move(picture)), w_(w), h_(h), line_(line) {
    conn_ = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(conn_)) throw std::runtime_error("no X server");
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
    window_ = xcb_generate_id(conn_);
    const uint32_t values[] = {screen->black_pixel, XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_BUTTON_PRESS};
    xcb_create_window(conn_, XCB_COPY_FROM_PARENT, window_, screen->root, x, y, w, h, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
    const std::string title = "Long document";
    xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        static_cast<uint32_t>(title.size()), title.data());
    const char wm_class[] = "viewer\0Viewer";
    xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        sizeof wm_class, wm_class);
    const uint32_t pid = kViewerPid;
    xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, window_, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1,
                        &pid);
    gc_ = xcb_generate_id(conn_);
    xcb_create_gc(conn_, gc_, window_, 0, nullptr);
    depth_ = screen->root_depth;
    xcb_map_window(conn_, window_);
    xcb_flush(conn_);
    events_ = std::jthread([this](std::stop_token stop) { serve(stop); });
    // The picture is on screen before any test looks.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (draws_.load() == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(5ms);
    if (draws_.load() == 0) throw std::runtime_error("the window was never drawn");
  }
  ~ScrollingWindow() {
    events_.request_stop();
    events_.join();
    xcb_destroy_window(conn_, window_);
    xcb_flush(conn_);
    xcb_disconnect(conn_);
  }

  xcb_window_t id() const { return window_; }
  uint32_t offset_x() const { return ox_.load(); }
  uint32_t offset_y() const { return oy_.load(); }
  uint32_t wheel_clicks() const { return clicks_.load(); }
  // The user scrolls (a scroll bar drag, say): moves and redraws.
  void scroll_to(uint32_t x, uint32_t y) {
    ox_ = std::min(x, max_x());
    oy_ = std::min(y, max_y());
    std::lock_guard lock(draw_mutex_);
    draw();
  }

 private:
  uint32_t max_x() const { return picture_.width - w_; }
  uint32_t max_y() const { return picture_.height - h_; }

  xcb_atom_t atom(const char* name) {
    xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(
        conn_, xcb_intern_atom(conn_, 0, static_cast<uint16_t>(strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
    free(r);
    return a;
  }

  void serve(std::stop_token stop) {
    pollfd p{xcb_get_file_descriptor(conn_), POLLIN, 0};
    while (!stop.stop_requested()) {
      while (xcb_generic_event_t* e = xcb_poll_for_event(conn_)) {
        handle(e);
        free(e);
      }
      poll(&p, 1, 10);
    }
  }

  void handle(const xcb_generic_event_t* e) {
    const uint8_t type = e->response_type & 0x7F;
    if (type == XCB_BUTTON_PRESS) {
      const uint8_t button = reinterpret_cast<const xcb_button_press_event_t*>(e)->detail;
      ++clicks_;
      const uint32_t x = ox_.load();
      const uint32_t y = oy_.load();
      if (button == 4) oy_ = y > line_ ? y - line_ : 0;
      if (button == 5) oy_ = std::min(y + line_, max_y());
      if (button == 6) ox_ = x > line_ ? x - line_ : 0;
      if (button == 7) ox_ = std::min(x + line_, max_x());
    } else if (type != XCB_EXPOSE) {
      return;
    }
    std::lock_guard lock(draw_mutex_);
    draw();
  }

  // One PutImage: the server shows either the old or the new picture.
  void draw() {
    const Bytes pixels = picture_.crop(ox_.load(), oy_.load(), w_, h_);
    xcb_put_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, window_, gc_, w_, h_, 0, 0, 0, depth_,
                  static_cast<uint32_t>(pixels.size()), pixels.data());
    free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
    ++draws_;
  }

  Picture picture_;
  uint16_t w_;
  uint16_t h_;
  uint32_t line_;  // pixels per wheel click
  xcb_connection_t* conn_ = nullptr;
  xcb_window_t window_ = XCB_WINDOW_NONE;
  xcb_gcontext_t gc_ = 0;
  uint8_t depth_ = 24;
  std::atomic<uint32_t> ox_{0};  // the scroll offset
  std::atomic<uint32_t> oy_{0};
  std::atomic<uint32_t> clicks_{0};
  std::atomic<uint32_t> draws_{0};
  std::mutex draw_mutex_;  // the user's scrolling and the event thread both draw
  std::jthread events_;    // last: it stops before the members it uses go
};

class ScrollSessionX11Test : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test_support::private_display_for_process(); }

  std::pair<int16_t, int16_t> pointer() {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_query_pointer_reply_t* r = xcb_query_pointer_reply(c, xcb_query_pointer(c, screen->root), nullptr);
    std::pair<int16_t, int16_t> p{r ? r->root_x : -1, r ? r->root_y : -1};
    free(r);
    xcb_disconnect(c);
    return p;
  }

  uint64_t preview_generation() {
    std::lock_guard lock(preview_->mutex);
    return preview_->preview ? preview_->preview->generation : 0;
  }

  std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<orvel_app::scrolling::PreviewSlot> preview_ =
      std::make_shared<orvel_app::scrolling::PreviewSlot>();
};

// Colour bytes only: the alpha of a captured pixel says nothing.
::testing::AssertionResult same_colours(const StitchedShot& shot, const Bytes& expected, uint32_t width,
                                        uint32_t height) {
  if (shot.width != width || shot.height != height) {
    return ::testing::AssertionFailure()
           << "size " << shot.width << "x" << shot.height << ", expected " << width << "x" << height;
  }
  for (size_t i = 0; i < expected.size(); i += 4) {
    if (std::memcmp(&shot.bgra[i], &expected[i], 3) != 0) {
      const size_t pixel = i / 4;
      return ::testing::AssertionFailure()
             << "first difference at (" << pixel % width << ", " << pixel / width << ")";
    }
  }
  return ::testing::AssertionSuccess();
}

TEST_F(ScrollSessionX11Test, AutomaticRunScrollsTheWindowUnderTheAreaToItsEnd) {
  // 160 rows shown of 448; three wheel clicks of 16 rows make a 48-row step.
  ScrollingWindow window(page(240, 448), 200, 150, 240, 160, 16);
  const ScrollArea area{220, 170, 200, 120};  // inside the window, away from its edges
  auto session = ScrollCaptureSession::begin({area, stop_, preview_, 32768, false, ScrollMode::Auto});
  ASSERT_TRUE(session) << session.error().text();
  EXPECT_EQ(session->target_window(), window.id());
  EXPECT_EQ(session->target_pid(), kViewerPid);
  EXPECT_EQ(session->target_bundle(), "Viewer");
  EXPECT_EQ(pointer(), (std::pair<int16_t, int16_t>{320, 230})) << "the pointer waits on the area's centre";

  auto shot = std::move(*session).run();
  ASSERT_TRUE(shot) << shot.error().text();
  EXPECT_EQ(window.offset_y(), 288u) << "scrolled to the end";
  EXPECT_TRUE(shot->grew);
  EXPECT_FALSE(shot->full);
  // The area's columns of the picture, from the area's first row to the
  // bottom of the picture less the window's margin under the area.
  const Picture whole = page(240, 448);
  EXPECT_TRUE(same_colours(*shot, whole.crop(20, 20, 200, 288 + 120), 200, 408));
  std::lock_guard lock(preview_->mutex);
  ASSERT_TRUE(preview_->preview);
  EXPECT_GT(preview_->preview->generation, 1u);
}

TEST_F(ScrollSessionX11Test, HorizontalRunStitchesColumnsAndComesBackUpright) {
  ScrollingWindow window(page(400, 120), 100, 100, 160, 120, 16);
  const ScrollArea area{100, 100, 160, 120};
  auto session = ScrollCaptureSession::begin({area, stop_, preview_, 32768, true, ScrollMode::Auto});
  ASSERT_TRUE(session) << session.error().text();
  auto shot = std::move(*session).run();
  ASSERT_TRUE(shot) << shot.error().text();
  EXPECT_EQ(window.offset_x(), 240u);
  EXPECT_EQ(window.offset_y(), 0u) << "only the sideways wheel was used";
  EXPECT_TRUE(same_colours(*shot, page(400, 120).crop(0, 0, 400, 120), 400, 120));
}

TEST_F(ScrollSessionX11Test, StopFromTheUiEndsAnAutomaticRunWithWhatItHas) {
  ScrollingWindow window(page(200, 20000), 300, 200, 200, 150, 16);
  auto session =
      ScrollCaptureSession::begin({{300, 200, 200, 150}, stop_, preview_, 32768, false, ScrollMode::Auto});
  ASSERT_TRUE(session) << session.error().text();
  std::jthread ui([this, &window](std::stop_token) {
    // The user stops once the page has moved a few steps, however slowly a
    // loaded machine scrolls it.
    for (int i = 0; i < 3000 && window.offset_y() < 300; ++i) std::this_thread::sleep_for(10ms);
    stop_->store(true);
  });
  auto shot = std::move(*session).run();
  ASSERT_TRUE(shot) << shot.error().text();
  EXPECT_TRUE(shot->grew);
  EXPECT_LT(window.offset_y(), 20000u - 150u) << "stopped long before the end";
  // Whatever length it reached, the image is the top of the picture, and
  // the window scrolled at most one step past it (a step stopped while settling).
  EXPECT_TRUE(same_colours(*shot, page(200, 20000).crop(0, 0, 200, shot->height), 200, shot->height));
  EXPECT_GE(window.offset_y() + 150, shot->height);
  EXPECT_LE(window.offset_y() + 150, shot->height + 48);
}

TEST_F(ScrollSessionX11Test, ManualRunFollowsTheUserUntilDone) {
  ScrollingWindow window(page(180, 600), 400, 100, 180, 140, 16);
  auto session =
      ScrollCaptureSession::begin({{400, 100, 180, 140}, stop_, preview_, 32768, false, ScrollMode::Manual});
  ASSERT_TRUE(session) << session.error().text();
  // The user drags the scroll bar by 30 rows, watches the preview catch up,
  // drags again, and presses Done at the end.
  std::jthread user([&](std::stop_token) {
    for (uint32_t y = 30; y <= 240; y += 30) {
      const uint64_t seen = preview_generation();
      window.scroll_to(0, y);
      const auto deadline = std::chrono::steady_clock::now() + 5s;
      while (preview_generation() == seen && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
      }
    }
    stop_->store(true);
  });
  auto shot = std::move(*session).run();
  ASSERT_TRUE(shot) << shot.error().text();
  EXPECT_EQ(window.wheel_clicks(), 0u) << "a manual session posts no wheel events";
  EXPECT_EQ(preview_generation(), 9u) << "the first frame and eight appends";
  EXPECT_TRUE(same_colours(*shot, page(180, 600).crop(0, 0, 180, 380), 180, 380));
}

// Pages of 16-row lines, each carrying its number in pixels, in a window
// that moves 16 rows a wheel click: three clicks a step, as a terminal. The
// area starts 16 columns into the page, so the overlap search's sampled
// columns never see the numbers: to it the lines of the repeated page all
// look alike. Read back line by line, every line must be there once and in
// order, or the run must say where it stopped.
TEST_F(ScrollSessionX11Test, EveryNumberedLineComesOutOnceInOrderOrTheRunSaysItStoppedEarly) {
  using test_support::NumberedPage;
  for (auto text : {NumberedPage::Text::Repeated, NumberedPage::Text::Varied}) {
    const char* name = text == NumberedPage::Text::Repeated ? "repeated" : "varied";
    // 401 lines: the last step moves the page 12 rows, too few to append
    // on its own.
    const NumberedPage page(320, 401, 16, text);
    test_support::ScrollWindow window(page.bgra(), page.width(), page.rows(), 200, 100, 500, 16, 0,
                                      kViewerPid);
    const auto [wx, wy] = window.origin();
    const ScrollArea area{wx + 16, wy + 8, 288, 480};
    auto session = ScrollCaptureSession::begin({area, stop_, preview_, 32768, false, ScrollMode::Auto});
    ASSERT_TRUE(session) << session.error().text();
    auto shot = std::move(*session).run();
    ASSERT_TRUE(shot) << shot.error().text();
    const auto reading =
        NumberedPage::read(NumberedPage::read_rows(shot->bgra, shot->width, shot->height, -16), 16);
    std::printf("%s page: %u of %u lines (%s), %ux%u, stopped early: %s\n", name, reading.distinct,
                page.lines(), reading.text().c_str(), shot->width, shot->height,
                shot->stopped_early ? "yes" : "no");
    EXPECT_TRUE(reading.exact()) << name << ": " << reading.text();
    EXPECT_EQ(reading.first, 0) << name;
    if (!shot->stopped_early) {
      EXPECT_EQ(window.offset(), window.max_offset()) << name;
      EXPECT_EQ(reading.last, 400) << name;
      EXPECT_EQ(shot->height, window.max_offset() + 480) << name;
    }
  }
}

}  // namespace

// ---- a real terminal, one line a wheel notch ---------------------------------------------

// Numbered lines of one repeated message, as a log shows them, and a table
// whose rows differ only in their numbers.
const std::string kLogLines =
    "i=1; while [ $i -le 70 ]; do printf '%04d  GET /api/items 200 OK\\n' $i; i=$((i+1)); done";
const std::string kTableRows =
    "i=1; while [ $i -le 70 ]; do printf '| %3d | item  | %5d | ok |\\n' $i $((i*10)); i=$((i+1)); done";

// The first row of `next` that `last` did not show, when `next` is `last`
// moved up by whole rows: the rows they share are equal byte for byte.
std::optional<uint32_t> shift_between(const Bytes& last, const Bytes& next, uint32_t width, uint32_t height) {
  const size_t stride = size_t{width} * 4;
  for (uint32_t s = 1; s < height; ++s) {
    if (std::memcmp(last.data() + s * stride, next.data(), (height - s) * stride) == 0) return height - s;
  }
  return std::nullopt;
}

// Scrolls the terminal one notch at a time and keeps what each notch showed
// new: the page as the user saw it, row by row.
struct Walk {
  Bytes page;            // the area's first frame and every row each notch brought in
  uint32_t rows = 0;     // rows of page
  uint32_t notches = 0;  // notches that moved the view
};

Walk walk_down(const test_support::XtermWindow& term, const ScrollArea& area, uint32_t notches,
               const std::function<void()>& after_each = {}) {
  const auto x = static_cast<int16_t>(area.x), y = static_cast<int16_t>(area.y);
  const auto w = static_cast<uint16_t>(area.width), h = static_cast<uint16_t>(area.height);
  const auto cx = static_cast<int16_t>(area.x + area.width / 2),
             cy = static_cast<int16_t>(area.y + area.height / 2);
  Walk walk;
  Bytes last = term.settled(x, y, w, h);
  walk.page = last;
  walk.rows = area.height;
  for (uint32_t i = 0; i < notches; ++i) {
    term.notch(cx, cy, true);
    if (!term.wait_changed(x, y, w, h, last, 3s)) break;  // the end of the scroll-back
    Bytes now = term.settled(x, y, w, h);
    const auto first_new = shift_between(last, now, area.width, area.height);
    if (!first_new) {
      ADD_FAILURE() << "notch " << i << " did not move the terminal by whole rows";
      break;
    }
    walk.page.insert(walk.page.end(), now.begin() + size_t{*first_new} * area.width * 4, now.end());
    walk.rows += area.height - *first_new;
    ++walk.notches;
    last = std::move(now);
    if (after_each) after_each();
  }
  return walk;
}

// A user scrolls a terminal one wheel notch (one line) at a time and
// presses Done; the same terminal scrolled by the run itself: at every width
// and height, every line comes out once.
TEST_F(ScrollSessionX11Test, ATerminalScrolledOneLineANotchKeepsEveryLine) {
  struct Case {
    uint32_t width;
    uint32_t lines;  // terminal rows the area spans
    const std::string* text;
  };
  const Case cases[] = {{370, 10, &kLogLines}, {560, 10, &kLogLines}, {200, 12, &kLogLines},
                        {1000, 6, &kLogLines}, {560, 30, &kLogLines}, {560, 10, &kTableRows}};
  for (const Case& c : cases) {
    for (ScrollMode mode : {ScrollMode::Manual, ScrollMode::Auto}) {
      SCOPED_TRACE(testing::Message()
                   << c.width << " px wide, " << c.lines << " lines, "
                   << (c.text == &kLogLines ? "log" : "table") << ", " << scroll_mode_word(mode));
      test_support::XtermWindow term(130, c.lines + 4, *c.text, 40, 40);
      const auto box = term.box();
      // Whole lines are not needed: the area starts mid-line and ends where it ends.
      const uint32_t line = box.height / (c.lines + 4);
      const ScrollArea area{box.x + 3, box.y + static_cast<int32_t>(line + line / 3), c.width,
                            c.lines * line};
      ASSERT_LE(area.x + area.width, uint32_t(box.x) + box.width);
      term.to_top(static_cast<int16_t>(area.x + 10), static_cast<int16_t>(area.y + 10), 200);
      stop_->store(false);
      if (mode == ScrollMode::Auto) {
        // What the page is, one notch at a time, before the run scrolls it.
        const Walk expected = walk_down(term, area, 200);
        ASSERT_GT(expected.notches, 30u);
        term.to_top(static_cast<int16_t>(area.x + 10), static_cast<int16_t>(area.y + 10), 200);
        term.settled(static_cast<int16_t>(area.x), static_cast<int16_t>(area.y), uint16_t(area.width),
                     uint16_t(area.height));
        auto session = ScrollCaptureSession::begin({area, stop_, preview_, 32768, false, mode});
        ASSERT_TRUE(session) << session.error().text();
        auto shot = std::move(*session).run();
        ASSERT_TRUE(shot) << shot.error().text();
        EXPECT_FALSE(shot->stopped_early);
        EXPECT_TRUE(same_colours(*shot, expected.page, area.width, expected.rows));
        continue;
      }
      term.settled(static_cast<int16_t>(area.x), static_cast<int16_t>(area.y), uint16_t(area.width),
                   uint16_t(area.height));
      auto session = ScrollCaptureSession::begin({area, stop_, preview_, 32768, false, mode});
      ASSERT_TRUE(session) << session.error().text();
      Walk seen;
      std::jthread user([&](std::stop_token) {
        seen = walk_down(term, area, 30);
        stop_->store(true);
      });
      auto shot = std::move(*session).run();
      user.join();
      ASSERT_TRUE(shot) << shot.error().text();
      ASSERT_EQ(seen.notches, 30u);
      EXPECT_FALSE(shot->stopped_early);
      EXPECT_TRUE(same_colours(*shot, seen.page, area.width, seen.rows));
    }
  }
}
