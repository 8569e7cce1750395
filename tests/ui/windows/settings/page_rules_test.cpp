// The rules of the Recording, Screenshots, Shortcuts and Transcription pages
// as tables: canonical chord texts, the action table, colour texts, what the
// chips store and light, the menu-bar items, the disk headroom read-out and
// where the speech recogniser and its models are found.
#include "ui/windows/settings/page_rules.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <set>

#include "support/sandbox.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/windows/settings/settings_model.hpp"

namespace {

namespace fs = std::filesystem;
namespace s = orvel_app::settings;
using namespace orvel_ui::windows::settings_window;

TEST(SettingsPageRules, TheActionTableNamesGroupsLabelsAndDefaults) {
  struct Row {
    ShortcutAction action;
    const char* label;
    const char* chord;
  };
  const Row rows[] = {
      {ShortcutAction::RecordStart, "record-start", "cmd-r"},
      {ShortcutAction::CancelRecording, "common-cancel-recording", "cmd-shift-backspace"},
      {ShortcutAction::OpenSettings, "settings-open-settings", "cmd-,"},
      {ShortcutAction::NewRecording, "common-new-recording", "cmd-n"},
      {ShortcutAction::PlayPause, "common-play-pause", "space"},
      {ShortcutAction::SplitBefore, "common-split-before", "cmd-1"},
      {ShortcutAction::SplitAtPlayhead, "common-split-at-playhead", "cmd-2"},
      {ShortcutAction::CanvasFit, "settings-canvas-fit", "0"},
      {ShortcutAction::Palette, "settings-palette-shortcut", "cmd-shift-p"},
      {ShortcutAction::ShotArea, "shot-menu-area", "shift-cmd-4"},
      {ShortcutAction::ShotScrolling, "shot-menu-scrolling", "shift-alt-cmd-4"},
      {ShortcutAction::ShotTranslate, "shot-menu-translate", ""},
      {ShortcutAction::DwellOcrCopy, "shot-set-dwell-ocr-copy", "shift-c"},
      {ShortcutAction::DwellPin, "shot-set-dwell-pin", "cmd-2"},
  };
  const s::ShortcutSettings defaults;
  for (const Row& r : rows) {
    EXPECT_EQ(shortcut_label_id(r.action), r.label);
    EXPECT_EQ(chord_of(defaults, r.action), r.chord) << r.label;
  }
  // 11 is split_before and 12 split, whatever their field order.
  s::ShortcutSettings sc;
  set_chord(sc, ShortcutAction::SplitBefore, "x");
  set_chord(sc, ShortcutAction::SplitAtPlayhead, "y");
  EXPECT_EQ(sc.editing.split_before, "x");
  EXPECT_EQ(sc.editing.split, "y");

  // The groups: 8 recording, 8 screenshot rows (translate has none), 12 editing.
  auto values = [](const std::vector<ShortcutAction>& list) {
    std::vector<int> out;
    for (ShortcutAction a : list) out.push_back(static_cast<int>(a));
    return out;
  };
  EXPECT_EQ(values(shortcut_group(0)), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(values(shortcut_group(1)), (std::vector<int>{20, 21, 22, 23, 24, 25, 27, 28}));
  EXPECT_EQ(values(shortcut_group(2)), (std::vector<int>{8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}));
  EXPECT_EQ(shortcut_group(7), shortcut_group(2));
  // A translate chord written by hand still owns its keys.
  sc = {};
  sc.screenshot.translate = "cmd-t";
  EXPECT_EQ(shortcut_owner(sc, ShortcutAction::ShotArea, "command-T"), ShortcutAction::ShotTranslate);
}

TEST(SettingsPageRules, ColourTextsReadAsNumbersOrGrey) {
  const std::vector<std::pair<std::string, uint32_t>> cases = {
      {"#1d4ed8", 0x1D4ED8},    {"1D4ED8", 0x1D4ED8}, {"##1D4ED8", 0x1D4ED8},      {" #+00ff00 ", 0x00FF00},
      {"#", 0x888888},          {"   ", 0x888888},    {"#-1", 0x888888},           {"#+", 0x888888},
      {"#++1", 0x888888},       {"#12 34", 0x888888}, {"#g00000", 0x888888},       {"#FFFFFFFF", 0xFFFFFFFF},
      {"#100000000", 0x888888}, {"#000000001", 0x1},  {"#1d4ed8\u00a0", 0x1D4ED8},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(parse_hex_u32(text), value) << text;
}

TEST(SettingsPageRules, ChipsStoreTheirValueAndLightTheStoredOne) {
  // A higher index stores the last value.
  EXPECT_EQ(value_for_chip(kCountdownSecs, 1), 3);
  EXPECT_EQ(value_for_chip(kCountdownSecs, 9), 5);
  EXPECT_EQ(value_for_chip(kPickerDwellMs, 3), 1500u);
  EXPECT_EQ(value_for_chip(kTimedDelaySecs, 7), 10u);
  EXPECT_EQ(value_for_chip(kAutoCloseSecs, 0), 0u);
  EXPECT_EQ(value_for_chip(kRetentionDays, 4), 90u);
  // A hand-written value no chip has lights none.
  EXPECT_EQ(chip_of(kCountdownSecs, uint8_t{4}), std::nullopt);
  EXPECT_EQ(chip_of(kTimedDelaySecs, 4u), std::nullopt);
  EXPECT_EQ(chip_of(kRetentionDays, 14u), std::nullopt);
  EXPECT_EQ(chip_of(kAutoCloseSecs, 0u), 0u);
  EXPECT_EQ(chip_of(kAutoCloseSecs, 15u), 3u);
  // The dwell list always lights its nearest value, the smaller on a tie.
  const std::vector<std::pair<uint32_t, size_t>> dwell = {{0, 0},    {250, 0},       {251, 1},  {750, 1},
                                                          {1250, 2}, {1750, 3},      {2000, 4}, {5000, 4},
                                                          {9000, 4}, {UINT32_MAX, 4}};
  for (const auto& [ms, chip] : dwell) EXPECT_EQ(dwell_chip(ms), chip) << ms;
}

TEST(SettingsPageRules, FifteenMenuBarItemsEachWithItsOwnFlag) {
  const auto& items = menu_bar_items();
  EXPECT_EQ(items.front().id, "mb-wifi");
  EXPECT_EQ(items[10].id, "mb-kbd");
  EXPECT_EQ(items[10].label, "settings-mb-icon-keyboard");
  EXPECT_EQ(items.back().id, "mb-user");
  std::set<std::string_view> ids;
  s::HideMenuBarIcons icons;
  for (const MenuBarItem& item : items) {
    ids.insert(item.id);
    EXPECT_TRUE(icons.*item.flag) << item.id << " hides by default";
    icons.*item.flag = false;
  }
  EXPECT_EQ(ids.size(), 15u);
  // Every flag was reached once.
  EXPECT_EQ(icons, (s::HideMenuBarIcons{false, false, false, false, false, false, false, false, false, false,
                                        false, false, false, false, false}));
}

TEST(SettingsPageRules, DiskHeadroomReadsFreeSpaceAsMinutes) {
  using enum HeadroomLevel;
  struct Case {
    uint64_t free;
    bool sys, mic;
    DiskHeadroom want;
  };
  // A 1920x1080 take is written at 10 Mbit/s, 75 MB a minute; each sound
  // track adds 1,536 kbit/s. A minute counts as the start check counts it:
  // a quarter more, with 64 MiB kept free.
  const Case cases[] = {
      {45'000'000'000, false, false, {"41.9 GB", 479, Success}},
      {0, false, false, {"0 B", 0, Danger}},
      {160'858'863, false, false, {"153.4 MB", 0, Danger}},
      {160'858'864, false, false, {"153.4 MB", 1, Warning}},
      {1'004'608'863, false, false, {"958.1 MB", 9, Warning}},
      {1'004'608'864, false, false, {"958.1 MB", 10, Success}},
      {1'004'608'864, false, true, {"958.1 MB", 8, Warning}},
      {1'004'608'864, true, true, {"958.1 MB", 7, Warning}},
      {1023, true, false, {"1023 B", 0, Danger}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(disk_headroom(c.free, orvel_ui::state::take_bit_rate({1920, 1080}, c.sys, c.mic)), c.want)
        << c.free;
}

TEST(SettingsPageRules, CornersHaveTheirNamesAndIds) {
  const char* labels[] = {"shot-corner-tl", "shot-corner-tr", "shot-corner-bl", "shot-corner-br"};
  const char* ids[] = {"shot-corner-TopLeft", "shot-corner-TopRight", "shot-corner-BottomLeft",
                       "shot-corner-BottomRight"};
  for (size_t i = 0; i < kCorners.size(); ++i) {
    EXPECT_EQ(static_cast<size_t>(kCorners[i]), i);
    EXPECT_EQ(corner_label_id(kCorners[i]), labels[i]);
    EXPECT_EQ(corner_element_id(kCorners[i]), ids[i]);
  }
}

TEST(SettingsPageRules, TheRecogniserAndItsModelsAreFoundWithoutRunningAnything) {
  test_support::TempDir dir("settings-rules");
  const fs::path a = dir.path() / "a", b = dir.path() / "b", conf = dir.path() / "conf";
  fs::create_directories(a);
  fs::create_directories(b);
  fs::create_directories(conf / "models");
  auto program = [](const fs::path& p, bool exec) {
    std::ofstream(p) << "#!/bin/sh\n";
    ::chmod(p.c_str(), exec ? 0755 : 0644);
  };
  const std::string path = a.string() + ":" + b.string();
  EXPECT_EQ(find_whisper_program(std::nullopt, path), std::nullopt);
  program(b / "whisper-cpp", true);
  EXPECT_EQ(find_whisper_program(std::nullopt, path), (b / "whisper-cpp").string());
  // whisper-cli anywhere on the path comes before whisper-cpp.
  program(b / "whisper-cli", true);
  EXPECT_EQ(find_whisper_program(std::nullopt, path), (b / "whisper-cli").string());
  // A file that cannot run, or a folder, is passed over.
  program(a / "whisper-cli", false);
  fs::create_directories(dir.path() / "c" / "whisper-cli");
  EXPECT_EQ(find_whisper_program(std::nullopt, (dir.path() / "c").string() + ":" + path),
            (b / "whisper-cli").string());
  // The stored path comes first, as stored, whatever is there.
  const std::string stored = (a / "whisper-cli").string();
  EXPECT_EQ(find_whisper_program(stored, path), stored);
  EXPECT_EQ(find_whisper_program((a / "missing").string(), path), (b / "whisper-cli").string());
  EXPECT_EQ(find_whisper_program(std::string("bad\0name", 8), ""), std::nullopt);
  EXPECT_EQ(find_in_path("../b/whisper-cli", a.string()), std::nullopt);

  EXPECT_FALSE(whisper_model_present(conf, s::WhisperModel::Base));
  std::ofstream(conf / "models" / "ggml-base.bin") << "m";
  EXPECT_TRUE(whisper_model_present(conf, s::WhisperModel::Base));
  EXPECT_FALSE(whisper_model_present(conf, s::WhisperModel::Small));
  EXPECT_EQ(whisper_model_file(s::WhisperModel::Tiny), "ggml-tiny.bin");
}

}  // namespace
