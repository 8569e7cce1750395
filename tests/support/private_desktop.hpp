// A desktop of the test's own. Whatever a test reads of "the desktop" (its
// settings schemas and their values, the Xfce settings daemon, the session
// bus and what it can start, the configuration folders) is what the test put
// there, so the answer is the same on GNOME, MATE, Xfce, KDE or a bare
// server, whatever desktop packages the machine has installed.
//
// Only the standard library, POSIX and GoogleTest: this is compiled into
// every test binary.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/sandbox.hpp"

namespace test_support {

// Makes a desktop's opener under `root` (root/bin/glimara-test-opener) the
// default application for folders, pictures, movies, web pages and links, in
// `config_dir`/mimeapps.list with its entry in `data_dir`/applications, and
// sets BROWSER to it: xdg-open then runs it rather than whatever browser or
// file manager the machine has. It opens nothing; what it was given is
// returned by opened_by_desktop(root).
void write_desktop_opener(const std::filesystem::path& root, const std::filesystem::path& config_dir,
                          const std::filesystem::path& data_dir);
std::vector<std::string> opened_by_desktop(const std::filesystem::path& root);

// A dbus-daemon of the test's own whose only activatable services are those
// it was given, not the machine's: on a bus started with the machine's
// session configuration a call can start whatever desktop service happens to
// be installed (a portal, a settings daemon) and answer from the real session.
class PrivateBus {
 public:
  // `folder` holds the bus's configuration and log; its socket is in a short
  // folder of its own, whatever the depth of `folder`. `services` names
  // D-Bus services ("org.xfce.Xfconf") whose service files are copied from
  // the machine's, so that the bus starts the real program on demand.
  explicit PrivateBus(const std::filesystem::path& folder, const std::vector<std::string>& services = {});
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  // Empty when the bus could not start; `error` then says why.
  const std::string& address() const { return address_; }
  const std::string& error() const { return error_; }

 private:
  pid_t pid_ = -1;
  std::string address_;
  std::string error_;
  std::optional<TempDir> socket_dir_;
};

// HOME, the XDG folders, the settings schemas and backend and the session
// bus of one test, all inside a folder the test owns; the environment is put
// back when it ends. Made before anything in the process reads the desktop
// (Qt keeps the first session bus connection it opens).
class PrivateDesktop {
 public:
  // `root` is an empty folder; HOME becomes root/home, with its configuration
  // in home/.config. The machine's XDG_CONFIG_DIRS and XDG_DATA_DIRS (where
  // installed desktops keep their defaults and schemas) are replaced with
  // empty folders of the test's own, and no session bus is reachable until
  // start_bus. xdg-open finds the desktop's own opener (see
  // write_desktop_opener) for folders, files and web links.
  explicit PrivateDesktop(std::filesystem::path root);
  ~PrivateDesktop();
  PrivateDesktop(const PrivateDesktop&) = delete;
  PrivateDesktop& operator=(const PrivateDesktop&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path home() const { return root_ / "home"; }
  std::filesystem::path config_home() const { return home() / ".config"; }
  // The only folder gsettings reads schemas from.
  std::filesystem::path schema_dir() const { return root_ / "share" / "glib-2.0" / "schemas"; }

  // Adds a GSettings schema file (its XML) under `name` and compiles the
  // schema folder; false when glib-compile-schemas is missing or refuses it.
  bool add_schemas(std::string_view name, std::string_view xml);
  // Starts the test's own session bus (see PrivateBus) and points
  // DBUS_SESSION_BUS_ADDRESS at it; false when it could not start.
  bool start_bus(const std::vector<std::string>& services = {});
  const std::string& error() const { return error_; }
  // What xdg-open was asked to open on this desktop, oldest first.
  std::vector<std::string> opened() const { return opened_by_desktop(root_); }

 private:
  std::filesystem::path root_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
  std::optional<PrivateBus> bus_;
  std::string error_;
};

// Whether every program named is found on PATH.
bool have_programs(std::initializer_list<const char*> names);
// Whether the machine has a D-Bus service file for `name`, so that a
// PrivateBus can start the service.
bool have_service(const std::string& name);

}  // namespace test_support
