#include "ui/shell/settings_notice.hpp"

#include <QtCore/QCoreApplication>
#include <QtCore/QMetaObject>
#include <atomic>
#include <cstdio>
#include <cstdlib>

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

// Hands `message` to the window layer on the UI thread, queued: the start
// may not have wired the windows yet. `told` is cleared again when nothing
// showed it.
void show_queued(std::string message, std::atomic<bool>* told) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) {
    if (told) *told = false;
    return;
  }
  QMetaObject::invokeMethod(
      app,
      [message = std::move(message), told] {
        const auto& show = window_layer().show_notice;
        if (!show) {
          if (told) *told = false;
          return;
        }
        dlog::log("settings: told the user: " + message);
        show(message);
      },
      Qt::QueuedConnection);
}

}  // namespace

std::string load_text(const std::filesystem::path& file, const orvel_app::settings::LoadReport& report) {
  const std::string kept = shown_path(report.kept_as.value_or(file));
  if (report.too_large) {
    const std::string limit = std::to_string(orvel_app::settings::kMaxSettingsBytes >> 20) + " MB";
    return i18n::lookup("settings-file-too-large", {{"limit", limit}, {"path", kept}});
  }
  if (report.unusable) return i18n::lookup("settings-file-unusable", {{"path", kept}});
  std::string fields;
  for (const std::string& name : report.reset_fields) {
    if (!fields.empty()) fields += ", ";
    fields += name;
  }
  return i18n::lookup("settings-fields-reset", {{"fields", fields}, {"path", kept}});
}

void load_repaired(const std::filesystem::path& file, const orvel_app::settings::LoadReport& report) {
  if (!report.any()) return;
  const std::string message = load_text(file, report);
  std::fprintf(stderr, "%s\n", message.c_str());
  show_queued(message, nullptr);
}

std::string text(const std::filesystem::path& file, const orvel_app::settings::SaveError& error) {
  if (error.read_only_file) return i18n::lookup("settings-not-saved-read-only", {{"path", shown_path(file)}});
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
