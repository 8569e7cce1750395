// The pause menu's panel: rows of the current page with their chips and key
// letters, placed next to the resting pointer. Rebuilt by its host on every
// sync; clicks go back to the host.
#pragma once

#include <QtWidgets/QWidget>

#include "ui/theme/palette.hpp"
#include "ui/windows/shot_dwell/dwell_model.hpp"

namespace orvel_ui::windows::shot_dwell {

// A picker that hosts the menu.
class DwellHost {
 public:
  virtual ~DwellHost() = default;
  virtual void apply_dwell(DwellAction action) = 0;
  virtual MenuPage dwell_page() const = 0;
  // Chips switch pages directly, only while the menu is open.
  virtual void set_dwell_page(MenuPage page) = 0;
};

class DwellMenu : public QWidget {
  Q_OBJECT

 public:
  DwellMenu(DwellHost& host, QWidget* parent);

  // Rebuilds the rows for `inputs` and places the panel.
  void sync(const DwellMenuInputs& inputs, const theme::ThemePalette& palette);

  // The row or chip ids of the current page, in order.
  QStringList element_ids() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  void rebuild();

  DwellHost& host_;
  DwellMenuInputs inputs_;
  theme::ThemePalette palette_ = theme::ThemePalette::dark();
  QString built_key_;
};

}  // namespace orvel_ui::windows::shot_dwell
