#include "capture/ios/ios_capture.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>

#include "capture/ios/ios_discovery.hpp"

// A running capture: what stands in for the capture session, its delegate's
// flags and its queue. Nothing creates one on this system, since discovery
// finds no device, but stop and the running test honour the contract.
struct OrvelIosCapture {
  // The session reports running.
  std::atomic<bool> session_running{false};
  // Set by stop; later frames are ignored.
  std::atomic<bool> stopped{false};
  // Set when the session failed or stopped without being asked.
  std::atomic<bool> failed{false};
};

namespace orvel_capture::ios_native {

namespace {

// Device lookups of a capture start, and the pause between two of them.
constexpr int kLookupAttempts = 10;
constexpr auto kLookupPause = std::chrono::milliseconds(300);
// The second discovery of a listing that found nothing.
constexpr auto kListRetryPause = std::chrono::milliseconds(350);
constexpr size_t kEntryTextMax = 255;

bool contains_ascii_nocase(std::string_view text, std::string_view word) {
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  return std::search(text.begin(), text.end(), word.begin(), word.end(),
                     [&](char a, char b) { return lower(a) == lower(b); }) != text.end();
}

// The discovery sources of this system. None can see an iOS device, so the
// list is always empty; the selection rules still apply to it.
std::vector<CandidateDevice> discover_devices() {
  std::vector<std::vector<CandidateDevice>> sources;
  return select_ios_devices(sources);
}

// The device with this unique id, looked for several times since a device can
// appear a moment after screen-capture devices are allowed.
std::optional<CandidateDevice> look_up_device(std::string_view unique_id) {
  for (int attempt = 0; attempt < kLookupAttempts; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(kLookupPause);
    orvel_ios_warmup_devices();
    for (CandidateDevice& device : discover_devices()) {
      if (device.unique_id == unique_id) return std::move(device);
    }
  }
  return std::nullopt;
}

bool on_main_thread() { return static_cast<pid_t>(syscall(SYS_gettid)) == getpid(); }

void copy_text(char* field, std::string_view text) {
  size_t n = std::min(text.size(), kEntryTextMax);
  std::memcpy(field, text.data(), n);
  field[n] = 0;
}

}  // namespace

bool is_ios_device(const CandidateDevice& device) {
  if (device.continuity_camera) return false;
  if (contains_ascii_nocase(device.name, "desk view") || contains_ascii_nocase(device.name, "continuity")) {
    return false;
  }
  if (device.has_muxed) return true;
  return contains_ascii_nocase(device.name, "iphone") || contains_ascii_nocase(device.name, "ipad") ||
         contains_ascii_nocase(device.name, "ipod");
}

std::vector<CandidateDevice> select_ios_devices(std::span<const std::vector<CandidateDevice>> sources) {
  std::vector<CandidateDevice> kept;
  std::unordered_set<std::string> seen;
  for (const std::vector<CandidateDevice>& source : sources) {
    for (const CandidateDevice& device : source) {
      if (device.unique_id.empty() || seen.contains(device.unique_id) || !is_ios_device(device)) continue;
      seen.insert(device.unique_id);
      kept.push_back(device);
    }
  }
  return kept;
}

int32_t fill_device_entries(std::span<const CandidateDevice> devices, OrvelIosDeviceEntry* entries,
                            int32_t capacity) {
  auto count =
      static_cast<int32_t>(std::min<size_t>(devices.size(), static_cast<size_t>(std::max(capacity, 0))));
  for (int32_t i = 0; i < count; ++i) {
    OrvelIosDeviceEntry& entry = entries[i];
    std::memset(&entry, 0, sizeof entry);
    copy_text(entry.unique_id, devices[i].unique_id);
    copy_text(entry.name, devices[i].name.empty() ? std::string_view("iOS 设备") : devices[i].name);
  }
  return count;
}

void copy_error(char* error, size_t capacity, std::string_view message) {
  if (error == nullptr || capacity == 0) return;
  if (message.empty()) message = "未知错误";
  size_t n = std::min(message.size(), capacity - 1);
  std::memcpy(error, message.data(), n);
  error[n] = 0;
  error[capacity - 1] = 0;
}

}  // namespace orvel_capture::ios_native

using orvel_capture::ios_native::copy_error;
using orvel_capture::ios_native::discover_devices;
using orvel_capture::ios_native::kListRetryPause;
using orvel_capture::ios_native::look_up_device;
using orvel_capture::ios_native::on_main_thread;

extern "C" {

// Nothing to allow here: no system setting hides screen-capture devices.
void orvel_ios_allow_screen_capture_devices(void) {}

void orvel_ios_warmup_devices(void) {
  orvel_ios_allow_screen_capture_devices();
  (void)discover_devices();
}

int32_t orvel_ios_list_devices(OrvelIosDeviceEntry* entries, int32_t capacity) {
  orvel_ios_allow_screen_capture_devices();
  std::vector<orvel_capture::ios_native::CandidateDevice> devices = discover_devices();
  if (devices.empty() && !on_main_thread()) {
    std::this_thread::sleep_for(kListRetryPause);
    devices = discover_devices();
  }
  if (entries != nullptr && capacity >= 1) {
    return orvel_capture::ios_native::fill_device_entries(devices, entries, capacity);
  }
  return static_cast<int32_t>(std::min<size_t>(devices.size(), INT32_MAX));
}

OrvelIosCapture* orvel_ios_capture_start(const char* unique_id, OrvelIosFrameCallback on_frame, void* ctx,
                                         char* error, size_t capacity) {
  (void)ctx;
  if (unique_id == nullptr || unique_id[0] == 0 || on_frame == nullptr) {
    copy_error(error, capacity, "缺少设备 id 或回调");
    return nullptr;
  }
  if (!look_up_device(unique_id)) {
    copy_error(error, capacity, "未找到该 iPhone/iPad（请确认已用 USB 连接并点「信任」）");
    return nullptr;
  }
  // A listed device has no input this system could open.
  copy_error(error, capacity, "无法打开 iOS 设备输入（检查摄像头权限）");
  return nullptr;
}

bool orvel_ios_capture_is_running(const OrvelIosCapture* capture) {
  if (capture == nullptr) return false;
  return capture->session_running.load() && !capture->stopped.load() && !capture->failed.load();
}

void orvel_ios_capture_stop(OrvelIosCapture* capture) {
  if (capture == nullptr) return;
  capture->stopped.store(true);
  capture->session_running.store(false);
  delete capture;
}

}  // extern "C"
