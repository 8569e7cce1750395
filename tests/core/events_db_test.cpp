// The events database against real SQLite files: schema and journal mode,
// row mapping, the monotonic rule, batching and its failure paths, and the
// read-only opener.
#include "core/events_db.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using orvel_base::CaptureEvent;
using orvel_base::MouseButton;
using orvel_core::EventWriter;
using orvel_core::SessionError;
using orvel_core::TrackKind;

fs::path make_temp_dir() {
  std::string pattern = (fs::path(testing::TempDir()) / "events_db_XXXXXX").string();
  char* made = mkdtemp(pattern.data());
  EXPECT_NE(made, nullptr);
  return fs::path(pattern);
}

// A plain second connection to a bundle's database, as another process would open it.
class Db {
 public:
  explicit Db(const fs::path& bundle) {
    EXPECT_EQ(sqlite3_open((bundle / "events.sqlite").c_str(), &db_), SQLITE_OK);
  }
  ~Db() { sqlite3_close(db_); }

  void exec(const std::string& sql) {
    char* error = nullptr;
    ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
  }

  // Every row of a query, each column as text ("NULL" for NULL), joined by '|'.
  std::vector<std::string> rows(const std::string& sql) {
    std::vector<std::string> out;
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db_);
    while (sqlite3_step(st) == SQLITE_ROW) {
      std::string row;
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        if (i > 0) row += '|';
        const unsigned char* text = sqlite3_column_text(st, i);
        row += text ? reinterpret_cast<const char*>(text) : "NULL";
      }
      out.push_back(row);
    }
    sqlite3_finalize(st);
    return out;
  }

  int64_t count(const std::string& table) { return std::stoll(rows("SELECT COUNT(*) FROM " + table).at(0)); }

 private:
  sqlite3* db_ = nullptr;
};

class EventsDbTest : public testing::Test {
 protected:
  void SetUp() override { bundle_ = make_temp_dir(); }
  void TearDown() override { fs::remove_all(bundle_); }

  EventWriter writer() {
    auto w = EventWriter::create(bundle_);
    EXPECT_TRUE(w.has_value()) << w.error().text();
    return std::move(*w);
  }

  fs::path bundle_;
};

CaptureEvent move_at(uint64_t t) { return CaptureEvent::CursorMove{t, 1.5, 2.5}; }

TEST_F(EventsDbTest, CreatesTheSchemaInWalMode) {
  EventWriter w = writer();
  Db db(bundle_);
  EXPECT_EQ(db.rows("PRAGMA journal_mode"), std::vector<std::string>{"wal"});
  EXPECT_EQ(
      db.rows(
          "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name"),
      (std::vector<std::string>{"audio_samples", "events", "timeline_meta", "video_samples"}));
  EXPECT_EQ(db.rows("SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL ORDER BY name"),
            (std::vector<std::string>{"idx_audio_t", "idx_events_t", "idx_events_type_t", "idx_video_t"}));
  // Column name, declared type, NOT NULL, primary-key position.
  EXPECT_EQ(db.rows("SELECT name, type, \"notnull\", pk FROM pragma_table_info('events')"),
            (std::vector<std::string>{"id|INTEGER|0|1", "t_ms|INTEGER|1|0", "type|TEXT|1|0", "x|REAL|0|0",
                                      "y|REAL|0|0", "button|TEXT|0|0", "key|TEXT|0|0"}));
  EXPECT_EQ(db.rows("SELECT name, type, \"notnull\", pk FROM pragma_table_info('video_samples')"),
            (std::vector<std::string>{"track|TEXT|1|1", "idx|INTEGER|1|2", "t_ns|INTEGER|1|0"}));
  EXPECT_EQ(
      db.rows("SELECT name, type, \"notnull\", pk FROM pragma_table_info('audio_samples')"),
      (std::vector<std::string>{"id|INTEGER|0|1", "track|TEXT|1|0", "t_ns|INTEGER|1|0", "samples|INTEGER|1|0",
                                "sample_rate|INTEGER|1|0", "channels|INTEGER|1|0"}));
  EXPECT_EQ(db.rows("SELECT name, type, \"notnull\", pk FROM pragma_table_info('timeline_meta')"),
            (std::vector<std::string>{"track|TEXT|0|1", "encode_fps|INTEGER|0|0", "sample_rate|INTEGER|0|0",
                                      "channels|INTEGER|0|0"}));
}

TEST_F(EventsDbTest, CreateFailsWithoutTheFolder) {
  auto w = EventWriter::create(bundle_ / "missing");
  ASSERT_FALSE(w.has_value());
  EXPECT_TRUE(w.error().is<SessionError::Sqlite>());
  EXPECT_TRUE(w.error().text().starts_with("event database error: ")) << w.error().text();
}

TEST_F(EventsDbTest, MapsEveryEventKindToItsRow) {
  {
    EventWriter w = writer();
    ASSERT_TRUE(w.append(CaptureEvent::CursorMove{10, 100.25, -3.5}));
    ASSERT_TRUE(w.append(CaptureEvent::Click{11, 1, 2, MouseButton::Left}));
    ASSERT_TRUE(w.append(CaptureEvent::Click{12, 3, 4, MouseButton::Right}));
    ASSERT_TRUE(w.append(CaptureEvent::Click{13, 5, 6, MouseButton::Middle}));
    ASSERT_TRUE(w.append(CaptureEvent::KeyPress{14, "cmd+shift+4"}));
    ASSERT_TRUE(w.flush());
  }
  Db db(bundle_);
  EXPECT_EQ(db.rows("SELECT t_ms, type, x, y, button, key FROM events ORDER BY id"),
            (std::vector<std::string>{"10|cursor_move|100.25|-3.5|NULL|NULL", "11|click|1.0|2.0|left|NULL",
                                      "12|click|3.0|4.0|right|NULL", "13|click|5.0|6.0|middle|NULL",
                                      "14|key_press|NULL|NULL|NULL|cmd+shift+4"}));
}

TEST_F(EventsDbTest, RefusesEventsThatGoBackInTime) {
  EventWriter w = writer();
  ASSERT_TRUE(w.append(move_at(100)));
  ASSERT_TRUE(w.append(move_at(100)));  // an equal time is fine

  auto refused = w.append(move_at(99));
  ASSERT_FALSE(refused.has_value());
  const auto* detail = refused.error().get_if<SessionError::NonMonotonicTimestamp>();
  ASSERT_NE(detail, nullptr);
  EXPECT_EQ(detail->last_t_ms, 100u);
  EXPECT_EQ(detail->t_ms, 99u);
  EXPECT_EQ(refused.error().text(),
            "event timestamp went backwards: last 100ms, current 99ms (event stream must be monotonic)");
  EXPECT_EQ(w.last_t_ms(), 100u);

  ASSERT_TRUE(w.append(move_at(100)));
  ASSERT_TRUE(w.append(move_at(150)));
  EXPECT_EQ(w.event_count(), 4u);
  ASSERT_TRUE(w.flush());
  EXPECT_EQ(Db(bundle_).rows("SELECT t_ms FROM events ORDER BY id"),
            (std::vector<std::string>{"100", "100", "100", "150"}));
}

TEST_F(EventsDbTest, WritesSixteenMixedRowsAtOnceAndFifteenNotYet) {
  EventWriter w = writer();
  Db db(bundle_);
  // 15 rows of the three kinds in interleaved order.
  for (uint64_t i = 0; i < 5; ++i) {
    ASSERT_TRUE(w.append_audio_sample(TrackKind::Mic, i * 1000, 480, 48000, 1));
    ASSERT_TRUE(w.append_video_sample(TrackKind::Screen, i, i * 16'666'667));
    ASSERT_TRUE(w.append(move_at(i)));
  }
  EXPECT_EQ(w.pending_rows(), 15u);
  EXPECT_EQ(db.count("events") + db.count("video_samples") + db.count("audio_samples"), 0);

  ASSERT_TRUE(w.append_video_sample(TrackKind::Camera, 0, 5));
  EXPECT_EQ(w.pending_rows(), 0u);
  EXPECT_EQ(db.count("events"), 5);
  EXPECT_EQ(db.count("video_samples"), 6);
  EXPECT_EQ(db.count("audio_samples"), 5);
  EXPECT_EQ(db.rows("SELECT track, idx, t_ns FROM video_samples WHERE track = 'camera'"),
            std::vector<std::string>{"camera|0|5"});
  EXPECT_EQ(
      db.rows("SELECT track, t_ns, samples, sample_rate, channels FROM audio_samples ORDER BY id LIMIT 1"),
      std::vector<std::string>{"mic|0|480|48000|1"});
}

TEST_F(EventsDbTest, TrackIdsInTheDatabase) {
  EventWriter w = writer();
  ASSERT_TRUE(w.append_video_sample(TrackKind::Screen, 0, 1));
  ASSERT_TRUE(w.append_video_sample(TrackKind::Camera, 0, 1));
  ASSERT_TRUE(w.append_audio_sample(TrackKind::Mic, 0, 1, 1, 1));
  ASSERT_TRUE(w.append_audio_sample(TrackKind::System, 0, 1, 1, 2));
  ASSERT_TRUE(w.flush());
  Db db(bundle_);
  EXPECT_EQ(db.rows("SELECT track FROM video_samples ORDER BY track"),
            (std::vector<std::string>{"camera", "screen"}));
  EXPECT_EQ(db.rows("SELECT track FROM audio_samples ORDER BY id"), (std::vector<std::string>{"mic", "sys"}));
}

TEST_F(EventsDbTest, UnsignedValuesAreStoredByTheirBitPattern) {
  EventWriter w = writer();
  ASSERT_TRUE(w.append_video_sample(TrackKind::Screen, 0, UINT64_MAX));
  ASSERT_TRUE(w.flush());
  EXPECT_EQ(Db(bundle_).rows("SELECT t_ns FROM video_samples"), std::vector<std::string>{"-1"});
}

TEST_F(EventsDbTest, EmptyFlushTouchesNoDatabase) {
  EventWriter w = writer();
  // Another connection holds the write lock: any transaction of the writer's
  // would fail at once (no busy timeout), so success shows none was begun.
  Db other(bundle_);
  other.exec("BEGIN IMMEDIATE");
  EXPECT_TRUE(w.flush());

  ASSERT_TRUE(w.append(move_at(1)));
  auto busy = w.flush();
  ASSERT_FALSE(busy.has_value());
  EXPECT_TRUE(busy.error().is<SessionError::Sqlite>());
  EXPECT_TRUE(busy.error().text().starts_with("event database error: ")) << busy.error().text();
  other.exec("ROLLBACK");

  // The writer stays usable; the failed kind's rows went with the rollback.
  ASSERT_TRUE(w.append(move_at(2)));
  ASSERT_TRUE(w.flush());
  EXPECT_EQ(other.rows("SELECT t_ms FROM events"), std::vector<std::string>{"2"});
}

TEST_F(EventsDbTest, FailedFlushKeepsTheKindsNotReached) {
  EventWriter w = writer();
  Db db(bundle_);
  db.exec("CREATE TRIGGER refuse BEFORE INSERT ON events BEGIN SELECT RAISE(ABORT, 'refused by test'); END;");
  ASSERT_TRUE(w.append(move_at(1)));
  ASSERT_TRUE(w.append_video_sample(TrackKind::Screen, 0, 10));
  ASSERT_TRUE(w.append_audio_sample(TrackKind::Mic, 20, 480, 48000, 1));

  auto failed = w.flush();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().text(), "event database error: refused by test");
  EXPECT_EQ(failed.error().cause(), "refused by test");
  EXPECT_EQ(w.pending_rows(), 2u);
  EXPECT_EQ(db.count("events") + db.count("video_samples") + db.count("audio_samples"), 0);
  // Only the dropped event counts as lost: the samples are still to come.
  EXPECT_EQ(w.lost_ms(), std::optional(std::pair<uint64_t, uint64_t>(1, 1)));

  db.exec("DROP TRIGGER refuse");
  ASSERT_TRUE(w.flush());
  EXPECT_EQ(db.count("events"), 0);
  EXPECT_EQ(db.count("video_samples"), 1);
  EXPECT_EQ(db.count("audio_samples"), 1);
  EXPECT_EQ(w.lost_ms(), std::optional(std::pair<uint64_t, uint64_t>(1, 1)));
}

TEST_F(EventsDbTest, FailureInALaterKindRollsBackTheEarlierOnes) {
  EventWriter w = writer();
  Db db(bundle_);
  db.exec("CREATE TRIGGER refuse BEFORE INSERT ON audio_samples BEGIN SELECT RAISE(ABORT, 'no audio'); END;");
  ASSERT_TRUE(w.append(move_at(1)));
  ASSERT_TRUE(w.append_video_sample(TrackKind::Screen, 0, 10));
  ASSERT_TRUE(w.append_audio_sample(TrackKind::Mic, 3'000'000'000, 480, 48000, 1));
  ASSERT_FALSE(w.flush().has_value());
  EXPECT_EQ(w.pending_rows(), 0u);
  EXPECT_EQ(db.count("events") + db.count("video_samples"), 0);
  // Every row was dropped: the stretch runs from the earliest to the latest.
  EXPECT_EQ(w.lost_ms(), std::optional(std::pair<uint64_t, uint64_t>(0, 3'000)));
}

TEST_F(EventsDbTest, SecondVideoSampleOfAnIndexReplacesTheFirst) {
  EventWriter w = writer();
  ASSERT_TRUE(w.append_video_sample(TrackKind::Screen, 7, 100));
  ASSERT_TRUE(w.append_video_sample(TrackKind::Screen, 7, 200));
  ASSERT_TRUE(w.flush());
  EXPECT_EQ(Db(bundle_).rows("SELECT track, idx, t_ns FROM video_samples"),
            std::vector<std::string>{"screen|7|200"});
}

TEST_F(EventsDbTest, TrackMetaKeepsValuesThatALaterCallLeavesOut) {
  EventWriter w = writer();
  ASSERT_TRUE(w.set_track_meta("screen", 60, std::nullopt, std::nullopt));
  ASSERT_TRUE(w.set_track_meta("screen", std::nullopt, 48000, std::nullopt));
  ASSERT_TRUE(w.set_track_meta("mic", std::nullopt, 44100, 2));
  // Written at once, without a flush.
  EXPECT_EQ(
      Db(bundle_).rows("SELECT track, encode_fps, sample_rate, channels FROM timeline_meta ORDER BY track"),
      (std::vector<std::string>{"mic|NULL|44100|2", "screen|60|48000|NULL"}));
}

TEST_F(EventsDbTest, ReopeningKeepsEarlierRows) {
  {
    EventWriter w = writer();
    ASSERT_TRUE(w.append(move_at(5)));
  }  // closing flushes what is pending
  {
    EventWriter w = writer();
    ASSERT_TRUE(w.append(move_at(1)));  // a new writer has no last time
  }
  EXPECT_EQ(Db(bundle_).rows("SELECT t_ms FROM events ORDER BY id"), (std::vector<std::string>{"5", "1"}));
}

TEST_F(EventsDbTest, ClosedWriterReportsAnError) {
  EventWriter w = writer();
  w.close();
  ASSERT_TRUE(w.append(move_at(1)));  // buffered only
  EXPECT_FALSE(w.flush().has_value());
  EXPECT_FALSE(w.checkpoint().has_value());
}

TEST_F(EventsDbTest, ReadOnlyOpenThroughTheEscapedUri) {
  const fs::path odd = bundle_ / "take 1 #2 ?x %41.pelmora";
  fs::create_directory(odd);
  EXPECT_EQ(orvel_core::events_db::read_only_uri(odd / "events.sqlite"),
            "file:" + bundle_.string() + "/take%201%20%232%20%3Fx%20%2541.pelmora/events.sqlite" +
                "?mode=ro&immutable=1&nolock=1");
  {
    auto w = EventWriter::create(odd);
    ASSERT_TRUE(w.has_value());
    ASSERT_TRUE(w->append(move_at(42)));
  }
  auto db = orvel_core::events_db::open_read_only(odd);
  ASSERT_TRUE(db.has_value()) << db.error().text();
  EXPECT_EQ(orvel_core::events_db::query_i64(*db, "SELECT MAX(t_ms) FROM events").value(), 42);
  // The connection cannot write.
  EXPECT_NE(sqlite3_exec(db->get(), "DELETE FROM events", nullptr, nullptr, nullptr), SQLITE_OK);
}

TEST_F(EventsDbTest, ReadOnlyOpenOfAFolderNameThatIsNotUtf8) {
  const fs::path odd = bundle_ / std::string("caf\xE9");
  fs::create_directory(odd);
  {
    auto w = EventWriter::create(odd);
    ASSERT_TRUE(w.has_value());
  }
  auto db = orvel_core::events_db::open_read_only(odd);
  ASSERT_TRUE(db.has_value()) << db.error().text();
  EXPECT_TRUE(orvel_core::events_db::table_exists(*db, "events"));
}

TEST_F(EventsDbTest, ReadOnlyOpenOfAMissingDatabaseFails) {
  EXPECT_FALSE(orvel_core::events_db::open_read_only(bundle_).has_value());
}

TEST_F(EventsDbTest, TableExistsBindsTheName) {
  { EventWriter w = writer(); }
  auto db = orvel_core::events_db::open_read_only(bundle_);
  ASSERT_TRUE(db.has_value());
  using orvel_core::events_db::table_exists;
  EXPECT_TRUE(table_exists(*db, "video_samples"));
  EXPECT_FALSE(table_exists(*db, "idx_video_t"));  // an index, not a table
  EXPECT_FALSE(table_exists(*db, "nothing"));
  EXPECT_FALSE(table_exists(*db, "x' OR '1'='1"));
  EXPECT_FALSE(table_exists(orvel_core::events_db::Connection(), "events"));
}

TEST(SessionErrorTest, MessagesCausesAndDiagnosticForms) {
  struct Case {
    SessionError error;
    std::string text;
    std::optional<std::string> cause;
    std::string debug;
  };
  const Case cases[] = {
      {SessionError::disk_space_insufficient(1048576000, 524288000),
       "not enough disk space: need 1048576000 bytes, 524288000 available", std::nullopt,
       "DiskSpaceInsufficient { required: 1048576000, available: 524288000 }"},
      {SessionError::non_monotonic_timestamp(5, 3),
       "event timestamp went backwards: last 5ms, current 3ms (event stream must be monotonic)", std::nullopt,
       "NonMonotonicTimestamp { last_t_ms: 5, t_ms: 3 }"},
      {SessionError::sqlite({SQLITE_FULL, "database or disk is full"}),
       "event database error: database or disk is full", "database or disk is full",
       "Sqlite(SqliteError { code: 13, message: \"database or disk is full\" })"},
      {SessionError::io(orvel_base::IoError::from_code(std::make_error_code(std::errc::no_space_on_device))),
       "I/O error: No space left on device", "No space left on device",
       "Io(IoError { code: 28, message: \"No space left on device\" })"},
      {SessionError::serialize({"bad value", {}}), "serialization failed: bad value", "bad value",
       "Serialize(Error(\"bad value\"))"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.text(), c.text);
    EXPECT_EQ(c.error.cause(), c.cause) << c.text;
    EXPECT_EQ(c.error.debug(), c.debug);
  }
}

}  // namespace
