// What the editor holds while text is being typed: the text layer edited in
// place on the canvas, the step label being typed in the properties panel,
// the caret they share, and the font menu's keyboard state.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "app/document/overlay_layer.hpp"

namespace orvel_app::annotate {

// A caret and selection in characters (Unicode scalar values).
struct CharSel {
  size_t anchor = 0;  // where the selection began
  size_t head = 0;    // the moving end, where the caret is drawn
  friend bool operator==(const CharSel&, const CharSel&) = default;
  bool empty() const { return anchor == head; }
};

// A byte range of a UTF-8 text.
struct TextByteRange {
  size_t start = 0;
  size_t end = 0;
  friend bool operator==(const TextByteRange&, const TextByteRange&) = default;
};

// A text layer being edited on the canvas. The typed text lives here until
// the edit is committed; the document layer only follows its box.
struct TextLayerEdit {
  std::string text;  // with the soft line breaks of its current wrap; at most 200 characters
  size_t layer = 0;  // index in the layer list
  // The box's top-left corner (normalised), fixed for the whole edit, so the
  // box grows right and down as the text grows.
  OverlayPoint origin{0.0f, 0.0f};
  std::optional<TextByteRange> marked;  // an input method's composition inside `text`
  // The layer was made by the press that began this edit, whose undo entry
  // is the newest: an edit that ends with nothing typed takes both back.
  bool fresh = false;
};

// The font menu's type-to-find and highlight. Entry 0 is System.
struct FontMenuState {
  size_t highlight = 0;
  std::string search_prefix;
  std::optional<std::chrono::steady_clock::time_point> search_at;  // last typed letter; none: no search runs
  // The list should scroll to the highlight at its next sync.
  bool scroll_to_highlight = false;
};

}  // namespace orvel_app::annotate
