// The annotation properties: the tool's or the selected layer's style.
#include "ui/windows/shot_annotate/side_panel.hpp"
#include "ui/windows/shot_annotate/step_section.hpp"

namespace orvel_ui::windows::shot_annotate {

namespace {

class PropsPanel : public PanelColumn {
 public:
  PropsPanel(ShotAnnotateView& view, QWidget* parent) : PanelColumn(view, parent, "shot-annotate-props") {}
  void sync(const EditorPalette& palette) override {
    begin_layout(palette);
    place_step_section(*this, palette);
    end_layout();
  }
};

}  // namespace

PanelColumn* make_annotate_props(ShotAnnotateView& view, QWidget* parent) {
  return new PropsPanel(view, parent);
}

}  // namespace orvel_ui::windows::shot_annotate
