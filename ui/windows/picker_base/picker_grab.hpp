// The pointer and keyboard grab of the screenshot pickers. While a picker is
// open every press and key must reach it, whichever window had the focus;
// the grab is held on the root window (so that a picker window unmapped for
// a moment, as the still capture does, does not end it) with the events
// still reported to the picker windows under the pointer. Dropping the
// object releases both grabs at once; so does the end of the process.
#pragma once

#include <cstdint>
#include <vector>

namespace orvel_ui::windows {

// Whether a Shift key is down right now, read from the server (the picker's
// focus may be elsewhere, and Qt only learns of keys that reach it).
bool shift_held();

// Lets go of this process's pointer and keyboard grabs at once (a picker's
// dialog opens; the pickers' loop keeps them released until it closes).
void ungrab_picker_input();

class PickerGrab {
 public:
  PickerGrab();
  ~PickerGrab();
  PickerGrab(const PickerGrab&) = delete;
  PickerGrab& operator=(const PickerGrab&) = delete;

  // Takes both grabs again when they were lost and puts the keyboard focus
  // on `focus` (an X window of this process) unless one of `own` has it.
  // Cheap enough for a 32 ms loop.
  void refresh(uint32_t focus, const std::vector<uint32_t>& own);
  // Releases both grabs now.
  void release();
  // Lets go of both grabs for a while (a dialog of the pickers is open);
  // the next refresh takes them again.
  void suspend();
  bool pointer_held() const { return pointer_; }
  bool keyboard_held() const { return keyboard_; }

 private:
  bool pointer_ = false;
  bool keyboard_ = false;
  bool released_ = false;
  bool filter_installed_ = false;
};

}  // namespace orvel_ui::windows
