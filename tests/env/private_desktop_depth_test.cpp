// The tests' private desktop under a temp folder of any depth, as CI runners
// and containers give one: its session buses, the file manager stand-in, the
// keyring, scripts/test-env.sh's X and sound servers, and the opener xdg-open
// runs. Each piece binds a unix socket, whose address holds at most 107
// bytes (dbus-daemon takes only 99), so each must answer whatever TMPDIR is.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QProcess>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "support/app_process.hpp"
#include "support/file_manager.hpp"
#include "support/keyring_daemon.hpp"
#include "support/private_desktop.hpp"
#include "support/sandbox.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::EnvGuard;

// A fresh private folder in /tmp whose path is exactly `length` characters
// (at least 10), removed afterwards.
class FolderOfLength {
 public:
  explicit FolderOfLength(size_t length) {
    std::mt19937 pick(std::random_device{}());
    const std::string letters = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int tries = 0; tries < 100 && top_.empty(); ++tries) {
      std::string name = "/tmp/";
      while (name.size() < 10) name += letters[pick() % letters.size()];
      if (::mkdir(name.c_str(), 0700) == 0) top_ = name;
    }
    if (top_.empty()) return;
    path_ = length > top_.string().size() ? test_support::deep_folder(top_, length) : top_;
  }
  ~FolderOfLength() {
    std::error_code ec;
    if (!top_.empty()) fs::remove_all(top_, ec);
  }
  FolderOfLength(const FolderOfLength&) = delete;
  FolderOfLength& operator=(const FolderOfLength&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path top_;
  fs::path path_;
};

// The socket path of a "unix:path=...,guid=..." bus address.
std::string socket_of(const std::string& address) {
  const std::string key = "unix:path=";
  if (address.rfind(key, 0) != 0) return {};
  const std::string rest = address.substr(key.size());
  return rest.substr(0, rest.find(','));
}

// Runs `args` while the test's own event loop serves what it put on a bus;
// the program's exit code, or -1 when it did not end within a minute.
int run_serving(const QStringList& args) {
  QProcess p;
  p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  p.setStandardOutputFile(QProcess::nullDevice());
  p.start(args.front(), args.mid(1));
  if (!p.waitForStarted(60000)) return -1;
  const bool ended = test_support::wait_until(
      [&] {
        QCoreApplication::processEvents();
        return p.state() == QProcess::NotRunning;
      },
      std::chrono::seconds(60));
  if (!ended) {
    p.kill();
    p.waitForFinished();
    return -1;
  }
  return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

QCoreApplication& event_loop() {
  static int argc = 1;
  static char name[] = "private-desktop-test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app =
      QCoreApplication::instance() ? QCoreApplication::instance() : new QCoreApplication(argc, argv);
  return *app;
}

class PrivateDesktopDepth : public ::testing::TestWithParam<size_t> {
 protected:
  void SetUp() override {
    (void)event_loop();
    ASSERT_FALSE(tmp_.path().empty()) << "no folder in /tmp";
    ASSERT_EQ(tmp_.path().string().size(), GetParam());
    test_support::set_env("TMPDIR", tmp_.path().string());
  }

  EnvGuard env_{"TMPDIR",
                "DISPLAY",
                "PULSE_SERVER",
                "PULSE_RUNTIME_PATH",
                "PULSE_STATE_PATH",
                "XDG_RUNTIME_DIR",
                "DBUS_SESSION_BUS_ADDRESS",
                "BROWSER"};
  FolderOfLength tmp_{GetParam()};
};

// The private desktop a test makes in its temp folder, with its bus, the
// keyring on it and the opener; and a file manager stand-in on a bus of its
// own in a folder whose socket, were it inside, would be 99, 100 and 101
// bytes long where the depth leaves room for that.
TEST_P(PrivateDesktopDepth, BusKeyringFileManagerAndOpenerAnswer) {
  if (!test_support::have_programs(
          {"dbus-daemon", "dbus-send", "gnome-keyring-daemon", "secret-tool", "xdg-open"}))
    GTEST_SKIP() << "dbus-daemon, gnome-keyring, libsecret-tools or xdg-utils is not installed";
  const test_support::TempDir dir("desktop-depth");
  ASSERT_EQ(dir.path().parent_path(), tmp_.path()) << "the test's folder is under TMPDIR";

  test_support::PrivateDesktop desktop(dir.path() / "desk");
  ASSERT_TRUE(desktop.start_bus()) << desktop.error();
  const std::string bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  EXPECT_LE(socket_of(bus).size(), 99u) << bus;
  EXPECT_TRUE(
      test_support::run_output({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                "/org/freedesktop/DBus", "org.freedesktop.DBus.ListNames"}))
      << "the bus at " << bus << " does not answer";

  {
    test_support::KeyringDaemon keyring(dir.path());
    ASSERT_TRUE(keyring.ready()) << keyring.error();
    ASSERT_TRUE(test_support::run_quiet(
        {"sh", "-c", "printf kept | secret-tool store --label=depth application glimara key depth"}));
    EXPECT_EQ(test_support::KeyringDaemon::lookup("depth"), "kept");
  }

  // The folders of a test whose own folder is deep: the socket's name in it
  // would end at the 99th, 100th or 101st byte.
  for (const size_t socket_length : {99u, 100u, 101u}) {
    SCOPED_TRACE(socket_length);
    const size_t folder_length = socket_length - std::string("/bus").size();
    const fs::path folder = folder_length > dir.path().string().size()
                                ? test_support::deep_folder(dir.path() / "fm", folder_length)
                                : dir.path() / ("fm" + std::to_string(socket_length));
    fs::create_directories(folder);
    test_support::PrivateSessionBus fm_bus(folder);
    ASSERT_TRUE(fm_bus.running()) << test_support::read_file(folder / "bus.log");
    ASSERT_TRUE(fm_bus.serve_file_manager());
    const QString uri = QString::fromStdString("file://" + (folder / "shot.png").string());
    ASSERT_EQ(run_serving({"dbus-send", "--bus=" + QString::fromStdString(fm_bus.address()), "--print-reply",
                           "--dest=org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                           "org.freedesktop.FileManager1.ShowItems", "array:string:" + uri, "string:"}),
              0);
    ASSERT_EQ(fm_bus.file_manager().shown().size(), 1u);
    EXPECT_EQ(fm_bus.file_manager().shown()[0], QStringList{uri});
  }

  // xdg-open, as the program's "open folder" and a link run it, reaches the
  // desktop's opener, whatever browser or file manager the machine has.
  const fs::path pictures = dir.path() / "Pictures";
  fs::create_directories(pictures);
  ASSERT_TRUE(test_support::run_quiet({"xdg-open", pictures.string()}));
  ASSERT_TRUE(test_support::run_quiet({"xdg-open", "https://example.org/help"}));
  EXPECT_EQ(desktop.opened(), (std::vector<std::string>{pictures.string(), "https://example.org/help"}));
}

// scripts/test-env.sh started with no servers around it: its own X server and
// sound server (with the null sinks), and its own opener, all answer.
TEST_P(PrivateDesktopDepth, TestEnvironmentStartsItsServersAndOpener) {
  if (!test_support::have_programs({"Xvfb", "pulseaudio", "pactl", "xdpyinfo", "xdg-open"}))
    GTEST_SKIP() << "Xvfb, PulseAudio, x11-utils or xdg-utils is not installed";
  const test_support::TempDir runtime("env-depth-run", test_support::TempDir::For::Sockets);
  for (const char* name : {"DISPLAY", "PULSE_SERVER", "PULSE_RUNTIME_PATH", "PULSE_STATE_PATH", "BROWSER",
                           "DBUS_SESSION_BUS_ADDRESS"})
    test_support::set_env(name, std::nullopt);
  // No sound server of the user's is found there, nor one started on demand.
  test_support::set_env("XDG_RUNTIME_DIR", runtime.path().string());
  const test_support::TempDir folder("env-depth");
  const std::string script = std::string(GLIMARA_SOURCE_DIR) + "/scripts/test-env.sh";
  const auto out = test_support::run_output(
      {script, "sh", "-c",
       "xdpyinfo >/dev/null && pactl list short sinks && xdg-open \"$1\" && echo \"opened: $(cat "
       "\"$GLIMARA_TEST_OPENED\")\"",
       "sh", folder.path().string()});
  ASSERT_TRUE(out.has_value()) << "test-env.sh failed under TMPDIR " << tmp_.path();
  EXPECT_NE(out->find("glimara_null"), std::string::npos) << *out;
  EXPECT_NE(out->find("glimara_mic"), std::string::npos) << *out;
  EXPECT_NE(out->find("opened: " + folder.path().string() + "\n"), std::string::npos) << *out;
}

INSTANTIATE_TEST_SUITE_P(TempFolderDepths, PrivateDesktopDepth,
                         ::testing::Values(size_t{10}, size_t{62}, size_t{99}, size_t{100}, size_t{101},
                                           size_t{150}, size_t{200}),
                         [](const auto& info) { return std::to_string(info.param) + "Characters"; });

}  // namespace
