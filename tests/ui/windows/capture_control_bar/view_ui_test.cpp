// The capture control bar on the offscreen platform: its measures per
// locale, the tray per mode and style, what every control does to AppState
// and the flows, the rows below the tray and the 50 ms tick.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QtGui/QHelpEvent>
#include <QtWidgets/QLabel>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "app/recording/bundle.hpp"
#include "bar_support.hpp"
#include "support/take_walk.hpp"
#include "ui/background.hpp"
#include "ui/shell/folder_watch.hpp"
#include "ui/widgets/chips.hpp"
#include "ui/widgets/tooltips.hpp"
#include "ui/windows/capture_control_bar/bar_chip.hpp"
#include "ui/windows/capture_control_bar/capture_control_bar.hpp"
#include "ui/windows/capture_control_bar/dropdown.hpp"
#include "ui/windows/capture_control_bar/metrics.hpp"
#include "ui/windows/capture_control_bar/windows.hpp"
#include "ui/wiring.hpp"

namespace {

using orvel_ui::WindowSlot;

using namespace bar_test;
using orvel_app::settings::CaptureSourceKind;
using orvel_app::settings::RecordBarStyle;
using orvel_capture::PermissionStatus;
using orvel_ui::AppState;
using orvel_ui::RecordingPhase;
namespace i18n = orvel_ui::i18n;
using ccb::BarDropdownKind;
using ccb::CaptureControlBarView;
using ccb::find_chip;

class Locale {
 public:
  explicit Locale(const char* id) { i18n::apply(std::string(id)); }
  ~Locale() { i18n::apply(std::string("en-US")); }
};

TEST(BarMeasures, LabelWidths) {
  const std::pair<QString, double> cases[] = {
      {"Full Screen", 86.4},
      {"Window", 56},
      {"Area", 56},
      {"Scrolling Capture", 124.8},
      {"Capture Previous Area", 136},
      {QString(20, u'x'), 136},
      {QStringLiteral("干净桌面"), 56},
      {QStringLiteral("截取上次区域"), 76},
  };
  for (const auto& [text, width] : cases)
    EXPECT_NEAR(ccb::chip_label_width(text), width, 1e-9) << text.toStdString();
}

TEST(BarMeasures, ContentSizePerLocaleModeAndStyle) {
  test_support::gallery::app();
  struct Case {
    const char* locale;
    bool labeled, shot, clean;
    QSizeF size;
  };
  const Case cases[] = {
      {"en-US", true, true, false, {741, 80}},  {"en-US", false, true, false, {423, 64}},
      {"en-US", true, false, true, {648, 80}},  {"en-US", true, false, false, {518, 80}},
      {"en-US", false, false, true, {466, 64}}, {"en-US", false, false, false, {409, 64}},
      {"zh-CN", true, true, false, {581, 80}},  {"zh-CN", true, false, true, {574, 80}},
      {"zh-CN", true, false, false, {487, 80}}, {"zh-CN", false, true, false, {423, 64}},
  };
  for (const auto& c : cases) {
    Locale l(c.locale);
    EXPECT_EQ(ccb::bar_content_size(c.labeled, c.shot, c.clean), c.size)
        << c.locale << " labeled=" << c.labeled << " shot=" << c.shot << " clean=" << c.clean;
  }
}

TEST(BarMeasures, ExtraRowsAndBannerDurations) {
  EXPECT_EQ(ccb::extra_rows_height({true, true, false, false}), 142);
  EXPECT_EQ(ccb::extra_rows_height({true, true, true, true}), 196);
  const std::pair<std::optional<uint64_t>, QString> durations[] = {
      {61'000, "01:01"},
      {3'599'999, "59:59"},
      {3'600'000, "1:00:00"},
      {36'610'000, "10:10:10"},
      {std::nullopt, QString(QChar(0x2014))},
  };
  for (const auto& [ms, text] : durations) EXPECT_EQ(ccb::banner_duration(ms), text);
}

TEST(BarMeasures, PlacementStopsAfterTwelveAttempts) {
  ccb::Placement p;
  EXPECT_TRUE(p.step({741, 80}, false));
  int more = 0;
  while (p.step({741, 80}, false)) ++more;
  EXPECT_EQ(more, 11);                   // 12 placements for one size in all
  EXPECT_TRUE(p.step({423, 64}, true));  // a new size is placed once more
  EXPECT_FALSE(p.step({423, 64}, true));
}

TEST(BarMeasures, DroppableNames) {
  const std::pair<const char*, bool> cases[] = {
      {"/a/Photo.PNG", true}, {"scan.TIFF", true}, {"x.jpeg", true},  {"x.webp", true},
      {"x.gif", true},        {"x.snip", true},    {"x.Annot", true}, {".png", false},
      {"notes.txt", false},   {"folder", false},   {"/a/..", false},  {"shots.png", true},
      {"a.png.bak", false},
  };
  for (auto [path, ok] : cases) EXPECT_EQ(ccb::is_droppable_image(path), ok) << path;
}

class BarView : public ::testing::Test {
 protected:
  std::unique_ptr<AppState> make(std::function<void(orvel_app::settings::Settings&)> edit = {}) {
    auto s = home.settings();
    if (edit) edit(s);
    auto st = home.state(std::move(s));
    st->permissions.screen_recording = PermissionStatus::Granted;
    return st;
  }
  std::unique_ptr<CaptureControlBarView> bar(AppState& st) {
    auto v = std::make_unique<CaptureControlBarView>(&st);
    v->show();
    settle();
    return v;
  }
  void TearDown() override {
    settle();
    orvel_ui::state::set_app_state(nullptr);
  }
  Home home;
  Flows flows;
};

std::vector<QString> tray_ids(const CaptureControlBarView& v) {
  std::vector<QString> ids;
  const char* all[] = {"bar-close",     "cap-shot",      "src-display", "src-window",
                       "src-area",      "shot-previous", "shot-scroll", "media-sys",
                       "clean-desktop", "bar-settings",  "bar-home"};
  for (const char* id : all)
    if (find_chip(v, id)) ids.push_back(id);
  return ids;
}

TEST_F(BarView, TrayPerModeAndSource) {
  auto st = make();
  auto v = bar(*st);
  EXPECT_EQ(v->objectName(), "capture-control-bar-root");
  EXPECT_EQ(tray_ids(*v),
            (std::vector<QString>{"bar-close", "cap-shot", "src-display", "src-window", "src-area",
                                  "shot-previous", "shot-scroll", "bar-settings", "bar-home"}));
  st->bar.mode = ccb::CaptureBarMode::Record;
  st->settings.change_unwritten(
      [&](orvel_app::settings::Settings& s) { s.last_source = CaptureSourceKind::Display; });
  st->notify(orvel_ui::kAllStateChanges);
  settle();
  EXPECT_EQ(tray_ids(*v),
            (std::vector<QString>{"bar-close", "cap-shot", "src-display", "src-window", "src-area",
                                  "media-sys", "clean-desktop", "bar-settings", "bar-home"}));
  st->settings.change_unwritten(
      [&](orvel_app::settings::Settings& s) { s.last_source = CaptureSourceKind::Window; });
  st->notify(orvel_ui::kAllStateChanges);
  settle();
  EXPECT_EQ(find_chip(*v, "clean-desktop"), nullptr);
  EXPECT_EQ(v->content_size(), QSizeF(409, 64));
}

TEST_F(BarView, SourceChipsSelectOnlyInRecordMode) {
  auto st = make([](auto& s) { s.last_source = CaptureSourceKind::Area; });
  auto v = bar(*st);
  for (const char* id : {"src-display", "src-window", "src-area"}) {
    EXPECT_FALSE(find_chip(*v, id)->look().chevron) << id;
    EXPECT_EQ(find_chip(*v, id)->look().size.width(), 32) << id;  // compact, unselected
  }
  st->bar.mode = ccb::CaptureBarMode::Record;
  st->notify(orvel_ui::kAllStateChanges);
  settle();
  EXPECT_TRUE(find_chip(*v, "src-area")->look().chevron);
  EXPECT_EQ(find_chip(*v, "src-area")->look().size.width(), 40);
  EXPECT_EQ(find_chip(*v, "src-window")->look().size.width(), 32);
  st->settings.change_unwritten(
      [&](orvel_app::settings::Settings& s) { s.recording.bar_style = RecordBarStyle::Labeled; });
  st->notify(orvel_ui::kAllStateChanges);
  settle();
  EXPECT_EQ(find_chip(*v, "src-area")->look().size.width(), 70);
  st->settings.change_unwritten(
      [&](orvel_app::settings::Settings& s) { s.last_source = CaptureSourceKind::IosDevice; });
  st->notify(orvel_ui::kAllStateChanges);
  settle();
  for (const char* id : {"src-display", "src-window", "src-area"})
    EXPECT_FALSE(find_chip(*v, id)->look().chevron);
  // Audio is unavailable for an iOS device: slashed and faint.
  EXPECT_EQ(find_chip(*v, "media-sys")->look().icon, orvel_icons::kind::Icon::MusicNoteSlash);
  EXPECT_DOUBLE_EQ(find_chip(*v, "media-sys")->look().opacity, 0.4);
}

TEST_F(BarView, SourceChipsRunHotkeysOrPickers) {
  auto st = make();
  auto v = bar(*st);
  click(find_chip(*v, "bar-home"));
  settle();
  ASSERT_EQ(st->bar.dropdown, BarDropdownKind::Home);
  ASSERT_TRUE(st->registry.registered(WindowSlot::BarDropdown));
  click(find_chip(*v, "src-display"));
  settle();
  EXPECT_EQ(flows.log.hotkeys, std::vector<ccb::ShotHotkey>{ccb::ShotHotkey::Fullscreen});
  EXPECT_FALSE(st->registry.registered(WindowSlot::BarDropdown)) << "the drop-down closes before the shot";
  click(find_chip(*v, "src-window"));
  click(find_chip(*v, "src-area"));
  click(find_chip(*v, "shot-previous"));
  click(find_chip(*v, "shot-scroll"));
  EXPECT_EQ(flows.log.hotkeys,
            (std::vector<ccb::ShotHotkey>{ccb::ShotHotkey::Fullscreen, ccb::ShotHotkey::Window,
                                          ccb::ShotHotkey::Area, ccb::ShotHotkey::PreviousArea,
                                          ccb::ShotHotkey::Scrolling}));
  st->bar.mode = ccb::CaptureBarMode::Record;
  st->notify(orvel_ui::kAllStateChanges);
  settle();
  click(find_chip(*v, "bar-home"));
  settle();
  click(find_chip(*v, "src-window"));
  click(find_chip(*v, "src-display"));
  click(find_chip(*v, "src-area"));
  EXPECT_EQ(flows.log.calls, (std::vector<std::string>{"window-picker", "display-picker", "area-picker"}));
  EXPECT_TRUE(st->registry.registered(WindowSlot::BarDropdown)) << "a picker leaves the drop-down open";
}

TEST_F(BarView, ModeSwitchAndDropdownToggles) {
  auto st = make();
  auto v = bar(*st);
  uint64_t before = v->syncs();
  click(find_chip(*v, "cap-shot"));
  settle();
  EXPECT_EQ(v->syncs(), before) << "already in Screenshot mode: nothing happens";
  st->bar.mode = ccb::CaptureBarMode::Record;
  st->notify(orvel_ui::kAllStateChanges);
  settle();
  click(find_chip(*v, "bar-home"));
  settle();
  EXPECT_EQ(st->bar.dropdown, BarDropdownKind::Home);
  click(find_chip(*v, "clean-desktop"));
  settle();
  EXPECT_EQ(st->bar.dropdown, BarDropdownKind::CleanDesktop);
  auto* dd = ccb::dropdown_view(*st);
  ASSERT_NE(dd, nullptr);
  EXPECT_EQ(dd->kind(), BarDropdownKind::CleanDesktop);
  click(find_chip(*v, "clean-desktop"));
  settle();
  EXPECT_EQ(st->bar.dropdown, BarDropdownKind::None);
  EXPECT_FALSE(st->registry.registered(WindowSlot::BarDropdown));
  click(find_chip(*v, "media-sys"));
  settle();
  EXPECT_EQ(st->bar.dropdown, BarDropdownKind::SystemAudio);
  click(find_chip(*v, "cap-shot"));
  settle();
  EXPECT_EQ(st->bar.mode, ccb::CaptureBarMode::Screenshot);
  EXPECT_EQ(st->bar.dropdown, BarDropdownKind::None);
  EXPECT_FALSE(st->registry.registered(WindowSlot::BarDropdown));
}

TEST_F(BarView, AudioChipAsksForAccessWithoutIt) {
  auto st = make();
  st->bar.mode = ccb::CaptureBarMode::Record;
  st->permissions.screen_recording = PermissionStatus::Denied;
  auto v = bar(*st);
  click(find_chip(*v, "media-sys"));
  click(find_chip(*v, "media-sys"));
  settle();
  EXPECT_EQ(flows.log.calls, (std::vector<std::string>{"privacy-pane", "privacy-pane"}));
  EXPECT_EQ(st->bar.dropdown, BarDropdownKind::None);
}

TEST_F(BarView, CloseHidesAndSettingsOpensAfterTheClick) {
  auto st = make();
  auto v = bar(*st);
  click(find_chip(*v, "bar-settings"));
  EXPECT_TRUE(flows.log.calls.empty()) << "deferred to after the click";
  settle();
  EXPECT_EQ(flows.log.calls, std::vector<std::string>{"settings"});
  auto settings_before = std::filesystem::exists(orvel_app::settings::settings_file());
  click(find_chip(*v, "bar-close"));
  EXPECT_FALSE(st->take.bar_hidden());
  settle();
  EXPECT_TRUE(st->take.bar_hidden());
  EXPECT_EQ(std::filesystem::exists(orvel_app::settings::settings_file()), settings_before)
      << "close saves nothing";
}

TEST_F(BarView, RowsBelowTheTrayGrowTheBar) {
  auto st = make();
  ASSERT_TRUE(st->settings.write());  // the recordings folder as the library reads it
  auto v = bar(*st);
  EXPECT_EQ(v->content_size(), QSizeF(423, 64));
  st->warnings.disk = orvel_ui::DiskWarning{"1.0 GB", 3, false};
  auto bundle = home.dir.path() / "Recordings" / "Lost.pelmora";
  std::filesystem::create_directories(bundle);
  st->warnings.incomplete = orvel_ui::IncompleteRecording{bundle, "Lost.pelmora", 61'000, {}, 2048};
  st->notify(orvel_ui::kAllStateChanges);
  settle();
  EXPECT_EQ(v->content_size(), QSizeF(423, 64 + 142));
  EXPECT_EQ(v->size(), QSize(423, 206));
  auto* banner = orvel_ui::find_element(v.get(), u"crash-recovery");
  auto* disk = orvel_ui::find_element(v.get(), u"disk-warn");
  ASSERT_TRUE(banner && disk);
  EXPECT_TRUE(banner->isVisible() || !v->isVisible());
  EXPECT_LT(banner->y(), disk->y()) << "banner first, then the disk notice";
  auto* body = banner->findChildren<QLabel*>().at(1);
  EXPECT_TRUE(body->text().contains("Lost")) << body->text().toStdString();
  EXPECT_TRUE(body->text().contains("01:01"));
  EXPECT_TRUE(body->text().contains("2.0 KB"));
  // Discard removes the interrupted bundle and the banner.
  click(orvel_ui::find_element(v.get(), u"recovery-discard"));
  ASSERT_TRUE(wait_for([&] { return !std::filesystem::exists(bundle); }));
  // The answer is posted before its job ends.
  ASSERT_TRUE(orvel_ui::shell::folder_pool().waitForDone(60'000));
  settle();
  EXPECT_FALSE(st->warnings.incomplete) << st->last_error.value_or("");
  EXPECT_FALSE(st->last_error) << *st->last_error;
  EXPECT_EQ(v->content_size(), QSizeF(423, 64 + 26));
}

TEST_F(BarView, TickHandsOverOncePerRecordingStretch) {
  orvel_ui::wiring::TestDouble<orvel_ui::WindowLayer> layer;
  auto st = make();
  int swaps = 0;
  layer->switch_to_record_bar = [&] { ++swaps; };
  auto v = bar(*st);
  test_support::walk_take(st->take, RecordingPhase::Countdown);
  for (int i = 0; i < 5; ++i) v->tick();
  test_support::walk_take(st->take, RecordingPhase::Recording);
  for (int i = 0; i < 30; ++i) v->tick();
  settle();
  EXPECT_EQ(swaps, 1);
  test_support::walk_take(st->take, RecordingPhase::Idle);
  v->tick();
  test_support::walk_take(st->take, RecordingPhase::Countdown);
  v->tick();
  settle();
  EXPECT_EQ(swaps, 2);
}

// An idle bar has no timer at all, but in Record mode with speaker notes,
// which it keeps in step once a second; the 50 ms tick runs only while a take
// is under way, and stops with it.
TEST_F(BarView, TheFastTickRunsOnlyDuringATake) {
  auto st = make();
  orvel_ui::wiring::TestDouble<orvel_ui::WindowLayer> layer;
  layer->switch_to_record_bar = [] {};
  layer->open_speaker_notes = [] {};
  layer->close_speaker_notes = [] {};
  auto v = bar(*st);
  EXPECT_EQ(v->tick_interval(), 0);
  test_support::walk_take(st->take, RecordingPhase::Countdown);
  st->notify(orvel_ui::kAllStateChanges);
  EXPECT_EQ(v->tick_interval(), 50);
  test_support::walk_take(st->take, RecordingPhase::Idle);
  st->notify(orvel_ui::kAllStateChanges);
  EXPECT_EQ(v->tick_interval(), 0);
  // Record mode: only the speaker notes need the idle tick.
  st->bar.mode = ccb::CaptureBarMode::Record;
  st->notify(orvel_ui::kAllStateChanges);
  EXPECT_EQ(v->tick_interval(), 0);
  st->settings.change_unwritten(
      [&](orvel_app::settings::Settings& s) { s.recording.show_speaker_notes = true; });
  st->notify(orvel_ui::kAllStateChanges);
  EXPECT_EQ(v->tick_interval(), 1000);
  st->bar.mode = ccb::CaptureBarMode::Screenshot;
  st->notify(orvel_ui::kAllStateChanges);
  EXPECT_EQ(v->tick_interval(), 0);
}

TEST_F(BarView, SpeakerNotesFollowOnlyInRecordMode) {
  orvel_ui::wiring::TestDouble<orvel_ui::WindowLayer> layer;
  auto st = make([](auto& s) { s.recording.show_speaker_notes = true; });
  int opened = 0, closed = 0;
  layer->open_speaker_notes = [&] { ++opened; };
  layer->close_speaker_notes = [&] { ++closed; };
  auto v = bar(*st);
  for (int i = 0; i < 40; ++i) v->tick();
  EXPECT_EQ(opened + closed, 0) << "Screenshot mode never touches the notes";
  st->bar.mode = ccb::CaptureBarMode::Record;
  for (int i = 0; i < 40; ++i) v->tick();
  EXPECT_EQ(opened, 2);
}

// The bar reads the permissions again when the sound server reports a
// change of its sources (here the test environment's server, where a null
// sink brings a ".monitor" source), with no timer of its own.
TEST_F(BarView, ASoundSourceAddedRefreshesThePermissions) {
  auto st = make();
  auto v = bar(*st);
  ASSERT_EQ(orvel_capture::permissions::device_watch().answers().microphone, PermissionStatus::Granted)
      << "no PulseAudio server: run under scripts/test-env.sh";
  ASSERT_EQ(v->tick_interval(), 0);
  // An answer the bar holds from before the server came.
  st->permissions.microphone = PermissionStatus::NotDetermined;
  const std::string sink = "glimara_bar_" + std::to_string(::getpid());
  std::string module;
  if (FILE* p = ::popen(("pactl load-module module-null-sink sink_name=" + sink).c_str(), "r")) {
    char line[64] = {};
    if (std::fgets(line, sizeof line, p)) module = std::to_string(std::atoi(line));
    ::pclose(p);
  }
  ASSERT_FALSE(module.empty() || module == "0") << "pactl could not load a null sink";
  const bool refreshed = wait_for([&] { return st->permissions.microphone == PermissionStatus::Granted; });
  EXPECT_EQ(std::system(("pactl unload-module " + module).c_str()), 0);
  EXPECT_TRUE(refreshed);
}

TEST_F(BarView, SameSizeAndSettledDoesNotPlaceAgain) {
  auto st = make();
  auto v = bar(*st);
  settle();
  uint64_t placed = v->placements();
  for (int i = 0; i < 5; ++i) v->sync();
  EXPECT_EQ(v->placements(), placed);
}

}  // namespace

namespace {

// The tip a control shows when the pointer rests on it.
orvel_ui::widgets::ChipTip* tip_of(CaptureControlBarView& v, const char* id) {
  QWidget* chip = find_chip(v, QString::fromLatin1(id));
  if (chip == nullptr) return nullptr;
  QHelpEvent help(QEvent::ToolTip, QPoint(4, 4), chip->mapToGlobal(QPoint(4, 4)));
  QCoreApplication::sendEvent(chip, &help);
  return dynamic_cast<orvel_ui::widgets::ChipTip*>(orvel_ui::widgets::current_tooltip());
}

}  // namespace

// Hover tips: the control's name, with the keys of its chord in Screenshot
// mode; no key caps for an unset chord, nor for the sources in Record mode.
TEST_F(BarView, TooltipsNameTheControlAndItsKeys) {
  auto st = make([](orvel_app::settings::Settings& s) {
    s.shortcuts.screenshot.fullscreen = "cmd-shift-3";
    s.shortcuts.screenshot.window = "";
    s.shortcuts.recording.settings = "cmd-,";
  });
  st->bar.mode = ccb::CaptureBarMode::Screenshot;
  auto v = bar(*st);
  struct Case {
    const char* id;
    const char* label;
    std::optional<QString> keys;
  };
  const Case shot_cases[] = {
      {"src-display", "common-fullscreen", orvel_ui::widgets::shortcut_glyphs("cmd-shift-3")},
      {"src-window", "", std::nullopt},
      {"bar-settings", "common-settings", orvel_ui::widgets::shortcut_glyphs("cmd-,")},
      {"bar-home", "shot-menu-history", std::nullopt},
  };
  for (const Case& c : shot_cases) {
    SCOPED_TRACE(c.id);
    auto* tip = tip_of(*v, c.id);
    ASSERT_NE(tip, nullptr);
    EXPECT_EQ(tip->keys(), c.keys);
    if (*c.label) {
      EXPECT_EQ(tip->label(), i18n::t(c.label));
    }
    EXPECT_FALSE(tip->label().isEmpty());
  }
  const QString display_label = tip_of(*v, "src-display")->label();

  st->bar.mode = ccb::CaptureBarMode::Record;
  st->notify(orvel_ui::kAllStateChanges);
  settle();
  auto* tip = tip_of(*v, "src-display");
  ASSERT_NE(tip, nullptr);
  EXPECT_EQ(tip->label(), display_label);
  EXPECT_EQ(tip->keys(), std::nullopt) << "Record mode shows no key caps on the sources";
  tip = tip_of(*v, "bar-home");
  ASSERT_NE(tip, nullptr);
  EXPECT_EQ(tip->label(), i18n::t("capture-bar-home"));
}

// Restore: a crashed take is made whole again and becomes the last take; the
// banner goes and the bar hands over to the reveal. A take that cannot be
// recovered keeps the banner and says why.
TEST_F(BarView, RestoreRecoversTheInterruptedTakeOrSaysWhyNot) {
  orvel_ui::wiring::TestDouble<orvel_ui::WindowLayer> layer;
  auto st = make();
  ASSERT_TRUE(st->settings.write());
  const std::filesystem::path folder = *st->settings->advanced.recordings_folder;
  const std::filesystem::path bundle = orvel_app::live::next_bundle_path_in(folder);
  std::filesystem::create_directories(bundle);
  ASSERT_TRUE(orvel_app::recovery::write_recording_lock(bundle));
  std::ofstream(bundle / "screen.mov") << "junk";  // cut off early
  st->scan_incomplete_recordings();
  ASSERT_TRUE(st->warnings.incomplete);
  std::vector<std::filesystem::path> revealed;
  int swaps = 0;
  layer->reveal_project_in_finder = [&](const std::filesystem::path& p) { revealed.push_back(p); };
  layer->switch_to_capture_control_bar = [&] { ++swaps; };
  auto v = bar(*st);
  const QSizeF with_banner = v->content_size();
  ASSERT_NE(orvel_ui::find_element(v.get(), u"recovery-restore"), nullptr);

  click(orvel_ui::find_element(v.get(), u"recovery-restore"));
  ASSERT_TRUE(wait_for([&] { return swaps == 1; }));
  EXPECT_FALSE(st->warnings.incomplete);
  EXPECT_FALSE(st->last_error) << *st->last_error;
  EXPECT_TRUE(std::filesystem::exists(bundle / "session.json"));
  EXPECT_EQ(st->take.last_bundle(), bundle);
  EXPECT_EQ(revealed, std::vector<std::filesystem::path>{bundle});
  settle();
  EXPECT_LT(v->content_size().height(), with_banner.height()) << "the banner is gone";

  // A bundle that is gone by the time of the click cannot be recovered.
  const std::filesystem::path lost = folder / "Lost.pelmora";
  st->warnings.incomplete = orvel_ui::IncompleteRecording{lost, "Lost.pelmora", 61'000, {}, 2048};
  st->notify(orvel_ui::kAllStateChanges);
  settle();
  click(orvel_ui::find_element(v.get(), u"recovery-restore"));
  ASSERT_TRUE(wait_for([&] { return st->warnings.incomplete.has_value(); })) << "the banner comes back";
  EXPECT_EQ(st->warnings.incomplete->path, lost);
  ASSERT_TRUE(st->last_error);
  EXPECT_FALSE(st->last_error->empty());
  EXPECT_EQ(swaps, 1);
}
