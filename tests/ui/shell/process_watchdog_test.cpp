// The watch on another process's UI thread tells a thread held in a call
// (a folder that stopped answering, a sleep) from one waiting in its event
// loop or busy on the CPU, which a loaded machine may stretch at will.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/app_process.hpp"
#include "support/hanging_folder.hpp"
#include "support/sandbox.hpp"
#include "support/ui_watchdog.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct WatchCase {
  const char* name;
  // The program watched; "{share}" is the silent folder.
  std::vector<std::string> args;
  bool stalls;
};

class ProcessWatchdog : public ::testing::TestWithParam<WatchCase> {};

TEST_P(ProcessWatchdog, SeesAStallOnlyWhereTheThreadIsHeld) {
  if (const std::string why = test_support::hanging_folder_unavailable(); !why.empty()) GTEST_SKIP() << why;
  test_support::TempDir dir("process-watchdog");
  test_support::HangingFolder share(dir.path() / "backing", dir.path() / "share", dir.path() / "control");
  ASSERT_TRUE(share.mounted());
  share.hang();
  std::vector<std::string> args = GetParam().args;
  for (std::string& a : args)
    if (a == "{share}") a = (dir.path() / "share" / "file").string();
  test_support::Child watched(args, dir.path() / "out.txt");
  ASSERT_GT(watched.pid(), 0);
  test_support::ProcessUiWatchdog watchdog(watched.pid());
  if (GetParam().stalls) {
    EXPECT_TRUE(test_support::wait_until([&] { return watchdog.longest_ms() >= 500; }, 60s))
        << watchdog.worst();
  } else {
    // Three times the limit, waiting in its loop all along.
    const auto until = std::chrono::steady_clock::now() + 1500ms;
    test_support::wait_until([&] { return std::chrono::steady_clock::now() >= until; }, 10s);
    EXPECT_LT(watchdog.longest_ms(), 500) << watchdog.worst();
  }
  (void)watchdog.end_unchecked();
  share.answer();
  ::kill(watched.pid(), SIGKILL);
  watched.wait();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProcessWatchdog,
    ::testing::Values(WatchCase{"HeldInAFolder", {"stat", "{share}"}, true},
                      WatchCase{"Asleep", {"sleep", "30"}, true},
                      WatchCase{"BusyOnTheCpu", {"sh", "-c", "while :; do :; done"}, false},
                      WatchCase{"WaitingInPoll",
                                {"/usr/bin/python3", "-c", "import select; select.poll().poll(30000)"},
                                false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
