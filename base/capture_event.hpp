// The recorded input events that the input monitor hands to the recording
// session, which stores them with their tag words.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "base/one_of.hpp"

namespace orvel_base {

// Stored as "left", "right", "middle".
enum class MouseButton : uint8_t { Left = 0, Right = 1, Middle = 2 };

constexpr std::string_view mouse_button_word(MouseButton button) {
  switch (button) {
    case MouseButton::Left:
      return "left";
    case MouseButton::Right:
      return "right";
    case MouseButton::Middle:
      return "middle";
  }
  return "left";
}

// The kinds of input event (CaptureEvent's CursorMove, Click and KeyPress).
namespace capture_events {

// Stored with type "cursor_move".
struct CursorMove {
  uint64_t t_ms = 0;
  double x = 0;
  double y = 0;
  friend bool operator==(const CursorMove&, const CursorMove&) = default;
};
// Stored with type "click".
struct Click {
  uint64_t t_ms = 0;
  double x = 0;
  double y = 0;
  MouseButton button = MouseButton::Left;
  friend bool operator==(const Click&, const Click&) = default;
};
// Stored with type "key_press"; `key` is a word of the key-name table.
struct KeyPress {
  uint64_t t_ms = 0;
  std::string key;
  friend bool operator==(const KeyPress&, const KeyPress&) = default;
};

}  // namespace capture_events

// One input event. Times are milliseconds since the session start; positions
// are global screen points, origin at the top-left of the main display, y down.
struct CaptureEvent : OneOf<capture_events::CursorMove, capture_events::Click, capture_events::KeyPress> {
  using CursorMove = capture_events::CursorMove;
  using Click = capture_events::Click;
  using KeyPress = capture_events::KeyPress;
  using OneOf::OneOf;

  // The tag word stored under the key "type".
  std::string_view type_word() const {
    static constexpr std::string_view kWords[] = {"cursor_move", "click", "key_press"};
    return kWords[value.index()];
  }

  uint64_t t_ms() const {
    return std::visit([](const auto& e) { return e.t_ms; }, value);
  }

  friend bool operator==(const CaptureEvent&, const CaptureEvent&) = default;
};

}  // namespace orvel_base

// The capture layer's names for these, which code above it has long used.
namespace orvel_capture {

using orvel_base::CaptureEvent;
using orvel_base::mouse_button_word;
using orvel_base::MouseButton;

}  // namespace orvel_capture
