// The background tab: fill, picture, padding, corners, shadow, output size and presets.
#include "ui/windows/shot_annotate/side_panel.hpp"

namespace orvel_ui::windows::shot_annotate {

namespace {

class BackgroundPanel : public PanelColumn {
 public:
  BackgroundPanel(ShotAnnotateView& view, QWidget* parent) : PanelColumn(view, parent, "shot-bg-panel") {}
  void sync(const EditorPalette& palette) override {
    begin_layout(palette);
    end_layout();
  }
};

}  // namespace

PanelColumn* make_background_panel(ShotAnnotateView& view, QWidget* parent) {
  return new BackgroundPanel(view, parent);
}

}  // namespace orvel_ui::windows::shot_annotate
