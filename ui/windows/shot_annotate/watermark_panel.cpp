// The watermark tab.
#include "ui/windows/shot_annotate/side_panel.hpp"

namespace orvel_ui::windows::shot_annotate {

namespace {

class WatermarkPanel : public PanelColumn {
 public:
  WatermarkPanel(ShotAnnotateView& view, QWidget* parent)
      : PanelColumn(view, parent, "shot-watermark-panel") {}
  void sync(const EditorPalette& palette) override {
    begin_layout(palette);
    end_layout();
  }
};

}  // namespace

PanelColumn* make_watermark_panel(ShotAnnotateView& view, QWidget* parent) {
  return new WatermarkPanel(view, parent);
}

}  // namespace orvel_ui::windows::shot_annotate
