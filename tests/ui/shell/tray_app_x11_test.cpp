// The real glimara binary with a tray host (trayer) on a private Xvfb: a
// first start in a fresh home puts it in the application list and the tray
// and makes glimara: links opened by the desktop reach it; its icon docks in
// the tray at launch, and Quit chosen from the icon's menu goes
// through the command pump into the quit path and ends the process with
// status 0. Reports of an earlier crash go to the configured collector at
// the end of the launch.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "collector.hpp"
#include "support/app_process.hpp"
#include "support/gallery.hpp"
#include "support/sandbox.hpp"
#include "support/x_server.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kBinary = test_support::kGlimaraBinary;

pid_t spawn(const std::vector<std::string>& args, const fs::path& output) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int run(const std::vector<std::string>& args, const fs::path& output) {
  const pid_t pid = spawn(args, output);
  int st = 0;
  if (pid <= 0 || ::waitpid(pid, &st, 0) != pid) return -1;
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// The wait status of `pid` once it ended within `limit`.
std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    int st = 0;
    if (::waitpid(pid, &st, WNOHANG) == pid) return st;
    std::this_thread::sleep_for(20ms);
  }
  return std::nullopt;
}

class ShellTrayApp : public ::testing::Test {
 protected:
  void SetUp() override { test_support::prepare_app_home(dir_.path()); }
  void TearDown() override {
    for (pid_t pid : {app_, trayer_}) {
      if (pid > 0 && !wait_exit(pid, 0ms)) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
      }
    }
  }
  std::string log_text() const { return test_support::read_file(test_support::app_log_file(dir_.path())); }

  test_support::PrivateXServer x_{"800x600x24"};
  test_support::EnvGuard env_{"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME",
                              "XDG_RUNTIME_DIR"};
  test_support::TempDir dir_{"shell2-tray-app"};
  pid_t app_ = -1;
  pid_t trayer_ = -1;

  // A tray host along the top edge, then the application, both writing to `out`.
  void start_tray_and_app(const fs::path& out) {
    trayer_ = spawn({"trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height",
                     "32", "--transparent", "false", "--SetDockType", "false", "--SetPartialStrut", "false"},
                    out);
    if (trayer_ > 0) app_ = spawn({kBinary.string()}, out);
  }
};

TEST_F(ShellTrayApp, QuitFromTheTrayMenuEndsTheApplication) {
  const fs::path out = dir_.path() / "out.txt";
  start_tray_and_app(out);
  ASSERT_GT(trayer_, 0);
  ASSERT_GT(app_, 0);

  // The icon docks at the right end of the tray. Open its menu with a right
  // click, pick the last entry (Quit) from the keyboard, and see the process
  // end; until the icon has docked the clicks hit nothing and are repeated.
  std::optional<int> status;
  const auto deadline = std::chrono::steady_clock::now() + 90s;
  while (!status && std::chrono::steady_clock::now() < deadline) {
    if (log_text().find("---- app launched ----") == std::string::npos) {
      status = wait_exit(app_, 100ms);
      continue;
    }
    run({"xdotool", "mousemove", "784", "16", "click", "3"}, out);
    status = wait_exit(app_, 500ms);
    if (status) break;
    run({"xdotool", "key", "Up", "Return"}, out);
    status = wait_exit(app_, 3s);
  }
  ASSERT_TRUE(status) << test_support::read_file(out) << log_text();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  EXPECT_NE(log_text().find("quit: begin"), std::string::npos) << log_text();
}

// Where no panel shows the application's menus, Settings…, About and the
// rest are reached from the tray: each picked there opens its window.
TEST_F(ShellTrayApp, SettingsAndAboutOpenFromTheTrayMenu) {
  const fs::path out = dir_.path() / "out.txt";
  start_tray_and_app(out);
  ASSERT_GT(trayer_, 0);
  ASSERT_GT(app_, 0);
  auto shown = [&](const std::string& title) {
    return test_support::visible_window(title, dir_.path() / "search.txt").has_value();
  };
  // Counted from the bottom: Quit, Check for Updates…, About, Permissions, Settings….
  // About comes first: with no window manager the settings window fills this
  // small screen and covers the tray.
  const std::pair<std::string, int> cases[] = {{"About Glimara", 3}, {"Settings", 5}};
  for (const auto& [title, ups] : cases) {
    bool opened = false;
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    while (!opened && std::chrono::steady_clock::now() < deadline) {
      ASSERT_FALSE(wait_exit(app_, 0ms)) << test_support::read_file(out) << log_text();
      if (log_text().find("---- app launched ----") == std::string::npos) {
        std::this_thread::sleep_for(100ms);
        continue;
      }
      run({"xdotool", "mousemove", "784", "16", "click", "3"}, out);
      std::vector<std::string> keys = {"xdotool", "key", "--delay", "80"};
      for (int i = 0; i < ups; ++i) keys.push_back("Up");
      keys.push_back("Return");
      std::this_thread::sleep_for(500ms);
      run(keys, out);
      const auto seen = std::chrono::steady_clock::now() + 5s;
      while (!(opened = shown(title)) && std::chrono::steady_clock::now() < seen)
        std::this_thread::sleep_for(100ms);
      // A menu left open (the icon had not docked yet) is closed before the next try.
      if (!opened) run({"xdotool", "key", "Escape"}, out);
    }
    EXPECT_TRUE(opened) << title << "\n" << test_support::read_file(out) << log_text();
  }
}

// Whether a window of class "glimara" sits inside trayer's panel in the
// window tree that xwininfo prints (children are indented below their parent).
bool docked_in_tray(const std::string& tree) {
  size_t panel_indent = std::string::npos;
  size_t line_start = 0;
  while (line_start < tree.size()) {
    size_t end = tree.find('\n', line_start);
    if (end == std::string::npos) end = tree.size();
    const std::string line = tree.substr(line_start, end - line_start);
    line_start = end + 1;
    const size_t indent = line.find_first_not_of(' ');
    if (indent == std::string::npos) continue;
    if (panel_indent != std::string::npos) {
      if (indent <= panel_indent)
        panel_indent = std::string::npos;
      else if (line.find("(\"glimara\" \"Glimara\")") != std::string::npos)
        return true;
    }
    if (line.find("(\"panel\" \"trayer\")") != std::string::npos) panel_indent = indent;
  }
  return false;
}

TEST_F(ShellTrayApp, FirstStartInAFreshHomeListsDocksAndTakesLinks) {
  // A fresh machine: nothing but HOME says where the user's data goes.
  test_support::set_env("XDG_DATA_HOME", std::nullopt);
  const fs::path out = dir_.path() / "out.txt";
  start_tray_and_app(out);
  ASSERT_GT(trayer_, 0);
  ASSERT_GT(app_, 0);
  ASSERT_TRUE(test_support::wait_until([&] {
    return log_text().find("---- app launched ----") != std::string::npos &&
           log_text().find("launch: tidied") != std::string::npos;
  })) << test_support::read_file(out);

  // In the application list: GLib's registry of desktop applications knows
  // the entry as the glimara: handler.
  EXPECT_TRUE(fs::exists(dir_.path() / ".local" / "share" / "applications" / "glimara.desktop"));
  auto [listed, apps] =
      test_support::run_tool({"gio", "mime", "x-scheme-handler/glimara"}, dir_.path() / "gio.txt");
  EXPECT_EQ(listed, 0) << apps;
  EXPECT_NE(apps.find(": glimara.desktop\n"), std::string::npos) << apps;

  // In the tray.
  std::string tree;
  EXPECT_TRUE(test_support::wait_until([&] {
    tree = test_support::run_tool({"xwininfo", "-root", "-tree"}, dir_.path() / "tree.txt").second;
    return docked_in_tray(tree);
  })) << tree;

  // A link opened by the desktop reaches the running instance, which opens
  // the history window.
  auto [opened, said] =
      test_support::run_tool({"xdg-open", "glimara://open-history"}, dir_.path() / "open.txt");
  EXPECT_EQ(opened, 0) << said;
  EXPECT_TRUE(test_support::wait_until([&] {
    return log_text().find("url scheme: open glimara://open-history") != std::string::npos;
  })) << log_text();
  EXPECT_TRUE(test_support::wait_until([&] {
    return test_support::visible_window("Screenshot History", dir_.path() / "search.txt").has_value();
  })) << log_text();
  EXPECT_TRUE(wait_exit(app_, 0ms) == std::nullopt) << "the instance ended";
  std::this_thread::sleep_for(300ms);  // let the window paint before the picture
  run({"import", "-window", "root",
       (test_support::gallery::dir() / "shell2_fresh_home_tray_history.png").string()},
      dir_.path() / "import.txt");
}

TEST_F(ShellTrayApp, ATrayHostThatComesLaterGetsTheIcon) {
  const fs::path out = dir_.path() / "out.txt";
  app_ = spawn({kBinary.string()}, out);
  ASSERT_GT(app_, 0);
  ASSERT_TRUE(test_support::wait_until([&] {
    return log_text().find("---- app launched ----") != std::string::npos;
  })) << test_support::read_file(out);
  EXPECT_EQ(test_support::count_in(log_text(), "status item: no system tray"), 1u) << log_text();

  trayer_ = spawn({"trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "32",
                   "--transparent", "false", "--SetDockType", "false", "--SetPartialStrut", "false"},
                  out);
  ASSERT_GT(trayer_, 0);
  std::string tree;
  EXPECT_TRUE(test_support::wait_until([&] {
    tree = test_support::run_tool({"xwininfo", "-root", "-tree"}, dir_.path() / "tree.txt").second;
    return docked_in_tray(tree);
  })) << tree;
  EXPECT_EQ(test_support::count_in(log_text(), "status item: no system tray"), 1u);
}

TEST_F(ShellTrayApp, PendingCrashReportsAreUploadedAfterLaunch) {
  test_support::Collector collector({200});
  const fs::path pending = dir_.path() / ".state" / "Orvel" / "crashes" / "pending";
  fs::create_directories(pending);
  std::FILE* r = std::fopen((pending / "panic-earlier.json").c_str(), "w");
  std::fputs("{\"crash_type\":\"panic\"}", r);
  std::fclose(r);
  std::FILE* f = std::fopen((dir_.path() / ".config" / "Glimara" / "settings.json").c_str(), "w");
  const std::string settings =
      R"({"advanced": {"verbose_log": true, "crash_reporting": true, "crash_upload_url": ")" +
      collector.url() + "\"}}";
  std::fputs(settings.c_str(), f);
  std::fclose(f);

  const fs::path out = dir_.path() / "out.txt";
  app_ = spawn({kBinary.string()}, out);
  ASSERT_GT(app_, 0);
  const fs::path uploaded = dir_.path() / ".state" / "Orvel" / "crashes" / "uploaded" / "panic-earlier.json";
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!fs::exists(uploaded) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(fs::exists(uploaded)) << test_support::read_file(out) << log_text();
  EXPECT_FALSE(fs::exists(pending / "panic-earlier.json"));
  ASSERT_EQ(collector.requests().size(), 1u);
  EXPECT_NE(collector.requests()[0].find("{\"crash_type\":\"panic\"}"), std::string::npos);
}

}  // namespace
