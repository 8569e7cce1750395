// The diagnostic log keeps process-wide state (its start instant, ring, verbose
// flag and open file), so every check that writes lines runs in a fresh copy
// of the test binary through a "threadsafe" EXPECT_EXIT: the outcome does not
// depend on which tests ran before in the same process.
#include "ui/dlog.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/sandbox.hpp"

namespace {

namespace fs = std::filesystem;
namespace dlog = orvel_ui::dlog;
using namespace test_support;
using namespace std::chrono_literals;

// Sends standard error to a file for the life of the object, so a child can
// check what the log printed there.
class StderrCapture {
 public:
  explicit StderrCapture(fs::path file) : file_(std::move(file)) {
    std::fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    int fd = open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    dup2(fd, STDERR_FILENO);
    close(fd);
  }
  ~StderrCapture() { restore(); }
  // Restores standard error and returns what was written to it meanwhile.
  std::string finish() {
    restore();
    std::ifstream in(file_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    saved_ = -1;
  }
  fs::path file_;
  int saved_ = -1;  // the original standard error while captured
};

class DlogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    home_ = scratch_.path() / "home";
    fs::create_directories(home_);
    setenv("HOME", home_.c_str(), 1);
    unsetenv("XDG_STATE_HOME");
  }

  fs::path log_file() const { return home_ / ".local/state/Glimara/glimara.log"; }

  EnvGuard env_{"HOME", "XDG_STATE_HOME"};
  SharedScratch scratch_{"dlog"};
  fs::path home_;
};

// Replaces every timestamp with "+T" so whole texts can be compared.
std::string without_times(const std::string& text) {
  static const std::regex stamp(R"(\+\d+\.\d{3}s)");
  return std::regex_replace(text, stamp, "+T");
}

std::vector<std::string> without_times(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const auto& line : lines) out.push_back(without_times(line));
  return out;
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t begin = 0;
  for (size_t end; (end = text.find('\n', begin)) != std::string::npos; begin = end + 1) {
    lines.push_back(text.substr(begin, end - begin));
  }
  return lines;
}

TEST(DlogTimestamp, SecondsWithThreeDecimals) {
  struct Case {
    std::chrono::steady_clock::duration since_start;
    const char* text;
  };
  const Case cases[] = {
      {0ns, "+0.000s"},
      {-5s, "+0.000s"},  // a reading before the start counts as zero
      {1ns, "+0.000s"},
      {999ms, "+0.999s"},
      {12'345ms, "+12.345s"},
      {12'345'600us, "+12.346s"},
      {3600s + 1ms, "+3600.001s"},
  };
  for (const Case& c : cases) EXPECT_EQ(dlog::timestamp_text(c.since_start), c.text);
}

TEST_F(DlogTest, LogPathFollowsStateHome) {
  EXPECT_EQ(dlog::log_path(), log_file());
  setenv("XDG_STATE_HOME", "relative/state", 1);
  EXPECT_EQ(dlog::log_path(), log_file());
  setenv("XDG_STATE_HOME", "/srv/state", 1);
  EXPECT_EQ(dlog::log_path(), fs::path("/srv/state/Glimara/glimara.log"));
}

TEST_F(DlogTest, QuietLinesStayInMemoryOnly) {
  auto child = [&] {
    StderrCapture err(scratch_.path() / "stderr");
    EXPECT_TRUE(dlog::breadcrumbs().empty());
    EXPECT_FALSE(dlog::verbose());
    dlog::log("launch: begin");
    dlog::begin_session();
    dlog::log(std::string("formatted ") + std::to_string(42));
    EXPECT_EQ(err.finish(), "");
    std::vector<std::string> crumbs = dlog::breadcrumbs();
    ASSERT_EQ(crumbs.size(), 2u);
    EXPECT_EQ(crumbs[0], "+0.000s launch: begin");
    EXPECT_EQ(without_times(crumbs[1]), "+T formatted 42");
    EXPECT_FALSE(fs::exists(home_ / ".local"));
  };
  EXPECT_EXIT(run_child(child), ::testing::ExitedWithCode(0), "");
}

TEST_F(DlogTest, RingKeepsTheNewest64OldestFirst) {
  auto child = [&] {
    for (int i = 1; i <= 1000; ++i) dlog::log("line " + std::to_string(i));
    std::vector<std::string> crumbs = dlog::breadcrumbs();
    EXPECT_EQ(crumbs.size(), 64u);
    const std::regex entry(R"(\+\d+\.\d{3}s line (\d+))");
    for (size_t i = 0; i < crumbs.size(); ++i) {
      std::smatch m;
      ASSERT_TRUE(std::regex_match(crumbs[i], m, entry)) << crumbs[i];
      EXPECT_EQ(std::stoi(m[1]), 937 + static_cast<int>(i));
    }
  };
  EXPECT_EXIT(run_child(child), ::testing::ExitedWithCode(0), "");
}

TEST_F(DlogTest, VerboseAppendsToAPrivateFileAndStandardError) {
  auto child = [&] {
    umask(0);  // the modes below must come from the log, not the mask
    StderrCapture err(scratch_.path() / "stderr");
    dlog::log("before verbose");
    dlog::set_verbose(true);
    dlog::begin_session();
    dlog::log("one");
    dlog::log("two\nthree");
    dlog::set_verbose(false);
    dlog::log("hidden");
    dlog::set_verbose(true);
    dlog::log("again");
    std::string printed = err.finish();

    std::string header = "======== session start pid=" + std::to_string(getpid()) +
                         " log=" + log_file().string() + " ========";
    std::string expected = "[orvel +T] " + header +
                           "\n"
                           "[orvel +T] one\n"
                           "[orvel +T] two\nthree\n"
                           "[orvel +T] again\n";
    EXPECT_EQ(without_times(read_file(log_file())), expected);
    EXPECT_EQ(printed, read_file(log_file()));
    EXPECT_EQ(mode_of(log_file()), "600");
    EXPECT_EQ(mode_of(log_file().parent_path()), "700");
    EXPECT_EQ(without_times(dlog::breadcrumbs()),
              (std::vector<std::string>{"+T before verbose", "+T " + header, "+T one", "+T two\nthree",
                                        "+T hidden", "+T again"}));
  };
  EXPECT_EXIT(run_child(child), ::testing::ExitedWithCode(0), "");
}

TEST_F(DlogTest, SecondProcessAppendsAfterANewSessionHeader) {
  for (const char* message : {"from the first process", "from the second process"}) {
    auto child = [&] {
      dlog::set_verbose(true);
      dlog::begin_session();
      dlog::log(message);
    };
    EXPECT_EXIT(run_child(child), ::testing::ExitedWithCode(0), "");
  }
  std::string text = without_times(read_file(log_file()));
  std::vector<std::string> pids;
  const std::regex pid(R"(pid=(\d+))");
  for (std::sregex_iterator it(text.begin(), text.end(), pid), end; it != end; ++it) pids.push_back((*it)[1]);
  ASSERT_EQ(pids.size(), 2u);
  EXPECT_NE(pids[0], pids[1]);
  std::string shown = " log=" + log_file().string() + " ========\n";
  EXPECT_EQ(text, "[orvel +T] ======== session start pid=" + pids[0] + shown +
                      "[orvel +T] from the first process\n"
                      "[orvel +T] ======== session start pid=" +
                      pids[1] + shown + "[orvel +T] from the second process\n");
}

TEST_F(DlogTest, ConcurrentLinesStayWhole) {
  auto child = [&] {
    constexpr int kLines = 2000;
    StderrCapture err(scratch_.path() / "stderr");
    dlog::set_verbose(true);
    {
      std::vector<std::jthread> writers;
      for (char fill : {'a', 'b'}) {
        writers.emplace_back([fill] {
          for (int i = 0; i < kLines; ++i) dlog::log(std::string(300, fill) + " " + std::to_string(i));
        });
      }
    }
    const std::regex whole(R"(\[orvel \+\d+\.\d{3}s\] (a{300}|b{300}) (\d+))");
    for (const std::string& text : {read_file(log_file()), err.finish()}) {
      std::vector<std::string> lines = split_lines(text);
      EXPECT_EQ(lines.size(), 2u * kLines);
      std::set<std::string> seen;
      for (const std::string& line : lines) {
        std::smatch m;
        if (!std::regex_match(line, m, whole)) {
          ADD_FAILURE() << "cut line: " << line.substr(0, 80);
          break;
        }
        seen.insert(m[1].str().substr(0, 1) + m[2].str());
      }
      EXPECT_EQ(seen.size(), 2u * kLines);
    }
    const std::regex crumb(R"(\+\d+\.\d{3}s (a{300}|b{300}) \d+)");
    for (const std::string& entry : dlog::breadcrumbs()) EXPECT_TRUE(std::regex_match(entry, crumb));
  };
  EXPECT_EXIT(run_child(child), ::testing::ExitedWithCode(0), "");
}

// A log folder that cannot be made costs the file only: lines still reach the
// ring and standard error, and the caller sees nothing.
TEST_F(DlogTest, UnopenableLogFileStillLogsElsewhere) {
  fs::path blocker = scratch_.path() / "blocker";
  std::ofstream(blocker) << "a file where the state folder should be";
  setenv("XDG_STATE_HOME", blocker.c_str(), 1);
  auto child = [&] {
    StderrCapture err(scratch_.path() / "stderr");
    dlog::set_verbose(true);
    dlog::begin_session();
    dlog::log("still here");
    std::string expected_header = "======== session start pid=" + std::to_string(getpid()) +
                                  " log=" + (blocker / "Glimara/glimara.log").string() + " ========";
    EXPECT_EQ(without_times(err.finish()), "[orvel +T] " + expected_header + "\n[orvel +T] still here\n");
    EXPECT_EQ(dlog::breadcrumbs().size(), 2u);
  };
  EXPECT_EXIT(run_child(child), ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(read_file(blocker), "a file where the state folder should be");
}

}  // namespace
