// Switching the language of the running application: the locale is stored
// and published, the shell's steps run in order with the requested text, and
// every window hears of it and re-reads its texts.
#include <gtest/gtest.h>

#include <QtCore/QEvent>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>
#include <memory>
#include <string>
#include <vector>

#include "support/gallery.hpp"
#include "ui/i18n/manager.hpp"

namespace {

namespace i18n = orvel_ui::i18n;

// A view that shows one message and re-reads it on a language change, as
// views do.
class TitleLabel : public QLabel {
 public:
  explicit TitleLabel(QWidget* parent) : QLabel(parent) { setText(i18n::t("menu-quit")); }
  int changes = 0;

 protected:
  void changeEvent(QEvent* event) override {
    if (event->type() == QEvent::LanguageChange) {
      ++changes;
      setText(i18n::t("menu-quit"));
    }
    QLabel::changeEvent(event);
  }
};

TEST(I18nApply, SwitchesTheRunningApplication) {
  test_support::gallery::app();
  i18n::init(std::string("en-US"));
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* inner = new QWidget(&window);
  layout->addWidget(inner);
  auto* title = new TitleLabel(inner);  // two levels down: the event reaches children
  window.show();
  ASSERT_EQ(title->text(), QString("Quit"));

  std::vector<std::string> order;
  auto observer = i18n::observe_locale(
      [&](const i18n::LocaleGlobal& g) { order.push_back("publish " + g.locale.to_string()); });
  auto step = i18n::on_apply([&](const std::optional<std::string>& requested) {
    // The shell's steps already see the new locale.
    order.push_back("step " + requested.value_or("system") + " " + i18n::current_locale().to_string());
  });

  i18n::apply(std::string("zh-CN"));
  EXPECT_EQ(title->text(), QString::fromUtf8("退出"));
  EXPECT_EQ(title->changes, 1);
  EXPECT_EQ(i18n::requested_locale(), "zh-CN");
  EXPECT_EQ(i18n::locale_global(), (i18n::LocaleGlobal{std::string("zh-CN"), i18n::zh_cn()}));

  i18n::apply(std::string("en-US"));
  EXPECT_EQ(title->text(), QString("Quit"));
  EXPECT_EQ(order, (std::vector<std::string>{"publish zh-CN", "step zh-CN zh-CN", "publish en-US",
                                             "step en-US en-US"}));
  i18n::remove_hook(observer);
  i18n::remove_hook(step);
  i18n::apply(std::string("en-US"));
  EXPECT_EQ(order.size(), 4u);
  EXPECT_EQ(title->changes, 3);
}

}  // namespace
