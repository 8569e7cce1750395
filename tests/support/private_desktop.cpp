#include "support/private_desktop.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/sandbox.hpp"

extern char** environ;

namespace test_support {

namespace fs = std::filesystem;

namespace {

// What a desktop's programs read of their surroundings: where they keep and
// find their settings, which desktop is running, and the session bus.
constexpr const char* kDesktopVariables[] = {
    "HOME",
    "XDG_CONFIG_HOME",
    "XDG_DATA_HOME",
    "XDG_STATE_HOME",
    "XDG_CACHE_HOME",
    "XDG_CONFIG_DIRS",
    "XDG_DATA_DIRS",
    "GSETTINGS_SCHEMA_DIR",
    "GSETTINGS_BACKEND",
    "DBUS_SESSION_BUS_ADDRESS",
    "XDG_CURRENT_DESKTOP",
    "XDG_SESSION_DESKTOP",
    "DESKTOP_SESSION",
    "XDG_PICTURES_DIR",
    "XDG_VIDEOS_DIR",
    "XDG_DESKTOP_DIR",
    "BROWSER",
};

bool write_text(const fs::path& path, std::string_view text) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  return static_cast<bool>(out.flush());
}

// The machine's data folders, where installed packages put their D-Bus
// service files, as they were before the first private desktop replaced them.
const std::vector<fs::path>& machine_data_dirs() {
  static const std::vector<fs::path> dirs = [] {
    std::vector<fs::path> out;
    const char* value = std::getenv("XDG_DATA_DIRS");
    std::stringstream list(value && *value ? value : "/usr/local/share:/usr/share");
    for (std::string dir; std::getline(list, dir, ':');)
      if (!dir.empty()) out.emplace_back(dir);
    return out;
  }();
  return dirs;
}

std::string xml_escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The desktop's opener: the default application for folders, pictures,
// movies, web pages and links, and the browser. It opens nothing and notes
// what it was given, so that what xdg-open does is the same whichever
// browser or file manager the machine has installed, or none.
constexpr std::string_view kOpenerScript = R"(#!/bin/sh
# Notes what the test's desktop was asked to open, one a line.
printf '%s\n' "$*" >> "$(dirname "$0")/../opened.txt"
)";

constexpr const char* kOpenedTypes[] = {
    "inode/directory",
    "text/html",
    "text/plain",
    "application/pdf",
    "application/zip",
    "image/png",
    "image/jpeg",
    "image/webp",
    "image/gif",
    "image/avif",
    "video/mp4",
    "video/webm",
    "video/x-matroska",
    "x-scheme-handler/http",
    "x-scheme-handler/https",
    "x-scheme-handler/file",
};

}  // namespace

void write_desktop_opener(const fs::path& root, const fs::path& config_dir, const fs::path& data_dir) {
  const fs::path script = root / "bin" / "glimara-test-opener";
  write_text(script, kOpenerScript);
  std::error_code ec;
  fs::permissions(script, fs::perms::owner_all, ec);
  write_text(data_dir / "applications" / "glimara-test-opener.desktop",
             "[Desktop Entry]\nType=Application\nName=Test opener\nExec=" + script.string() +
                 " %U\nNoDisplay=true\n");
  std::string list = "[Default Applications]\n";
  for (const char* type : kOpenedTypes) list += std::string(type) + "=glimara-test-opener.desktop\n";
  write_text(config_dir / "mimeapps.list", list);
  set_env("BROWSER", script.string());
}

std::vector<std::string> opened_by_desktop(const fs::path& root) {
  std::vector<std::string> out;
  std::istringstream lines(read_file(root / "opened.txt"));
  for (std::string line; std::getline(lines, line);) out.push_back(line);
  return out;
}

bool have_programs(std::initializer_list<const char*> names) {
  const char* path = std::getenv("PATH");
  for (const char* name : names) {
    bool found = false;
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string dir; !found && std::getline(dirs, dir, ':');)
      found = !dir.empty() && ::access((fs::path(dir) / name).c_str(), X_OK) == 0;
    if (!found) return false;
  }
  return true;
}

namespace {

std::optional<fs::path> service_file(const std::string& name) {
  std::error_code ec;
  for (const fs::path& dir : machine_data_dirs()) {
    const fs::path file = dir / "dbus-1" / "services" / (name + ".service");
    if (fs::is_regular_file(file, ec)) return file;
  }
  return std::nullopt;
}

}  // namespace

bool have_service(const std::string& name) { return service_file(name).has_value(); }

PrivateBus::PrivateBus(const fs::path& folder, const std::vector<std::string>& services) {
  std::error_code ec;
  const fs::path service_dir = folder / "services";
  fs::create_directories(service_dir, ec);
  for (const std::string& name : services) {
    const auto file = service_file(name);
    if (!file || !fs::copy_file(*file, service_dir / file->filename(), ec)) {
      error_ = "no D-Bus service file for " + name + " is installed";
      return;
    }
  }

  // The socket never goes in `folder`: dbus-daemon refuses a path of more
  // than 99 bytes, and a test's folder under a CI runner's temp folder can be
  // longer than that.
  socket_dir_.emplace("bus", TempDir::For::Sockets);
  const fs::path socket = socket_dir_->path() / "bus";
  const fs::path config = folder / "bus.conf";
  write_text(config, R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:path=)" + xml_escaped(socket.string()) +
                         R"(</listen>
  <auth>EXTERNAL</auth>
  <servicedir>)" + xml_escaped(service_dir.string()) +
                         R"(</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)");

  const fs::path address_file = folder / "bus.txt";
  const fs::path log_file = folder / "bus.log";
  const std::string config_arg = "--config-file=" + config.string();
  std::vector<std::string> args = {"dbus-daemon", config_arg, "--nofork", "--print-address=1"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, address_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, log_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  if (pid_ < 0) {
    error_ = "dbus-daemon could not start";
    return;
  }

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    std::istringstream lines(read_file(address_file));
    std::string line;
    // The line is complete once its newline is written.
    if (std::getline(lines, line) && !lines.eof() && !line.empty()) {
      address_ = line;
      return;
    }
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      error_ = "dbus-daemon ended at once: " + read_file(log_file);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  error_ = "dbus-daemon printed no address: " + read_file(log_file);
}

PrivateBus::~PrivateBus() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

PrivateDesktop::PrivateDesktop(fs::path root) : root_(std::move(root)) {
  for (const char* name : kDesktopVariables) {
    const char* value = std::getenv(name);
    saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
  }
  (void)machine_data_dirs();  // read before they are replaced below
  std::error_code ec;
  for (const fs::path& dir : {config_home(), home() / ".local" / "share", home() / ".local" / "state",
                              home() / ".cache", root_ / "etc" / "xdg", schema_dir()})
    fs::create_directories(dir, ec);
  set_env("HOME", home().string());
  set_env("XDG_CONFIG_HOME", config_home().string());
  set_env("XDG_DATA_HOME", (home() / ".local" / "share").string());
  set_env("XDG_STATE_HOME", (home() / ".local" / "state").string());
  set_env("XDG_CACHE_HOME", (home() / ".cache").string());
  set_env("XDG_CONFIG_DIRS", (root_ / "etc" / "xdg").string());
  set_env("XDG_DATA_DIRS", (root_ / "share").string());
  set_env("GSETTINGS_SCHEMA_DIR", schema_dir().string());
  // A key file in the private configuration folder: it outlives each
  // gsettings process, unlike the memory backend, and needs no bus, unlike dconf.
  set_env("GSETTINGS_BACKEND", "keyfile");
  // Set, so that no library autolaunches a bus for the display; unreachable.
  set_env("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (root_ / "no-bus").string());
  for (const char* name : {"XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP", "DESKTOP_SESSION",
                           "XDG_PICTURES_DIR", "XDG_VIDEOS_DIR", "XDG_DESKTOP_DIR"})
    set_env(name, std::nullopt);
  // The desktop's defaults, not the user's own list (which the program
  // writes its link handler into, and tests read whole).
  write_desktop_opener(root_, root_ / "etc" / "xdg", root_ / "share");
}

PrivateDesktop::~PrivateDesktop() {
  bus_.reset();
  for (const auto& [name, value] : saved_) set_env(name.c_str(), value);
}

bool PrivateDesktop::add_schemas(std::string_view name, std::string_view xml) {
  if (!write_text(schema_dir() / (std::string(name) + ".gschema.xml"), xml)) {
    error_ = "cannot write the schema file";
    return false;
  }
  if (!run_quiet({"glib-compile-schemas", "--strict", schema_dir().string()})) {
    error_ = "glib-compile-schemas is missing or refused the schema";
    return false;
  }
  return true;
}

bool PrivateDesktop::start_bus(const std::vector<std::string>& services) {
  bus_.reset();
  bus_.emplace(root_ / "bus", services);
  if (bus_->address().empty()) {
    error_ = bus_->error();
    bus_.reset();
    return false;
  }
  set_env("DBUS_SESSION_BUS_ADDRESS", bus_->address());
  return true;
}

}  // namespace test_support
