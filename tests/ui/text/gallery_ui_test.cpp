// Pictures of the text field and the selectable label in both languages, for
// people to look at under ${build}/gallery.
#include <gtest/gtest.h>

#include <QtWidgets/QVBoxLayout>
#include <memory>

#include "support/gallery.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/text/input_line.hpp"
#include "ui/text/selectable.hpp"

namespace {

using namespace orvel_ui;
namespace gallery = test_support::gallery;
namespace i18n = orvel_ui::i18n;

TEST(TextGallery, FieldsAndLabelsInBothLanguages) {
  gallery::app();
  for (const char* locale : {"en-US", "zh-CN"}) {
    i18n::init(std::string(locale));
    for (bool dark : {false, true}) {
      QWidget panel;
      QPalette pal = panel.palette();
      pal.setColor(QPalette::Window, dark ? QColor(0x1E, 0x1E, 0x24) : QColor(0xF7, 0xF7, 0xF9));
      pal.setColor(QPalette::WindowText, dark ? QColor(0xEE, 0xEE, 0xF2) : QColor(0x22, 0x22, 0x28));
      panel.setPalette(pal);
      panel.setAutoFillBackground(true);
      auto* layout = new QVBoxLayout(&panel);
      layout->setContentsMargins(16, 12, 16, 12);
      layout->setSpacing(10);
      const InputColors colors = dark ? InputColors::dark() : InputColors::light();

      // A label with part of it selected.
      auto* label = new selectable::SelectableText(i18n::t("perm-intro-x11"), &panel);
      layout->addWidget(label);
      // A field with a selection, a focused field with the caret, an inactive one.
      TextFieldHost selected_host, caret_host, idle_host;
      const std::string name = i18n::t("menu-new-project").toStdString();
      auto* selected = widgets::input_line(&selected_host, name, true, 0, 3, colors, &panel);
      auto* caret = widgets::input_line(&caret_host, name + " 2", true, 4, 4, colors, &panel);
      auto* idle = widgets::input_line(&idle_host, i18n::t("common-rename"), false, 0, 0, colors, &panel);
      for (auto* w : {selected, caret, idle}) layout->addWidget(w);
      panel.resize(360, 10);
      panel.resize(360,
                   panel.heightForWidth(360) > 0 ? panel.heightForWidth(360) : panel.sizeHint().height());
      layout->activate();
      // Select the label's first words as a drag would.
      selectable::clear_label_selection();
      const std::string text = label->text();
      QMouseEvent press(QEvent::MouseButtonPress, QPointF(1, 5), label->mapToGlobal(QPointF(1, 5)),
                        Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
      QCoreApplication::sendEvent(label, &press);
      const QPointF to = *label->block().position(text.find(' ', 10)) + QPointF(0, 5);
      QMouseEvent drag(QEvent::MouseMove, to, label->mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                       Qt::NoModifier);
      QCoreApplication::sendEvent(label, &drag);
      ASSERT_TRUE(selectable::selected_label().has_value());

      const auto path =
          gallery::save(panel, std::string("text-fields-") + locale + (dark ? "-dark" : "-light"), true);
      EXPECT_TRUE(std::filesystem::exists(path));
      selectable::clear_label_selection();
    }
  }
  i18n::init(std::string("en-US"));
}

}  // namespace
