// Pictures of the screenshot pickers in their main states, light and dark,
// for people to look at (nothing compares them).
#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>

#include "support/gallery.hpp"
#include "ui/windows/shot_area_picker/shot_area_picker.hpp"
#include "ui/windows/shot_menu/shot_countdown.hpp"
#include "ui/windows/shot_takeover/shot_takeover.hpp"
#include "ui/windows/shot_window_picker/shot_window_picker.hpp"

namespace {

using namespace orvel_ui::windows;
namespace gallery = test_support::gallery;
using orvel_app::settings::ThemeMode;

class GalleryHost : public ShotPickerHost {
 public:
  orvel_app::settings::Settings& settings() override { return s; }
  void settings_changed() override {}
  void close_shot_pickers() override {}
  void run_selection(ShotPickMode, const orvel_capture::LiveSource&, std::optional<FrozenCrop>) override {}
  void open_shot_scroller(const PickRect&) override {}
  void start_timed_shot_target(uint32_t, std::optional<orvel_capture::LiveSource>,
                               std::optional<AfterCaptureAction>) override {}
  orvel_app::settings::Settings s;
};

// A desktop to pick from: a wallpaper gradient with two windows on it.
shot_area_picker::FrozenStill desktop(int w, int h) {
  QImage img(w, h, QImage::Format_RGB32);
  QPainter p(&img);
  QLinearGradient g(0, 0, w, h);
  g.setColorAt(0, QColor(0x2B, 0x5D, 0x8C));
  g.setColorAt(1, QColor(0xC0, 0x6C, 0x84));
  p.fillRect(img.rect(), g);
  p.fillRect(QRect(120, 110, 560, 380), QColor(0xF4, 0xF4, 0xF6));
  p.fillRect(QRect(120, 110, 560, 32), QColor(0xDB, 0xDB, 0xE1));
  p.fillRect(QRect(700, 300, 420, 360), QColor(0x1E, 0x1E, 0x24));
  p.setPen(QColor(0x30, 0xD1, 0x58));
  p.drawText(QRect(720, 330, 380, 300), Qt::AlignLeft | Qt::AlignTop, "$ make test\n100% tests passed");
  p.end();
  shot_area_picker::FrozenStill s;
  s.width = static_cast<uint32_t>(w);
  s.height = static_cast<uint32_t>(h);
  s.bgra.assign(img.constBits(), img.constBits() + static_cast<size_t>(w) * h * 4);
  return s;
}

void mouse(QWidget* w, QEvent::Type type, QPointF p, Qt::MouseButton b = Qt::LeftButton) {
  QMouseEvent e(type, p, w->mapToGlobal(p), type == QEvent::MouseMove ? Qt::NoButton : b,
                type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(b), Qt::NoModifier);
  QCoreApplication::sendEvent(w, &e);
}

const char* theme_name(ThemeMode t) { return t == ThemeMode::Light ? "light" : "dark"; }

class PickerGallery : public ::testing::TestWithParam<ThemeMode> {
 protected:
  static void SetUpTestSuite() { gallery::app(); }
  void SetUp() override {
    host_.s.general.theme = GetParam();
    host_.s.screenshot.picker_dwell_ms = 1000;
    host_.s.screenshot.fixed_size_presets = {{"a", "Banner", 1200, 400, {}, {}, {}, false},
                                             {"b", "Web", 1280, 720, {}, {}, {}, false}};
    host_.s.screenshot.default_fixed_size_preset_id = "a";
  }
  std::unique_ptr<ShotAreaPickerView> area() {
    ShotAreaPickerView::Options o;
    o.start_tasks = false;
    auto v = std::make_unique<ShotAreaPickerView>(host_, ShotPickMode::Capture, 0, std::nullopt, QPointF(0, 0), o);
    v->resize(1280, 800);
    v->set_frozen_still(desktop(1280, 800));
    return v;
  }
  std::string name(const char* state) { return std::string("shot-picker-") + state + "-" + theme_name(GetParam()); }
  GalleryHost host_;
};

TEST_P(PickerGallery, AreaPickerStates) {
  {
    auto v = area();
    mouse(v.get(), QEvent::MouseMove, {400, 300});
    EXPECT_TRUE(std::filesystem::file_size(gallery::save(*v, name("hover"))) > 0);
  }
  {
    auto v = area();
    mouse(v.get(), QEvent::MouseButtonPress, {260, 180});
    mouse(v.get(), QEvent::MouseMove, {820, 560}, Qt::NoButton);
    gallery::save(*v, name("drawing"));
    // The pointer rests: the pause menu opens at it.
    const auto t0 = std::chrono::steady_clock::now();
    v->poll_tick(false, t0);
    v->poll_tick(false, t0 + std::chrono::milliseconds(1100));
    ASSERT_NE(v->menu_page(), shot_dwell::MenuPage::Closed);
    gallery::save(*v, name("menu"));
    v->apply_dwell({shot_dwell::ActionCode::OpenDelayPage});
    gallery::save(*v, name("menu-delay"));
    v->apply_dwell({shot_dwell::ActionCode::BackToMain});
    v->apply_dwell({shot_dwell::ActionCode::OpenFixedPage});
    gallery::save(*v, name("menu-fixed"));
  }
  {
    auto v = area();
    v->set_box_from_capture_rect(300, 200, 480, 300);
    mouse(v.get(), QEvent::MouseMove, {500, 350}, Qt::NoButton);
    gallery::save(*v, name("fixed-box"));
  }
}

TEST_P(PickerGallery, WindowPickerCountdownAndPrompt) {
  ShotWindowPickerView w(host_, QPointF(0, 0), false);
  w.resize(1280, 800);
  orvel_capture::WindowInfo info;
  info.id = 42;
  info.x = 120;
  info.y = 110;
  info.width = 560;
  info.height = 380;
  w.set_windows({info});
  w.set_backdrop(desktop(1280, 800));
  w.track_pointer();  // no pointer here: nothing hovered, all dimmed
  gallery::save(w, name("window"));

  ShotCountdownView c(host_, 3, 0, std::nullopt, std::nullopt);
  c.resize(320, 40);
  gallery::save(c, name("countdown"));

  host_.permissions.input_monitoring = orvel_capture::PermissionStatus::Denied;
  ShotTakeoverView t(host_);
  gallery::save(t, name("takeover"));
}

INSTANTIATE_TEST_SUITE_P(Themes, PickerGallery, ::testing::Values(ThemeMode::Light, ThemeMode::Dark),
                         [](const auto& info) { return std::string(theme_name(info.param)); });

}  // namespace
