// Opening shot packages: round trips, malformed and hostile packages,
// packages of other writers, and the wallpapers they carry.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/document/look_json.hpp"
#include "app/document/shot_package.hpp"
#include "app/document/shot_package_fixture.hpp"
#include "app/screenshot/image_io.hpp"
#include "codecs/codecs.hpp"
#include "core/folders.hpp"
#include "support/hostile_pictures.hpp"

extern char** environ;

namespace orvel_app {
namespace {

using namespace package_test;

namespace fs = std::filesystem;
using orvel_capture::CaptureRect;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// ---------------------------------------------------------------------------
// Loading

void expect_same_pixels(const SharedPixels& got, const SharedPixels& want) {
  ASSERT_TRUE(got && want);
  EXPECT_EQ(*got, *want);
}

TEST_F(ShotPackageTest, RoundTripGivesTheSameDocumentAndPixels) {
  ASSERT_TRUE(screenshot::save_image(dir() / "sky.png", pattern(8, 5, 60), 8, 5, 0, 90).has_value());
  Sample sample;
  sample.style = BackgroundStyle{};
  sample.style->wallpaper = (dir() / "sky.png").string();
  sample.overlays[1].name = "hidden";  // a blank name would come back as its position
  const fs::path first = save_sample(sample, "first.snip");

  const LoadedShotPackage loaded = load_ok(first);
  EXPECT_EQ(loaded.path, first);
  EXPECT_EQ(loaded.base_width, 6u);
  EXPECT_EQ(loaded.base_height, 4u);
  EXPECT_EQ(loaded.base_image, sample.base);
  ASSERT_EQ(loaded.captures.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    const CanvasCapture& got = loaded.captures[i];
    const CanvasCapture& want = sample.captures[i];
    expect_same_pixels(got.image, want.image);
    EXPECT_EQ(got.id, i + 1);  // ids are renumbered in list order
    EXPECT_EQ(got.width, want.width);
    EXPECT_EQ(got.capture_rect, want.capture_rect);
    EXPECT_EQ(got.x, want.x);
    EXPECT_EQ(got.y, want.y);
    EXPECT_EQ(got.scale, want.scale);
    EXPECT_EQ(got.rotation, want.rotation);
    EXPECT_EQ(got.locked, want.locked);
  }
  ASSERT_EQ(loaded.overlays.size(), 2u);
  EXPECT_EQ(loaded.overlays[0].name, "after");
  EXPECT_EQ(loaded.overlays[1].name, "hidden");
  EXPECT_EQ(loaded.overlays[0].blend, ImageBlend::Difference);
  EXPECT_EQ(loaded.overlays[0].opacity, 0.6f);
  EXPECT_FALSE(loaded.overlays[1].visible);
  expect_same_pixels(loaded.overlays[0].image, sample.overlays[0].image);
  EXPECT_EQ(loaded.project.elements, sample.layers);
  const std::string wallpaper = loaded.project.background.style->wallpaper.value_or("");
  EXPECT_EQ(read_file(wallpaper), read_file(dir() / "sky.png"));

  const fs::path second = *shot_package::save_shot_package(dir() / "second.snip", content_of(loaded));
  // The save time may have moved on; everything else is the same.
  const std::regex updated("\"updated_at\": [0-9]+");
  const std::vector<Inspected> both = python_inspect({first, second});
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(std::regex_replace(both[0].project, updated, ""),
            std::regex_replace(both[1].project, updated, ""));
  const std::vector<std::string> names = names_of(both[0]);
  EXPECT_EQ(names_of(both[1]), names);
  EXPECT_EQ(names.size(), 7u);
  for (const std::string& name : names) {
    if (name == "project.json") continue;
    EXPECT_EQ(zip_entry(first, name), zip_entry(second, name)) << name;
  }
}

TEST_F(ShotPackageTest, MalformedPackagesFailWithTheirStepsText) {
  struct Case {
    const char* fixture;
    const char* error;
  };
  const Case cases[] = {
      {"not-a-zip.snip", "Not a zip archive"},
      {"no-project.snip", "specified file not found in archive"},
      {"bad-json.snip", "at line 1 column"},
      {"escape-src.snip", "invalid entry name `../../escape.png`"},
      {"absolute-src.snip", "invalid entry name `/tmp/absolute.png`"},
      {"missing-file.snip", "No such file or directory"},
  };
  const std::set<std::string> extracted = listing(wallpaper_dir());
  const std::set<std::string> shared_tmp = listing(fs::temp_directory_path() / "orvel-snip");
  for (const Case& c : cases) {
    auto loaded = shot_package::load_shot_package(kFixtures / c.fixture);
    ASSERT_FALSE(loaded.has_value()) << c.fixture;
    EXPECT_THAT(loaded.error().message, HasSubstr(c.error)) << c.fixture;
  }
  // The preview needs only a readable background entry.
  EXPECT_FALSE(shot_package::load_shot_package_preview(kFixtures / "not-a-zip.snip").has_value());
  EXPECT_FALSE(shot_package::load_shot_package_preview(kFixtures / "missing-file.snip").has_value());
  EXPECT_TRUE(shot_package::load_shot_package_preview(kFixtures / "no-project.snip").has_value());
  auto folder = shot_package::load_shot_package(dir());
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().message, "Is a directory");
  // A FIFO would block an ordinary open until someone writes to it.
  ASSERT_EQ(::mkfifo((dir() / "fifo.snip").c_str(), 0600), 0);
  auto fifo = shot_package::load_shot_package(dir() / "fifo.snip");
  ASSERT_FALSE(fifo.has_value());
  EXPECT_EQ(fifo.error().message, "Invalid argument");
  EXPECT_EQ(listing(wallpaper_dir()), extracted);
  EXPECT_EQ(listing(fs::temp_directory_path() / "orvel-snip"), shared_tmp);
}

TEST_F(ShotPackageTest, OversizedEntriesAreRefused) {
  const fs::path bomb = kFixtures / "bomb-entry.snip";
  PackageLimits small;
  small.max_entry_bytes = 1 << 20;
  auto refused = shot_package::load_shot_package(bomb, small);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "entry `background.png` is larger than 1048576 bytes");
  EXPECT_FALSE(shot_package::load_shot_package_preview(bomb, small).has_value());
  // Within the default cap the picture itself reads (PNG ignores what follows its end).
  EXPECT_EQ(load_ok(bomb).base_width, 3u);

  PackageLimits tiny_document;
  tiny_document.max_document_bytes = 100;
  auto document = shot_package::load_shot_package(bomb, tiny_document);
  ASSERT_FALSE(document.has_value());
  EXPECT_THAT(document.error().message, HasSubstr("entry `project.json` is larger than 100 bytes"));

  PackageLimits few_pixels;
  few_pixels.image.max_pixels = 5;
  auto picture = shot_package::load_shot_package(bomb, few_pixels);
  ASSERT_FALSE(picture.has_value());
  EXPECT_EQ(picture.error().message, "image too large: 3x2");
}

TEST_F(ShotPackageTest, PackagesOfOtherZipWritersLoad) {
  const LoadedShotPackage loaded = load_ok(kFixtures / "foreign-stored.snip");
  EXPECT_EQ(loaded.base_width, 3u);
  EXPECT_EQ(loaded.project.meta.creator, "Glimara");
  EXPECT_EQ(loaded.base_image[2], 255);  // red, as BGRA
  EXPECT_EQ(loaded.base_image[0], 0);
}

TEST_F(ShotPackageTest, WallpapersNamingLocalFilesAreNeverEmbedded) {
  const LoadedShotPackage loaded = load_ok(kFixtures / "passwd-wallpaper.snip");
  EXPECT_EQ(loaded.project.background.style->wallpaper, "/etc/passwd");
  auto saved = shot_package::save_shot_package(dir() / "again.snip", content_of(loaded));
  ASSERT_TRUE(saved.has_value());
  const Inspected inspected = python_inspect(*saved);
  EXPECT_THAT(names_of(inspected), ElementsAre("project.json", "background.png"));
  auto project = read_project(inspected.project);
  ASSERT_TRUE(project.has_value());
  EXPECT_EQ(project->background.style->wallpaper, "/etc/passwd");
}

TEST_F(ShotPackageTest, WallpaperEntriesOutsideTheRulesAreNotExtracted) {
  const std::set<std::string> extracted = listing(wallpaper_dir());
  const std::set<std::string> shared_tmp = listing(fs::temp_directory_path() / "orvel-snip");
  const std::set<std::string> beside = listing(kFixtures);
  struct Case {
    const char* fixture;
    const char* wallpaper;
  };
  const Case cases[] = {{"escape-wallpaper.snip", "../wallpaper.png"},
                        {"script-wallpaper.snip", "wallpaper.sh"}};
  for (const Case& c : cases) {
    const LoadedShotPackage loaded = load_ok(kFixtures / c.fixture);
    EXPECT_EQ(loaded.project.background.style->wallpaper, c.wallpaper) << c.fixture;
  }
  EXPECT_EQ(listing(wallpaper_dir()), extracted);
  EXPECT_EQ(listing(fs::temp_directory_path() / "orvel-snip"), shared_tmp);
  EXPECT_EQ(listing(kFixtures), beside);
  EXPECT_FALSE(fs::exists(kFixtures.parent_path() / "wallpaper.png"));
}

TEST_F(ShotPackageTest, WallpapersAreExtractedPrivatelyOncePerContentWhileOpen) {
  ASSERT_TRUE(screenshot::save_image(dir() / "sky.png", pattern(8, 5, 60), 8, 5, 0, 90).has_value());
  Sample sample;
  sample.style = BackgroundStyle{};
  sample.style->wallpaper = (dir() / "sky.png").string();
  const fs::path saved = save_sample(sample, "holiday.snip");

  std::optional<LoadedShotPackage> first = load_ok(saved);
  std::optional<LoadedShotPackage> second = load_ok(saved);
  const std::string a = first->project.background.style->wallpaper.value_or("");
  const std::string b = second->project.background.style->wallpaper.value_or("");
  EXPECT_EQ(a, b) << "one file for one content";
  const fs::path p(a);
  EXPECT_EQ(p.parent_path(), wallpaper_dir());
  EXPECT_THAT(p.filename().string(), StartsWith("holiday-"));
  EXPECT_THAT(p.filename().string(), ::testing::EndsWith("-wallpaper.png"));
  EXPECT_EQ(mode_of(p), 0600u);
  EXPECT_EQ(read_file(p), read_file(dir() / "sky.png"));
  EXPECT_EQ(mode_of(wallpaper_dir()), 0700u);
  EXPECT_EQ(mode_of(wallpaper_dir().parent_path()), 0700u);

  // The file lives while a document holds it.
  first.reset();
  EXPECT_TRUE(fs::exists(p));
  second.reset();
  EXPECT_FALSE(fs::exists(p));
}

// A wallpaper entry of a 3x2 picture followed by 100 MiB of zeros (a small
// package once deflated): opened again and again, it takes one file.
TEST_F(ShotPackageTest, RepeatedOpensOfAHugeWallpaperShareOneFile) {
  std::string wallpaper = png_bytes(pattern(3, 2, 5), 3, 2);
  wallpaper.append(size_t{100} << 20, '\0');
  const fs::path package = dir() / "heavy.snip";
  write_zip(package, {{"project.json", R"({"meta": {"canvas": {"width": 0, "height": 0}},
                                          "background": {"src": "background.png",
                                                         "style": {"wallpaper": "wallpaper.png"}}})"},
                      {"background.png", png_bytes(pattern(6, 4, 1), 6, 4)},
                      {"wallpaper.png", wallpaper}});
  auto extracted = [] {
    std::set<std::string> files = listing(wallpaper_dir());
    files.erase(".in-use");  // the folder's mark of a running process
    return files;
  };
  const std::set<std::string> before = extracted();
  std::vector<LoadedShotPackage> open;
  for (int i = 0; i < 4; ++i) open.push_back(load_ok(package));
  ASSERT_TRUE(open[0].wallpaper_file) << "the wallpaper was extracted";
  EXPECT_EQ(extracted().size(), before.size() + 1);
  for (const LoadedShotPackage& doc : open) EXPECT_EQ(doc.wallpaper_file, open[0].wallpaper_file);
  open.clear();
  EXPECT_EQ(extracted(), before);
}

TEST_F(ShotPackageTest, LeftoverWallpapersOfEndedRunsArePruned) {
  const fs::path runs = wallpaper_dir().parent_path().parent_path();
  const fs::path ended = runs / "glimara-ENDED1" / "orvel-snip";
  const fs::path running = runs / "glimara-RUNNING" / "orvel-snip";
  fs::create_directories(ended);
  fs::create_directories(running);
  write_file(ended / "old-0000-wallpaper.png", "old");
  write_file(running / "live-0000-wallpaper.png", "live");
  // Another process still runs with its folder: it holds the mark.
  const int mark = ::open((running / ".in-use").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(mark, 0);
  ASSERT_EQ(::flock(mark, LOCK_SH), 0);

  shot_package::prune_wallpaper_leftovers();
  EXPECT_FALSE(fs::exists(ended));
  EXPECT_TRUE(fs::exists(running / "live-0000-wallpaper.png"));
  EXPECT_TRUE(fs::exists(wallpaper_dir()));
  ::close(mark);
}

// A grey PNG of `width` x `height` zeros, deflated row by row without ever
// holding the picture.
std::string zero_png(uint32_t width, uint32_t height) {
  std::string out("\x89PNG\r\n\x1a\n", 8);
  auto chunk = [&](const char* type, const std::string& data) {
    auto be32 = [&](uint32_t v) {
      for (int i = 3; i >= 0; --i) out.push_back(static_cast<char>(v >> (8 * i)));
    };
    be32(static_cast<uint32_t>(data.size()));
    const std::string body = std::string(type, 4) + data;
    out += body;
    be32(static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
  };
  std::string ihdr;
  for (uint32_t v : {width, height}) {
    for (int i = 3; i >= 0; --i) ihdr.push_back(static_cast<char>(v >> (8 * i)));
  }
  ihdr += std::string("\x08\x00\x00\x00\x00", 5);  // 8-bit grey, no interlace
  chunk("IHDR", ihdr);
  z_stream z{};
  deflateInit(&z, 1);
  const std::string row(size_t{width} + 1, '\0');  // filter byte and pixels
  std::string idat;
  char buffer[1 << 16];
  for (uint32_t y = 0; y <= height; ++y) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(row.data()));
    z.avail_in = y < height ? static_cast<uInt>(row.size()) : 0;
    const int flush = y < height ? Z_NO_FLUSH : Z_FINISH;
    do {
      z.next_out = reinterpret_cast<Bytef*>(buffer);
      z.avail_out = sizeof buffer;
      deflate(&z, flush);
      idat.append(buffer, sizeof buffer - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  chunk("IDAT", idat);
  chunk("IEND", "");
  return out;
}

TEST_F(ShotPackageTest, HostilePicturesAreDecodedOnceWithinOneBudgetOrRefused) {
  {
    SCOPED_TRACE("twenty captures and twenty overlays naming one 8192x16384 picture");
    std::string captures;
    std::string overlays;
    for (int i = 0; i < 20; ++i) {
      captures += std::string(i ? "," : "") + R"({"src": "huge.png"})";
      overlays += std::string(i ? "," : "") + R"({"src": "huge.png"})";
    }
    const fs::path package = dir() / "one-picture.snip";
    write_zip(package, {{"project.json", project_json(R"("captures": [)" + captures + R"(], "overlays": [)" +
                                                      overlays + "]")},
                        {"background.png", png_bytes(pattern(6, 4, 1), 6, 4)},
                        {"huge.png", zero_png(8192, 16384)}});
    const LoadedShotPackage loaded = load_ok(package);
    ASSERT_EQ(loaded.captures.size(), 20u);
    ASSERT_EQ(loaded.overlays.size(), 20u);
    for (const CanvasCapture& c : loaded.captures) EXPECT_EQ(c.image, loaded.captures[0].image);
    for (const ShotImageOverlay& o : loaded.overlays) EXPECT_EQ(o.image, loaded.captures[0].image);
    EXPECT_EQ(loaded.captures[0].width, 8192u);
  }
  {
    SCOPED_TRACE("distinct pictures beyond the package's budget");
    const fs::path package = dir() / "many-pictures.snip";
    write_zip(package, {{"project.json", project_json(R"("captures": [{"src": "a.png"}, {"src": "b.png"}])")},
                        {"background.png", png_bytes(pattern(6, 4, 1), 6, 4)},
                        {"a.png", png_bytes(pattern(3, 2, 2), 3, 2)},
                        {"b.png", png_bytes(pattern(3, 2, 3), 3, 2)}});
    PackageLimits limits;
    limits.max_package_pixels = 24 + 6;  // the base image and one capture
    auto refused = shot_package::load_shot_package(package, limits);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, "the package's pictures need more than 30 pixels");
    limits.max_package_pixels = 24 + 12;
    EXPECT_EQ(load_ok(package, limits).captures.size(), 2u);
  }
  {
    SCOPED_TRACE("a background of ten thousand empty progressive scans");
    const fs::path package = dir() / "scans.snip";
    write_zip(package, {{"project.json", project_json("", "background.jpg")},
                        {"background.jpg", hostile::many_scan_jpeg(2048, 2048, 10000)}});
    auto refused = shot_package::load_shot_package(package);
    ASSERT_FALSE(refused.has_value());
    EXPECT_THAT(refused.error().message, HasSubstr("scans"));
  }
}

// The pictures a package names are measured from their headers before any
// is decoded: each entry once, a second name only where the first cannot be
// read, and pictures whose data is cut off after the header count as their
// headers say, so that the package's limit refuses them with nothing decoded.
TEST_F(ShotPackageTest, PicturesAreMeasuredFromTheirHeadersBeforeAnyIsDecoded) {
  // A PNG that stops after its header: nothing of it could be decoded.
  const auto header_only = [](uint32_t width, uint32_t height) {
    const std::string whole = zero_png(width, height);
    return whole.substr(0, 33);
  };
  std::string forty;
  for (int j = 0; j < 40; ++j) forty += std::string(j ? "," : "") + R"({"src": "big.png"})";
  struct Case {
    const char* what;
    std::string extra;
    std::vector<std::pair<std::string, std::string>> entries;
    std::optional<uint64_t> pixels;  // none: refused
  };
  const std::string base = png_bytes(pattern(6, 4, 1), 6, 4);
  const Case cases[] = {
      {"the base alone", "", {{"background.png", base}}, 24},
      {"one entry named twice, and an overlay's second name",
       R"("captures": [{"src": "a.png"}, {"src": "a.png"}], "overlays": [{"src": "gone.png"}])",
       {{"background.png", base},
        {"a.png", png_bytes(pattern(3, 2, 2), 3, 2)},
        {"overlay-0.png", png_bytes(pattern(2, 2, 3), 2, 2)}},
       24 + 6 + 4},
      {"a base declaring 16384 x 8192", "", {{"background.png", header_only(16384, 8192)}}, 16384ull * 8192},
      {"forty overlays naming one 4096 x 4096 picture",
       R"("overlays": [)" + forty + "]",
       {{"background.png", base}, {"big.png", header_only(4096, 4096)}},
       24 + 4096ull * 4096},
      {"forty distinct 4096 x 4096 overlays", "", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto entries = c.entries;
    std::string extra = c.extra;
    if (entries.empty()) {
      entries.push_back({"background.png", base});
      std::string list;
      for (int j = 0; j < 40; ++j) {
        const std::string name = "overlay-" + std::to_string(j) + ".png";
        list += std::string(j ? "," : "") + R"({"src": ")" + name + "\"}";
        entries.push_back({name, header_only(4096, 4096)});
      }
      extra = R"("overlays": [)" + list + "]";
    }
    const fs::path package = dir() / "measured.snip";
    std::vector<std::pair<std::string, std::string>> all = {{"project.json", project_json(extra)}};
    all.insert(all.end(), entries.begin(), entries.end());
    write_zip(package, all);
    const auto measured = shot_package::measure_shot_package(package);
    if (c.pixels) {
      ASSERT_TRUE(measured.has_value()) << measured.error().message;
      EXPECT_EQ(*measured, *c.pixels);
    } else {
      ASSERT_FALSE(measured.has_value());
      EXPECT_EQ(measured.error().message, "the package's pictures need more than 268435456 pixels");
      EXPECT_EQ(measured.error().refusal, PackageRefusal::TooLarge);
      auto loaded = shot_package::load_shot_package(package);
      ASSERT_FALSE(loaded.has_value());
      EXPECT_EQ(loaded.error().message, measured.error().message);
    }
  }
}

// A hand-made document of a few kilobytes may name one small picture twenty
// thousand times, or put it on a canvas of billions of pixels: both are
// refused from the document alone, saying which limit they passed.
TEST_F(ShotPackageTest, DocumentsPastTheLayerAndCanvasCapsAreRefusedWithTheirReason) {
  const auto repeated = [](const char* key, int n) {
    std::string list;
    for (int i = 0; i < n; ++i) list += std::string(i ? "," : "") + R"({"src": "a.png"})";
    return "\"" + std::string(key) + "\": [" + list + "]";
  };
  const auto on_canvas = [](const std::string& side_w, const std::string& side_h) {
    return R"({"meta": {"canvas": {"width": )" + side_w + R"(, "height": )" + side_h +
           R"(}}, "background": {"src": "background.png"}, "captures": [{"src": "a.png"}]})";
  };
  struct Case {
    const char* what;
    std::string document;
    std::optional<PackageRefusal> refusal;  // none: opens
    size_t layers = 0;
  };
  const Case cases[] = {
      {"20000 captures of one picture", project_json(repeated("captures", 20000)),
       PackageRefusal::TooManyLayers},
      {"200 captures and 57 overlays",
       project_json(repeated("captures", 200) + "," + repeated("overlays", 57)),
       PackageRefusal::TooManyLayers},
      {"200 captures and 56 overlays, at the cap",
       project_json(repeated("captures", 200) + "," + repeated("overlays", 56)), std::nullopt, 256},
      {"a 4e9 x 4e9 canvas", on_canvas("4000000000", "4000000000"), PackageRefusal::TooLarge},
      {"a canvas one side past the limit", on_canvas("65536", "16"), PackageRefusal::TooLarge},
      {"the largest canvas allowed", on_canvas("65535", "2048"), std::nullopt, 1},
  };
  const std::string small = png_bytes(pattern(3, 2, 2), 3, 2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path package = dir() / "capped.snip";
    write_zip(package, {{"project.json", c.document},
                        {"background.png", png_bytes(pattern(6, 4, 1), 6, 4)},
                        {"a.png", small}});
    const auto measured = shot_package::measure_shot_package(package);
    auto loaded = shot_package::load_shot_package(package);
    if (!c.refusal) {
      ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
      EXPECT_TRUE(measured.has_value());
      EXPECT_EQ(loaded->captures.size() + loaded->overlays.size(), c.layers);
      continue;
    }
    ASSERT_FALSE(measured.has_value());
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(measured.error().refusal, *c.refusal) << measured.error().message;
    EXPECT_EQ(loaded.error().refusal, *c.refusal) << loaded.error().message;
  }
  // Pictures past the package's pixel budget say so too; an unreadable file
  // is only unreadable.
  const fs::path broken = dir() / "broken.snip";
  write_file(broken, "not a zip");
  EXPECT_EQ(shot_package::measure_shot_package(broken).error().refusal, PackageRefusal::Unreadable);
}

TEST_F(ShotPackageTest, CapturesAreRebuiltOrFallBackToTheBaseImage) {
  const std::vector<uint8_t> base = pattern(5, 3, 1);
  const std::vector<uint8_t> cap = pattern(2, 2, 8);
  const std::string base_png = png_bytes(base, 5, 3);
  const std::string cap_png = png_bytes(cap, 2, 2);

  // The first desc names a missing entry: its numbered name is read instead.
  const fs::path numbered = build(
      "numbered.snip", {{"project.json", project_json(R"("captures": [{"src": "gone.png", "scale": 0.05},
                                                                       {"src": "capture-0.png", "scale": 0.06}])")},
                        {"background.png", base_png},
                        {"capture-0.png", cap_png}});
  LoadedShotPackage loaded = load_ok(numbered);
  ASSERT_EQ(loaded.captures.size(), 2u);
  EXPECT_EQ(*loaded.captures[0].image, cap);
  EXPECT_EQ(loaded.captures[0].scale, 1.0f);  // 0.05 is too small: 1
  EXPECT_EQ(loaded.captures[1].scale, 0.06f);
  EXPECT_EQ(loaded.captures[0].capture_rect, (CaptureRect{0, 0, 2, 2}));
  EXPECT_EQ(loaded.captures[1].id, 2u);
  EXPECT_EQ(loaded.project.meta.canvas.width, 5u);  // 0 takes the base image's size
  EXPECT_EQ(loaded.project.meta.canvas.height, 3u);
  EXPECT_EQ(loaded.project.captures[0].src, "gone.png");  // the document stays as read

  // Neither image can be read: the base image stands in.
  const fs::path gone = build("gone.snip", {{"project.json", project_json(R"("captures": [{"src": "a.png"},
                                                                                        {"src": "b.png"}])")},
                                            {"background.png", base_png},
                                            {"a.png", "not a png"}});
  loaded = load_ok(gone);
  ASSERT_EQ(loaded.captures.size(), 1u);
  EXPECT_EQ(*loaded.captures[0].image, base);
  EXPECT_EQ(loaded.captures[0].id, 1u);
  EXPECT_EQ(loaded.captures[0].capture_rect, (CaptureRect{1, 2, 3, 4}));  // the document's own
  EXPECT_EQ(loaded.captures[0].scale, 1.0f);

  const fs::path none =
      build("none.snip", {{"project.json", project_json("")}, {"background.png", base_png}});
  EXPECT_TRUE(load_ok(none).captures.empty());
}

TEST_F(ShotPackageTest, OverlaysAreRebuiltWithTheirCorrections) {
  const std::string png = png_bytes(pattern(2, 3, 5), 2, 3);
  const fs::path path = build(
      "overlays.snip",
      {{"project.json",
        project_json(R"("overlays": [{"src": "missing.png", "name": " \t\u3000", "opacity": 3, "scale": 0},
                       {"src": "overlay-0.png", "name": " kept ", "opacity": -1, "locked": true},
                       {"src": "nothing.png"}])",
                     "  ")},
       {"background.png", png},
       {"overlay-0.png", png}});
  const LoadedShotPackage loaded = load_ok(path);  // a blank background src reads background.png
  ASSERT_EQ(loaded.overlays.size(), 2u);           // the third has no image at all
  EXPECT_EQ(loaded.overlays[0].name, "1");
  EXPECT_EQ(loaded.overlays[0].opacity, 1.0f);
  EXPECT_EQ(loaded.overlays[0].scale, 1.0f);
  EXPECT_EQ(loaded.overlays[0].width, 2u);
  EXPECT_EQ(loaded.overlays[1].name, " kept ");
  EXPECT_EQ(loaded.overlays[1].opacity, 0.0f);
  EXPECT_EQ(loaded.overlays[1].id, 2u);
  EXPECT_TRUE(loaded.overlays[1].locked);
}

TEST_F(ShotPackageTest, PreviewReadsOnlyTheBackgroundEntryAsRgba) {
  const std::vector<uint8_t> base = pattern(4, 2, 3);
  const fs::path path = build("preview.snip", {{"project.json", "not even json"},
                                               {"background.png", png_bytes(base, 4, 2)},
                                               {"other.png", png_bytes(pattern(1, 1, 0), 1, 1)}});
  const std::optional<RgbaImage> preview = shot_package::load_shot_package_preview(path);
  ASSERT_TRUE(preview.has_value());
  EXPECT_EQ(preview->width, 4u);
  EXPECT_EQ(preview->height, 2u);
  ASSERT_EQ(preview->pixels.size(), base.size());
  for (size_t i = 0; i < base.size(); i += 4) {
    EXPECT_EQ(preview->pixels[i], base[i + 2]);  // red first
    EXPECT_EQ(preview->pixels[i + 1], base[i + 1]);
    EXPECT_EQ(preview->pixels[i + 2], base[i]);
    EXPECT_EQ(preview->pixels[i + 3], base[i + 3]);
  }
  // The document may name another entry; the preview does not look.
  const fs::path other = build(
      "other.snip", {{"project.json", project_json("", "x.png")}, {"background.png", png_bytes(base, 4, 2)}});
  EXPECT_TRUE(shot_package::load_shot_package_preview(other).has_value());
  EXPECT_FALSE(shot_package::load_shot_package(other).has_value());
  EXPECT_FALSE(shot_package::load_shot_package_preview(dir() / "absent.snip").has_value());
  const fs::path broken = build("broken.snip", {{"background.png", "\x89PNG\r\n\x1a\n truncated"}});
  EXPECT_FALSE(shot_package::load_shot_package_preview(broken).has_value());
}

}  // namespace
}  // namespace orvel_app
