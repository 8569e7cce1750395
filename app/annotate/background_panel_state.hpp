// What the background tab and the preset menu keep between syncs: which
// sections are open, the slider being dragged, the selected gradient stop,
// and the preset list as last read from the store. None of it is part of the
// look.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/screenshot/bg_presets.hpp"

namespace orvel_app::annotate {

struct BackgroundPanelState {
  bool gradients_expanded = false;
  bool gradient_advanced_open = false;
  size_t selected_gradient_stop = 0;
  std::optional<uint8_t> slider_drag;  // a BackgroundSlider being dragged
  bool stop_dragging = false;          // a press on the stop track is held

  std::vector<shot_bg_preset::ShotBgPreset> presets;
  std::optional<std::string> default_preset_id;
  bool preset_menu_open = false;
  bool preset_name_editing = false;
  bool default_list_open = false;
  std::string preset_name;  // at most 48 characters
  // The preset store's folder; empty: the configuration folder's.
  std::filesystem::path store_folder;
};

}  // namespace orvel_app::annotate
