// The recordings library on real folders: titles from name.json, durations
// from a real events database and the older events.jsonl, sizes, the newest-
// first listing, and careful deletion.
#include "app/recording/library.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/settings_home.hpp"
#include "core/events_db.hpp"
#include "support/sandbox.hpp"

namespace {

namespace fs = std::filesystem;
namespace project = orvel_app::project;
namespace library = orvel_app::library;
using settings_test::read_file;
using settings_test::write_file;

TEST(ProjectTitle, Sanitising) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
  };
  const std::string seventy(70, 'a');
  const std::string cjk64 = [] {
    std::string s;
    for (int i = 0; i < 70; ++i) s += "\xE5\xBD\x95";  // U+5F55
    return s;
  }();
  const std::vector<Case> cases = {
      {seventy, std::string(64, 'a')},
      {cjk64, cjk64.substr(0, 64 * 3)},  // characters, not bytes
      {"\tword\xC2\x85", "word"},        // a tab before, U+0085 after
      {"  \x01\x7F\xC2\x9F  ", std::nullopt},
      {"", std::nullopt},
      {"a\x1B[31mred", "a[31mred"},
      {"\xE2\x80\xA8line\xE2\x80\xA8", "line"},                      // U+2028 is white space at the ends
      {"in\xE2\x80\xA8side", "in\xE2\x80\xA8side"},                  // and stays inside
      {std::string(63, 'x') + " tail", std::string(63, 'x') + " "},  // trimmed first, then cut
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto got = project::sanitize_project_title(c.in);
    if (c.out) {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, *c.out);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().text(), "name cannot be empty");
      EXPECT_EQ(got.error().code, std::make_error_code(std::errc::invalid_argument));
    }
  }
}

TEST(ProjectTitle, NameFileOrFolderName) {
  test_support::TempDir dir("titles");
  struct Case {
    const char* what;
    std::optional<std::string> name_json;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"good", R"({"name": "  My take\n", "other": 1})", "My take"},
      {"array form", R"(["Listed"])", "Listed"},
      {"no file", std::nullopt, "Glimara-1"},
      {"no name", R"({"title": "x"})", "Glimara-1"},
      {"name not text", R"({"name": 5})", "Glimara-1"},
      {"sanitises to nothing", R"({"name": " \t "})", "Glimara-1"},
      {"name twice", R"({"name": "a", "name": "b"})", "Glimara-1"},
      {"invalid UTF-8", "{\"name\": \"\xFF\"}", "Glimara-1"},
      {"not JSON", "name", "Glimara-1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path b = dir / "Glimara-1.pelmora";
    fs::remove_all(b);
    fs::create_directories(b);
    if (c.name_json) write_file(b / "name.json", *c.name_json);
    EXPECT_EQ(project::project_title(b), c.expected);
  }
  fs::create_directories(dir / "Folder");
  EXPECT_EQ(project::project_title(dir / "Folder"), "Folder");
  EXPECT_EQ(project::project_title(dir / "bad\xFF.pelmora"), "Untitled");
}

TEST(CaptureEventLine, TaggedRecords) {
  auto move = project::parse_capture_event(R"({"type":"cursor_move","t_ms":5,"x":1.5,"y":-2,"extra":true})");
  ASSERT_TRUE(move.has_value());
  EXPECT_EQ(*move, orvel_capture::CaptureEvent(orvel_capture::CaptureEvent::CursorMove{5, 1.5, -2}));
  auto click = project::parse_capture_event(R"({"button":"middle","x":1,"y":2,"t_ms":9,"type":"click"})");
  ASSERT_TRUE(click.has_value());
  EXPECT_EQ(*click, orvel_capture::CaptureEvent(
                        orvel_capture::CaptureEvent::Click{9, 1, 2, orvel_capture::MouseButton::Middle}));
  auto key = project::parse_capture_event(R"({"type":"key_press","t_ms":12,"key":"a"}  )");
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(key->t_ms(), 12u);

  for (const char* bad :
       {R"({"type":"scroll","t_ms":1})", R"({"type":"click","t_ms":1,"x":1,"y":2,"button":"back"})",
        R"({"type":"key_press","key":"a"})", R"({"type":"key_press","t_ms":1,"t_ms":2,"key":"a"})",
        R"({"type":"cursor_move","t_ms":-1,"x":1,"y":2})", R"({"t_ms":1})", R"([1])",
        R"({"type":"key_press","t_ms":1,"key":"a"} x)"}) {
    EXPECT_FALSE(project::parse_capture_event(bad).has_value()) << bad;
  }
}

class RecordingsLibraryTest : public settings_test::SettingsHome {
 protected:
  fs::path recordings() const { return home() / "Videos" / "Glimara"; }
  fs::path make_bundle(const std::string& name) const {
    const fs::path b = recordings() / name;
    fs::create_directories(b);
    return b;
  }
  static void set_mtime(const fs::path& path, time_t seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  }
};

TEST_F(RecordingsLibraryTest, DurationFromTheEventLogTail) {
  const fs::path b = make_bundle("Old.pelmora");
  // No database; the last line is cut, the one before it counts.
  write_file(b / "events.jsonl",
             "{\"type\":\"cursor_move\",\"t_ms\":10,\"x\":1,\"y\":1}\r\n"
             "{\"type\":\"key_press\",\"t_ms\":4321,\"key\":\"a\"}\r\n"
             "\n  \n"
             "{\"type\":\"click\",\"t_ms\":9999,\"x\":1,");
  EXPECT_EQ(project::peek_event_duration_ms(b), 4321u);

  // Only the last 16 KiB are read: a valid line before them is not found.
  std::string long_log = "{\"type\":\"key_press\",\"t_ms\":77,\"key\":\"a\"}\n";
  long_log += std::string(16384, 'x');
  write_file(b / "events.jsonl", long_log);
  EXPECT_EQ(project::peek_event_duration_ms(b), std::nullopt);

  // Invalid bytes do not spoil a later line.
  write_file(b / "events.jsonl", "\xFF\xFE\n{\"type\":\"key_press\",\"t_ms\":8,\"key\":\"\xC3\xA9\"}\n");
  EXPECT_EQ(project::peek_event_duration_ms(b), 8u);

  write_file(b / "events.jsonl", "");
  EXPECT_EQ(project::peek_event_duration_ms(b), std::nullopt);
}

TEST_F(RecordingsLibraryTest, DurationFromTheEventsDatabaseWins) {
  const fs::path b = make_bundle("New.pelmora");
  {
    auto writer = orvel_core::EventWriter::create(b);
    ASSERT_TRUE(writer.has_value());
    ASSERT_TRUE(writer->append(orvel_capture::CaptureEvent(orvel_capture::CaptureEvent::KeyPress{2500, "b"}))
                    .has_value());
    ASSERT_TRUE(writer->flush().has_value());
  }
  // The database has events, so the log is not read.
  write_file(b / "events.jsonl", "{\"type\":\"key_press\",\"t_ms\":90000,\"key\":\"a\"}\n");
  EXPECT_EQ(project::peek_event_duration_ms(b), 2500u);
}

TEST_F(RecordingsLibraryTest, SizeCountsRegularFilesOnly) {
  const fs::path b = make_bundle("Size.pelmora");
  write_file(b / "a", std::string(1000, 'a'));
  write_file(b / "sub" / "deeper" / "b", std::string(234, 'b'));
  write_file(home() / "big", std::string(50'000, 'x'));
  fs::create_symlink(home() / "big", b / "link");
  fs::create_directory_symlink(home(), b / "dir-link");
  EXPECT_EQ(library::dir_size(b), 1234u);
  EXPECT_EQ(library::dir_size(home() / "missing"), 0u);
}

TEST_F(RecordingsLibraryTest, ListsTheNewest32Bundles) {
  for (int i = 0; i < 40; ++i) {
    const fs::path b = make_bundle("Take-" + std::to_string(i) + ".pelmora");
    write_file(b / "screen.mov", std::string(static_cast<size_t>(i), 'm'));
  }
  make_bundle("Not a bundle");
  write_file(recordings() / "File.pelmora", "x");
  for (int i = 0; i < 40; ++i) set_mtime(recordings() / ("Take-" + std::to_string(i) + ".pelmora"), 1000 + i);
  write_file(recordings() / "Take-7.pelmora" / "name.json", R"({"name": "Seventh"})");
  set_mtime(recordings() / "Take-7.pelmora", 5000);

  const auto list = library::list_recordings();
  ASSERT_EQ(list.size(), 32u);
  EXPECT_EQ(list[0].path, recordings() / "Take-7.pelmora");
  EXPECT_EQ(list[0].title, "Seventh");
  EXPECT_EQ(list[0].modified, (library::FileTime{5000, 0}));
  EXPECT_EQ(list[1].title, "Take-39");
  EXPECT_EQ(list[1].size_bytes, 39u);
  EXPECT_EQ(list[1].duration_ms, std::nullopt);
  EXPECT_EQ(list[31].title, "Take-9");  // 39 down to 9 after the seventh
}

TEST_F(RecordingsLibraryTest, CustomRecordingsFolderFromSettings) {
  const fs::path custom = home() / "custom";
  fs::create_directories(custom / "Mine.pelmora");
  write_settings(R"({"advanced": {"recordings_folder": ")" + custom.string() + R"("}})");
  EXPECT_EQ(library::recordings_dir(), custom);
  const auto list = library::list_recordings();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].title, "Mine");

  write_settings(R"({"advanced": {"recordings_folder": ""}})");
  EXPECT_EQ(library::recordings_dir(), recordings());
  EXPECT_TRUE(library::list_recordings().empty());
}

TEST_F(RecordingsLibraryTest, DeleteRemovesTheBundleAndNothingElse) {
  const fs::path outside = home() / "outside";
  write_file(outside / "keep.txt", "keep");
  const fs::path b = make_bundle("Gone.pelmora");
  write_file(b / "screen.mov", "m");
  write_file(b / "sub" / "x", "x");
  fs::create_directory_symlink(outside, b / "sub" / "to-outside");
  fs::create_symlink(outside / "keep.txt", b / "keep-link");

  // Not listed, but directly in the recordings folder: allowed.
  ASSERT_TRUE(library::delete_recording(b).has_value());
  EXPECT_FALSE(fs::exists(b));
  EXPECT_EQ(read_file(outside / "keep.txt"), "keep");

  const fs::path plain = make_bundle("Plain folder");
  auto refused = library::delete_recording(plain);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(), "can only delete Glimara projects");
  EXPECT_TRUE(fs::exists(plain));

  EXPECT_FALSE(library::delete_recording(recordings() / "Missing.pelmora").has_value());
}

TEST_F(RecordingsLibraryTest, DeleteRefusesLinksAndPathsOutsideTheLibrary) {
  const fs::path elsewhere = home() / "elsewhere";
  const fs::path target = elsewhere / "Target.pelmora";
  write_file(target / "screen.mov", "m");
  fs::create_directories(recordings());
  fs::create_directory_symlink(target, recordings() / "Link.pelmora");

  // The link itself is listed (it leads to a folder) but never followed when deleting.
  const auto list = library::list_recordings();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_FALSE(library::delete_recording(list[0].path).has_value());
  EXPECT_TRUE(fs::exists(target / "screen.mov"));

  // A bundle elsewhere that no listing handed out.
  EXPECT_FALSE(library::delete_recording(target).has_value());
  EXPECT_FALSE(library::delete_recording(recordings() / ".." / "elsewhere" / "Target.pelmora").has_value());
  EXPECT_TRUE(fs::exists(target / "screen.mov"));

  // Once listed from its own folder it may go.
  ASSERT_EQ(library::list_recordings_in(elsewhere).size(), 1u);
  EXPECT_TRUE(library::delete_recording(target).has_value());
  EXPECT_FALSE(fs::exists(target));
}

}  // namespace
