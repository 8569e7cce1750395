// The application's own wiring (the records the launcher installs), held
// for the scope of a test that drives real windows and flows without the
// launcher: each interface is covered by a test double that is the real one.
#pragma once

#include "ui/windows/wiring.hpp"
#include "ui/wiring.hpp"

namespace test_support {

struct RealWiring {
  orvel_ui::wiring::TestDouble<orvel_ui::WindowLayer> layer{orvel_ui::windows::make_window_layer()};
  orvel_ui::wiring::TestDouble<orvel_ui::windows::WindowFlows> flows{orvel_ui::windows::make_window_flows()};
  orvel_ui::wiring::TestDouble<orvel_ui::windows::CaptureServices> services{
      orvel_ui::windows::make_capture_services()};
};

}  // namespace test_support
