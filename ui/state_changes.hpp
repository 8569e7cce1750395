// What one change of the application state touched, so that a view syncs
// only when a part it shows changed. Every change names the parts it
// touched; one that touches several names each of them.
#pragma once

#include <QtCore/QFlags>
#include <cstdint>

namespace orvel_ui {

enum class StateChange : uint32_t {
  Settings = 1u << 0,     // settings.json and what follows from it
  Bar = 1u << 1,          // the capture bar: mode, open drop-down, hidden, place
  Recording = 1u << 2,    // the take: phase, counters, the live session
  Library = 1u << 3,      // saved recordings and screenshots
  Permissions = 1u << 4,  // access grants
  Windows = 1u << 5,      // which windows are open
  Appearance = 1u << 6,   // colour scheme and language, also when the desktop changes them
  Shortcuts = 1u << 7,    // key capture and bindings
  Shot = 1u << 8,         // the latest shot and a screenshot flow's one-shot choices
};
Q_DECLARE_FLAGS(StateChanges, StateChange)
Q_DECLARE_OPERATORS_FOR_FLAGS(StateChanges)

inline constexpr StateChanges kAllStateChanges = StateChanges::fromInt(0x1ffu);

// A step of a take: its phase and counters, and what the bars show of it
// (the error row, the disk warnings, hidden or shown).
inline constexpr StateChanges kTakeStep = StateChange::Recording | StateChange::Bar;
// A take saved, recovered or thrown away: the step, the library's newest
// take and the settings that remember it.
inline constexpr StateChanges kTakeSaved = kTakeStep | StateChange::Library | StateChange::Settings;

}  // namespace orvel_ui
