// The state of one export engine: what the compositing pass draws with
// besides the per-frame record, and the readers of the source movies.
//
// The still engine (render/still_engine.hpp) keeps one as its core. On the
// CPU the "pipelines" are the pass functions themselves and the images are
// plain pixel blocks, so what remains is the output size, the optional
// images of the pass's texture slots and the track readers.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "render/track_reader.hpp"

namespace orvel_render::native {

// An image an engine keeps between renders: straight BGRA rows of width x 4
// bytes. Empty means the slot samples the pass's placeholder (one opaque
// black pixel).
struct EngineImage {
  std::unique_ptr<uint8_t[]> bgra;  // not zero-filled: every byte is written when it is made
  uint32_t width = 0;
  uint32_t height = 0;

  bool empty() const { return bgra == nullptr || width == 0 || height == 0; }
};

struct ExportEngineState {
  int fps = 30;   // the still engine sets 30
  int width = 0;  // output size in pixels
  int height = 0;
  std::unique_ptr<TrackReader> screen;  // source movies of a video export; a still has none
  std::unique_ptr<TrackReader> camera;
  EngineImage background;  // texture slot 2, bound to every render once set
  EngineImage keystroke;   // texture slot 4; never set in this system
};

}  // namespace orvel_render::native
