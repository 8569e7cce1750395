// Scroll driving against real windows on a private X server: wheel steps
// and clicks are counted by the windows that receive them. Also the element
// chain's geometry rules, and the chain without an accessibility bus.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QtGui/QAccessible>
#include <QtGui/QGuiApplication>
#include <QtGui/QRasterWindow>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture/atspi/element_chain.hpp"
#include "capture/scroll_driver.hpp"
#include "support/x11_stacking.hpp"
#include "x11_fixture.hpp"

extern char** environ;

namespace {

using glimara_test::kOtherPid;
using glimara_test::NewWindow;
using glimara_test::X11Test;
using orvel_capture::ElementChain;
using orvel_capture::ScrollTarget;
using orvel_capture::WindowBounds;

constexpr int32_t kSecondPid = kOtherPid + 1;

// One pointer button event a window received.
struct ButtonEvent {
  xcb_window_t window;
  uint8_t button;
  bool press;
  bool synthetic;  // sent with SendEvent rather than by the server
  int16_t x, y;    // in the window
  friend bool operator==(const ButtonEvent&, const ButtonEvent&) = default;
};

class ScrollDriverTest : public X11Test {
 protected:
  void SetUp() override {
    X11Test::SetUp();
    orvel_capture::forget_scroll_zorder();
  }
  void TearDown() override {
    orvel_capture::set_main_thread_poster(nullptr);
    X11Test::TearDown();
  }

  // A window of another application that reports the button events it gets.
  xcb_window_t counting_window(NewWindow w) {
    const xcb_window_t id = create_window(w);
    const uint32_t mask = XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE;
    xcb_change_window_attributes(conn(), id, XCB_CW_EVENT_MASK, &mask);
    sync();
    return id;
  }

  // The button events received since the last call, in order.
  std::vector<ButtonEvent> button_events() {
    sync();
    std::vector<ButtonEvent> result;
    while (xcb_generic_event_t* e = xcb_poll_for_event(conn())) {
      const uint8_t type = e->response_type & 0x7F;
      if (type == XCB_BUTTON_PRESS || type == XCB_BUTTON_RELEASE) {
        const auto* b = reinterpret_cast<xcb_button_press_event_t*>(e);
        result.push_back({b->event, b->detail, type == XCB_BUTTON_PRESS, (e->response_type & 0x80) != 0,
                          b->event_x, b->event_y});
      } else if (type == XCB_CLIENT_MESSAGE) {
        client_messages_.push_back(*reinterpret_cast<xcb_client_message_event_t*>(e));
      }
      std::free(e);
    }
    return result;
  }

  std::pair<int16_t, int16_t> pointer() {
    xcb_query_pointer_reply_t* r =
        xcb_query_pointer_reply(conn(), xcb_query_pointer(conn(), root()), nullptr);
    const std::pair<int16_t, int16_t> p{r->root_x, r->root_y};
    std::free(r);
    return p;
  }
  std::vector<xcb_window_t> stacking() { return test_support::stacking(conn(), root()); }
  bool above(xcb_window_t upper, xcb_window_t lower) {
    const auto order = stacking();
    return std::find(order.begin(), order.end(), upper) > std::find(order.begin(), order.end(), lower);
  }
  xcb_window_t focus() {
    xcb_get_input_focus_reply_t* r = xcb_get_input_focus_reply(conn(), xcb_get_input_focus(conn()), nullptr);
    const xcb_window_t f = r->focus;
    std::free(r);
    return f;
  }
  // Whether the server gives the pointer at (x, y) to `w` (input shapes count).
  bool takes_pointer(xcb_window_t w, int16_t x, int16_t y) {
    warp_pointer(x, y);
    xcb_query_pointer_reply_t* r =
        xcb_query_pointer_reply(conn(), xcb_query_pointer(conn(), root()), nullptr);
    const bool hit = r && r->child == w;
    std::free(r);
    return hit;
  }

  std::vector<xcb_client_message_event_t> client_messages_;  // collected by button_events
};

TEST_F(ScrollDriverTest, WheelStepsGoToTheWindowUnderThePointerOneClickPerLine) {
  const xcb_window_t target =
      counting_window({.x = 100, .y = 100, .width = 400, .height = 300, .title = "Doc", .pid = kOtherPid});
  warp_pointer(200, 200);
  struct Case {
    int32_t lines;
    uint32_t repeat;
    bool reverse;
    bool horizontal;
    uint8_t button;
    size_t clicks;
  };
  const Case cases[] = {
      {1, 3, true, false, 5, 3},    // the scrolling capture's step: towards the end
      {3, 2, true, false, 5, 6},    // lines times repeats
      {1, 1, false, false, 4, 1},   // towards the start
      {-2, 1, false, false, 4, 2},  // the direction comes from `reverse` alone
      {2, 3, false, true, 6, 6},    // sideways, towards the start
      {1, 1, true, true, 7, 1},    {0, 0, true, false, 5, 1},  // nothing asked still posts one line
  };
  for (const Case& c : cases) {
    orvel_capture::post_scroll_lines(c.lines, c.repeat, c.reverse, c.horizontal);
    std::vector<ButtonEvent> expected;
    for (size_t i = 0; i < c.clicks; ++i) {
      expected.push_back({target, c.button, true, false, 100, 100});
      expected.push_back({target, c.button, false, false, 100, 100});
    }
    EXPECT_EQ(button_events(), expected) << c.lines << " lines, " << c.repeat << " repeats";
  }
  EXPECT_EQ(orvel_capture::overlay_passthrough_depth(), 0);
}

TEST_F(ScrollDriverTest, WheelStepsPassThroughTheOwnOverlays) {
  const xcb_window_t target =
      counting_window({.x = 0, .y = 0, .width = 600, .height = 400, .title = "Doc", .pid = kOtherPid});
  const xcb_window_t overlay = counting_window(
      {.x = 0, .y = 0, .width = 800, .height = 600, .title = "Orvel Overlay", .pid = getpid()});
  ASSERT_TRUE(takes_pointer(overlay, 300, 200));

  orvel_capture::post_scroll_lines(1, 2, true, false);
  const std::vector<ButtonEvent> expected = {{target, 5, true, false, 300, 200},
                                             {target, 5, false, false, 300, 200},
                                             {target, 5, true, false, 300, 200},
                                             {target, 5, false, false, 300, 200}};
  EXPECT_EQ(button_events(), expected);
  EXPECT_TRUE(takes_pointer(overlay, 300, 200)) << "the overlay takes the pointer again afterwards";
}

TEST_F(ScrollDriverTest, PassThroughIsCountedAndAppliedOnTheMainThread) {
  const xcb_window_t overlay =
      create_window({.x = 0, .y = 0, .width = 300, .height = 300, .title = "Orvel Overlay", .pid = getpid()});
  EXPECT_EQ(orvel_capture::overlay_passthrough_depth(), 0);

  // On the main thread the change applies at once; nested passes keep it.
  orvel_capture::begin_overlay_passthrough();
  orvel_capture::begin_overlay_passthrough();
  EXPECT_EQ(orvel_capture::overlay_passthrough_depth(), 2);
  EXPECT_FALSE(takes_pointer(overlay, 100, 100));
  orvel_capture::end_overlay_passthrough();
  EXPECT_FALSE(takes_pointer(overlay, 100, 100)) << "one pass is still running";
  orvel_capture::end_overlay_passthrough();
  EXPECT_TRUE(takes_pointer(overlay, 100, 100));

  // Elsewhere without a poster, only the depth changes.
  std::thread([] { orvel_capture::begin_overlay_passthrough(); }).join();
  EXPECT_EQ(orvel_capture::overlay_passthrough_depth(), 1);
  EXPECT_TRUE(takes_pointer(overlay, 100, 100));
  std::thread([] { orvel_capture::end_overlay_passthrough(); }).join();

  // With a poster the change is queued for the main thread; a worker that
  // starts the first pass waits for it to be applied.
  std::mutex mutex;
  std::deque<std::function<void()>> queue;
  orvel_capture::set_main_thread_poster([&](std::function<void()> task) {
    std::lock_guard lock(mutex);
    queue.push_back(std::move(task));
  });
  auto run_queue = [&] {
    std::deque<std::function<void()>> tasks;
    {
      std::lock_guard lock(mutex);
      tasks.swap(queue);
    }
    for (auto& t : tasks) t();
    return tasks.size();
  };
  const auto started = std::chrono::steady_clock::now();
  std::thread([] { orvel_capture::begin_overlay_passthrough(); }).join();
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(16));
  EXPECT_TRUE(takes_pointer(overlay, 100, 100)) << "not before the main thread runs the change";
  EXPECT_EQ(run_queue(), 1u);
  EXPECT_FALSE(takes_pointer(overlay, 100, 100));

  // A second worker pass overlapping the first; the overlay stays
  // transparent until the last one ends.
  std::thread([] { orvel_capture::begin_overlay_passthrough(); }).join();
  std::thread([] { orvel_capture::end_overlay_passthrough(); }).join();
  run_queue();
  EXPECT_FALSE(takes_pointer(overlay, 100, 100));
  std::thread([] { orvel_capture::end_overlay_passthrough(); }).join();
  EXPECT_EQ(orvel_capture::overlay_passthrough_depth(), 0);
  run_queue();
  EXPECT_TRUE(takes_pointer(overlay, 100, 100));
}

TEST_F(ScrollDriverTest, FocusRaisesAndFocusesTheWindowAtThePoint) {
  const xcb_window_t under = create_window({.x = 100,
                                            .y = 100,
                                            .width = 400,
                                            .height = 300,
                                            .title = "Under",
                                            .wm_class = "Viewer",
                                            .pid = kOtherPid});
  const xcb_window_t over = create_window({.x = 300,
                                           .y = 200,
                                           .width = 400,
                                           .height = 300,
                                           .title = "Over",
                                           .wm_class = "Editor",
                                           .pid = kSecondPid});
  const xcb_window_t own = create_window({.x = 600, .y = 600, .width = 200, .height = 200, .pid = getpid()});
  warp_pointer(10, 10);
  ASSERT_TRUE(above(over, under));

  const auto target = orvel_capture::focus_scroll_target(std::nullopt, 150, 150, false);
  ASSERT_TRUE(target);
  EXPECT_EQ(*target, (ScrollTarget{under, kOtherPid, WindowBounds{100, 100, 400, 300}}));
  EXPECT_TRUE(above(under, over));
  EXPECT_EQ(focus(), under);
  EXPECT_EQ(orvel_capture::last_scroll_target_pid(), kOtherPid);
  EXPECT_EQ(pointer(), (std::pair<int16_t, int16_t>{10, 10})) << "no click, no pointer move";

  // A known target is used as given.
  const ScrollTarget known{over, kSecondPid, WindowBounds{300, 200, 400, 300}};
  EXPECT_EQ(orvel_capture::focus_scroll_target(known, 150, 150, false), known);
  EXPECT_TRUE(above(over, under));
  EXPECT_EQ(focus(), over);
  EXPECT_EQ(orvel_capture::last_scroll_target_pid(), kSecondPid);

  // Nothing of another application at the point: no target, and the
  // application's own windows never are one.
  const auto order = stacking();
  EXPECT_FALSE(orvel_capture::focus_scroll_target(std::nullopt, 1500, 900, false));
  EXPECT_FALSE(orvel_capture::focus_scroll_target(std::nullopt, 650, 650, false));
  EXPECT_EQ(stacking(), order) << "nothing was raised";
  (void)own;
}

TEST_F(ScrollDriverTest, FocusAsksTheWindowManagerToActivateTheWindow) {
  const xcb_window_t back = create_window({.x = 0, .y = 0, .width = 500, .height = 500, .pid = kOtherPid});
  const xcb_window_t front = create_window({.x = 0, .y = 0, .width = 500, .height = 500, .pid = kSecondPid});
  fake_window_manager({back, front});
  // Play the window manager: requests to restack and activate come to us.
  const uint32_t redirect = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT;
  xcb_change_window_attributes(conn(), root(), XCB_CW_EVENT_MASK, &redirect);
  sync();

  const ScrollTarget known{back, kOtherPid, WindowBounds{0, 0, 500, 500}};
  orvel_capture::focus_scroll_target(known, 100, 100, false);
  button_events();
  const uint32_t none = 0;
  xcb_change_window_attributes(conn(), root(), XCB_CW_EVENT_MASK, &none);
  sync();

  const xcb_atom_t active = atom("_NET_ACTIVE_WINDOW");
  bool asked = false;
  for (const xcb_client_message_event_t& m : client_messages_) {
    if (m.type == active && m.window == back && m.data.data32[0] == 2) asked = true;
    EXPECT_NE(m.window, front);
  }
  EXPECT_TRUE(asked);
}

TEST_F(ScrollDriverTest, ClickGoesToTheTargetAtThePoint) {
  const xcb_window_t target = counting_window(
      {.x = 100, .y = 100, .width = 400, .height = 300, .wm_class = "Browser", .pid = kOtherPid});
  warp_pointer(5, 5);
  const auto result = orvel_capture::focus_scroll_target(std::nullopt, 250, 180, true);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->window_id, target);
  EXPECT_EQ(pointer(), (std::pair<int16_t, int16_t>{250, 180}));
  const std::vector<ButtonEvent> expected = {{target, 1, true, false, 150, 80},
                                             {target, 1, false, false, 150, 80}};
  EXPECT_EQ(button_events(), expected);
  EXPECT_EQ(orvel_capture::overlay_passthrough_depth(), 0);
}

TEST_F(ScrollDriverTest, ClickForACoveredTargetIsSentToItsWindow) {
  const xcb_window_t target = counting_window(
      {.x = 100, .y = 100, .width = 400, .height = 300, .wm_class = "Browser", .pid = kOtherPid});
  const xcb_window_t cover = counting_window(
      {.x = 200, .y = 150, .width = 400, .height = 300, .wm_class = "Chat", .pid = kSecondPid});
  // The window manager keeps the cover in front whatever we ask.
  fake_window_manager({target, cover});

  const ScrollTarget known{target, kOtherPid, WindowBounds{100, 100, 400, 300}};
  orvel_capture::focus_scroll_target(known, 250, 180, true);
  const std::vector<ButtonEvent> expected = {{target, 1, true, true, 150, 80},
                                             {target, 1, false, true, 150, 80}};
  EXPECT_EQ(button_events(), expected) << "nothing reaches the cover";
  EXPECT_EQ(pointer(), (std::pair<int16_t, int16_t>{250, 180}));
}

TEST_F(ScrollDriverTest, OfficeDocumentsAndEmptySpotsGetThePointerButNoClick) {
  const xcb_window_t sheet = counting_window({.x = 100,
                                              .y = 100,
                                              .width = 400,
                                              .height = 300,
                                              .wm_instance = "libreoffice",
                                              .wm_class = "libreoffice-calc",
                                              .pid = kOtherPid});
  const xcb_window_t own =
      counting_window({.x = 800, .y = 100, .width = 300, .height = 300, .pid = getpid()});
  warp_pointer(5, 5);
  const auto result = orvel_capture::focus_scroll_target(std::nullopt, 200, 200, true);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->window_id, sheet);
  EXPECT_EQ(pointer(), (std::pair<int16_t, int16_t>{200, 200}));

  EXPECT_FALSE(orvel_capture::focus_scroll_target(std::nullopt, 1500, 900, true));
  EXPECT_EQ(pointer(), (std::pair<int16_t, int16_t>{1500, 900}));
  EXPECT_FALSE(orvel_capture::focus_scroll_target(std::nullopt, 900, 200, true));
  EXPECT_EQ(pointer(), (std::pair<int16_t, int16_t>{900, 200}));
  EXPECT_TRUE(button_events().empty());
  (void)own;
}

TEST_F(ScrollDriverTest, RememberedOrderWinsOverTheCurrentOne) {
  const xcb_window_t first =
      create_window({.x = 100, .y = 100, .width = 400, .height = 300, .pid = kOtherPid});
  orvel_capture::remember_scroll_zorder();
  // Something new covers the point afterwards (as the flows' own windows would).
  const xcb_window_t later =
      create_window({.x = 50, .y = 50, .width = 600, .height = 500, .pid = kSecondPid});

  auto target_at = [](double x, double y) {
    const auto t = orvel_capture::focus_scroll_target(std::nullopt, x, y, false);
    return t ? t->window_id : 0;
  };
  EXPECT_EQ(target_at(200, 200), first);
  // Points the remembered windows do not cover fall back to the current order.
  EXPECT_EQ(target_at(60, 60), later);

  orvel_capture::remember_scroll_zorder_if_empty();  // keeps the older order
  EXPECT_EQ(target_at(200, 200), first);

  // Focusing raised the target; put the later window back in front.
  orvel_capture::forget_scroll_zorder();
  raise(later);
  EXPECT_EQ(target_at(200, 200), later);
  orvel_capture::remember_scroll_zorder_if_empty();
  raise(first);
  EXPECT_EQ(target_at(200, 200), later) << "the order from the moment it was remembered";
  raise(first);
  orvel_capture::remember_scroll_zorder();
  EXPECT_EQ(target_at(200, 200), first);
}

TEST(DocumentScrollFamily, RecognisesOfficeSuitesByWindowClass) {
  struct Case {
    const char* id;
    bool office;
  };
  const Case cases[] = {
      {"libreoffice-calc", true},
      {"libreoffice-writer", true},
      {"LibreOffice-Impress", true},
      {"  libreoffice  ", true},
      {"Soffice", true},
      {"openoffice 4.1.14", true},
      {"DesktopEditors", true},
      {"wps", true},
      {"Et", true},
      {"wpp", true},
      {"cn.wpsoffice.reader", true},
      {"my-WPSOffice-build", true},
      {"", false},
      {"   ", false},
      {"firefox", false},
      {"wpsx", false},
      {"etc", false},
      {"org.gnome.TextEditor", false},
  };
  for (const Case& c : cases) EXPECT_EQ(orvel_capture::is_document_scroll_family(c.id), c.office) << c.id;
}

// The element chain's geometry, on frames as applications report them.
namespace chain = orvel_capture::element_chain;

TEST(ElementChainGeometry, FramesArePlacedByTheFirstReadingThatHoldsThePoint) {
  const double h = 1000;
  const WindowBounds window{200, 100, 600, 500};
  struct Case {
    WindowBounds frame;
    bool flipped;
    double px, py;
    WindowBounds placed;
  };
  const Case cases[] = {
      // Top-left screen coordinates, as reported.
      {{250, 150, 100, 40}, false, 260, 160, {250, 150, 100, 40}},
      // Bottom-left coordinates read in a top-left window: mirrored.
      {{250, 810, 100, 40}, false, 260, 160, {250, 150, 100, 40}},
      // The window reads bottom-up: mirrored first.
      {{250, 810, 100, 40}, true, 260, 160, {250, 150, 100, 40}},
      // Relative to the window.
      {{50, 50, 100, 40}, false, 260, 160, {250, 150, 100, 40}},
      // Relative and bottom-up.
      {{50, 910, 100, 40}, false, 260, 160, {250, 150, 100, 40}},
      // No reading holds the point: as reported (mirrored for a flipped window).
      {{0, 0, 10, 10}, false, 260, 160, {0, 0, 10, 10}},
      {{0, 0, 10, 10}, true, 260, 160, {0, 990, 10, 10}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(chain::place_frame(c.frame, window, c.flipped, h, c.px, c.py), c.placed)
        << c.frame.x << "," << c.frame.y;
  }
  // Relative readings only count for a window away from the origin.
  const WindowBounds at_origin{0.4, 0, 600, 500};
  EXPECT_FALSE(chain::any_placement_contains({50, 50, 100, 40}, at_origin, false, h, 260, 160));
  EXPECT_TRUE(chain::any_placement_contains({50, 50, 100, 40}, window, false, h, 260, 160));
}

TEST(ElementChainGeometry, WindowFramesMatchEitherWayUp) {
  const double h = 1000;
  const WindowBounds window{200, 100, 600, 500};
  EXPECT_EQ(chain::window_match_score({200, 100, 600, 500}, window, h), 0);
  EXPECT_EQ(chain::window_match_score({210, 120, 600, 530}, window, h), 10 + 20 + 30);
  EXPECT_EQ(chain::window_match_score({200, 400, 600, 500}, window, h), 0) << "bottom-left reading";
  EXPECT_FALSE(chain::frame_looks_flipped({200, 100, 600, 500}, window, h));
  EXPECT_TRUE(chain::frame_looks_flipped({200, 400, 600, 500}, window, h));
  // Within 2 points either way stays top-left.
  EXPECT_FALSE(chain::frame_looks_flipped({200, 101, 600, 500}, WindowBounds{200, 100, 600, 800}, 1000.5));
}

TEST(ElementChainGeometry, FilterKeepsWhatAUserWouldSelect) {
  using chain::PlacedElement;
  using chain::Role;
  const WindowBounds window{0, 0, 1000, 800};
  const PlacedElement button{{10.4, 20.5, 80.2, 24.6}, Role::kOther};
  const PlacedElement icon{{12, 22, 4, 4}, Role::kOther};
  const PlacedElement same_as_button{{11, 21, 81, 25}, Role::kOther};
  const PlacedElement toolbar{{0, 0, 1000, 760}, Role::kOther};  // 95% of the window
  const PlacedElement panel{{0, 0, 500, 400}, Role::kOther};
  const PlacedElement splitter{{500, 0, 4, 800}, Role::kNoise};
  const PlacedElement frame{{0, 0, 1000, 800}, Role::kWindow};
  const PlacedElement menu_bar{{0, 0, 1000, 30}, Role::kMenuBar};
  const PlacedElement outside{{-5, -5, 2000, 2000}, Role::kOther};

  struct Case {
    std::vector<PlacedElement> chain;
    std::optional<ElementChain> expected;
  };
  const Case cases[] = {
      {{button, panel, frame, outside}, ElementChain{{{10, 21, 80, 25}, {0, 0, 500, 400}}, 0}},
      {{icon, button, toolbar, panel, frame},
       ElementChain{{{12, 22, 4, 4}, {10, 21, 80, 25}, {0, 0, 500, 400}}, 1}},
      {{button, same_as_button, splitter, panel}, ElementChain{{{10, 21, 80, 25}, {0, 0, 500, 400}}, 0}},
      {{icon, menu_bar, panel}, ElementChain{{{12, 22, 4, 4}}, 0}},
      {{icon}, ElementChain{{{12, 22, 4, 4}}, 0}},
      {{PlacedElement{{1, 1, 0.2, 0.4}, Role::kOther}}, ElementChain{{{1, 1, 2, 2}}, 0}},
      {{toolbar, frame}, std::nullopt},
      {{frame, button}, std::nullopt},
      {{}, std::nullopt},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(chain::filter_chain(cases[i].chain, window), cases[i].expected) << "case " << i;
  }
  // A window of no area keeps elements of any size.
  EXPECT_EQ(chain::filter_chain({toolbar}, WindowBounds{0, 0, -5, 800}),
            (ElementChain{{{0, 0, 1000, 760}}, 0}));
}

TEST_F(ScrollDriverTest, ElementChainIsEmptyAndQuickWithoutAnAccessibilityBus) {
  unsetenv("AT_SPI_BUS_ADDRESS");
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  unsetenv("XDG_RUNTIME_DIR");
  const xcb_window_t w = create_window({.x = 100, .y = 100, .width = 400, .height = 300, .pid = kOtherPid});
  const WindowBounds frame{100, 100, 400, 300};

  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(orvel_capture::ui_element_chain_at(kOtherPid, w, frame, 200, 200));
  EXPECT_FALSE(orvel_capture::ui_element_chain_at(kOtherPid, w, frame, 200, 200)) << "asked again";
  EXPECT_FALSE(orvel_capture::ui_element_chain_at(0, w, frame, 200, 200));
  EXPECT_FALSE(orvel_capture::ui_element_chain_at(kOtherPid, w, frame, 50, 200));
  // Not a speed check: without a bus nothing may be started or waited for.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
}

// A real chain: this test binary started again as a small Qt application
// whose window has a panel holding a button, read over a private session
// bus and the accessibility bus that it brings up.

constexpr char kHelperVariable[] = "GLIMARA_ATSPI_HELPER";

// One element of the helper's window; geometry relative to the window.
class FakeElement : public QAccessibleInterface {
 public:
  FakeElement(QWindow* window, FakeElement* parent, QRect local, QAccessible::Role role, QString name)
      : window_(window), parent_(parent), local_(local), role_(role), name_(std::move(name)) {
    if (parent_ != nullptr) parent_->children_.push_back(this);
  }
  bool isValid() const override { return true; }
  QObject* object() const override { return parent_ == nullptr ? window_ : nullptr; }
  QWindow* window() const override { return window_; }
  QAccessibleInterface* childAt(int x, int y) const override {
    for (FakeElement* c : children_) {
      if (c->rect().contains(x, y)) return c;
    }
    return nullptr;
  }
  QAccessibleInterface* parent() const override {
    return parent_ != nullptr ? static_cast<QAccessibleInterface*>(parent_)
                              : QAccessible::queryAccessibleInterface(qApp);
  }
  QAccessibleInterface* child(int index) const override {
    return index >= 0 && index < static_cast<int>(children_.size()) ? children_[static_cast<size_t>(index)]
                                                                    : nullptr;
  }
  int childCount() const override { return static_cast<int>(children_.size()); }
  int indexOfChild(const QAccessibleInterface* child) const override {
    for (size_t i = 0; i < children_.size(); ++i) {
      if (children_[i] == child) return static_cast<int>(i);
    }
    return -1;
  }
  QString text(QAccessible::Text t) const override { return t == QAccessible::Name ? name_ : QString(); }
  void setText(QAccessible::Text, const QString&) override {}
  QRect rect() const override { return local_.translated(window_->geometry().topLeft()); }
  QAccessible::Role role() const override { return role_; }
  QAccessible::State state() const override { return {}; }

 private:
  QWindow* window_;
  FakeElement* parent_;  // none for the window itself
  QRect local_;
  QAccessible::Role role_;
  QString name_;
  std::vector<FakeElement*> children_;
};

// A window that reports its accessible element (plain windows report none).
class AccessibleWindow : public QRasterWindow {
 public:
  QAccessibleInterface* accessibleRoot() const override {
    return QAccessible::queryAccessibleInterface(const_cast<AccessibleWindow*>(this));
  }
};

QWindow* g_helper_window = nullptr;

QAccessibleInterface* helper_factory(const QString&, QObject* object) {
  if (object == nullptr || object != g_helper_window) return nullptr;
  auto* window =
      new FakeElement(g_helper_window, nullptr, QRect(0, 0, 400, 300), QAccessible::Window, "Main");
  auto* panel = new FakeElement(g_helper_window, window, QRect(20, 20, 300, 200), QAccessible::Pane, "Panel");
  auto* button = new FakeElement(g_helper_window, panel, QRect(40, 40, 120, 30), QAccessible::Button, "OK");
  // Qt owns registered interfaces; the window's own is registered by the caller.
  QAccessible::registerAccessibleInterface(panel);
  QAccessible::registerAccessibleInterface(button);
  return window;
}

[[noreturn]] void run_accessible_helper() {
  static int argc = 1;
  static char arg0[] = "atspi-helper";
  static char* argv[] = {arg0, nullptr};
  QGuiApplication app(argc, argv);
  AccessibleWindow window;
  g_helper_window = &window;
  QAccessible::installFactory(helper_factory);
  window.setTitle("Accessible");
  window.setGeometry(100, 100, 400, 300);
  window.show();
  app.exec();
  _exit(0);
}

// Before main: the helper never reaches the tests.
[[maybe_unused]] const bool kHelperStarted = [] {
  if (std::getenv(kHelperVariable) != nullptr) run_accessible_helper();
  return false;
}();

// A child process that is ended with the test (or with this process).
class Child {
 public:
  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() { stop(); }

  // Runs `args` with `env` added to this process's environment; the child
  // writes to `out_fd` (in the child's numbering) when `out` is given.
  bool start(const std::vector<std::string>& args, const std::vector<std::string>& env, int* out = nullptr) {
    int fds[2] = {-1, -1};
    if (out != nullptr && pipe2(fds, O_CLOEXEC) != 0) return false;
    std::vector<std::string> env_text(env);
    for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
    std::vector<char*> argv, envp;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string& e : env_text) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (out != nullptr) dup2(fds[1], 3);
      const int null = ::open("/dev/null", O_WRONLY);
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    if (out != nullptr) {
      ::close(fds[1]);
      *out = fds[0];
    }
    return pid_ > 0;
  }
  pid_t pid() const { return pid_; }
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

std::string read_line(int fd) {
  std::string line;
  pollfd p{fd, POLLIN, 0};
  while (line.find('\n') == std::string::npos && poll(&p, 1, 5000) > 0) {
    char buf[256];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return line.substr(0, line.find('\n'));
}

TEST_F(ScrollDriverTest, ElementChainOfARealAccessibleApplication) {
  if (access("/usr/bin/dbus-daemon", X_OK) != 0 || access("/usr/libexec/at-spi-bus-launcher", X_OK) != 0)
    GTEST_SKIP() << "needs dbus-daemon and at-spi2-core";
  unsetenv("AT_SPI_BUS_ADDRESS");
  // The buses and Qt keep their runtime files in a private folder.
  char runtime[] = "/tmp/glimara-atspi-XXXXXX";
  ASSERT_NE(mkdtemp(runtime), nullptr);
  setenv("XDG_RUNTIME_DIR", runtime, 1);
  struct RemoveFolder {
    const char* path;
    ~RemoveFolder() { std::filesystem::remove_all(path); }
  } remove_runtime{runtime};
  Child bus;
  int address_fd = -1;
  ASSERT_TRUE(
      bus.start({"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=3"}, {}, &address_fd));
  const std::string address = read_line(address_fd);
  ASSERT_FALSE(address.empty()) << "the session bus did not start";
  setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);

  Child app;
  ASSERT_TRUE(app.start({"/proc/self/exe"},
                        {std::string(kHelperVariable) + "=1", "QT_QPA_PLATFORM=xcb",
                         "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1", "DBUS_SESSION_BUS_ADDRESS=" + address}));

  // The window appears, then the application registers on the bus.
  std::optional<orvel_capture::OnScreenWindow> window;
  std::optional<ElementChain> in_button;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline && !in_button) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!window) {
      for (const auto& w : orvel_capture::window_list_snapshot()) {
        if (w.owner_pid == app.pid()) window = w;
      }
      continue;
    }
    const WindowBounds frame{window->x, window->y, static_cast<double>(window->width),
                             static_cast<double>(window->height)};
    in_button = orvel_capture::ui_element_chain_at(app.pid(), window->number, frame, 200, 150);
  }
  ASSERT_TRUE(window) << "the helper's window did not appear";
  ASSERT_EQ(window->x, 100);
  ASSERT_TRUE(in_button) << "no chain from the accessibility bus";
  // The button inside the panel; the window itself is not offered.
  EXPECT_EQ(*in_button, (ElementChain{{{140, 140, 120, 30}, {120, 120, 300, 200}}, 0}));

  const WindowBounds frame{100, 100, 400, 300};
  EXPECT_EQ(orvel_capture::ui_element_chain_at(app.pid(), window->number, frame, 400, 300),
            (ElementChain{{{120, 120, 300, 200}}, 0}))
      << "in the panel, beside the button";
  EXPECT_FALSE(orvel_capture::ui_element_chain_at(app.pid(), window->number, frame, 480, 380))
      << "only the window itself is there";
  EXPECT_FALSE(orvel_capture::ui_element_chain_at(app.pid(), window->number, frame, 600, 170)) << "outside";
  EXPECT_FALSE(orvel_capture::ui_element_chain_at(kOtherPid, window->number, frame, 200, 150))
      << "a process that is not on the bus";

  app.stop();
  bus.stop();
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

}  // namespace
