#include "capture/device_watch.hpp"

#include <pulse/pulseaudio.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

namespace orvel_capture::permissions {

namespace {

// How long the first look waits for the sound server to answer.
constexpr auto kFirstAnswerWait = std::chrono::milliseconds(1500);
// How often a missing or lost sound server is asked for again.
constexpr pa_usec_t kReconnectUsec = 3 * PA_USEC_PER_SEC;

constexpr uint32_t kDevEvents = IN_CREATE | IN_DELETE | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO;

}  // namespace

struct DeviceWatch::Impl {
  std::filesystem::path dev_dir;
  CameraProbe camera_probe;

  // Touched on the loop thread, or elsewhere with the loop lock held.
  pa_threaded_mainloop* loop = nullptr;
  pa_mainloop_api* api = nullptr;
  pa_context* context = nullptr;
  pa_time_event* reconnect = nullptr;
  pa_io_event* dev_event = nullptr;
  int inotify_fd = -1;

  mutable std::mutex mutex;
  std::condition_variable settled_cv;
  bool mic_settled = false;
  DeviceAnswers answers;
  std::map<uint64_t, std::function<void()>> listeners;
  uint64_t next_id = 1;
  uint64_t notices = 0;

  // Calls the listeners; `count` says a notice was acted on.
  void publish() {
    std::vector<std::function<void()>> calls;
    {
      std::lock_guard lock(mutex);
      ++notices;
      for (const auto& [id, fn] : listeners) calls.push_back(fn);
    }
    for (const auto& fn : calls) fn();
  }

  // Records a microphone answer; true when it changed.
  bool set_microphone(PermissionStatus status) {
    std::lock_guard lock(mutex);
    const bool changed = answers.microphone != status;
    answers.microphone = status;
    mic_settled = true;
    settled_cv.notify_all();
    return changed;
  }

  void connect() {
    context = pa_context_new(api, "Glimara device watch");
    if (context == nullptr) return schedule_reconnect();
    pa_context_set_state_callback(context, &Impl::on_state, this);
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) on_lost();
  }

  void schedule_reconnect() {
    if (reconnect != nullptr) return;
    timeval at{};
    pa_gettimeofday(&at);
    pa_timeval_add(&at, kReconnectUsec);
    reconnect = api->time_new(api, &at, &Impl::on_reconnect, this);
  }

  // The server refused us, went away or never answered the door.
  void on_lost() {
    PermissionStatus status = PermissionStatus::NotDetermined;
    // A server that answers but refuses us is the one real "no" here.
    if (context != nullptr && pa_context_errno(context) == PA_ERR_ACCESS) status = PermissionStatus::Denied;
    if (set_microphone(status)) publish();
    schedule_reconnect();
  }

  static void on_state(pa_context* c, void* self_ptr) {
    auto* self = static_cast<Impl*>(self_ptr);
    switch (pa_context_get_state(c)) {
      case PA_CONTEXT_READY: {
        pa_context_set_subscribe_callback(c, &Impl::on_server_notice, self);
        if (pa_operation* op =
                pa_context_subscribe(c,
                                     static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SOURCE |
                                                                         PA_SUBSCRIPTION_MASK_SERVER),
                                     nullptr, nullptr)) {
          pa_operation_unref(op);
        }
        if (self->set_microphone(PermissionStatus::Granted)) self->publish();
        break;
      }
      case PA_CONTEXT_FAILED:
      case PA_CONTEXT_TERMINATED:
        self->on_lost();
        break;
      default:
        break;
    }
  }

  static void on_server_notice(pa_context*, pa_subscription_event_type_t, uint32_t, void* self_ptr) {
    static_cast<Impl*>(self_ptr)->publish();
  }

  static void on_reconnect(pa_mainloop_api* api, pa_time_event* event, const timeval*, void* self_ptr) {
    auto* self = static_cast<Impl*>(self_ptr);
    api->time_free(event);
    self->reconnect = nullptr;
    // The old context's own callbacks are over: it failed before the wait.
    if (self->context != nullptr) {
      pa_context_set_state_callback(self->context, nullptr, nullptr);
      pa_context_unref(self->context);
      self->context = nullptr;
    }
    self->connect();
  }

  static void on_dev_notice(pa_mainloop_api*, pa_io_event*, int fd, pa_io_event_flags_t, void* self_ptr) {
    auto* self = static_cast<Impl*>(self_ptr);
    alignas(inotify_event) std::array<char, 4096> buffer;
    bool video = false;
    for (;;) {
      const ssize_t n = ::read(fd, buffer.data(), buffer.size());
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
        const std::string_view name = event->len > 0 ? std::string_view(event->name) : std::string_view();
        // An overflow lost names; a folder that went away takes its nodes.
        if ((event->mask & (IN_Q_OVERFLOW | IN_IGNORED)) != 0 || name.starts_with("video")) video = true;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    if (!video) return;
    const PermissionStatus camera = self->camera_probe(self->dev_dir);
    bool changed = false;
    {
      std::lock_guard lock(self->mutex);
      changed = self->answers.camera != camera;
      self->answers.camera = camera;
    }
    if (changed) self->publish();
  }
};

DeviceWatch::DeviceWatch(std::filesystem::path dev_dir, CameraProbe camera)
    : impl_(std::make_unique<Impl>()) {
  Impl& w = *impl_;
  w.dev_dir = std::move(dev_dir);
  w.camera_probe = std::move(camera);
  // Watched before the first look, so that no node slips in between.
  w.inotify_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (w.inotify_fd >= 0 && ::inotify_add_watch(w.inotify_fd, w.dev_dir.c_str(), kDevEvents) < 0) {
    ::close(w.inotify_fd);
    w.inotify_fd = -1;
  }
  w.answers.camera = w.camera_probe(w.dev_dir);
  w.loop = pa_threaded_mainloop_new();
  if (w.loop == nullptr) return;
  w.api = pa_threaded_mainloop_get_api(w.loop);
  pa_threaded_mainloop_set_name(w.loop, "orvel-devices");
  pa_threaded_mainloop_lock(w.loop);
  if (w.inotify_fd >= 0)
    w.dev_event = w.api->io_new(w.api, w.inotify_fd, PA_IO_EVENT_INPUT, &Impl::on_dev_notice, &w);
  w.connect();
  pa_threaded_mainloop_unlock(w.loop);
  if (pa_threaded_mainloop_start(w.loop) < 0) {
    pa_threaded_mainloop_free(w.loop);
    w.loop = nullptr;
    return;
  }
  std::unique_lock lock(w.mutex);
  w.settled_cv.wait_for(lock, kFirstAnswerWait, [&] { return w.mic_settled; });
}

DeviceWatch::~DeviceWatch() {
  Impl& w = *impl_;
  if (w.loop != nullptr) {
    pa_threaded_mainloop_lock(w.loop);
    if (w.context != nullptr) {
      pa_context_set_state_callback(w.context, nullptr, nullptr);
      pa_context_set_subscribe_callback(w.context, nullptr, nullptr);
      pa_context_disconnect(w.context);
      pa_context_unref(w.context);
      w.context = nullptr;
    }
    if (w.reconnect != nullptr) w.api->time_free(w.reconnect);
    if (w.dev_event != nullptr) w.api->io_free(w.dev_event);
    pa_threaded_mainloop_unlock(w.loop);
    pa_threaded_mainloop_stop(w.loop);
    pa_threaded_mainloop_free(w.loop);
  }
  if (w.inotify_fd >= 0) ::close(w.inotify_fd);
}

DeviceAnswers DeviceWatch::answers() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->answers;
}

uint64_t DeviceWatch::notices() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->notices;
}

std::unique_ptr<DeviceWatch::Listening> DeviceWatch::listen(std::function<void()> changed) {
  std::lock_guard lock(impl_->mutex);
  const uint64_t id = impl_->next_id++;
  impl_->listeners.emplace(id, std::move(changed));
  return std::unique_ptr<Listening>(new Listening(this, id));
}

DeviceWatch::Listening::~Listening() {
  // A call already under way on the watch's thread may still finish.
  std::lock_guard lock(watch_->impl_->mutex);
  watch_->impl_->listeners.erase(id_);
}

DeviceWatch& device_watch() {
  static auto* watch = new DeviceWatch("/dev");  // outlives every caller, at exit too
  return *watch;
}

}  // namespace orvel_capture::permissions
