#include "ui/native/question_box.hpp"

#include <QtCore/QEvent>
#include <QtGui/QKeyEvent>
#include <QtGui/QPalette>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>

namespace orvel_ui {

namespace {

// Escape on a box without a dismissing answer: QMessageBox itself does
// nothing then, and the user is left with a question no key closes.
class CloseOnEscape : public QObject {
 public:
  explicit CloseOnEscape(QMessageBox* box) : QObject(box), box_(box) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != box_ || event->type() != QEvent::KeyPress) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_Escape || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
      return false;
    box_->reject();
    return true;
  }

 private:
  QMessageBox* box_;
};

}  // namespace

void setup_question(QMessageBox* box, QPushButton* default_answer, QAbstractButton* dismiss) {
  if (box == nullptr) return;
  if (dismiss != nullptr) {
    box->setEscapeButton(dismiss);
  } else {
    box->installEventFilter(new CloseOnEscape(box));
  }
  for (QAbstractButton* b : box->buttons()) b->setFocusPolicy(Qt::StrongFocus);
  if (default_answer == nullptr) return;
  // Also gives it the focus, so Return and Space both press it.
  box->setDefaultButton(default_answer);
  // Marked as the app's own questions mark their answer: filled in the
  // accent colour of the box's palette.
  QPalette marked = default_answer->palette();
  const QPalette& from = box->palette();
  for (const QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive}) {
    marked.setColor(g, QPalette::Button, from.color(g, QPalette::Highlight));
    marked.setColor(g, QPalette::ButtonText, from.color(g, QPalette::HighlightedText));
  }
  default_answer->setPalette(marked);
}

}  // namespace orvel_ui
