// The hand-over from one release to the next, run by the previous release's
// front program (no GUI library, no shell) after the application has
// switched `current` and quit:
//   1. wait until the old process is gone;
//   2. start `current/bin/glimara` with an argument list;
//   3. the new release marks update-state.json "launched" once its launch
//      step is done, and "good" once it has stayed up for the settle time
//      (or quits cleanly after its launch): the hand-over ends there;
//   4. if it crashes or fails before it is good, has not launched within
//      the launch limit, or has launched but not become good within the
//      settle limit (a hang), it is stopped, `current` is switched back to
//      the previous tree, the state says "rolled_back", and the previous
//      release starts again.
// Plain C and POSIX only: the front links nothing else.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace orvel_updater::supervise {

// The front's first argument that asks for the hand-over; followed by the
// old process id, the installs root, the previous tree's name and the state
// file's path.
inline constexpr std::string_view kFinishUpdateArg = "--finish-update";
inline constexpr std::chrono::seconds kLaunchLimit{30};
// How long a launched release must stay up before it counts as good.
inline constexpr std::chrono::seconds kSettleTime{30};
// How long after its launch a release that has not become good is taken
// for hung: the settle time and a margin for a loaded machine.
inline constexpr std::chrono::seconds kSettleLimit{90};

struct HandOver {
  long old_pid = 0;
  std::string root;           // $XDG_DATA_HOME/Glimara
  std::string previous_tree;  // "app-0.1.0"
  std::string state_path;     // <updates>/<version>/update-state.json
  std::chrono::milliseconds launch_limit = kLaunchLimit;
  std::chrono::milliseconds settle_limit = kSettleLimit;
};

enum class Outcome { Launched, RolledBack, Failed };

// Runs the hand-over; blocks until it has an outcome.
Outcome finish_update(const HandOver& h);

// Points `<root>/current` at `tree` (a name in root) by renaming a fresh link
// over the old one, so that `current` always names a whole tree.
bool switch_current(const std::string& root, const std::string& tree);

// The "status" value of a state file's text ("pending", "launched",
// "good", "rolled_back", "rolled_back_seen"); empty when there is none.
std::string status_of(std::string_view state_text);

}  // namespace orvel_updater::supervise
