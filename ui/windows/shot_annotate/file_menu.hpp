// The editor's file menu (Open, Export, Save, Copy, Share, Close, with their
// Ctrl+ chords) under the top bar's menu button, and the package and open
// commands it runs: Save writes a ".snip" package (through Qt's own save
// dialog the first time, straight to the same file afterwards), Open loads
// a package or an image into a new editor.
#pragma once

#include <QtWidgets/QWidget>
#include <filesystem>
#include <optional>
#include <vector>

#include "ui/windows/shot_annotate/controls.hpp"

namespace orvel_ui {
class AppState;
}

namespace orvel_ui::windows {
class ShotAnnotateView;
}

namespace orvel_ui::windows::shot_annotate {

class FileMenu : public QWidget {
 public:
  static constexpr int kWidth = 200;
  static constexpr int kRowHeight = 32;
  static constexpr int kPad = 6;

  // The editor's menu, made (hidden) on first use.
  static FileMenu* of(ShotAnnotateView& view);
  static FileMenu* find(const ShotAnnotateView& view);

  // Shown while the model's open menu is the file menu, 36 px under the top
  // of the menu button at `anchor` (view px).
  void sync(const EditorPalette& palette, QPoint anchor);
  // The chord text of a row ("Ctrl+O"); empty for Share.
  static QString chord_text(int row);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  explicit FileMenu(ShotAnnotateView& view);

  ShotAnnotateView& view_;
  EditorPalette palette_;
  std::vector<QWidget*> rows_;
};

// The top bar's menu button: opens or closes the file menu.
void toggle_file_menu(ShotAnnotateView& view);

// Save: straight to the editor's package when it has one, else through the
// save dialog. Ignored while an output runs.
void save_package(ShotAnnotateView& view);
// Writes the package to `path` off the UI thread.
void save_package_to(ShotAnnotateView& view, const std::filesystem::path& path);
// What the package save dialog answered (none for cancel).
void package_to_path(ShotAnnotateView& view, std::optional<std::filesystem::path> chosen);
// Open: Qt's open dialog for one file, then a new editor for it.
void prompt_open_file(ShotAnnotateView& view);
// Loads a package or an image off the UI thread and opens a new editor; the
// "shot-failed" toast when it cannot be read.
void open_file_in_new_editor(AppState& app, const std::filesystem::path& path);

}  // namespace orvel_ui::windows::shot_annotate
