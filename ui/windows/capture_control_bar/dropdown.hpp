// The drop-down panels above the capture control bar: system audio, clean
// desktop, home (recent recordings or recent screenshots), camera, iPhone /
// iPad and text recognition. One `BarDropdownView` per panel window; the
// kind is fixed for its lifetime. Lists load off the UI thread and arrive
// while the panel lives; until then the panel shows "Loading…".
#pragma once

#include <QtCore/QPointer>
#include <QtGui/QImage>
#include <QtGui/QWindow>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/history/library.hpp"
#include "app/recording/library.hpp"
#include "capture/camera.hpp"
#include "capture/ios/ios_device.hpp"
#include "capture/sources.hpp"
#include "ui/background.hpp"
#include "ui/native/window_options.hpp"
#include "ui/view.hpp"
#include "ui/windows/capture_control_bar/dropdown_kind.hpp"

namespace orvel_capture::v4l2 {
class CameraLibrary;
}

namespace orvel_ui {
class AppState;
}

namespace orvel_ui::windows::capture_control_bar {

inline constexpr const char* kDropdownTitle = "Orvel Bar Dropdown";

struct RecentShot {
  orvel_app::history::ShotEntry entry;
  std::optional<QImage> thumbnail;  // fitted into 96 x 60
  std::optional<QImage> preview;    // fitted into 272 x 180
};

// The panel's content size for what it holds now (absent lists: loading).
struct DropdownSizeInput {
  BarDropdownKind kind = BarDropdownKind::None;
  bool screenshot_mode = true;
  bool sys_audio_app_mode = false;
  std::optional<size_t> count;  // length of the kind's list once loaded
  bool preview_shown = false;
};
QSizeF dropdown_content_size(const DropdownSizeInput& in);

class BarDropdownView : public View {
  Q_OBJECT

 public:
  BarDropdownView(AppState* state, BarDropdownKind kind, QWidget* parent = nullptr);
  ~BarDropdownView() override;

  static WindowOptions window_options(QRect bounds);

  BarDropdownKind kind() const { return kind_; }
  AppState* app_state() const { return state_; }

  // Forgets the panel in AppState (kind none, no window) and notifies; the
  // caller removes the window.
  void dismiss();
  // dismiss, then the window goes.
  void dismiss_and_close();
  void load_data();
  // The chip whose click opened the panel; a click on it closes the panel.
  void set_anchor(QWidget* chip) { anchor_ = chip; }

  const std::optional<std::vector<orvel_capture::CameraDevice>>& cameras() const { return cameras_; }
  const std::optional<std::vector<orvel_capture::AppInfo>>& applications() const { return applications_; }
  const std::optional<std::vector<orvel_capture::IosDeviceInfo>>& ios_devices() const { return ios_devices_; }
  // Listing attempts of the iOS polling so far, and whether a polling task still runs.
  int ios_poll_attempts() const { return ios_poll_attempts_; }
  bool ios_polling() const { return ios_polls_running_ > 0; }
  const std::optional<std::vector<orvel_app::library::RecordingEntry>>& recordings() const {
    return recordings_;
  }
  const std::optional<std::vector<RecentShot>>& recent_shots() const { return recent_shots_; }
  const std::optional<std::filesystem::path>& preview_path() const { return preview_path_; }
  const std::set<std::filesystem::path>& preview_requests() const { return preview_requests_; }
  bool dismiss_armed() const { return dismiss_armed_; }
  uint32_t fit_requests() const { return fit_requests_; }
  QSizeF target_size() const { return target_; }
  uint64_t data_version() const { return data_version_; }

  // Test and gallery entry points: store a list as if its load had ended.
  void set_cameras(std::vector<orvel_capture::CameraDevice> v);
  void set_applications(std::vector<orvel_capture::AppInfo> v);
  void set_recordings(std::vector<orvel_app::library::RecordingEntry> v);
  void set_recent_shots(std::vector<RecentShot> v);
  void set_ios_devices(std::vector<orvel_capture::IosDeviceInfo> v);

  // The pointer rests on a recent-screenshot row / left the screenshot panel.
  void hover_shot(const std::filesystem::path& path);
  void leave_shot_panel();

 public slots:
  void sync() override;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  bool pointer_on_anchor() const;
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  // Lights the next (`step` 1) or previous (-1) row that runs something.
  void key_step(int step);
  void fit(QSizeF target);
  void shape_to_panels();
  void rebuild();
  // A list the panel shows was loaded or changed: rebuild at the next sync.
  void data_changed();
  void queue_sync();
  QWidget* build_system_audio();
  QWidget* build_clean_desktop();
  QWidget* build_camera();
  QWidget* build_home_record();
  QWidget* build_home_shots();
  QWidget* build_ocr();
  QWidget* build_ios();
  void start_recent_shots_load();
  void ios_poll_step(size_t attempt);

  QPointer<AppState> state_;
  BarDropdownKind kind_;
  std::optional<std::vector<orvel_capture::CameraDevice>> cameras_;
  std::optional<std::vector<orvel_capture::AppInfo>> applications_;
  std::optional<std::vector<orvel_capture::IosDeviceInfo>> ios_devices_;
  std::optional<std::vector<orvel_app::library::RecordingEntry>> recordings_;
  std::optional<std::vector<RecentShot>> recent_shots_;
  std::optional<std::filesystem::path> preview_path_;
  std::set<std::filesystem::path> preview_requests_;
  Generation shots_generation_;
  bool fit_valid_ = false;
  QSize fit_size_;
  uint8_t fit_attempts_ = 0;
  uint32_t fit_requests_ = 0;
  bool dismiss_armed_ = false;
  bool sync_queued_ = false;
  bool closing_ = false;
  bool was_active_ = false;
  QSizeF target_;
  uint64_t data_version_ = 0;
  int ios_poll_attempts_ = 0;
  int ios_polls_running_ = 0;
  bool content_stale_ = true;
  CaptureBarMode built_mode_ = CaptureBarMode::Record;
  QWidget* content_ = nullptr;
  QPointer<QWidget> watched_window_;
  QPointer<QWindow> watched_handle_;
  QPointer<QWidget> anchor_;
  // The element id of the row the arrow keys lit; Return or Space runs it.
  QString keyed_id_;
  bool fit_after_expose_ = false;
};

// The camera library the camera panel lists (the system's by default).
void set_camera_library(std::shared_ptr<orvel_capture::v4l2::CameraLibrary> library);
// The iOS layer the panels list devices through; null (the default) is the
// system's. Tests put a stand-in device here.
void set_ios_native_layer(std::shared_ptr<orvel_capture::ios::NativeLayer> layer);
std::shared_ptr<orvel_capture::ios::NativeLayer> ios_native_layer();

// The waits before the iOS panel's listing attempts, in milliseconds; the
// polling stops at the first attempt that finds a device.
inline constexpr int kIosPollDelaysMs[] = {0, 400, 800, 1200, 2000, 3500};

// The applications playing sound now, from the PulseAudio playback streams:
// keyed by the stream's "application.process.binary", else its
// "application.name"; streams with neither are left out; one row per key,
// sorted by name ignoring case. Empty when no server answers.
std::vector<orvel_capture::AppInfo> list_audio_applications();

// "Full Screen", "Window", "Area", "Scrolling Capture".
QString shot_mode_label(orvel_core::ShotMode mode);

// Opens a recent screenshot in the annotate editor ("Screenshot failed" when
// it cannot be read). The task belongs to the application state.
void open_recent_shot(AppState& state, const orvel_app::history::ShotEntry& entry);

}  // namespace orvel_ui::windows::capture_control_bar
