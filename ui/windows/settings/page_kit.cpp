#include "ui/windows/settings/page_kit.hpp"

#include <QtCore/QFile>
#include <QtCore/QPointer>
#include <QtGui/QPainter>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QHBoxLayout>
#include <cmath>

#include "ui/i18n/manager.hpp"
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

TextLabel* path_label(QWidget* parent) {
  auto* l = new TextLabel({}, 11, 400, TextLabel::Role::Secondary, parent);
  QFont f = l->font();
  f.setFamily("SF Mono");
  f.setStyleHint(QFont::Monospace);
  l->setFont(f);
  l->setMaximumWidth(160);
  l->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  return l;
}

QWidget* folder_control(TextLabel* path, SmallButton* button) {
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

void choose_folder(SettingsView* view,
                   std::function<void(orvel_app::settings::Settings&, const std::filesystem::path&)> store) {
  auto* dialog = new QFileDialog(view->window());
  dialog->setObjectName("folder-dialog");
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setFileMode(QFileDialog::Directory);
  dialog->setOption(QFileDialog::ShowDirsOnly, true);
  dialog->setLabelText(QFileDialog::Accept, i18n::t("common-choose"));
  QPointer<SettingsView> weak(view);
  QObject::connect(dialog, &QFileDialog::fileSelected, view, [weak, store](const QString& chosen) {
    if (!weak || chosen.isEmpty()) return;
    const std::filesystem::path path(QFile::encodeName(chosen).toStdString());
    weak->change([&](orvel_app::settings::Settings& st) { store(st, path); });
  });
  // The window stays responsive while the dialog is up.
  dialog->open();
}

}  // namespace orvel_ui::windows::settings_window
