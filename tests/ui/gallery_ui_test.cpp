// The gallery: every view in its main states, written as pictures under
// ${build}/gallery for people to look at (nothing compares them). Each UI
// area adds its views here.
#include <gtest/gtest.h>

#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>
#include <filesystem>
#include <memory>
#include <string>
#include <tuple>

#include "icons/kind.hpp"
#include "support/gallery.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/native/window_options.hpp"
#include "ui/widgets/brand.hpp"
#include "ui/widgets/chips.hpp"
#include "ui/widgets/icon.hpp"
#include "ui/widgets/tooltips.hpp"

namespace {

using namespace orvel_ui;
namespace gallery = test_support::gallery;

class Gallery : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { gallery::app(); }
};

std::unique_ptr<QWidget> sample_content(const QString& text) {
  auto content = std::make_unique<QWidget>();
  auto* layout = new QVBoxLayout(content.get());
  layout->setContentsMargins(16, 12, 16, 12);
  layout->addWidget(new QLabel(text));
  return content;
}

TEST_F(Gallery, WindowBackgrounds) {
  const std::pair<WindowBackground, const char*> backgrounds[] = {
      {WindowBackground::Opaque, "window-opaque"},
      {WindowBackground::Blurred, "window-blurred"},
  };
  for (const auto& [background, name] : backgrounds) {
    WindowOptions o;
    o.title = name;
    o.title_bar = false;
    o.kind = WindowKind::PopUp;
    o.background = background;
    o.bounds = QRect(0, 0, 240, 64);
    o.show = false;
    QWidget* view = open_window(sample_content(name), o);
    const auto path = gallery::save(*view->window(), name, true);
    EXPECT_TRUE(std::filesystem::file_size(path) > 0);
    delete view->window();
  }
}

// Every icon of the set at 24 px with its number, light on dark and dark on
// light, and the drawn glyphs at 16, 32 and 64 px.
TEST_F(Gallery, IconSheet) {
  using orvel_icons::kind::Icon;
  constexpr int kColumns = 12;
  constexpr int kCell = 56;
  const int rows = (orvel_icons::kind::kIconCount + kColumns - 1) / kColumns;
  for (const auto& [name, background, foreground] :
       {std::tuple{"icons-dark", QColor(32, 33, 38), QColor(236, 236, 240)},
        std::tuple{"icons-light", QColor(250, 250, 252), QColor(30, 30, 36)}}) {
    QImage sheet(kColumns * kCell, rows * kCell, QImage::Format_ARGB32_Premultiplied);
    sheet.fill(background);
    QPainter p(&sheet);
    p.setPen(foreground);
    QFont font = p.font();
    font.setPixelSize(9);
    p.setFont(font);
    for (int i = 0; i < orvel_icons::kind::kIconCount; ++i) {
      const QRectF cell((i % kColumns) * kCell, (i / kColumns) * kCell, kCell, kCell);
      orvel_ui::widgets::paint_icon(p, QRectF(cell.x() + 16, cell.y() + 8, 24, 24), static_cast<Icon>(i),
                                    foreground);
      p.drawText(cell.adjusted(0, 36, 0, 0), Qt::AlignHCenter | Qt::AlignTop, QString::number(i));
    }
    p.end();
    EXPECT_TRUE(std::filesystem::file_size(gallery::save_image(sheet, name)) > 0);
  }

  QImage glyphs(5 * 80, 3 * 80, QImage::Format_ARGB32_Premultiplied);
  glyphs.fill(QColor(250, 250, 252));
  QPainter p(&glyphs);
  const Icon drawn[] = {Icon::SplitBefore, Icon::SplitAt, Icon::SplitAfter, Icon::ResizeHorizontal,
                        Icon::Blur};
  const int sizes[] = {16, 32, 64};
  for (int c = 0; c < 5; ++c)
    for (int r = 0; r < 3; ++r)
      orvel_ui::widgets::paint_icon(p, QRectF(c * 80 + 8, r * 80 + 8, sizes[r], sizes[r]), drawn[c],
                                    QColor(30, 30, 36));
  p.end();
  gallery::save_image(glyphs, "glyphs");
}

TEST_F(Gallery, Logo) {
  for (int side : {64, 32, 22}) {
    std::unique_ptr<QWidget> logo(orvel_ui::brand::logo(side));
    gallery::save(*logo, "logo-" + std::to_string(side), true);
  }
}

// Chip stacks as the capture bar builds them, a dropdown chevron, and the
// tooltips in both palettes and both languages.
TEST_F(Gallery, ChipsAndTooltips) {
  using orvel_icons::kind::Icon;
  using namespace orvel_ui::widgets;
  namespace i18n = orvel_ui::i18n;
  for (const char* locale : {"en-US", "zh-CN"}) {
    i18n::init(std::string(locale));
    for (const auto& [name, palette] : {std::pair{"dark", orvel_ui::theme::ThemePalette::dark()},
                                        std::pair{"light", orvel_ui::theme::ThemePalette::light()}}) {
      const std::string suffix = std::string(name) + "-" + locale;
      const QColor text = orvel_ui::theme::to_qcolor(palette.text_primary);
      QWidget row;
      row.setAutoFillBackground(true);
      QPalette qp = row.palette();
      qp.setColor(QPalette::Window, orvel_ui::theme::to_qcolor(palette.window_bg));
      row.setPalette(qp);
      auto* layout = new QHBoxLayout(&row);
      layout->setContentsMargins(12, 10, 12, 10);
      layout->setSpacing(6);
      layout->addWidget(
          chip_label_stack(Icon::Monitor, i18n::t("settings-mb-icon-display"), text, 56, 20, 10));
      layout->addWidget(chip_label_stack(Icon::AppWindow, i18n::t("common-window"), text, 56, 20, 10));
      layout->addWidget(chip_label_stack(Icon::Crop, i18n::t("common-area"), text, 56, 20, 10));
      layout->addWidget(
          chip_label_stack(Icon::Microphone, i18n::t("editor-mic-system-audio"), text, 56, 20, 10));
      layout->addWidget(chevron_slot(text));
      gallery::save(row, "chips-" + suffix, true);

      std::unique_ptr<ChipTip> plain(
          chip_hover_tip_keys(i18n::t("home-start-record-hint"), std::nullopt, palette));
      gallery::save(*plain, "tooltip-chip-" + suffix, true);
      std::unique_ptr<ChipTip> keyed(
          chip_hover_tip_keys(i18n::t("shot-menu-area"), shortcut_glyphs("shift-cmd-4"), palette));
      gallery::save(*keyed, "tooltip-chip-keys-" + suffix, true);
      std::unique_ptr<orvel_ui::windows::shot_annotate::ShotTip> shot(
          orvel_ui::windows::shot_annotate::ShotTip::view(i18n::t("editor-broll-howto"), palette));
      gallery::save(*shot, "tooltip-shot-" + suffix, true);
    }
  }
  i18n::init(std::string("en-US"));
}

}  // namespace
