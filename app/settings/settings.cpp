#include "app/settings/settings.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <ctime>

#include "app/settings/field_io.hpp"
#include "base/text.hpp"
#include "core/files.hpp"
#include "core/folders.hpp"

namespace orvel_app::settings {

using orvel_base::text::is_valid_utf8;
namespace json = orvel_core::json;
namespace {

constexpr std::array<std::string_view, 16> kKeys{
    "general",     "recording",     "editing",         "quick_export",     "screenshot",  "shortcuts",
    "advanced",    "transcription", "ai_chat",         "disabled_plugins", "last_source", "last_display",
    "last_window", "last_area",     "last_ios_device", "last_bundle",
};

constexpr std::string_view kFileName = "settings.json";
constexpr std::string_view kKeptPrefix = "settings.json.bad-";
// The file holds credentials: private to the user.
constexpr unsigned kFileMode = 0600;
constexpr unsigned kFolderMode = 0700;

// A recording pause chord that clashed with the editing palette's chord.
constexpr std::string_view kOldPauseChord = "cmd-shift-p";
constexpr std::string_view kPauseChord = "ctrl-shift-p";

json::Result<Settings> read_settings(const json::Value& v) {
  auto rec = open_record(v, kKeys, "struct Settings");
  if (!rec) return std::unexpected(rec.error());
  Settings s;
  FieldReader f(*rec);
  f.custom("general", s.general, read_general);
  f.custom("recording", s.recording, read_recording);
  f.custom("editing", s.editing, read_editing);
  f.custom("quick_export", s.quick_export, read_quick_export);
  f.custom("screenshot", s.screenshot, read_screenshot);
  f.custom("shortcuts", s.shortcuts, read_shortcuts);
  f.custom("advanced", s.advanced, read_advanced);
  f.custom("transcription", s.transcription, read_transcription);
  f.custom("ai_chat", s.ai_chat, read_ai_chat);
  f("disabled_plugins", s.disabled_plugins);
  f("last_source", s.last_source);
  f("last_display", s.last_display);
  f("last_window", s.last_window);
  f("last_area", s.last_area);
  f("last_ios_device", s.last_ios_device);
  f("last_bundle", s.last_bundle);
  return f.finish(std::move(s));
}

// Stores what `read` gives for a present key of `obj`; ignores the key when
// it is absent or does not read.
template <class T, class F>
void take_if_valid(const json::Value& obj, std::string_view key, T& out, F&& read) {
  if (const auto* v = obj.find(key)) {
    if (auto r = read(*v)) out = std::move(*r);
  }
}

void take_bool(const json::Value& obj, std::string_view key, bool& out) {
  take_if_valid(obj, key, out, json::read_bool);
}

// Older files kept the general keys at the top level.
void upgrade_flat_general(Settings& s, const json::Value& root) {
  if (root.find("general")) return;
  take_if_valid(root, "theme", s.general.theme, read_enum<ThemeMode>);
  take_bool(root, "permissions_prompted", s.general.permissions_prompted);
}

// Older files kept some recording keys at the top level.
void upgrade_flat_recording(Settings& s, const json::Value& root) {
  if (root.find("recording")) return;
  auto& r = s.recording;
  take_if_valid(root, "bar_style", r.bar_style, read_enum<RecordBarStyle>);
  take_if_valid(root, "countdown_secs", r.countdown_secs, json::read_u8);
  take_bool(root, "sys_audio", r.sys_audio);
  take_bool(root, "mic", r.mic);
  take_bool(root, "camera", r.camera);
  take_if_valid(root, "pip_corner", r.pip_corner, read_enum<PipCorner>);
  if (const auto* v = root.find("camera_device")) {
    r.camera_device = v->is_string() ? std::optional<std::string>(v->as_string()) : std::nullopt;
  }
  if (const auto* v = root.find("bar_position")) {
    r.bar_position.reset();
    if (v->is_array() && v->items().size() == 2) {
      auto x = read_f32_field(v->items()[0]);
      auto y = read_f32_field(v->items()[1]);
      if (x && y && *x && *y) r.bar_position = BarPosition{**x, **y};
    }
  }
}

// Older files had only the sys_audio switch, which meant every application.
void settle_system_audio(Settings& s, const json::Value& root) {
  auto& r = s.recording;
  const json::Value* rec = root.find("recording");
  const bool rec_is_object = rec && rec->is_object();
  const json::Value* rec_switch = rec_is_object ? rec->find("sys_audio") : nullptr;
  if (rec_is_object && rec->find("sys_audio_mode")) {
    // The stored mode stands.
  } else if (rec_switch && rec_switch->is_bool()) {
    if (rec_switch->as_bool()) r.sys_audio_mode = SystemAudioMode::AllApps;
  } else if (const auto* top = root.find("sys_audio"); top && top->is_bool() && top->as_bool()) {
    r.sys_audio_mode = SystemAudioMode::AllApps;
  }
  r.sys_audio = r.sys_audio_mode != SystemAudioMode::Off;
}

// Older files kept the recording chords as flat keys of "shortcuts".
void upgrade_flat_recording_shortcuts(Settings& s, const json::Value& root) {
  const json::Value* shortcuts = root.find("shortcuts");
  if (!shortcuts || !shortcuts->is_object() || shortcuts->find("recording")) return;
  auto& r = s.shortcuts.recording;
  take_if_valid(*shortcuts, "record", r.start, json::read_string);
  take_if_valid(*shortcuts, "stop", r.stop, json::read_string);
  take_if_valid(*shortcuts, "hide_bar", r.hide, json::read_string);
  take_if_valid(*shortcuts, "settings", r.settings, json::read_string);
  take_if_valid(*shortcuts, "new_recording", r.new_recording, json::read_string);
}

// Numbers typed into the file by hand are read through the range their
// control offers: a 27-hour self-timer or a history "kept for 0 days" that
// keeps everything helps nobody. A retention of 0 means nothing a control
// could have stored, so it gets the default; the rest are clamped.
// The ranges are those of the chips of the Screenshots and Recording pages.
constexpr uint32_t kTimedDelayMinSecs = 3, kTimedDelayMaxSecs = 10;
constexpr uint32_t kPickerDwellMaxMs = 2000;
constexpr uint32_t kRetentionMinDays = 7, kRetentionMaxDays = 90;
constexpr uint8_t kCountdownMaxSecs = 5;
// The overlay closes after 5 to 15 s; 0 keeps it open.
constexpr uint32_t kAutoCloseMinSecs = 5, kAutoCloseMaxSecs = 15;

void settle_ranges(Settings& s) {
  auto& shot = s.screenshot;
  shot.timed_delay_secs = std::clamp(shot.timed_delay_secs, kTimedDelayMinSecs, kTimedDelayMaxSecs);
  shot.picker_dwell_ms = std::min(shot.picker_dwell_ms, kPickerDwellMaxMs);
  if (shot.overlay_auto_close_secs != 0)
    shot.overlay_auto_close_secs =
        std::clamp(shot.overlay_auto_close_secs, kAutoCloseMinSecs, kAutoCloseMaxSecs);
  if (shot.history_retention_days == 0) {
    shot.history_retention_days = ScreenshotSettings{}.history_retention_days;
  } else {
    shot.history_retention_days =
        std::clamp(shot.history_retention_days, kRetentionMinDays, kRetentionMaxDays);
  }
  s.recording.countdown_secs = std::min(s.recording.countdown_secs, kCountdownMaxSecs);
}

// Upgrades of older files and outdated values, in this order. The first four
// look at the keys as they stand in the file.
void apply_fixups(Settings& s, const json::Value& root) {
  upgrade_flat_general(s, root);
  upgrade_flat_recording(s, root);
  settle_system_audio(s, root);
  upgrade_flat_recording_shortcuts(s, root);
  if (s.shortcuts.recording.pause == kOldPauseChord) s.shortcuts.recording.pause = kPauseChord;
  if (!s.general.hide_dock_migrated) {
    s.general.hide_dock_icon = true;
    s.general.show_in_menubar = true;
    s.general.hide_dock_migrated = true;
  }
  s.quick_export.fps = fit_quick_export_fps(s.quick_export.format, s.quick_export.fps);
  settle_ranges(s);
}

SaveError io_error(std::error_code ec) {
  std::string message = ec.message();
  if (ec.category() == std::system_category() || ec.category() == std::generic_category()) {
    message += " (os error " + std::to_string(ec.value()) + ")";
  }
  return SaveError{ec, std::move(message)};
}

SaveError invalid_data(std::string message) {
  return SaveError{std::make_error_code(std::errc::illegal_byte_sequence), std::move(message)};
}

bool path_is_utf8(const std::optional<std::filesystem::path>& p) { return !p || is_valid_utf8(p->native()); }

// A kept copy past this size is not made: the file stays where it is.
constexpr uintmax_t kMaxKeptBytes = uintmax_t{64} << 20;

bool holds(const std::filesystem::path& file, std::string_view text) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  if (ec || size != text.size()) return false;
  auto bytes = orvel_core::files::read_all(file, kMaxKeptBytes);
  return bytes && *bytes == text;
}

// Keeps settings.json as it stands (`text`, its bytes) beside it, under a
// name with the date and time, with the credentials taken out: a copy for
// the user to take settings from is no place for them. A copy with the same
// bytes kept earlier (the same bad file read again) is that copy.
std::optional<std::filesystem::path> keep_copy(const std::filesystem::path& file, std::string_view text) {
  namespace fs = std::filesystem;
  const fs::path dir = file.parent_path();
  const std::string kept = without_credentials(text);
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(kKeptPrefix) && holds(entry.path(), kept)) return entry.path();
  }
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  const size_t n = std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  const std::string base = std::string(kKeptPrefix) + std::string(stamp, n);
  for (int i = 0; i < 100; ++i) {
    const fs::path target = dir / (i == 0 ? base : base + "-" + std::to_string(i));
    const std::error_code written = orvel_core::files::write_new(target, kept, kFileMode);
    if (!written) return target;
    if (written != std::errc::file_exists) return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> keep_copy(const std::filesystem::path& file) {
  auto bytes = orvel_core::files::read_all(file, kMaxKeptBytes);
  if (!bytes) return std::nullopt;
  return keep_copy(file, *bytes);
}

// The credentials a file that could not be used held: kept in the record
// that takes its place, so that they move into the keyring rather than
// being lost with the file.
void salvage_credentials(Settings& s, std::string_view text) {
  CredentialsTakenOut found;
  without_credentials(text, &found);
  for (const Credential c : kCredentials) {
    const auto& v = found.values[static_cast<size_t>(c)];
    if (!v || v->empty() || !credential_value(s, c).empty()) continue;
    credential_value(s, c) = *v;
    s.credentials_from_file.add(c);
  }
}

// The user took every write permission away from the file (chmod a-w): a
// choice the save respects, whoever runs it.
bool made_read_only(const std::filesystem::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

// A read that failed on a file that is there: what it holds is unknown, so
// it counts as a file that must not be replaced. A missing file, a folder or
// anything that is no regular file (a FIFO, a device) holds no settings.
bool unreadable(std::error_code ec) {
  return ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory &&
         ec != std::errc::is_a_directory && ec != std::errc::invalid_argument &&
         ec != std::errc::file_too_large;
}

// Whether `file` is there and cannot be opened for reading now.
std::optional<std::error_code> cannot_read(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd >= 0) {
    ::close(fd);
    return std::nullopt;
  }
  const std::error_code ec(errno, std::generic_category());
  if (!unreadable(ec)) return std::nullopt;
  return ec;
}

}  // namespace

std::filesystem::path config_dir() { return orvel_core::folders::config_dir(); }

std::filesystem::path settings_file() { return config_dir() / kFileName; }

json::Result<Settings> parse_settings(std::string_view text, std::vector<std::string>* reset) {
  // Some editors save UTF-8 with a byte-order mark in front. It says nothing
  // here, and a file that is otherwise fine must not lose every setting.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  auto root = json::parse(text, json::ParseOptions{});
  if (!root) return std::unexpected(root.error());
  FieldResets resets;
  auto s = read_settings(*root);
  if (!s) return std::unexpected(s.error());
  apply_fixups(*s, *root);
  for (const Credential c : kCredentials)
    if (!credential_value(*s, c).empty()) s->credentials_from_file.add(c);
  if (reset) *reset = resets.names();
  return s;
}

std::expected<std::string, SaveError> settings_text(const Settings& settings) {
  // The credentials that belong in the keyring are written as empty strings.
  Settings s = settings;
  for (const Credential c : kCredentials)
    if (!written_to_file(s, c)) credential_value(s, c).clear();
  if (!path_is_utf8(s.last_bundle) || !path_is_utf8(s.advanced.recordings_folder)) {
    return std::unexpected(invalid_data("path contains invalid UTF-8 characters"));
  }
  json::Writer w;
  w.begin_object();
  w.key("general");
  write_general(w, s.general);
  w.key("recording");
  write_recording(w, s.recording);
  w.key("editing");
  write_editing(w, s.editing);
  w.key("quick_export");
  write_quick_export(w, s.quick_export);
  w.key("screenshot");
  write_screenshot(w, s.screenshot);
  w.key("shortcuts");
  write_shortcuts(w, s.shortcuts);
  w.key("advanced");
  write_advanced(w, s.advanced);
  w.key("transcription");
  write_transcription(w, s.transcription);
  w.key("ai_chat");
  write_ai_chat(w, s.ai_chat);
  if (!s.disabled_plugins.empty()) put(w, "disabled_plugins", s.disabled_plugins);
  put(w, "last_source", s.last_source);
  put(w, "last_display", s.last_display);
  put(w, "last_window", s.last_window);
  put(w, "last_area", s.last_area);
  put(w, "last_ios_device", s.last_ios_device);
  put(w, "last_bundle", s.last_bundle);
  w.end_object();
  std::string text = w.take();
  // A text field holding bytes that are not UTF-8 would make a file that no
  // later load can read, losing every setting at once.
  if (!is_valid_utf8(text)) return std::unexpected(invalid_data("text contains invalid UTF-8 characters"));
  return text;
}

Settings Settings::load(LoadReport* report) {
  LoadReport local;
  LoadReport& r = report ? *report : local;
  r = LoadReport{};
  const std::filesystem::path path = settings_file();
  auto bytes = orvel_core::files::read_all(path, kMaxSettingsBytes);
  if (!bytes) {
    if (bytes.error() == std::errc::file_too_large) {
      r.unusable = r.too_large = true;
      r.kept_as = keep_copy(path);
      std::fprintf(stderr, "settings.json is larger than %ju bytes; using defaults, the file is kept as %s\n",
                   kMaxSettingsBytes, r.kept_as ? r.kept_as->c_str() : "settings.json");
    } else if (unreadable(bytes.error())) {
      r.unusable = r.unreadable = true;
      r.read_error = bytes.error();
      std::fprintf(stderr, "%s cannot be read (%s); using defaults, the file is left as it is\n",
                   path.c_str(), bytes.error().message().c_str());
    }
    return Settings{};
  }
  std::vector<std::string> reset;
  auto parsed = parse_settings(*bytes, &reset);
  if (parsed && reset.empty()) return std::move(*parsed);
  if (parsed) {
    r.reset_fields = std::move(reset);
  } else {
    r.unusable = true;
  }
  r.kept_as = keep_copy(path, *bytes);
  Settings out = parsed ? std::move(*parsed) : Settings{};
  salvage_credentials(out, *bytes);
  return out;
}

std::expected<void, SaveError> Settings::save() const {
  auto text = settings_text(*this);
  if (!text) return std::unexpected(text.error());
  const std::filesystem::path dir = config_dir();
  if (auto ec = orvel_core::folders::create_dirs(dir, kFolderMode)) return std::unexpected(io_error(ec));
  if (made_read_only(dir / kFileName)) {
    SaveError e = io_error(std::make_error_code(std::errc::permission_denied));
    e.message = "settings.json is read-only";
    e.read_only_file = true;
    return std::unexpected(std::move(e));
  }
  if (const auto ec = cannot_read(dir / kFileName)) {
    SaveError e = io_error(*ec);
    e.message = "settings.json cannot be read: " + ec->message();
    e.unreadable_file = true;
    return std::unexpected(std::move(e));
  }
  if (auto ec = orvel_core::files::write_atomic(dir / kFileName, *text, kFileMode)) {
    return std::unexpected(io_error(ec));
  }
  return {};
}

}  // namespace orvel_app::settings
