// The real glimara binary started with a take a crash left in its
// recordings folder, a share that stops answering right before the user
// presses Restore or Discard on the bar's banner: the program's UI thread
// never waits on the share, the user is told that the folder isn't
// answering, the take stays as it was while it hangs, and once the share
// answers the press is carried out and the bar shows it.
#include <gtest/gtest.h>
#include <signal.h>

#include <QtGui/QImage>
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/recording/bundle.hpp"
#include "app/recording/recovery.hpp"
#include "support/app_process.hpp"
#include "support/app_settings.hpp"
#include "support/hanging_folder.hpp"
#include "support/sandbox.hpp"
#include "support/ui_watchdog.hpp"
#include "support/x_server.hpp"
#include "ui/theme/palette.hpp"
#include "ui/windows/capture_control_bar/metrics.hpp"

namespace {

namespace fs = std::filesystem;
namespace ccb = orvel_ui::windows::capture_control_bar;
using test_support::Child;

// The compact bar's tray on its screenshot side.
constexpr int kTrayHeight = 64;

struct Press {
  const char* name;
  bool restore;
};

class CrashedTakeOnASilentFolder : public ::testing::TestWithParam<Press> {
 protected:
  void SetUp() override {
    if (const std::string why = test_support::hanging_folder_unavailable(); !why.empty()) GTEST_SKIP() << why;
    test_support::prepare_app_home(home());
  }
  void TearDown() override {
    app_.reset();
    share_.reset();
  }

  fs::path home() const { return dir_.path(); }
  std::string log_text() const { return test_support::read_file(test_support::app_log_file(home())); }
  std::pair<int, std::string> tool(const std::vector<std::string>& args) {
    return test_support::run_tool(args, home() / "tool.txt");
  }

  // The bar window's place on the screen, none while it is not shown.
  std::optional<std::array<int, 4>> bar() {
    const auto id = test_support::visible_window("Glimara Capture Bar", home() / "search.txt");
    if (!id) return std::nullopt;
    return test_support::window_geometry(*id, home() / "geometry.txt");
  }
  int bar_height() {
    const auto g = bar();
    return g ? (*g)[3] : 0;
  }

  // The banner's Restore button (filled with the accent) on the screen:
  // left, top, right, bottom; none while the bar does not show it.
  std::optional<std::array<int, 4>> restore_button() {
    const auto g = bar();
    if (!g) return std::nullopt;
    const fs::path shot = home() / "bar.png";
    if (tool({"import", "-window", "root", "-crop",
              std::to_string((*g)[2]) + "x" + std::to_string((*g)[3]) + "+" + std::to_string((*g)[0]) + "+" +
                  std::to_string((*g)[1]),
              "+repage", shot.string()})
            .first != 0)
      return std::nullopt;
    const QImage img(QString::fromStdString(shot.string()));
    if (img.isNull()) return std::nullopt;
    const QRgb want =
        orvel_ui::theme::to_qcolor(orvel_ui::theme::palette_for(orvel_app::settings::ThemeMode::Dark).accent)
            .rgb();
    int left = img.width(), top = img.height(), right = -1, bottom = -1;
    for (int y = kTrayHeight; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x)
        if ((img.pixel(x, y) & 0xffffff) == (want & 0xffffff)) {
          left = std::min(left, x);
          right = std::max(right, x);
          top = std::min(top, y);
          bottom = std::max(bottom, y);
        }
    // A button, not a stray pixel of the same colour.
    if (right - left < 30 || bottom - top < 12) return std::nullopt;
    return std::array<int, 4>{(*g)[0] + left, (*g)[1] + top, (*g)[0] + right, (*g)[1] + bottom};
  }

  // A take a crash left: its lock, a movie cut off early, and the
  // microphone's sound with a header that was never finished.
  fs::path crashed_take(const fs::path& recordings) {
    const fs::path bundle = orvel_app::live::next_bundle_path_in(recordings);
    fs::create_directories(bundle);
    EXPECT_TRUE(orvel_app::recovery::write_recording_lock(bundle));
    std::ofstream(bundle / "screen.mov") << "junk";
    std::ofstream wav(bundle / "audio_mic.wav", std::ios::binary);
    const uint8_t header[44] = {'R', 'I', 'F', 'F', 0,  0, 0,   0,   'W', 'A',  'V',  'E', 'f', 'm', 't',
                                ' ', 16,  0,   0,   0,  1, 0,   1,   0,   0x80, 0xbb, 0,   0,   0,   0x77,
                                1,   0,   2,   0,   16, 0, 'd', 'a', 't', 'a',  0,    0,   0,   0};
    wav.write(reinterpret_cast<const char*>(header), sizeof header);
    const std::vector<char> sound(48000 * 2, 7);
    wav.write(sound.data(), static_cast<std::streamsize>(sound.size()));
    return bundle;
  }

  test_support::PrivateXServer x_{"1280x800x24"};
  test_support::EnvGuard env_{"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME",
                              "XDG_RUNTIME_DIR"};
  test_support::TempDir dir_{"crashed-silent"};
  std::optional<test_support::HangingFolder> share_;
  std::optional<Child> app_;
};

TEST_P(CrashedTakeOnASilentFolder, ThePressIsToldHeldAndCarriedOutOnceTheFolderAnswers) {
  const bool restore = GetParam().restore;
  const fs::path backing = home() / "share-backing";
  share_.emplace(backing, home() / "Share", home() / "share-control");
  ASSERT_TRUE(share_->mounted());
  // A deep folder on the share.
  const fs::path recordings = home() / "Share" / "Users" / "someone" / "Videos" / "Recordings";
  fs::create_directories(recordings);
  const fs::path take = crashed_take(recordings);
  const fs::path held = backing / fs::relative(take, home() / "Share");
  auto settings = test_support::quiet_app_settings();
  settings.advanced.recordings_folder = recordings;
  settings.recording.bar_style = orvel_app::settings::RecordBarStyle::Compact;
  ASSERT_TRUE(settings.save());

  app_.emplace(std::vector<std::string>{test_support::kGlimaraBinary.string()}, home() / "app.txt");
  ASSERT_TRUE(test_support::wait_until([&] {
    return log_text().find("---- app launched ----") != std::string::npos;
  })) << test_support::read_file(home() / "app.txt");
  const int with_banner = kTrayHeight + static_cast<int>(ccb::extra_rows_height({.banner = true}));
  ASSERT_TRUE(test_support::wait_until([&] { return bar_height() == with_banner; }))
      << "the banner never showed: bar height " << bar_height() << "\n"
      << log_text();
  std::optional<std::array<int, 4>> button;
  ASSERT_TRUE(test_support::wait_until([&] { return (button = restore_button()).has_value(); }))
      << "no Restore button on the banner";

  share_->hang();
  std::optional<test_support::ProcessUiWatchdog> watchdog(std::in_place, app_->pid());
  // Restore in the middle of its button; Discard, its neighbour on the left
  // (8 apart), a little inside its right edge.
  const int x = restore ? ((*button)[0] + (*button)[2]) / 2 : (*button)[0] - 8 - 12;
  const int y = ((*button)[1] + (*button)[3]) / 2;
  ASSERT_EQ(tool({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"}).first, 0);
  const std::string told = restore ? "The recordings folder isn't answering (" + recordings.string() +
                                         "). The interrupted recording is kept and recovered once"
                                   : "The recordings folder isn't answering (" + recordings.string() +
                                         "). The interrupted recording is kept and removed once";
  EXPECT_TRUE(test_support::wait_until([&] {
    return log_text().find("told \"" + told) != std::string::npos;
  })) << log_text();
  EXPECT_GE(share_->held(), 1) << "the press never reached the share";
  // The banner gave way to the message.
  EXPECT_TRUE(test_support::wait_until([&] {
    const int h = bar_height();
    return h > kTrayHeight && h != with_banner;
  })) << "bar height "
      << bar_height();
  // Nothing of the take went while the share hangs.
  EXPECT_TRUE(fs::exists(held / "audio_mic.wav"));
  EXPECT_TRUE(fs::exists(held / "screen.mov"));
  EXPECT_FALSE(fs::exists(held / "session.json"));
  watchdog.reset();

  share_->answer();
  if (restore) {
    EXPECT_TRUE(test_support::wait_until([&] { return fs::exists(held / "session.json"); })) << log_text();
    EXPECT_TRUE(fs::exists(held / "audio_mic.wav"));
    EXPECT_TRUE(test_support::wait_until([&] {
      return log_text().find("reveal: told the user") != std::string::npos;
    })) << "where the take is was never said\n"
        << log_text();
  } else {
    EXPECT_TRUE(test_support::wait_until([&] { return !fs::exists(held); })) << log_text();
  }
  // The message goes with the folder's silence, and the banner stays away.
  EXPECT_TRUE(test_support::wait_until([&] { return bar_height() == kTrayHeight; }))
      << "bar height " << bar_height() << "\n"
      << log_text();
  ::kill(app_->pid(), SIGTERM);
  EXPECT_TRUE(app_->wait());
}

INSTANTIATE_TEST_SUITE_P(Presses, CrashedTakeOnASilentFolder,
                         ::testing::Values(Press{"Restore", true}, Press{"Discard", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
