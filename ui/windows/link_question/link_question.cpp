#include "ui/windows/link_question/link_question.hpp"

#include <QtCore/QPointer>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/url_scheme/url_scheme.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/native/question_box.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/theme/palette.hpp"

namespace orvel_ui::windows::link_question {

namespace {

QPointer<QMessageBox>& current() {
  static QPointer<QMessageBox> box;
  return box;
}

// The message id of a command word's kind, when it is one of ours.
std::optional<std::string> kind_id(std::string_view word, std::string_view action) {
  static constexpr std::string_view kWords[] = {
      "capture",
      "capture-area",
      "capture-previous-area",
      "capture-fullscreen",
      "capture-window",
      "self-timer",
      "scrolling-capture",
      "record-screen",
      "record-fullscreen",
      "record-window",
      "record-area",
      "record-mobile",
      "capture-text",
      "add-quick-access-overlay",
  };
  for (std::string_view w : kWords) {
    if (w != word) continue;
    if (word == "capture-text" && action == "file") return std::string("shot-link-kind-capture-text-file");
    return "shot-link-kind-" + std::string(word);
  }
  return std::nullopt;
}

}  // namespace

QString what_text(std::string_view key) {
  const auto parts = orvel_app::url_scheme::split_permission_key(key);
  const auto id = kind_id(parts.word, parts.action);
  if (!id) return QString::fromStdString(orvel_app::url_scheme::escape_for_log(key));
  const QString what = i18n::t(*id);
  if (parts.action.empty() || parts.word == "capture-text") return what;
  for (std::string_view action : {"copy", "save", "annotate", "pin"}) {
    if (parts.action == action)
      return i18n::t_arg_shared("shot-link-then-" + std::string(action), "what", what);
  }
  return QString::fromStdString(orvel_app::url_scheme::escape_for_log(key));
}

QMessageBox* open_question() { return current().data(); }

bool ask(std::string_view key, std::function<void(Answer)> answered) {
  if (current()) return false;
  auto* box = new QMessageBox;
  current() = box;
  box->setObjectName("link-question");
  box->setAttribute(Qt::WA_DeleteOnClose);
  if (const AppState* app = state::app_state_if_any())
    box->setPalette(theme::dialog_palette(theme::palette_for(app->settings->general.theme)));
  box->setIcon(QMessageBox::Question);
  box->setWindowTitle(i18n::t("shot-link-ask-title"));
  box->setTextFormat(Qt::PlainText);
  box->setText(i18n::t_arg_shared("shot-link-ask-text", "what", what_text(key)));
  box->setInformativeText(i18n::t("shot-link-ask-detail"));
  QPushButton* once = box->addButton(i18n::t("shot-link-ask-allow-once"), QMessageBox::AcceptRole);
  QPushButton* always = box->addButton(i18n::t("shot-link-ask-allow-always"), QMessageBox::YesRole);
  QPushButton* deny = box->addButton(i18n::t("shot-link-ask-deny"), QMessageBox::RejectRole);
  once->setObjectName("link-allow-once");
  always->setObjectName("link-allow-always");
  deny->setObjectName("link-deny");
  // Return and Escape both refuse: a link never gets in by a key pressed
  // for something else.
  setup_question(box, deny, deny);
  auto reply = std::make_shared<std::function<void(Answer)>>(std::move(answered));
  QObject::connect(box, &QMessageBox::finished, box, [box, once, always, reply] {
    const QAbstractButton* chosen = box->clickedButton();
    const Answer a = chosen == once     ? Answer::AllowOnce
                     : chosen == always ? Answer::AllowAlways
                                        : Answer::Deny;
    current() = nullptr;
    if (*reply) std::exchange(*reply, nullptr)(a);
  });
  box->show();
  box->raise();
  box->activateWindow();
  return true;
}

}  // namespace orvel_ui::windows::link_question
