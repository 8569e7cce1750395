// The keyboard and the pointer: copy keys, selection drags, the toolbar, the
// menu and the hover they show.
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QWindow>

#include "ui/windows/shot_ocr/shot_ocr.hpp"

namespace orvel_ui::windows {

void ShotOcrView::keyPressEvent(QKeyEvent* event) {
  if (closing_) return;
  const bool command =
      event->modifiers().testFlag(Qt::ControlModifier) || event->modifiers().testFlag(Qt::MetaModifier);
  if (event->key() == Qt::Key_Escape) {
    if (menu_open_ != 0) {
      close_menu();
    } else {
      close_window();
    }
    return;
  }
  if (command && event->key() == Qt::Key_C) {
    if (selection_non_empty()) {
      copy_selection();
    } else {
      copy_all();
    }
    return;
  }
  if (command && event->key() == Qt::Key_A) {
    selection_.kind = OcrSelection::All;
    selection_.dragging = false;
    menu_open_ = 0;
    update();
    return;
  }
  event->ignore();
}

void ShotOcrView::mousePressEvent(QMouseEvent* event) {
  if (closing_) return;
  const QPointF pos = event->position();
  if (event->button() == Qt::RightButton) {
    open_menu(pos);
    return;
  }
  if (event->button() != Qt::LeftButton) return;
  if (menu_open_ != 0 && menu_rect().contains(pos)) {
    if (menu_item(0).contains(pos) && selection_non_empty()) {
      menu_open_ = 0;
      copy_selection();
      update();
    } else if (menu_item(1).contains(pos)) {
      menu_open_ = 0;
      copy_all();
      update();
    }
    return;
  }
  if (pos.y() < shot_ocr::kBandHeight) {
    if (QWidget* w = window(); w && w->windowHandle()) w->windowHandle()->startSystemMove();
    return;
  }
  if (pos.y() >= height() - shot_ocr::kToolbarHeight) {
    if (toolbar_button(0).contains(pos)) {
      toggle_original();
    } else if (toolbar_button(1).contains(pos)) {
      annotate();
    } else if (toolbar_button(2).contains(pos)) {
      close_window();
    }
    return;
  }
  menu_open_ = 0;
  if (auto i = line_at(pos, 0)) {
    const size_t offset = offset_at(*i, pos.x());
    selection_ = OcrSelection{OcrSelection::Range, true, {*i, offset}, {*i, offset}};
  }
  update();
}

void ShotOcrView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (closing_ || event->button() != Qt::LeftButton) {
    mousePressEvent(event);
    return;
  }
  const QPointF pos = event->position();
  if (pos.y() >= shot_ocr::kBandHeight && pos.y() < height() - shot_ocr::kToolbarHeight && menu_open_ == 0) {
    if (auto i = line_at(pos, 0)) {
      selection_ = OcrSelection{OcrSelection::Range, false, {*i, 0}, {*i, lines_[*i].text.size()}};
      update();
      return;
    }
  }
  mousePressEvent(event);
}

int ShotOcrView::hover_at(QPointF p) const {
  if (menu_open_ != 0 && menu_rect().contains(p)) {
    if (menu_item(0).contains(p) && selection_non_empty()) return 3;
    if (menu_item(1).contains(p)) return 4;
    return -1;
  }
  for (int i = 0; i < 3; ++i) {
    if (toolbar_button(i).contains(p)) return i;
  }
  if (p.y() >= 0 && p.y() < shot_ocr::kBandHeight) return 5;
  return -1;
}

void ShotOcrView::update_hover(QPointF p) {
  const int h = hover_at(p);
  if (h == hover_) return;
  hover_ = h;
  if (h == 5) {
    setCursor(Qt::OpenHandCursor);
  } else if (h >= 0) {
    setCursor(Qt::PointingHandCursor);
  } else {
    setCursor(translate_ ? Qt::ArrowCursor : Qt::IBeamCursor);
  }
  update();
}

void ShotOcrView::mouseMoveEvent(QMouseEvent* event) {
  if (closing_) return;
  if (!(event->buttons() & Qt::LeftButton)) {
    update_hover(event->position());
    return;
  }
  if (selection_.kind != OcrSelection::Range || !selection_.dragging) return;
  const QPointF pos = event->position();
  auto i = line_at(pos, 6);
  if (!i) return;
  const OcrPos head{*i, offset_at(*i, pos.x())};
  if (head != selection_.head) {
    selection_.head = head;
    update();
  }
}

void ShotOcrView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && selection_.kind == OcrSelection::Range && selection_.dragging) {
    selection_.dragging = false;
    update();
  }
}

}  // namespace orvel_ui::windows
