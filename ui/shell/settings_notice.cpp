#include "ui/shell/settings_notice.hpp"

#include <QtCore/QCoreApplication>
#include <QtCore/QMetaObject>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/dlog.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/shell/window_layer.hpp"

namespace orvel_ui::settings_notice {

namespace {

// Set when a notice is on its way; cleared again when no window layer took it,
// so that a later failure tries once more.
std::atomic<bool> g_told{false};

std::string shown_path(const std::filesystem::path& file) {
  const char* home = std::getenv("HOME");
  if (!home || home[0] != '/') return file.string();
  const std::filesystem::path h = std::filesystem::path(home).lexically_normal();
  const auto rel = file.lexically_normal().lexically_relative(h);
  if (rel.empty() || *rel.begin() == "..") return file.string();
  return (std::filesystem::path("~") / rel).string();
}

// The notices handed over in one turn of the UI thread, shown as one: a
// start that repairs the file and then cannot write it has two things to
// say, and a second notice would replace the first before it was read.
struct Pending {
  std::mutex mutex;
  std::vector<std::pair<std::string, std::atomic<bool>*>> notices;
};

Pending& pending() {
  static auto* p = new Pending;
  return *p;
}

void show_pending() {
  std::vector<std::pair<std::string, std::atomic<bool>*>> notices;
  {
    Pending& p = pending();
    std::lock_guard lock(p.mutex);
    notices = std::exchange(p.notices, {});
  }
  if (notices.empty()) return;
  const auto& show = window_layer().show_notice;
  std::string message;
  for (const auto& [text, told] : notices) {
    if (!show) {
      if (told) *told = false;
      continue;
    }
    if (!message.empty()) message += " ";
    message += text;
  }
  if (!show) return;
  dlog::log("settings: told the user: " + message);
  show(message);
}

// Hands `message` to the window layer on the UI thread, queued: the start
// may not have wired the windows yet. `told` is cleared again when nothing
// showed it.
void show_queued(std::string message, std::atomic<bool>* told) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) {
    if (told) *told = false;
    return;
  }
  bool first = false;
  {
    Pending& p = pending();
    std::lock_guard lock(p.mutex);
    first = p.notices.empty();
    p.notices.emplace_back(std::move(message), told);
  }
  if (first) QMetaObject::invokeMethod(app, show_pending, Qt::QueuedConnection);
}

// A key of settings.json as the Settings window names it: the row that
// edits it, after its page.
struct FieldName {
  std::string_view key;
  std::string_view row;  // message id; empty: only the page names it
};

constexpr FieldName kFieldNames[] = {
    {"general.theme", "settings-theme"},
    {"general.locale", "settings-language"},
    {"general.show_in_menubar", "settings-menubar"},
    {"general.open_at_login", "settings-open-at-login"},
    {"general.hide_dock_icon", "settings-hide-dock"},
    {"general.auto_check_updates", "settings-auto-update"},
    {"recording.bar_style", "settings-bar-style"},
    {"recording.countdown_secs", "settings-countdown"},
    {"recording.sys_audio_mode", "common-system-audio"},
    {"recording.include_menu_bar", "settings-include-menu-bar"},
    {"recording.hide_system_icons", "settings-hide-system-icons"},
    {"recording.hide_desktop_icons", "settings-hide-desktop"},
    {"recording.hide_dock", "settings-hide-dock-stage"},
    {"recording.hide_menu_bar", "settings-hide-menu-bar-stage"},
    {"recording.hide_other_apps", "settings-hide-other-apps"},
    {"recording.hide_orvel", "settings-hide-orvel"},
    {"recording.show_speaker_notes", "common-speaker-notes"},
    {"recording.capture_keystrokes", "settings-capture-keystrokes"},
    {"screenshot.save_dir", "shot-set-save-dir"},
    {"screenshot.auto_save_to_file", "shot-set-auto-save"},
    {"screenshot.auto_copy_to_clipboard", "shot-set-auto-copy"},
    {"screenshot.picker_dwell_ms", "shot-set-dwell"},
    {"screenshot.timed_delay_secs", "shot-set-timed-delay"},
    {"screenshot.hotkey_takeover", "shot-set-takeover"},
    {"screenshot.overlay_enabled", "shot-set-overlay"},
    {"screenshot.overlay_corner", "shot-set-corner"},
    {"screenshot.overlay_auto_close_secs", "shot-set-autoclose"},
    {"screenshot.include_cursor", "shot-set-cursor"},
    {"screenshot.retina_1x", "shot-set-retina"},
    {"screenshot.clean_desktop", "shot-set-clean"},
    {"screenshot.include_orvel", "shot-set-include-orvel"},
    {"screenshot.history_retention_days", "shot-set-retention"},
    {"screenshot.remember_annotate_style", "shot-set-remember-annotate"},
    {"editing.auto_zoom", "common-auto-zoom"},
    {"editing.show_cursor", "common-show-cursor"},
    {"editing.smooth_cursor", "common-smooth-follow"},
    {"editing.click_ripple", "common-click-ripple"},
    {"editing.show_keystrokes", "settings-keystroke-overlay"},
    {"quick_export.format", "common-format"},
    {"quick_export.fps", "common-frame-rate"},
    {"quick_export.resolution", "common-resolution"},
    {"quick_export.compression", "settings-compression"},
    {"quick_export.show_widget_after_record", "settings-show-quick-export"},
    {"quick_export.always_save_project", "settings-always-keep-project"},
    {"advanced.hw_encode", "settings-hw-encode"},
    {"advanced.verbose_log", "settings-verbose-log"},
    {"advanced.recordings_folder", "settings-recordings-folder"},
    {"advanced.crash_reporting", "settings-crash-reporting"},
    {"advanced.crash_upload_url", "settings-crash-upload-url"},
    {"advanced.unsplash_access_key", "settings-unsplash-key"},
    {"advanced.proxy", "settings-proxy"},
    {"advanced.allowed_link_commands", "settings-allowed-links"},
    {"transcription.provider", "settings-transcribe-provider"},
    {"transcription.elevenlabs_api_key", "settings-transcribe-key"},
    {"transcription.language", "settings-transcribe-language"},
    {"transcription.whisper_model", "settings-transcribe-whisper-model"},
    {"ai_chat.provider", "settings-ai-provider"},
    {"ai_chat.api_key", "settings-ai-key"},
    {"ai_chat.model", "settings-ai-model"},
    {"ai_chat.base_url", "settings-ai-base-url"},
};

// The Settings window's pages, by section of the file.
constexpr std::pair<std::string_view, std::string_view> kPages[] = {
    {"general", "settings-general"},
    {"recording", "settings-recording"},
    {"screenshot", "shot-settings"},
    {"editing", "settings-group-editing"},
    {"quick_export", "settings-quick-export"},
    {"shortcuts", "common-shortcuts"},
    {"transcription", "settings-transcription"},
    {"ai_chat", "settings-ai-chat"},
    {"advanced", "settings-advanced"},
};

}  // namespace

std::string field_label(std::string_view key) {
  const std::string_view section = key.substr(0, key.find('.'));
  std::string_view page_id;
  for (const auto& [name, id] : kPages)
    if (name == section) page_id = id;
  // Keys outside every section are places and choices remembered between
  // runs (the last area, display, window), which no page shows.
  if (page_id.empty()) return i18n::lookup("settings-reset-remembered");
  const std::string page = i18n::lookup(page_id);
  for (const FieldName& f : kFieldNames) {
    // A field's own parts (a proxy's port) are named by the field.
    if (key == f.key || (key.starts_with(f.key) && key.size() > f.key.size() && key[f.key.size()] == '.'))
      return i18n::lookup("settings-reset-field", {{"page", page}, {"setting", i18n::lookup(f.row)}});
  }
  return page;
}

std::string load_text(const std::filesystem::path& file, const orvel_app::settings::LoadReport& report) {
  const std::string kept = shown_path(report.kept_as.value_or(file));
  if (report.too_large) {
    const std::string limit = std::to_string(orvel_app::settings::kMaxSettingsBytes >> 20) + " MB";
    return i18n::lookup("settings-file-too-large", {{"limit", limit}, {"path", kept}});
  }
  if (report.unreadable)
    return i18n::lookup("settings-file-unreadable",
                        {{"path", shown_path(file)}, {"error", report.read_error.message()}});
  if (report.unusable) return i18n::lookup("settings-file-unusable", {{"path", kept}});
  std::vector<std::string> names;
  for (const std::string& key : report.reset_fields) {
    std::string name = field_label(key);
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
  }
  std::string fields;
  for (const std::string& name : names) {
    if (!fields.empty()) fields += i18n::lookup("list-separator");
    fields += name;
  }
  return i18n::lookup("settings-fields-reset", {{"fields", fields}, {"path", kept}});
}

void load_repaired(const std::filesystem::path& file, const orvel_app::settings::LoadReport& report) {
  if (!report.any()) return;
  const std::string message = load_text(file, report);
  std::fprintf(stderr, "%s\n", message.c_str());
  // The notice already says that changes are not saved to the file: the
  // saves refused after it only log.
  if (report.unreadable) g_told = true;
  show_queued(message, nullptr);
}

std::string text(const std::filesystem::path& file, const orvel_app::settings::SaveError& error) {
  if (error.read_only_file) return i18n::lookup("settings-not-saved-read-only", {{"path", shown_path(file)}});
  if (error.unreadable_file)
    return i18n::lookup("settings-not-saved-unreadable",
                        {{"path", shown_path(file)}, {"error", error.code.message()}});
  const bool system = error.code && error.code != std::errc::illegal_byte_sequence;
  const std::string reason = system ? error.code.message() : error.text();
  return i18n::lookup("settings-not-saved", {{"path", shown_path(file)}, {"error", reason}});
}

void save_failed(const orvel_app::settings::SaveError& error) {
  std::fprintf(stderr, "could not write settings.json: %s\n", error.text().c_str());
  dlog::log("settings: save failed: " + error.text());
  if (g_told.exchange(true)) return;
  // Queued: a save may run during the start, before the windows are wired,
  // or off the UI thread.
  show_queued(text(orvel_app::settings::settings_file(), error), &g_told);
}

bool told() { return g_told.load(); }

void reset_for_tests() { g_told = false; }

}  // namespace orvel_ui::settings_notice
