// The real glimara binary as a user's session runs it, for tests that drive
// it from outside: the test's own Qt event loop (a file manager on a private
// session bus answers on it), openbox where the test wants a window manager,
// and the program, waited on until its log says it launched. Each piece is
// started by a step of its own, so a test can put its desktop (a dock, a
// painted root) in between; they end in the reverse order. From its launch
// to its end the program's UI thread is watched (ProcessUiWatchdog): a test
// in which it was held for half a second fails.
#pragma once

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/app_process.hpp"
#include "support/file_manager.hpp"
#include "support/openbox.hpp"
#include "support/sandbox.hpp"
#include "support/ui_watchdog.hpp"

namespace test_support {

class RunningApp {
 public:
  explicit RunningApp(std::filesystem::path home) : home_(std::move(home)) {}
  ~RunningApp() { stop(); }
  RunningApp(const RunningApp&) = delete;
  RunningApp& operator=(const RunningApp&) = delete;

  // The test's event loop and the session bus; a file manager on it when
  // asked (a test of a desktop without one leaves it out).
  ::testing::AssertionResult start_session(bool with_file_manager = true) {
    if (QCoreApplication::instance() == nullptr) {
      static int argc = 1;
      static char name[] = "glimara-test";
      static char* argv[] = {name, nullptr};
      qapp_.emplace(argc, argv);
    }
    bus_.emplace(home_);
    if (with_file_manager && !bus_->serve_file_manager())
      return ::testing::AssertionFailure() << "no file manager on the bus: " << read_file(home_ / "bus.txt");
    return ::testing::AssertionSuccess();
  }
  void start_openbox() { openbox_.emplace(); }
  ::testing::AssertionResult launch() {
    app_.emplace(std::vector<std::string>{kGlimaraBinary.string()}, home_ / "app.txt");
    if (!wait_until([&] { return log_has("---- app launched ----"); }))
      return ::testing::AssertionFailure() << "the app never launched: " << read_file(home_ / "app.txt");
    // Watched once its bar is built (a few hundred milliseconds of the UI
    // thread's own, by design, right after the launch).
    if (!wait_until([&] { return log_has("launch: capture control bar ready"); }))
      return ::testing::AssertionFailure() << "the bar was never built: " << log_text();
    watchdog_.emplace(app_->pid());
    return ::testing::AssertionSuccess();
  }
  // The program and its bus; the window manager stays for what the test
  // put on the desktop.
  void stop_app() {
    // The end is not watched: a quit may wait, within its limit.
    watchdog_.reset();
    app_.reset();
    bus_.reset();
  }
  void stop() {
    stop_app();
    openbox_.reset();
    qapp_.reset();
  }

  const std::filesystem::path& home() const { return home_; }
  std::string log_text() const { return read_file(app_log_file(home_)); }
  bool log_has(const std::string& line) const { return log_text().find(line) != std::string::npos; }
  // Polls with the test's own event loop running.
  bool wait_serving(const std::function<bool()>& done,
                    std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    return wait_until(
        [&] {
          QCoreApplication::processEvents();
          return done();
        },
        limit);
  }
  // A glimara: link opened as the desktop opens one: a second run of the
  // binary that hands it to this one.
  ::testing::AssertionResult open_url(const std::string& url) {
    auto [code, out] = run_tool({kGlimaraBinary.string(), url}, home_ / "link.txt");
    if (code != 0) return ::testing::AssertionFailure() << url << " ended " << code << ": " << out;
    return ::testing::AssertionSuccess();
  }
  bool running() const { return app_.has_value(); }
  PrivateSessionBus& bus() { return *bus_; }

 private:
  std::filesystem::path home_;
  std::optional<QCoreApplication> qapp_;
  std::optional<PrivateSessionBus> bus_;
  std::optional<Openbox> openbox_;
  std::optional<Child> app_;
  std::optional<ProcessUiWatchdog> watchdog_;
};

// A fixture that drives the real program: `Base` is ::testing::Test or a
// TestWithParam. Its folder is the program's HOME; the derived fixture starts
// the pieces in its SetUp, in the order its desktop needs.
template <class Base>
class DrivesTheApp : public Base {
 protected:
  explicit DrivesTheApp(const char* folder) : dir_(folder), app_(dir_.path()) {}
  void TearDown() override { app_.stop(); }

  std::filesystem::path home() const { return dir_.path(); }
  std::string log_text() const { return app_.log_text(); }
  bool log_has(const std::string& line) const { return app_.log_has(line); }
  bool wait_serving(const std::function<bool()>& done,
                    std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    return app_.wait_serving(done, limit);
  }
  void open_url(const std::string& url) { ASSERT_TRUE(app_.open_url(url)); }

  // Waits for the take to run (live, its record bar shown, a heartbeat in)
  // and clicks the bar's Stop as a user does: the third of the four round
  // controls at its right end (32 px each, 8 apart, 10 from the edge).
  void stop_take_from_record_bar() {
    ASSERT_TRUE(wait_serving([&] { return log_has("begin_recording: live ready"); })) << log_text();
    std::optional<std::string> bar;
    ASSERT_TRUE(wait_serving([&] {
      return (bar = test_support::visible_window("Orvel Record Bar", home() / "search.txt")).has_value();
    }));
    ASSERT_TRUE(wait_serving([&] { return test_support::count_in(log_text(), "heartbeat #") >= 1; }));
    const auto g = test_support::window_geometry(*bar, home() / "geometry.txt");
    ASSERT_TRUE(g);
    const int x = (*g)[0] + (*g)[2] - 10 - 2 * 40 - 16;
    const int y = (*g)[1] + (*g)[3] / 2;
    auto [code, out] = test_support::run_tool(
        {"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"}, home() / "click.txt");
    ASSERT_EQ(code, 0) << out;
  }

  TempDir dir_;
  RunningApp app_;
};

}  // namespace test_support
