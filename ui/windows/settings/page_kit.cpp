#include "ui/windows/settings/page_kit.hpp"

#include <unistd.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QPointer>
#include <QtGui/QPainter>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <cmath>
#include <system_error>

#include "ui/i18n/manager.hpp"
#include "ui/native/question_box.hpp"
#include "ui/shell/app_state.hpp"

namespace orvel_ui::windows::settings_window {

SmallButton::SmallButton(const QString& id, bool secondary, QWidget* parent)
    : Pressable(parent), secondary_(secondary) {
  setObjectName(id);
  setFixedHeight(28);
  setCursor(Qt::PointingHandCursor);
  QFont f = font();
  f.setPixelSize(12);
  setFont(f);
}

void SmallButton::set_label(const QString& label) {
  if (label == label_) return;
  label_ = label;
  setAccessibleName(label);
  updateGeometry();
  update();
}

void SmallButton::apply_palette(const Palette& p) {
  palette_ = p;
  update();
}

QSize SmallButton::sizeHint() const {
  return {static_cast<int>(std::ceil(fontMetrics().horizontalAdvance(label_))) + 20, 28};
}

void SmallButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(hovered() && !secondary_ ? chip_selected_bg(palette_) : track_bg(palette_));
  p.drawRoundedRect(QRectF(rect()), 6, 6);
  p.setPen(secondary_ && !hovered() ? text_secondary(palette_) : text_primary(palette_));
  p.setFont(font());
  p.drawText(rect(), Qt::AlignCenter, label_);
}

QSize PathLabel::sizeHint() const {
  const QSize base = TextLabel::sizeHint();
  const int whole = fontMetrics().horizontalAdvance(full_) + 2;
  return {std::min(whole, maximumWidth()), base.height()};
}

QSize PathLabel::minimumSizeHint() const {
  const QSize hint = sizeHint();
  return {std::min(hint.width(), 48), hint.height()};
}

void PathLabel::set_path(const QString& path) {
  full_ = path;
  setToolTip(path);
  setAccessibleName(path);
  updateGeometry();
  refit();
}

void PathLabel::resizeEvent(QResizeEvent* event) {
  TextLabel::resizeEvent(event);
  refit();
}

void PathLabel::refit() {
  const QString shown = fontMetrics().elidedText(full_, Qt::ElideMiddle, std::min(width(), maximumWidth()));
  if (shown != text()) setText(shown);
}

PathLabel* path_label(QWidget* parent) {
  auto* l = new PathLabel(parent);
  QFont f = l->font();
  f.setFamily("SF Mono");
  f.setStyleHint(QFont::Monospace);
  l->setFont(f);
  l->setMaximumWidth(160);
  l->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  return l;
}

void set_path_text(PathLabel* label, const QString& path) {
  if (label->path() != path) label->set_path(path);
}

QWidget* folder_control(QWidget* path, SmallButton* button) {
  auto* box = new QWidget;
  auto* l = new QHBoxLayout(box);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(8);
  path->setParent(box);
  button->setParent(box);
  l->addWidget(path, 0, Qt::AlignVCenter);
  l->addWidget(button, 0, Qt::AlignVCenter);
  return box;
}

Row* folder_row(Page* page, Card* card, SettingsView* view, std::string_view title, std::string_view hint,
                const char* path_id, const char* button_id,
                std::function<std::filesystem::path(const orvel_app::settings::Settings&)> shown,
                std::function<void(orvel_app::settings::Settings&, const std::filesystem::path&)> store) {
  auto* path = path_label();
  path->setObjectName(QString::fromUtf8(path_id));
  auto* pick = new SmallButton(QString::fromUtf8(button_id), false);
  QObject::connect(pick, &Pressable::clicked, pick, [view, shown, store] {
    if (!view->app()) return;
    choose_folder(view, shown(*view->app()->settings), store);
  });
  Row* r = row(page, card, Icon::Folder, title, hint, folder_control(path, pick));
  page->on_sync([path, pick, shown](const orvel_app::settings::Settings& st) {
    set_path_text(path, QString::fromStdString(shown(st).string()));
    pick->set_label(i18n::t("settings-choose"));
  });
  return r;
}

void show_unavailable(QWidget* control) {
  control->setEnabled(false);
  auto* dim = new QGraphicsOpacityEffect(control);
  dim->setOpacity(0.4);
  control->setGraphicsEffect(dim);
}

bool folder_writable(const std::filesystem::path& folder) {
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) return false;
  return ::access(folder.c_str(), W_OK | X_OK) == 0;
}

namespace {

// The folder the user confirmed: what the name field shows, read relative to
// the dialog's folder. Qt answers with the list's selection instead, and its
// completion selects each folder a typed path passes through; a one-letter
// folder under the home can stay selected beside the typed one, and with two
// selected Qt names no single folder, so the typed one was lost.
QString confirmed_folder(const QFileDialog& dialog) {
  const auto* field = dialog.findChild<QLineEdit*>("fileNameEdit");
  QString typed = field ? field->text() : QString();
  if (typed.isEmpty()) {
    // Nothing typed: the folder the dialog shows, or the one picked in it.
    const QStringList files = dialog.selectedFiles();
    return files.isEmpty() ? QString() : files.first();
  }
  if (typed == "~" || typed.startsWith("~/"))
    typed = QDir::homePath() + typed.mid(1);
  else if (typed.size() > 1 && typed.startsWith('$'))
    typed = qEnvironmentVariable(typed.mid(1).toLocal8Bit().constData());
  return QDir::cleanPath(dialog.directory().absoluteFilePath(typed));
}

}  // namespace

void choose_folder(SettingsView* view, const std::filesystem::path& current,
                   std::function<void(orvel_app::settings::Settings&, const std::filesystem::path&)> store) {
  auto* dialog = new QFileDialog(view->window());
  dialog->setObjectName("folder-dialog");
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setFileMode(QFileDialog::Directory);
  dialog->setOption(QFileDialog::ShowDirsOnly, true);
  dialog->setLabelText(QFileDialog::Accept, i18n::t("common-choose"));
  // It opens where the setting points now (or the nearest folder above it
  // that exists), not in the process's working folder.
  std::filesystem::path start = current;
  std::error_code ec;
  while (!start.empty() && !std::filesystem::is_directory(start, ec) && start.has_parent_path() &&
         start.parent_path() != start)
    start = start.parent_path();
  if (!start.empty() && std::filesystem::is_directory(start, ec))
    dialog->setDirectory(QFile::decodeName(QByteArray::fromStdString(start.string())));
  QPointer<SettingsView> weak(view);
  // Qt closes the dialog as accepted once its own answer is a folder; the one
  // read here goes through the same check as any other.
  QObject::connect(dialog, &QDialog::accepted, view, [dialog, weak, store] {
    const QString chosen = confirmed_folder(*dialog);
    if (!weak || chosen.isEmpty()) return;
    const std::filesystem::path path(QFile::encodeName(chosen).toStdString());
    if (!folder_writable(path)) {
      auto* box = new QMessageBox(QMessageBox::Warning, i18n::t("settings-folder-refused-title"),
                                  i18n::t_arg("settings-folder-refused", "folder", path.string()),
                                  QMessageBox::Ok, weak->window());
      box->setObjectName("folder-refused");
      // In the settings window's theme, not Qt's light default.
      box->setPalette(theme::dialog_palette(weak->current_palette()));
      box->setAttribute(Qt::WA_DeleteOnClose);
      auto* ok = qobject_cast<QPushButton*>(box->button(QMessageBox::Ok));
      setup_question(box, ok, ok);
      box->open();
      return;
    }
    weak->change([&](orvel_app::settings::Settings& st) { store(st, path); });
  });
  // The window stays responsive while the dialog is up.
  dialog->open();
}

}  // namespace orvel_ui::windows::settings_window
