// Drawing in the annotate editor on a 3840x2160 shot, the model's share:
//   - one pointer move during an arrow drag and during a pen stroke: the
//     move itself, the live layers and their vector records, which is what
//     the canvas repaints over its cached picture (the painting itself is
//     the window's);
//   - the memory the undo history holds after 40 edits of a document of
//     200 layers, every shared pixel buffer and layer list counted once.
//
//   bench_editor_draw [runs]
//
// Goals: a move's model work well inside the 6 ms frame budget; undo
// history under 64 MB.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "app/annotate/editor_model.hpp"
#include "app/annotate/gestures.hpp"
#include "app/annotate/layer_create.hpp"
#include "app/annotate/live_layers.hpp"
#include "app/annotate/selection.hpp"
#include "app/annotate/tools.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace orvel_app;
using namespace orvel_app::annotate;

constexpr uint32_t kW = 3840;
constexpr uint32_t kH = 2160;

std::unique_ptr<EditorModel> editor() {
  std::vector<uint8_t> px(size_t{kW} * kH * 4, 0xE0);
  BaseImage shot;
  shot.pixels = std::make_shared<const std::vector<uint8_t>>(std::move(px));
  shot.width = kW;
  shot.height = kH;
  shot.rect = {0, 0, kW, kH};
  auto m = std::make_unique<EditorModel>(OpeningShot{shot, std::nullopt, false}, EditorSetup{});
  m->refresh_display_image(kDisplayBudgetFit, false);
  m->canvas_bounds.record(0, 0, 1600, 900);
  return m;
}

double median(std::vector<double> t) {
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

// Median time of one move of a drag with `tool`, measured over `runs` moves.
double move_ms(AnnotateTool tool, int runs) {
  auto m = editor();
  choose_tool(*m, tool, nullptr);
  canvas_press(*m, PointerInput{{200, 200}, {}, 1});
  std::vector<double> t;
  size_t records = 0;
  for (int i = 0; i < runs; ++i) {
    const float x = 200.0f + static_cast<float>(i % 1200);
    const float y = 200.0f + static_cast<float>((i * 7) % 600);
    const auto t0 = Clock::now();
    canvas_move(*m, PointerInput{{x, y}, {}, 1});
    const LayerList live = live_layers(*m);
    records += live_layer_shapes(*m, live).size();
    t.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  canvas_release(*m, PointerInput{{300, 300}, {}, 1});
  if (records == 0) std::fprintf(stderr, "no live records drawn\n");
  return median(std::move(t));
}

size_t bytes_of(const LayerList& layers) {
  size_t n = layers.capacity() * sizeof(ShotLayer);
  for (const ShotLayer& l : layers) {
    if (!l.layer.has_content()) continue;
    const OverlayContent& c = l.layer.content();
    n += sizeof(OverlayContent) + c.text.capacity() + c.font.capacity() +
         c.points.capacity() * sizeof(OverlayPoint);
  }
  return n;
}

// The undo history's memory: each shared buffer and list once.
size_t undo_bytes(const EditorModel& m) {
  std::set<const void*> seen;
  size_t total = 0;
  const auto once = [&](const void* p, size_t bytes) {
    if (p && seen.insert(p).second) total += bytes;
  };
  for (const std::vector<UndoEntry>* stack : {&m.undo_stack, &m.redo_stack}) {
    for (const UndoEntry& e : *stack) {
      total += sizeof(UndoEntry);
      if (e.layers) once(e.layers.get(), bytes_of(*e.layers));
      if (e.base_pixels) once(e.base_pixels.get(), e.base_pixels->capacity());
      if (e.display_image) once(e.display_image.get(), e.display_image->capacity());
      if (e.captures) once(e.captures.get(), e.captures->capacity() * sizeof(CanvasCapture));
      if (e.image_overlays)
        once(e.image_overlays.get(), e.image_overlays->capacity() * sizeof(ShotImageOverlay));
    }
  }
  return total;
}

double undo_history_mb() {
  auto m = editor();
  const float w = kW, h = kH;
  for (int i = 0; i < 200; ++i) {
    const float x = static_cast<float>(i % 20) * 0.05f, y = static_cast<float>(i / 20) * 0.1f;
    DrawnLayerStyle style;
    const OverlayMode mode = i % 3 == 0 ? OverlayMode::Arrow : OverlayMode::Outline;
    add_drawn_layer(m->doc, mode, "#EF4444", style, {x, y}, {x + 0.04f, y + 0.08f}, w, h, 4.0f);
  }
  // 40 gestures: moves, each one undo entry.
  for (int i = 0; i < 40; ++i) {
    select_layer(*m, static_cast<size_t>(i * 5));
    const float x = 0.05f * static_cast<float>(i % 20) * 1600.0f + 10.0f;
    m->drag = CanvasDrag{DragKind::MoveSelection, {0.1f, 0.1f}, {0.12f, 0.11f}, static_cast<size_t>(i * 5)};
    canvas_release(*m, PointerInput{{x, 10}, {}, 1});
  }
  std::printf("undo entries: %zu\n", m->undo_stack.size());
  return static_cast<double>(undo_bytes(*m)) / (1024.0 * 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 400;
  std::printf("arrow drag move (model): %.4f ms median\n", move_ms(AnnotateTool::Arrow, runs));
  std::printf("pen stroke move (model): %.4f ms median\n", move_ms(AnnotateTool::Pen, runs));
  const double mb = undo_history_mb();
  std::printf("undo history, 40 steps on 200 layers: %.1f MB (goal < 64 MB)\n", mb);
  return mb < 64.0 ? 0 : 1;
}
