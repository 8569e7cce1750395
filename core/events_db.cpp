#include "core/events_db.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <system_error>

namespace orvel_core {

namespace fs = std::filesystem;
using orvel_base::CaptureEvent;

namespace {

// Run on every open for writing; every statement is idempotent, so opening an
// existing database keeps its rows.
constexpr const char* kSchema =
    "PRAGMA journal_mode=WAL;"
    "PRAGMA synchronous=NORMAL;"
    "CREATE TABLE IF NOT EXISTS events ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "t_ms INTEGER NOT NULL,"
    "type TEXT NOT NULL,"
    "x REAL,"
    "y REAL,"
    "button TEXT,"
    "key TEXT"
    ");"
    "CREATE INDEX IF NOT EXISTS idx_events_type_t ON events(type, t_ms);"
    "CREATE INDEX IF NOT EXISTS idx_events_t ON events(t_ms);"
    "CREATE TABLE IF NOT EXISTS video_samples ("
    "track TEXT NOT NULL,"
    "idx INTEGER NOT NULL,"
    "t_ns INTEGER NOT NULL,"
    "PRIMARY KEY (track, idx)"
    ");"
    "CREATE INDEX IF NOT EXISTS idx_video_t ON video_samples(track, t_ns);"
    "CREATE TABLE IF NOT EXISTS audio_samples ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "track TEXT NOT NULL,"
    "t_ns INTEGER NOT NULL,"
    "samples INTEGER NOT NULL,"
    "sample_rate INTEGER NOT NULL,"
    "channels INTEGER NOT NULL"
    ");"
    "CREATE INDEX IF NOT EXISTS idx_audio_t ON audio_samples(track, t_ns);"
    "CREATE TABLE IF NOT EXISTS timeline_meta ("
    "track TEXT PRIMARY KEY,"
    "encode_fps INTEGER,"
    "sample_rate INTEGER,"
    "channels INTEGER"
    ");";

constexpr const char* kInsertEvent =
    "INSERT INTO events (t_ms, type, x, y, button, key) VALUES (?1, ?2, ?3, ?4, ?5, ?6)";
constexpr const char* kInsertVideo =
    "INSERT OR REPLACE INTO video_samples (track, idx, t_ns) VALUES (?1, ?2, ?3)";
constexpr const char* kInsertAudio =
    "INSERT INTO audio_samples (track, t_ns, samples, sample_rate, channels) VALUES (?1, ?2, ?3, ?4, ?5)";
constexpr const char* kBegin = "BEGIN DEFERRED";
constexpr const char* kCommit = "COMMIT";
constexpr const char* kUpsertMeta =
    "INSERT INTO timeline_meta (track, encode_fps, sample_rate, channels) VALUES (?1, ?2, ?3, ?4) "
    "ON CONFLICT(track) DO UPDATE SET "
    "encode_fps = COALESCE(excluded.encode_fps, encode_fps),"
    "sample_rate = COALESCE(excluded.sample_rate, sample_rate),"
    "channels = COALESCE(excluded.channels, channels)";

SqliteError error_of(sqlite3* db, int rc) {
  if (db == nullptr) return SqliteError{rc, sqlite3_errstr(rc)};
  return SqliteError{sqlite3_extended_errcode(db), sqlite3_errmsg(db)};
}

SqliteError closed_error() { return SqliteError{SQLITE_MISUSE, "the events database is closed"}; }

std::unexpected<SessionError> fail(SqliteError error) {
  return std::unexpected(SessionError::sqlite(std::move(error)));
}

// Integers are stored by their bit pattern as signed 64-bit values.
sqlite3_int64 as_i64(uint64_t value) { return static_cast<sqlite3_int64>(value); }

// A prepared statement, finalised when it goes away.
class Statement {
 public:
  Statement() = default;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement() { sqlite3_finalize(stmt_); }

  int prepare(sqlite3* db, std::string_view sql) {
    return sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr);
  }
  // Prepares once for repeated use; SQLite prepares it again by itself should the schema change.
  int prepare_once(sqlite3* db, std::string_view sql) {
    if (stmt_ != nullptr) return SQLITE_OK;
    return sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt_,
                              nullptr);
  }
  sqlite3_stmt* get() const { return stmt_; }

  void bind(int i, sqlite3_int64 v) { sqlite3_bind_int64(stmt_, i, v); }
  void bind(int i, double v) { sqlite3_bind_double(stmt_, i, v); }
  // The text must stay alive until the statement has run.
  void bind(int i, std::string_view v) {
    sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
  }
  void bind_null(int i) { sqlite3_bind_null(stmt_, i); }
  template <class T>
  void bind_opt(int i, const std::optional<T>& v) {
    if (v) {
      bind(i, static_cast<sqlite3_int64>(*v));
    } else {
      bind_null(i);
    }
  }

  // Runs a statement that returns no rows and readies it for the next run.
  int run() {
    int rc = sqlite3_step(stmt_);
    sqlite3_reset(stmt_);
    return rc == SQLITE_ROW ? SQLITE_DONE : rc;
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

void bind_event(Statement& st, const CaptureEvent& event) {
  st.bind(1, as_i64(event.t_ms()));
  st.bind(2, event.type_word());
  if (const auto* move = event.get_if<CaptureEvent::CursorMove>()) {
    st.bind(3, move->x);
    st.bind(4, move->y);
    st.bind_null(5);
    st.bind_null(6);
  } else if (const auto* click = event.get_if<CaptureEvent::Click>()) {
    st.bind(3, click->x);
    st.bind(4, click->y);
    st.bind(5, orvel_base::mouse_button_word(click->button));
    st.bind_null(6);
  } else if (const auto* key = event.get_if<CaptureEvent::KeyPress>()) {
    st.bind_null(3);
    st.bind_null(4);
    st.bind_null(5);
    st.bind(6, key->key);
  }
}

int exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

void append_quoted(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
}

}  // namespace

// ---------------------------------------------------------------------------
// Tracks and errors

std::string_view track_db_id(TrackKind kind) {
  static constexpr std::array<std::string_view, 4> kIds = {"screen", "camera", "mic", "sys"};
  return kIds[static_cast<size_t>(kind) & 3];
}

std::string_view SessionError::kind_name() const {
  static constexpr std::array<std::string_view, 5> kNames = {"DiskSpaceInsufficient", "NonMonotonicTimestamp",
                                                             "Serialize", "Sqlite", "Io"};
  return kNames[value.index()];
}

std::string SessionError::text() const {
  if (const auto* e = get_if<DiskSpaceInsufficient>()) {
    return "not enough disk space: need " + std::to_string(e->required) + " bytes, " +
           std::to_string(e->available) + " available";
  }
  if (const auto* e = get_if<NonMonotonicTimestamp>()) {
    return "event timestamp went backwards: last " + std::to_string(e->last_t_ms) + "ms, current " +
           std::to_string(e->t_ms) + "ms (event stream must be monotonic)";
  }
  if (const auto* e = get_if<Serialize>()) return "serialization failed: " + e->error.text();
  if (const auto* e = get_if<Sqlite>()) return "event database error: " + e->error.text();
  return "I/O error: " + std::get<Io>(value).error.text();
}

std::optional<std::string> SessionError::cause() const {
  if (const auto* e = get_if<Serialize>()) return e->error.text();
  if (const auto* e = get_if<Sqlite>()) return e->error.text();
  if (const auto* e = get_if<Io>()) return e->error.text();
  return std::nullopt;
}

std::string SessionError::debug() const {
  std::string out(kind_name());
  if (const auto* e = get_if<DiskSpaceInsufficient>()) {
    out +=
        " { required: " + std::to_string(e->required) + ", available: " + std::to_string(e->available) + " }";
  } else if (const auto* e = get_if<NonMonotonicTimestamp>()) {
    out += " { last_t_ms: " + std::to_string(e->last_t_ms) + ", t_ms: " + std::to_string(e->t_ms) + " }";
  } else if (const auto* e = get_if<Serialize>()) {
    out += "(Error(";
    append_quoted(out, e->error.text());
    out += "))";
  } else if (const auto* e = get_if<Sqlite>()) {
    out += "(SqliteError { code: " + std::to_string(e->error.code) + ", message: ";
    append_quoted(out, e->error.message);
    out += " })";
  } else if (const auto* e = get_if<Io>()) {
    out += "(IoError { code: " + std::to_string(e->error.code.value()) + ", message: ";
    append_quoted(out, e->error.text());
    out += " })";
  }
  return out;
}

// ---------------------------------------------------------------------------
// Connections and the read side

namespace events_db {

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

void Connection::close() noexcept {
  if (db_ != nullptr) sqlite3_close_v2(std::exchange(db_, nullptr));
}

std::string read_only_uri(const fs::path& db_file) {
  // The path's bytes go in unchanged (SQLite takes file names as bytes), so a
  // folder whose name is not valid UTF-8 still opens.
  const std::string& path = db_file.native();
  std::string uri = "file:";
  uri.reserve(path.size() + 40);
  for (char c : path) {
    switch (c) {
      case '%':
        uri += "%25";
        break;
      case '?':
        uri += "%3F";
        break;
      case ' ':
        uri += "%20";
        break;
      case '#':
        uri += "%23";
        break;
      default:
        uri += c;
    }
  }
  uri += "?mode=ro&immutable=1&nolock=1";
  return uri;
}

std::expected<Connection, SqliteError> open_read_only(const fs::path& bundle) {
  const fs::path file = bundle / kFileName;
  // A take that was cut short leaves its last rows in the write-ahead log;
  // an immutable reader would not see them. Reading the log takes the
  // ordinary shared locks, which a running writer does not wait for.
  std::error_code ec;
  fs::path log = file;
  log += "-wal";
  if (fs::file_size(log, ec) > 0 && !ec) {
    std::string uri = read_only_uri(file);
    uri.resize(uri.size() - std::string_view("&immutable=1&nolock=1").size());
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(uri.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
    Connection db(raw);
    if (rc == SQLITE_OK) {
      sqlite3_busy_timeout(raw, 50);
      exec(raw, "PRAGMA query_only=ON;");
      // The log is only readable where its index can be shared; a folder
      // that refuses that falls back to the file as it stands.
      if (exec(raw, "SELECT COUNT(*) FROM sqlite_master;") == SQLITE_OK) return db;
    }
  }
  const std::string uri = read_only_uri(file);
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(uri.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
  Connection db(raw);
  if (rc != SQLITE_OK) return std::unexpected(error_of(raw, rc));
  sqlite3_busy_timeout(raw, 50);
  exec(raw, "PRAGMA query_only=ON;");
  return db;
}

bool table_exists(const Connection& db, std::string_view name) {
  if (!db) return false;
  Statement st;
  if (st.prepare(db.get(), "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1") != SQLITE_OK) {
    return false;
  }
  st.bind(1, name);
  return sqlite3_step(st.get()) == SQLITE_ROW;
}

std::expected<std::optional<int64_t>, SqliteError> query_i64(const Connection& db, std::string_view sql) {
  if (!db) return std::unexpected(closed_error());
  Statement st;
  int rc = st.prepare(db.get(), sql);
  if (rc != SQLITE_OK) return std::unexpected(error_of(db.get(), rc));
  rc = sqlite3_step(st.get());
  if (rc == SQLITE_DONE) return std::optional<int64_t>();
  if (rc != SQLITE_ROW) return std::unexpected(error_of(db.get(), rc));
  if (sqlite3_column_type(st.get(), 0) == SQLITE_NULL) return std::optional<int64_t>();
  return std::optional<int64_t>(sqlite3_column_int64(st.get(), 0));
}

}  // namespace events_db

// ---------------------------------------------------------------------------
// Writer

// The writer's statements, prepared at their first use and kept until the
// connection closes: a flush runs every sixteen rows, and preparing its
// statements again each time cost about a seventh of the writer's time.
struct EventWriter::Statements {
  Statement begin;
  Statement commit;
  Statement event;
  Statement video;
  Statement audio;
};

EventWriter::EventWriter(events_db::Connection db)
    : statements_(std::make_unique<Statements>()), db_(std::move(db)) {
  events_.reserve(16);
  video_.reserve(32);
  audio_.reserve(16);
}

EventWriter::EventWriter(EventWriter&& other) noexcept = default;

EventWriter& EventWriter::operator=(EventWriter&& other) noexcept {
  if (this != &other) {
    close();
    last_t_ms_ = other.last_t_ms_;
    events_ = std::move(other.events_);
    video_ = std::move(other.video_);
    audio_ = std::move(other.audio_);
    statements_ = std::move(other.statements_);
    db_ = std::move(other.db_);
    event_count_ = other.event_count_;
    lost_ms_ = other.lost_ms_;
    batch_rows_ = other.batch_rows_;
  }
  return *this;
}

EventWriter::~EventWriter() { close(); }

SessionResult<EventWriter> EventWriter::create(const fs::path& bundle) {
  // An absolute name can never be mistaken for a "file:" URI, whatever the
  // bundle folder is called.
  std::error_code ec;
  fs::path folder = fs::absolute(bundle, ec);
  if (ec) folder = bundle;
  const fs::path file = folder / events_db::kFileName;
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(file.c_str(), &raw,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  events_db::Connection db(raw);
  if (rc != SQLITE_OK) return fail(error_of(raw, rc));
  if (exec(raw, kSchema) != SQLITE_OK) return fail(error_of(raw, sqlite3_errcode(raw)));
  return EventWriter(std::move(db));
}

SessionResult<> EventWriter::append(const CaptureEvent& event) {
  const uint64_t t = event.t_ms();
  if (last_t_ms_ && t < *last_t_ms_) {
    return std::unexpected(SessionError::non_monotonic_timestamp(*last_t_ms_, t));
  }
  events_.push_back(event);
  last_t_ms_ = t;
  ++event_count_;
  return flush_if_full();
}

SessionResult<> EventWriter::append_video_sample(TrackKind track, uint64_t idx, uint64_t t_ns) {
  video_.push_back(VideoRow{track, idx, t_ns});
  return flush_if_full();
}

SessionResult<> EventWriter::append_audio_sample(TrackKind track, uint64_t t_ns, uint32_t samples,
                                                 uint32_t sample_rate, uint16_t channels) {
  audio_.push_back(AudioRow{track, t_ns, samples, sample_rate, channels});
  return flush_if_full();
}

SessionResult<> EventWriter::flush_if_full() {
  if (pending_rows() < batch_rows_) return {};
  return flush();
}

SessionResult<> EventWriter::set_track_meta(std::string_view track, std::optional<uint32_t> encode_fps,
                                            std::optional<uint32_t> sample_rate,
                                            std::optional<uint16_t> channels) {
  if (!db_) return fail(closed_error());
  Statement st;
  int rc = st.prepare(db_.get(), kUpsertMeta);
  if (rc != SQLITE_OK) return fail(error_of(db_.get(), rc));
  st.bind(1, track);
  st.bind_opt(2, encode_fps);
  st.bind_opt(3, sample_rate);
  st.bind_opt(4, channels);
  rc = st.run();
  if (rc != SQLITE_DONE) return fail(error_of(db_.get(), rc));
  return {};
}

namespace {
using Span = std::optional<std::pair<uint64_t, uint64_t>>;
void widen(Span& span, uint64_t t_ms) {
  span = span ? std::pair(std::min(span->first, t_ms), std::max(span->second, t_ms)) : std::pair(t_ms, t_ms);
}
void widen(Span& span, const Span& by) {
  if (!by) return;
  widen(span, by->first);
  widen(span, by->second);
}
}  // namespace

SessionResult<> EventWriter::flush() {
  // A failed write drops whole kinds of rows: their times are kept so that
  // the take can say which stretch of it the database is missing.
  Span events, video, audio;
  for (const CaptureEvent& e : events_) widen(events, e.t_ms());
  for (const VideoRow& r : video_) widen(video, r.t_ns / 1'000'000);
  for (const AudioRow& r : audio_) widen(audio, r.t_ns / 1'000'000);
  auto flushed = flush_pending();
  if (!flushed) {
    if (events_.empty()) widen(lost_ms_, events);
    if (video_.empty()) widen(lost_ms_, video);
    if (audio_.empty()) widen(lost_ms_, audio);
  }
  return flushed;
}

SessionResult<> EventWriter::flush_pending() {
  if (pending_rows() == 0) return {};
  if (!db_) return fail(closed_error());
  sqlite3* db = db_.get();
  int rc = statements_->begin.prepare_once(db, kBegin);
  if (rc == SQLITE_OK) rc = statements_->begin.run();
  if (rc != SQLITE_OK && rc != SQLITE_DONE) return fail(error_of(db, rc));
  if (auto written = write_pending(db); !written) {
    if (!sqlite3_get_autocommit(db)) exec(db, "ROLLBACK");
    return written;
  }
  rc = statements_->commit.prepare_once(db, kCommit);
  if (rc == SQLITE_OK) rc = statements_->commit.run();
  const bool committed = rc == SQLITE_DONE;
  SqliteError commit_error = committed ? SqliteError{} : error_of(db, rc);
  if (!sqlite3_get_autocommit(db)) exec(db, "ROLLBACK");
  if (!committed) return fail(std::move(commit_error));
  return {};
}

// Writes each kind in turn. A kind's rows leave the pending list once its
// statement is ready, so a failure drops them with the rolled-back
// transaction while the kinds not reached yet stay pending.
SessionResult<> EventWriter::write_pending(sqlite3* db) {
  if (!events_.empty()) {
    Statement& st = statements_->event;
    int rc = st.prepare_once(db, kInsertEvent);
    if (rc != SQLITE_OK) return fail(error_of(db, rc));
    for (const CaptureEvent& event : events_) {
      bind_event(st, event);
      if ((rc = st.run()) != SQLITE_DONE) break;
    }
    // The key texts were bound without a copy and are about to go.
    sqlite3_clear_bindings(st.get());
    events_.clear();
    if (rc != SQLITE_DONE) return fail(error_of(db, rc));
  }
  if (!video_.empty()) {
    Statement& st = statements_->video;
    int rc = st.prepare_once(db, kInsertVideo);
    if (rc != SQLITE_OK) return fail(error_of(db, rc));
    for (const VideoRow& row : video_) {
      st.bind(1, track_db_id(row.track));
      st.bind(2, as_i64(row.idx));
      st.bind(3, as_i64(row.t_ns));
      if ((rc = st.run()) != SQLITE_DONE) break;
    }
    video_.clear();
    if (rc != SQLITE_DONE) return fail(error_of(db, rc));
  }
  if (!audio_.empty()) {
    Statement& st = statements_->audio;
    int rc = st.prepare_once(db, kInsertAudio);
    if (rc != SQLITE_OK) return fail(error_of(db, rc));
    for (const AudioRow& row : audio_) {
      st.bind(1, track_db_id(row.track));
      st.bind(2, as_i64(row.t_ns));
      st.bind(3, static_cast<sqlite3_int64>(row.samples));
      st.bind(4, static_cast<sqlite3_int64>(row.sample_rate));
      st.bind(5, static_cast<sqlite3_int64>(row.channels));
      if ((rc = st.run()) != SQLITE_DONE) break;
    }
    audio_.clear();
    if (rc != SQLITE_DONE) return fail(error_of(db, rc));
  }
  return {};
}

SessionResult<> EventWriter::checkpoint() {
  if (!db_) return fail(closed_error());
  int rc = exec(db_.get(), "PRAGMA wal_checkpoint(TRUNCATE);");
  if (rc != SQLITE_OK) return fail(error_of(db_.get(), rc));
  return {};
}

void EventWriter::close() noexcept {
  if (!db_) return;
  (void)flush();
  // Statements go before the connection they belong to.
  statements_.reset();
  db_.close();
}

}  // namespace orvel_core
