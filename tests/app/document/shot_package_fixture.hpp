// Helpers of the shot package tests: spawned readers (python's zipfile, unzip),
// sample documents and pictures, and a fixture with its own folder.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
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
#include "app/screenshot/image_io.hpp"
#include "codecs/codecs.hpp"
#include "core/folders.hpp"
#include "support/hostile_pictures.hpp"
#include "support/zip_files.hpp"

extern char** environ;

namespace orvel_app {
namespace package_test {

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
inline Spawned run(const std::vector<std::string>& args) {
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

inline Spawned python(const std::string& script, const std::vector<std::string>& args) {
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

inline std::vector<Inspected> python_inspect(const std::vector<fs::path>& packages) {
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

inline Inspected python_inspect(const fs::path& package) {
  std::vector<Inspected> all = python_inspect(std::vector<fs::path>{package});
  return all.empty() ? Inspected{} : all.front();
}

inline std::vector<std::string> names_of(const Inspected& inspected) {
  std::vector<std::string> names;
  for (const std::string& line : inspected.entries) names.push_back(line.substr(0, line.find('|')));
  return names;
}

// An entry's bytes, read in-process for byte-for-byte comparisons.
inline std::string zip_entry(const fs::path& package, const std::string& name) {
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

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::set<std::string> listing(const fs::path& dir) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) names.insert(e.path().filename().string());
  return names;
}

inline unsigned mode_of(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A w x h BGRA picture that differs in every pixel and every channel, with
// some transparent and half-transparent pixels.
inline std::vector<uint8_t> pattern(uint32_t w, uint32_t h, uint8_t seed) {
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

inline std::string png_bytes(const std::vector<uint8_t>& bgra, uint32_t w, uint32_t h) {
  auto png = orvel_codecs::encode_png({bgra.data(), w, h}, {.force_alpha = true});
  EXPECT_TRUE(png.has_value());
  return png ? *png : std::string();
}

inline SharedPixels shared(std::vector<uint8_t> px) {
  return std::make_shared<const std::vector<uint8_t>>(std::move(px));
}

using test_support::write_zip;

// A package's project.json around the given keys of the root object.
inline std::string project_json(const std::string& extra_keys,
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
inline ShotPackageContent content_of(const LoadedShotPackage& loaded) {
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

}  // namespace package_test
}  // namespace orvel_app
