#pragma once

#include <cstdint>

namespace orvel_ui::windows::capture_control_bar {

// The drop-down panel open above the bar (AppState::bar.dropdown).
enum class BarDropdownKind : uint8_t { None = 0, Camera, SystemAudio, IosDevices, CleanDesktop, Home, Ocr };

// The bar's modes (AppState::bar.mode).
enum class CaptureBarMode : uint8_t { Screenshot = 0, Record = 1 };

// The application state starts both at zero.
static_assert(BarDropdownKind{} == BarDropdownKind::None);
static_assert(CaptureBarMode{} == CaptureBarMode::Screenshot);

}  // namespace orvel_ui::windows::capture_control_bar
