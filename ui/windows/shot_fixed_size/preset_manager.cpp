#include "ui/windows/shot_fixed_size/preset_manager.hpp"

#include <QtCore/QTimer>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QBoxLayout>
#include <cstdio>

#include "ui/i18n/manager.hpp"
#include "ui/native/window_helpers.hpp"
#include "ui/native/window_options.hpp"
#include "ui/window_error.hpp"
#include "ui/windows/shot_fixed_size/fixed_size_panel.hpp"
#include "ui/windows/shot_fixed_size/fixed_size_parts.hpp"

namespace orvel_ui::windows::shot_fixed_size {

using parts::slot;
using parts::ui_font;

FixedSizePresetManagerView::FixedSizePresetManagerView(AppState& state, QWidget* parent)
    : View(parent), state_(&state) {
  setObjectName("fixed-size-manager");
  setFocusPolicy(Qt::StrongFocus);
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  sync();
}

WindowOptions FixedSizePresetManagerView::window_options() {
  WindowOptions o;
  o.title = i18n::t("shot-fixed-manage-title");
  o.title_bar = true;
  // The window manager's title bar sits above the content here, so the
  // content is the window's height less that bar.
  o.bounds = std::nullopt;
  o.min_size = QSize(420, 330);
  o.focus = true;
  o.show = true;
  o.movable = true;
  o.resizable = false;
  o.minimizable = false;
  o.kind = WindowKind::PopUp;
  o.level = WindowLevel::Overlay;
  o.background = WindowBackground::Opaque;
  return o;
}

void FixedSizePresetManagerView::sync() {
  if (!state_) return;
  palette_ = theme::palette_for(state_->settings->general.theme);
  const auto& shot = state_->settings->screenshot;
  const theme::ThemePalette& pal = palette_;
  if (content_ != nullptr) {
    layout()->removeWidget(content_);
    content_->hide();
    content_->deleteLater();
  }
  auto* content = new QWidget(this);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(8);
  column->addWidget(
      new parts::WrapText(i18n::t("shot-fixed-manage-hint"), ui_font(12), slot(pal, 9), content));
  auto* list = new QVBoxLayout;
  list->setSpacing(4);
  column->addLayout(list, 1);
  QPointer<FixedSizePresetManagerView> self(this);
  add_manager_rows(
      list, shot.fixed_size_presets, shot.default_fixed_size_preset_id, pal, kWindowRowIds,
      [self](std::optional<std::string> id) {
        if (self) self->change([&id](auto& s) { s.set_default_fixed_size_preset(id); });
      },
      [self](const std::string& id) {
        if (self) self->change([&id](auto& s) { s.remove_fixed_size_preset(id); });
      });
  list->addStretch(1);
  auto* footer = new QHBoxLayout;
  footer->addStretch(1);
  footer->addWidget(manager_close_button(
      "fs-mgr-close", pal,
      [self] {
        if (self) self->close_window();
      },
      content));
  column->addLayout(footer);
  layout()->addWidget(content);
  content_ = content;
  update();
}

void FixedSizePresetManagerView::change(
    const std::function<void(orvel_app::settings::ScreenshotSettings&)>& edit) {
  if (!state_) return;
  state_->settings.change([&edit](orvel_app::settings::Settings& s) { edit(s.screenshot); });
  // After the click that asked: the rows are rebuilt.
  QPointer<FixedSizePresetManagerView> self(this);
  QTimer::singleShot(0, this, [self] {
    if (self) self->sync();
  });
}

void FixedSizePresetManagerView::close_window() {
  QPointer<QWidget> w(window());
  QTimer::singleShot(0, QCoreApplication::instance(), [w] {
    if (w) w->close();
  });
}

void FixedSizePresetManagerView::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Escape) {
    e->accept();
    close_window();
    return;
  }
  QWidget::keyPressEvent(e);
}

void FixedSizePresetManagerView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), slot(palette_, 0));
}

void FixedSizePresetManagerView::showEvent(QShowEvent*) { setFocus(Qt::OtherFocusReason); }

void open_fixed_size_manager(AppState& app) {
  if (QWidget* open = app.registry.registered(WindowSlot::FixedSizeManager);
      open != nullptr && open->isVisible()) {
    native::force_window_front(open);
    open->activateWindow();
    return;
  }
  auto* view = open_window(std::make_unique<FixedSizePresetManagerView>(app),
                           FixedSizePresetManagerView::window_options());
  if (view == nullptr) {
    std::fprintf(stderr, "Could not open the fixed size presets: %s\n", last_window_error().c_str());
    return;
  }
  app.registry.open(WindowSlot::FixedSizeManager, view->window());
}

}  // namespace orvel_ui::windows::shot_fixed_size
