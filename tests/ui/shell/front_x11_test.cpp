// The program the desktop runs: a front without GUI libraries that hands
// links to a running instance, and becomes the application (same process)
// only when there is none. Processes started together leave the user's
// mimeapps.list whole: only the instance registers the link handler.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/app_process.hpp"
#include "support/sandbox.hpp"
#include "support/x_server.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kBinary = test_support::kGlimaraBinary;
using test_support::Child;
using test_support::wait_until;

class ShellFront : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(fs::exists(kBinary)) << kBinary; }

  test_support::PrivateXServer x_;
  test_support::EnvGuard env_{"HOME",
                              "XDG_CONFIG_HOME",
                              "XDG_DATA_HOME",
                              "XDG_STATE_HOME",
                              "XDG_RUNTIME_DIR",
                              "XDG_CURRENT_DESKTOP",
                              "DESKTOP_SESSION",
                              "KDE_FULL_SESSION",
                              "GNOME_DESKTOP_SESSION_ID"};
  test_support::TempDir dir_{"shell-front"};
};

TEST_F(ShellFront, TheFrontLinksNoGuiLibraryAndTheInstanceIsTheSameProcess) {
  auto [code, libraries] = test_support::run_tool({"ldd", kBinary.string()}, dir_.path() / "ldd.txt");
  ASSERT_EQ(code, 0) << libraries;
  EXPECT_EQ(libraries.find("libQt"), std::string::npos) << libraries;
  EXPECT_EQ(libraries.find("libX"), std::string::npos) << libraries;

  test_support::prepare_app_home(dir_.path() / "home");
  const fs::path log = test_support::app_log_file(dir_.path() / "home");
  auto text = [&] { return test_support::read_file(log); };
  Child first({kBinary.string()}, dir_.path() / "first.txt");
  ASSERT_TRUE(wait_until([&] { return test_support::count_in(text(), "---- app launched ----") == 1; }))
      << text() << test_support::read_file(dir_.path() / "first.txt");
  // The process the desktop started is the instance: the front turned into
  // the application, so signals and process ids stay the ones it knows.
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/" + std::to_string(first.pid()) + "/exe", ec);
  EXPECT_EQ(exe.filename(), "glimara-app") << exe;

  Child second({kBinary.string(), "glimara://from-the-front"}, dir_.path() / "second.txt");
  auto status = second.wait();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  EXPECT_TRUE(wait_until([&] {
    return test_support::count_in(text(), "url scheme: open glimara://from-the-front") == 1;
  })) << text();
  EXPECT_EQ(test_support::count_in(text(), "---- app launched ----"), 1u);
}

// Six starts at once on a home whose mimeapps.list already holds the user's
// choices: one instance, five hand-offs, every line kept. (xdg-mime rewrites
// the file through one fixed temporary name; runs that overlap lose it.)
TEST_F(ShellFront, SixStartsAtOnceKeepEveryLineOfMimeappsList) {
  for (const char* name :
       {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID"})
    test_support::set_env(name, std::nullopt);
  std::vector<std::string> lines = {"[Default Applications]"};
  for (int i = 0; i < 40; ++i)
    lines.push_back("x-scheme-handler/kept" + std::to_string(i) + "=kept" + std::to_string(i) + ".desktop");
  lines.push_back("[Added Associations]");
  for (int i = 0; i < 20; ++i) lines.push_back("image/x-kept" + std::to_string(i) + "=viewer.desktop;");

  for (int round = 0; round < 3; ++round) {
    const fs::path home = dir_.path() / ("home" + std::to_string(round));
    test_support::prepare_app_home(home);
    const fs::path list = home / ".config" / "mimeapps.list";
    {
      std::string text;
      for (const auto& l : lines) text += l + "\n";
      std::FILE* f = std::fopen(list.c_str(), "w");
      std::fputs(text.c_str(), f);
      std::fclose(f);
    }
    std::vector<std::unique_ptr<Child>> children;
    for (int i = 0; i < 6; ++i)
      children.push_back(std::make_unique<Child>(std::vector<std::string>{kBinary.string()},
                                                 home / ("start" + std::to_string(i) + ".txt")));
    const fs::path log = test_support::app_log_file(home);
    // The instance has launched and tidied (its link handler written).
    ASSERT_TRUE(wait_until([&] {
      const std::string text = test_support::read_file(log);
      return test_support::count_in(text, "---- app launched ----") == 1 &&
             test_support::count_in(text, "launch: tidied") == 1;
    })) << test_support::read_file(log);
    auto ended = [&] {
      int n = 0;
      for (auto& c : children) n += c->wait(0ms).has_value();
      return n;
    };
    ASSERT_TRUE(wait_until([&] { return ended() == 5; })) << "round " << round;
    for (auto& c : children) {
      if (auto st = c->wait(0ms)) {
        EXPECT_TRUE(WIFEXITED(*st) && WEXITSTATUS(*st) == 0) << *st;
      }
    }
    const std::string after = test_support::read_file(list);
    for (const auto& l : lines) EXPECT_NE(after.find(l + "\n"), std::string::npos) << l << "\n" << after;
    EXPECT_NE(after.find("x-scheme-handler/glimara=glimara.desktop"), std::string::npos) << after;
    for (auto& c : children) c->stop();
  }
}

}  // namespace
