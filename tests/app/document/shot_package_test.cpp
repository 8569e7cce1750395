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
#include "app/screenshot/codecs/codecs.hpp"
#include "app/screenshot/image_io.hpp"
#include "core/folders.hpp"
#include "support/hostile_pictures.hpp"

extern char** environ;

namespace orvel_app {
namespace {

namespace fs = std::filesystem;
using orvel_capture::CaptureRect;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

const fs::path kFixtures = fs::path(GLIMARA_SOURCE_DIR) / "tests/app/data/packages";

// ---------------------------------------------------------------------------
// Helpers

struct Spawned {
  int status = -1;  // exit status, -1 when it did not exit normally
  std::string out;
};

// Runs a program with an argument list (no shell) and collects its standard
// output.
Spawned run(const std::vector<std::string>& args) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  Spawned result;
  char buffer[4096];
  ssize_t n = 0;
  while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0)
    result.out.append(buffer, static_cast<size_t>(n));
  ::close(pipe_fds[0]);
  if (spawned != 0) return result;
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

Spawned python(const std::string& script, const std::vector<std::string>& args) {
  std::vector<std::string> argv{"python3", "-c", script};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv);
}

// What Python's zipfile and json make of a package: one line per entry
// (name, method, time, mode, maker system, encrypted flag) and project.json,
// which Python must parse. One interpreter inspects every package given.
struct Inspected {
  std::vector<std::string> entries;
  std::string project;  // the entry's text; empty when Python could not parse it
};

std::vector<Inspected> python_inspect(const std::vector<fs::path>& packages) {
  std::vector<std::string> args;
  for (const fs::path& p : packages) args.push_back(p.string());
  const Spawned r = python(R"(
import json, sys, zipfile
out = []
for path in sys.argv[1:]:
    z = zipfile.ZipFile(path)
    lines = ["%s|%d|%04d-%02d-%02d %02d:%02d:%02d|%o|%d|%d" % ((i.filename, i.compress_type) + i.date_time +
             (i.external_attr >> 16, i.create_system, i.flag_bits & 1)) for i in z.infolist()]
    text = z.read("project.json").decode("utf-8")
    json.loads(text)
    out.append({"entries": lines, "project": text})
print(json.dumps(out))
)",
                           args);
  EXPECT_EQ(r.status, 0);
  auto parsed = orvel_core::json::parse(r.out);
  EXPECT_TRUE(parsed.has_value()) << r.out;
  std::vector<Inspected> result;
  if (!parsed) return result;
  for (const orvel_core::json::Value& item : parsed->items()) {
    Inspected one;
    for (const orvel_core::json::Value& line : item.find("entries")->items())
      one.entries.push_back(line.as_string());
    one.project = item.find("project")->as_string();
    result.push_back(std::move(one));
  }
  return result;
}

Inspected python_inspect(const fs::path& package) {
  std::vector<Inspected> all = python_inspect(std::vector<fs::path>{package});
  return all.empty() ? Inspected{} : all.front();
}

std::vector<std::string> names_of(const Inspected& inspected) {
  std::vector<std::string> names;
  for (const std::string& line : inspected.entries) names.push_back(line.substr(0, line.find('|')));
  return names;
}

// An entry's bytes, read in-process for byte-for-byte comparisons.
std::string zip_entry(const fs::path& package, const std::string& name) {
  int error = 0;
  zip_t* z = zip_open(package.c_str(), ZIP_RDONLY, &error);
  if (z == nullptr) return "<no archive>";
  std::string out;
  zip_stat_t st;
  zip_file_t* f = zip_stat(z, name.c_str(), 0, &st) == 0 ? zip_fopen(z, name.c_str(), 0) : nullptr;
  if (f != nullptr) {
    out.resize(st.size);
    if (zip_fread(f, out.data(), st.size) != static_cast<zip_int64_t>(st.size)) out = "<short read>";
    zip_fclose(f);
  } else {
    out = "<no entry>";
  }
  zip_discard(z);
  return out;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::set<std::string> listing(const fs::path& dir) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) names.insert(e.path().filename().string());
  return names;
}

unsigned mode_of(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A w x h BGRA picture that differs in every pixel and every channel, with
// some transparent and half-transparent pixels.
std::vector<uint8_t> pattern(uint32_t w, uint32_t h, uint8_t seed) {
  std::vector<uint8_t> px(size_t{w} * h * 4);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &px[(size_t{y} * w + x) * 4];
      p[0] = static_cast<uint8_t>(x * 37 + seed);
      p[1] = static_cast<uint8_t>(y * 53 + seed * 3);
      p[2] = static_cast<uint8_t>((x ^ y) * 11 + seed * 7);
      p[3] = static_cast<uint8_t>((x + y) % 3 == 0 ? 255 : (x + y) % 3 == 1 ? 128 : 0);
    }
  }
  return px;
}

std::string png_bytes(const std::vector<uint8_t>& bgra, uint32_t w, uint32_t h) {
  auto png = screenshot::codecs::encode_png({bgra.data(), w, h}, {.force_alpha = true});
  EXPECT_TRUE(png.has_value());
  return png ? *png : std::string();
}

SharedPixels shared(std::vector<uint8_t> px) {
  return std::make_shared<const std::vector<uint8_t>>(std::move(px));
}

// A zip written by libzip straight from (name, bytes) pairs, names as given.
void write_zip(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& entries) {
  int error = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(z, nullptr);
  for (const auto& [name, bytes] : entries) {
    zip_source_t* s = zip_source_buffer(z, bytes.data(), bytes.size(), 0);
    ASSERT_GE(zip_file_add(z, name.c_str(), s, ZIP_FL_ENC_UTF_8), 0) << name;
  }
  ASSERT_EQ(zip_close(z), 0);
}

// A package's project.json around the given keys of the root object.
std::string project_json(const std::string& extra_keys,
                         const std::string& background_src = "background.png") {
  return R"({"meta": {"canvas": {"width": 0, "height": 0}, "capture_rect": [1, 2, 3, 4]},
             "background": {"src": ")" +
         background_src + "\"}" + (extra_keys.empty() ? "" : ", " + extra_keys) + "}";
}

// Everything a test package holds, kept alive while it is saved.
struct Sample {
  std::vector<uint8_t> base = pattern(6, 4, 1);
  std::vector<ShotLayer> layers;
  std::vector<CanvasCapture> captures;
  std::vector<ShotImageOverlay> overlays;
  std::optional<BackgroundStyle> style;

  Sample() {
    ShotLayer box{OverlayMode::Box, OverlayLayer::for_mode(OverlayMode::Box), 2u};
    box.layer.center = {0.25f, 0.75f};
    ShotLayer text{OverlayMode::Text, OverlayLayer::for_mode(OverlayMode::Text), std::nullopt};
    text.layer.content_mut().text = "Step one";
    layers = {box, text};
    CanvasCapture first;
    first.image = shared(pattern(3, 2, 9));
    first.width = 3;
    first.height = 2;
    first.capture_rect = {100, 200, 3, 2};
    first.id = 5;
    CanvasCapture second = first;
    second.image = shared(pattern(2, 5, 17));
    second.width = 2;
    second.height = 5;
    second.x = 4;
    second.y = 2.5f;
    second.scale = 0.75f;
    second.rotation = 15;
    second.locked = true;
    captures = {first, second};
    ShotImageOverlay after;
    after.name = "after";
    after.image = shared(pattern(4, 4, 33));
    after.width = after.height = 4;
    after.x = 1;
    after.opacity = 0.6f;
    after.blend = ImageBlend::Difference;
    ShotImageOverlay hidden = after;
    hidden.name.clear();
    hidden.image = shared(pattern(1, 1, 44));
    hidden.width = hidden.height = 1;
    hidden.visible = false;
    overlays = {after, hidden};
  }

  ShotPackageContent content() const {
    ShotPackageContent c;
    c.base_image = base;
    c.base_width = 6;
    c.base_height = 4;
    c.device_pixel_ratio = 2.0;
    c.mode = orvel_core::ShotMode::Window;
    c.capture_rect = CaptureRect{10, 20, 3, 2};
    c.style = style;
    c.out_size = orvel_core::OutSize{12, 8};
    c.canvas_radius = 6;
    c.scene_3d = stored_shot3d_defaults();
    c.transform = {180, false, true};
    c.watermark = [] {
      ShotWatermark m;
      m.text = "mine";
      return m;
    }();
    c.step_start = 4;
    c.step_format = StepNumberFormat::LowerAlpha;
    c.elements = layers;
    c.captures = captures;
    c.overlays = overlays;
    c.compare_mode = CompareMode::Flash;
    c.flash_ms = 650;
    return c;
  }
};

// The content that the editor would save for a loaded package.
ShotPackageContent content_of(const LoadedShotPackage& loaded) {
  const ShotPackageProject& p = loaded.project;
  ShotPackageContent c;
  c.base_image = loaded.base_image;
  c.base_width = loaded.base_width;
  c.base_height = loaded.base_height;
  c.device_pixel_ratio = p.meta.canvas.device_pixel_ratio;
  c.created_at = p.meta.created_at;
  c.mode = p.meta.mode;
  c.capture_rect = p.meta.capture_rect;
  c.style = p.background.style;
  c.out_size = p.background.out_size;
  c.canvas_radius = p.background.canvas_radius;
  c.scene_3d = p.scene_3d;
  c.transform = p.transform;
  c.watermark = p.watermark;
  c.step_start = p.step_start;
  c.step_format = p.step_format;
  c.elements = p.elements;
  c.captures = loaded.captures;
  c.overlays = loaded.overlays;
  c.compare_mode = p.overlay_compare.mode;
  c.flash_ms = p.overlay_compare.flash_ms;
  return c;
}

class ShotPackageTest : public ::testing::Test {
 protected:
  // The private temporary folder (and the wallpapers extracted into it) goes
  // inside the test's folder, so nothing outlives the test.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "glimara-package-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    saved_runtime_ = runtime ? std::optional<std::string>(runtime) : std::nullopt;
    ASSERT_EQ(::mkdir((dir_ / "run").c_str(), 0700), 0);
    ::setenv("XDG_RUNTIME_DIR", (dir_ / "run").c_str(), 1);
  }
  void TearDown() override {
    if (saved_runtime_) {
      ::setenv("XDG_RUNTIME_DIR", saved_runtime_->c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  const fs::path& dir() const { return dir_; }

  // The folder that extracted wallpapers go to.
  static fs::path wallpaper_dir() {
    auto base = orvel_core::folders::private_temp_dir();
    EXPECT_TRUE(base.has_value());
    return base ? *base / "orvel-snip" : fs::path();
  }

  fs::path save_sample(const Sample& sample, const std::string& name = "shot.snip") {
    auto saved = shot_package::save_shot_package(dir() / name, sample.content());
    EXPECT_TRUE(saved.has_value()) << (saved ? "" : saved.error().message);
    return saved ? *saved : fs::path();
  }

  LoadedShotPackage load_ok(const fs::path& path, const PackageLimits& limits = {}) {
    auto loaded = shot_package::load_shot_package(path, limits);
    EXPECT_TRUE(loaded.has_value()) << path << ": " << (loaded ? "" : loaded.error().message);
    return loaded ? std::move(*loaded) : LoadedShotPackage{};
  }

  // A package built entry by entry in the test folder.
  fs::path build(const std::string& name, const std::vector<std::pair<std::string, std::string>>& entries) {
    const fs::path path = dir() / name;
    write_zip(path, entries);
    return path;
  }

 private:
  fs::path dir_;
  std::optional<std::string> saved_runtime_;  // XDG_RUNTIME_DIR before the test
};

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
