// Pictures of the capture control bar and its drop-downs for people to look
// at: both bar styles, both modes, both languages, light and dark, the crash
// banner with the notices, and every drop-down kind with data. They assert
// nothing: the sizes, places and corners of these windows are checked on a
// real X server in windows_x11_test.cpp beside this file and on the views in
// view_ui_test.cpp and dropdown_ui_test.cpp.
#include <gtest/gtest.h>

#include <QtCore/QDateTime>
#include <QtGui/QImage>
#include <QtGui/QPainter>

#include "bar_support.hpp"
#include "support/gallery.hpp"
#include "ui/widgets/chips.hpp"
#include "ui/windows/capture_control_bar/capture_control_bar.hpp"
#include "ui/windows/capture_control_bar/dropdown.hpp"

namespace {

using namespace bar_test;
namespace fs = std::filesystem;
namespace i18n = orvel_ui::i18n;
using ccb::BarDropdownKind;
using orvel_app::settings::CaptureSourceKind;
using orvel_app::settings::RecordBarStyle;
using orvel_app::settings::ThemeMode;

class BarGallery : public ::testing::Test {
 protected:
  void TearDown() override {
    settle();
    i18n::apply(std::string("en-US"));
    orvel_ui::state::set_app_state(nullptr);
  }
  std::unique_ptr<orvel_ui::AppState> make(ThemeMode theme, bool labeled, bool record) {
    auto s = home.settings();
    s.general.theme = theme;
    s.general.locale = i18n::current_locale().to_string();  // the state applies its own language
    s.recording.bar_style = labeled ? RecordBarStyle::Labeled : RecordBarStyle::Compact;
    s.last_source = CaptureSourceKind::Display;
    s.recording.hide_dock = record;
    auto st = home.state(std::move(s));
    st->permissions.screen_recording = orvel_capture::PermissionStatus::Granted;
    st->bar.mode = record ? ccb::CaptureBarMode::Record : ccb::CaptureBarMode::Screenshot;
    return st;
  }
  void shoot(orvel_ui::AppState& st, const std::string& name) {
    ccb::CaptureControlBarView bar(&st);
    settle();
    test_support::gallery::save(bar, name);
  }
  Home home;
  Flows flows;
};

TEST_F(BarGallery, PicturesOfEveryStyleModeLocaleAndTheme) {
  for (const char* locale : {"en-US", "zh-CN"}) {
    i18n::apply(std::string(locale));
    for (ThemeMode theme : {ThemeMode::Dark, ThemeMode::Light}) {
      for (bool labeled : {false, true}) {
        for (bool record : {false, true}) {
          auto st = make(theme, labeled, record);
          std::string name = std::string("bar-") + (record ? "record" : "screenshot") + "-" +
                             (labeled ? "labeled" : "compact") + "-" +
                             (theme == ThemeMode::Dark ? "dark" : "light") + "-" + locale;
          shoot(*st, name);
          orvel_ui::state::set_app_state(nullptr);
        }
      }
    }
  }
}

TEST_F(BarGallery, PicturesOfTheBannerAndNotices) {
  for (ThemeMode theme : {ThemeMode::Dark, ThemeMode::Light}) {
    auto st = make(theme, true, true);
    st->warnings.incomplete = orvel_ui::IncompleteRecording{
        home.dir.path() / "Talk.pelmora", "Talk.pelmora", 754'000, {}, 48'300'000};
    st->warnings.disk = orvel_ui::DiskWarning{"2.1 GB", 4, false};
    st->warnings.bluetooth_mic = true;
    st->last_error = "Pick a window to record first";
    shoot(*st, std::string("bar-banner-notices-") + (theme == ThemeMode::Dark ? "dark" : "light"));
    orvel_ui::state::set_app_state(nullptr);
  }
}

QImage sample(QColor a, QColor b) {
  QImage img(1440, 900, QImage::Format_ARGB32_Premultiplied);
  img.fill(a);
  QPainter p(&img);
  p.fillRect(120, 90, 800, 500, b);
  p.fillRect(980, 90, 340, 720, b.darker(140));
  return img;
}

TEST_F(BarGallery, PicturesOfEveryDropdown) {
  for (ThemeMode theme : {ThemeMode::Dark, ThemeMode::Light}) {
    const std::string suffix = theme == ThemeMode::Dark ? "-dark" : "-light";
    auto st = make(theme, true, true);
    auto shot = [&](BarDropdownKind kind, bool screenshot, const std::string& name,
                    const std::function<void(ccb::BarDropdownView&)>& fill) {
      st->bar.mode = screenshot ? ccb::CaptureBarMode::Screenshot : ccb::CaptureBarMode::Record;
      st->bar.dropdown = kind;
      ccb::BarDropdownView v(st.get(), kind);
      // Lists as if loaded; the real loads are dropped by the generation.
      settle();
      if (fill) fill(v);
      v.sync();
      settle();
      // The picture shows the panel after its fade-in.
      for (QWidget* w : v.findChildren<QWidget*>())
        if (w->objectName().startsWith("bar-dd-"))
          static_cast<orvel_ui::widgets::FadeIn*>(w)->set_progress(1.0);
      test_support::gallery::save(v, "bar-dropdown-" + name + suffix);
    };
    st->settings.change_unwritten([&](orvel_app::settings::Settings& s) {
      s.recording.sys_audio_mode = orvel_app::settings::SystemAudioMode::AllApps;
    });
    shot(BarDropdownKind::SystemAudio, false, "system-audio", nullptr);
    st->settings.change_unwritten([&](orvel_app::settings::Settings& s) {
      s.recording.sys_audio_mode = orvel_app::settings::SystemAudioMode::App;
      s.recording.sys_audio_app = "firefox";
    });
    shot(BarDropdownKind::SystemAudio, false, "system-audio-app", [](auto& v) {
      v.set_applications({{"firefox", "Firefox"},
                          {"pacat", "paplay"},
                          {"vlc", "VLC media player"},
                          {"spotify", "Spotify"},
                          {"totem", "Videos"}});
    });
    shot(BarDropdownKind::CleanDesktop, false, "clean-desktop", nullptr);
    st->settings.change_unwritten([&](orvel_app::settings::Settings& s) { s.recording.camera = true; });
    shot(BarDropdownKind::Camera, false, "camera", [](auto& v) {
      v.set_cameras({{"0", "Integrated Webcam", 0}, {"1", "USB Camera", 1}});
    });
    uint64_t now = uint64_t(QDateTime::currentSecsSinceEpoch());
    shot(BarDropdownKind::Home, false, "home-recordings", [&](auto& v) {
      std::vector<orvel_app::library::RecordingEntry> rec(3);
      rec[0] = {home.dir.path() / "a.pelmora",
                "Product demo — onboarding flow, second take",
                61000,
                {int64_t(now) - 30, 0},
                1};
      rec[1] = {home.dir.path() / "b.pelmora", "Weekly update", 1, {int64_t(now) - 90000, 0}, 1};
      rec[2] = {home.dir.path() / "c.pelmora", "Bug report", 1, {int64_t(now) - 40 * 86400, 0}, 1};
      v.set_recordings(std::move(rec));
    });
    shot(BarDropdownKind::Home, false, "home-recordings-empty", [](auto& v) { v.set_recordings({}); });
    shot(BarDropdownKind::Home, true, "home-screenshots", [&](auto& v) {
      std::vector<ccb::RecentShot> shots(3);
      const QColor colours[] = {QColor(40, 90, 160), QColor(160, 70, 60), QColor(50, 130, 80)};
      for (int i = 0; i < 3; ++i) {
        shots[i].entry.path = home.dir.path() / ("shot" + std::to_string(i) + ".png");
        shots[i].entry.created_unix = now - uint64_t(i) * 4000;
        shots[i].entry.width = 1440;
        shots[i].entry.height = 900;
        shots[i].entry.mode = i == 0 ? orvel_core::ShotMode::Window : orvel_core::ShotMode::Area;
        QImage img = sample(colours[i], Qt::white);
        shots[i].thumbnail = img.scaled(96, 60, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        shots[i].preview = img.scaled(272, 180, Qt::KeepAspectRatio, Qt::SmoothTransformation);
      }
      auto first = shots[0].entry.path;
      v.set_recent_shots(std::move(shots));
      v.hover_shot(first);
    });
    shot(BarDropdownKind::Home, true, "home-screenshots-empty", [](auto& v) { v.set_recent_shots({}); });
    shot(BarDropdownKind::Ocr, true, "ocr", nullptr);
    shot(BarDropdownKind::IosDevices, false, "ios-devices", [](auto& v) {
      v.set_ios_devices({{"00008110-001A", "Ana’s iPhone"}});
    });
    orvel_ui::state::set_app_state(nullptr);
  }
}

}  // namespace
