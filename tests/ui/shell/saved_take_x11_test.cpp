// The real glimara binary records a take started by a link and stopped with
// the record bar's Stop button (an XTest click): the bundle plays, the
// capture bar comes back on screen, and the bundle is shown in the file
// manager. A small D-Bus service on a private session bus stands for the
// file manager and records what it was asked to show.
#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QObject>
#include <QtCore/QStringList>
#include <QtCore/QUrl>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusConnectionInterface>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/settings/settings.hpp"
#include "support/app_process.hpp"
#include "support/app_settings.hpp"
#include "support/file_manager.hpp"
#include "support/running_app.hpp"
#include "support/sandbox.hpp"
#include "support/x_server.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::Child;

class SavedTake : public test_support::DrivesTheApp<::testing::Test> {
 protected:
  SavedTake() : DrivesTheApp("saved-take") {}

  void SetUp() override {
    test_support::prepare_app_home(home());
    auto s = test_support::quiet_take_settings(home());
    ASSERT_TRUE(s.save());

    // A session bus of the test's own, with the file manager on it.
    ASSERT_TRUE(app_.start_session(with_file_manager()));
    prepare_desktop();

    ASSERT_TRUE(app_.launch());
  }
  virtual bool with_file_manager() const { return true; }
  virtual void prepare_desktop() {}

  // The visible top-level window titled `title`: its X id, or none.
  std::optional<std::string> visible_window(const std::string& title) {
    return test_support::visible_window(title, home() / "search.txt");
  }

  // Position and size of a window in root coordinates.
  std::optional<std::array<int, 4>> geometry(const std::string& window) {
    return test_support::window_geometry(window, home() / "geometry.txt");
  }

  test_support::PrivateXServer x_{"1280x800x24"};
  test_support::EnvGuard env_{
      "HOME", "XDG_CONFIG_HOME",         "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR",
      "PATH", "DBUS_SESSION_BUS_ADDRESS"};
};

TEST_F(SavedTake, AStoppedTakeBringsTheBarBackAndShowsTheBundleInTheFileManager) {
  open_url("glimara://record-fullscreen?display=1");
  // A take started by a link counts down on the record bar, then records.
  ASSERT_TRUE(wait_serving([&] { return log_has("begin_recording: live ready"); }))
      << log_text() << test_support::read_file(home() / "app.txt");
  std::optional<std::string> bar;
  ASSERT_TRUE(wait_serving([&] { return (bar = visible_window("Orvel Record Bar")).has_value(); }));
  EXPECT_FALSE(visible_window("Glimara Capture Bar")) << "one bar at a time";
  // Some frames go into the take before it stops.
  ASSERT_NO_FATAL_FAILURE(stop_take_from_record_bar());

  ASSERT_TRUE(wait_serving([&] { return log_has("present_saved_recording_light"); })) << log_text();
  ASSERT_TRUE(wait_serving([&] { return !app_.bus().file_manager().shown().empty(); }, 30s))
      << "the file manager was never asked to show the take\n"
      << log_text();
  const std::vector<QStringList> shown = app_.bus().file_manager().shown();
  ASSERT_EQ(shown.size(), 1u);
  ASSERT_EQ(shown[0].size(), 1);
  const fs::path bundle = QUrl(shown[0][0]).toLocalFile().toStdString();
  EXPECT_EQ(bundle.parent_path(), home() / "Recordings");
  ASSERT_TRUE(fs::is_directory(bundle)) << bundle;

  // The take plays: the screen movie has frames a player can read.
  auto [probe, frames] = test_support::run_tool(
      {"ffprobe", "-v", "error", "-select_streams", "v:0", "-count_packets", "-show_entries",
       "stream=nb_read_packets", "-of", "csv=p=0", (bundle / "screen.mov").string()},
      home() / "probe.txt");
  ASSERT_EQ(probe, 0) << frames;
  EXPECT_GT(std::stoi(frames), 0) << frames;

  // The capture bar is back on screen and the record bar is gone.
  EXPECT_TRUE(wait_serving([&] { return visible_window("Glimara Capture Bar").has_value(); }, 30s))
      << log_text();
  EXPECT_TRUE(wait_serving([&] { return !visible_window("Orvel Record Bar").has_value(); }, 30s));
}

// No file manager on the session bus, and a desktop opener that finds
// nothing to open folders with (it says so at length on its standard error,
// as a bare desktop's does).
class SavedTakeWithoutFileManager : public SavedTake {
 protected:
  bool with_file_manager() const override { return false; }
  void prepare_desktop() override {
    const fs::path bin = home() / "bin";
    fs::create_directories(bin);
    const fs::path opener = bin / "xdg-open";
    std::string script = "#!/bin/sh\necho \"$1\" >> \"" + (home() / "opened.txt").string() + "\"\n";
    for (int i = 0; i < 17; ++i) script += "echo 'xdg-open: no method available for opening this' >&2\n";
    script += "exit 3\n";
    std::ofstream(opener) << script;
    fs::permissions(opener, fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    test_support::set_env("PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin"));
  }
};

TEST_F(SavedTakeWithoutFileManager, TheUserIsToldWhereTheTakeIsAndGetsItsFolder) {
  open_url("glimara://record-fullscreen?display=1");
  ASSERT_NO_FATAL_FAILURE(stop_take_from_record_bar());
  ASSERT_TRUE(wait_serving([&] { return log_has("present_saved_recording_light"); })) << log_text();

  // The opener was tried and failed: a toast says where the take is.
  std::optional<std::string> toast;
  ASSERT_TRUE(wait_serving([&] { return (toast = visible_window("Orvel Shot Toast")).has_value(); }, 30s))
      << log_text();
  // The toast comes first; the opener is tried beside it.
  EXPECT_TRUE(wait_serving(
      [&] {
        return test_support::read_file(home() / "opened.txt").find((home() / "Recordings").string()) !=
               std::string::npos;
      },
      30s));
  // It names the folder from the home folder on, as the screenshot toasts do:
  // a deep home's whole path would be broken in its middle.
  const std::string log = log_text();
  const size_t at = log.find("reveal: told the user: ");
  ASSERT_NE(at, std::string::npos) << log;
  const std::string told = log.substr(at, log.find('\n', at) - at);
  EXPECT_TRUE(told.ends_with(" is in ~/Recordings")) << told;
  EXPECT_EQ(told.find(home().string()), std::string::npos) << told;
  // Its action tries the folder again; nothing opens it, so its path goes
  // to the clipboard.
  // The failed opener's word may have taken the toast's place: the toast
  // on screen now is the one to click.
  std::optional<std::array<int, 4>> t;
  ASSERT_TRUE(wait_serving(
      [&] {
        toast = visible_window("Orvel Shot Toast");
        if (toast) t = geometry(*toast);
        return toast.has_value() && t.has_value();
      },
      30s));
  auto [clicked, said] =
      test_support::run_tool({"xdotool", "mousemove", std::to_string((*t)[0] + (*t)[2] - 30),
                              std::to_string((*t)[1] + (*t)[3] / 2), "click", "1"},
                             home() / "click.txt");
  ASSERT_EQ(clicked, 0) << said;
  std::string pasted;
  EXPECT_TRUE(wait_serving(
      [&] {
        auto [rc, text] =
            test_support::run_tool({"xclip", "-o", "-selection", "clipboard"}, home() / "clip.txt");
        pasted = text;
        return rc == 0 && text == (home() / "Recordings").string();
      },
      30s))
      << pasted;
  // The opener's chatter stays out of the application's standard error.
  EXPECT_EQ(test_support::read_file(home() / "app.txt").find("no method available"), std::string::npos);
}

}  // namespace

// An opener that stays, as one does that shows a dialog of its own about
// finding nothing to open folders with: the toast that says where the take
// is comes all the same, at once.
class SavedTakeWithAnOpenerThatHangs : public SavedTake {
 protected:
  bool with_file_manager() const override { return false; }
  void prepare_desktop() override {
    const fs::path bin = home() / "bin";
    fs::create_directories(bin);
    const fs::path opener = bin / "xdg-open";
    std::ofstream(opener) << "#!/bin/sh\necho \"$1\" >> \"" + (home() / "opened.txt").string() +
                                 "\"\nexec sleep 600\n";
    fs::permissions(opener, fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    test_support::set_env("PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin"));
  }
};

TEST_F(SavedTakeWithAnOpenerThatHangs, TheToastSaysWhereTheTakeIsAnyway) {
  open_url("glimara://record-fullscreen?display=1");
  ASSERT_NO_FATAL_FAILURE(stop_take_from_record_bar());
  ASSERT_TRUE(wait_serving([&] { return log_has("present_saved_recording_light"); })) << log_text();
  ASSERT_TRUE(wait_serving([&] { return visible_window("Orvel Shot Toast").has_value(); }, 30s))
      << log_text();
  EXPECT_TRUE(log_has("reveal: told the user: ")) << log_text();
  EXPECT_TRUE(wait_serving([&] { return fs::exists(home() / "opened.txt"); }, 30s)) << "the opener was tried";
}
