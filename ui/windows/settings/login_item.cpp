#include "ui/windows/settings/login_item.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/files.hpp"
#include "core/folders.hpp"
#include "updater/layout.hpp"

namespace orvel_ui::windows::settings_window {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kEntryName = "glimara.desktop";

fs::path data_home() {
  if (const char* v = std::getenv("XDG_DATA_HOME"); v && v[0] == '/') return v;
  return orvel_core::folders::home() / ".local" / "share";
}

// A path as one Exec word: quoted (with the desktop-entry escapes) only when
// it holds a reserved character.
std::string exec_word(const std::string& path) {
  constexpr std::string_view kReserved = " \t\"'\\><~|&;$*?#()`";
  const bool quote = path.find_first_of(kReserved) != std::string::npos;
  std::string arg = quote ? "\"" : "";
  for (char c : path) {
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) arg += '\\';
    if (c == '%') arg += '%';
    arg += c;
  }
  if (quote) arg += '"';
  // The Exec value is itself a string value: its backslashes are escaped once more.
  std::string value;
  for (char c : arg) value += c == '\\' ? std::string("\\\\") : std::string(1, c);
  return value;
}

}  // namespace

fs::path autostart_file() {
  return orvel_core::folders::config_dir().parent_path() / "autostart" / kEntryName;
}

std::string login_exec_for(const fs::path& executable) {
  if (auto through = orvel_updater::layout::through_current(executable, orvel_updater::layout::kFrontProgram))
    return exec_word(through->string());
  if (auto text = orvel_core::files::read_all(data_home() / "applications" / kEntryName, 1 << 20)) {
    std::istringstream in(*text);
    std::string line;
    bool main_group = false;
    while (std::getline(in, line)) {
      if (!line.empty() && line.front() == '[') main_group = line == "[Desktop Entry]";
      if (main_group && line.starts_with("Exec=")) {
        std::string exec = line.substr(5);
        if (exec.ends_with(" %u")) exec.resize(exec.size() - 3);
        if (!exec.empty()) return exec;
      }
    }
  }
  return exec_word(executable.string());
}

std::string login_exec() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return login_exec_for(ec ? fs::path("glimara") : self);
}

std::string autostart_entry(const std::string& exec) {
  std::string t;
  t += "[Desktop Entry]\n";
  t += "Type=Application\n";
  t += "Version=1.4\n";
  t += "Name=Glimara\n";
  t += "Exec=" + exec + "\n";
  t += "Terminal=false\n";
  t += "StartupNotify=false\n";
  t += "X-GNOME-Autostart-enabled=true\n";
  return t;
}

bool login_item_present() {
  std::error_code ec;
  return fs::is_regular_file(autostart_file(), ec);
}

std::expected<void, std::string> set_login_item(bool on) {
  const fs::path file = autostart_file();
  std::error_code ec;
  if (!on) {
    fs::remove(file, ec);
    if (ec) return std::unexpected(ec.message());
    return {};
  }
  if (auto made = orvel_core::folders::create_dirs(file.parent_path(), 0700))
    return std::unexpected(made.message());
  if (auto wrote = orvel_core::files::write_atomic(file, autostart_entry(login_exec()), 0644))
    return std::unexpected(wrote.message());
  return {};
}

}  // namespace orvel_ui::windows::settings_window
