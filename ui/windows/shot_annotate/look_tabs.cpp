// The 3D and transform tabs of the side panel.
#include "ui/windows/shot_annotate/side_panel.hpp"

namespace orvel_ui::windows::shot_annotate {

namespace {

class EmptyTab : public PanelColumn {
 public:
  EmptyTab(ShotAnnotateView& view, QWidget* parent, const char* id) : PanelColumn(view, parent, id) {}
  void sync(const EditorPalette& palette) override {
    begin_layout(palette);
    end_layout();
  }
};

}  // namespace

PanelColumn* make_3d_panel(ShotAnnotateView& view, QWidget* parent) {
  return new EmptyTab(view, parent, "shot-3d-panel");
}

PanelColumn* make_transform_panel(ShotAnnotateView& view, QWidget* parent) {
  return new EmptyTab(view, parent, "shot-transform-panel");
}

}  // namespace orvel_ui::windows::shot_annotate
