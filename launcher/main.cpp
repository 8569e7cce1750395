// Glimara's executable: everything happens in orvel_ui::run (one instance,
// the process-wide services, the event loop); its answer is the exit status.
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "base/process.hpp"
#include "launcher/bootstrap.hpp"
#include "ui/shell/launch.hpp"
#include "ui/shell/launch_closures.hpp"
#include "ui/windows/bar_switching.hpp"
#include "ui/windows/capture_control_bar/windows.hpp"
#include "ui/windows/flows.hpp"
#include "ui/windows/global_actions.hpp"
#include "ui/windows/record_pickers/pickers.hpp"
#include "ui/windows/url_commands.hpp"

int main(int argc, char** argv) {
  // A peer that went away (the X server, a second instance) is an error
  // value, not a signal.
  orvel_base::ignore_broken_pipes();
  // Start-up housekeeping that touches shared files (the desktop entry and
  // link handler, the wallpaper leftovers) happens in run(), once this
  // process is known to be the one instance. Started by the front, the
  // desktop entry names the front.
  std::optional<std::filesystem::path> front;
  if (const char* f = std::getenv("GLIMARA_FRONT"); f && f[0] == '/') front = f;
  ::unsetenv("GLIMARA_FRONT");
  orvel_ui::shell::launch_services().register_desktop_entry = [front] { orvel_launcher::bootstrap(front); };
  orvel_ui::shell::install_launch_closures();
  orvel_ui::windows::capture_control_bar::install_window_hooks();
  orvel_ui::windows::install_window_flows();
  orvel_ui::windows::install_bar_switching();
  orvel_ui::windows::record_pickers::install_record_pickers();
  orvel_ui::windows::global_actions::install_global_actions();
  orvel_ui::windows::url_commands::install_url_commands();
  return orvel_ui::run(argc, argv);
}
