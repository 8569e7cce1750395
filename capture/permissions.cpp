#include "capture/permissions.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/mainloop.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "capture/device_watch.hpp"
#include "capture/x11/connection.hpp"

namespace orvel_capture {

namespace {

// How long the microphone probe waits for the sound server to accept us.
constexpr auto kPulseTimeout = std::chrono::milliseconds(1500);

PermissionStatus status_from_byte(uint8_t b) {
  return b <= 2 ? static_cast<PermissionStatus>(b) : PermissionStatus::NotDetermined;
}

// libpulse, loaded when first needed: the probe is the capture layer's only
// use of it outside the audio capturers, and a machine without it simply has
// no microphone to grant.
struct Pulse {
  decltype(&pa_mainloop_new) mainloop_new = nullptr;
  decltype(&pa_mainloop_free) mainloop_free = nullptr;
  decltype(&pa_mainloop_get_api) mainloop_get_api = nullptr;
  decltype(&pa_mainloop_prepare) mainloop_prepare = nullptr;
  decltype(&pa_mainloop_poll) mainloop_poll = nullptr;
  decltype(&pa_mainloop_dispatch) mainloop_dispatch = nullptr;
  decltype(&pa_context_new) context_new = nullptr;
  decltype(&pa_context_connect) context_connect = nullptr;
  decltype(&pa_context_get_state) context_get_state = nullptr;
  decltype(&pa_context_errno) context_errno = nullptr;
  decltype(&pa_context_disconnect) context_disconnect = nullptr;
  decltype(&pa_context_unref) context_unref = nullptr;

  bool complete() const {
    return mainloop_new && mainloop_free && mainloop_get_api && mainloop_prepare && mainloop_poll &&
           mainloop_dispatch && context_new && context_connect && context_get_state && context_errno &&
           context_disconnect && context_unref;
  }
};

const Pulse* pulse() {
  static const Pulse* loaded = []() -> const Pulse* {
    void* lib = dlopen("libpulse.so.0", RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) return nullptr;
    static Pulse p;
    auto bind = [lib](auto& fn, const char* name) {
      fn = reinterpret_cast<std::decay_t<decltype(fn)>>(dlsym(lib, name));
    };
    bind(p.mainloop_new, "pa_mainloop_new");
    bind(p.mainloop_free, "pa_mainloop_free");
    bind(p.mainloop_get_api, "pa_mainloop_get_api");
    bind(p.mainloop_prepare, "pa_mainloop_prepare");
    bind(p.mainloop_poll, "pa_mainloop_poll");
    bind(p.mainloop_dispatch, "pa_mainloop_dispatch");
    bind(p.context_new, "pa_context_new");
    bind(p.context_connect, "pa_context_connect");
    bind(p.context_get_state, "pa_context_get_state");
    bind(p.context_errno, "pa_context_errno");
    bind(p.context_disconnect, "pa_context_disconnect");
    bind(p.context_unref, "pa_context_unref");
    return p.complete() ? &p : nullptr;  // the library stays loaded for the process
  }();
  return loaded;
}

// Connects to the sound server (never starting one) and waits for its answer.
PermissionStatus probe_microphone() {
  const Pulse* pa = pulse();
  if (pa == nullptr) return PermissionStatus::NotDetermined;
  pa_mainloop* loop = pa->mainloop_new();
  if (loop == nullptr) return PermissionStatus::NotDetermined;
  PermissionStatus status = PermissionStatus::NotDetermined;
  pa_context* context = pa->context_new(pa->mainloop_get_api(loop), "Glimara permission probe");
  if (context != nullptr && pa->context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
    const auto deadline = std::chrono::steady_clock::now() + kPulseTimeout;
    for (;;) {
      const pa_context_state_t state = pa->context_get_state(context);
      if (state == PA_CONTEXT_READY) {
        status = PermissionStatus::Granted;
        break;
      }
      if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) {
        // A server that answers but refuses us is the one real "no" here.
        if (pa->context_errno(context) == PA_ERR_ACCESS) status = PermissionStatus::Denied;
        break;
      }
      const auto left = deadline - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero()) break;
      const auto usec = std::chrono::duration_cast<std::chrono::microseconds>(left).count();
      if (pa->mainloop_prepare(loop, static_cast<int>(usec)) < 0 || pa->mainloop_poll(loop) < 0 ||
          pa->mainloop_dispatch(loop) < 0) {
        break;
      }
    }
    pa->context_disconnect(context);
  }
  if (context != nullptr) pa->context_unref(context);
  pa->mainloop_free(loop);
  return status;
}

bool is_capture_device(int fd) {
  v4l2_capability caps{};
  if (ioctl(fd, VIDIOC_QUERYCAP, &caps) != 0) return false;
  const uint32_t device_caps =
      (caps.capabilities & V4L2_CAP_DEVICE_CAPS) ? caps.device_caps : caps.capabilities;
  return (device_caps & (V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VIDEO_CAPTURE_MPLANE)) != 0;
}

PermissionStatus probe_screen(bool read_pixels) {
  auto conn = x11::Connection::shared();
  if (!conn) return PermissionStatus::NotDetermined;
  if (!read_pixels) return PermissionStatus::Granted;
  // A server with the SECURITY extension may refuse GetImage to an
  // untrusted client; one pixel tells.
  xcb_connection_t* c = conn->xcb();
  auto reply = x11::take_reply<xcb_get_image_reply_t>(
      c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, conn->root(), 0, 0, 1, 1, ~0u), xcb_get_image_reply);
  return reply ? PermissionStatus::Granted : PermissionStatus::NotDetermined;
}

using DeviceAnswer = std::pair<PermissionStatus, PermissionStatus>;  // microphone, camera

// The fast probe answers from the device watch, which reads the answers only
// when the sound server or the device folder says something changed; the
// full probe asks both itself.
DeviceAnswer devices(bool fresh) {
  if (fresh) return {probe_microphone(), permissions::probe_camera_in("/dev")};
  const permissions::DeviceAnswers answers = permissions::device_watch().answers();
  return {answers.microphone, answers.camera};
}

PermissionSnapshot snapshot(bool read_pixels) {
  const auto [microphone, camera] = devices(read_pixels);
  return PermissionSnapshot{probe_screen(read_pixels), microphone, camera,
                            permissions::probe_input_monitoring()};
}

}  // namespace

std::string_view permission_status_name(PermissionStatus status) {
  switch (status) {
    case PermissionStatus::Granted:
      return "Granted";
    case PermissionStatus::Denied:
      return "Denied";
    case PermissionStatus::NotDetermined:
      return "NotDetermined";
  }
  return "NotDetermined";
}

PermissionSnapshot PermissionSnapshot::from_packed(uint32_t bits) {
  return PermissionSnapshot{status_from_byte(bits & 0xFF), status_from_byte((bits >> 8) & 0xFF),
                            status_from_byte((bits >> 16) & 0xFF), status_from_byte((bits >> 24) & 0xFF)};
}

void open_accessibility_settings() {}

namespace permissions {

PermissionSnapshot probe_fast() { return snapshot(false); }

PermissionSnapshot probe() { return snapshot(true); }

PermissionStatus probe_input_monitoring() {
  auto conn = x11::Connection::shared();
  if (!conn) return PermissionStatus::NotDetermined;
  const x11::Extensions& ext = conn->extensions();
  return ext.xinput2 && ext.xtest ? PermissionStatus::Granted : PermissionStatus::NotDetermined;
}

void request(PermissionKind) {}

void open_input_monitoring_settings() {}

PermissionStatus probe_camera_in(const std::filesystem::path& dev_dir) {
  bool refused = false;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dev_dir, ec)) {
    if (!entry.path().filename().string().starts_with("video")) continue;
    // Opening a V4L2 node does not start the camera; only streaming does.
    const int fd = ::open(entry.path().c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      refused = refused || errno == EACCES || errno == EPERM;
      continue;
    }
    const bool capture = is_capture_device(fd);
    ::close(fd);
    if (capture) return PermissionStatus::Granted;
  }
  return refused ? PermissionStatus::Denied : PermissionStatus::NotDetermined;
}

}  // namespace permissions
}  // namespace orvel_capture
