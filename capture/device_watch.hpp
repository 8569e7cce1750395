// The microphone and camera answers, kept current by notices instead of a
// poll: the sound server reports its sources and its own changes on a
// subscription, and the kernel reports device nodes coming and going in the
// device folder (inotify). A watch reads an answer again only after such a
// notice, so an idle application is never woken by it.
//
// The microphone is Granted while the sound server accepts our connection,
// Denied when it refuses us, NotDetermined without a server; a lost server is
// asked again every few seconds until one answers. The camera answer is the
// camera probe over the device folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include "capture/permissions.hpp"

namespace orvel_capture::permissions {

struct DeviceAnswers {
  PermissionStatus microphone = PermissionStatus::NotDetermined;
  PermissionStatus camera = PermissionStatus::NotDetermined;
  friend bool operator==(const DeviceAnswers&, const DeviceAnswers&) = default;
};

class DeviceWatch {
 public:
  using CameraProbe = std::function<PermissionStatus(const std::filesystem::path&)>;

  // Starts watching `dev_dir` and the sound server. Returns once both
  // answers were read (the sound server gets at most 1.5 s to answer).
  explicit DeviceWatch(std::filesystem::path dev_dir, CameraProbe camera = probe_camera_in);
  ~DeviceWatch();
  DeviceWatch(const DeviceWatch&) = delete;
  DeviceWatch& operator=(const DeviceWatch&) = delete;

  DeviceAnswers answers() const;

  // Stops its calls when it goes; it must not outlive the watch.
  class Listening {
   public:
    ~Listening();
    Listening(const Listening&) = delete;
    Listening& operator=(const Listening&) = delete;

   private:
    friend class DeviceWatch;
    Listening(DeviceWatch* watch, uint64_t id) : watch_(watch), id_(id) {}
    DeviceWatch* watch_;
    uint64_t id_;
  };

  // Calls `changed` after an answer changed, and after each source or server
  // notice of the sound server (what hangs on the inputs may have changed).
  // It runs on the watch's thread: it should only hand the news over to the
  // caller's own thread, and must not call back into the watch other than
  // through `answers()`.
  [[nodiscard]] std::unique_ptr<Listening> listen(std::function<void()> changed);

  // How many notices the watch has acted on since it started.
  uint64_t notices() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The process's watch over "/dev", started on first use and kept for the
// life of the process.
DeviceWatch& device_watch();

}  // namespace orvel_capture::permissions
