// The system-audio drop-down against a real PulseAudio server: an
// application playing a tone shows up as a row keyed by its binary, choosing
// it stores that key, and the recorder then takes that application's stream.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <fstream>

#include "bar_support.hpp"
#include "capture/pulse/monitor_stream.hpp"
#include "capture/system_audio.hpp"
#include "ui/windows/capture_control_bar/dropdown.hpp"
#include "ui/windows/capture_control_bar/dropdown_rows.hpp"
#include "ui/windows/capture_control_bar/windows.hpp"

namespace {

using namespace bar_test;
namespace fs = std::filesystem;

// 16-bit mono tone of `seconds` at 44.1 kHz.
void write_tone(const fs::path& path, double hz, double seconds) {
  const uint32_t rate = 44100;
  const uint32_t n = uint32_t(rate * seconds);
  auto le32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
  auto le16 = [](uint16_t v) { return std::string{char(v), char(v >> 8)}; };
  std::ofstream f(path, std::ios::binary);
  f << "RIFF" << le32(36 + n * 2) << "WAVEfmt " << le32(16) << le16(1) << le16(1) << le32(rate)
    << le32(rate * 2) << le16(2) << le16(16) << "data" << le32(n * 2);
  for (uint32_t i = 0; i < n; ++i) {
    auto s = int16_t(std::lround(12000 * std::sin(2 * M_PI * hz * i / rate)));
    f << le16(uint16_t(s));
  }
}

// `paplay` of a tone for as long as the test needs it.
class Player {
 public:
  explicit Player(const fs::path& tone) {
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      ::execlp("paplay", "paplay", tone.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~Player() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }

 private:
  pid_t pid_ = -1;
};

// paplay is pacat under another name: its row is named "paplay" and keyed
// by the binary that plays.
bool lists_paplay() {
  for (const auto& a : ccb::list_audio_applications())
    if (a.name == "paplay" && a.bundle_id == "pacat") return true;
  return false;
}

TEST(BarSystemAudio, APlayingApplicationIsListedChosenAndRecorded) {
  Home home;
  Flows flows;
  test_support::TempDir dir("bar-tone");
  write_tone(dir / "tone.wav", 440, 30);
  Player player(dir / "tone.wav");
  ASSERT_TRUE(wait_for(lists_paplay)) << "paplay's stream never showed up";

  auto st = home.state(home.settings());
  st->permissions.screen_recording = orvel_capture::PermissionStatus::Granted;
  st->bar.mode = ccb::CaptureBarMode::Record;
  st->bar.dropdown = ccb::BarDropdownKind::SystemAudio;
  st->settings.change_unwritten([&](orvel_app::settings::Settings& s) {
    s.recording.sys_audio_mode = orvel_app::settings::SystemAudioMode::App;
  });
  auto* v = ccb::open_bar_dropdown(*st, ccb::BarDropdownKind::SystemAudio, QRect(50, 50, 574, 140));
  ASSERT_NE(v, nullptr);
  ccb::MenuRow* row = nullptr;
  ASSERT_TRUE(wait_for([&] { return (row = v->findChild<ccb::MenuRow*>("app-pacat")) != nullptr; }));
  click(row);
  settle();
  ASSERT_EQ(st->settings->recording.sys_audio_app, std::optional<std::string>("pacat"));
  EXPECT_TRUE(st->settings->recording.sys_audio);

  // The recorder finds the stream by the stored key and hears the tone.
  std::atomic<uint64_t> loud{0};
  orvel_capture::PulseMonitorStream producer(orvel_capture::SessionClock::starting_now());
  auto sink = orvel_capture::share_audio_sink([&](orvel_capture::AudioBlock b) {
    for (int16_t s : b.samples)
      if (std::abs(int(s)) > 2000) ++loud;
  });
  ASSERT_TRUE(producer.start(sink, st->settings->recording.sys_audio_app).has_value());
  EXPECT_TRUE(wait_for([&] { return loud.load() > 4800; }));
  producer.stop();
  orvel_ui::state::set_app_state(nullptr);
}

}  // namespace
