// The log sinks are set once per process, so checks that install one run in a
// fresh copy of the test binary ("threadsafe" EXPECT_EXIT) and do not depend on
// what other tests in this binary installed.
#include "app/diag.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "capture/diag.hpp"
#include "support/sandbox.hpp"

namespace {

namespace diag = orvel_app::diag;
using namespace std::chrono_literals;
using test_support::run_child;

// What the fake sinks received, per layer.
std::vector<std::string> g_app_lines;
std::vector<std::string> g_capture_lines;

void app_sink(std::string_view line) { g_app_lines.emplace_back(line); }
void other_app_sink(std::string_view line) { g_app_lines.emplace_back("other: " + std::string(line)); }
void capture_sink(std::string_view line) { g_capture_lines.emplace_back(line); }
void other_capture_sink(std::string_view line) {
  g_capture_lines.emplace_back("other: " + std::string(line));
}

class DiagTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(DiagTest, SinksAreSetOnceAndDropLinesUntilThen) {
  auto child = [&] {
    diag::log("dropped: no app sink yet");
    orvel_capture::diag::log("dropped: no capture sink yet");
    EXPECT_FALSE(diag::set_sink(nullptr));

    EXPECT_TRUE(diag::set_sink(app_sink));
    EXPECT_FALSE(diag::set_sink(other_app_sink));
    EXPECT_TRUE(orvel_capture::diag::set_sink(capture_sink));
    EXPECT_FALSE(orvel_capture::diag::set_sink(other_capture_sink));

    diag::log("app line");
    orvel_capture::diag::log("capture line");
    EXPECT_EQ(g_app_lines, std::vector<std::string>{"app line"});
    EXPECT_EQ(g_capture_lines, std::vector<std::string>{"capture line"});
  };
  EXPECT_EXIT(run_child(child), ::testing::ExitedWithCode(0), "");
}

TEST_F(DiagTest, StopwatchMarksStepAndTotalMilliseconds) {
  auto child = [&] {
    using Clock = diag::Stopwatch::Clock;
    Clock::time_point t0 = Clock::now();
    diag::Stopwatch unheard("live::start", t0);
    unheard.mark("before the sink", t0 + 5ms);  // dropped, but still a mark

    diag::set_sink(app_sink);
    diag::Stopwatch watch("live::start", t0);
    watch.mark("writer", t0 + 12ms + 900us);  // whole milliseconds, not rounded
    watch.mark("camera", t0 + 40ms);
    watch.mark("clock went back", t0 + 30ms);
    watch.mark("after", t0 + 45ms);
    unheard.mark("mic", t0 + 7ms);
    EXPECT_EQ(g_app_lines, (std::vector<std::string>{
                               "live::start: writer 12ms (total 12ms)",
                               "live::start: camera 27ms (total 40ms)",
                               "live::start: clock went back 0ms (total 30ms)",
                               "live::start: after 15ms (total 45ms)",
                               "live::start: mic 2ms (total 7ms)",
                           }));

    diag::Stopwatch real("label");
    real.mark("now");
    EXPECT_TRUE(std::regex_match(g_app_lines.back(), std::regex(R"(label: now \d+ms \(total \d+ms\))")))
        << g_app_lines.back();
  };
  EXPECT_EXIT(run_child(child), ::testing::ExitedWithCode(0), "");
}

}  // namespace
