// The real glimara binary under a private X server, with its own home and
// XDG folders: one instance, links handed from a second process in order, a
// socket left by a killed instance replaced, termination through the quit
// path.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "other_user.hpp"
#include "support/app_process.hpp"
#include "support/sandbox.hpp"
#include "support/x_server.hpp"
#include "ui/shell/single_instance.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kBinary = test_support::kGlimaraBinary;
using test_support::Child;
using test_support::wait_until;

class ShellInstance : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(kBinary)) << kBinary;
    // Verbose, so that the instance's log file shows what it received.
    test_support::prepare_app_home(dir_.path(), /*with_data_home=*/false);
  }

  fs::path log_file() const { return test_support::app_log_file(dir_.path()); }
  std::string log_text() const { return test_support::read_file(log_file()); }
  size_t count(const std::string& needle) const { return test_support::count_in(log_text(), needle); }
  fs::path out(const std::string& name) const { return dir_.path() / name; }

  test_support::PrivateXServer x_;
  test_support::EnvGuard env_{"HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"};
  test_support::TempDir dir_{"shell-instance"};
};

TEST(ShellInstanceArgs, OnlyTheFourPrefixesAreQueuedInOrder) {
  std::vector<std::string> args = {"/usr/bin/glimara", "glimara://record",  "GLIMARA://x",
                                   "/home/a/b.png",    "file:///tmp/a.png", "--reverse",
                                   "orvel:two",        "pelmora:3",         "glimara"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  const std::vector<std::string> expected = {"glimara://record", "file:///tmp/a.png", "orvel:two",
                                             "pelmora:3"};
  EXPECT_EQ(orvel_ui::single_instance::url_arguments(static_cast<int>(argv.size()), argv.data()), expected);
}

TEST_F(ShellInstance, SecondProcessHandsItsLinksToTheFirstInOrder) {
  Child first({kBinary.string()}, out("first.txt"));
  ASSERT_TRUE(wait_until([&] { return count("---- app launched ----") == 1; })) << log_text();
  {
    // The launch logs its steps in their order, the session header first.
    // The tray icon is up before the state probes the permissions, and the
    // bar is built after the launch has returned to the event loop, so that
    // the tray icon and the instance server are up before it.
    ASSERT_TRUE(wait_until([&] { return count("launch: capture control bar ready") == 1; })) << log_text();
    const std::string text = log_text();
    const char* steps[] = {"======== session start pid=",
                           "launch: begin",
                           "state: settings+i18n ready",
                           "launch: state ready",
                           "launch: tray icon shown",
                           "state: permissions probed (fast)",
                           "state: preflight warnings done",
                           "state: incomplete scan done",
                           "launch: screen=",
                           "---- app launched ----",
                           "launch: capture control bar ready"};
    size_t at = 0;
    for (const char* step : steps) {
      const size_t found = text.find(step, at);
      ASSERT_NE(found, std::string::npos) << step << " missing or out of order\n" << text;
      at = found;
    }
  }

  Child second(
      {kBinary.string(), "glimara://one", "NOT-A-LINK", "file:///tmp/two.png", "GLIMARA://no", "orvel:three"},
      out("second.txt"));
  auto status = second.wait();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
  ASSERT_TRUE(wait_until([&] { return count("url scheme: open ") == 3; })) << log_text();
  const std::string text = log_text();
  const size_t a = text.find("url scheme: open glimara://one");
  const size_t b = text.find("url scheme: open file:///tmp/two.png");
  const size_t c = text.find("url scheme: open orvel:three");
  ASSERT_NE(a, std::string::npos);
  ASSERT_NE(b, std::string::npos);
  ASSERT_NE(c, std::string::npos);
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  // The second process never became an instance of its own.
  EXPECT_EQ(count("---- app launched ----"), 1u);
  // The heartbeat names the phase every 5 s.
  EXPECT_TRUE(wait_until([&] { return count("heartbeat #1 phase=Idle") == 1; })) << log_text();

  // The system's termination request takes the quit path and ends with 0.
  ASSERT_EQ(::kill(first.pid(), SIGTERM), 0);
  status = first.wait();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  EXPECT_EQ(count("quit: system terminate"), 1u);
}

// The first instance queues its own link arguments, in order, for the URL
// pump; other arguments are dropped without a word.
TEST_F(ShellInstance, OwnLinkArgumentsReachThePumpInOrder) {
  Child first({kBinary.string(), "glimara://no-such-one", "NOT-A-LINK", "--reverse", "orvel:no-such-two"},
              out("first.txt"));
  ASSERT_TRUE(wait_until([&] { return count("url scheme: ignore ") == 2; })) << log_text();
  const std::string text = log_text();
  const size_t a = text.find("url scheme: ignore glimara://no-such-one");
  const size_t b = text.find("url scheme: ignore orvel:no-such-two");
  ASSERT_NE(a, std::string::npos) << text;
  ASSERT_NE(b, std::string::npos) << text;
  EXPECT_LT(a, b);
  EXPECT_EQ(text.find("NOT-A-LINK"), std::string::npos);
  EXPECT_LT(text.find("---- app launched ----"), a) << "the pump starts with the launch";
  ::kill(first.pid(), SIGTERM);
  EXPECT_TRUE(first.wait().has_value());
}

// An idle instance maps none of FFmpeg's libraries: the encoder and the
// track reader live in the media module, loaded when a movie is first written
// or read. Nor the recognition engines and the OpenEXR and AVIF libraries,
// which live in the on-demand module (libtiff may come with Qt's own image
// plugins).
TEST_F(ShellInstance, IdleInstanceLoadsNoMediaLibraries) {
  Child first({kBinary.string()}, out("first.txt"));
  ASSERT_TRUE(wait_until([&] { return count("heartbeat #1 phase=Idle") == 1; })) << log_text();
  const std::string maps = test_support::read_file("/proc/" + std::to_string(first.pid()) + "/maps");
  ASSERT_NE(maps.find("libQt6Core"), std::string::npos) << "the maps of a running instance were read";
  EXPECT_EQ(maps.find("libavcodec"), std::string::npos);
  EXPECT_EQ(maps.find("libglimara_media"), std::string::npos);
  for (const char* lib : {"libglimara_extras", "libtesseract", "libZXing", "libOpenEXR", "libavif"})
    EXPECT_EQ(maps.find(lib), std::string::npos) << lib;
  ::kill(first.pid(), SIGTERM);
  EXPECT_TRUE(first.wait().has_value());
}

// With an update feed and automatic checks on, the launch schedules one
// check 15 s later; the check first gives the installation an id, which is
// saved.
TEST_F(ShellInstance, UpdateCheckRunsOnceFifteenSecondsAfterLaunch) {
  const fs::path settings = dir_.path() / ".config" / "Glimara" / "settings.json";
  {
    std::FILE* f = std::fopen(settings.c_str(), "w");
    std::fputs(R"({"advanced": {"verbose_log": true, "update_url": "http://127.0.0.1:9/feed"},)"
               R"( "general": {"theme": "dark", "auto_check_updates": true, "installation_id": ""}})",
               f);
    std::fclose(f);
  }
  auto installation_id = [&] {
    const std::string text = test_support::read_file(settings);
    const size_t key = text.find("\"installation_id\"");
    if (key == std::string::npos) return std::string();
    const size_t open = text.find('"', text.find(':', key) + 1);
    return text.substr(open + 1, text.find('"', open + 1) - open - 1);
  };
  const auto spawned = std::chrono::steady_clock::now();
  Child first({kBinary.string()}, out("first.txt"));
  ASSERT_TRUE(wait_until([&] { return count("heartbeat #1 ") == 1; }))
      << log_text() << test_support::read_file(out("first.txt"));
  EXPECT_EQ(installation_id(), "") << "nothing before the 15 s";
  ASSERT_TRUE(wait_until([&] { return installation_id().size() == 36; }, 60s))
      << test_support::read_file(settings);
  EXPECT_GE(std::chrono::steady_clock::now() - spawned, 15s) << "the check waits 15 s after the launch";
  ::kill(first.pid(), SIGTERM);
  EXPECT_TRUE(first.wait().has_value());
}

TEST_F(ShellInstance, SocketOfAKilledInstanceIsReplaced) {
  {
    Child first({kBinary.string()}, out("first.txt"));
    ASSERT_TRUE(wait_until([&] { return count("---- app launched ----") == 1; })) << log_text();
    ASSERT_EQ(::kill(first.pid(), SIGKILL), 0);
    ASSERT_TRUE(first.wait().has_value());
  }
  const std::string socket = orvel_ui::single_instance::socket_path_in(dir_.path() / "run" / "Glimara");
  // Under a deep temp folder the address has no file to leave behind.
  if (!orvel_ui::single_instance::is_abstract(socket)) {
    ASSERT_TRUE(fs::exists(fs::symlink_status(socket))) << "a killed instance leaves its socket behind";
  }

  Child again({kBinary.string()}, out("again.txt"));
  ASSERT_TRUE(wait_until([&] { return count("---- app launched ----") == 2; })) << log_text();
  Child second({kBinary.string(), "glimara://after-crash"}, out("second.txt"));
  auto status = second.wait();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
  EXPECT_TRUE(wait_until([&] { return count("url scheme: open glimara://after-crash") == 1; })) << log_text();
  EXPECT_EQ(test_support::mode_of(dir_.path() / "run" / "Glimara"), "700");
  ::kill(again.pid(), SIGTERM);
  EXPECT_TRUE(again.wait().has_value());
}

// A process that holds the instance lock but never answers (hung) is still
// the instance: a new start does not become a second one.
TEST_F(ShellInstance, UnansweringInstanceIsNotJoinedBySecondOne) {
  const fs::path dir = dir_.path() / "run" / "Glimara";
  fs::create_directories(dir);
  fs::permissions(dir, fs::perms::owner_all);
  const int fd = ::open((dir / "instance.lock").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  Child second({kBinary.string(), "glimara://lost"}, out("second.txt"));
  auto status = second.wait(60s);
  ::close(fd);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << *status;
  EXPECT_EQ(count("---- app launched ----"), 0u);
  EXPECT_NE(test_support::read_file(out("second.txt")).find("does not answer"), std::string::npos);
}

// A link longer than a message can carry is refused by the second process
// before it connects, with a line that says so: no retries, no hang-up at
// the instance. A link at the longest still arrives.
TEST_F(ShellInstance, ALinkTooLongForAMessageIsRefusedBeforeConnecting) {
  Child first({kBinary.string()}, out("first.txt"));
  ASSERT_TRUE(wait_until([&] { return count("launch: capture control bar ready") == 1; })) << log_text();

  const std::string too_long = "glimara://capture-area?x=" + std::string(100'000, '1');
  Child second({kBinary.string(), too_long}, out("second.txt"));
  auto status = second.wait(60s);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << *status;
  const std::string said = test_support::read_file(out("second.txt"));
  EXPECT_EQ(said, "glimara: the glimara: link of " + std::to_string(too_long.size()) +
                      " bytes was not opened: a link may be at most 65535 bytes long\n");

  const std::string longest = "glimara://" + std::string(orvel_ui::single_instance::kMaxLink - 10, 'a');
  Child third({kBinary.string(), longest}, out("third.txt"));
  status = third.wait(60s);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  EXPECT_TRUE(wait_until([&] { return count("url scheme: ignore glimara://aaaaaaaaaa") == 1; }));
  EXPECT_EQ(count("single-instance: message longer"), 0u) << "nothing over-long reached the instance";
  EXPECT_EQ(count("---- app launched ----"), 1u);
}

// An instance that does not get to its socket for longer than a second
// process waits for an answer (stopped here, as a debugger or a long freeze
// would hold it) receives the link once and acts on it once: one capture,
// one file.
TEST_F(ShellInstance, AStalledInstanceRunsALinkOnce) {
  Child first({kBinary.string()}, out("first.txt"));
  ASSERT_TRUE(wait_until([&] { return count("launch: capture control bar ready") == 1; })) << log_text();
  const std::string link = "glimara://capture-area?x=10&y=20&width=120&height=90";
  ASSERT_EQ(::kill(first.pid(), SIGSTOP), 0);
  Child second({kBinary.string(), link}, out("second.txt"));
  auto status = second.wait(120s);
  ASSERT_EQ(::kill(first.pid(), SIGCONT), 0);
  ASSERT_TRUE(status.has_value());
  // The links arrived: a success, or a caller that retries would run them twice.
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  EXPECT_EQ(test_support::read_file(out("second.txt")), orvel_ui::single_instance::kUnansweredLine);

  // A link sent after comes after every copy the stop left queued.
  Child marker({kBinary.string(), "glimara://no-such-marker"}, out("marker.txt"));
  // The resumed instance first runs what the stop left queued, a capture
  // among it: on a crowded machine that can take as long as the stop did.
  status = marker.wait(120s);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  ASSERT_TRUE(wait_until([&] { return count("url scheme: ignore glimara://no-such-marker") == 1; }))
      << log_text();
  EXPECT_EQ(count("url scheme: open " + link), 1u) << log_text();
  const fs::path shots = dir_.path() / "Pictures" / "Glimara";
  auto pngs = [&] {
    size_t n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(shots, ec))
      if (e.path().extension() == ".png") ++n;
    return n;
  };
  ASSERT_TRUE(wait_until([&] { return pngs() >= 1; })) << log_text();
  EXPECT_EQ(pngs(), 1u);
  EXPECT_EQ(count("---- app launched ----"), 1u);
  ::kill(first.pid(), SIGTERM);
  EXPECT_TRUE(first.wait().has_value());
}

// A runtime folder too deep for a socket path (a CI runner's or a
// container's): links from a second start still reach the instance.
TEST_F(ShellInstance, ALinkReachesAnInstanceUnderADeepRuntimeFolder) {
  test_support::set_env("XDG_RUNTIME_DIR", test_support::deep_folder(dir_.path(), 150).string());
  Child first({kBinary.string()}, out("first.txt"));
  ASSERT_TRUE(wait_until([&] { return count("launch: capture control bar ready") == 1; })) << log_text();
  Child second({kBinary.string(), "glimara://no-such-deep-link"}, out("second.txt"));
  auto status = second.wait(60s);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << test_support::read_file(out("second.txt"));
  EXPECT_TRUE(wait_until([&] { return count("url scheme: ignore glimara://no-such-deep-link") == 1; }))
      << log_text();
  EXPECT_EQ(count("---- app launched ----"), 1u);
  EXPECT_EQ(count("single-instance: listen failed"), 0u) << log_text();
  ::kill(first.pid(), SIGTERM);
  EXPECT_TRUE(first.wait().has_value());
}

// The second start reaches the deep runtime folder through a short link to
// it: it finds the instance, hands its link over and ends at once.
TEST_F(ShellInstance, ALinkReachesAnInstanceWhoseRuntimeFolderItReachesThroughALink) {
  const fs::path real = test_support::deep_folder(dir_.path(), 150);
  const fs::path link = dir_.path() / "rt";
  fs::create_symlink(real, link);
  test_support::set_env("XDG_RUNTIME_DIR", real.string());
  Child first({kBinary.string()}, out("first.txt"));
  ASSERT_TRUE(wait_until([&] { return count("launch: capture control bar ready") == 1; })) << log_text();
  test_support::set_env("XDG_RUNTIME_DIR", link.string());
  Child second({kBinary.string(), "glimara://no-such-linked-link"}, out("second.txt"));
  auto status = second.wait(60s);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << test_support::read_file(out("second.txt"));
  EXPECT_TRUE(wait_until([&] { return count("url scheme: ignore glimara://no-such-linked-link") == 1; }))
      << log_text();
  EXPECT_EQ(count("---- app launched ----"), 1u);
  EXPECT_TRUE(fs::is_symlink(link)) << "the link stays";
  ::kill(first.pid(), SIGTERM);
  EXPECT_TRUE(first.wait().has_value());
}

// Another user took the instance's address first, so it cannot listen: the
// instance tells its user once, and a second start says why in a few
// seconds, not "does not answer" after twenty.
TEST_F(ShellInstance, AnInstanceThatCannotListenSaysSoAndASecondStartSaysWhy) {
  if (::geteuid() != 0) GTEST_SKIP() << "becoming another user needs root";
  const fs::path runtime = test_support::deep_folder(dir_.path(), 150);
  test_support::set_env("XDG_RUNTIME_DIR", runtime.string());
  // A folder this deep is addressed by its identity, so it must exist before
  // the address is worked out, as it does once the instance has started.
  fs::create_directories(runtime / "Glimara");
  fs::permissions(runtime / "Glimara", fs::perms::owner_all, fs::perm_options::replace);
  const pid_t squatter =
      test_support::listen_as_other_user(orvel_ui::single_instance::socket_path_in(runtime / "Glimara"));
  ASSERT_GT(squatter, 0);
  Child first({kBinary.string()}, out("first.txt"));
  ASSERT_TRUE(wait_until([&] { return count("single-instance: told the user: ") == 1; })) << log_text();
  Child second({kBinary.string(), "glimara://lost"}, out("second.txt"));
  auto status = second.wait(60s);
  test_support::end_process(squatter);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << *status;
  EXPECT_EQ(
      test_support::read_file(out("second.txt")),
      std::string("glimara: the running instance cannot take links: ") + std::strerror(EADDRINUSE) + "\n");
  EXPECT_EQ(count("---- app launched ----"), 1u);
  // Once the address is free the instance listens, without telling again.
  ASSERT_TRUE(wait_until([&] { return count("single-instance: listening again") == 1; })) << log_text();
  Child third({kBinary.string(), "glimara://no-such-found"}, out("third.txt"));
  status = third.wait(60s);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  EXPECT_TRUE(wait_until([&] { return count("url scheme: ignore glimara://no-such-found") == 1; }))
      << log_text();
  EXPECT_EQ(count("single-instance: told the user: "), 1u);
  ::kill(first.pid(), SIGTERM);
  EXPECT_TRUE(first.wait().has_value());
}

}  // namespace
