#include "render/look/bg_bake.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/document/look_state.hpp"
#include "look_files_fixture.hpp"
#include "render/look/mesh_gradient.hpp"
#include "render/look/wallpapers.hpp"
#include "support/private_desktop.hpp"
#include "support/sandbox.hpp"

namespace {

namespace bb = orvel_render::bg_bake;
namespace fs = std::filesystem;
using orvel_app::BackgroundFill;
using orvel_app::BackgroundStyle;
using orvel_app::ImageFit;
using orvel_app::WallpaperPack;
using orvel_render::look::RgbaImage;
using Rgb = std::array<uint8_t, 3>;
using look_test::write_picture;

Rgb rgb_at(const RgbaImage& img, uint32_t x, uint32_t y) {
  const uint8_t* p = img.at(x, y);
  return {p[0], p[1], p[2]};
}

bool near(Rgb a, Rgb b, int tol) {
  for (int i = 0; i < 3; ++i) {
    if (std::abs(int{a[static_cast<size_t>(i)]} - int{b[static_cast<size_t>(i)]}) > tol) return false;
  }
  return true;
}

BackgroundStyle style(BackgroundFill fill) {
  BackgroundStyle s;
  s.fill = fill;
  s.color = "#102030";
  s.color2 = "#F0E0D0";
  return s;
}

size_t white_pixels(const RgbaImage& img) {
  size_t n = 0;
  for (size_t i = 0; i < img.byte_count(); i += 4) {
    if (img.pixels[i] == 255 && img.pixels[i + 1] == 255 && img.pixels[i + 2] == 255) ++n;
  }
  return n;
}

TEST(BgBakeTest, ParseRgbOrDefault) {
  struct Case {
    const char* text;
    Rgb want;
  };
  for (const Case& c : {Case{"#A1b2C3", {0xA1, 0xB2, 0xC3}}, Case{"a1b2c3", {0xA1, 0xB2, 0xC3}},
                        Case{"##a1b2c3", {0xA1, 0xB2, 0xC3}}, Case{"#a1b2c", bb::kDefaultRgb},
                        Case{"#a1b2c3d", bb::kDefaultRgb}, Case{"#a1b2cg", bb::kDefaultRgb},
                        Case{" #a1b2c3", bb::kDefaultRgb}, Case{"", bb::kDefaultRgb}}) {
    EXPECT_EQ(bb::parse_rgb_or_default(c.text), c.want) << c.text;
  }
}

TEST(BgBakeTest, PackTableAndSetWallpaperPack) {
  EXPECT_EQ(bb::pack_table().size(), 32u);
  const auto* row = bb::find_pack_wallpaper(WallpaperPack::Spring, "2");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->color_a, "#DCE35B");
  EXPECT_EQ(row->style, bb::ProceduralStyle::Vertical);
  EXPECT_EQ(bb::find_pack_wallpaper(WallpaperPack::Star, "8"), nullptr);
  EXPECT_EQ(bb::find_pack_wallpaper(WallpaperPack::Macos, "0"), nullptr);

  struct Case {
    WallpaperPack pack;
    const char* c1;
    const char* c2;
    std::optional<std::string> key;
    bool random;
  };
  for (const Case& c : {Case{WallpaperPack::Star, "#0B1026", "#6C5CE7", "0", false},
                        Case{WallpaperPack::Macos, "#1B3A4B", "#F4A261", std::nullopt, true},
                        Case{WallpaperPack::Spring, "#C6FFDD", "#FBD786", "0", false},
                        Case{WallpaperPack::Sunset, "#FF6B6B", "#556270", "0", false},
                        Case{WallpaperPack::Radial, "#FF6B6B", "#556270", "0", false},
                        Case{WallpaperPack::Unsplash, "#0F2027", "#2C5364", std::nullopt, false}}) {
    BackgroundStyle s = style(BackgroundFill::Solid);
    s.wallpaper = "/keep/this.png";
    s.wallpaper_key = "7";
    orvel_app::look::set_wallpaper_pack(s, c.pack);
    EXPECT_EQ(s.fill, BackgroundFill::Wallpaper);
    EXPECT_EQ(s.wallpaper_pack, c.pack);
    EXPECT_EQ(s.color, c.c1);
    EXPECT_EQ(s.color2, c.c2);
    EXPECT_EQ(s.wallpaper_key, c.key);
    EXPECT_EQ(s.wallpaper_random, c.random);
    EXPECT_EQ(s.wallpaper, "/keep/this.png");
  }
}

TEST(BgBakeTest, ProceduralWallpapers) {
  // Vertical: A on the top row, B on the bottom row.
  const auto v = bb::procedural_wallpaper(bb::ProceduralStyle::Vertical, "#000000", "#FF8000", 3, 5);
  ASSERT_TRUE(v);
  EXPECT_EQ(rgb_at(*v, 1, 0), (Rgb{0, 0, 0}));
  EXPECT_EQ(rgb_at(*v, 1, 4), (Rgb{255, 128, 0}));
  EXPECT_EQ(rgb_at(*v, 1, 2), (Rgb{128, 64, 0}));
  // Radial: A at the centre, B in the corners.
  const auto r = bb::procedural_wallpaper(bb::ProceduralStyle::Radial, "#000000", "#FFFFFF", 101, 51);
  EXPECT_LE(rgb_at(*r, 50, 25)[0], 3);
  EXPECT_EQ(rgb_at(*r, 0, 0)[0], 255);

  // Stars come from the seeded generator: the same at every bake, up to
  // W x H / 40 of them (eight on a tiny canvas).
  BackgroundStyle star = style(BackgroundFill::Wallpaper);
  orvel_app::look::set_wallpaper_pack(star, WallpaperPack::Star);
  const auto a = bb::bake_background_rgba(star, 1920, 1080, {});
  const auto b = bb::bake_background_rgba(star, 1920, 1080, {});
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(*a == *b);
  const size_t stars = white_pixels(*a);
  EXPECT_GT(stars, 40000u);
  EXPECT_LE(stars, 51840u);
  const auto tiny = bb::bake_background_rgba(star, 10, 10, {});
  EXPECT_GE(white_pixels(*tiny), 1u);
  EXPECT_LE(white_pixels(*tiny), 8u);

  // A key the pack lacks: the radial gradient of color to color2.
  BackgroundStyle unknown = style(BackgroundFill::Wallpaper);
  unknown.wallpaper_pack = WallpaperPack::Sunset;
  unknown.wallpaper_key = "9";
  const auto u = bb::bake_background_rgba(unknown, 101, 51, {});
  EXPECT_TRUE(near(rgb_at(*u, 50, 25), {0x10, 0x20, 0x30}, 3));
  EXPECT_EQ(rgb_at(*u, 0, 0), (Rgb{0xF0, 0xE0, 0xD0}));
}

TEST(BgBakeTest, GradientFillPrecedence) {
  BackgroundStyle s = style(BackgroundFill::Gradient);
  s.custom_gradient = orvel_app::scene::CustomGradient::from_pair("#000000", "#FFFFFF");
  s.gradient_id = 4;
  EXPECT_EQ(*bb::bake_background_rgba(s, 40, 30, {}), *orvel_render::mesh_gradient::render_preset(4, 40, 30));
  s.gradient_id.reset();
  EXPECT_EQ(*bb::bake_background_rgba(s, 40, 30, {}),
            *orvel_render::mesh_gradient::render_custom_gradient(*s.custom_gradient, 40, 30));
  s.custom_gradient->stops.resize(1);
  EXPECT_EQ(*bb::bake_background_rgba(s, 40, 30, {}),
            *orvel_render::mesh_gradient::render_pair_mesh(s.color, s.color2, 40, 30));
  // Solid, blur and transparent fills have no raster.
  for (BackgroundFill f : {BackgroundFill::Solid, BackgroundFill::Blur, BackgroundFill::Transparent}) {
    EXPECT_FALSE(bb::bake_background_rgba(style(f), 40, 30, {}));
  }
}

TEST(BgBakeTest, PicturesAreFittedCoverAndContain) {
  test_support::TempDir dir("bake");
  // Red left half, blue right half.
  write_picture(dir / "wide.png", 4000, 1000, {255, 0, 0}, {0, 0, 255});
  BackgroundStyle s = style(BackgroundFill::Image);
  s.wallpaper = (dir / "wide.png").string();
  s.image_fit = ImageFit::Cover;
  const auto cover = bb::bake_background_rgba(s, 1000, 1000, {});
  ASSERT_TRUE(cover);
  // The middle 1000 x 1000 of the picture: its halves meet in the middle.
  EXPECT_EQ(rgb_at(*cover, 100, 500), (Rgb{255, 0, 0}));
  EXPECT_EQ(rgb_at(*cover, 900, 500), (Rgb{0, 0, 255}));
  EXPECT_EQ(rgb_at(*cover, 100, 0), (Rgb{255, 0, 0}));

  s.image_fit = ImageFit::Contain;
  const auto contain = bb::bake_background_rgba(s, 1000, 1000, {});
  ASSERT_TRUE(contain);
  // 1000 x 250 in the middle, the fallback colour above and below.
  EXPECT_EQ(rgb_at(*contain, 500, 100), (Rgb{0x10, 0x20, 0x30}));
  EXPECT_EQ(rgb_at(*contain, 500, 900), (Rgb{0x10, 0x20, 0x30}));
  EXPECT_EQ(rgb_at(*contain, 100, 500), (Rgb{255, 0, 0}));
  EXPECT_EQ(rgb_at(*contain, 900, 500), (Rgb{0, 0, 255}));
  EXPECT_EQ(rgb_at(*contain, 500, 376)[0] + rgb_at(*contain, 500, 376)[2], 255);  // inside, at the seam
  EXPECT_EQ(rgb_at(*contain, 100, 374), (Rgb{0x10, 0x20, 0x30}));
  EXPECT_EQ(rgb_at(*contain, 100, 376), (Rgb{255, 0, 0}));

  // A picture that is gone: a solid colour for an image fill.
  fs::remove(dir / "wide.png");
  const auto gone = bb::bake_background_rgba(s, 20, 10, {});
  ASSERT_TRUE(gone);
  EXPECT_EQ(rgb_at(*gone, 10, 5), (Rgb{0x10, 0x20, 0x30}));
}

// A PNG whose header claims `w` x `h` and that holds no pixels.
std::string png_claiming(uint32_t w, uint32_t h) {
  std::string ihdr = "IHDR";
  for (uint32_t v : {w, h}) {
    for (int shift = 24; shift >= 0; shift -= 8) ihdr += static_cast<char>((v >> shift) & 0xFF);
  }
  ihdr += std::string("\x08\x06\x00\x00\x00", 5);  // 8-bit RGBA, no interlace
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(ihdr.data()), static_cast<uInt>(ihdr.size()));
  std::string out("\x89PNG\r\n\x1a\n", 8);
  out += std::string("\x00\x00\x00\x0d", 4) + ihdr;
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((crc >> shift) & 0xFF);
  return out;
}

TEST(BgBakeTest, OversizedPicturesAreRefusedFromTheirHeader) {
  test_support::TempDir dir("bake-huge");
  look_test::write_text(dir / "huge.png", png_claiming(20000, 20000));
  look_test::write_text(dir / "long.png", png_claiming(16384, 32768));
  for (const char* name : {"huge.png", "long.png"}) {
    EXPECT_FALSE(bb::load_wallpaper_image(dir / name, 64, 64, ImageFit::Cover, bb::kDefaultRgb)) << name;
    EXPECT_FALSE(bb::load_thumbnail(dir / name, 96)) << name;
    BackgroundStyle s = style(BackgroundFill::Image);
    s.wallpaper = (dir / name).string();
    const auto raster = bb::bake_background_rgba(s, 16, 16, {});
    ASSERT_TRUE(raster);
    EXPECT_EQ(rgb_at(*raster, 8, 8), (Rgb{0x10, 0x20, 0x30}));
  }
  // A canvas past the raster cap is no raster, for every kind of fill.
  for (BackgroundFill f : {BackgroundFill::Gradient, BackgroundFill::Wallpaper, BackgroundFill::Image}) {
    EXPECT_FALSE(bb::bake_background_rgba(style(f), 16384, 32768, {}));
  }
}

// Pictures past the plain decoder's 8192 px: decoded reduced to what the
// canvas shows, so a 16384 px wide picture fits, covers and makes thumbnails.
TEST(BgBakeTest, LargePicturesAreDecodedReduced) {
  test_support::TempDir dir("bake-large");
  for (const char* name : {"strip.png", "strip.jpg"}) {
    SCOPED_TRACE(name);
    write_picture(dir / name, 16384, 48, {255, 0, 0}, {0, 0, 255});
    const int tol = std::string(name).ends_with(".jpg") ? 12 : 0;
    BackgroundStyle s = style(BackgroundFill::Image);
    s.wallpaper = (dir / name).string();
    s.image_fit = ImageFit::Contain;
    const auto contain = bb::bake_background_rgba(s, 512, 512, {});
    ASSERT_TRUE(contain);
    // 512 x 2 across the middle, the fallback colour above and below it.
    EXPECT_EQ(rgb_at(*contain, 256, 200), (Rgb{0x10, 0x20, 0x30}));
    EXPECT_TRUE(near(rgb_at(*contain, 10, 256), {255, 0, 0}, tol));
    EXPECT_TRUE(near(rgb_at(*contain, 500, 256), {0, 0, 255}, tol));
    s.image_fit = ImageFit::Cover;
    const auto cover = bb::bake_background_rgba(s, 96, 96, {});
    ASSERT_TRUE(cover);
    // The middle 48 x 48 of the picture, where its halves meet.
    EXPECT_TRUE(near(rgb_at(*cover, 10, 48), {255, 0, 0}, tol));
    EXPECT_TRUE(near(rgb_at(*cover, 85, 48), {0, 0, 255}, tol));
    const auto thumb = bb::load_thumbnail(dir / name, 192);
    ASSERT_TRUE(thumb);
    EXPECT_EQ(thumb->width, 192u);
    EXPECT_EQ(thumb->height, 1u);
  }
}

TEST(BgBakeTest, DesktopPackDrawsTheChosenPicture) {
  test_support::TempDir root("bake-desktop");
  write_picture(root / "backgrounds/sea.png", 32, 16, {0, 90, 200});
  write_picture(root / "backgrounds/sand.jpg", 32, 16, {230, 200, 120});
  bb::WallpaperRoots roots;
  roots.picture_dirs = {root / "backgrounds"};
  const auto list = bb::scan_wallpapers(roots);
  ASSERT_EQ(list.size(), 2u);

  BackgroundStyle s = style(BackgroundFill::Wallpaper);
  orvel_app::look::set_wallpaper_pack(s, WallpaperPack::Macos);
  s.wallpaper_key = "sea";
  const auto sea = bb::bake_background_rgba(s, 64, 48, list);
  ASSERT_TRUE(sea);
  EXPECT_EQ(rgb_at(*sea, 32, 24), (Rgb{0, 90, 200}));
  s.wallpaper_key = "sand";
  EXPECT_TRUE(near(rgb_at(*bb::bake_background_rgba(s, 64, 48, list), 32, 24), {230, 200, 120}, 4));
  // Only a scan that finds nothing leaves the pack's radial gradient.
  s.wallpaper_key = "gone";
  const auto none = bb::bake_background_rgba(s, 101, 51, {});
  EXPECT_EQ(rgb_at(*none, 0, 0), bb::parse_rgb_or_default(s.color2));
}

// Choosing the desktop pack names no picture: the look shows the desktop's
// current one, else one of the scanned pictures, the same one on every bake
// of that look; a key the desktop no longer has is treated the same way.
TEST(BgBakeTest, DesktopPackWithoutAPictureOfItsOwnShowsAScannedOne) {
  test_support::TempDir root("bake-desktop-pick");
  write_picture(root / "backgrounds/sea.png", 32, 16, {0, 90, 200});
  write_picture(root / "backgrounds/sand.png", 32, 16, {230, 200, 120});
  write_picture(root / "backgrounds/moss.png", 32, 16, {40, 120, 40});
  write_picture(root / "home/now.png", 32, 16, {200, 30, 60});
  bb::WallpaperRoots roots;
  roots.picture_dirs = {root / "backgrounds"};
  const auto scanned = bb::scan_wallpapers(roots);
  ASSERT_EQ(scanned.size(), 3u);
  roots.current = (root / "home/now.png").string();
  const auto with_current = bb::scan_wallpapers(roots);
  ASSERT_EQ(with_current.size(), 4u);
  EXPECT_TRUE(with_current[0].current);
  EXPECT_FALSE(with_current[1].current);

  const Rgb pictures[] = {{0, 90, 200}, {230, 200, 120}, {40, 120, 40}};
  auto is_scanned_picture = [&](Rgb c) {
    for (const Rgb& p : pictures)
      if (c == p) return true;
    return false;
  };
  for (const std::optional<std::string>& key :
       {std::optional<std::string>{}, std::optional<std::string>("gone")}) {
    SCOPED_TRACE(key.value_or("(none)"));
    BackgroundStyle s = style(BackgroundFill::Wallpaper);
    orvel_app::look::set_wallpaper_pack(s, WallpaperPack::Macos);
    s.wallpaper_key = key;
    // The desktop's own picture first.
    EXPECT_EQ(rgb_at(*bb::bake_background_rgba(s, 64, 48, with_current), 32, 24), (Rgb{200, 30, 60}));
    // Without one, a scanned picture, not the fallback, and the same each time.
    const Rgb first = rgb_at(*bb::bake_background_rgba(s, 64, 48, scanned), 32, 24);
    EXPECT_TRUE(is_scanned_picture(first)) << int{first[0]} << "," << int{first[1]} << "," << int{first[2]};
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(rgb_at(*bb::bake_background_rgba(s, 64, 48, scanned), 32, 24), first);
  }
  // Different looks do not all land on one picture.
  std::set<const bb::SystemWallpaper*> picked;
  for (int i = 0; i < 32; ++i) picked.insert(bb::pick_wallpaper(scanned, "look " + std::to_string(i)));
  EXPECT_GT(picked.size(), 1u);
  EXPECT_EQ(bb::pick_wallpaper({}, "look"), nullptr);
}

// A look of the desktop pack baked as the application bakes it finds the
// desktop's pictures in the data folders the desktop names, never in fixed
// system folders: two desktops of the test's own, one after the other in
// one process, each see only their own picture.
TEST(BgBakeTest, DesktopPackReadsTheDesktopsOwnDataFolders) {
  test_support::TempDir root("bake-desktop-data");
  struct Desktop {
    const char* name;
    const char* folder;  // under the desktop's data folder
    Rgb color;
  };
  for (const Desktop& d : {Desktop{"first", "backgrounds/deep/sea.png", {0, 90, 200}},
                           Desktop{"second", "wallpapers/Moss/contents/images/640x480.png", {40, 120, 40}}}) {
    SCOPED_TRACE(d.name);
    test_support::PrivateDesktop desktop(root / d.name);
    write_picture(root / d.name / "share" / d.folder, 32, 16, d.color);
    const auto list = bb::system_wallpapers();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].image, root / d.name / "share" / d.folder);

    BackgroundStyle s = style(BackgroundFill::Wallpaper);
    orvel_app::look::set_wallpaper_pack(s, WallpaperPack::Macos);
    const auto baked = bb::bake_background_rgba(s, 64, 48);
    ASSERT_TRUE(baked);
    EXPECT_EQ(rgb_at(*baked, 32, 24), d.color);
  }
}

TEST(BgBakeTest, DataFoldersFollowTheDesktopsList) {
  struct Case {
    const char* value;  // nullptr: unset
    std::vector<std::filesystem::path> dirs;
  };
  const Case cases[] = {
      {nullptr, {"/usr/local/share", "/usr/share"}},
      {"", {"/usr/local/share", "/usr/share"}},
      {"/opt/a/share:/usr/share", {"/opt/a/share", "/usr/share"}},
      // Relative and empty entries are ignored, repeats kept once.
      {"relative/share::/usr/share/:/usr/share", {"/usr/share"}},
  };
  test_support::TempDir root("bake-data-dirs");
  test_support::PrivateDesktop desktop(root.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    if (c.value) {
      ::setenv("XDG_DATA_DIRS", c.value, 1);
    } else {
      ::unsetenv("XDG_DATA_DIRS");
    }
    EXPECT_EQ(bb::data_dirs(), c.dirs);
  }
}

TEST(BgBakeTest, Blur) {
  // Sharp halves: a tiny blur changes nothing, a strong one softens the seam.
  RgbaImage img{64, 16, std::vector<uint8_t>(64 * 16 * 4, 255)};
  for (uint32_t y = 0; y < 16; ++y) {
    for (uint32_t x = 0; x < 32; ++x) img.at(x, y)[0] = 0;
  }
  EXPECT_EQ(bb::apply_background_blur(img, 0.002f), img);
  EXPECT_EQ(bb::apply_background_blur(img, -3.0f), img);
  const RgbaImage soft = bb::apply_background_blur(img, 0.1f);  // sigma 4.8
  EXPECT_GT(soft.at(31, 8)[0], 60);
  EXPECT_LT(soft.at(32, 8)[0], 195);
  EXPECT_LT(soft.at(0, 8)[0], 10);
  EXPECT_EQ(soft.at(20, 8)[3], 255);

  // A large canvas is blurred small and scaled back to its own size.
  BackgroundStyle s = style(BackgroundFill::Wallpaper);
  orvel_app::look::set_wallpaper_pack(s, WallpaperPack::Star);
  s.blur = 1.0f;
  const auto big = bb::bake_background_rgba(s, 3840, 2160, {});
  ASSERT_TRUE(big);
  EXPECT_EQ(big->width, 3840u);
  EXPECT_EQ(big->height, 2160u);
  EXPECT_EQ(white_pixels(*big), 0u);  // the stars are blurred away
}

TEST(BgBakeTest, Thumbnails) {
  test_support::TempDir dir("bake-thumb");
  write_picture(dir / "p.png", 400, 100, {1, 2, 3});
  const auto t = bb::load_thumbnail(dir / "p.png", 96);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->width, 96u);
  EXPECT_EQ(t->height, 24u);
  const auto small = bb::load_thumbnail(dir / "p.png", 1000);  // never enlarged
  EXPECT_EQ(small->width, 400u);
  EXPECT_FALSE(bb::load_thumbnail(dir / "missing.png", 96));
}

}  // namespace
