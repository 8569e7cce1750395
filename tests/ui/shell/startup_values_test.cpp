// Values made once at start-up: the build identifier is the revision of the
// sources the program was built from (read at build time, so a commit since
// the project was configured still shows), and the run id is the start's
// milliseconds in hex and the process id.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <string>

#include "support/app_process.hpp"
#include "support/sandbox.hpp"
#include "ui/shell/crash.hpp"

namespace {

TEST(ShellStartupValues, BuildIdIsTheRevisionTheProgramWasBuiltFrom) {
  test_support::TempDir dir("shell2-buildid");
  auto [code, head] = test_support::run_tool(
      {"git", "-C", GLIMARA_SOURCE_DIR, "log", "-1", "--format=%H %ct", "HEAD"}, dir / "out");
  if (code != 0 || head.size() < 7) GTEST_SKIP() << "the sources are not a git checkout";
  // A commit made after this program was linked is not in it yet.
  struct stat self {};
  ASSERT_EQ(::stat("/proc/self/exe", &self), 0);
  const long long committed = std::stoll(head.substr(head.find(' ') + 1));
  if (committed >= static_cast<long long>(self.st_mtim.tv_sec))
    GTEST_SKIP() << "the program predates the last commit; build again";
  EXPECT_EQ(orvel_ui::crash::git_sha(), head.substr(0, 7));
}

TEST(ShellStartupValues, RunIdIsMillisecondsInHexThenThePid) {
  const std::string& id = orvel_ui::crash::session_id();
  std::smatch m;
  ASSERT_TRUE(std::regex_match(id, m, std::regex("([1-9a-f][0-9a-f]*)-([0-9]+)"))) << id;
  EXPECT_EQ(m[2].str(), std::to_string(::getpid()));
  const uint64_t ms = std::stoull(m[1].str(), nullptr, 16);
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  EXPECT_LE(ms, static_cast<uint64_t>(now));
  EXPECT_GT(ms, static_cast<uint64_t>(now) - 600'000);
  // Made once: later reads are the same text.
  EXPECT_EQ(&orvel_ui::crash::session_id(), &id);
}

}  // namespace
