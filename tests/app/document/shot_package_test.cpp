#include "app/document/shot_package.hpp"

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
// Names

TEST(ShotPackagePath, RecognisesPackageNames) {
  struct Case {
    const char* path;
    bool package;
  };
  const Case cases[] = {{"a.snip", true}, {"A.SNIP", true}, {"b.Annot", true},     {"/x/y/shot.sNiP", true},
                        {".snip", false}, {"snip", false},  {"a.snip.png", false}, {"a.snipx", false},
                        {"..", false},    {"dir/", false},  {"", false},           {"a.\xff", false}};
  for (const Case& c : cases) EXPECT_EQ(shot_package::is_shot_package_path(c.path), c.package) << c.path;
}

TEST_F(ShotPackageTest, NextSnipPathSkipsTakenNames) {
  const fs::path first = shot_package::next_snip_path(dir());
  EXPECT_EQ(first.parent_path(), dir());
  EXPECT_THAT(first.filename().string(), StartsWith("Glimara-"));
  EXPECT_EQ(first.extension(), ".snip");
  EXPECT_EQ(listing(dir()), std::set<std::string>{"run"});  // nothing is created

  // Taken names are skipped; a second may pass between the calls, so the
  // names are taken for the timestamp the next call sees.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const fs::path free = shot_package::next_snip_path(dir());
    const std::string base = free.stem().string();
    write_file(free, "x");
    write_file(dir() / (base + "-2.snip"), "x");
    const fs::path next = shot_package::next_snip_path(dir());
    if (next.filename().string().rfind(base, 0) != 0) continue;  // the clock moved on
    EXPECT_EQ(next.filename(), base + "-3.snip");
    return;
  }
  FAIL() << "the clock kept moving";
}

// ---------------------------------------------------------------------------
// Saving

TEST_F(ShotPackageTest, EntriesAreDeflatedDatedAndModedAsDocumented) {
  const fs::path saved = save_sample(Sample());
  EXPECT_THAT(python_inspect(saved).entries, ElementsAre("project.json|8|1980-01-01 00:00:00|100644|3|0",
                                                         "background.png|8|1980-01-01 00:00:00|100644|3|0",
                                                         "capture-0.png|8|1980-01-01 00:00:00|100644|3|0",
                                                         "capture-1.png|8|1980-01-01 00:00:00|100644|3|0",
                                                         "overlay-0.png|8|1980-01-01 00:00:00|100644|3|0",
                                                         "overlay-1.png|8|1980-01-01 00:00:00|100644|3|0"));
  // A second, independent reader agrees: integrity and the listing.
  EXPECT_EQ(run({"unzip", "-tq", saved.string()}).status, 0);
  const Spawned listed = run({"unzip", "-Z", "-l", saved.string()});
  EXPECT_EQ(listed.status, 0);
  EXPECT_THAT(listed.out, HasSubstr("-rw-r--r--"));
  EXPECT_THAT(listed.out, HasSubstr("80-Jan-01 00:00 project.json"));
  EXPECT_THAT(listed.out, HasSubstr("defN")) << "deflated at the default level";
  EXPECT_THAT(listed.out, Not(HasSubstr("stor")));
}

TEST_F(ShotPackageTest, ProjectJsonIsPlainJsonForOtherReaders) {
  const fs::path saved = save_sample(Sample());
  const Spawned r = python(R"(
import json, sys, zipfile
p = json.loads(zipfile.ZipFile(sys.argv[1]).read("project.json"))
m = p["meta"]
print(p["version"], m["creator"], m["canvas"]["width"], m["canvas"]["height"], m["mode"], m["capture_rect"]["x"])
print(p["background"]["src"], p["background"]["out_size"], p["step_start"], p["step_format"])
print([e["mode"] for e in p["elements"]], p["elements"][0]["group"])
print([c["src"] for c in p["captures"]], p["captures"][1]["locked"], p["captures"][0]["capture_rect"]["width"])
print([o["src"] for o in p["overlays"]], p["overlays"][0]["name"], p["overlays"][0]["blend"], p["overlay_compare"])
print(p["transform"], p["watermark"]["text"], p["scene_3d"], "id" in p["captures"][0])
)",
                           {saved.string()});
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "1.0.0 Glimara 6 4 window 10.0\n"
            "background.png [12, 8] 4 lower_alpha\n"
            "['box', 'text'] 2\n"
            "['capture-0.png', 'capture-1.png'] True 3.0\n"
            "['overlay-0.png', 'overlay-1.png'] after difference {'mode': 'flash', 'flash_ms': 650}\n"
            "{'rotate': 180, 'flip_v': True} mine {} False\n");
}

TEST_F(ShotPackageTest, TargetNamesAndFolders) {
  Sample sample;
  struct Case {
    const char* given;
    const char* written;
  };
  const Case cases[] = {{"shot.png", "shot.snip"},
                        {"doc.annot", "doc.annot"},
                        {"plain", "plain.snip"},
                        {"new/deeper/x.SNIP", "new/deeper/x.SNIP"}};
  for (const Case& c : cases) {
    auto saved = shot_package::save_shot_package(dir() / c.given, sample.content());
    ASSERT_TRUE(saved.has_value()) << c.given << ": " << saved.error().message;
    EXPECT_EQ(*saved, dir() / c.written);
    EXPECT_TRUE(fs::is_regular_file(*saved));
  }
  EXPECT_FALSE(fs::exists(dir() / "shot.png"));
  EXPECT_FALSE(shot_package::save_shot_package(dir() / "", sample.content()).has_value());
}

TEST_F(ShotPackageTest, NewPackagesAreReadableByEveryoneLessTheUmask) {
  const mode_t old = ::umask(022);
  const fs::path saved = save_sample(Sample());
  ::umask(old);
  EXPECT_EQ(mode_of(saved), 0644u);
}

TEST_F(ShotPackageTest, WallpaperFilesAreStoredOnlyWhenTheyArePictures) {
  const std::vector<uint8_t> sky = pattern(8, 5, 60);
  ASSERT_TRUE(screenshot::save_image(dir() / "photo.JPG", sky, 8, 5, 0, 90).has_value());
  ASSERT_TRUE(screenshot::save_image(dir() / "sky.png", sky, 8, 5, 0, 90).has_value());
  fs::copy_file(dir() / "sky.png", dir() / "plain");
  write_file(dir() / "fake.png", "not a picture at all");
  fs::create_directory(dir() / "folder.png");
  ASSERT_EQ(::mkfifo((dir() / "pipe.png").c_str(), 0600), 0);  // reading it would block

  struct Case {
    std::string wallpaper;
    std::optional<std::string> entry;  // none: no wallpaper entry and the text kept
    fs::path source;                   // the file whose bytes the entry holds
  };
  const Case cases[] = {
      {(dir() / "photo.JPG").string(), "wallpaper.JPG", dir() / "photo.JPG"},
      {"  " + (dir() / "sky.png").string() + "\n", "wallpaper.png", dir() / "sky.png"},
      {(dir() / "plain").string(), "wallpaper.png", dir() / "plain"},
      {(dir() / "folder.png").string(), std::nullopt, {}},
      {(dir() / "pipe.png").string(), std::nullopt, {}},
      {(dir() / "missing.png").string(), std::nullopt, {}},
      {(dir() / "fake.png").string(), std::nullopt, {}},
      {"/etc/passwd", std::nullopt, {}},
      {"   ", std::nullopt, {}},
  };
  std::vector<fs::path> saved;
  for (const Case& c : cases) {
    Sample sample;
    sample.style = BackgroundStyle{};
    sample.style->fill = BackgroundFill::Wallpaper;
    sample.style->wallpaper = c.wallpaper;
    saved.push_back(save_sample(sample, "wall-" + std::to_string(saved.size()) + ".snip"));
  }
  const std::vector<Inspected> inspected = python_inspect(saved);
  ASSERT_EQ(inspected.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const std::vector<std::string> names = names_of(inspected[i]);
    auto project = read_project(inspected[i].project);
    ASSERT_TRUE(project && project->background.style) << c.wallpaper;
    if (c.entry) {
      ASSERT_EQ(names.size(), 7u) << c.wallpaper;
      EXPECT_EQ(names.back(), *c.entry) << c.wallpaper;
      EXPECT_EQ(project->background.style->wallpaper, *c.entry);
      EXPECT_EQ(zip_entry(saved[i], *c.entry), read_file(c.source)) << "stored unchanged";
    } else {
      EXPECT_EQ(names.size(), 6u) << c.wallpaper;
      EXPECT_EQ(project->background.style->wallpaper, c.wallpaper);
    }
  }
}

TEST_F(ShotPackageTest, FailedSaveLeavesTheEarlierPackageWhole) {
  const fs::path saved = save_sample(Sample());
  const std::string before = read_file(saved);
  const std::set<std::string> files = listing(dir());

  Sample short_base;
  short_base.base.resize(short_base.base.size() - 1);
  Sample short_overlay;
  short_overlay.overlays[1].image = shared({1, 2, 3});
  Sample empty_capture;
  empty_capture.captures[0].image = nullptr;
  for (const Sample* bad : {&short_base, &short_overlay, &empty_capture}) {
    auto result = shot_package::save_shot_package(saved, bad->content());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "png encode");
    EXPECT_EQ(read_file(saved), before);
    EXPECT_EQ(listing(dir()), files);  // no temporary file left behind
  }

  // A target that cannot be replaced (a folder in the way) fails too.
  fs::create_directory(dir() / "taken.snip");
  auto blocked = shot_package::save_shot_package(dir() / "taken.snip", Sample().content());
  ASSERT_FALSE(blocked.has_value());
  EXPECT_FALSE(blocked.error().message.empty());
  EXPECT_TRUE(fs::is_directory(dir() / "taken.snip"));
}

TEST_F(ShotPackageTest, ConcurrentSavesOfOnePathNeverMix) {
  Sample small;
  Sample large;
  large.base = pattern(300, 200, 2);
  const fs::path target = dir() / "race.snip";
  auto save_many = [&](const Sample& sample, uint32_t w, uint32_t h) {
    for (int i = 0; i < 15; ++i) {
      ShotPackageContent c = sample.content();
      c.base_width = w;
      c.base_height = h;
      EXPECT_TRUE(shot_package::save_shot_package(target, c).has_value());
    }
  };
  std::thread a(save_many, std::cref(small), 6, 4);
  std::thread b(save_many, std::cref(large), 300, 200);
  a.join();
  b.join();
  EXPECT_EQ(run({"unzip", "-tq", target.string()}).status, 0);
  const LoadedShotPackage loaded = load_ok(target);
  EXPECT_TRUE((loaded.base_width == 6 && loaded.base_image == small.base) ||
              (loaded.base_width == 300 && loaded.base_image == large.base));
  EXPECT_EQ(listing(dir()), (std::set<std::string>{"race.snip", "run"}));
}

}  // namespace
}  // namespace orvel_app
