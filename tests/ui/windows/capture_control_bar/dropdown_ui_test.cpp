// The bar's drop-down panels on the offscreen platform: their sizes, the
// system-audio, clean-desktop and camera choices, the home lists with real
// recordings and screenshots on disk, previews, Escape, and files dropped
// on the bar.
#include <gtest/gtest.h>
#include <zip.h>

#include <QtCore/QDateTime>
#include <QtCore/QLocale>
#include <QtCore/QMimeData>
#include <QtCore/QUrl>
#include <QtGui/QDropEvent>
#include <QtGui/QImage>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QLabel>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <numeric>

#include "app/annotate/layer_create.hpp"
#include "app/document/shot_package.hpp"
#include "app/settings/settings.hpp"
#include "bar_support.hpp"
#include "capture/v4l2/library.hpp"
#include "support/hostile_pictures.hpp"
#include "ui/widgets/time_label.hpp"
#include "ui/windows/capture_control_bar/bar_chip.hpp"
#include "ui/windows/capture_control_bar/capture_control_bar.hpp"
#include "ui/windows/capture_control_bar/dropdown.hpp"
#include "ui/windows/capture_control_bar/dropdown_rows.hpp"
#include "ui/windows/capture_control_bar/image_load.hpp"
#include "ui/windows/capture_control_bar/windows.hpp"

namespace {

using namespace bar_test;
namespace fs = std::filesystem;
namespace i18n = orvel_ui::i18n;
using ccb::BarDropdownKind;
using ccb::BarDropdownView;
using ccb::MenuRow;
using orvel_app::settings::SystemAudioMode;
using orvel_ui::AppState;

MenuRow* row(QWidget* root, const QString& id) { return root->findChild<MenuRow*>(id); }

TEST(BarDropdownSize, PerKindAndList) {
  using K = BarDropdownKind;
  struct Case {
    ccb::DropdownSizeInput in;
    QSizeF size;
  };
  const Case cases[] = {
      {{K::Camera, true, false, std::nullopt, false}, {300, 152}},
      {{K::Camera, true, false, 0, false}, {300, 124}},
      {{K::Camera, true, false, 2, false}, {300, 152}},
      {{K::SystemAudio, true, false, std::nullopt, false}, {320, 140}},
      {{K::SystemAudio, true, true, std::nullopt, false}, {574, 140}},
      {{K::IosDevices, true, false, 0, false}, {300, 108}},
      {{K::CleanDesktop, true, false, std::nullopt, false}, {320, 208}},
      {{K::Home, false, false, std::nullopt, false}, {280, 248}},
      {{K::Home, false, false, 3, false}, {280, 176}},
      {{K::Home, false, false, 0, false}, {280, 104}},
      {{K::Home, true, false, std::nullopt, false}, {300, 408}},
      {{K::Home, true, false, 1, false}, {300, 136}},
      {{K::Home, true, false, 1, true}, {578, 208}},
      {{K::Home, true, false, std::nullopt, true}, {578, 408}},
      {{K::Ocr, true, false, std::nullopt, false}, {240, 84}},
  };
  for (const auto& c : cases) EXPECT_EQ(ccb::dropdown_content_size(c.in), c.size) << int(c.in.kind);
}

TEST(BarTimeLabel, RelativeAndShortDate) {
  test_support::gallery::app();
  const int64_t now = 1'800'000'000;
  const std::pair<int64_t, QString> cases[] = {
      {now + 100, "Just now"},        {now - 59, "Just now"},         {now - 60, "1 minute ago"},
      {now - 3599, "59 minutes ago"}, {now - 3600, "1 hour ago"},     {now - 86400, "Yesterday"},
      {now - 172800, "2 days ago"},   {now - 1209599, "13 days ago"},
  };
  for (const auto& [t, text] : cases) EXPECT_EQ(orvel_ui::widgets::relative_time_label(t, now), text) << t;
  // From 14 days on: the local short date, never a raw number.
  QDate d = QDateTime::fromSecsSinceEpoch(now - 1209600).date();
  QString en = orvel_ui::widgets::relative_time_label(now - 1209600, now);
  EXPECT_EQ(en, QLocale(QLocale::English, QLocale::UnitedStates).toString(d, "MMM d, yyyy"));
  i18n::apply(std::string("zh-CN"));
  QString zh = orvel_ui::widgets::relative_time_label(now - 1209600, now);
  i18n::apply(std::string("en-US"));
  EXPECT_EQ(zh, QStringLiteral("%1年%2月%3日").arg(d.year()).arg(d.month()).arg(d.day()));
}

// A PNG whose header claims `w` x `h` pixels (the data is a stub).
void write_png_header(const fs::path& path, uint32_t w, uint32_t h) {
  auto be = [](uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; };
  std::string chunk = "IHDR" + be(w) + be(h) + std::string("\x08\x06\x00\x00\x00", 5);
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : chunk) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  crc ^= 0xFFFFFFFFu;
  std::ofstream f(path, std::ios::binary);
  f << std::string("\x89PNG\r\n\x1a\n", 8) << be(13) << chunk << be(crc);
}

void write_png(const fs::path& path, int w, int h, QColor c = Qt::darkCyan) {
  QImage img(w, h, QImage::Format_ARGB32);
  img.fill(c);
  QPainter(&img).fillRect(0, 0, w / 2, h / 2, Qt::white);
  ASSERT_TRUE(img.save(QString::fromStdString(path.string())));
}

TEST(BarImages, HeaderCheckedAndScaled) {
  test_support::gallery::app();
  test_support::TempDir dir("bar-images");
  write_png(dir / "a.png", 1440, 900);
  auto thumb = ccb::load_shot_thumbnail(dir / "a.png", QSize(96, 60));
  ASSERT_TRUE(thumb);
  EXPECT_EQ(thumb->size(), QSize(96, 60));
  write_png_header(dir / "huge.png", 100000, 100000);
  EXPECT_FALSE(ccb::load_shot_thumbnail(dir / "huge.png", QSize(96, 60)));
  using orvel_app::opening::Route;
  EXPECT_FALSE(ccb::open_dropped_file(Route::Drop, dir / "huge.png", 0));
  std::ofstream(dir / "broken.png") << "not a picture";
  EXPECT_FALSE(ccb::open_dropped_file(Route::Drop, dir / "broken.png", 0));
  EXPECT_FALSE(ccb::load_shot_thumbnail(dir / "missing.png", QSize(96, 60)));
}

// A recent shot that is a package of some 130 KB describing a 16384 x 8192
// base (half a gigabyte decoded): its thumbnail is its base decoded
// reduced, and making it never holds the whole picture.
TEST(BarImages, AHugePackagesThumbnailIsMadeReduced) {
  test_support::gallery::app();
  test_support::TempDir dir("bar-huge");
  const fs::path huge = dir / "huge.snip";
  {
    int error = 0;
    zip_t* z = zip_open(huge.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(z, nullptr);
    const std::string project = R"({"meta": {"canvas": {"width": 0, "height": 0}},
                                    "background": {"src": "background.png"}})";
    const std::string base = hostile::flat_png(16384, 8192);
    zip_file_add(z, "project.json", zip_source_buffer(z, project.data(), project.size(), 0), 0);
    zip_file_add(z, "background.png", zip_source_buffer(z, base.data(), base.size(), 0), 0);
    ASSERT_EQ(zip_close(z), 0);
  }
  const auto peak_kib = [] {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1L;
  };
  const long before = peak_kib();
  const auto thumb = ccb::load_shot_thumbnail(huge, QSize(96, 60));
  ASSERT_TRUE(thumb);
  EXPECT_EQ(thumb->size(), QSize(96, 48));
  EXPECT_EQ(thumb->pixelColor(48, 24), QColor(0x80, 0x80, 0x80));
  EXPECT_LT(peak_kib() - before, 64 * 1024)
      << "the thumbnail raised the peak by " << (peak_kib() - before) / 1024 << " MiB";
}

class BarDropdown : public ::testing::Test {
 protected:
  std::unique_ptr<AppState> make(std::function<void(orvel_app::settings::Settings&)> edit = {}) {
    auto s = home.settings();
    if (edit) edit(s);
    auto st = home.state(std::move(s));
    st->permissions.screen_recording = orvel_capture::PermissionStatus::Granted;
    return st;
  }
  BarDropdownView* open(AppState& st, BarDropdownKind kind, bool screenshot = true) {
    st.bar.mode = screenshot ? ccb::CaptureBarMode::Screenshot : ccb::CaptureBarMode::Record;
    st.bar.dropdown = kind;
    auto* v = ccb::open_bar_dropdown(st, kind, QRect(100, 100, 300, 200));
    settle();
    return v;
  }
  void TearDown() override {
    settle();
    orvel_ui::state::set_app_state(nullptr);
  }
  std::string saved_settings() {
    std::ifstream f(orvel_app::settings::settings_file());
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  Home home;
  Flows flows;
};

TEST_F(BarDropdown, SystemAudioChoices) {
  auto st = make();
  auto* v = open(*st, BarDropdownKind::SystemAudio);
  ASSERT_NE(v, nullptr);
  ASSERT_TRUE(wait_for([&] { return v->applications().has_value(); }));  // the real listing first
  v->set_applications({{"firefox", "Firefox"}, {"paplay", "paplay"}});
  EXPECT_TRUE(row(v, "sys-off")->checked);
  EXPECT_EQ(v->window()->size(), QSize(320, 140));
  EXPECT_EQ(orvel_ui::find_element(v, u"sys-audio-flyout"), nullptr);
  click(row(v, "sys-app"));
  settle();
  EXPECT_EQ(st->settings->recording.sys_audio_mode, SystemAudioMode::App);
  EXPECT_EQ(st->bar.dropdown, BarDropdownKind::SystemAudio) << "stays open";
  EXPECT_EQ(v->window()->size(), QSize(574, 140));
  ASSERT_NE(orvel_ui::find_element(v, u"sys-audio-flyout"), nullptr);
  ASSERT_NE(row(v, "app-paplay"), nullptr);
  QPointer<QWidget> win = v->window();
  click(row(v, "app-paplay"));
  settle();
  EXPECT_EQ(st->settings->recording.sys_audio_app, std::optional<std::string>("paplay"));
  EXPECT_TRUE(st->settings->recording.sys_audio);
  EXPECT_EQ(st->bar.dropdown, BarDropdownKind::None);
  EXPECT_FALSE(win);
  EXPECT_NE(saved_settings().find("\"paplay\""), std::string::npos);
  // Off from a new panel.
  v = open(*st, BarDropdownKind::SystemAudio);
  ASSERT_TRUE(wait_for([&] { return v->applications().has_value(); }));
  v->set_applications({});
  EXPECT_NE(v->findChild<QLabel*>("dropdown-caption"), nullptr);
  click(row(v, "sys-off"));
  settle();
  EXPECT_EQ(st->settings->recording.sys_audio_mode, SystemAudioMode::Off);
  EXPECT_FALSE(st->settings->recording.sys_audio);
}

TEST_F(BarDropdown, CleanDesktopFlagsFlipAndSave) {
  // A desktop with panels to hide: every switch there flips and is saved.
  test_support::EnvGuard desktop{"XDG_CURRENT_DESKTOP"};
  test_support::set_env("XDG_CURRENT_DESKTOP", "XFCE");
  auto st = make();
  auto* v = open(*st, BarDropdownKind::CleanDesktop);
  for (const char* id : {"clean-desk", "clean-dock", "clean-menubar", "clean-apps"}) {
    ASSERT_NE(row(v, id), nullptr) << id;
    EXPECT_FALSE(row(v, id)->checked) << id;
    EXPECT_TRUE(row(v, id)->isEnabled()) << id;
  }
  EXPECT_EQ(orvel_ui::find_element(v, u"clean-panels-why"), nullptr);
  // No desktop here has menu-bar items of their own: Settings shows no such
  // switch, and neither does the menu.
  EXPECT_EQ(row(v, "clean-sys-icons"), nullptr);
  click(row(v, "clean-dock"));
  settle();
  EXPECT_TRUE(st->settings->recording.hide_dock);
  EXPECT_NE(saved_settings().find("\"hide_dock\": true"), std::string::npos);
  EXPECT_TRUE(row(v, "clean-dock")->checked);
  click(row(v, "clean-dock"));
  click(row(v, "clean-apps"));
  settle();
  EXPECT_FALSE(st->settings->recording.hide_dock);
  EXPECT_TRUE(st->settings->recording.hide_other_apps);
  EXPECT_EQ(st->bar.dropdown, BarDropdownKind::CleanDesktop) << "stays open";
}

// Where the desktop has no panels the clean-up can hide (openbox), the Dock
// and menu-bar switches are dimmed and say why, as in Settings, in both
// languages; a click changes nothing, and what was saved stays.
TEST_F(BarDropdown, CleanDesktopSwitchesThisDesktopCannotHonourAreDimmedWithTheReason) {
  test_support::EnvGuard desktop{"XDG_CURRENT_DESKTOP"};
  test_support::set_env("XDG_CURRENT_DESKTOP", "openbox");
  for (const char* language : {"en-US", "zh-CN"}) {
    SCOPED_TRACE(language);
    orvel_ui::i18n::init(language);
    // Saved on another desktop.
    auto st = make([](orvel_app::settings::Settings& s) { s.recording.hide_menu_bar = true; });
    auto* v = open(*st, BarDropdownKind::CleanDesktop);
    for (const char* id : {"clean-dock", "clean-menubar"}) {
      ASSERT_NE(row(v, id), nullptr) << id;
      // Drawn faded: BarWindows reads their pixels from the screen.
      EXPECT_FALSE(row(v, id)->isEnabled()) << id;
    }
    EXPECT_TRUE(row(v, "clean-menubar")->checked) << "shown as saved";
    auto* why = qobject_cast<QLabel*>(orvel_ui::find_element(v, u"clean-panels-why"));
    ASSERT_NE(why, nullptr);
    EXPECT_EQ(why->text(), orvel_ui::i18n::t("settings-hide-panels-no-effect"));
    click(row(v, "clean-dock"));
    click(row(v, "clean-menubar"));
    settle();
    EXPECT_FALSE(st->settings->recording.hide_dock);
    EXPECT_TRUE(st->settings->recording.hide_menu_bar);
    // The switches this desktop can honour still flip.
    click(row(v, "clean-desk"));
    settle();
    EXPECT_TRUE(st->settings->recording.hide_desktop_icons);
    ccb::close_bar_dropdown(*st);
    settle();
  }
  orvel_ui::i18n::init("en-US");
}

// The rows are made again only when what they show changed, so a row under
// the pointer keeps its hover through the take's ticks and the bar's moves.
TEST_F(BarDropdown, RowsAreBuiltAgainOnlyWhenWhatTheyShowChanged) {
  auto st = make();
  auto* v = open(*st, BarDropdownKind::CleanDesktop);
  QPointer<MenuRow> dock = row(v, "clean-dock");
  ASSERT_TRUE(dock);
  for (auto part : {orvel_ui::StateChange::Recording, orvel_ui::StateChange::Bar,
                    orvel_ui::StateChange::Library, orvel_ui::StateChange::Windows}) {
    st->notify(part);
    settle();
    EXPECT_EQ(row(v, "clean-dock"), dock.data()) << int(part);
  }
  // A setting the rows show, changed elsewhere (the settings window, say).
  st->settings.change_unwritten([&](orvel_app::settings::Settings& s) { s.recording.hide_dock = true; });
  st->notify(orvel_ui::StateChange::Settings);
  settle();
  ASSERT_NE(row(v, "clean-dock"), nullptr);
  EXPECT_NE(row(v, "clean-dock"), dock.data());
  EXPECT_TRUE(row(v, "clean-dock")->checked);
  // The language changing.
  dock = row(v, "clean-dock");
  QEvent language(QEvent::LanguageChange);
  QCoreApplication::sendEvent(v->window(), &language);
  settle();
  ASSERT_NE(row(v, "clean-dock"), nullptr);
  EXPECT_NE(row(v, "clean-dock"), dock.data());
}

// Cameras as the capture layer's camera library reports them.
class FakeCameras : public orvel_capture::v4l2::CameraLibrary {
 public:
  bool access_authorized() override { return true; }
  void request_access(std::move_only_function<void(bool)> answer) override { answer(true); }
  std::expected<std::vector<orvel_capture::v4l2::PlatformCamera>, std::string> list_cameras() override {
    std::vector<orvel_capture::v4l2::PlatformCamera> v(2);
    v[0].index = 0;
    v[0].name = "Front Camera";
    v[1].index = 1;
    v[1].name = "  ";
    return v;
  }
  std::expected<std::unique_ptr<orvel_capture::v4l2::CameraStream>, std::string> open(
      uint32_t, const orvel_capture::v4l2::FormatRequest&,
      std::span<const orvel_capture::v4l2::FrameFormat>) override {
    return std::unexpected("no stream");
  }
};

TEST_F(BarDropdown, CameraListFromTheCaptureLayer) {
  ccb::set_camera_library(std::make_shared<FakeCameras>());
  auto st = make();
  st->permissions.camera = orvel_capture::PermissionStatus::Granted;
  auto* v = open(*st, BarDropdownKind::Camera);
  ASSERT_TRUE(wait_for([&] { return v->cameras().has_value(); }));
  settle();
  ASSERT_EQ(v->cameras()->size(), 2u);
  auto* first = row(v, "cam-0");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->label, "Front Camera (default)");
  EXPECT_EQ(row(v, "cam-1")->label, "Camera 2");
  EXPECT_TRUE(row(v, "cam-off")->checked);
  EXPECT_EQ(v->window()->size(), QSize(300, 152));
  click(row(v, "cam-hide-preview"));
  settle();
  EXPECT_TRUE(st->settings->recording.hide_camera_preview);
  click(row(v, "cam-1"));
  settle();
  EXPECT_EQ(st->settings->recording.camera_device, std::optional<std::string>("1"));
  EXPECT_EQ(st->bar.dropdown, BarDropdownKind::None);
  ccb::set_camera_library(nullptr);
}

TEST_F(BarDropdown, HomeListsTheFiveNewestRecordings) {
  auto st = make();
  auto folder = home.dir.path() / "Recordings";
  for (int i = 0; i < 7; ++i) {
    auto b = folder / ("Take " + std::to_string(i) + ".pelmora");
    fs::create_directories(b);
    fs::last_write_time(b, fs::file_time_type::clock::now() - std::chrono::hours(24 * (7 - i)));
  }
  auto* v = open(*st, BarDropdownKind::Home, false);
  ASSERT_TRUE(wait_for([&] { return v->recordings().has_value(); }));
  settle();
  ASSERT_EQ(v->recordings()->size(), 5u);
  EXPECT_EQ(v->recordings()->front().title, "Take 6");
  auto rows = v->findChildren<MenuRow*>();
  auto recent = std::count_if(rows.begin(), rows.end(),
                              [](MenuRow* r) { return r->objectName().startsWith("home-recent-"); });
  EXPECT_EQ(recent, 5);
  EXPECT_EQ(v->window()->size(), QSize(280, 36 * 5 + 68));
  click(row(v, "home-open-page"));
  settle();
  EXPECT_EQ(st->bar.dropdown, BarDropdownKind::None);
}

TEST_F(BarDropdown, RecentScreenshotsWithThumbnailsAndPreview) {
  auto st = make();
  auto shots = home.dir.path() / "Shots";
  auto lib = orvel_app::history::ScreenshotLibrary::open(shots, 30);
  uint64_t now = uint64_t(QDateTime::currentSecsSinceEpoch());
  for (int i = 0; i < 7; ++i) {
    auto p = shots / ("s" + std::to_string(i) + ".png");
    write_png(p, 1440, 900);
    orvel_app::history::ShotEntry e;
    e.path = p;
    e.created_unix = now - 10 + i;
    e.width = 1440;
    e.height = 900;
    e.mode = orvel_core::ShotMode::Window;
    ASSERT_TRUE(lib.record(e));
  }
  fs::remove(shots / "s6.png");
  fs::remove(shots / "s5.png");
  fs::remove(shots / "s4.png");
  auto* v = open(*st, BarDropdownKind::Home, true);
  ASSERT_TRUE(wait_for([&] { return v->recent_shots().has_value(); }));
  ASSERT_EQ(v->recent_shots()->size(), 4u);
  ASSERT_TRUE(wait_for([&] {
    return std::all_of(v->recent_shots()->begin(), v->recent_shots()->end(),
                       [](auto& r) { return r.thumbnail.has_value(); });
  }));
  settle();
  EXPECT_EQ(v->window()->size(), QSize(300, 68 * 4 + 68));
  auto* r3 = row(v, QString::fromStdString("shot-recent-" + (shots / "s3.png").string()));
  ASSERT_NE(r3, nullptr);
  EXPECT_EQ(r3->detail, QStringLiteral("Window · 1440×900"));
  v->hover_shot(shots / "s3.png");
  v->hover_shot(shots / "s3.png");
  EXPECT_EQ(v->preview_requests().size(), 1u) << "one load per path at a time";
  ASSERT_TRUE(wait_for([&] { return v->recent_shots()->front().preview.has_value(); }));
  settle();
  EXPECT_EQ(v->window()->size(), QSize(578, 340));
  auto* caption = v->findChild<QLabel*>("shot-home-preview-caption");
  ASSERT_NE(caption, nullptr);
  EXPECT_EQ(caption->accessibleName(), QStringLiteral("Window · 1440×900 · Just now"));
  v->leave_shot_panel();
  settle();
  EXPECT_EQ(v->window()->size(), QSize(300, 340));
  EXPECT_EQ(v->findChild<QLabel*>("shot-home-preview-caption"), nullptr);
  // A shot deleted after the panel opened: the panel closes, the toast says so.
  fs::remove(shots / "s3.png");
  click(row(v, QString::fromStdString("shot-recent-" + (shots / "s3.png").string())));
  ASSERT_TRUE(wait_for([&] { return !flows.log.toasts.empty(); }));
  EXPECT_EQ(flows.log.toasts.back(), "Couldn’t open this file as a picture");
  EXPECT_EQ(st->bar.dropdown, BarDropdownKind::None);
}

// A shot package in the list shows the annotated picture, as its editor
// would, not the bare capture it was drawn on.
TEST_F(BarDropdown, APackageRowShowsTheAnnotatedPicture) {
  auto st = make();
  auto shots = home.dir.path() / "Shots";
  auto lib = orvel_app::history::ScreenshotLibrary::open(shots, 30);
  const uint32_t w = 400;
  const uint32_t h = 240;
  std::vector<uint8_t> white(size_t(w) * h * 4, 0xFF);
  // A red box over the left half of the white capture.
  orvel_app::AnnotateDoc doc;
  orvel_app::annotate::add_drawn_layer(doc, orvel_app::OverlayMode::Box, "#FF0000",
                                       orvel_app::annotate::DrawnLayerStyle{}, {0.02f, 0.05f}, {0.48f, 0.95f},
                                       float(w), float(h), 4.0f);
  ASSERT_EQ(doc.layers().size(), 1u);
  orvel_app::ShotPackageContent content;
  content.base_image = white;
  content.base_width = w;
  content.base_height = h;
  content.elements = doc.layers();
  const fs::path snip = shots / "marked.snip";
  ASSERT_TRUE(orvel_app::shot_package::save_shot_package(snip, content));
  orvel_app::history::ShotEntry e;
  e.path = snip;
  e.created_unix = uint64_t(QDateTime::currentSecsSinceEpoch());
  e.width = w;
  e.height = h;
  e.mode = orvel_core::ShotMode::Area;
  ASSERT_TRUE(lib.record(e));

  auto thumb = ccb::load_shot_thumbnail(snip, QSize(96, 60));
  ASSERT_TRUE(thumb);
  // Fitted into the box, at the picture's 5:3.
  EXPECT_NEAR(thumb->width(), 96, 1);
  EXPECT_NEAR(thumb->height(), 58, 1);
  auto reddish = [](QColor c) { return c.red() > 230 && c.green() < 60 && c.blue() < 60; };
  auto whitish = [](QColor c) { return c.red() > 230 && c.green() > 230 && c.blue() > 230; };
  EXPECT_TRUE(reddish(thumb->pixelColor(24, 29))) << thumb->pixelColor(24, 29).name().toStdString();
  EXPECT_TRUE(whitish(thumb->pixelColor(72, 29))) << thumb->pixelColor(72, 29).name().toStdString();

  auto* v = open(*st, BarDropdownKind::Home, true);
  ASSERT_TRUE(wait_for([&] {
    return v->recent_shots().has_value() && v->recent_shots()->size() == 1 &&
           v->recent_shots()->front().thumbnail.has_value();
  }));
  settle();
  auto* r = row(v, QString::fromStdString("shot-recent-" + snip.string()));
  ASSERT_NE(r, nullptr);
  // The row as drawn: its 96 x 60 thumbnail box starts 8 px in.
  const QImage drawn = r->grab().toImage();
  const int mid = drawn.height() / 2;
  const QColor left = drawn.pixelColor(8 + 24, mid);
  const QColor right = drawn.pixelColor(8 + 72, mid);
  EXPECT_TRUE(reddish(left)) << left.name().toStdString();
  EXPECT_TRUE(whitish(right)) << right.name().toStdString();
}

TEST_F(BarDropdown, EscapeClosesEveryKind) {
  auto st = make();
  for (auto kind : {BarDropdownKind::SystemAudio, BarDropdownKind::CleanDesktop, BarDropdownKind::Home,
                    BarDropdownKind::Ocr, BarDropdownKind::IosDevices}) {
    auto* v = open(*st, kind);
    QPointer<QWidget> win = v->window();
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(v, &esc);
    settle();
    EXPECT_FALSE(win) << int(kind);
    EXPECT_EQ(st->bar.dropdown, BarDropdownKind::None);
  }
}

// Drops as the platform delivers them: a text/uri-list on the bar's root.
void drop(QWidget* bar, const std::vector<fs::path>& paths, bool* highlighted = nullptr) {
  QMimeData mime;
  QList<QUrl> urls;
  for (const auto& p : paths) urls << QUrl::fromLocalFile(QString::fromStdString(p.string()));
  mime.setUrls(urls);
  QPoint at = bar->rect().center();
  QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(bar, &enter);
  if (highlighted) *highlighted = static_cast<ccb::CaptureControlBarView*>(bar)->drag_highlight();
  QDropEvent ev(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(bar, &ev);
}

TEST_F(BarDropdown, DroppedImagesAndPackagesOpenInOrder) {
  auto st = make();
  ccb::CaptureControlBarView bar(st.get());
  test_support::TempDir dir("bar-drops");
  write_png(dir / "Photo.PNG", 320, 200);
  std::vector<uint8_t> bgra(64 * 48 * 4, 0x80);
  orvel_app::ShotPackageContent content;
  content.base_image = bgra;
  content.base_width = 64;
  content.base_height = 48;
  ASSERT_TRUE(orvel_app::shot_package::save_shot_package(dir / "work.snip", content));
  std::ofstream(dir / "notes.txt") << "text";
  std::ofstream(dir / "damaged.png") << "not a png";
  bool lit = false;
  drop(&bar, {dir / "notes.txt", dir / "Photo.PNG", dir / "damaged.png", dir / "work.snip"}, &lit);
  EXPECT_TRUE(lit);
  EXPECT_FALSE(bar.drag_highlight()) << "the border goes back after the drop";
  ASSERT_TRUE(wait_for([&] { return flows.log.opened.size() == 2 && flows.log.toasts.size() == 1; }));
  EXPECT_EQ(flows.log.opened[0].path.filename(), "Photo.PNG");
  EXPECT_EQ(flows.log.opened[0].image.size(), QSize(320, 200));
  EXPECT_EQ(flows.log.opened[1].path.filename(), "work.snip");
  EXPECT_TRUE(flows.log.opened[1].package);
  // Why it did not open.
  EXPECT_EQ(flows.log.toasts[0], "Couldn’t open this file as a picture");
  // Nothing droppable: only the toast.
  bool lit2 = true;
  drop(&bar, {dir / "notes.txt", dir / ".png"}, &lit2);
  EXPECT_FALSE(lit2);
  EXPECT_EQ(flows.log.toasts.back(), QStringLiteral("That isn’t an image"));
  // Record mode takes no drops.
  st->bar.mode = ccb::CaptureBarMode::Record;
  st->notify(orvel_ui::kAllStateChanges);
  drop(&bar, {dir / "Photo.PNG"});
  settle();
  EXPECT_EQ(flows.log.opened.size(), 2u);
}

TEST_F(BarDropdown, ADropOpensAtMostTwentyFiles) {
  auto st = make();
  ccb::CaptureControlBarView bar(st.get());
  test_support::TempDir dir("bar-many");
  std::vector<fs::path> paths;
  for (int i = 0; i < 25; ++i) {
    paths.push_back(dir / ("p" + std::to_string(i) + ".png"));
    write_png(paths.back(), 8, 8);
  }
  drop(&bar, paths);
  ASSERT_TRUE(wait_for([&] { return flows.log.opened.size() == 20; }));
  ASSERT_FALSE(flows.log.toasts.empty());
  EXPECT_EQ(flows.log.toasts.front(), "Opening the first 20 images");
  settle();
  EXPECT_EQ(flows.log.opened.size(), 20u);
  EXPECT_EQ(flows.log.opened.back().path.filename(), "p19.png");
}

}  // namespace

namespace {

// A stand-in for the iOS layer: no device until `appear_after` listings have
// answered, then one.
class FakeIosLayer final : public orvel_capture::ios::NativeLayer {
 public:
  explicit FakeIosLayer(int appear_after) : appear_after_(appear_after) {}
  void allow_screen_capture_devices() override { ++allows; }
  void warmup_devices() override { ++warmups; }
  int32_t list_devices(OrvelIosDeviceEntry* entries, int32_t capacity) override {
    const int n = ++lists;
    if (appear_after_ < 0 || n <= appear_after_ || capacity < 1) return 0;
    std::snprintf(entries[0].unique_id, sizeof entries[0].unique_id, "%s", "00008110-ABC");
    std::snprintf(entries[0].name, sizeof entries[0].name, "%s", "Test iPhone");
    return 1;
  }
  OrvelIosCapture* capture_start(const char*, OrvelIosFrameCallback, void*, char*, size_t) override {
    return nullptr;
  }
  bool capture_is_running(const OrvelIosCapture*) override { return false; }
  void capture_stop(OrvelIosCapture*) override {}
  std::atomic<int> allows{0}, warmups{0}, lists{0};

 private:
  int appear_after_;
};

}  // namespace

// The iOS panel polls with growing waits: six attempts when nothing is
// connected, each shown, and no more after them; a device that turns up
// stops the polling at once. The refresh row starts a new round.
TEST_F(BarDropdown, IosDevicePollingBacksOffAndStops) {
  EXPECT_EQ(std::accumulate(std::begin(ccb::kIosPollDelaysMs), std::end(ccb::kIosPollDelaysMs), 0), 7900);
  auto none = std::make_shared<FakeIosLayer>(-1);
  ccb::set_ios_native_layer(none);
  auto st = make();
  st->permissions.camera = orvel_capture::PermissionStatus::Granted;
  auto* v = open(*st, BarDropdownKind::IosDevices, false);
  // Prepared on opening (every listing prepares again as well).
  EXPECT_GE(none->allows.load(), 1);
  EXPECT_GE(none->warmups.load(), 1);
  ASSERT_TRUE(wait_for([&] { return v->ios_devices().has_value(); }));
  EXPECT_TRUE(v->ios_devices()->empty()) << "the first empty answer is shown at once";
  ASSERT_TRUE(wait_for([&] { return !v->ios_polling(); }, 60000));
  EXPECT_EQ(v->ios_poll_attempts(), 6);
  EXPECT_EQ(none->lists.load(), 6);
  settle();
  bool told = false;
  for (auto* label : v->findChildren<QLabel*>())
    told = told || label->text() == i18n::t("record-no-ios-device");
  EXPECT_TRUE(told) << "the empty list says that no device was found";

  auto later = std::make_shared<FakeIosLayer>(2);
  ccb::set_ios_native_layer(later);
  click(row(v, "ios-refresh"));
  EXPECT_FALSE(v->ios_devices().has_value()) << "the refresh forgets the list first";
  EXPECT_GE(later->allows.load(), 1);
  ASSERT_TRUE(wait_for([&] { return !v->ios_polling(); }, 60000));
  EXPECT_EQ(later->lists.load(), 3) << "the third attempt found the device and ended the polling";
  ASSERT_TRUE(v->ios_devices() && v->ios_devices()->size() == 1u);
  settle();
  auto* device = row(v, "ios-00008110-ABC");
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->label, "Test iPhone");
  ccb::set_ios_native_layer(nullptr);
}
