#include "ui/windows/shot_annotate/file_menu.hpp"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QEvent>
#include <QtCore/QFile>
#include <QtCore/QPointer>
#include <QtCore/QSettings>
#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <QtGui/QEnterEvent>
#include <QtGui/QFileSystemModel>
#include <QtGui/QFontMetricsF>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QShowEvent>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <atomic>
#include <future>
#include <map>
#include <memory>
#include <system_error>
#include <utility>
#include <variant>

#include "app/annotate/export.hpp"
#include "app/annotate/look_handlers.hpp"
#include "app/annotate/package.hpp"
#include "app/document/shot_package.hpp"
#include "app/screenshot/naming.hpp"
#include "ui/background.hpp"
#include "ui/dlog.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/native/question_box.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/shell/folder_question.hpp"
#include "ui/shell/launch.hpp"
#include "ui/widgets/chips.hpp"
#include "ui/windows/shot_annotate/export_dialog.hpp"
#include "ui/windows/shot_annotate/outputs.hpp"
#include "ui/windows/shot_annotate/share_menu.hpp"
#include "ui/windows/shot_annotate/shot_annotate.hpp"
#include "ui/windows/shot_annotate/top_bar.hpp"
#include "ui/windows/shot_history/shot_history.hpp"
#include "ui/windows/shot_settings.hpp"
#include "ui/windows/shot_toast/shot_toast.hpp"

namespace orvel_ui::windows::shot_annotate {

using namespace orvel_app::annotate;
using widgets::Icon;
namespace fs = std::filesystem;

namespace {

struct RowSpec {
  const char* id;
  Icon icon;
  const char* label;
  const char* chord;
  void (*run)(ShotAnnotateView&);
};

const std::array<RowSpec, 6> kRows{{
    {"shot-file-open", Icon::Folder, "shot-open", "cmd-o", [](ShotAnnotateView& v) { prompt_open_file(v); }},
    {"shot-file-export", Icon::DownloadSimple, "shot-export", "cmd-e",
     [](ShotAnnotateView& v) { ExportDialog::of(v)->open_from_settings(); }},
    {"shot-file-save", Icon::Stack, "shot-save", "cmd-s", [](ShotAnnotateView& v) { save_package(v); }},
    {"shot-file-copy", Icon::Copy, "shot-copy", "cmd-c", [](ShotAnnotateView& v) { copy_image(v); }},
    {"shot-file-share", Icon::Share, "shot-share", "", [](ShotAnnotateView& v) { share_image(v); }},
    {"shot-file-close", Icon::X, "common-close", "cmd-w", [](ShotAnnotateView& v) { request_close(v); }},
}};

constexpr int kDividerBlock = 9;  // 1 px line with 4 px above and below

// One row: icon, label, and the chord at the right end.
class MenuRow : public QWidget {
 public:
  MenuRow(QWidget* parent, ShotAnnotateView& view, int index) : QWidget(parent), view_(view), index_(index) {
    setObjectName(kRows[index].id);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setFixedSize(FileMenu::kWidth - 2 * FileMenu::kPad, FileMenu::kRowHeight);
  }
  void set_palette(const EditorPalette& p) {
    palette_ = p;
    setAccessibleName(i18n::t(kRows[index_].label));
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (hovered_) {
      p.setPen(Qt::NoPen);
      p.setBrush(palette_.fill);
      p.drawRoundedRect(QRectF(rect()), 8, 8);
    }
    widgets::paint_icon(p, QRectF(10, (height() - 14) / 2.0, 14, 14), kRows[index_].icon, palette_.text2);
    QFont f = font();
    f.setPixelSize(13);
    p.setFont(f);
    p.setPen(palette_.text);
    p.drawText(QRectF(32, 0, width() - 42, height()), Qt::AlignLeft | Qt::AlignVCenter,
               i18n::t(kRows[index_].label));
    const QString chord = FileMenu::chord_text(index_);
    if (!chord.isEmpty()) {
      f.setPixelSize(11);
      p.setFont(f);
      p.setPen(palette_.text3);
      p.drawText(QRectF(32, 0, width() - 42, height()), Qt::AlignRight | Qt::AlignVCenter, chord);
    }
  }
  void mousePressEvent(QMouseEvent* e) override { e->accept(); }
  void mouseReleaseEvent(QMouseEvent* e) override {
    e->accept();
    if (e->button() != Qt::LeftButton || !rect().contains(e->position().toPoint())) return;
    EditorModel& m = view_.model();
    // The choice closes the menu even when its command then does nothing.
    m.open_menu = kMenuNone;
    m.mark(kDirtyPanels);
    m.notify();
    kRows[index_].run(view_);
  }
  void enterEvent(QEnterEvent*) override {
    hovered_ = true;
    update();
  }
  void leaveEvent(QEvent*) override {
    hovered_ = false;
    update();
  }

 private:
  ShotAnnotateView& view_;
  int index_;
  EditorPalette palette_;
  bool hovered_ = false;
};

std::optional<fs::path> chosen_path(QFileDialog* panel, int result) {
  const QStringList files = panel->selectedFiles();
  if (result != QDialog::Accepted || files.isEmpty()) return std::nullopt;
  return fs::path(QFile::encodeName(files.front()).toStdString());
}

// Qt's dialog looks at the chosen file and its folder on the UI thread as it
// takes the choice (is it a folder, does it exist, how long may a name be):
// a share that stopped answering would hold the whole program there. The
// choice is put to the folder first, with a limit, and Qt's own look
// follows only once the folder has answered.
class FolderCheckedDialog final : public QFileDialog {
 public:
  FolderCheckedDialog(QWidget* parent, const QString& title, const QString& folder)
      : QFileDialog(parent, title, folder) {}

 protected:
  void showEvent(QShowEvent* event) override {
    QFileDialog::showEvent(event);
    if (std::exchange(typing_unhooked_, true)) return;
    // As a name is typed Qt looks each version of it up in its folder on
    // the UI thread (to select it in the list and to enable the button):
    // one key into a silent share would hold the program. The button only
    // follows whether a name is typed; the choice is checked as it is taken.
    auto* edit = findChild<QLineEdit*>("fileNameEdit");
    auto* buttons = findChild<QDialogButtonBox*>("buttonBox");
    if (edit == nullptr) return;
    QObject::disconnect(edit, &QLineEdit::textChanged, this, nullptr);
    if (buttons == nullptr) return;
    QObject::connect(edit, &QLineEdit::textChanged, this, [buttons](const QString& text) {
      for (QAbstractButton* b : buttons->buttons())
        if (buttons->buttonRole(b) == QDialogButtonBox::AcceptRole) b->setEnabled(!text.trimmed().isEmpty());
    });
  }

 public:
  void accept() override {
    if (asking_) return;
    const QStringList files = selectedFiles();
    if (files.isEmpty()) {
      QFileDialog::accept();
      return;
    }
    const fs::path chosen(QFile::encodeName(files.front()).toStdString());
    asking_ = true;
    shell::ask_folder(
        this, "choice", chosen.parent_path(),
        [chosen] {
          std::error_code ec;
          (void)fs::symlink_status(chosen, ec);
          // A folder's own details may come from the system's cache; its
          // listing comes from the folder.
          (void)fs::directory_iterator(chosen.parent_path(), ec);
          return true;
        },
        shell::kFolderAnswerLimit,
        [this, chosen](std::optional<bool> answered) {
          asking_ = false;
          if (answered) {
            QFileDialog::accept();
            return;
          }
          const std::string words =
              i18n::lookup("shot-choice-folder-silent",
                           {{"folder", folder_for_people(chosen.parent_path()).toStdString()}});
          dlog::log("file panel: told \"" + words + "\"");
          auto* box = new QMessageBox(this);
          box->setObjectName("shot-choice-folder-silent");
          box->setPalette(dialog_palette());
          box->setAttribute(Qt::WA_DeleteOnClose);
          box->setWindowModality(Qt::WindowModal);
          box->setIcon(QMessageBox::Warning);
          box->setWindowTitle(windowTitle());
          box->setText(QString::fromStdString(words));
          QPushButton* ok = box->addButton(QMessageBox::Ok);
          setup_question(box, ok, ok);
          box->open();
        });
  }

 private:
  bool asking_ = false;
  bool typing_unhooked_ = false;
};

// What the folder a panel starts on said: whether it is a folder, and the
// name the panel proposes in it.
struct PanelStart {
  fs::path folder;
  bool is_folder = false;
  std::string name;
};

}  // namespace

QFileDialog* folder_checked_dialog(QWidget* parent, const QString& title, const QString& folder) {
  return new FolderCheckedDialog(parent, title, folder);
}

namespace {

// The folders Qt's dialogs remember having visited, in Qt's own settings:
// a dialog looks at each of them on the UI thread as it is made.
struct RememberedVisits {
  QStringList history;    // the "look in" list
  QStringList shortcuts;  // the side bar
  QString last;
  bool operator==(const RememberedVisits&) const = default;
};

RememberedVisits remembered_visits() {
  QSettings qt(QSettings::UserScope, QStringLiteral("QtProject"));
  qt.beginGroup(QStringLiteral("FileDialog"));
  return {qt.value(QStringLiteral("history")).toStringList(),
          qt.value(QStringLiteral("shortcuts")).toStringList(),
          qt.value(QStringLiteral("lastVisited")).toString()};
}

// Off the UI thread: the remembered folders that answer in time; the others
// are forgotten (a folder that is not there answers, and Qt passes over it).
RememberedVisits answering_visits(const RememberedVisits& visits) {
  const auto answers = [](const QString& url) {
    const QUrl at(url);
    if (!at.isLocalFile()) return true;
    const fs::path folder(QFile::encodeName(at.toLocalFile()).toStdString());
    return shell::answer_within(
               "visited", folder,
               [folder] {
                 std::error_code ec;
                 (void)fs::status(folder, ec);
                 return true;
               },
               shell::kFolderAnswerLimit)
        .has_value();
  };
  RememberedVisits kept;
  for (const QString& url : visits.history)
    if (answers(url)) kept.history << url;
  for (const QString& url : visits.shortcuts)
    if (answers(url)) kept.shortcuts << url;
  if (visits.last.isEmpty() || answers(visits.last)) kept.last = visits.last;
  return kept;
}

void keep_visits(const RememberedVisits& kept) {
  QSettings qt(QSettings::UserScope, QStringLiteral("QtProject"));
  qt.beginGroup(QStringLiteral("FileDialog"));
  qt.setValue(QStringLiteral("history"), kept.history);
  qt.setValue(QStringLiteral("shortcuts"), kept.shortcuts);
  qt.setValue(QStringLiteral("lastVisited"), kept.last);
}

}  // namespace

void forget_silent_visits(QObject* receiver, std::function<void()> then) {
  const RememberedVisits visits = remembered_visits();
  if (visits.history.isEmpty() && visits.shortcuts.isEmpty() && visits.last.isEmpty()) {
    then();
    return;
  }
  run_on(
      wait_pool(), receiver, [visits] { return answering_visits(visits); },
      [visits, then](const RememberedVisits& kept) {
        if (!(kept == visits)) {
          dlog::log("file panel: folders the dialogs visited are not answering, they are forgotten");
          keep_visits(kept);
        }
        then();
      });
}

void end_panel(QFileDialog* panel) {
  panel->hide();
  // Out of its window's children at once: the next panel is the only one.
  panel->setParent(nullptr);
  const fs::path folder(QFile::encodeName(panel->directory().absolutePath()).toStdString());
  const QString home = QDir::homePath();
  // Every dialog Qt makes starts in the folder the last one ended in, and
  // looks at it on the UI thread first thing: the folder to remember is the
  // home folder, never one that may be a share.
  if (QDir(panel->directory()).absolutePath() != home) panel->setDirectory(home);
  QPointer<QFileDialog> ended(panel);
  // Qt's dialog lists its folder on a thread of its own, looking at every
  // entry, and its end waits for that thread: an entry on a share that
  // stopped answering (the share's own mount point, say) would hold the UI
  // thread in the delete. The folder's entries are asked first; where they
  // do not answer, the dialog's listing is left to end on its own.
  shell::ask_folder(
      panel, "listing", folder,
      [folder, home = fs::path(QFile::encodeName(home).toStdString())] {
        for (const fs::path& listed : {folder, home}) {
          std::error_code ec;
          for (auto it = fs::directory_iterator(listed, ec); !ec && it != fs::directory_iterator();
               it.increment(ec)) {
            std::error_code entry;
            (void)fs::status(it->path(), entry);
          }
        }
        return true;
      },
      shell::kFolderAnswerLimit,
      [ended](std::optional<bool> answered) {
        if (!ended) return;
        if (!answered) {
          if (auto* listing = ended->findChild<QFileSystemModel*>()) {
            dlog::log("file panel: its folder's listing is not answering, it is left to end on its own");
            listing->setParent(nullptr);
          }
        }
        ended->deleteLater();
      });
}

QFileDialog* file_panel(ShotAnnotateView& view, const QString& title, const fs::path& folder, const char* id,
                        QFileDialog::AcceptMode mode, const QString& accept) {
  auto* panel = new FolderCheckedDialog(view.window(), title, QFile::decodeName(folder.c_str()));
  panel->setObjectName(id);
  panel->setOption(QFileDialog::DontUseNativeDialog);
  // Deleted once closed, after whatever else hears its end.
  QObject::connect(
      panel, &QDialog::finished, panel, [panel] { end_panel(panel); }, Qt::QueuedConnection);
  panel->setAcceptMode(mode);
  panel->setFileMode(mode == QFileDialog::AcceptSave ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  panel->setPalette(dialog_palette());
  // The folder row names where a file goes; an open panel keeps Qt's own.
  if (mode == QFileDialog::AcceptSave)
    panel->setLabelText(QFileDialog::LookIn, i18n::t("common-destination"));
  panel->setLabelText(QFileDialog::FileName, i18n::t("export-file-name"));
  panel->setLabelText(QFileDialog::FileType, i18n::t("common-format"));
  panel->setLabelText(QFileDialog::Accept, accept);
  panel->setLabelText(QFileDialog::Reject, i18n::t("common-cancel"));
  return panel;
}

namespace {

void show_panel(ShotAnnotateView& view, const PanelAsk& ask,
                const std::function<void(ShotAnnotateView&, std::optional<fs::path>)>& chosen,
                const PanelStart& start) {
  QFileDialog* panel = file_panel(view, ask.title, start.folder, ask.id, ask.mode, ask.accept);
  if (!ask.filters.isEmpty()) panel->setNameFilters(ask.filters);
  if (!start.name.empty()) panel->selectFile(QString::fromStdString(start.name));
  QPointer<ShotAnnotateView> editor(&view);
  QObject::connect(panel, &QDialog::finished, panel, [panel, editor, chosen](int result) {
    std::optional<fs::path> path = chosen_path(panel, result);
    if (editor) chosen(*editor, std::move(path));
  });
  panel->open();
}

}  // namespace

void open_file_panel(ShotAnnotateView& view, const fs::path& folder, PanelAsk ask,
                     std::function<void(ShotAnnotateView&, std::optional<fs::path>)> chosen) {
  auto question = [make = ask.make_folder, named = ask.name](const fs::path& at) {
    PanelStart start{at, false, {}};
    std::error_code ec;
    if (make) fs::create_directories(at, ec);
    start.is_folder = fs::is_directory(at, ec);
    // The panel lists the folder first thing: its listing is asked too, the
    // folder's own details may come from the system's cache.
    if (start.is_folder) (void)fs::directory_iterator(at, ec);
    if (start.is_folder && named) start.name = named(at);
    return start;
  };
  QPointer<ShotAnnotateView> editor(&view);
  auto open_on = [editor, ask, chosen](const PanelStart& start) {
    if (!editor) return;
    forget_silent_visits(editor.data(), [editor, ask, chosen, start] {
      if (editor) show_panel(*editor, ask, chosen, start);
    });
  };
  shell::ask_folder(
      &view, "start", folder, [question, folder] { return question(folder); }, shell::kFolderAnswerLimit,
      [editor, question, folder, open_on, chosen](std::optional<PanelStart> start) {
        if (!editor) return;
        if (start && start->is_folder) {
          open_on(*start);
          return;
        }
        const bool silent = !start;
        const fs::path home(QFile::encodeName(QDir::homePath()).toStdString());
        if (silent) {
          const std::string words =
              i18n::lookup("shot-panel-folder-silent", {{"folder", folder_for_people(folder).toStdString()}});
          dlog::log("file panel: told \"" + words + "\"");
          editor->model().notice = words;
          editor->model().mark(kDirtyPanels);
          editor->model().notify();
        }
        // A folder that is gone or silent gives way to the home folder, asked
        // the same way.
        shell::ask_folder(
            editor.data(), "start", home, [question, home] { return question(home); },
            shell::kFolderAnswerLimit,
            [editor, folder, open_on, chosen](std::optional<PanelStart> at_home) {
              if (!editor) return;
              if (at_home) {
                open_on(*at_home);
                return;
              }
              const std::string words =
                  i18n::lookup("shot-panel-no-folder", {{"folder", folder_for_people(folder).toStdString()}});
              dlog::log("file panel: told \"" + words + "\"");
              editor->model().notice = words;
              chosen(*editor, std::nullopt);
            });
      });
}

// ---- the menu -------------------------------------------------------------------

FileMenu* FileMenu::find(const ShotAnnotateView& view) {
  return view.findChild<FileMenu*>("shot-annotate-file-pop", Qt::FindDirectChildrenOnly);
}

FileMenu* FileMenu::of(ShotAnnotateView& view) {
  if (FileMenu* m = find(view)) return m;
  return new FileMenu(view);
}

FileMenu::FileMenu(ShotAnnotateView& view) : QWidget(&view), view_(view), palette_(EditorPalette::current()) {
  setObjectName("shot-annotate-file-pop");
  int y = kPad;
  for (int i = 0; i < static_cast<int>(kRows.size()); ++i) {
    if (i == 5) y += kDividerBlock;
    auto* row = new MenuRow(this, view, i);
    row->move(kPad, y);
    rows_.push_back(row);
    y += kRowHeight;
  }
  setFixedSize(kWidth, y + kPad);
  hide();
}

QString FileMenu::chord_text(int row) { return widgets::shortcut_glyphs(kRows[row].chord); }

void FileMenu::sync(const EditorPalette& palette, QPoint anchor) {
  palette_ = palette;
  for (QWidget* r : rows_) static_cast<MenuRow*>(r)->set_palette(palette);
  const bool open = view_.model().open_menu == kMenuFile;
  if (open) {
    move(anchor + QPoint(0, 36));
    raise();
  }
  setVisible(open);
  update();
}

void FileMenu::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(palette_.border, 1));
  p.setBrush(palette_.surface);
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
  const int divider_y = kPad + 5 * kRowHeight + 4;
  p.fillRect(QRect(6, divider_y, width() - 12, 1), palette_.border);
}

void FileMenu::mousePressEvent(QMouseEvent* e) { e->accept(); }

void toggle_file_menu(ShotAnnotateView& view) {
  EditorModel& m = view.model();
  // One pop-up at a time: the background's preset menu gives way.
  if (m.open_menu != kMenuFile && m.bg_panel.preset_menu_open) close_preset_menu(m);
  m.open_menu = m.open_menu == kMenuFile ? kMenuNone : kMenuFile;
  m.mark(kDirtyPanels);
  m.notify();
}

// ---- Save -----------------------------------------------------------------------

void save_package(ShotAnnotateView& view) {
  EditorModel& m = view.model();
  if (m.output_busy) return;
  end_pending_edits(view);
  if (m.package_path) {
    save_package_to(view, fs::path(*m.package_path));
    return;
  }
  m.output_busy = true;
  m.mark(kDirtyPanels);
  m.notify();
  const auto settings = settings_of(view.app());
  const CapturedShot& shot = view.captured_shot();
  const fs::path folder = default_save_folder(m.package_path, shot.saved_path, settings);
  PanelAsk ask;
  ask.title = i18n::t("shot-save");
  ask.id = "shot-save-panel";
  ask.mode = QFileDialog::AcceptSave;
  ask.accept = i18n::t("shot-save");
  // The package is what Save writes; the filter names it, and every other
  // file of the folder stays one choice away.
  ask.filters = {i18n::t("shot-package-filter"), i18n::t("shot-package-filter-all")};
  ask.make_folder = true;
  ask.name = [shot_path = shot.saved_path](const fs::path& at) {
    return suggested_package_name(shot_path, at);
  };
  open_file_panel(view, folder, std::move(ask), [](ShotAnnotateView& editor, std::optional<fs::path> chosen) {
    package_to_path(editor, std::move(chosen));
  });
}

void package_to_path(ShotAnnotateView& view, std::optional<fs::path> chosen) {
  EditorModel& m = view.model();
  m.output_busy = false;
  if (chosen) {
    save_package_to(view, settle_package_path(*chosen));
    return;
  }
  m.mark(kDirtyPanels);
  m.notify();
  close_after_saving(view, false);
}

namespace {

// The package saves under way, by editor. UI thread.
std::map<const ShotAnnotateView*, PackageSaveUnderWay>& saves_under_way() {
  static std::map<const ShotAnnotateView*, PackageSaveUnderWay> saves;
  return saves;
}

}  // namespace

std::optional<PackageSaveUnderWay> package_save_under_way(const ShotAnnotateView& view) {
  const auto it = saves_under_way().find(&view);
  if (it == saves_under_way().end()) return std::nullopt;
  return it->second;
}

namespace {

void write_package_now(ShotAnnotateView& view, const fs::path& path, bool whole_lines);

}  // namespace

void save_package_to(ShotAnnotateView& view, const fs::path& path) {
  // Never a word half hidden in the package: it is written once the hiding
  // has settled.
  QPointer<ShotAnnotateView> editor(&view);
  when_hiding_settled(view, [editor, path](bool whole_lines) {
    if (editor) write_package_now(*editor, path, whole_lines);
  });
}

namespace {

void write_package_now(ShotAnnotateView& view, const fs::path& path, bool whole_lines) {
  EditorModel& m = view.model();
  m.output_busy = true;
  PackageRequest r = take_package_request(m, path, view.captured_shot().mode, settings_of(view.app()));
  const uint64_t revision = m.revision;
  m.mark(kDirtyPanels);
  m.notify();
  QPointer<ShotAnnotateView> editor(&view);
  const ShotAnnotateView* key = &view;
  // A quit (a logout's SIGTERM) waits for the package to be whole, and the
  // work it would keep for the next start knows it was saved.
  auto written = std::make_shared<std::promise<bool>>();
  saves_under_way()[key] = {revision, written->get_future().share()};
  shell::save_started();
  auto ends = std::make_shared<shell::SaveEnds>();
  auto ended = std::make_shared<std::atomic<bool>>(false);
  say_if_folder_silent(view, ended, settle_package_path(path).parent_path());
  // On the pool for jobs that may wait: the folder may be a share that
  // stopped answering, and the write waits for it as long as it takes.
  run_on(
      wait_pool(), QCoreApplication::instance(),
      [r = std::move(r), written, ends, ended] {
        PackageOutcome done = write_shot_package(r);
        ended->store(true);
        written->set_value(done.path.has_value());
        return done;
      },
      [editor, revision, path, key, whole_lines](PackageOutcome done) {
        if (const auto it = saves_under_way().find(key);
            it != saves_under_way().end() && it->second.revision == revision)
          saves_under_way().erase(it);
        if (!editor) return;
        EditorModel& em = editor->model();
        if (done.path) {
          if (em.package_created_at == 0) em.package_created_at = orvel_app::screenshot::unix_now();
          em.package_path = done.path->string();
          em.saved_revision = em.output_revision = revision;
        }
        const char* status = done.history_waiting ? "shot-history-busy" : "shot-package-saved";
        if (!done.path) {
          // What happened and where, as a full disk must be told.
          finish_output(*editor, QString::fromStdString(i18n::lookup(
                                     "shot-package-not-saved",
                                     {{"path", folder_for_people(settle_package_path(path)).toStdString()},
                                      {"error", write_failure_words(done.io, done.error)}})));
          close_after_saving(*editor, false);
          return;
        }
        finish_output(*editor, whole_lines
                                   ? i18n::t(status) + QStringLiteral(" · ") + i18n::t("shot-hiding-lines")
                                   : i18n::t(status));
        // An editor that closes now takes its status line with it.
        if (done.history_waiting && em.close_after_save) open_shot_notice(i18n::t(status));
        close_after_saving(*editor, done.path.has_value());
      });
}

}  // namespace

void say_if_folder_silent(ShotAnnotateView& view, std::shared_ptr<const std::atomic<bool>> ended,
                          const fs::path& folder) {
  QPointer<ShotAnnotateView> editor(&view);
  QTimer::singleShot(kOutputAnswerLimit, &view, [editor, ended, folder] {
    if (!editor || ended->load()) return;
    // Still writing: the encoding may be long, or another program may hold
    // the history. Only a folder that does not answer is said.
    shell::ask_folder(
        editor.data(), "write", folder,
        [folder] {
          std::error_code ec;
          (void)fs::directory_iterator(folder, ec);
          return true;
        },
        shell::kFolderAnswerLimit,
        [editor, ended, folder](std::optional<bool> answered) {
          if (!editor || ended->load()) return;
          if (answered) {
            say_if_folder_silent(*editor, ended, folder);
            return;
          }
          const std::string words = i18n::lookup("shot-output-folder-silent",
                                                 {{"folder", folder_for_people(folder).toStdString()}});
          dlog::log("output: told \"" + words + "\"");
          finish_output(*editor, QString::fromStdString(words));
          // The editor stays open with its edits: it is the only copy for now.
          close_after_saving(*editor, false);
        });
  });
}

// ---- Open -----------------------------------------------------------------------

void prompt_open_file(ShotAnnotateView& view) {
  end_pending_edits(view);
  const fs::path folder = default_save_folder(view.model().package_path, view.captured_shot().saved_path,
                                              settings_of(view.app()));
  PanelAsk ask;
  ask.title = i18n::t("shot-open");
  ask.id = "shot-open-panel";
  ask.mode = QFileDialog::AcceptOpen;
  ask.accept = i18n::t("shot-open");
  QPointer<AppState> app(view.app());
  open_file_panel(view, folder, std::move(ask),
                  [app](ShotAnnotateView& editor, std::optional<fs::path> chosen) {
                    if (chosen && app) {
                      open_file_in_new_editor(*app, *chosen);
                    } else {
                      editor.model().mark(kDirtyPanels);
                      editor.model().notify();
                    }
                  });
}

// ---- Close -----------------------------------------------------------------------

namespace {

constexpr const char* kClosePrompt = "shot-close-prompt";

// The name the question gives the document: its package's file, else the
// file the shot was saved to.
QString document_name(ShotAnnotateView& view) {
  const EditorModel& m = view.model();
  std::filesystem::path path;
  if (m.package_path) {
    path = *m.package_path;
  } else if (view.captured_shot().saved_path) {
    path = *view.captured_shot().saved_path;
  }
  return QString::fromStdString(path.filename().string());
}

}  // namespace

bool request_close(ShotAnnotateView& view) {
  EditorModel& m = view.model();
  QWidget* window = view.window();
  if (window != nullptr) {
    if (auto* open = window->findChild<QMessageBox*>(kClosePrompt)) {
      open->raise();
      open->activateWindow();
      return true;
    }
  }
  // A text still being typed counts as an edit: it is committed first, so
  // that the question (or the copy made on closing) sees it.
  if (!m.output_busy) end_pending_edits(view);
  if (m.output_busy || !m.has_unsaved_edits() || window == nullptr) {
    close_with_auto_copy(view);
    return true;
  }
  const QString name = document_name(view);
  auto* box = new QMessageBox(window);
  box->setObjectName(kClosePrompt);
  box->setPalette(dialog_palette());
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::WindowModal);
  box->setIcon(QMessageBox::Warning);
  box->setWindowTitle(i18n::t("shot-annotate-title"));
  box->setText(name.isEmpty() ? i18n::t("shot-close-save-untitled")
                              : i18n::t_arg("shot-close-save", "name", name.toStdString()));
  box->setInformativeText(i18n::t("shot-close-save-detail"));
  QPushButton* save = box->addButton(i18n::t("shot-save"), QMessageBox::AcceptRole);
  QPushButton* discard = box->addButton(i18n::t("shot-close-dont-save"), QMessageBox::DestructiveRole);
  QPushButton* cancel = box->addButton(i18n::t("common-cancel"), QMessageBox::RejectRole);
  save->setObjectName("shot-close-save");
  discard->setObjectName("shot-close-discard");
  cancel->setObjectName("shot-close-cancel");
  setup_question(box, save, cancel);
  QPointer<ShotAnnotateView> editor(&view);
  QObject::connect(box, &QMessageBox::finished, box, [box, editor, save, discard] {
    if (!editor) return;
    QAbstractButton* chosen = box->clickedButton();
    if (chosen == save) {
      // The package is written (asking for a place when it has none) and
      // the editor closes once it is.
      editor->model().close_after_save = true;
      save_package(*editor);
    } else if (chosen == discard) {
      close_with_auto_copy(*editor);
    }
  });
  box->open();
  return true;
}

namespace {

// Watches the editor's window for a close the editor did not start.
class CloseGuard : public QObject {
 public:
  explicit CloseGuard(ShotAnnotateView& view) : QObject(&view), view_(&view) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Close || !view_ || watched != view_->window()) return false;
    // Only the window manager's close is asked about: the registry's own
    // closing (after a close that was asked or needed no question) and the
    // application's quit go through.
    if (!event->spontaneous() || view_->window()->property("orvel_removed").toBool() ||
        QCoreApplication::closingDown())
      return false;
    EditorModel& m = view_->model();
    if (m.close_handled || m.output_busy) return false;
    end_pending_edits(*view_);
    if (!m.has_unsaved_edits()) return false;
    event->ignore();
    request_close(*view_);
    return true;
  }

 private:
  QPointer<ShotAnnotateView> view_;
};

}  // namespace

void guard_window_close(ShotAnnotateView& view) {
  if (QWidget* w = view.window(); w != nullptr && w != &view) w->installEventFilter(new CloseGuard(view));
}

void close_after_saving(ShotAnnotateView& view, bool saved) {
  EditorModel& m = view.model();
  if (!std::exchange(m.close_after_save, false) || !saved) return;
  close_with_auto_copy(view);
}

// ---- Keys and sync ---------------------------------------------------------------

bool output_key(ShotAnnotateView& view, int key, Qt::KeyboardModifiers mods, bool repeat) {
  // Escape gives up an output still waiting for the words under a mosaic.
  if (mods == Qt::NoModifier && key == Qt::Key_Escape && cancel_hiding_wait(view)) return true;
  if (ExportDialog* dialog = ExportDialog::find(view); dialog && dialog->is_open()) {
    if (mods == Qt::NoModifier && key == Qt::Key_Escape) dialog->close_dialog();
    if (mods == Qt::NoModifier && (key == Qt::Key_Return || key == Qt::Key_Enter)) run_export(view);
    return true;
  }
  if (mods != Qt::ControlModifier) return false;
  switch (key) {
    case Qt::Key_O:
      view.model().open_menu = kMenuNone;
      prompt_open_file(view);
      return true;
    case Qt::Key_E:
      view.model().open_menu = kMenuNone;
      ExportDialog::of(view)->open_from_settings();
      return true;
    case Qt::Key_S:
      view.model().open_menu = kMenuNone;
      save_package(view);
      return true;
    case Qt::Key_C:
      // With layers selected the key router copies them as layers.
      if (!view.model().selected_layer_indices().empty()) return false;
      view.model().open_menu = kMenuNone;
      copy_image(view);
      return true;
    case Qt::Key_W:
      // Once per press: a held chord's repeats reach the editor that takes
      // the keyboard next and would close it too.
      if (!repeat) request_close(view);
      return true;
    default:
      return false;
  }
}

void sync_outputs(ShotAnnotateView& view, TopBar& top_bar, const EditorPalette& palette) {
  EditorModel& m = view.model();
  FileMenu* menu = m.open_menu == kMenuFile ? FileMenu::of(view) : FileMenu::find(view);
  if (menu) menu->sync(palette, top_bar.mapTo(&view, top_bar.file_menu_anchor()));
  if (ExportDialog* dialog = ExportDialog::find(view); dialog && dialog->is_open()) {
    dialog->setGeometry(view.rect());
    dialog->raise();
    dialog->sync();
  }
}

}  // namespace orvel_ui::windows::shot_annotate
