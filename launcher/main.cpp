// Glimara's executable: everything happens in orvel_ui::run (one instance,
// the process-wide services, the event loop); its answer is the exit status.
#include "base/process.hpp"
#include "launcher/bootstrap.hpp"
#include "ui/shell/launch.hpp"
#include "ui/shell/launch_closures.hpp"
#include "ui/windows/bar_switching.hpp"
#include "ui/windows/capture_control_bar/windows.hpp"
#include "ui/windows/flows.hpp"
#include "ui/windows/global_actions.hpp"
#include "ui/windows/record_pickers/pickers.hpp"
#include "ui/windows/shot_overlay/shot_memory.hpp"
#include "ui/windows/url_commands.hpp"

int main(int argc, char** argv) {
  // A peer that went away (the X server, a second instance) is an error
  // value, not a signal.
  orvel_base::ignore_broken_pipes();
  // Before any thread starts: shots' large buffers go back to the system.
  orvel_ui::windows::tune_allocator_for_shots();
  // Start-up housekeeping that touches shared files (the wallpaper leftovers)
  // happens in run(), once this process is known to be the one instance.
  orvel_launcher::bootstrap();
  orvel_ui::shell::install_launch_closures();
  orvel_ui::windows::capture_control_bar::install_window_hooks();
  orvel_ui::windows::install_window_flows();
  orvel_ui::windows::install_bar_switching();
  orvel_ui::windows::record_pickers::install_record_pickers();
  orvel_ui::windows::global_actions::install_global_actions();
  orvel_ui::windows::url_commands::install_url_commands();
  return orvel_ui::run(argc, argv);
}
