// The real glimara binary started from a terminal, recording, when the
// terminal sends its signals to the whole process group (Ctrl+C, a hang-up):
// the application saves the take, and its movie encoder, which those
// signals must not reach, writes every frame the take kept. The program
// runs in a process group of its own here, as a terminal's job does, so
// that the signal reaches it and everything it started, and not the test.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/app_process.hpp"
#include "support/app_settings.hpp"
#include "support/running_app.hpp"
#include "support/sandbox.hpp"
#include "support/x_server.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The program in a process group of its own, its output in a file.
class GroupedApp {
 public:
  GroupedApp(const fs::path& program, const fs::path& output) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    std::string text = program.string();
    char* argv[] = {text.data(), nullptr};
    if (posix_spawn(&pid_, text.c_str(), &actions, &attributes, argv, environ) != 0) pid_ = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
  }
  GroupedApp(const GroupedApp&) = delete;
  GroupedApp& operator=(const GroupedApp&) = delete;
  ~GroupedApp() {
    if (pid_ > 0 && !status_) {
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }
  // The wait status once the program has ended within `limit`.
  std::optional<int> wait(std::chrono::milliseconds limit) {
    test_support::wait_until(
        [&] {
          int st = 0;
          if (!status_ && ::waitpid(pid_, &st, WNOHANG) == pid_) status_ = st;
          return status_.has_value();
        },
        limit);
    return status_;
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

class TakeSignals : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    test_support::prepare_app_home(home());
    ASSERT_TRUE(test_support::quiet_take_settings(home()).save());
    ASSERT_TRUE(session_.start_session(false));
  }
  void TearDown() override { session_.stop(); }
  fs::path home() const { return dir_.path(); }
  std::string log_text() const { return session_.log_text(); }

  test_support::TempDir dir_{"take-signals"};
  test_support::PrivateXServer x_{"1280x720x24"};
  test_support::EnvGuard env_{"HOME",           "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                              "XDG_STATE_HOME", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS"};
  test_support::RunningApp session_{dir_.path()};
};

TEST_P(TakeSignals, ATerminalsSignalToTheGroupSavesTheWholeTake) {
  const int sig = GetParam();
  GroupedApp app(test_support::kGlimaraBinary, home() / "app.txt");
  ASSERT_GT(app.pid(), 0);
  ASSERT_TRUE(session_.wait_serving([&] { return session_.log_has("---- app launched ----"); }))
      << test_support::read_file(home() / "app.txt");
  ASSERT_TRUE(session_.open_url("glimara://record-fullscreen?display=1"));
  ASSERT_TRUE(session_.wait_serving([&] { return session_.log_has("begin_recording: live ready"); }))
      << log_text();
  // A heartbeat of the take's own: some seconds of picture.
  const size_t beats = test_support::count_in(log_text(), "heartbeat #");
  ASSERT_TRUE(
      session_.wait_serving([&] { return test_support::count_in(log_text(), "heartbeat #") > beats; }));

  // As a terminal does: to every process of the group.
  ASSERT_EQ(::kill(-app.pid(), sig), 0);
  const auto ended = app.wait(180s);
  ASSERT_TRUE(ended) << "the program did not end on " << strsignal(sig) << "\n" << log_text();

  std::vector<fs::path> bundles;
  for (const auto& entry : fs::directory_iterator(home() / "Recordings"))
    if (entry.is_directory()) bundles.push_back(entry.path());
  ASSERT_EQ(bundles.size(), 1u) << log_text();
  const fs::path& bundle = bundles.front();
  EXPECT_TRUE(fs::exists(bundle / "session.json")) << "the take was not saved\n" << log_text();
  EXPECT_FALSE(fs::exists(bundle / ".recording")) << "the take was left unfinished";
  const std::string log = log_text();
  EXPECT_EQ(log.find("stopped unexpectedly"), std::string::npos) << log;
  EXPECT_EQ(log.find("ended by signal"), std::string::npos) << log;

  // Every frame the take counted reached the movie.
  auto [probe, frames] = test_support::run_tool(
      {"ffprobe", "-v", "error", "-select_streams", "v:0", "-count_packets", "-show_entries",
       "stream=nb_read_packets", "-of", "csv=p=0", (bundle / "screen.mov").string()},
      home() / "probe.txt");
  ASSERT_EQ(probe, 0) << frames;
  const auto rows = test_support::run_output(
      {"sqlite3", (bundle / "events.sqlite").string(), "select count(*) from video_samples"});
  ASSERT_TRUE(rows);
  EXPECT_GT(std::stoull(frames), 0u);
  EXPECT_EQ(std::stoull(frames), std::stoull(*rows)) << "frames the take kept are missing from the movie";
}

INSTANTIATE_TEST_SUITE_P(InterruptAndHangUp, TakeSignals, ::testing::Values(SIGINT, SIGHUP),
                         [](const auto& info) { return std::string(info.param == SIGINT ? "Int" : "Hup"); });

}  // namespace
