// Writing speed of the events database: a recording's worth of mixed rows
// (cursor moves, clicks, key presses, screen and camera frame times, audio
// blocks) through EventWriter, against raw prepared inserts into the same
// schema with the same journal settings, in the same run:
//  - committing every 16 rows, the cadence EventWriter's flush rule sets (a
//    crash loses at most the last batch): the like-for-like comparison;
//  - all rows in one transaction: the floor of any writer of the file, a
//    cadence the flush rule forbids, shown for scale only.
//
//   bench_events_db [rows]     (default 1000000)
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/support/goals.hpp"
#include "core/events_db.hpp"
#include "core/folders.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using orvel_capture::CaptureEvent;
using orvel_capture::MouseButton;
using orvel_core::EventWriter;
using orvel_core::TrackKind;

namespace {

constexpr int kRuns = 5;

// One row of the workload, in the order a take produces them.
struct Row {
  enum class Kind : uint8_t { Move, Click, Key, Video, Audio } kind;
  uint64_t t_ns;
  TrackKind track;
  uint64_t idx;
  double x, y;
};

// Per 100 rows, roughly what a busy take produces: cursor moves at the input
// rate, screen frames at 60 fps and camera frames at 30, audio blocks every
// 10 ms, and the odd click and key press.
std::vector<Row> make_workload(size_t rows) {
  std::vector<Row> out;
  out.reserve(rows);
  uint64_t screen = 0, camera = 0;
  for (size_t i = 0; out.size() < rows; ++i) {
    const uint64_t t = i * 2'000'000;  // 2 ms per step
    const size_t slot = i % 100;
    Row r{Row::Kind::Move, t, TrackKind::Screen, 0, double(i % 1920), double(i % 1080)};
    if (slot < 45) {
      r.kind = Row::Kind::Move;
    } else if (slot < 47) {
      r.kind = Row::Kind::Click;
    } else if (slot < 50) {
      r.kind = Row::Kind::Key;
    } else if (slot < 75) {
      r.kind = Row::Kind::Video;
      r.idx = screen++;
    } else if (slot < 87) {
      r.kind = Row::Kind::Video;
      r.track = TrackKind::Camera;
      r.idx = camera++;
    } else {
      r.kind = Row::Kind::Audio;
      r.track = i % 2 ? TrackKind::Mic : TrackKind::System;
    }
    out.push_back(r);
  }
  return out;
}

CaptureEvent event_of(const Row& r) {
  const uint64_t t_ms = r.t_ns / 1'000'000;
  switch (r.kind) {
    case Row::Kind::Click:
      return CaptureEvent::Click{t_ms, r.x, r.y, MouseButton::Left};
    case Row::Kind::Key:
      return CaptureEvent::KeyPress{t_ms, "cmd+s"};
    default:
      return CaptureEvent::CursorMove{t_ms, r.x, r.y};
  }
}

bool check(bool ok, const char* what) {
  if (!ok) std::fprintf(stderr, "bench_events_db: %s failed\n", what);
  return ok;
}

double run_writer(const fs::path& folder, const std::vector<Row>& rows) {
  auto writer = EventWriter::create(folder);
  if (!check(writer.has_value(), "create")) std::exit(1);
  const auto start = Clock::now();
  for (const Row& r : rows) {
    orvel_core::SessionResult<> ok;
    switch (r.kind) {
      case Row::Kind::Video:
        ok = writer->append_video_sample(r.track, r.idx, r.t_ns);
        break;
      case Row::Kind::Audio:
        ok = writer->append_audio_sample(r.track, r.t_ns, 480, 48000, 2);
        break;
      default:
        ok = writer->append(event_of(r));
    }
    if (!check(ok.has_value(), "append")) std::exit(1);
  }
  if (!check(writer->flush().has_value(), "flush")) std::exit(1);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// EventWriter's batch: rows kept before a commit.
constexpr size_t kBatchRows = 16;

// The same rows into the same schema with the same journal settings, each
// kind through one prepared statement, committed every `commit_every` rows
// (0: all in one transaction).
double run_raw(const fs::path& folder, const std::vector<Row>& rows, size_t commit_every) {
  { auto schema = EventWriter::create(folder); }
  sqlite3* db = nullptr;
  if (!check(sqlite3_open((folder / "events.sqlite").c_str(), &db) == SQLITE_OK, "open")) std::exit(1);
  sqlite3_exec(db, "PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr);
  sqlite3_stmt *ev = nullptr, *vid = nullptr, *aud = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO events (t_ms, type, x, y, button, key) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                     -1, &ev, nullptr);
  sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO video_samples (track, idx, t_ns) VALUES (?1, ?2, ?3)", -1,
                     &vid, nullptr);
  sqlite3_prepare_v2(
      db,
      "INSERT INTO audio_samples (track, t_ns, samples, sample_rate, channels) VALUES (?1, ?2, ?3, ?4, ?5)",
      -1, &aud, nullptr);
  static constexpr const char* kTracks[] = {"screen", "camera", "mic", "sys"};
  const auto start = Clock::now();
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  size_t in_transaction = 0;
  for (const Row& r : rows) {
    if (commit_every != 0 && in_transaction == commit_every) {
      sqlite3_exec(db, "COMMIT; BEGIN", nullptr, nullptr, nullptr);
      in_transaction = 0;
    }
    ++in_transaction;
    sqlite3_stmt* st = nullptr;
    const char* track = kTracks[static_cast<int>(r.track)];
    switch (r.kind) {
      case Row::Kind::Video:
        st = vid;
        sqlite3_bind_text(st, 1, track, -1, SQLITE_STATIC);
        sqlite3_bind_int64(st, 2, static_cast<sqlite3_int64>(r.idx));
        sqlite3_bind_int64(st, 3, static_cast<sqlite3_int64>(r.t_ns));
        break;
      case Row::Kind::Audio:
        st = aud;
        sqlite3_bind_text(st, 1, track, -1, SQLITE_STATIC);
        sqlite3_bind_int64(st, 2, static_cast<sqlite3_int64>(r.t_ns));
        sqlite3_bind_int64(st, 3, 480);
        sqlite3_bind_int64(st, 4, 48000);
        sqlite3_bind_int64(st, 5, 2);
        break;
      default: {
        st = ev;
        const CaptureEvent e = event_of(r);
        sqlite3_bind_int64(st, 1, static_cast<sqlite3_int64>(e.t_ms()));
        sqlite3_bind_text(st, 2, e.type_word().data(), static_cast<int>(e.type_word().size()), SQLITE_STATIC);
        if (r.kind == Row::Kind::Key) {
          sqlite3_bind_null(st, 3);
          sqlite3_bind_null(st, 4);
          sqlite3_bind_null(st, 5);
          sqlite3_bind_text(st, 6, "cmd+s", -1, SQLITE_STATIC);
        } else {
          sqlite3_bind_double(st, 3, r.x);
          sqlite3_bind_double(st, 4, r.y);
          if (r.kind == Row::Kind::Click) {
            sqlite3_bind_text(st, 5, "left", -1, SQLITE_STATIC);
          } else {
            sqlite3_bind_null(st, 5);
          }
          sqlite3_bind_null(st, 6);
        }
      }
    }
    if (!check(sqlite3_step(st) == SQLITE_DONE, "raw insert")) std::exit(1);
    sqlite3_reset(st);
  }
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  sqlite3_finalize(ev);
  sqlite3_finalize(vid);
  sqlite3_finalize(aud);
  sqlite3_close(db);
  return seconds;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const size_t rows = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1'000'000;
  auto temp = orvel_core::folders::private_temp_dir();
  if (!temp) {
    std::fprintf(stderr, "bench_events_db: no temporary folder\n");
    return 1;
  }
  const std::vector<Row> workload = make_workload(rows);
  std::vector<double> writer_times, batch_times, floor_times;
  for (int run = 0; run < kRuns; ++run) {
    const fs::path a = *temp / ("writer-" + std::to_string(run));
    const fs::path b = *temp / ("batch-" + std::to_string(run));
    const fs::path c = *temp / ("floor-" + std::to_string(run));
    for (const fs::path& p : {a, b, c}) fs::create_directories(p);
    // Rotate the order so no side always runs on a warmer cache.
    for (int k = 0; k < 3; ++k) {
      switch ((run + k) % 3) {
        case 0:
          writer_times.push_back(run_writer(a, workload));
          break;
        case 1:
          batch_times.push_back(run_raw(b, workload, kBatchRows));
          break;
        default:
          floor_times.push_back(run_raw(c, workload, 0));
      }
    }
    for (const fs::path& p : {a, b, c}) fs::remove_all(p);
  }
  const double w = median(writer_times);
  const double b = median(batch_times);
  const double f = median(floor_times);
  double load[1] = {-1};
  getloadavg(load, 1);
  std::printf("events database, %zu mixed rows, median of %d runs, load average %.1f\n", rows, kRuns,
              load[0]);
  std::printf("  EventWriter (batches of 16)                %8.3f s  %10.0f rows/s\n", w, rows / w);
  std::printf("  raw prepared inserts, commit every 16 rows %8.3f s  %10.0f rows/s\n", b, rows / b);
  std::printf(
      "  raw, all rows in one transaction           %8.3f s  %10.0f rows/s  (a cadence the flush rule "
      "forbids)\n",
      f, rows / f);
  std::printf("  EventWriter against one transaction: %.2fx its time\n", w / f);
  bench_goal::report(w / b <= 1.10,
                     "EventWriter against raw inserts at the same cadence: %.2fx its time (<= 1.10x)", w / b);
  return 0;
}
