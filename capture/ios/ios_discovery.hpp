// The device-selection rules of the native iOS-device layer, kept apart from
// the entry points so they can be checked on their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "capture/ios/ios_capture.h"

namespace orvel_capture::ios_native {

// One external capture device as a discovery source reports it.
struct CandidateDevice {
  std::string unique_id;
  // The localized name; empty when it has none.
  std::string name;
  // A continuity camera (a phone used as a webcam) rather than a screen.
  bool continuity_camera = false;
  // Offers muxed (audio and video) media, as a device's screen stream does.
  bool has_muxed = false;
};

// Not a continuity camera, no "Desk View" or "Continuity" in the name, and
// either muxed media or "iphone", "ipad" or "ipod" in the name (names compared
// without regard to ASCII letter case).
bool is_ios_device(const CandidateDevice& device);

// The iOS devices of the discovery sources, taken in source order: devices
// with an empty unique id are left out, and of devices sharing a unique id
// the first one wins.
std::vector<CandidateDevice> select_ios_devices(std::span<const std::vector<CandidateDevice>> sources);

// Fills the first min(devices, capacity) entries (each zeroed first, id and
// name cut at 255 bytes, "iOS 设备" for a missing name) and returns how many.
int32_t fill_device_entries(std::span<const CandidateDevice> devices, OrvelIosDeviceEntry* entries,
                            int32_t capacity);

// The native error-buffer convention; an empty message is written as "未知错误".
void copy_error(char* error, size_t capacity, std::string_view message);

}  // namespace orvel_capture::ios_native
