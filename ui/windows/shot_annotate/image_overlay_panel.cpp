// The selected image overlay's panel.
#include "ui/windows/shot_annotate/side_panel.hpp"

namespace orvel_ui::windows::shot_annotate {

namespace {

class ImageOverlayPanel : public PanelColumn {
 public:
  ImageOverlayPanel(ShotAnnotateView& view, QWidget* parent)
      : PanelColumn(view, parent, "shot-overlay-panel") {}
  void sync(const EditorPalette& palette) override {
    begin_layout(palette);
    end_layout();
  }
};

}  // namespace

PanelColumn* make_image_overlay_panel(ShotAnnotateView& view, QWidget* parent) {
  return new ImageOverlayPanel(view, parent);
}

}  // namespace orvel_ui::windows::shot_annotate
