#include "app/annotate/small_actions.hpp"

#include "app/annotate/hit_test.hpp"
#include "app/document/overlay_geometry.hpp"

namespace orvel_app::annotate {

namespace {

bool is_arrow(const EditorModel& m, size_t i) {
  return i < m.doc.layers().size() && m.doc.layers()[i].mode == OverlayMode::Arrow;
}

}  // namespace

std::optional<std::pair<size_t, uint32_t>> insert_arrow_knot(EditorModel& m, OverlayPoint uv) {
  const ViewPoint at = m.image_to_view(uv[0], uv[1]);
  std::optional<size_t> target;
  if (m.selected_layer && is_arrow(m, *m.selected_layer) && hit_test_arrow_path(m, *m.selected_layer, at)) {
    target = m.selected_layer;
  } else {
    for (size_t i = m.doc.layers().size(); i-- > 0;) {
      if (is_arrow(m, i) && hit_test_arrow_path(m, i, at)) {
        target = i;
        break;
      }
    }
  }
  if (!target) return std::nullopt;
  if (hit_test_arrow_handles(m, uv).part != ArrowPart::None) return std::nullopt;

  const size_t i = *target;
  OverlayLayer changed = m.doc.layers()[i].layer;
  const KnotInsert k = overlay::insert_curve_knot(changed, uv[0], uv[1]);
  if (!k.inserted) return std::nullopt;
  m.push_undo_entry();
  m.doc.layers_mut()[i].layer = std::move(changed);
  m.selected_layer = i;
  m.compose_dirty = true;
  m.mark(kDirtyCanvas | kDirtySelection | kDirtyPanels);
  return std::pair{i, k.index};
}

bool copy_hover_color(EditorModel& m, const std::function<void(const std::string&)>& put_text) {
  if (!m.hover_color) return false;
  if (put_text) put_text(*m.hover_color);
  m.hover_color_copied_at = EditorModel::Clock::now();
  m.mark(kDirtyPanels | kDirtyView);
  m.notify();
  return true;
}

bool hover_color_copied(const EditorModel& m, EditorModel::Clock::time_point now) {
  if (!m.hover_color_copied_at) return false;
  if (*m.hover_color_copied_at > now) return true;
  return now - *m.hover_color_copied_at < kHoverCopiedFor;
}

vision_ocr::CaptureResult<vision_ocr::OcrLayout> ocr_layout_job(SharedPixels pixels, uint32_t width,
                                                                uint32_t height) {
  static const std::vector<uint8_t> kNone;
  return vision_ocr::recognize_layout(pixels ? std::span<const uint8_t>(*pixels) : kNone, width, height);
}

OcrOutcome ocr_outcome(const vision_ocr::CaptureResult<vision_ocr::OcrLayout>& result) {
  if (!result) return OcrOutcome::Failed;
  return result->is_blank() ? OcrOutcome::Empty : OcrOutcome::Layout;
}

}  // namespace orvel_app::annotate
