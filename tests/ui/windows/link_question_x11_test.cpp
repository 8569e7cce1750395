// The question a link from outside meets, on a desktop at 1x in English and
// at 2x in Chinese: whole on the screen with every answer and line in
// sight, holding the keyboard, answered by Tab, Space and Escape alone; and
// an "Always allow" listed on the Advanced page of Settings and revoked
// there by keys, after which the link asks again; and no key or click meant
// for something else answers it.
#include <gtest/gtest.h>

#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMessageBox>
#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/settings/settings.hpp"
#include "app/url_scheme/url_scheme.hpp"
#include "core/files.hpp"
#include "ui/native/x11.hpp"
#include "ui/windows/flows/url_commands.hpp"
#include "ui/windows/link_question/link_question.hpp"
#include "ui/windows/scaled_app_fixture.hpp"
#include "ui/windows/settings/settings_view.hpp"
#include "ui/windows/settings/settings_widgets.hpp"
#include "ui/windows/shot_toast/shot_toast.hpp"

namespace {

using orvel_ui::WindowGroup;
using orvel_ui::WindowSlot;

namespace s = orvel_app::settings;
using namespace orvel_ui::windows;
using picker_test::wait_for;
using Origin = url_commands::LinkOrigin;

struct Desk {
  int dpi;
  double ratio;
  const char* locale;
};

class LinkQuestionX11 : public scaled_test::ScaledAppTest<Desk> {
 protected:
  LinkQuestionX11() : ScaledAppTest("link-question") {}
  void SetUp() override {
    start_scaled_app(1280, 800, GetParam().dpi);
    orvel_ui::i18n::apply(std::string(GetParam().locale));
    app_->settings.change_unwritten([](s::Settings& st) { st.general.locale = GetParam().locale; });
  }
  void TearDown() override {
    ScaledAppTest::TearDown();
    orvel_ui::i18n::apply(std::string("en-US"));
  }

  static void key(const char* keys) { ASSERT_TRUE(test_support::run_quiet({"xdotool", "key", keys})); }
  static QWidget* step(const char* keys) {
    QWidget* before = QApplication::focusWidget();
    key(keys);
    wait_for([&] { return QApplication::focusWidget() != before; }, std::chrono::seconds(10));
    return QApplication::focusWidget();
  }
  static bool active(QWidget* window) {
    const auto id = orvel_ui::native::x11::window_of(window);
    return id && picker_test::active_window() == *id;
  }
  // The question is up, has the keyboard and takes answers (its first
  // second has passed).
  QMessageBox* wait_for_question() {
    QMessageBox* box = nullptr;
    EXPECT_TRUE(wait_for([&] {
      box = link_question::open_question();
      return box && box->isVisible() && active(box) && link_question::answerable();
    }));
    return box;
  }
  static std::vector<std::string> stored_allowed() {
    auto text = orvel_core::files::read_all(s::settings_file());
    if (!text) return {};
    return s::parse_settings(*text).value_or(s::Settings{}).advanced.allowed_link_commands;
  }
};

TEST_P(LinkQuestionX11, TheQuestionIsWholeAndAnsweredByKeysAlone) {
  ASSERT_NEAR(qApp->devicePixelRatio(), GetParam().ratio, 0.01);
  url_commands::handle(*app_, "glimara://capture-area?action=copy", Origin::Outside);
  QMessageBox* box = wait_for_question();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->windowTitle(), orvel_ui::i18n::t("shot-link-ask-title"));
  EXPECT_TRUE(box->text().contains(link_question::what_text("capture-area:copy")))
      << box->text().toStdString();
  // Whole: on the screen, every answer and every line of text inside it.
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  // Its frame is known once the window manager has framed and placed it.
  wait_for([&] { return screen.contains(box->frameGeometry()); }, std::chrono::seconds(10));
  EXPECT_TRUE(screen.contains(box->frameGeometry()))
      << "the question leaves the screen: " << box->frameGeometry().x() << "," << box->frameGeometry().y()
      << " " << box->frameGeometry().width() << "x" << box->frameGeometry().height();
  const auto buttons = box->findChildren<QAbstractButton*>();
  ASSERT_EQ(buttons.size(), 3);
  for (QAbstractButton* b : buttons) {
    const QRect in_box(b->mapTo(box, QPoint(0, 0)), b->size());
    EXPECT_TRUE(b->isVisible() && box->rect().contains(in_box)) << b->text().toStdString();
    EXPECT_GE(b->width(), b->sizeHint().width()) << "the answer's label is cut: " << b->text().toStdString();
  }
  for (QLabel* l : box->findChildren<QLabel*>()) {
    if (!l->isVisible() || l->text().isEmpty()) continue;
    const QRect in_box(l->mapTo(box, QPoint(0, 0)), l->size());
    EXPECT_TRUE(box->rect().contains(in_box)) << l->text().toStdString();
    const int needed = l->wordWrap() ? l->heightForWidth(l->width()) : l->sizeHint().height();
    EXPECT_GE(l->height(), needed) << "lines are cut: " << l->text().toStdString();
  }
  // "Don't allow" has the keyboard; Tab goes round the three answers.
  auto* deny = box->findChild<QAbstractButton*>("link-deny");
  auto* once = box->findChild<QAbstractButton*>("link-allow-once");
  ASSERT_TRUE(deny && once);
  // The keyboard arrives once the window manager activates the question.
  wait_for([&] { return QApplication::focusWidget() == deny; }, std::chrono::seconds(10));
  EXPECT_EQ(QApplication::focusWidget(), deny);
  std::vector<QWidget*> seen{deny};
  for (int i = 0; i < 3; ++i) seen.push_back(step("Tab"));
  EXPECT_EQ(seen.back(), deny) << "Tab leaves the answers";
  EXPECT_EQ(std::set<QWidget*>(seen.begin(), seen.end()).size(), 3u);

  // Escape refuses: nothing opens, and the toast says what was refused.
  key("Escape");
  ASSERT_TRUE(wait_for([&] { return link_question::open_question() == nullptr; }));
  ASSERT_TRUE(wait_for([&] {
    auto* t = current_shot_toast();
    return t && t->message() == orvel_ui::i18n::t_arg_shared("shot-link-denied", "what",
                                                             link_question::what_text("capture-area:copy"));
  }));
  EXPECT_TRUE(app_->registry.list(WindowGroup::ShotAreaPickers).empty());

  // Asked again; Tab to "Allow once" and Space run it: the area picker opens.
  url_commands::handle(*app_, "glimara://capture-area?action=copy", Origin::Outside);
  box = wait_for_question();
  ASSERT_NE(box, nullptr);
  once = box->findChild<QAbstractButton*>("link-allow-once");
  QWidget* at = QApplication::focusWidget();
  for (int i = 0; i < 3 && at != once; ++i) at = step("Tab");
  ASSERT_EQ(at, once);
  key("space");
  ASSERT_TRUE(wait_for([&] { return !app_->registry.list(WindowGroup::ShotAreaPickers).empty(); }))
      << "allowed once, the picker opens";
  EXPECT_TRUE(stored_allowed().empty());
}

TEST_P(LinkQuestionX11, AnAlwaysAllowedKindIsRevokedInSettingsAndAsksAgain) {
  app_->settings.change([](s::Settings& st) {
    st.advanced.allowed_link_commands = {"record-window", "capture-area:copy"};
  });
  // Allowed: it runs without a question.
  url_commands::handle(*app_, "glimara://capture-area?action=copy", Origin::Outside);
  ASSERT_TRUE(wait_for([&] { return !app_->registry.list(WindowGroup::ShotAreaPickers).empty(); }));
  EXPECT_EQ(link_question::open_question(), nullptr);
  // The user leaves the picker.
  key("Escape");
  ASSERT_TRUE(wait_for([&] { return app_->registry.list(WindowGroup::ShotAreaPickers).empty(); }));

  url_commands::handle(*app_, "glimara://open-settings?tab=advanced");
  settings_window::SettingsView* v = nullptr;
  ASSERT_TRUE(wait_for([&] {
    v = settings_window::settings_view_of(app_->registry.registered(WindowSlot::Settings));
    return v && v->window()->isVisible() && active(v->window());
  }));
  // Beside them, what links may always do: the command table's harmless
  // rows, in this language, and none of the rows that ask.
  auto* unasked = v->findChild<QLabel*>("unasked-links");
  ASSERT_NE(unasked, nullptr);
  const QString listed = unasked->text();
  for (const orvel_app::url_scheme::CommandRow& row : orvel_app::url_scheme::kCommands) {
    SCOPED_TRACE(std::string(row.word));
    const QString what = orvel_ui::i18n::t(row.what);
    EXPECT_NE(what, QString::fromUtf8(row.what.data(), qsizetype(row.what.size()))) << "no words for it";
    switch (row.outside) {
      case orvel_app::url_scheme::FromOutside::Asks:
        EXPECT_FALSE(listed.contains(what)) << listed.toStdString();
        EXPECT_EQ(link_question::what_text(row.word), what);
        break;
      case orvel_app::url_scheme::FromOutside::OnlyShows:
        EXPECT_TRUE(listed.contains(what)) << listed.toStdString();
        break;
      case orvel_app::url_scheme::FromOutside::ShowsUnlessPlaced:
        EXPECT_TRUE(listed.contains(orvel_ui::i18n::t(row.unplaced))) << listed.toStdString();
        EXPECT_EQ(link_question::what_text(row.word), what);
        break;
    }
  }
  auto* revoke = v->findChild<QWidget*>("revoke-link-capture-area:copy");
  ASSERT_NE(revoke, nullptr) << "the allowed kind is listed";
  ASSERT_NE(v->findChild<QWidget*>("revoke-link-record-window"), nullptr);
  QWidget* at = nullptr;
  for (int i = 0; i < 80 && at != revoke; ++i) at = step("Tab");
  ASSERT_EQ(at, revoke) << "Tab never reached the Revoke button";
  key("space");
  ASSERT_TRUE(wait_for([&] { return stored_allowed() == std::vector<std::string>{"record-window"}; }));
  ASSERT_TRUE(wait_for([&] { return v->findChild<QWidget*>("revoke-link-capture-area:copy") == nullptr; }));

  url_commands::handle(*app_, "glimara://capture-area?action=copy", Origin::Outside);
  EXPECT_NE(wait_for_question(), nullptr) << "revoked, the kind asks again";
  EXPECT_TRUE(app_->registry.list(WindowGroup::ShotAreaPickers).empty());
}

// Keys and clicks meant for something else never answer: none counts in
// the question's first second, a letter is no answer (no mnemonics, in
// either language), and Return refuses whichever answer holds the focus.
TEST_P(LinkQuestionX11, KeysAndClicksMeantForSomethingElseNeverAnswer) {
  std::optional<link_question::Answer> got;
  ASSERT_TRUE(link_question::ask("capture-fullscreen:copy", [&](link_question::Answer a) { got = a; }));
  QMessageBox* box = link_question::open_question();
  ASSERT_NE(box, nullptr);
  auto* once = box->findChild<QAbstractButton*>("link-allow-once");
  auto* always = box->findChild<QAbstractButton*>("link-allow-always");
  auto* deny = box->findChild<QAbstractButton*>("link-deny");
  ASSERT_TRUE(once && always && deny);
  for (QAbstractButton* b : {once, always, deny}) {
    EXPECT_FALSE(b->text().contains('&')) << b->text().toStdString();
    EXPECT_TRUE(b->shortcut().isEmpty()) << b->text().toStdString();
  }
  ASSERT_TRUE(wait_for([&] { return box->isVisible(); }));

  // Its first second: sent while it is known not to take answers yet (the
  // events are delivered before the UI thread looks at its timers again).
  ASSERT_FALSE(link_question::answerable());
  QTest::mouseClick(once, Qt::LeftButton, {}, once->rect().center());
  QTest::mouseClick(always, Qt::LeftButton, {}, always->rect().center());
  for (int key : {Qt::Key_A, Qt::Key_W, Qt::Key_Space, Qt::Key_Return, Qt::Key_Escape}) {
    once->setFocus();
    QTest::keyClick(once, static_cast<Qt::Key>(key));
  }
  QCoreApplication::processEvents();
  EXPECT_EQ(link_question::open_question(), box) << "answered in its first second";
  EXPECT_FALSE(got.has_value());

  // Afterwards a letter still answers nothing: the letters of the answers,
  // typed to the box and to each answer.
  ASSERT_TRUE(wait_for([] { return link_question::answerable(); }));
  for (QWidget* to : std::initializer_list<QWidget*>{box, once, always, deny}) {
    for (const char* letters : {"a", "w", "d", "awaywell"}) QTest::keyClicks(to, letters);
    QTest::keyClick(to, Qt::Key_A, Qt::AltModifier);
    QTest::keyClick(to, Qt::Key_W, Qt::AltModifier);
  }
  QCoreApplication::processEvents();
  ASSERT_EQ(link_question::open_question(), box) << "a letter answered";
  EXPECT_FALSE(got.has_value());

  // Return with "Allow once" in focus refuses.
  once->setFocus();
  QTest::keyClick(once, Qt::Key_Return);
  ASSERT_TRUE(wait_for([&] { return got.has_value(); }));
  EXPECT_EQ(*got, link_question::Answer::Deny);
  EXPECT_EQ(link_question::open_question(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Desks, LinkQuestionX11,
                         ::testing::Values(Desk{96, 1.0, "en-US"}, Desk{192, 2.0, "zh-CN"}),
                         [](const auto& info) {
                           return info.param.dpi == 96 ? "SingleEnglish" : "DoubleChinese";
                         });

}  // namespace
