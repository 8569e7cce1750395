// The "Default" badge of the fixed-size presets in both languages and both
// themes, for people to look at under ${build}/gallery.
#include <gtest/gtest.h>

#include <QtGui/QFont>
#include <QtGui/QFontMetrics>
#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <memory>
#include <string>

#include "support/gallery.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/theme/palette.hpp"
#include "ui/view.hpp"
#include "ui/windows/shot_area_picker/picker_gallery_support.hpp"
#include "ui/windows/shot_area_picker/shot_area_picker.hpp"
#include "ui/windows/shot_fixed_size/fixed_size_editor.hpp"
#include "ui/windows/shot_fixed_size/preset_manager.hpp"
#include "ui/windows/shot_fixed_size/save_dialog.hpp"

namespace {

using namespace orvel_ui;
using namespace orvel_ui::windows::shot_fixed_size;
using orvel_ui::AppState;
namespace gallery = test_support::gallery;

TEST(FixedSizeGallery, DefaultBadgeInBothLanguagesAndThemes) {
  gallery::app();
  for (const char* locale : {"en-US", "zh-CN"}) {
    i18n::init(std::string(locale));
    for (bool dark : {false, true}) {
      const theme::ThemePalette pal = dark ? theme::ThemePalette::dark() : theme::ThemePalette::light();
      QWidget row;
      QPalette qp = row.palette();
      qp.setColor(QPalette::Window, theme::to_qcolor(pal.slot(0)));
      qp.setColor(QPalette::WindowText, theme::to_qcolor(pal.slot(8)));
      row.setPalette(qp);
      row.setAutoFillBackground(true);
      auto* layout = new QHBoxLayout(&row);
      layout->setContentsMargins(12, 10, 12, 10);
      layout->setSpacing(8);
      layout->addWidget(new QLabel(QStringLiteral("1920 × 1080"), &row));
      QWidget* badge = default_preset_badge(pal, &row);
      layout->addWidget(badge);
      layout->addStretch();
      row.resize(260, 40);

      const QImage img = gallery::render(row);
      // The badge is found by its element id and reads the catalogue's text.
      const auto found = element_rect_in(&row, u"fixed-default-badge");
      ASSERT_TRUE(found);
      EXPECT_EQ(found->height(), 18);
      QFont f;
      f.setPixelSize(10);
      f.setWeight(QFont::DemiBold);
      EXPECT_EQ(found->width(), QFontMetrics(f).horizontalAdvance(i18n::t("shot-fixed-default")) + 12);
      EXPECT_NE(i18n::t("shot-fixed-default"), QStringLiteral("shot-fixed-default"));

      // The accent tint (translucent) shows in the badge's left padding.
      const QColor at = img.pixelColor(found->left() + 2, found->center().y());
      EXPECT_NE(at.rgb(), theme::to_qcolor(pal.slot(0)).rgb());
      gallery::save(row, std::string("fixed-size-default-badge-") + locale + (dark ? "-dark" : "-light"),
                    true);
    }
  }
  i18n::init(std::string("en-US"));
}

using GalleryHost = picker_gallery::QuietHost;

// A desktop behind the picker: a gradient with a window on it.
orvel_ui::windows::shot_area_picker::FrozenStill desktop(int w, int h) {
  QImage img(w, h, QImage::Format_RGB32);
  QPainter p(&img);
  picker_gallery::paint_wallpaper(p, w, h);
  p.fillRect(QRect(120, 110, 560, 380), QColor(0xF4, 0xF4, 0xF6));
  p.end();
  return picker_gallery::frozen_still(img);
}

std::vector<FixedSizePreset> sample_presets() {
  return {{"fs-1", "Banner", 1200, 400, {}, {}, {}, false},
          {"fs-2", "Web 720p", 1280, 720, 40, 60, 3.0f, true},
          {"fs-3", "Square avatar", 512, 512, {}, {}, {}, true}};
}

struct Variant {
  const char* locale;
  orvel_app::settings::ThemeMode theme;
  std::string suffix() const {
    return std::string("-") + locale + (theme == orvel_app::settings::ThemeMode::Dark ? "-dark" : "-light");
  }
};

const Variant kVariants[] = {{"en-US", orvel_app::settings::ThemeMode::Light},
                             {"en-US", orvel_app::settings::ThemeMode::Dark},
                             {"zh-CN", orvel_app::settings::ThemeMode::Light},
                             {"zh-CN", orvel_app::settings::ThemeMode::Dark}};

std::unique_ptr<orvel_ui::windows::ShotAreaPickerView> picker(GalleryHost& host) {
  orvel_ui::windows::ShotAreaPickerView::Options o;
  o.start_tasks = false;
  auto v = std::make_unique<orvel_ui::windows::ShotAreaPickerView>(
      host, orvel_ui::windows::ShotPickMode::Capture, 0, std::nullopt, QPointF(0, 0), o);
  v->resize(1000, 640);
  v->set_frozen_still(desktop(1000, 640));
  return v;
}

TEST(FixedSizeGallery, PanelAndManagerOverlayInTheirStates) {
  gallery::app();
  for (const Variant& var : kVariants) {
    i18n::init(std::string(var.locale));
    GalleryHost host;
    host.s.general.theme = var.theme;
    host.s.screenshot.fixed_size_presets = sample_presets();
    host.s.screenshot.default_fixed_size_preset_id = "fs-2";
    auto v = picker(host);
    v->set_box_from_capture_rect(200, 150, 400, 260);
    v->load_fixed_preset("fs-2");
    ASSERT_NE(v->fixed_form(), nullptr);
    // A field being typed into, with its accent border.
    v->begin_fixed_field(FixedField::Width);
    v->fixed_form()->edit_text = "128";
    v->sync();
    ASSERT_TRUE(v->element_rect("shot-fixed-editor"));
    EXPECT_EQ(v->element_rect("shot-fixed-editor")->width(), 360);
    for (const char* id :
         {"fixed-ed-close", "fixed-pos-cb", "fixed-size-cb", "fixed-delay-cb", "fixed-aspect", "fixed-num-x",
          "fixed-num-y", "fixed-num-w", "fixed-num-h", "fixed-num-delay", "fixed-step-2-1", "fixed-step-2--1",
          "fixed-preset-btn", "fixed-cancel", "fixed-apply"}) {
      const auto r = v->element_rect(id);
      ASSERT_TRUE(r) << id;
      // Every control lies inside the sheet, whatever the language.
      EXPECT_TRUE(v->element_rect("shot-fixed-editor")->contains(*r)) << id << var.suffix();
    }
    gallery::save(*v, "fixed-size-panel" + var.suffix());

    // The presets list opens upwards over the sheet.
    v->fixed_form()->commit_field();
    v->fixed_form()->presets_open = true;
    v->sync();
    const auto drop = v->element_rect("fixed-preset-drop");
    const auto button = v->element_rect("fixed-preset-btn");
    ASSERT_TRUE(drop && button);
    EXPECT_EQ(drop->left(), button->left());
    EXPECT_EQ(drop->bottom() + 1, button->bottom() + 1 - 36);
    EXPECT_TRUE(v->element_rect("fixed-pre-0") && v->element_rect("fixed-pre-save") &&
                v->element_rect("fixed-pre-manage"));
    gallery::save(*v, "fixed-size-panel-presets" + var.suffix());

    // Switched off: dimmed fields without steppers.
    v->fixed_form()->presets_open = false;
    v->fixed_form()->use_size = false;
    v->fixed_form()->use_delay = false;
    v->sync();
    EXPECT_FALSE(v->element_rect("fixed-step-2-1"));
    gallery::save(*v, "fixed-size-panel-off" + var.suffix());

    v->open_fixed_manager();
    ASSERT_TRUE(v->element_rect("shot-fixed-mgr"));
    EXPECT_TRUE(v->element_rect("fs-ov-none-def"));
    EXPECT_FALSE(v->element_rect("fs-ov-def-fs-2")) << "the default row shows its badge";
    EXPECT_TRUE(v->element_rect("fs-ov-def-fs-1") && v->element_rect("fs-ov-del-fs-3"));
    gallery::save(*v, "fixed-size-manager-overlay" + var.suffix());
  }
  i18n::init(std::string("en-US"));
}

TEST(FixedSizeGallery, SaveDialogAndManagerWindow) {
  gallery::app();
  for (const Variant& var : kVariants) {
    i18n::init(std::string(var.locale));
    GalleryHost host;
    host.s.general.theme = var.theme;
    FixedSizePreset p{"fs-9", "", 640, 480, {}, {}, {}, false};
    {
      FixedSizeSaveNameView dialog(host, p);
      dialog.resize(380, 188);
      dialog.sync();
      EXPECT_EQ(dialog.name_text(), i18n::t("shot-fixed-untitled").toStdString());
      gallery::save(dialog, "fixed-size-save-dialog" + var.suffix());
      // Blank: Save dims and Return shows the message.
      dialog.replace_name_range(ime::Utf16Range{0, ime::utf16_length(dialog.name_text())}, "   ", false);
      dialog.save();
      EXPECT_TRUE(dialog.name_error());
      gallery::save(dialog, "fixed-size-save-dialog-empty" + var.suffix());
    }
    orvel_app::settings::Settings s;
    s.general.theme = var.theme;
    s.screenshot.fixed_size_presets = sample_presets();
    s.screenshot.default_fixed_size_preset_id = "fs-1";
    AppState state(s, nullptr);
    i18n::init(std::string(var.locale));  // the state set the language of its settings
    FixedSizePresetManagerView manager(state);
    manager.resize(420, 330);
    manager.sync();
    gallery::save(manager, "fixed-size-manager-window" + var.suffix());
  }
  i18n::init(std::string("en-US"));
}

}  // namespace
