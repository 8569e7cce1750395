#include "ui/windows/link_question/link_question.hpp"

#include <xcb/xcb.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QGuiApplication>
#include <QtGui/QKeyEvent>
#include <QtGui/QWindow>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "app/url_scheme/url_scheme.hpp"
#include "ui/dlog.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/native/question_box.hpp"
#include "ui/native/x11.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/theme/palette.hpp"

namespace orvel_ui::windows::link_question {

namespace url = orvel_app::url_scheme;
namespace x11 = orvel_ui::native::x11;

namespace {

QPointer<QMessageBox>& current() {
  static QPointer<QMessageBox> box;
  return box;
}

// An answer's label as it stands: an "&" in a translation is a character,
// never a mnemonic that a letter typed for another window would press.
void set_plain_label(QAbstractButton* button, const QString& text) {
  QString label = text;
  label.remove(QLatin1Char('&'));
  button->setText(label);
  button->setShortcut(QKeySequence());
}

// Keeps keys and clicks meant for something else from answering: none
// reaches the question for its first second on the screen (a key already on
// its way, a click aimed at what was there before); afterwards Return
// presses "Don't allow" whichever answer holds the focus.
class Deafness : public QObject {
 public:
  Deafness(QMessageBox* box, QAbstractButton* deny) : QObject(box), box_(box), deny_(deny) {
    deaf_.setSingleShot(true);
    deaf_.setInterval(kDeafMilliseconds);
    box_->setProperty("answerable", false);
    QObject::connect(&deaf_, &QTimer::timeout, this, [this] {
      box_->setProperty("answerable", true);
      dlog::log("link question: takes answers");
    });
    QCoreApplication::instance()->installEventFilter(this);
  }
  bool deaf() const { return deaf_.isActive() || !box_->property("answerable").toBool(); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::Show:
        if (watched == box_) deafen();
        return false;
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
      case QEvent::ShortcutOverride:
      case QEvent::Shortcut:
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
        break;
      default:
        return false;
    }
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget == nullptr || widget->window() != box_) return false;
    if (deaf()) {
      // Taken as the question's own, so no shortcut elsewhere sees it.
      event->accept();
      return true;
    }
    if (event->type() == QEvent::KeyPress) {
      const auto* key = static_cast<QKeyEvent*>(event);
      if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
        deny_->click();
        return true;
      }
    }
    return false;
  }

 private:
  void deafen() {
    box_->setProperty("answerable", false);
    deaf_.start();
  }

  QMessageBox* box_;
  QAbstractButton* deny_;
  QTimer deaf_;
};

// Whose the X window `id` is, by it and its ancestors below the root.
enum class Owner { Ours, Another, Gone };
Owner owner_of(xcb_connection_t* c, xcb_window_t id, const std::set<xcb_window_t>& ours) {
  const xcb_window_t root = x11::root();
  for (int depth = 0; id != XCB_NONE && id != root && depth < 64; ++depth) {
    if (ours.contains(id)) return Owner::Ours;
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, id), nullptr);
    // A window closed a moment ago (the window manager may still name it
    // active) takes no keys from anyone.
    if (tree == nullptr) return depth == 0 ? Owner::Gone : Owner::Another;
    id = tree->parent;
    std::free(tree);
  }
  return Owner::Another;
}

std::optional<xcb_window_t> window_property(xcb_connection_t* c, xcb_window_t on, std::string_view name) {
  auto* r =
      xcb_get_property_reply(c, xcb_get_property(c, 0, on, x11::atom(name), XCB_ATOM_WINDOW, 0, 1), nullptr);
  std::optional<xcb_window_t> out;
  if (r != nullptr && r->format == 32 && xcb_get_property_value_length(r) >= 4)
    out = *static_cast<const xcb_window_t*>(xcb_get_property_value(r));
  std::free(r);
  return out;
}

// Whether a window of another program holds the keyboard now: the window
// manager's active window when one runs, else the server's input focus.
// Asked of the server, not of Qt: Qt may still count one of our windows as
// active after the keyboard went elsewhere.
bool another_program_has_the_keyboard() {
  xcb_connection_t* c = x11::connection();
  if (c == nullptr) return QGuiApplication::focusWindow() == nullptr;
  const xcb_window_t root = x11::root();
  xcb_window_t holder = XCB_NONE;
  if (window_property(c, root, "_NET_SUPPORTING_WM_CHECK").value_or(XCB_NONE) != XCB_NONE) {
    holder = window_property(c, root, "_NET_ACTIVE_WINDOW").value_or(XCB_NONE);
  } else if (auto* f = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)) {
    holder = f->focus;
    std::free(f);
  }
  if (holder == XCB_NONE || holder == XCB_INPUT_FOCUS_POINTER_ROOT || holder == root) return false;
  std::set<xcb_window_t> ours;
  for (QWindow* w : QGuiApplication::allWindows())
    if (w->handle() != nullptr) ours.insert(static_cast<xcb_window_t>(w->winId()));
  return owner_of(c, holder, ours) == Owner::Another;
}

}  // namespace

QString what_text(std::string_view key) {
  const auto parts = url::split_permission_key(key);
  const url::CommandRow* row = url::command_row(parts.word);
  if (row == nullptr || row->outside == url::FromOutside::OnlyShows)
    return QString::fromStdString(url::escape_for_log(key));
  if (parts.word == "capture-text") {
    if (parts.action.empty()) return i18n::t(row->what);
    if (parts.action == "file") return i18n::t(std::string(row->what) + "-file");
    return QString::fromStdString(url::escape_for_log(key));
  }
  const QString what = i18n::t(row->what);
  if (parts.action.empty()) return what;
  for (std::string_view action : {"copy", "save", "annotate", "pin"}) {
    if (parts.action == action)
      return i18n::t_arg_shared("shot-link-then-" + std::string(action), "what", what);
  }
  return QString::fromStdString(url::escape_for_log(key));
}

QStringList unasked_texts() {
  QStringList out;
  for (const url::CommandRow& row : url::kCommands) {
    QString text;
    if (row.outside == url::FromOutside::OnlyShows) text = i18n::t(row.what);
    if (row.outside == url::FromOutside::ShowsUnlessPlaced) text = i18n::t(row.unplaced);
    // Two commands that show one window are one line.
    if (!text.isEmpty() && !out.contains(text)) out << text;
  }
  return out;
}

QMessageBox* open_question() { return current().data(); }

bool answerable() {
  const QMessageBox* box = current().data();
  return box != nullptr && box->property("answerable").toBool();
}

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
  QPushButton* once = box->addButton(QString(), QMessageBox::AcceptRole);
  QPushButton* always = box->addButton(QString(), QMessageBox::YesRole);
  QPushButton* deny = box->addButton(QString(), QMessageBox::RejectRole);
  set_plain_label(once, i18n::t("shot-link-ask-allow-once"));
  set_plain_label(always, i18n::t("shot-link-ask-allow-always"));
  set_plain_label(deny, i18n::t("shot-link-ask-deny"));
  once->setObjectName("link-allow-once");
  always->setObjectName("link-allow-always");
  deny->setObjectName("link-deny");
  // Return and Escape both refuse: a link never gets in by a key pressed
  // for something else.
  setup_question(box, deny, deny);
  new Deafness(box, deny);
  auto reply = std::make_shared<std::function<void(Answer)>>(std::move(answered));
  QObject::connect(box, &QMessageBox::finished, box, [box, once, always, reply] {
    const QAbstractButton* chosen = box->clickedButton();
    const Answer a = chosen == once     ? Answer::AllowOnce
                     : chosen == always ? Answer::AllowAlways
                                        : Answer::Deny;
    current() = nullptr;
    if (*reply) std::exchange(*reply, nullptr)(a);
  });
  // Above every window, so it is seen; but the keyboard stays where the
  // user is typing unless it is with Glimara or with nobody.
  box->setWindowFlag(Qt::WindowStaysOnTopHint, true);
  // A message box is modal by default, and the platform activates a modal
  // window as it shows: this one blocks nothing and activates only when
  // asked to below.
  box->setWindowModality(Qt::NonModal);
  const bool keep_away = another_program_has_the_keyboard();
  box->setAttribute(Qt::WA_ShowWithoutActivating, keep_away);
  dlog::log(keep_away ? "link question: shown without the keyboard" : "link question: shown");
  box->show();
  box->raise();
  if (!keep_away) box->activateWindow();
  return true;
}

}  // namespace orvel_ui::windows::link_question
