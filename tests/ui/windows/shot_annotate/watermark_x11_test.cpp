// The watermark tab on a real X server with openbox: text typed into its
// field through XTest shows in the exported PNG where the position chips put
// it, the invisible kind is read back from the exported PNG's pixels, a
// slider released outside its track commits what it shows, and leaving the
// tab ends the edit.
#include <gtest/gtest.h>

#include <QtCore/QProcess>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QScrollArea>

#include "app/annotate/text_edit.hpp"
#include "app/annotate/watermark.hpp"
#include "app/document/shot_transform.hpp"
#include "ui/windows/shot_annotate/editor_x11_fixture.hpp"
#include "ui/windows/shot_annotate/export_dialog.hpp"
#include "ui/windows/shot_annotate/side_panel.hpp"

namespace {

using namespace orvel_ui::windows;
using namespace orvel_app::annotate;
using orvel_app::WatermarkAnchor;
using picker_test::wait_for;
using namespace editor_test;
namespace fs = std::filesystem;

constexpr uint8_t kGrey = 40;

// The box around the pixels that differ from the grey shot.
QRect changed_box(const QImage& img, int* count) {
  QRect box;
  *count = 0;
  for (int y = 0; y < img.height(); ++y) {
    const QRgb* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
    for (int x = 0; x < img.width(); ++x) {
      const QRgb c = line[x];
      if (std::abs(qRed(c) - kGrey) > 8 || std::abs(qGreen(c) - kGrey) > 8 ||
          std::abs(qBlue(c) - kGrey) > 8) {
        box |= QRect(x, y, 1, 1);
        ++*count;
      }
    }
  }
  return box;
}

class WatermarkX11 : public editor_test::EditorX11Fixture {
 protected:
  ShotAnnotateView* open_on_tab() {
    ShotAnnotateView* v = open_placed(grey_shot(600, 400, kGrey));
    if (!v) return nullptr;
    auto& m = v->model();
    if (!click_until(centre_of(v, u"props-tab3"), [&] { return m.props_tab == PropsTab::Watermark; }))
      return nullptr;
    if (!wait_for([&] { return shown(v, u"shot-watermark-field"); })) return nullptr;
    return v;
  }

  // Clicks into the field, types, and ends the edit with Return.
  bool type_into_field(ShotAnnotateView* v, const QString& text) {
    auto& m = v->model();
    if (!click_until(centre_of(v, u"shot-watermark-field"), [&] { return m.watermark_editing; }))
      return false;
    if (!type_text(text)) return false;
    if (!wait_for([&] { return m.look.watermark && m.look.watermark->text == text.toStdString(); }))
      return false;
    picker_test::tap("Return");
    picker_test::sync_server();
    return wait_for([&] { return !m.watermark_editing; });
  }

  QImage export_png(ShotAnnotateView* v, const std::string& name) {
    const fs::path path = folder_.path() / name;
    shot_annotate::export_to_path(*v, path, orvel_app::settings::ShotExportFormat::Png);
    if (!wait_for([&] { return !v->model().output_busy && fs::exists(path); })) return {};
    return QImage(QString::fromStdString(path.string())).convertToFormat(QImage::Format_ARGB32);
  }

  void drag_slider(ShotAnnotateView* v, QStringView id, float from, QPoint release) {
    const auto r = element_rect_in(v, id);
    ASSERT_TRUE(r);
    const QPoint p = v->mapToGlobal(QPoint(r->left() + static_cast<int>(from * r->width()), r->center().y()));
    picker_test::move_pointer(p.x(), p.y());
    QTest::qWait(30);
    picker_test::press_button(1, true);
    picker_test::sync_server();
    QTest::qWait(40);
    picker_test::move_pointer((p.x() + release.x()) / 2, (p.y() + release.y()) / 2);
    picker_test::sync_server();
    QTest::qWait(40);
    picker_test::move_pointer(release.x(), release.y());
    picker_test::sync_server();
    QTest::qWait(40);
    picker_test::press_button(1, false);
    picker_test::sync_server();
  }
};

TEST_F(WatermarkX11, TypedTextShowsInTheExportedPngWhereThePositionChipsPutIt) {
  ShotAnnotateView* v = open_on_tab();
  ASSERT_NE(v, nullptr);
  auto& m = v->model();
  EXPECT_FALSE(m.look.watermark);
  ASSERT_TRUE(type_into_field(v, "Draft 42"));
  // Creating it and starting the edit are two entries; typing adds none.
  EXPECT_EQ(m.undo_stack.size(), 2u);

  // Opacity to the full: dragged past the right end of its track.
  const auto track = element_rect_in(v, u"shot-wm-slider0");
  ASSERT_TRUE(track);
  drag_slider(v, u"shot-wm-slider0", 0.5f, v->mapToGlobal(QPoint(track->right() + 30, track->center().y())));
  ASSERT_TRUE(wait_for([&] { return !m.watermark_drag && m.look.watermark->opacity == 1.0f; }));
  EXPECT_EQ(m.undo_stack.size(), 3u);

  struct Case {
    const char16_t* chip;
    WatermarkAnchor anchor;
    bool right;
    bool bottom;
  };
  const Case cases[] = {{u"shot-wm-4", WatermarkAnchor::BottomRight, true, true},
                        {u"shot-wm-1", WatermarkAnchor::TopLeft, false, false},
                        {u"shot-wm-2", WatermarkAnchor::TopRight, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(QString::fromUtf16(c.chip).toStdString());
    ASSERT_TRUE(click_until(centre_of(v, c.chip), [&] { return m.look.watermark->anchor == c.anchor; }));
    const QImage img = export_png(v, "wm.png");
    ASSERT_FALSE(img.isNull());
    ASSERT_EQ(img.size(), QSize(600, 400));
    int count = 0;
    const QRect box = changed_box(img, &count);
    EXPECT_GT(count, 100);
    // The text sits in its corner's half on both axes.
    if (c.right) {
      EXPECT_GT(box.left(), 300);
    } else {
      EXPECT_LT(box.right(), 300);
    }
    if (c.bottom) {
      EXPECT_GT(box.top(), 200);
    } else {
      EXPECT_LT(box.bottom(), 200);
    }
  }

  // The settings remember the last watermark.
  ASSERT_TRUE(state_->settings->screenshot.annotate_style_memory.watermark);
  EXPECT_EQ(state_->settings->screenshot.annotate_style_memory.watermark->text, "Draft 42");
  EXPECT_EQ(state_->settings->screenshot.annotate_style_memory.watermark->anchor, WatermarkAnchor::TopRight);
}

TEST_F(WatermarkX11, ASwatchAndAFontFromTheMenuRestyleTheExportedText) {
  ShotAnnotateView* v = open_on_tab();
  ASSERT_NE(v, nullptr);
  auto& m = v->model();
  ASSERT_TRUE(type_into_field(v, "Draft 42"));
  ASSERT_TRUE(click_until(centre_of(v, u"shot-wm-4"),
                          [&] { return m.look.watermark->anchor == WatermarkAnchor::BottomRight; }));
  // Pixels where the text shows, and where it shows red.
  const auto count = [](const QImage& img, bool red) {
    int n = 0;
    for (int y = 0; y < img.height(); ++y) {
      for (int x = 0; x < img.width(); ++x) {
        const QRgb c = img.pixel(x, y);
        const bool text = std::abs(qRed(c) - kGrey) > 8 || std::abs(qGreen(c) - kGrey) > 8;
        if (text && (!red || qRed(c) - qGreen(c) > 20)) ++n;
      }
    }
    return n;
  };
  const QImage white = export_png(v, "white.png");
  ASSERT_FALSE(white.isNull());
  ASSERT_GT(count(white, false), 100);
  EXPECT_EQ(count(white, true), 0);

  size_t undo = m.undo_stack.size();
  auto scroll_to = [&](QStringView id) {
    QWidget* w = orvel_ui::find_element(v, id);
    if (auto* area = v->findChild<QScrollArea*>("shot-props-scroll"); w && area && area->isAncestorOf(w)) {
      area->ensureWidgetVisible(w, 10, 40);
      QTest::qWait(50);
    }
    return centre_of(v, id);
  };
  ASSERT_TRUE(
      click_until(scroll_to(u"shot-wm-color-#EF4444"), [&] { return m.look.watermark->color == "#EF4444"; }));
  EXPECT_EQ(m.undo_stack.size(), undo + 1);
  const QImage red = export_png(v, "red.png");
  ASSERT_FALSE(red.isNull());
  EXPECT_GT(count(red, true), 100);
  EXPECT_EQ(state_->settings->screenshot.annotate_style_memory.watermark->color, "#EF4444");

  // The font menu lists the families; a serif face changes the drawn text.
  undo = m.undo_stack.size();
  ASSERT_TRUE(click_until(scroll_to(u"shot-wm-font"), [&] { return m.open_menu == kMenuFont; }));
  QWidget* list = nullptr;
  ASSERT_TRUE(
      wait_for([&] { return (list = v->findChild<QWidget*>("shot-wm-font-menu")) && list->isVisible(); }));
  QWidget* serif = nullptr;
  for (QWidget* row : list->findChildren<QWidget*>()) {
    if (row->objectName().startsWith("shot-font-") && row->objectName().endsWith("-DejaVu Serif"))
      serif = row;
  }
  ASSERT_NE(serif, nullptr);
  list->findChild<QScrollArea*>()->ensureWidgetVisible(serif, 0, 0);
  QTest::qWait(50);
  ASSERT_TRUE(click_until(serif->mapToGlobal(serif->rect().center()),
                          [&] { return m.look.watermark->font == "DejaVu Serif"; }));
  EXPECT_EQ(m.open_menu, kMenuNone);
  EXPECT_EQ(m.undo_stack.size(), undo + 1);
  ASSERT_TRUE(wait_for([&] { return list->isHidden(); }));
  const QImage serifed = export_png(v, "serif.png");
  ASSERT_FALSE(serifed.isNull());
  EXPECT_GT(count(serifed, true), 100);
  EXPECT_NE(serifed, red) << "the face changed the glyphs";
}

TEST_F(WatermarkX11, TheInvisibleMarkIsReadBackFromTheExportedPng) {
  ShotAnnotateView* v = open_on_tab();
  ASSERT_NE(v, nullptr);
  auto& m = v->model();
  ASSERT_TRUE(type_into_field(v, "owner-7"));
  ASSERT_TRUE(click_until(centre_of(v, u"shot-wm-dig"), [&] { return m.look.watermark->digital; }));
  // The badge says it is embedded; the look controls are gone.
  ASSERT_TRUE(wait_for([&] { return shown(v, u"shot-wm-digital-chip"); }));
  EXPECT_FALSE(shown(v, u"shot-wm-slider0"));
  EXPECT_FALSE(shown(v, u"shot-wm-1"));

  const QImage img = export_png(v, "hidden.png");
  ASSERT_FALSE(img.isNull());
  const auto text = orvel_app::shot_watermark::read_lsb_watermark(
      std::span<const uint8_t>(img.constBits(), static_cast<size_t>(img.sizeInBytes())),
      static_cast<uint32_t>(img.width()), static_cast<uint32_t>(img.height()));
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "owner-7");
  // Nothing shows: no pixel moves by more than its lowest bit.
  int count = 0;
  changed_box(img, &count);
  EXPECT_EQ(count, 0);
}

TEST_F(WatermarkX11, LeavingTheTabEndsTheEditWithTheTextTrimmed) {
  ShotAnnotateView* v = open_on_tab();
  ASSERT_NE(v, nullptr);
  auto& m = v->model();
  ASSERT_TRUE(click_until(centre_of(v, u"shot-watermark-field"), [&] { return m.watermark_editing; }));
  ASSERT_TRUE(type_text("  memo  "));
  ASSERT_TRUE(wait_for([&] { return m.look.watermark && m.look.watermark->text == "  memo  "; }));
  ASSERT_TRUE(click_until(centre_of(v, u"props-tab1"), [&] { return m.props_tab == PropsTab::Annotate; }));
  EXPECT_FALSE(m.watermark_editing);
  EXPECT_EQ(m.look.watermark->text, "memo");

  // Choosing a tool ends it too.
  ASSERT_TRUE(click_until(centre_of(v, u"props-tab3"), [&] { return m.props_tab == PropsTab::Watermark; }));
  ASSERT_TRUE(click_until(centre_of(v, u"shot-watermark-field"), [&] { return m.watermark_editing; }));
  ASSERT_TRUE(type_text(" 2 "));
  ASSERT_TRUE(wait_for([&] { return m.look.watermark->text.find(" 2 ") != std::string::npos; }));
  ASSERT_TRUE(click_until(centre_of(v, u"shot-tool-arrow"), [&] { return !m.watermark_editing; }));
  EXPECT_EQ(m.look.watermark->text.back(), '2');
}

TEST_F(WatermarkX11, PastedTextBecomesOneLineOfAtMost80Characters) {
  ShotAnnotateView* v = open_on_tab();
  ASSERT_NE(v, nullptr);
  auto& m = v->model();
  ASSERT_TRUE(put_on_clipboard("line one\r\nline two\tend"));
  ASSERT_TRUE(click_until(centre_of(v, u"shot-watermark-field"), [&] { return m.watermark_editing; }));
  chord("v");
  ASSERT_TRUE(
      wait_for([&] { return m.look.watermark && m.look.watermark->text == "line one  line two end"; }));
  // Past 80 characters nothing more goes in; copy takes the selection back.
  ASSERT_TRUE(put_on_clipboard(QByteArray(100, 'x')));
  chord("a");
  chord("v");
  ASSERT_TRUE(wait_for([&] { return m.look.watermark->text == std::string(80, 'x'); }));
  chord("v");
  QTest::qWait(300);
  EXPECT_EQ(m.look.watermark->text, std::string(80, 'x'));
  // The chords stayed in the field: no layer was pasted, nothing copied out.
  EXPECT_TRUE(m.doc.layers().empty());
  EXPECT_TRUE(m.watermark_editing);
}

}  // namespace
