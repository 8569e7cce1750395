#include "render/look/wallpapers.hpp"

#include <gtest/gtest.h>

#include "look_files_fixture.hpp"
#include "support/sandbox.hpp"

namespace {

namespace bb = orvel_render::bg_bake;
namespace fs = std::filesystem;
using look_test::write_picture;
using look_test::write_text;

std::vector<std::string> keys(const std::vector<bb::SystemWallpaper>& list) {
  std::vector<std::string> out;
  for (const auto& w : list) out.push_back(w.key);
  return out;
}

// A wallpaper root as a GNOME and KDE system lays it out.
class WallpaperRootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path r = root_.path();
    roots_.gnome_lists = {r / "gnome-background-properties"};
    roots_.picture_dirs = {r / "backgrounds"};
    roots_.kde_dirs = {r / "wallpapers"};
    write_picture(r / "backgrounds/gnome/hills.png", 8, 6, {10, 200, 10});
    write_picture(r / "backgrounds/gnome/dusk.jpg", 8, 6, {200, 10, 10});
    write_picture(r / "backgrounds/extra/hills.png", 4, 4, {1, 2, 3});  // same stem, other folder
    write_text(r / "backgrounds/gnome/notes.txt", "not a picture");
    write_text(r / "backgrounds/gnome/vector.svg", "<svg/>");  // no decoder for it
    write_picture(r / "outside/secret.png", 4, 4, {9, 9, 9});
    write_picture(r / "wallpapers/Aurora/contents/images/1920x1080.png", 4, 4, {1, 1, 1});
    write_picture(r / "wallpapers/Aurora/contents/images/3840x2160.png", 4, 4, {2, 2, 2});
    write_picture(r / "wallpapers/Aurora/contents/screenshot.png", 2, 2, {3, 3, 3});
    write_picture(r / "wallpapers/Basalt/contents/images/5120x2880.jpg", 4, 4, {4, 4, 4});
    fs::create_directories(r / "wallpapers/Empty/contents/images");
    const std::string bg = (r / "backgrounds").string();
    write_text(r / "gnome-background-properties/adwaita.xml",
               "<?xml version=\"1.0\"?>\n<wallpapers>\n"
               "  <wallpaper deleted=\"false\"><name>Dusk</name>\n"
               "    <filename>" +
                   bg +
                   "/gnome/dusk.jpg</filename>\n"
                   "    <filename-dark>" +
                   bg +
                   "/gnome/hills.png</filename-dark></wallpaper>\n"
                   "  <wallpaper><filename>" +
                   bg +
                   "/gnome/../../outside/secret.png</filename></wallpaper>\n"
                   "  <wallpaper><filename>" +
                   (r / "outside/secret.png").string() +
                   "</filename></wallpaper>\n"
                   "  <wallpaper><filename>gnome/hills.png</filename></wallpaper>\n"
                   "  <wallpaper><filename>" +
                   bg +
                   "/gnome/slideshow.xml</filename></wallpaper>\n"
                   "  <wallpaper><filename>" +
                   bg +
                   "/gnome/missing.png</filename></wallpaper>\n"
                   "</wallpapers>\n");
  }

  test_support::TempDir root_{"wallpapers"};
  bb::WallpaperRoots roots_;
};

TEST_F(WallpaperRootTest, ListsTheExpectedKeysInOrder) {
  const auto list = bb::scan_wallpapers(roots_);
  // The GNOME list first (only its picture inside the roots), then the
  // picture folders by path, then each KDE package once.
  EXPECT_EQ(keys(list), (std::vector<std::string>{"dusk", "hills", "hills (gnome)", "Aurora", "Basalt"}));
  const auto* aurora = bb::find_wallpaper(list, "Aurora");
  ASSERT_NE(aurora, nullptr);
  EXPECT_EQ(aurora->image.filename(), "3840x2160.png");  // the package's largest picture
  EXPECT_EQ(aurora->preview.filename(), "screenshot.png");
  const auto* dusk = bb::find_wallpaper(list, "dusk");
  ASSERT_NE(dusk, nullptr);
  EXPECT_EQ(dusk->preview, dusk->image);
  EXPECT_EQ(bb::find_wallpaper(list, "Dusk"), nullptr);  // keys compare exactly
  for (const auto& w : list) EXPECT_EQ(w.image.string().find("outside"), std::string::npos) << w.image;
}

TEST_F(WallpaperRootTest, CurrentPictureComesFirstAndMayLieOutsideTheRoots) {
  write_picture(root_ / "home pics/now.png", 4, 4, {5, 5, 5});
  roots_.current = "'file://" + (root_ / "home%20pics/now.png").string() + "'";
  auto list = bb::scan_wallpapers(roots_);
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list[0].key, "now");
  EXPECT_EQ(list[0].image, root_ / "home pics/now.png");

  // A KDE setting naming a package folder picks its largest picture; the
  // package is then not listed twice.
  roots_.current = "file://" + (root_ / "wallpapers/Basalt/").string();
  list = bb::scan_wallpapers(roots_);
  EXPECT_EQ(keys(list), (std::vector<std::string>{"Basalt", "dusk", "hills", "hills (gnome)", "Aurora"}));

  // A setting that is not a picture, or climbs out with "..", adds nothing.
  for (const std::string& bad : {(root_ / "backgrounds/gnome/notes.txt").string(),
                                 (root_ / "backgrounds/../outside/secret.png").string(),
                                 std::string("relative.png"), std::string("http://example.invalid/x.png")}) {
    roots_.current = bad;
    EXPECT_EQ(bb::scan_wallpapers(roots_).size(), 5u) << bad;
  }
}

TEST(WallpapersTest, MissingRootsGiveNothing) {
  bb::WallpaperRoots roots;
  roots.gnome_lists = {"/nonexistent/gnome"};
  roots.picture_dirs = {"/nonexistent/backgrounds"};
  roots.kde_dirs = {"/nonexistent/wallpapers"};
  EXPECT_TRUE(bb::scan_wallpapers(roots).empty());
}

TEST(WallpapersTest, SettingTexts) {
  EXPECT_EQ(bb::path_from_setting("'file:///usr/share/backgrounds/a%20b.jpg'\n"),
            fs::path("/usr/share/backgrounds/a b.jpg"));
  EXPECT_EQ(bb::path_from_setting("/usr/share/x.png"), fs::path("/usr/share/x.png"));
  EXPECT_FALSE(bb::path_from_setting("file://host/x.png"));
  EXPECT_FALSE(bb::path_from_setting("file:///a/%2E%2E/etc/x.png"));  // ".." spelled in escapes
  EXPECT_FALSE(bb::path_from_setting("file:///a/x%00.png"));
  EXPECT_FALSE(bb::path_from_setting(""));

  test_support::TempDir home("wallpaper-config");
  write_text(
      home / "plasma-org.kde.plasma.desktop-appletsrc",
      "[Containments][1]\nplugin=org.kde.desktopcontainment\n\n"
      "[Containments][1][Wallpaper][org.kde.image][General]\nImage=file:///usr/share/wallpapers/Next/\n");
  EXPECT_EQ(bb::kde_current_picture(home.path()), "file:///usr/share/wallpapers/Next/");
  write_text(home / "xfce4/xfconf/xfce-perchannel-xml/xfce4-desktop.xml",
             "<channel name=\"xfce4-desktop\"><property name=\"backdrop\" type=\"empty\">"
             "<property name=\"last-image\" type=\"string\" value=\"/usr/share/backgrounds/a&amp;b.png\"/>"
             "</property></channel>");
  EXPECT_EQ(bb::xfce_current_picture(home.path()), "/usr/share/backgrounds/a&b.png");
  EXPECT_FALSE(bb::kde_current_picture(home / "none"));
}

TEST(WallpapersTest, DecodablePictureNames) {
  for (const char* yes : {"a.png", "b.JPG", "c.jpeg", "d.webp", "e.gif", "f.bmp"}) {
    EXPECT_TRUE(bb::is_decodable_picture_name(yes)) << yes;
  }
  for (const char* no : {"a.svg", "b.heic", "c.jxl", "d.xml", "png", "e.tiff"}) {
    EXPECT_FALSE(bb::is_decodable_picture_name(no)) << no;
  }
}

}  // namespace
