// A real EWMH window manager (openbox) on the test's X server, for tests of
// stacking, focus, taskbar states and window moves. Start it after the
// process has its own server (PrivateXServer); it stops with the object or
// when the test process dies.
//
// Header-only because it needs xcb: include it only from X11 and UI tests.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <initializer_list>
#include <stdexcept>
#include <thread>
#include <vector>

namespace test_support {

// Forks `argv` (a program on PATH and its arguments) with its output thrown
// away; the child is ended when the test process dies. The child's id, or -1.
inline pid_t spawn_quiet(std::initializer_list<const char*> argv) {
  std::vector<char*> args;
  for (const char* a : argv) args.push_back(const_cast<char*>(a));
  args.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  return pid;
}

class Openbox {
 public:
  // Starts openbox on $DISPLAY and returns once it manages new windows
  // (a probe window gets reparented into a frame). Throws after 20 s.
  Openbox() {
    pid_ = spawn_quiet({"openbox", "--sm-disable"});
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (!wait_managing()) {
      stop();
      throw std::runtime_error("openbox did not start");
    }
  }
  ~Openbox() { stop(); }
  Openbox(const Openbox&) = delete;
  Openbox& operator=(const Openbox&) = delete;

 private:
  bool wait_managing() {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
      xcb_disconnect(c);
      return false;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t probe = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, probe, screen->root, 0, 0, 10, 10, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    bool managed = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!managed && std::chrono::steady_clock::now() < deadline) {
      xcb_map_window(c, probe);  // a map request lost while openbox starts is asked again
      xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, probe), nullptr);
      managed = tree != nullptr && tree->parent != screen->root;
      std::free(tree);
      if (!managed) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    xcb_destroy_window(c, probe);
    xcb_flush(c);
    xcb_disconnect(c);
    return managed;
  }

  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  pid_t pid_ = -1;
};

}  // namespace test_support
