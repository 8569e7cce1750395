// session.json byte for byte and read back, and the session writer's finish
// against a real bundle folder and events database.
#include "core/session_writer.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/files.hpp"

namespace {

namespace fs = std::filesystem;
using orvel_base::CaptureEvent;
using orvel_core::EventWriter;
using orvel_core::Pause;
using orvel_core::SessionError;
using orvel_core::SessionManifest;
using orvel_core::SessionWriter;
using orvel_core::TrackEntry;
using orvel_core::TrackKind;

fs::path make_temp_dir() {
  std::string pattern = (fs::path(testing::TempDir()) / "session_writer_XXXXXX").string();
  EXPECT_NE(mkdtemp(pattern.data()), nullptr);
  return fs::path(pattern);
}

SessionManifest known_session() {
  SessionManifest m;
  m.canvas_width = 2880;
  m.canvas_height = 1800;
  m.capture_rect = {-1440, 0.5, 1440, 900};
  m.tracks = {{TrackKind::Screen, "screen.mov"},
              {TrackKind::Camera, "camera.mov"},
              {TrackKind::Mic, "audio_mic.wav"},
              {TrackKind::System, "audio_sys.wav"}};
  m.pauses = {{1000, 2500}};
  return m;
}

constexpr std::string_view kKnownSessionJson = R"({
  "format_version": 4,
  "canvas": {
    "width": 2880,
    "height": 1800
  },
  "capture_rect": {
    "x": -1440.0,
    "y": 0.5,
    "width": 1440.0,
    "height": 900.0
  },
  "tracks": [
    {
      "kind": "screen",
      "file": "screen.mov"
    },
    {
      "kind": "camera",
      "file": "camera.mov"
    },
    {
      "kind": "mic_audio",
      "file": "audio_mic.wav"
    },
    {
      "kind": "system_audio",
      "file": "audio_sys.wav"
    }
  ],
  "pauses": [
    [
      1000,
      2500
    ]
  ]
})";

TEST(SessionJsonTest, KnownSessionByteForByteAndBack) {
  const std::string text = orvel_core::encode_session_json(known_session());
  EXPECT_EQ(text, kKnownSessionJson);
  auto back = orvel_core::parse_session_json(text);
  ASSERT_TRUE(back.has_value()) << back.error().text();
  EXPECT_EQ(*back, known_session());
}

TEST(SessionJsonTest, NoPauseNoTracksAndTheIosSource) {
  SessionManifest m;
  m.from_ios_device = true;
  const std::string text = orvel_core::encode_session_json(m);
  EXPECT_NE(text.find("\"tracks\": [],\n  \"pauses\": [],\n  \"source\": \"ios_device\"\n}"),
            std::string::npos)
      << text;
  EXPECT_EQ(orvel_core::parse_session_json(text).value(), m);

  m.from_ios_device = false;
  EXPECT_EQ(orvel_core::encode_session_json(m).find("source"), std::string::npos);
}

TEST(SessionJsonTest, ReadsTheArrayFormAndSkipsUnknownKeys) {
  auto m = orvel_core::parse_session_json(
      R"([4, {"width": 10, "height": 20}, [1, 2, 3, 4], [["screen", "s.mp4"]], [[5, 6]], null])");
  ASSERT_TRUE(m.has_value()) << m.error().text();
  EXPECT_EQ(m->canvas_width, 10u);
  EXPECT_EQ(m->capture_rect.height, 4);
  EXPECT_EQ(m->tracks, (std::vector<TrackEntry>{{TrackKind::Screen, "s.mp4"}}));
  EXPECT_EQ(m->pauses, (std::vector<Pause>{{5, 6}}));

  auto extra = orvel_core::parse_session_json(
      R"({"format_version": 3, "later": {"a": 1}, "canvas": {"width": 1, "height": 2},
          "capture_rect": {"x": 0, "y": 0, "width": 1, "height": 2}, "tracks": [], "pauses": []})");
  ASSERT_TRUE(extra.has_value()) << extra.error().text();
  EXPECT_EQ(extra->format_version, 3u);
}

TEST(SessionJsonTest, RefusesBrokenFiles) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  const Case cases[] = {
      {R"({"format_version": 4, "canvas": {"width": 1, "height": 2}, "tracks": [], "pauses": []})",
       "missing field `capture_rect`"},
      {R"({"format_version": 4, "format_version": 4})", "duplicate field `format_version`"},
      {R"({"format_version": 4, "canvas": {"width": 1, "height": 2},
           "capture_rect": [0, 0, 1, 1], "tracks": [{"kind": "mic", "file": "a.wav"}], "pauses": []})",
       "unknown variant `mic`, expected one of `screen`, `camera`, `mic_audio`, `system_audio`"},
      {R"({"format_version": 4, "canvas": {"width": 1, "height": 2},
           "capture_rect": [0, 0, 1, 1], "tracks": [], "pauses": [[1, 2, 3]]})",
       "invalid length 3"},
      {R"({"format_version": -4})", "invalid"},
  };
  for (const Case& c : cases) {
    auto m = orvel_core::parse_session_json(c.text);
    ASSERT_FALSE(m.has_value()) << c.text;
    EXPECT_NE(m.error().text().find(c.error), std::string::npos) << m.error().text();
  }
}

class SessionWriterTest : public testing::Test {
 protected:
  void SetUp() override { bundle_ = make_temp_dir(); }
  void TearDown() override { fs::remove_all(bundle_); }

  EventWriter writer_with_rows(int events) {
    auto w = EventWriter::create(bundle_);
    EXPECT_TRUE(w.has_value());
    for (int i = 0; i < events; ++i) {
      EXPECT_TRUE(w->append(CaptureEvent::CursorMove{static_cast<uint64_t>(i), 1, 1}));
      EXPECT_TRUE(w->append_video_sample(TrackKind::Screen, static_cast<uint64_t>(i), i * 1000ull));
    }
    return std::move(*w);
  }

  int64_t count(const std::string& table) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open((bundle_ / "events.sqlite").c_str(), &db), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, ("SELECT COUNT(*) FROM " + table).c_str(), -1, &st, nullptr);
    int64_t n = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
    sqlite3_finalize(st);
    sqlite3_close(db);
    return n;
  }

  fs::path bundle_;
};

TEST_F(SessionWriterTest, FinishCheckpointsTheDatabaseAndWritesTheFile) {
  EventWriter w = writer_with_rows(21);  // 42 rows: 32 written, 10 pending
  ASSERT_EQ(w.pending_rows(), 10u);
  auto done = SessionWriter(std::move(w), bundle_).finish(known_session());
  ASSERT_TRUE(done.has_value()) << done.error().text();

  EXPECT_EQ(orvel_core::files::read_all(bundle_ / "session.json").value(), kKnownSessionJson);
  EXPECT_FALSE(fs::exists(bundle_ / ".session.json.tmp"));
  // Every row is in the main file and the journal is empty.
  const fs::path wal = bundle_ / "events.sqlite-wal";
  EXPECT_TRUE(!fs::exists(wal) || fs::file_size(wal) == 0);
  EXPECT_EQ(count("events"), 21);
  EXPECT_EQ(count("video_samples"), 21);
}

TEST_F(SessionWriterTest, FinishReplacesAnOlderDescription) {
  std::ofstream(bundle_ / "session.json") << "old";
  ASSERT_TRUE(SessionWriter(writer_with_rows(1), bundle_).finish(SessionManifest{}).has_value());
  EXPECT_TRUE(orvel_core::parse_session_json(orvel_core::files::read_all(bundle_ / "session.json").value()));
}

TEST_F(SessionWriterTest, FailedRenameLeavesTheTemporaryFile) {
  // A folder in the way of the final name makes the rename fail.
  fs::create_directories(bundle_ / "session.json" / "inside");
  auto done = SessionWriter(writer_with_rows(1), bundle_).finish(known_session());
  ASSERT_FALSE(done.has_value());
  ASSERT_TRUE(done.error().is<SessionError::Io>());
  EXPECT_EQ(done.error().text(), "I/O error: " + std::make_error_code(std::errc::is_a_directory).message());
  EXPECT_EQ(orvel_core::files::read_all(bundle_ / ".session.json.tmp").value(), kKnownSessionJson);
  EXPECT_TRUE(fs::is_directory(bundle_ / "session.json"));
}

TEST_F(SessionWriterTest, FlushFailureWritesNoDescription) {
  EventWriter w = writer_with_rows(3);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((bundle_ / "events.sqlite").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(
                db, "CREATE TRIGGER refuse BEFORE INSERT ON events BEGIN SELECT RAISE(ABORT, 'full'); END;",
                nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);

  auto done = SessionWriter(std::move(w), bundle_).finish(known_session());
  ASSERT_FALSE(done.has_value());
  EXPECT_TRUE(done.error().is<SessionError::Sqlite>());
  EXPECT_TRUE(done.error().text().starts_with("event database error: ")) << done.error().text();
  EXPECT_FALSE(fs::exists(bundle_ / "session.json"));
  EXPECT_FALSE(fs::exists(bundle_ / ".session.json.tmp"));
}

TEST_F(SessionWriterTest, MissingBundleFolderIsAnIoError) {
  auto done = orvel_core::write_session_file(bundle_ / "gone", "{}");
  ASSERT_FALSE(done.has_value());
  EXPECT_TRUE(done.error().is<SessionError::Io>());
  EXPECT_EQ(done.error().text(), "I/O error: No such file or directory");
}

}  // namespace
