#include "app/screenshot/bg_presets.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <set>
#include <thread>

#include "core/files.hpp"

namespace fs = std::filesystem;
using namespace orvel_app::shot_bg_preset;
using orvel_app::BackgroundStyle;
using orvel_app::Shot3d;
using orvel_app::ShotTransform;
using orvel_app::ShotWatermark;

namespace {

class BgPresetsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("glimara-presets-" + std::to_string(std::random_device{}()));
    dir_ = root_ / "config" / "shot-bg-presets";
  }
  void TearDown() override { fs::remove_all(root_); }

  std::expected<ShotBgPreset, PresetError> create(std::string_view name,
                                                  std::optional<BackgroundStyle> bg = std::nullopt,
                                                  float radius = 0.0f) {
    return create_preset_in(dir_, name, bg, std::nullopt, std::nullopt, ShotTransform{}, std::nullopt,
                            radius);
  }
  std::string read(const fs::path& p) { return orvel_core::files::read_all(p).value_or("<none>"); }
  void write(const fs::path& p, std::string_view text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
  }

  fs::path root_;
  fs::path dir_;
};

// The index is read on every capture: a change to it is seen at once, and a
// file far larger than any real index is refused unread.
TEST_F(BgPresetsTest, IndexChangesAreSeenAndAnOversizedIndexIsRefused) {
  fs::create_directories(dir_);
  auto write = [&](const std::string& text) {
    ASSERT_FALSE(orvel_core::files::write_atomic(dir_ / kIndexName, text));
  };
  write(R"({"default_id": "s1", "last": null})");
  EXPECT_EQ(load_index_in(dir_).default_id, std::optional<std::string>("s1"));
  EXPECT_EQ(load_index_in(dir_).default_id, std::optional<std::string>("s1"));
  write(R"({"default_id": "s2", "last": null})");
  EXPECT_EQ(load_index_in(dir_).default_id, std::optional<std::string>("s2"));
  std::string huge = R"({"default_id": "s3", "last": null, "pad": ")";
  huge.append(kMaxStoreFileBytes, 'x');
  huge += "\"}";
  write(huge);
  EXPECT_EQ(load_index_in(dir_), ShotBgPresetIndex{});
}

TEST_F(BgPresetsTest, CreateNamesUniquelyIgnoringCaseAndWritesMinimalFile) {
  auto first = create("  \t ");
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(first->name, "Preset");
  EXPECT_TRUE(is_valid_id(first->id)) << first->id;
  EXPECT_EQ(create("preset")->name, "preset 2");
  EXPECT_EQ(create("\xE2\x80\x83PRESET\xC2\xA0")->name, "PRESET 3");

  auto plain = create("Plain", std::nullopt, 12.0f);
  ASSERT_TRUE(plain);
  EXPECT_EQ(read(dir_ / (plain->id + ".json")),
            "{\n  \"id\": \"" + plain->id + "\",\n  \"name\": \"Plain\",\n  \"created_ms\": " +
                std::to_string(plain->created_ms) + ",\n  \"canvas_radius\": 12.0\n}");

  BackgroundStyle bg;
  bg.canvas_radius = 4.0f;
  auto with_bg = create("Bg", bg, 12.0f);
  ASSERT_TRUE(with_bg);
  EXPECT_EQ(with_bg->canvas_radius, 0.0f);
  const std::string text = read(dir_ / (with_bg->id + ".json"));
  EXPECT_EQ(text.find("\n  \"canvas_radius\""), std::string::npos) << text;
  EXPECT_NE(text.find("\n    \"canvas_radius\": 4.0"), std::string::npos) << text;
  EXPECT_EQ(read_preset_file(dir_ / (with_bg->id + ".json")), *with_bg);
}

TEST_F(BgPresetsTest, FullLookRoundTrips) {
  ShotWatermark wm;
  wm.text = "draft";
  Shot3d tilt;
  tilt.yaw_deg = 12.0f;
  auto p = create_preset_in(dir_, "All", BackgroundStyle{}, orvel_core::OutSize{1280, 720}, wm,
                            ShotTransform{90, true, false}, tilt, 0.0f);
  ASSERT_TRUE(p);
  auto back = load_preset_in(dir_, p->id);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, *p);
}

TEST_F(BgPresetsTest, ListFiltersFilesAndSortsNewestThenByName) {
  write(dir_ / "index.json", R"({"default_id": null})");
  write(dir_ / "notes.txt", R"({"id": "s1", "name": "T", "created_ms": 9})");
  write(dir_ / "upper.JSON", R"({"id": "s2", "name": "U", "created_ms": 9})");
  write(dir_ / ".json", R"({"id": "s3", "name": "D", "created_ms": 9})");
  write(dir_ / "noname.json", R"({"id": "s4", "created_ms": 9})");
  write(dir_ / "b.json", R"({"id": "s5", "name": "B", "created_ms": 5})");
  write(dir_ / "ab.json", R"({"id": "s6", "name": "AB", "created_ms": 5})");
  write(dir_ / "a.json", R"({"id": "s7", "name": "A", "created_ms": 5})");
  write(dir_ / "new.json", R"({"id": "s8", "name": "Z", "created_ms": 7, "extra": {"x": 1}})");
  std::vector<std::string> names;
  for (const ShotBgPreset& p : list_presets_in(dir_)) names.push_back(p.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Z", "A", "AB", "B"}));
  EXPECT_TRUE(list_presets_in(root_ / "missing").empty());
}

TEST_F(BgPresetsTest, ParseFailuresAndMessages) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {R"({"id": "s1"})", "missing field `name`"},
      {R"({"name": "x"})", "missing field `id`"},
      {R"({"id": "s1", "id": "s2", "name": "x"})", "duplicate field `id`"},
      {R"({"id": "s1", "name": 5})", "invalid type"},
      {R"({"id": "s1", "name": "x", "transform": null})", "invalid type"},
      {R"({"id": "s1", "name": "x"} [])", ""},
  };
  for (const Case& c : cases) {
    auto r = parse_preset(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_NE(r.error().message.find(c.error), std::string::npos) << r.error().message;
  }
}

TEST_F(BgPresetsTest, OnlyStoreMadeIdsNameFiles) {
  write(root_ / "secret.json", R"({"id": "s1", "name": "outside"})");
  write(dir_ / "S1.json", R"({"id": "S1", "name": "upper"})");
  for (const char* id :
       {"../secret", "S1", "s", "sG1", "/tmp/x", "s1/../../secret", "s00000000000000001", ""}) {
    EXPECT_FALSE(is_valid_id(id)) << id;
    EXPECT_FALSE(load_preset_in(dir_, id)) << id;
    auto r = set_default_preset_in(dir_, std::string(id));
    ASSERT_FALSE(r) << id;
    EXPECT_EQ(r.error().text(), "preset not found");
    EXPECT_TRUE(remove_preset_in(dir_, id));
  }
  EXPECT_TRUE(fs::exists(root_ / "secret.json"));
  EXPECT_TRUE(fs::exists(dir_ / "S1.json"));
  EXPECT_FALSE(fs::exists(dir_ / "index.json"));
  EXPECT_TRUE(is_valid_id("s18c1f2a3b4d"));
}

// An index that names a file outside the store (edited by hand, or written
// by something else) makes the store read and delete nothing there.
TEST_F(BgPresetsTest, IndexNamingAPathReadsAndDeletesNothing) {
  write(root_ / "config" / "x.json", R"({"id": "s1", "name": "outside"})");
  for (const char* id : {"../x", "s1/../../x", "/etc/passwd"}) {
    write(dir_ / "index.json", std::string(R"({"default_id": ")") + id + R"(", "last": null})");
    EXPECT_EQ(opening_background_in(dir_), ShotBgLast{}) << id;
    EXPECT_TRUE(remove_preset_in(dir_, id)) << id;
    EXPECT_TRUE(fs::exists(root_ / "config" / "x.json")) << id;
    EXPECT_EQ(load_index_in(dir_).default_id, std::nullopt) << id;  // removing it forgot the default
  }
}

TEST_F(BgPresetsTest, ConcurrentCreationNeverSharesAFile) {
  constexpr int kThreads = 8;
  constexpr int kEach = 10;
  std::vector<std::thread> threads;
  std::vector<std::vector<std::string>> ids(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        auto p = create("p" + std::to_string(t) + "-" + std::to_string(i));
        if (p) ids[t].push_back(p->id);
      }
    });
  }
  for (auto& th : threads) th.join();
  std::set<std::string> all;
  for (const auto& list : ids) all.insert(list.begin(), list.end());
  EXPECT_EQ(all.size(), size_t{kThreads * kEach});
  EXPECT_EQ(list_presets_in(dir_).size(), size_t{kThreads * kEach});
  for (const auto& entry : fs::directory_iterator(dir_)) {
    EXPECT_EQ(entry.path().extension(), ".json") << entry.path();  // no temporary file left behind
  }
}

TEST_F(BgPresetsTest, DefaultLastLookAndRemoval) {
  auto p = create("Mine", std::nullopt, 8.0f);
  ASSERT_TRUE(p);
  EXPECT_EQ(opening_background_in(dir_), ShotBgLast{});

  auto missing = set_default_preset_in(dir_, std::string("s1"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "preset not found");
  EXPECT_EQ(missing.error().code, std::errc::no_such_file_or_directory);
  EXPECT_FALSE(fs::exists(dir_ / "index.json"));

  ASSERT_TRUE(set_default_preset_in(dir_, p->id));
  const ShotBgLast opening = opening_background_in(dir_);
  EXPECT_EQ(opening.preset_id, p->id);
  EXPECT_EQ(opening.canvas_radius, 8.0f);
  EXPECT_EQ(read(dir_ / "index.json"), "{\n  \"default_id\": \"" + p->id +
                                           "\",\n  \"last\": {\n    \"preset_id\": \"" + p->id +
                                           "\",\n    \"canvas_radius\": 8.0\n  }\n}");

  ASSERT_TRUE(remove_preset_in(dir_, p->id));
  EXPECT_FALSE(fs::exists(dir_ / (p->id + ".json")));
  EXPECT_EQ(read(dir_ / "index.json"), "{\n  \"default_id\": null\n}");
  const auto stamp = fs::last_write_time(dir_ / "index.json");
  ASSERT_TRUE(remove_preset_in(dir_, p->id));  // already gone, nothing names it
  EXPECT_EQ(fs::last_write_time(dir_ / "index.json"), stamp);

  ASSERT_TRUE(set_default_preset_in(dir_, std::nullopt));
  EXPECT_EQ(read(dir_ / "index.json"), "{\n  \"default_id\": null,\n  \"last\": {}\n}");
  EXPECT_EQ(opening_background_in(dir_), ShotBgLast{});
}

// A FIFO as the index is read on every capture: it must not block.
TEST_F(BgPresetsTest, FifoAsTheIndexReadsAsEmpty) {
  ::alarm(120);  // a blocking open would hang the test: end it instead
  fs::create_directories(dir_);
  ASSERT_EQ(::mkfifo((dir_ / kIndexName).c_str(), 0600), 0);
  EXPECT_EQ(load_index_in(dir_), ShotBgPresetIndex{});
  ::alarm(0);
}

TEST_F(BgPresetsTest, RememberWritesOnlyChangesAndReplacesBadIndex) {
  write(dir_ / "index.json", "not json");
  EXPECT_EQ(load_index_in(dir_), ShotBgPresetIndex{});
  ShotBgLast look;
  look.out_size = orvel_core::OutSize{800, 600};
  look.transform.flip_v = true;
  ASSERT_TRUE(remember_opening_in(dir_, look));
  EXPECT_EQ(read(dir_ / "index.json"),
            "{\n  \"default_id\": null,\n  \"last\": {\n    \"out_size\": [\n      800,\n      600\n    ],\n"
            "    \"transform\": {\n      \"flip_v\": true\n    }\n  }\n}");
  const auto stamp = fs::last_write_time(dir_ / "index.json");
  ASSERT_TRUE(remember_opening_in(dir_, look));
  EXPECT_EQ(fs::last_write_time(dir_ / "index.json"), stamp);
  EXPECT_EQ(load_index_in(dir_).last, look);

  write(dir_ / "index.json", R"({"default_id": "s1", "last": {"transform": null}})");
  EXPECT_EQ(load_index_in(dir_), ShotBgPresetIndex{});
}

// A look recorded from the editor is written on the store's own thread: the
// newest of several quick ones wins, a change to the index made after it
// (setting a default, removing a preset) lands after it.
TEST_F(BgPresetsTest, LooksRecordedSoonKeepTheirOrderAndOutliveTheProgram) {
  auto p = create("Mine", std::nullopt, 8.0f);
  ASSERT_TRUE(p);
  ShotBgLast look;
  for (uint32_t width = 100; width <= 2000; width += 100) {
    look.out_size = orvel_core::OutSize{width, 600};
    remember_opening_soon(dir_, look);
  }
  EXPECT_EQ(load_index_in(dir_).last, look);

  look.transform.flip_v = true;
  remember_opening_soon(dir_, look);
  ASSERT_TRUE(set_default_preset_in(dir_, p->id));
  finish_remembering();
  EXPECT_EQ(load_index_in(dir_).default_id, p->id);
  EXPECT_EQ(load_index_in(dir_).last->preset_id, p->id);

  remember_opening_soon(dir_, look);
  ASSERT_TRUE(remove_preset_in(dir_, p->id));
  EXPECT_EQ(load_index_in(dir_).last, look);
  EXPECT_EQ(load_index_in(dir_).default_id, std::nullopt);
}

}  // namespace
