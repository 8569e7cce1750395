// The own-window snapshot tool: a picture of one of the application's own
// windows as a PNG file in the user's Desktop folder.
//
// Ctrl+Alt+Shift+K puts numbered round badges on up to four visible windows
// of the application, front to back; a number key 1 to 4 or a click on a
// badge saves that window and ends the mode; Escape or the chord again end
// it without a picture. While the mode runs the application's own key
// bindings rest (Ctrl+Q still quits).
#pragma once

#include <QtCore/QRect>
#include <QtCore/QString>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "ui/native/window_options.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/view.hpp"

namespace orvel_ui::windows::own_snapshot {

// Starts the numbering mode, or ends it when it runs.
void show_window_badges(AppState& app);
// Ends the mode and saves the window of badge `number` (1 to 4); a number
// without a window changes nothing.
void pick_window(AppState& app, uint8_t number);
// Ends the mode.
void cancel(AppState& app);
// Registers the three actions' handlers (ShotUiWindows, ShotUiPick, ShotUiCancel).
void install_actions();

// "Glimara-{number}-{yyyy-MM-dd-HH-mm-ss}.png" in `folder`, or, when that
// name is taken, the same name with "-2", "-3", ... before ".png".
std::filesystem::path snapshot_name(const std::filesystem::path& folder, uint8_t number,
                                    const QString& stamp);
// Writes `png` under the first free name of `snapshot_name` without ever
// replacing a file; the path written, or none.
std::optional<std::filesystem::path> write_snapshot(const std::filesystem::path& folder, uint8_t number,
                                                    const QString& stamp, const QByteArray& png);

// One numbered badge.
class UiShotBadge : public View {
  Q_OBJECT

 public:
  static constexpr int kSize = 40;

  UiShotBadge(AppState& state, int64_t target, QRect target_frame, uint8_t number);

  static WindowOptions window_options(uint8_t number);
  // 8 inside the top-right corner of the numbered window.
  static QRect badge_frame(const QRect& target_frame);

  uint8_t number() const { return number_; }
  int64_t target() const { return target_; }
  void sync() override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  QPointer<AppState> state_;
  int64_t target_;      // the numbered window's X id
  QRect target_frame_;  // its frame when the mode started
  uint8_t number_;
  bool placed_ = false;  // the first sync placed the window
};

}  // namespace orvel_ui::windows::own_snapshot
