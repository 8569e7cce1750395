// The windows the application keeps track of: one handle per window that is
// open at most once (a slot), and the lists of the windows that come in
// numbers (a group). The window flows register what they open here, find it
// again and close it; nothing else holds a window's handle for them.
//
// A handle follows its window: once the window is deleted it reads as none.
// A window asked to close (hidden, marked removed, waiting for its deletion)
// is still registered but no longer found. Everything here lives on the UI
// thread.
#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace orvel_ui {

using WindowHandle = QPointer<QWidget>;
using WindowList = std::vector<QPointer<QWidget>>;

// The windows that are open once at most.
enum class WindowSlot : uint8_t {
  CaptureBar,
  RecordBar,
  BarDropdown,
  Settings,
  Permissions,
  Updater,
  AreaPicker,
  AreaGuide,
  CameraPip,
  SpeakerNotes,
  ShotToast,
  Takeover,
  ShotHistory,
  ShotScrollBar,
  ShotScrollPreview,
  ShotOcr,
  ShotCountdown,
  TimedHighlight,
  FixedSizeManager,
  FixedSizeSave,
  Count,
};

// The windows that come in numbers.
enum class WindowGroup : uint8_t {
  WindowPickers,
  DisplayPickers,
  ShotOverlays,
  ShotAreaPickers,
  ShotWindowPickers,
  Editors,
  ShotPins,
  // The own-window snapshot tool's badges, in badge order.
  OwnShotBadges,
  Count,
};

// The live window behind a handle, or null when it is gone (closed, being
// deleted, or hidden for good by a close that has not finished).
QWidget* reach(const WindowHandle& handle);
// Asks the window to close (hidden and deleted after the current event) and
// clears the handle at once.
void close_registered(WindowHandle& handle);
// The same for every window of a list; the list is emptied.
void close_registered(WindowList& list);

namespace detail {
template <typename Kind>
constexpr size_t window_index(Kind kind) {
  return static_cast<size_t>(kind);
}
}  // namespace detail

class WindowRegistry {
 public:
  // The window registered in `slot` until it is deleted, one being closed
  // included; null when there is none.
  QWidget* registered(WindowSlot slot) const { return slots_[index(slot)].data(); }
  // The live window of `slot` (see reach()).
  QWidget* find(WindowSlot slot) const { return reach(slots_[index(slot)]); }
  // Registers `window` in `slot`, in place of the one before (which stays
  // open).
  void open(WindowSlot slot, QWidget* window) { slots_[index(slot)] = window; }
  // Brings the window of `slot` to the front when it still lives; otherwise
  // opens a new one with `open` and registers it. A null answer of `open` is
  // a failed open: `failure_prefix` and `error` (or "window not found") go
  // to stderr, and the slot stays empty.
  QWidget* open_or_focus(WindowSlot slot, const std::function<QWidget*(std::string* error)>& open,
                         const char* failure_prefix);
  // Empties `slot` and leaves the window as it is.
  void forget(WindowSlot slot) { slots_[index(slot)].clear(); }
  // Closes the window of `slot` (see close_registered) and empties the slot.
  void close(WindowSlot slot) { close_registered(slots_[index(slot)]); }

  // The windows of `group`, in the order they were registered.
  WindowList& list(WindowGroup group) { return groups_[index(group)]; }
  const WindowList& list(WindowGroup group) const { return groups_[index(group)]; }
  // Closes every window of `group` and empties it.
  void close(WindowGroup group) { close_registered(groups_[index(group)]); }

 private:
  template <typename Kind>
  static constexpr size_t index(Kind kind) {
    return detail::window_index(kind);
  }

  std::array<WindowHandle, detail::window_index(WindowSlot::Count)> slots_;
  std::array<WindowList, detail::window_index(WindowGroup::Count)> groups_;
};

}  // namespace orvel_ui
