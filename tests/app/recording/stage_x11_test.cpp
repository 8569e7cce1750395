// Hiding other applications' windows for the desktop clean-up, on a private
// X server with a real EWMH window manager (openbox): real windows get
// minimised and come back, in the same run and after a crash.
//
// Every test process starts its own Xvfb, since the clean-up minimises every
// window in sight; the window manager is started and stopped by each test.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/recording/desktop_backend.hpp"
#include "app/recording/recording_stage.hpp"
#include "app/settings_home.hpp"
#include "capture/x11/connection.hpp"
#include "capture/x11/window_list.hpp"
#include "support/x_server.hpp"

namespace {

namespace stage = orvel_app::recording_stage;
namespace x11 = orvel_capture::x11;
using namespace std::chrono_literals;

// Two made-up process ids standing for other applications.
constexpr uint32_t kAppA = 0x3FFFFF01;
constexpr uint32_t kAppB = 0x3FFFFF02;

bool wait_until(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

class StageWindowsTest : public settings_test::SettingsHome {
 protected:
  static void SetUpTestSuite() { static test_support::PrivateXServer server("1280x800x24"); }

  void SetUp() override {
    SettingsHome::SetUp();
    conn_ = xcb_connect(nullptr, nullptr);
    ASSERT_EQ(xcb_connection_has_error(conn_), 0);
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
    start_window_manager();
    auto shared = x11::Connection::shared();
    ASSERT_TRUE(shared);
    // The capture layer keeps one connection per process: it must be ours.
    ASSERT_TRUE(wait_until([&] { return x11::window_manager_running(*shared); }))
        << "the shared X connection talks to another server; run this test on its own";
    // openbox announces itself before it handles map requests: a probe
    // window that it maps shows that it is ready.
    ASSERT_TRUE(probe_window_manager());
    stage::LinuxDesktopOptions options;
    options.icons = stage::IconSetting::None;
    stage::set_backend(stage::make_linux_desktop(options));
  }

  void TearDown() override {
    stage::restore();
    stage::set_backend(nullptr);
    for (xcb_window_t w : created_) xcb_destroy_window(conn_, w);
    sync();
    stop_window_manager();
    xcb_disconnect(conn_);
    SettingsHome::TearDown();
  }

  void start_window_manager() {
    wm_ = ::fork();
    if (wm_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, STDOUT_FILENO);
      ::dup2(null, STDERR_FILENO);
      ::execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ASSERT_GT(wm_, 0);
  }

  bool probe_window_manager() {
    const xcb_window_t probe = xcb_generate_id(conn_);
    xcb_create_window(conn_, XCB_COPY_FROM_PARENT, probe, screen_->root, 0, 0, 10, 10, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual, 0, nullptr);
    const bool ready = wait_until([&] {
      xcb_map_window(conn_, probe);  // a request lost during start-up is asked again
      sync();
      return state(probe) == State::Shown;
    });
    xcb_destroy_window(conn_, probe);
    sync();
    return ready;
  }

  void stop_window_manager() {
    if (wm_ <= 0) return;
    ::kill(wm_, SIGTERM);
    ::waitpid(wm_, nullptr, 0);
    wm_ = -1;
  }

  xcb_atom_t atom(std::string_view name) {
    auto* reply = xcb_intern_atom_reply(
        conn_, xcb_intern_atom(conn_, 0, static_cast<uint16_t>(name.size()), name.data()), nullptr);
    const xcb_atom_t a = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return a;
  }

  void sync() { std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr)); }

  // A managed window of process `pid`; returns once the window manager lists it.
  xcb_window_t open_window(uint32_t pid, int16_t x) {
    const xcb_window_t id = xcb_generate_id(conn_);
    const uint32_t values[] = {0x3366AA};
    xcb_create_window(conn_, XCB_COPY_FROM_PARENT, id, screen_->root, x, 50, 200, 150, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual, XCB_CW_BACK_PIXEL, values);
    xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, id, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1,
                        &pid);
    xcb_map_window(conn_, id);
    created_.push_back(id);
    sync();
    EXPECT_TRUE(wait_until([&] { return state(id) == State::Shown; })) << "window never came up";
    return id;
  }

  enum class State { Gone, Shown, Minimised };

  State state(xcb_window_t id) {
    auto shared = x11::Connection::shared();
    for (const x11::ClientWindow& w : x11::list_clients(*shared)) {
      if (w.id != id) continue;
      return w.on_screen() ? State::Shown : (w.hidden ? State::Minimised : State::Gone);
    }
    return State::Gone;
  }

  bool marked(xcb_window_t id) {
    auto* reply = xcb_get_property_reply(
        conn_, xcb_get_property(conn_, 0, id, atom(stage::other_windows::kMarkProperty), XCB_ATOM_ANY, 0, 1),
        nullptr);
    const bool has = reply != nullptr && reply->type != XCB_ATOM_NONE;
    std::free(reply);
    return has;
  }

  // A request to the window manager about window `id`, as a client sends it.
  void ask_window_manager(xcb_window_t id, const char* type, uint32_t value) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = id;
    event.type = atom(type);
    event.data.data32[0] = value;
    xcb_send_event(conn_, 0, screen_->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    sync();
  }

  void activate(xcb_window_t id) {
    ask_window_manager(id, "_NET_ACTIVE_WINDOW", 2);  // 2: from a pager, honoured at once
    auto shared = x11::Connection::shared();
    EXPECT_TRUE(wait_until([&] { return x11::active_window(*shared) == id; }));
  }

  void minimise(xcb_window_t id) {
    ask_window_manager(id, "WM_CHANGE_STATE", 3);  // 3: iconic
    EXPECT_TRUE(wait_until([&] { return state(id) == State::Minimised; }));
  }

  xcb_connection_t* conn_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
  std::vector<xcb_window_t> created_;
  pid_t wm_ = -1;
};

// Other applications' windows go and come back; the application in front,
// our own windows and a window the user had minimised himself stay as they were.
TEST_F(StageWindowsTest, HidesOtherApplicationsAndRestoresExactlyThose) {
  const xcb_window_t own = open_window(static_cast<uint32_t>(::getpid()), 0);
  const xcb_window_t a1 = open_window(kAppA, 220);
  const xcb_window_t a2 = open_window(kAppA, 440);
  const xcb_window_t user_minimised = open_window(kAppA, 660);
  const xcb_window_t front = open_window(kAppB, 880);
  minimise(user_minimised);
  activate(front);

  orvel_app::settings::StageOptions options;
  options.hide_other_apps = true;
  ASSERT_TRUE(stage::apply(options));
  EXPECT_TRUE(wait_until([&] { return state(a1) == State::Minimised && state(a2) == State::Minimised; }));
  EXPECT_EQ(state(front), State::Shown);
  EXPECT_EQ(state(own), State::Shown);
  EXPECT_TRUE(marked(a1));
  EXPECT_FALSE(marked(user_minimised));
  EXPECT_FALSE(marked(front));

  stage::restore();
  EXPECT_TRUE(wait_until([&] { return state(a1) == State::Shown && state(a2) == State::Shown; }));
  EXPECT_EQ(state(user_minimised), State::Minimised);
  EXPECT_EQ(state(front), State::Shown);
  EXPECT_FALSE(marked(a1));
  EXPECT_FALSE(marked(a2));
  // The window that was in front has the focus again.
  auto shared = x11::Connection::shared();
  EXPECT_TRUE(wait_until([&] { return x11::active_window(*shared) == front; }));
}

// After a crash only the state file and the marks on the windows remain;
// the restore at the next launch brings back the marked windows.
TEST_F(StageWindowsTest, RestoreAfterACrashFindsTheMarkedWindows) {
  const xcb_window_t other = open_window(kAppA, 0);
  const xcb_window_t front = open_window(kAppB, 300);
  activate(front);
  EXPECT_EQ(stage::other_windows::hide(), std::vector<uint32_t>{other});
  ASSERT_TRUE(wait_until([&] { return state(other) == State::Minimised; }));
  settings_test::write_file(config() / "recording-stage.json", R"({"other_apps": true})");

  stage::restore();
  EXPECT_TRUE(wait_until([&] { return state(other) == State::Shown; }));
  EXPECT_FALSE(marked(other));
  EXPECT_FALSE(std::filesystem::exists(config() / "recording-stage.json"));
}

// A window the user brought back himself while the stage was applied is
// only unmarked.
TEST_F(StageWindowsTest, WindowShownMeanwhileIsOnlyUnmarked) {
  const xcb_window_t other = open_window(kAppA, 0);
  const xcb_window_t front = open_window(kAppB, 300);
  activate(front);
  ASSERT_EQ(stage::other_windows::hide().size(), 1u);
  ASSERT_TRUE(wait_until([&] { return state(other) == State::Minimised; }));
  activate(other);
  ASSERT_TRUE(wait_until([&] { return state(other) == State::Shown; }));

  EXPECT_EQ(stage::other_windows::show(), std::vector<uint32_t>{other});
  EXPECT_FALSE(marked(other));
  // show did not steal the focus back for it: the user's choice stays in front.
  auto shared = x11::Connection::shared();
  EXPECT_EQ(x11::active_window(*shared), other);
}

// Without a window manager nobody can minimise a window: nothing is touched.
TEST_F(StageWindowsTest, NothingHappensWithoutAWindowManager) {
  const xcb_window_t other = open_window(kAppA, 0);
  stop_window_manager();
  auto shared = x11::Connection::shared();
  ASSERT_TRUE(wait_until([&] { return !x11::window_manager_running(*shared); }));
  EXPECT_TRUE(stage::other_windows::hide().empty());
  EXPECT_FALSE(marked(other));
}

}  // namespace
