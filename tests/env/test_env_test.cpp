// Smoke checks that the test environment provides the servers that the x11
// and audio suites rely on. They run as plain unit tests so a broken
// scripts/test-env.sh shows up as one clear failure, not as many.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

int run(const std::string& cmd) {
  int rc = std::system((cmd + " >/dev/null 2>&1").c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

TEST(TestEnvironment, XServerAnswers) {
  const char* display = std::getenv("DISPLAY");
  ASSERT_NE(display, nullptr) << "DISPLAY is not set: run under scripts/test-env.sh";
  EXPECT_EQ(run("xdpyinfo"), 0) << "no X server on " << display;
}

TEST(TestEnvironment, PulseAudioAnswersWithNullSink) {
  ASSERT_EQ(run("pactl info"), 0) << "no PulseAudio server";
  EXPECT_EQ(run("pactl list short sinks | grep -q glimara_null"), 0);
}

}  // namespace
