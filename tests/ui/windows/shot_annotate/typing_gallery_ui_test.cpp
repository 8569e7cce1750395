// Pictures of typing in the editor, in English and Chinese: a text layer in
// the middle of a composition, the step section with a label being typed,
// and the font menu open; with the checks their layout fixes.
#include <gtest/gtest.h>

#include <QtCore/QThreadPool>
#include <QtGui/QInputMethodEvent>
#include <QtTest/QTest>
#include <algorithm>

#include "app/annotate/layer_create.hpp"
#include "app/annotate/text_edit.hpp"
#include "support/gallery.hpp"
#include "support/sandbox.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/windows/shot_annotate/canvas.hpp"
#include "ui/windows/shot_annotate/editor_ui_fixture.hpp"
#include "ui/windows/shot_annotate/font_menu.hpp"
#include "ui/windows/shot_annotate/shot_annotate.hpp"
#include "ui/windows/shot_annotate/side_panel.hpp"
#include "ui/windows/shot_annotate/text_editing.hpp"

namespace {

using namespace orvel_ui;
using namespace orvel_ui::windows;
using namespace orvel_app::annotate;
using editor_test::banded_shot;
using editor_test::SizedEditor;
namespace gallery = test_support::gallery;

class TypingGallery : public editor_test::EditorUiFixture {
 protected:
  TypingGallery() : EditorUiFixture("gallery-typing") {}
  static bool settle(ShotAnnotateView& v) {
    return QTest::qWaitFor(
        [&] {
          QCoreApplication::processEvents();
          const auto& m = v.model();
          return m.display_image && !m.compose_dirty && !m.compose_running;
        },
        20000);
  }
};

TEST_F(TypingGallery, TextCompositionStepSectionAndFontMenu) {
  in_each_locale([&](const std::string& suffix) {
    // A text layer in the middle of a composition.
    {
      SizedEditor v(state_.get(), banded_shot(1600, 900));
      ASSERT_TRUE(settle(v));
      EditorModel& m = v.model();
      TextLayerStyle st;
      st.image_w = 1600;
      st.image_h = 900;
      st.text_size = 24;
      size_t layer = 0;
      m.edit(kDirtyCanvas, [&] {
        layer = add_text_layer(m.doc, "#EF4444", st, {0.5f, 0.3f}, {0.5f, 0.3f}, 1600, 900, 14.0f,
                               shot_annotate::editor_text_measure());
      });
      v.begin_text_edit(layer);
      QInputMethodEvent commit(QString(), {});
      commit.setCommitString(QString::fromUtf8("Typed straight onto the shot, 中文 "));
      QCoreApplication::sendEvent(&v, &commit);
      QInputMethodEvent compose(QString::fromUtf8("zhongwen"), {});
      QCoreApplication::sendEvent(&v, &compose);
      ASSERT_TRUE(m.text_edit && m.text_edit->marked);
      ASSERT_TRUE(settle(v));
      v.sync();
      gallery::save(v, "shot-annotate-text-composing" + suffix);
      const auto& painter = v.canvas().text_painter();
      EXPECT_GT(painter.rasters(), 0u);
      // The box lies right of the layer's press and inside the canvas.
      EXPECT_GT(painter.box_rect().width(), 40);
      EXPECT_LE(painter.box_rect().right(), v.canvas().width());
      EXPECT_TRUE(painter.box_rect().contains(painter.caret_rect().center()));
      // Red text on a light picture, blended onto the picture's own pixels:
      // no glyph edge comes out dark, whatever the frame's fraction.
      const QImage shown = v.canvas().grab().toImage();
      const QRect box = painter.box_rect().toAlignedRect() & shown.rect();
      int dark = 0;
      for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x) {
          const QRgb c = shown.pixel(x, y);
          dark += std::max({qRed(c), qGreen(c), qBlue(c)}) < 120;
        }
      EXPECT_EQ(dark, 0) << "frame " << v.model().image_view_rect()->w << "x"
                         << v.model().image_view_rect()->h;
    }

    // The step section with a label being typed, and the font menu.
    {
      SizedEditor v(state_.get(), banded_shot(1600, 900), 2);
      ASSERT_TRUE(settle(v));
      EditorModel& m = v.model();
      m.edit(kDirtyCanvas, [&] {
        StepLayerStyle step;
        add_step_layer(m.doc, "#22C55E", orvel_app::OverlayArrowHead::Open, step, {0.3f, 0.3f}, {0.3f, 0.3f},
                       1600, 900, 4);
      });
      v.choose_tool(AnnotateTool::Step);
      m.selected_layer = 0;
      begin_step_label_edit(m, false, shot_annotate::editor_text_measure());
      shot_annotate::replace_step_label_text(m, std::nullopt, "Intro 2");
      m.mark(kDirtyAll);
      m.notify();
      ASSERT_TRUE(settle(v));
      v.sync();
      gallery::save(v, "shot-annotate-step-section" + suffix);
      for (const char* id :
           {"shot-step-dd-in", "shot-step-fill", "chip-step-num-dec", "shot-step-label", "chip-step-num-inc",
            "chip-shot-size-s", "chip-shot-size-m", "chip-shot-size-l", "chip-shot-step-format-decimal",
            "chip-shot-step-format-upper-alpha", "chip-shot-step-format-lower-alpha",
            "chip-shot-step-format-upper-roman", "chip-shot-step-format-lower-roman", "chip-step-start-dec",
            "chip-step-start-inc"}) {
        QWidget* w = find_element(&v, QString::fromLatin1(id));
        ASSERT_NE(w, nullptr) << id;
        EXPECT_FALSE(w->isHidden()) << id;
      }
      EXPECT_EQ(find_element(&v, u"shot-step-label")->height(), 28);
      EXPECT_EQ(find_element(&v, u"chip-shot-size-m")->height(), 24);
      EXPECT_GE(find_element(&v, u"shot-step-label")->width(), 52);
      // The M chip shows the default size as chosen.
      EXPECT_TRUE(static_cast<shot_annotate::EditorButton*>(find_element(&v, u"chip-shot-size-m"))->active());

      // The shape menu open.
      m.open_menu = kMenuStepStyle;
      m.mark(kDirtyPanels);
      m.notify();
      v.sync();
      ASSERT_NE(find_element(&v, u"shot-step-shape-Square"), nullptr);
      gallery::save(v, "shot-annotate-step-shape-menu" + suffix);
      m.open_menu = kMenuNone;

      // Nothing selected under the step tool: no Number row.
      commit_step_label_edit(m);
      m.selected_layer.reset();
      m.mark(kDirtyAll);
      m.notify();
      v.sync();
      EXPECT_TRUE(find_element(&v, u"shot-step-label")->isHidden());
      EXPECT_FALSE(find_element(&v, u"chip-shot-size-s")->isHidden());

      // The font menu as the panel places it, open.
      auto& column = v.side_panel().content(shot_annotate::SidePanel::Content::Props);
      shot_annotate::FontMenu& menu = shot_annotate::text_font_menu(column, v);
      menu.setGeometry(shot_annotate::PanelColumn::kPad, column.next_y(), 200, 30);
      menu.show();
      menu.toggle();
      v.sync();
      ASSERT_TRUE(menu.is_open());
      ASSERT_NE(menu.panel(), nullptr);
      EXPECT_EQ(menu.panel()->height(), 7 * 28 + 8);
      EXPECT_NE(find_element(&v, u"shot-font-0-"), nullptr);
      gallery::save(v, "shot-annotate-font-menu" + suffix);
    }
  });
}

}  // namespace
