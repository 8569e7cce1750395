// The device watch against a private PulseAudio server of its own: sources
// added and a server that goes away reach its listeners. The camera is a
// stand-in (a file in a watched temporary folder), as no camera exists here.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>

#include "audio_fixture.hpp"
#include "capture/device_watch.hpp"

namespace orvel_capture::permissions {
namespace {

using namespace std::chrono_literals;
using audio_test::eventually;
using audio_test::PrivatePulse;
using audio_test::TempDir;

constexpr PermissionStatus G = PermissionStatus::Granted;
constexpr PermissionStatus N = PermissionStatus::NotDetermined;

// A camera for the watch: Granted while a node "video0" exists in the
// folder. Counts its looks.
struct FakeCamera {
  std::atomic<int> looks{0};
  DeviceWatch::CameraProbe probe() {
    return [this](const std::filesystem::path& dir) {
      ++looks;
      return std::filesystem::exists(dir / "video0") ? G : N;
    };
  }
};

TEST(DeviceWatch, AVideoNodeComingAndGoingIsReadAgain) {
  auto pulse = PrivatePulse::start();
  ASSERT_TRUE(pulse);
  TempDir dev;
  FakeCamera camera;
  DeviceWatch watch(dev.path(), camera.probe());
  EXPECT_EQ(watch.answers(), (DeviceAnswers{G, N}));
  std::atomic<int> heard{0};
  auto listening = watch.listen([&] { ++heard; });
  const int looks = camera.looks.load();

  // Other nodes come and go unread.
  std::ofstream(dev / "snd0") << "";
  std::filesystem::remove(dev / "snd0");
  std::ofstream(dev / "video0") << "";
  ASSERT_TRUE(eventually([&] { return watch.answers().camera == G; }, 10s));
  EXPECT_TRUE(eventually([&] { return heard.load() >= 1; }, 10s));
  EXPECT_EQ(camera.looks.load(), looks + 1) << "only the video node's creation is read";

  std::filesystem::remove(dev / "video0");
  EXPECT_TRUE(eventually([&] { return watch.answers().camera == N; }, 10s));
  EXPECT_TRUE(eventually([&] { return heard.load() >= 2; }, 10s));
  EXPECT_EQ(watch.answers().microphone, G);
}

TEST(DeviceWatch, ASourceAddedReachesTheListeners) {
  auto pulse = PrivatePulse::start();
  ASSERT_TRUE(pulse);
  TempDir dev;
  DeviceWatch watch(dev.path());
  EXPECT_EQ(watch.answers().microphone, G);
  std::atomic<int> heard{0};
  auto listening = watch.listen([&] { ++heard; });
  const uint64_t before = watch.notices();
  // A null sink brings its ".monitor" source.
  ASSERT_TRUE(pulse->pactl({"load-module", "module-null-sink", "sink_name=glimara_extra"}));
  EXPECT_TRUE(eventually([&] { return heard.load() >= 1; }, 10s));
  EXPECT_GT(watch.notices(), before);
  // A listener that went is called no more.
  listening.reset();
  const int heard_then = heard.load();
  const uint64_t seen = watch.notices();
  ASSERT_TRUE(pulse->pactl({"set-default-source", "glimara_extra.monitor"}));
  EXPECT_TRUE(eventually([&] { return watch.notices() > seen; }, 10s));
  EXPECT_EQ(heard.load(), heard_then);
}

TEST(DeviceWatch, AServerThatGoesTakesTheMicrophone) {
  auto pulse = PrivatePulse::start();
  ASSERT_TRUE(pulse);
  TempDir dev;
  DeviceWatch watch(dev.path());
  ASSERT_EQ(watch.answers().microphone, G);
  std::atomic<int> heard{0};
  auto listening = watch.listen([&] { ++heard; });
  // Unloading the protocol module closes every client's connection and the
  // socket with it: to the watch the server is gone.
  auto modules = pulse->pactl({"list", "short", "modules"});
  ASSERT_TRUE(modules);
  std::istringstream lines(*modules);
  std::string line, index;
  while (std::getline(lines, line)) {
    if (line.find("module-native-protocol-unix") != std::string::npos)
      index = line.substr(0, line.find('\t'));
  }
  ASSERT_FALSE(index.empty()) << *modules;
  pulse->pactl({"unload-module", index});  // pactl loses its own connection as it happens
  EXPECT_TRUE(eventually([&] { return watch.answers().microphone == N; }, 10s));
  EXPECT_TRUE(eventually([&] { return heard.load() >= 1; }, 10s));
}

TEST(DeviceWatch, NoServerAndNoFolderAnswerNothing) {
  audio_test::NoServer no_server;
  DeviceWatch watch("/nonexistent/glimara-dev");
  EXPECT_EQ(watch.answers(), (DeviceAnswers{N, N}));
}

}  // namespace
}  // namespace orvel_capture::permissions
