// The application's questions and notices on a QMessageBox answer the
// keyboard as its own questions do: Return gives the default answer, which
// is drawn filled in the accent colour and holds the focus when the box
// opens; Escape gives the dismissing answer; Tab moves the focus from answer
// to answer, ringed by the style.
#pragma once

class QAbstractButton;
class QMessageBox;
class QPushButton;

namespace orvel_ui {

// `default_answer` is what Return presses; `dismiss` what Escape presses,
// or none where no answer dismisses: Escape then closes the box unanswered
// (finished with no clicked button), which leaves things as they were.
void setup_question(QMessageBox* box, QPushButton* default_answer, QAbstractButton* dismiss);

}  // namespace orvel_ui
