// The events database of a recording bundle, `events.sqlite`: what happened
// during a take on one clock. Input events in milliseconds, the presentation
// time of every written video frame and every written audio block in
// nanoseconds, and one row of timing metadata per track.
//
// `EventWriter` is owned by the session thread. It buffers rows and writes
// them in transactions of sixteen (WAL journal, synchronous NORMAL), so an
// input event or a frame time never costs its own disk synchronisation.
// Readers open the file separately, read-only and without locks.
//
// `SessionError` is the error of the whole recording store: this database,
// the session description (core/session_writer.hpp) and the session thread's
// disk-space check.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/capture_event.hpp"
#include "base/errors.hpp"
#include "base/timeline_sample.hpp"
#include "core/json.hpp"

struct sqlite3;

namespace orvel_core {

// ---------------------------------------------------------------------------
// Tracks

// The media tracks of a take (Screen, Camera, Mic, System). Defined with the
// timeline channel's messages in the capture layer, whose audio capturers
// send them.
using orvel_base::TrackKind;

// The track's id in the events database: "screen", "camera", "mic", "sys".
std::string_view track_db_id(TrackKind kind);

// ---------------------------------------------------------------------------
// Errors

// A failure reported by SQLite: its extended result code and its message.
struct SqliteError {
  int code = 0;
  std::string message;

  std::string text() const { return message; }
  friend bool operator==(const SqliteError&, const SqliteError&) = default;
};

struct SessionError {
  struct DiskSpaceInsufficient {
    uint64_t required = 0;
    uint64_t available = 0;
  };
  struct NonMonotonicTimestamp {
    uint64_t last_t_ms = 0;
    uint64_t t_ms = 0;
  };
  // The JSON writer's error, unchanged.
  struct Serialize {
    json::Error error;
  };
  // The database's error, unchanged.
  struct Sqlite {
    SqliteError error;
  };
  // The file system's error, unchanged.
  struct Io {
    orvel_base::IoError error;
  };

  std::variant<DiskSpaceInsufficient, NonMonotonicTimestamp, Serialize, Sqlite, Io> value;

  static SessionError disk_space_insufficient(uint64_t required, uint64_t available) {
    return {DiskSpaceInsufficient{required, available}};
  }
  static SessionError non_monotonic_timestamp(uint64_t last_t_ms, uint64_t t_ms) {
    return {NonMonotonicTimestamp{last_t_ms, t_ms}};
  }
  static SessionError serialize(json::Error error) { return {Serialize{std::move(error)}}; }
  static SessionError sqlite(SqliteError error) { return {Sqlite{std::move(error)}}; }
  static SessionError io(orvel_base::IoError error) { return {Io{std::move(error)}}; }

  template <class T>
  bool is() const {
    return std::holds_alternative<T>(value);
  }
  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&value);
  }

  // The variant name, e.g. "Sqlite".
  std::string_view kind_name() const;
  // The message shown to the user, e.g. "event database error: disk I/O error".
  std::string text() const;
  // The wrapped error's own message for Serialize, Sqlite and Io; none for the others.
  std::optional<std::string> cause() const;
  // The diagnostic form: "NonMonotonicTimestamp { last_t_ms: 5, t_ms: 3 }",
  // "Sqlite(SqliteError { code: 1, message: \"...\" })".
  std::string debug() const;
};

template <class T = void>
using SessionResult = std::expected<T, SessionError>;

// ---------------------------------------------------------------------------
// Connections

namespace events_db {

// One open database connection, closed when it goes away.
class Connection {
 public:
  Connection() = default;
  explicit Connection(sqlite3* db) : db_(db) {}
  Connection(Connection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() { close(); }

  sqlite3* get() const { return db_; }
  explicit operator bool() const { return db_ != nullptr; }
  void close() noexcept;

 private:
  sqlite3* db_ = nullptr;
};

// The file name inside a bundle.
inline constexpr std::string_view kFileName = "events.sqlite";

// The read-only URI of a database file: "file:" and the path with '%', '?',
// ' ' and '#' escaped, then "?mode=ro&immutable=1&nolock=1".
std::string read_only_uri(const std::filesystem::path& db_file);

// Opens the bundle's events database read-only (with a 50 ms busy timeout and
// query_only set), for readers that must never disturb the session thread's
// writer: immutable and without file locks, unless a write-ahead log holds
// rows (a take still running or cut short), which are then read as well.
std::expected<Connection, SqliteError> open_read_only(const std::filesystem::path& bundle);

// Whether the database has a table of that name; false on any failure.
bool table_exists(const Connection& db, std::string_view name);

// Runs a query and gives the integer first column of its first row; none when
// there is no row or the value is NULL.
std::expected<std::optional<int64_t>, SqliteError> query_i64(const Connection& db, std::string_view sql);

}  // namespace events_db

// ---------------------------------------------------------------------------
// Writer

class EventWriter {
 public:
  // Opens (creating when missing) `events.sqlite` in the existing folder
  // `bundle` and makes sure the schema is there. Opening an existing database
  // keeps its rows. Errors: Sqlite.
  static SessionResult<EventWriter> create(const std::filesystem::path& bundle);

  EventWriter(EventWriter&& other) noexcept;
  EventWriter& operator=(EventWriter&& other) noexcept;
  EventWriter(const EventWriter&) = delete;
  EventWriter& operator=(const EventWriter&) = delete;
  // Flushes what is pending (a failure is dropped) and closes the database.
  ~EventWriter();

  // Buffers one input event. Event times never go backwards: an event earlier
  // than the last accepted one is refused with NonMonotonicTimestamp and
  // nothing changes; an equal time is fine. The append that brings the
  // pending rows of all kinds to sixteen writes them and returns that result.
  SessionResult<> append(const orvel_base::CaptureEvent& event);
  // The frame `idx` (from 0 per track) of a movie track was written with `t_ns`.
  SessionResult<> append_video_sample(TrackKind track, uint64_t idx, uint64_t t_ns);
  // A block of `samples` frames per channel was written to an audio track.
  SessionResult<> append_audio_sample(TrackKind track, uint64_t t_ns, uint32_t samples, uint32_t sample_rate,
                                      uint16_t channels);

  // Stores the track's timing metadata at once, outside the batching. An
  // absent value keeps what an earlier call stored.
  SessionResult<> set_track_meta(std::string_view track, std::optional<uint32_t> encode_fps,
                                 std::optional<uint32_t> sample_rate, std::optional<uint16_t> channels);

  // Writes every pending row in one transaction: events, then video samples,
  // then audio samples. On a failure the transaction is rolled back: the rows
  // of the kind that failed and of the kinds before it are dropped, later
  // kinds stay pending. Nothing pending: no transaction at all.
  SessionResult<> flush();

  // Moves every row of the write-ahead journal into the main file and empties
  // the journal ("PRAGMA wal_checkpoint(TRUNCATE)").
  SessionResult<> checkpoint();

  // Flushes (dropping a failure) and closes the database; later calls fail.
  void close() noexcept;

  // Input events accepted since creation.
  uint64_t event_count() const { return event_count_; }
  std::optional<uint64_t> last_t_ms() const { return last_t_ms_; }
  // From the first to the last millisecond of the rows a failed write dropped
  // (a full disk, say); none while every row reached the database.
  std::optional<std::pair<uint64_t, uint64_t>> lost_ms() const { return lost_ms_; }
  // Rows of all kinds waiting for the next flush.
  size_t pending_rows() const { return events_.size() + video_.size() + audio_.size(); }
  // The pending rows at which an append writes them (sixteen unless set; at
  // least one): a caller that flushes its own batches sets it higher, so
  // that a batch is one transaction on a slow disk.
  void set_batch_rows(size_t rows) { batch_rows_ = rows == 0 ? 1 : rows; }

 private:
  struct VideoRow {
    TrackKind track;
    uint64_t idx;
    uint64_t t_ns;
  };
  struct AudioRow {
    TrackKind track;
    uint64_t t_ns;
    uint32_t samples;
    uint32_t sample_rate;
    uint16_t channels;
  };

  struct Statements;

  explicit EventWriter(events_db::Connection db);

  SessionResult<> flush_if_full();
  SessionResult<> write_pending(sqlite3* db);
  SessionResult<> flush_pending();

  std::optional<uint64_t> last_t_ms_;  // time of the last accepted event
  std::vector<orvel_base::CaptureEvent> events_;
  std::vector<VideoRow> video_;
  std::vector<AudioRow> audio_;
  std::unique_ptr<Statements> statements_;  // prepared at first use, finalised before db_ closes
  events_db::Connection db_;
  uint64_t event_count_ = 0;  // accepted events, never reset
  size_t batch_rows_ = 16;    // pending rows that make an append flush
  std::optional<std::pair<uint64_t, uint64_t>> lost_ms_;
};

}  // namespace orvel_core
