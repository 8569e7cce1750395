// The recording display picker: one dimmed overlay per display with a card
// naming the display ("Display 2"), its size in points and a Start button.
// Start, Return or Enter in a display's overlay records that display; a
// press elsewhere does nothing; Escape or a right click cancels.
#pragma once

#include <cstdint>

#include "ui/windows/record_pickers/picker_common.hpp"

namespace orvel_ui::windows::record_pickers {

class DisplayPickerView : public PickerOverlay {
  Q_OBJECT

 public:
  // `display_index`: the display's position in the capture layer's list (the
  // value stored as last_display and recorded); `number`: the 1-based number
  // the card shows.
  DisplayPickerView(AppState* state, uint32_t display_index, uint32_t number, uint32_t width, uint32_t height,
                    QWidget* parent = nullptr);

  void confirm() override;
  uint32_t display_index() const { return display_index_; }
  QString title_text() const;
  QString size_text() const;
  // The card in view points ("display-card").
  QRectF card_rect() const { return card_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void layout_card();

  uint32_t display_index_ = 0;
  uint32_t number_ = 1;
  uint32_t width_ = 1;
  uint32_t height_ = 1;
  QRectF card_;
};

}  // namespace orvel_ui::windows::record_pickers
