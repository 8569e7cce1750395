// The question a link from a web page or another program meets before it
// may capture, record or copy: what it would do, in the user's words, and
// "Allow once", "Always allow" or "Don't allow". One at a time.
//
// Keys typed for something else never answer it: the answers have no
// mnemonics, the question takes no key and no click for its first second
// on the screen, it never takes the keyboard from
// another program's window (it shows above it and waits for a click), and
// Return and Escape both mean "Don't allow" whichever answer has the focus.
#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <functional>
#include <string_view>

class QMessageBox;

namespace orvel_ui::windows::link_question {

// What a link of permission kind `key` (url_scheme::permission_key) would
// do, in the user's words; a key of no known kind is shown as it stands.
QString what_text(std::string_view key);

// What links from outside may always do without asking, one line each, in
// the order of the command table (url_scheme::kCommands), each window once.
QStringList unasked_texts();

enum class Answer { AllowOnce, AllowAlways, Deny };

// Opens the question about a link of kind `key`; `answered` runs once, on
// the UI thread, with the answer (Deny when the window is closed
// unanswered). False, and nothing opens, while another question is open.
bool ask(std::string_view key, std::function<void(Answer)> answered);

// The open question, if any.
QMessageBox* open_question();

// Whether the open question takes answers now (its first second on the
// screen has passed); false without one. The box's "answerable" property
// says the same.
bool answerable();

// How long a question just shown refuses keys and clicks.
inline constexpr int kDeafMilliseconds = 1000;

}  // namespace orvel_ui::windows::link_question
