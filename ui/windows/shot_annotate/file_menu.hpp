// The editor's file menu (Open, Export, Save, Copy, Share, Close, with their
// Ctrl+ chords) under the top bar's menu button, the close question, and the
// package and open commands they run: Save writes a ".snip" package (through Qt's own save
// dialog the first time, straight to the same file afterwards), Open loads
// a package or an image into a new editor.
#pragma once

#include <QtCore/Qt>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QWidget>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/document/shot_package.hpp"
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

// Qt's own file dialog, whose choice is put to its folder with a time limit
// before Qt looks at it (a folder that does not answer is said, and the
// dialog stays open).
QFileDialog* folder_checked_dialog(QWidget* parent, const QString& title, const QString& folder);

// Qt's dialogs remember the folders they visited (in Qt's own settings) and
// look at each of them on the UI thread as one is made: the remembered
// folders are asked off the UI thread first, those that do not answer in
// time are forgotten, and `then` runs (on the UI thread, while `receiver`
// lives) once a dialog may be made.
void forget_silent_visits(QObject* receiver, std::function<void()> then);

// Hides a finished panel at once and deletes it once its folder has
// answered: Qt's delete waits for the dialog's listing of the folder.
void end_panel(QFileDialog* panel);

// Qt's own file dialog, window-modal, asynchronous and deleted once closed,
// in the application's theme and language: Qt brings no texts of its own in
// the application's languages, so its labels and buttons take the
// catalogue's (`accept` on the default button), and its colours are the
// theme setting's.
QFileDialog* file_panel(ShotAnnotateView& view, const QString& title, const std::filesystem::path& folder,
                        const char* id, QFileDialog::AcceptMode mode, const QString& accept);

// What a panel opened by `open_file_panel` is: its texts, its filters,
// whether its folder is made when missing, and the name it proposes there
// (asked on the folder's own thread: it may look into the folder).
struct PanelAsk {
  QString title;
  const char* id = "";
  QFileDialog::AcceptMode mode = QFileDialog::AcceptSave;
  QString accept;
  QStringList filters;
  bool make_folder = false;
  std::function<std::string(const std::filesystem::path& folder)> name;
};
// Opens `file_panel` on `folder` once the folder has answered; a folder that
// is not there (or not answering in time, which the editor's status says)
// gives way to the home folder. `chosen` hears the choice (none for cancel,
// or when no folder answered) while the editor lives.
void open_file_panel(ShotAnnotateView& view, const std::filesystem::path& folder, PanelAsk ask,
                     std::function<void(ShotAnnotateView&, std::optional<std::filesystem::path>)> chosen);

// The top bar's menu button: opens or closes the file menu.
void toggle_file_menu(ShotAnnotateView& view);

// Save: straight to the editor's package when it has one, else through the
// save dialog. Ignored while an output runs.
void save_package(ShotAnnotateView& view);
// Writes the package to `path` off the UI thread. The quit waits for the
// write as for any save.
void save_package_to(ShotAnnotateView& view, const std::filesystem::path& path);
// A package save of `view`'s document under way: the revision it writes, and
// whether the package reached the disk whole, known as soon as the write
// ends (off the UI thread). None when no save runs. UI thread.
struct PackageSaveUnderWay {
  uint64_t revision = 0;
  std::shared_future<bool> written;
};
std::optional<PackageSaveUnderWay> package_save_under_way(const ShotAnnotateView& view);
// How long a save or an export runs before its folder is asked whether it
// still answers (the write goes on meanwhile, and whatever it ends with is
// still said).
inline constexpr std::chrono::milliseconds kOutputAnswerLimit{3000};
// Once `ended` is still false after kOutputAnswerLimit and `folder` does
// not answer in its turn, says so in `view`'s status and gives up a close
// that waits for the save; a folder that answers is asked again later.
void say_if_folder_silent(ShotAnnotateView& view, std::shared_ptr<const std::atomic<bool>> ended,
                          const std::filesystem::path& folder);
// What the package save dialog answered (none for cancel).
void package_to_path(ShotAnnotateView& view, std::optional<std::filesystem::path> chosen);
// Open: Qt's open dialog for one file, then a new editor for it.
void prompt_open_file(ShotAnnotateView& view);
// Loads a package or an image off the UI thread through the opening gate and
// opens a new editor: measured from its headers first, decoded only within
// the decoding budget and when its editor fits the windows budget; files
// open one at a time, in the order asked. A toast says why one that does not
// open was refused (open_gate::refusal_text).
void open_file_in_new_editor(AppState& app, const std::filesystem::path& path);
// The same for a kept package that reopens as the document it was opened
// from: its path is `origin` again (Save writes there), and `opened` runs
// once its editor holds it. One that does not open stays where it is.
void open_kept_package_as(AppState& app, const std::filesystem::path& kept,
                          const std::filesystem::path& origin, std::function<void()> opened);
// A kept package with no document of its own, restored from where it was
// kept: once it has opened, `settle` moves it where the user's screenshots
// are and gives its path (Save writes there). One that is refused stays
// where it was, and is offered again.
void restore_kept_package(AppState& app, const std::filesystem::path& kept,
                          std::function<std::filesystem::path()> settle);
// What the user is told about a package that was not opened.
QString package_refusal_text(const orvel_app::ShotPackageError& error);

// Every way of closing the editor (Close, Ctrl+W, the window manager's close
// button): with edits that would be lost, first asks whether to save them
// (Save, Don't Save, Cancel) and closes after the answer; otherwise closes
// at once. True when the editor closes or asks; the window manager's close
// is then left to this path.
bool request_close(ShotAnnotateView& view);
// Sends the window manager's close of the editor's window through
// `request_close`; the registry's own closing passes.
void guard_window_close(ShotAnnotateView& view);
// The end of a save asked for by the close question: closes the editor
// when the package was written, else leaves it open.
void close_after_saving(ShotAnnotateView& view, bool saved);
// Keys for the outputs, before the editor's own: the open export dialog
// takes every key (Escape closes it, Enter exports), then the file menu's
// chords (Ctrl+O, E, S, C, W). True when the key was used; the repeats of a
// held Ctrl+W are used and do nothing.
bool output_key(ShotAnnotateView& view, int key, Qt::KeyboardModifiers mods, bool repeat);

class TopBar;
// Brings the file menu and the export dialog in step with the model (from
// the view's sync).
void sync_outputs(ShotAnnotateView& view, TopBar& top_bar, const EditorPalette& palette);

}  // namespace orvel_ui::windows::shot_annotate
