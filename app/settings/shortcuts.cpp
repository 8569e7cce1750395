#include "app/settings/shortcuts.hpp"

#include <array>

#include "app/settings/field_io.hpp"

namespace orvel_app::settings {
namespace json = orvel_core::json;
namespace {

template <class Set>
struct Chord {
  std::string_view key;
  std::string Set::*field;
};

constexpr std::array<Chord<RecordingShortcuts>, 8> kRecordingChords{{
    {"start", &RecordingShortcuts::start},
    {"stop", &RecordingShortcuts::stop},
    {"pause", &RecordingShortcuts::pause},
    {"cancel", &RecordingShortcuts::cancel},
    {"restart", &RecordingShortcuts::restart},
    {"hide", &RecordingShortcuts::hide},
    {"settings", &RecordingShortcuts::settings},
    {"new_recording", &RecordingShortcuts::new_recording},
}};

constexpr std::array<Chord<EditingShortcuts>, 12> kEditingChords{{
    {"play", &EditingShortcuts::play},
    {"prev_frame", &EditingShortcuts::prev_frame},
    {"next_frame", &EditingShortcuts::next_frame},
    {"split", &EditingShortcuts::split},
    {"split_before", &EditingShortcuts::split_before},
    {"split_after", &EditingShortcuts::split_after},
    {"undo", &EditingShortcuts::undo},
    {"redo", &EditingShortcuts::redo},
    {"fit", &EditingShortcuts::fit},
    {"actual_size", &EditingShortcuts::actual_size},
    {"export", &EditingShortcuts::export_},
    {"palette", &EditingShortcuts::palette},
}};

constexpr std::array<Chord<ScreenshotShortcuts>, 9> kScreenshotChords{{
    {"area", &ScreenshotShortcuts::area},
    {"fullscreen", &ScreenshotShortcuts::fullscreen},
    {"window", &ScreenshotShortcuts::window},
    {"previous", &ScreenshotShortcuts::previous},
    {"scrolling", &ScreenshotShortcuts::scrolling},
    {"ocr", &ScreenshotShortcuts::ocr},
    {"translate", &ScreenshotShortcuts::translate},
    {"dwell_ocr_copy", &ScreenshotShortcuts::dwell_ocr_copy},
    {"dwell_pin", &ScreenshotShortcuts::dwell_pin},
}};

constexpr std::array<std::string_view, 3> kSetKeys{"recording", "editing", "screenshot"};

template <class Set, size_t N>
constexpr std::array<std::string_view, N> keys_of(const std::array<Chord<Set>, N>& chords) {
  std::array<std::string_view, N> keys{};
  for (size_t i = 0; i < N; ++i) keys[i] = chords[i].key;
  return keys;
}

constexpr auto kRecordingKeys = keys_of(kRecordingChords);
constexpr auto kEditingKeys = keys_of(kEditingChords);
constexpr auto kScreenshotKeys = keys_of(kScreenshotChords);

// A set: missing chords keep their defaults; present ones must be strings.
template <class Set, size_t N>
json::Result<Set> read_set(const json::Value& v, const std::array<Chord<Set>, N>& chords,
                           const std::array<std::string_view, N>& keys, std::string_view expected) {
  auto rec = open_record(v, keys, expected);
  if (!rec) return std::unexpected(rec.error());
  Set set;
  FieldReader f(*rec);
  for (const auto& chord : chords) f(chord.key, set.*chord.field);
  return f.finish(std::move(set));
}

template <class Set, size_t N>
void write_set(json::Writer& w, const Set& set, const std::array<Chord<Set>, N>& chords) {
  w.begin_object();
  for (const auto& chord : chords) put(w, chord.key, set.*chord.field);
  w.end_object();
}

json::Result<RecordingShortcuts> read_recording_set(const json::Value& v) {
  return read_set(v, kRecordingChords, kRecordingKeys, "struct RecordingShortcuts");
}
json::Result<EditingShortcuts> read_editing_set(const json::Value& v) {
  return read_set(v, kEditingChords, kEditingKeys, "struct EditingShortcuts");
}
json::Result<ScreenshotShortcuts> read_screenshot_set(const json::Value& v) {
  return read_set(v, kScreenshotChords, kScreenshotKeys, "struct ScreenshotShortcuts");
}

}  // namespace

std::string default_shortcut_palette() { return "cmd-shift-p"; }

json::Result<ShortcutSettings> read_shortcuts(const json::Value& v) {
  auto rec = open_record(v, kSetKeys, "struct ShortcutSettings");
  if (!rec) return std::unexpected(rec.error());
  ShortcutSettings s;
  FieldReader f(*rec);
  f.custom("recording", s.recording, read_recording_set);
  f.custom("editing", s.editing, read_editing_set);
  f.custom("screenshot", s.screenshot, read_screenshot_set);
  return f.finish(std::move(s));
}

void write_shortcuts(json::Writer& w, const ShortcutSettings& s) {
  w.begin_object();
  w.key("recording");
  write_set(w, s.recording, kRecordingChords);
  w.key("editing");
  write_set(w, s.editing, kEditingChords);
  w.key("screenshot");
  write_set(w, s.screenshot, kScreenshotChords);
  w.end_object();
}

}  // namespace orvel_app::settings
