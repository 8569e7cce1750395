// What follows a failed write of settings.json. Every later change would be
// lost at the next start without a word, so the first failure in a process
// tells the user, in the app, which file could not be written and why; the
// failures after it only log (the settings window keeps its own notice).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "app/settings/settings.hpp"

namespace orvel_ui::settings_notice {

// The line on standard error, a log line and, the first time in this
// process, the notice on the UI thread. Callable from any thread.
void save_failed(const orvel_app::settings::SaveError& error);

// Tells the user, in the app, what a load of `file` could not take: which
// fields were set back to their defaults, or that the file was not used at
// all, and where the file as it was is kept. Logged too. Callable from any
// thread; nothing when the report is clean.
void load_repaired(const std::filesystem::path& file, const orvel_app::settings::LoadReport& report);

// A key of settings.json ("screenshot.timed_delay_secs") as the Settings
// window names it ("Screenshots › Timed delay"), in the current locale: the
// page alone for a key no row edits.
std::string field_label(std::string_view key);

// That notice's text in the current locale.
std::string load_text(const std::filesystem::path& file, const orvel_app::settings::LoadReport& report);

// The notice's text for `file` and `error` in the current locale: the file
// with the home folder as "~", and the reason without the error number.
std::string text(const std::filesystem::path& file, const orvel_app::settings::SaveError& error);

// True once the notice was handed to the window layer in this process.
bool told();
// Lets a test start over as a new process would.
void reset_for_tests();

}  // namespace orvel_ui::settings_notice
