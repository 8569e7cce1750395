// The fixed-size preset manager as a window of its own (reached from the
// window picker, which has no room for the overlay): the "None" row and one
// row per stored preset with "Set default" and delete, and a Close button.
// It reads the settings on every sync and writes each change at once.
#pragma once

#include <QtWidgets/QWidget>

#include "ui/shell/app_state.hpp"
#include "ui/theme/palette.hpp"
#include "ui/view.hpp"

namespace orvel_ui {
struct WindowOptions;
}

namespace orvel_ui::windows::shot_fixed_size {

class FixedSizePresetManagerView : public View {
  Q_OBJECT

 public:
  explicit FixedSizePresetManagerView(AppState& state, QWidget* parent = nullptr);
  static WindowOptions window_options();
  void sync() override;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void change(const std::function<void(orvel_app::settings::ScreenshotSettings&)>& edit);
  void close_window();

  QPointer<AppState> state_;
  theme::ThemePalette palette_ = theme::ThemePalette::dark();
  QWidget* content_ = nullptr;
};

// Brings the open manager window to the front, or opens one.
void open_fixed_size_manager(AppState& app);

}  // namespace orvel_ui::windows::shot_fixed_size
