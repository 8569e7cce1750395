#include "ui/shell/window_layer.hpp"

#include "ui/wiring.hpp"

namespace orvel_ui {

const WindowLayer& window_layer() { return wiring::get<WindowLayer>(); }

}  // namespace orvel_ui
