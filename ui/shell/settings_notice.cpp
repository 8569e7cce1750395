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

}  // namespace

std::string text(const std::filesystem::path& file, const orvel_app::settings::SaveError& error) {
  const bool system = error.code && error.code != std::errc::illegal_byte_sequence;
  const std::string reason = system ? error.code.message() : error.text();
  return i18n::lookup("settings-not-saved", {{"path", shown_path(file)}, {"error", reason}});
}

void save_failed(const orvel_app::settings::SaveError& error) {
  std::fprintf(stderr, "could not write settings.json: %s\n", error.text().c_str());
  dlog::log("settings: save failed: " + error.text());
  if (g_told.exchange(true)) return;
  const std::filesystem::path file = orvel_app::settings::settings_file();
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) {
    g_told = false;
    return;
  }
  // Queued: a save may run during the start, before the windows are wired,
  // or off the UI thread.
  QMetaObject::invokeMethod(
      app,
      [file, error] {
        const auto& show = window_layer().show_notice;
        if (!show) {
          g_told = false;
          return;
        }
        const std::string message = text(file, error);
        dlog::log("settings: told the user: " + message);
        show(message);
      },
      Qt::QueuedConnection);
}

bool told() { return g_told.load(); }

void reset_for_tests() { g_told = false; }

}  // namespace orvel_ui::settings_notice
