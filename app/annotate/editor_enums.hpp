// The small enumerations of the annotate editor's model. Their values are
// stored bytes (the remembered tool, the drag tags the handlers compare, the
// open menu byte), so each value is fixed and checked below.
#pragma once

#include <cstdint>
#include <type_traits>

namespace orvel_app::annotate {

// The current tool of the editor.
enum class AnnotateTool : uint8_t {
  Select = 0,
  Arrow = 1,
  Rectangle = 2,
  Ellipse = 3,
  Polygon = 4,
  Highlighter = 5,
  Spotlight = 6,
  Mosaic = 7,
  Blur = 8,
  Text = 9,
  Step = 10,
  Pen = 11,
  Magnifier = 12,
  Crop = 13,
};

// The tag of a canvas drag; the payload travels in the drag record.
enum class DragKind : uint8_t {
  NewLayer = 0,
  MoveSelection = 1,
  Stroke = 2,
  CropNew = 3,
  CropHandle = 4,
  CropMove = 5,
  SliceNew = 6,
  SliceEdge = 7,
  SliceMove = 8,
  ArrowHandle = 9,
  ArrowCurve = 10,
  LayerResize = 11,
  LayerRotate = 12,
  Step = 13,
  BubbleTail = 14,
  CaptureMove = 15,
  CaptureResize = 16,
  CaptureRotate = 17,
  OverlayMove = 18,
  OverlayResize = 19,
  OverlayRotate = 20,
};

// The tab of the side panel.
enum class PropsTab : uint8_t { Background = 0, Annotate = 1, Transform = 2, Watermark = 3, ThreeD = 4 };

// The open dropdown: 8 is the file menu, 9 none; the others name the
// dropdowns of the properties and beautifier panels.
inline constexpr uint8_t kMenuFile = 8;
inline constexpr uint8_t kMenuNone = 9;
// The crop size popover counts as an open dropdown.
inline constexpr uint8_t kMenuCropSize = 7;

// The crop size popover's fields and units.
enum class CropDimension : uint8_t { Width = 0, Height = 1 };
enum class CropUnit : uint8_t { Pixels = 0, Percent = 1 };

// A row of the layer list: a capture of the canvas or an image overlay.
enum class LayerRowKind : uint8_t { Capture = 0, Overlay = 1 };

// Box handles by their place on the unrotated box; 8 is no handle.
enum class Handle : uint8_t {
  TopLeft = 0,
  TopRight = 1,
  BottomLeft = 2,
  BottomRight = 3,
  Top = 4,
  Bottom = 5,
  Right = 6,
  Left = 7,
  None = 8,
};

template <class E>
constexpr auto value_of(E e) {
  return static_cast<std::underlying_type_t<E>>(e);
}

static_assert(value_of(AnnotateTool::Select) == 0 && value_of(AnnotateTool::Highlighter) == 5 &&
              value_of(AnnotateTool::Blur) == 8 && value_of(AnnotateTool::Magnifier) == 12 &&
              value_of(AnnotateTool::Crop) == 13);
static_assert(value_of(DragKind::CropNew) == 3 && value_of(DragKind::SliceNew) == 6 &&
              value_of(DragKind::Step) == 13 && value_of(DragKind::CaptureMove) == 15 &&
              value_of(DragKind::OverlayRotate) == 20);
static_assert(value_of(PropsTab::Annotate) == 1 && value_of(PropsTab::Watermark) == 3 &&
              value_of(PropsTab::ThreeD) == 4);
static_assert(value_of(Handle::BottomRight) == 3 && value_of(Handle::Left) == 7 &&
              value_of(Handle::None) == 8);

// What an edit changed, so that each part of the window re-syncs only when
// its part changed.
enum Dirty : uint32_t {
  kDirtyNone = 0,
  kDirtyCanvas = 1u << 0,      // the picture under the layers or the layers themselves
  kDirtySelection = 1u << 1,   // selected layers, capture or overlay
  kDirtyLayers = 1u << 2,      // the layer panel's rows (captures, overlays)
  kDirtyPanels = 1u << 3,      // tool, style, menus, notices
  kDirtyLook = 1u << 4,        // background, transform, 3D, watermark, output size
  kDirtyView = 1u << 5,        // zoom, pan, display image, hover read-out
  kDirtyHistory = 1u << 6,     // the undo and redo stacks
  kDirtyEditedText = 1u << 7,  // only the text layer being typed: its text, caret and selection
  kDirtyAll = 0xff,
};

}  // namespace orvel_app::annotate
