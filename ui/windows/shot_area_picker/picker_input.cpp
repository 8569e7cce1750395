// Pointer and key input of the picker.
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <cmath>

#include "ui/windows/picker_base/picker_grab.hpp"
#include "ui/windows/shot_area_picker/shot_area_picker.hpp"

namespace orvel_ui::windows {

using namespace shot_area_picker;
using shot_dwell::ActionCode;
using shot_dwell::DwellAction;
using shot_dwell::MenuPage;
using theme::to_qcolor;

void ShotAreaPickerView::apply_shift_rule(QPointF q, bool shift) {
  if (!shift) {
    aspect_lock_.reset();
    return;
  }
  if (!sel_start_) return;
  const QPointF s = *sel_start_;
  const double dx = std::fabs(q.x() - s.x()), dy = std::fabs(q.y() - s.y());
  if (!aspect_lock_) {
    if (dx < 1 || dy < 1) return;
    aspect_lock_ = static_cast<float>(dx / dy);
    return;
  }
  const double r = *aspect_lock_;
  sel_end_ = QPointF(s.x() + (q.x() < s.x() ? -dx : dx), s.y() + (q.y() < s.y() ? -dx / r : dx / r));
}

void ShotAreaPickerView::mousePressEvent(QMouseEvent* e) {
  const QPointF pt = e->position();
  if (e->button() == Qt::RightButton) {
    e->accept();
    picker_monitors::request_cancel();
    sync();
    return;
  }
  if (e->button() != Qt::LeftButton) return;
  const bool menu_open = menu_page_ != MenuPage::Closed;
  if (scroll_locked_ || host_.scroll_bar_is_open()) {
    e->accept();
    return;
  }
  if (menu_open) {
    const auto& shot = host_.settings().screenshot;
    if (shot_dwell::panel_rect(menu_anchor_, menu_page_, shot.fixed_size_presets.size(), width(), height())
            .contains(pt)) {
      return;
    }
  }
  if (fixed_editor_ || manager_open_) return;
  e->accept();
  if (fixed_box_ && sel_start_ && sel_end_ &&
      check_button_hit(*sel_start_, *sel_end_, pt, width(), height())) {
    finish_selection();
    return;
  }
  if (const auto b = box()) {
    if (auto edge = edge_at(*b, pt)) {
      grabbed_edge_ = edge;
      edge_dragging_ = true;
      selection_done_ = true;
      dragging_ = moving_ = false;
      close_menu();
      sync();
      return;
    }
  }
  if (!menu_open) {
    if (selection_done_ && fixed_box_) {
      dragging_ = moving_ = true;
      edge_dragging_ = false;
      move_anchor_ = pt;
      sync();
      return;
    }
    if (selection_done_) {
      finish_selection();
      return;
    }
    sel_start_ = sel_end_ = hover_ = pt;
    dragging_ = true;
    moving_ = selection_done_ = fixed_box_ = false;
    move_anchor_.reset();
    aspect_lock_.reset();
    grabbed_edge_.reset();
    edge_dragging_ = false;
    dwell_ = shot_dwell::DwellTracker{Clock::now(), pt, true};
    sync();
    return;
  }
  finish_selection();
}

void ShotAreaPickerView::mouseMoveEvent(QMouseEvent* e) {
  if (scroll_locked_) return;
  const QPointF q = e->position();
  hover_ = q;
  if (edge_dragging_) {
    drag_edge_to(q);
    return;
  }
  const bool menu_open = menu_page_ != MenuPage::Closed;
  if (!menu_open && !dragging_) {
    sync();
    return;
  }
  if (menu_open) {
    if (!(dragging_ && dwell_.armed)) {
      sync();
      return;
    }
    const double dx = q.x() - dwell_.anchor.x(), dy = q.y() - dwell_.anchor.y();
    if (dx * dx + dy * dy > 784) {
      close_menu();
    } else {
      sync();
      return;
    }
  }
  if (fixed_box_ || moving_) {
    if (move_anchor_ && sel_start_ && sel_end_) {
      const QPointF d = q - *move_anchor_;
      *sel_start_ += d;
      *sel_end_ += d;
    }
    move_anchor_ = q;
  } else {
    sel_end_ = q;
    apply_shift_rule(q, e->modifiers().testFlag(Qt::ShiftModifier));
  }
  sync();
}

void ShotAreaPickerView::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  const QPointF q = e->position();
  if (edge_dragging_) {
    drag_edge_to(q);
    edge_dragging_ = false;
    selection_done_ = true;
    sync();
    return;
  }
  if (!dragging_) return;
  if (!moving_ && !fixed_box_) {
    sel_end_ = q;
    apply_shift_rule(q, e->modifiers().testFlag(Qt::ShiftModifier));
  }
  if (menu_page_ != MenuPage::Closed || fixed_box_) {
    dragging_ = false;
    selection_done_ = true;
    sync();
    return;
  }
  // Only a box that will be kept asks for the annotator; a click without a
  // drag leaves the action as it was. What the opener asked for (a link's
  // action=pin) stays: releasing is not choosing another.
  if (mode_ == ShotPickMode::Capture && !options_.after_capture) {
    const std::optional<PickRect> r = selection_rect();
    if (r && r->width >= 8 && r->height >= 8) after_capture_ = AfterCaptureAction::Annotate;
  }
  finish_selection();
}

void ShotAreaPickerView::keyPressEvent(QKeyEvent* e) {
  const int key = e->key();
  const Qt::KeyboardModifiers mods = e->modifiers();
  const bool handled = [&]() -> bool {
    if (manager_open_ && key == Qt::Key_Escape) {
      manager_open_ = false;
      return true;
    }
    const shot_dwell::Keystroke ks = shot_dwell::Keystroke::from_event(*e);
    if (fixed_editor_) {
      using shot_fixed_size::FixedKeyOutcome;
      switch (fixed_editor_->handle_key(ks.key, ks.command || ks.control || ks.alt || ks.function)) {
        case FixedKeyOutcome::Taken:
          return true;
        case FixedKeyOutcome::Cancel:
          cancel_fixed_editor();
          return true;
        case FixedKeyOutcome::NotTaken:
          break;
      }
    }
    if (menu_page_ != MenuPage::Closed) {
      const auto& sc = host_.settings().shortcuts.screenshot;
      std::optional<ActionCode> chord;
      if (shot_dwell::chord_matches(ks, sc.dwell_ocr_copy))
        chord = ActionCode::CaptureOcrToClipboard;
      else if (shot_dwell::chord_matches(ks, sc.dwell_pin))
        chord = ActionCode::CapturePin;
      if (chord) {
        if (menu_page_ == MenuPage::Main) apply_dwell({*chord});
        return true;
      }
      const ActionCode letter = shot_dwell::letter_action(ks);
      if (letter != ActionCode::None) {
        if (menu_page_ == MenuPage::Main || letter == ActionCode::TranslateNow) apply_dwell({letter});
        return true;
      }
    }
    if (key == Qt::Key_C && !(mods & (Qt::ControlModifier | Qt::MetaModifier | Qt::AltModifier)) &&
        menu_page_ == MenuPage::Closed) {
      copy_hover_color();
      return true;
    }
    const bool fine = mods.testFlag(Qt::ShiftModifier);
    switch (key) {
      case Qt::Key_Left:
        nudge_selection(NudgeDirection::Left, fine);
        return true;
      case Qt::Key_Right:
        nudge_selection(NudgeDirection::Right, fine);
        return true;
      case Qt::Key_Up:
        nudge_selection(NudgeDirection::Up, fine);
        return true;
      case Qt::Key_Down:
        nudge_selection(NudgeDirection::Down, fine);
        return true;
      case Qt::Key_Return:
      case Qt::Key_Enter:
        finish_selection();
        return true;
      case Qt::Key_Space:
        if (dragging_ || fixed_box_) {
          moving_ = !moving_;
          move_anchor_ = hover_;
          return true;
        }
        return false;
      case Qt::Key_Escape:
        if (!escape_step()) picker_monitors::request_cancel();
        return true;
      default:
        return false;
    }
  }();
  if (handled) {
    e->accept();
    sync();
  } else {
    QWidget::keyPressEvent(e);
  }
}

bool ShotAreaPickerView::escape_step() {
  if (removed_ || capturing_ || scroll_locked_) return false;
  if (manager_open_) {
    close_fixed_manager();
    return true;
  }
  if (fixed_editor_) {
    cancel_fixed_editor();
    return true;
  }
  if (grabbed_edge_) {
    grabbed_edge_.reset();
    edge_dragging_ = false;
  } else if (menu_page_ != MenuPage::Closed) {
    menu_page_ = menu_page_ == MenuPage::Main ? MenuPage::Closed : MenuPage::Main;
    // The pointer that rested to open the menu is still resting: the menu
    // waits for it to move before it opens again, or Escape would only ever
    // close it for the next tick to reopen it.
    if (menu_page_ == MenuPage::Closed && hover_)
      dwell_ = shot_dwell::DwellTracker{Clock::time_point::max(), *hover_, true};
  } else if (sel_start_ || sel_end_) {
    sel_start_.reset();
    sel_end_.reset();
    move_anchor_.reset();
    aspect_lock_.reset();
    dragging_ = moving_ = selection_done_ = fixed_box_ = false;
  } else {
    return false;
  }
  sync();
  return true;
}

}  // namespace orvel_ui::windows
