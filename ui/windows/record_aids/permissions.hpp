// The permissions window: what the application can reach for a recording
// and what to do about what it cannot.
//
// Here nothing is granted through a dialog: the capture layer's probes look
// at what exists. Screen recording (with system audio) is an X display whose
// screen can be read, plus a PulseAudio server for the sound; keyboard and
// mouse are the X server's XInput2 and XTest extensions. A row shows the
// state, what it needs, and while it is missing what to install or start;
// its button probes again. The window re-probes every second, so a row turns
// green as soon as the thing appears.
//
// Opened at launch (onboarding: Skip and Get Started, and the app bar comes
// back whenever the window goes) or on demand (Done).
#pragma once

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <array>

#include "capture/permissions.hpp"
#include "ui/native/window_options.hpp"
#include "ui/view.hpp"

class QLabel;

namespace orvel_ui {
class AppState;
}

namespace orvel_ui::windows::permissions {

using orvel_capture::PermissionKind;
using orvel_capture::PermissionStatus;

// "grant-screen", "grant-mic", "grant-cam", "grant-tap".
const char* grant_button_id(PermissionKind kind);

class PermissionsView : public View {
  Q_OBJECT

 public:
  PermissionsView(AppState* state, bool onboarding, QWidget* parent = nullptr);
  ~PermissionsView() override;

  static WindowOptions window_options();

  bool onboarding() const { return onboarding_; }

  // Skip and the enabled Get Started: the window has been gone through
  // (saved), the app bar shows, the window goes.
  void finish();
  // Done: the window goes.
  void done();
  // A row's button: asks again (a no-op here) and probes at once.
  void grant(PermissionKind kind);
  // One round of the one-second refresh (exposed for tests).
  void refresh_tick();

 public slots:
  void sync() override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void fit_labels();
  struct Row {
    PermissionKind kind{};
    QWidget* row = nullptr;
    QWidget* dot = nullptr;
    QLabel* allowed = nullptr;
    QLabel* fix = nullptr;
    QLabel* extra = nullptr;  // the system-audio line of the screen row
    QWidget* button = nullptr;
  };
  Row build_row(QWidget* card, PermissionKind kind, const char* title, const char* desc, const char* need,
                const char* fix, bool last);
  void remove_window();

  QPointer<AppState> state_;
  // The launch flow opened the window: the app bar comes back when it goes.
  bool onboarding_ = false;
  QTimer refresh_timer_;
  std::array<Row, 2> rows_;
  QWidget* card_ = nullptr;
  QLabel* title_ = nullptr;
  QLabel* intro_ = nullptr;
  QLabel* hint_ = nullptr;
  QWidget* skip_ = nullptr;
  QWidget* start_ = nullptr;
  QWidget* done_ = nullptr;
  QLabel* required_ = nullptr;
};

// The permissions view of the state's permissions window, or null.
PermissionsView* permissions_view(const AppState& state);

}  // namespace orvel_ui::windows::permissions
