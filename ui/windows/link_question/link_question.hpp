// The question a link from a web page or another program meets before it
// may capture, record or copy: what it would do, in the user's words, and
// "Allow once", "Always allow" or "Don't allow" (the default, and Escape).
// An ordinary window of the application, one at a time.
#pragma once

#include <QtCore/QString>
#include <functional>
#include <string_view>

class QMessageBox;

namespace orvel_ui::windows::link_question {

// What a link of permission kind `key` (url_scheme::permission_key) would
// do, in the user's words; a key of no known kind is shown as it stands.
QString what_text(std::string_view key);

enum class Answer { AllowOnce, AllowAlways, Deny };

// Opens the question about a link of kind `key`; `answered` runs once, on
// the UI thread, with the answer (Deny when the window is closed
// unanswered). False, and nothing opens, while another question is open.
bool ask(std::string_view key, std::function<void(Answer)> answered);

// The open question, if any.
QMessageBox* open_question();

}  // namespace orvel_ui::windows::link_question
