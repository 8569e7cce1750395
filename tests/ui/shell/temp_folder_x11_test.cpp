// The real glimara binary and its private temporary folder: a folder left by
// an earlier run that ended without tidying up (a crash, a kill) is removed
// when the next run starts, and the folder of this run, made once a pin is
// shown, is removed when the application quits.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QtGui/QImage>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/app_process.hpp"
#include "support/sandbox.hpp"
#include "support/x_server.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::Child;

std::vector<fs::path> private_folders(const fs::path& parent) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (auto& e : fs::directory_iterator(parent, ec))
    if (e.path().filename().string().starts_with("glimara-")) out.push_back(e.path());
  return out;
}

TEST(AppTempFolder, LeftoversArePrunedAtStartAndTheOwnFolderGoesAtQuit) {
  test_support::PrivateXServer x{"1024x768x24"};
  test_support::EnvGuard env{"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"};
  test_support::TempDir dir{"app-tempdir"};
  test_support::prepare_app_home(dir.path());
  std::FILE* f = std::fopen((dir.path() / ".config" / "Glimara" / "settings.json").c_str(), "w");
  std::fputs(R"({"advanced": {"verbose_log": true}, "screenshot": {"takeover_prompted": true}})", f);
  std::fclose(f);
  const fs::path run = dir.path() / "run";

  // The folder of a process that has ended.
  const pid_t ended = fork();
  if (ended == 0) _exit(0);
  ASSERT_GT(ended, 0);
  int status = 0;
  ASSERT_EQ(waitpid(ended, &status, 0), ended);
  const fs::path stale = run / ("glimara-" + std::to_string(ended) + "-Ab12Cd");
  fs::create_directories(stale / "orvel-pin-drag");
  std::ofstream(stale / "orvel-pin-drag" / "orvel-2026-01-01-00-00-00.png") << "png";

  QImage picture(120, 90, QImage::Format_RGB32);
  picture.fill(Qt::darkCyan);
  const fs::path png = dir.path() / "picture.png";
  ASSERT_TRUE(picture.save(QString::fromStdString(png.string())));

  Child app({test_support::kGlimaraBinary.string()}, dir.path() / "app.txt");
  const auto log = [&] { return test_support::read_file(test_support::app_log_file(dir.path())); };
  ASSERT_TRUE(test_support::wait_until([&] {
    return log().find("---- app launched ----") != std::string::npos;
  })) << test_support::read_file(dir.path() / "app.txt");
  EXPECT_TRUE(test_support::wait_until([&] { return !fs::exists(stale); }))
      << "the leftover of an ended run is removed at start";

  // A pin makes the folder for its drag-out files.
  auto [code, out] = test_support::run_tool(
      {test_support::kGlimaraBinary.string(), "glimara://pin?filepath=" + png.string()},
      dir.path() / "second.txt");
  ASSERT_EQ(code, 0) << out;
  const std::string own_prefix = "glimara-" + std::to_string(app.pid()) + "-";
  ASSERT_TRUE(test_support::wait_until([&] {
    for (const auto& p : private_folders(run))
      if (p.filename().string().starts_with(own_prefix) && fs::is_directory(p / "orvel-pin-drag"))
        return true;
    return false;
  })) << log();

  ::kill(app.pid(), SIGTERM);
  const auto st = app.wait();
  ASSERT_TRUE(st && WIFEXITED(*st)) << "the application quits on a termination request";
  EXPECT_TRUE(private_folders(run).empty()) << "the run's own folder is removed at quit";
}

}  // namespace
