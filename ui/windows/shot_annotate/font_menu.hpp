// The font dropdown: a chip with the current family (or "System") that
// opens a scrolling list of the desktop's font families, with the keyboard's
// up, down, Enter, Escape and type-to-find. The properties panel's text
// section (`shot-font-dd`) and the watermark tab (`shot-wm-font`) each place
// one; both are the editor's font menu (`open_menu` 5), shown by the one
// whose tab is current.
#pragma once

#include <QtCore/QPointer>
#include <QtGui/QFont>
#include <QtWidgets/QWidget>
#include <functional>
#include <string>
#include <vector>

#include "app/annotate/key_router.hpp"
#include "ui/windows/shot_annotate/controls.hpp"

class QScrollArea;

namespace orvel_ui::windows {
class ShotAnnotateView;
}

namespace orvel_ui::windows::shot_annotate {

// The families offered, loaded from the font database into the model on
// first use (and again with `reload`).
const std::vector<std::string>& font_names(orvel_app::annotate::EditorModel& m, bool reload = false);

// The font a list row writes its family's name in: that family, so that the
// list shows what each looks like, unless its glyphs are symbols (a symbol
// font, or one without the letters of its own name): then `menu_font`, so
// that the name can be read.
QFont font_row_font(const std::string& family, const QFont& menu_font);

class FontMenu : public QWidget {
 public:
  static constexpr int kRowHeight = 28;
  static constexpr int kVisibleRows = 7;

  // `watermark`: the watermark tab's menu. `current` gives the family shown
  // on the chip ("" for System); `choose` sets a family.
  FontMenu(QWidget* parent, ShotAnnotateView& view, const QString& id, bool watermark,
           std::function<std::string()> current, std::function<void(const std::string&)> choose);
  ~FontMenu() override;

  void sync(const EditorPalette& palette);
  // Whether this menu's list is open.
  bool is_open() const;
  // The chip press: opens (reloading the families) or closes.
  void toggle();
  // Sets the family and closes the menu.
  void choose(const std::string& family);
  // The open list, a child of the editor window (null while closed).
  QWidget* panel() const { return panel_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  void rebuild_panel();
  void place_panel();

  ShotAnnotateView& view_;
  bool watermark_;
  std::function<std::string()> current_;
  std::function<void(const std::string&)> choose_;
  EditorPalette palette_;
  QPointer<QWidget> panel_;  // "{id}-menu", a child of the editor window so it lies above the panel
  QScrollArea* scroll_ = nullptr;
  QWidget* list_ = nullptr;
  std::vector<QWidget*> rows_;
  size_t rows_for_ = 0;  // the family count the rows were made for
};

// The properties panel's font menu (`shot-font-dd`) in `column`, made on
// first use: the text tool's and the selected text layer's family.
FontMenu& text_font_menu(QWidget& column, ShotAnnotateView& view);

// The keys of the open font menu (the key router's hook); true when used.
bool font_menu_key(ShotAnnotateView& view, const orvel_app::annotate::KeyEvent& key);

}  // namespace orvel_ui::windows::shot_annotate
