// The log file is private: 0600 in a 0700 folder, also when an older
// version left them more open. Each case runs in a fresh process, since the
// log file is opened once per process.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "support/sandbox.hpp"
#include "ui/dlog.hpp"

namespace {

namespace fs = std::filesystem;

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Writes one verbose line in a fresh process with the log under `state`;
// exits 0 when the file and its folder end up private.
void write_and_check(const fs::path& state) {
  ::setenv("XDG_STATE_HOME", state.c_str(), 1);
  orvel_ui::dlog::set_verbose(true);
  orvel_ui::dlog::log("private line");
  const fs::path dir = state / "Glimara";
  const bool ok = mode_of(dir) == 0700 && mode_of(dir / "glimara.log") == 0600 &&
                  test_support::read_file(dir / "glimara.log").find("private line") != std::string::npos;
  std::_Exit(ok ? 0 : 1);
}

TEST(ShellLogFile, NewLogIsPrivate) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  test_support::SharedScratch scratch("shelltwolog");
  const fs::path state = scratch.path() / "new";
  EXPECT_EXIT(write_and_check(state), ::testing::ExitedWithCode(0), "");
}

TEST(ShellLogFile, OpenModesLeftByAnOlderVersionAreClosedUp) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  test_support::SharedScratch scratch("shelltwoold");
  const fs::path state = scratch.path() / "old";
  fs::create_directories(state / "Glimara");
  ::chmod((state / "Glimara").c_str(), 0755);
  std::FILE* f = std::fopen((state / "Glimara" / "glimara.log").c_str(), "w");
  std::fputs("earlier\n", f);
  std::fclose(f);
  ::chmod((state / "Glimara" / "glimara.log").c_str(), 0666);
  EXPECT_EXIT(write_and_check(state), ::testing::ExitedWithCode(0), "");
  EXPECT_NE(test_support::read_file(state / "Glimara" / "glimara.log").find("earlier\n"), std::string::npos);
}

// A log folder that cannot be made (a file stands where it should be)
// leaves the lines on standard error, and the next line does not try again.
TEST(ShellLogFile, UnusableFolderStillLeavesStandardErrorLines) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  test_support::SharedScratch scratch("shelltwoblocked");
  const fs::path blocked = scratch.path() / "blocked";
  std::FILE* f = std::fopen(blocked.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  auto write = [&] {
    ::setenv("XDG_STATE_HOME", blocked.c_str(), 1);
    orvel_ui::dlog::set_verbose(true);
    orvel_ui::dlog::log("first line");
    orvel_ui::dlog::log("second line");
    std::_Exit(fs::is_regular_file(blocked) ? 0 : 1);
  };
  EXPECT_EXIT(write(), ::testing::ExitedWithCode(0), "first line[^\n]*\n.*second line");
}

}  // namespace
