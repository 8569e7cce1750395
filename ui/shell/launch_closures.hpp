// What the second half of the shell hands the launch step: the status item
// and its command pump, the global screenshot hotkeys and their pump, and the
// crash-report upload, as entries of `shell::launch_services()`.
#pragma once

namespace orvel_ui::shell {

// Fills the launch services this part of the shell provides. Call once,
// before `orvel_ui::run`.
void install_launch_closures();

}  // namespace orvel_ui::shell
