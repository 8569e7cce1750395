// Timeline reading over real bundle folders and SQLite files, and the zoom
// function with the worked examples.
#include "core/timeline.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using orvel_core::EventWriter;
using orvel_core::TrackEntry;
using orvel_core::TrackKind;
using orvel_core::ZoomEasing;
using orvel_core::ZoomSegment;
using orvel_core::ZoomState;
using orvel_core::zoom::zoom_at_with;

fs::path make_temp_dir() {
  std::string pattern = (fs::path(testing::TempDir()) / "timeline_XXXXXX").string();
  EXPECT_NE(mkdtemp(pattern.data()), nullptr);
  return fs::path(pattern);
}

void touch(const fs::path& path) { std::ofstream(path) << "x"; }

// A database made directly, for layouts the writer never produces.
void exec_sql(const fs::path& bundle, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((bundle / "events.sqlite").c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
  sqlite3_free(error);
  sqlite3_close(db);
}

class TimelineTest : public testing::Test {
 protected:
  void SetUp() override { bundle_ = make_temp_dir(); }
  void TearDown() override { fs::remove_all(bundle_); }

  fs::path bundle_;
};

// ---------------------------------------------------------------------------
// Track paths

TEST_F(TimelineTest, ResolvesARecordedTrackThenTheConventionalNames) {
  using orvel_core::session::resolve_track_path;
  const std::vector<TrackEntry> tracks = {{TrackKind::Screen, "screen.mov"}, {TrackKind::Mic, "voice.wav"}};

  EXPECT_EQ(resolve_track_path(bundle_, tracks, TrackKind::Screen), std::nullopt);
  touch(bundle_ / "screen.mkv");
  EXPECT_EQ(resolve_track_path(bundle_, tracks, TrackKind::Screen), bundle_ / "screen.mkv");
  touch(bundle_ / "screen.mp4");
  EXPECT_EQ(resolve_track_path(bundle_, tracks, TrackKind::Screen), bundle_ / "screen.mp4");
  touch(bundle_ / "screen.mov");
  EXPECT_EQ(resolve_track_path(bundle_, tracks, TrackKind::Screen), bundle_ / "screen.mov");

  touch(bundle_ / "audio_mic.wav");
  EXPECT_EQ(resolve_track_path(bundle_, tracks, TrackKind::Mic), bundle_ / "audio_mic.wav");
  touch(bundle_ / "voice.wav");
  EXPECT_EQ(resolve_track_path(bundle_, tracks, TrackKind::Mic), bundle_ / "voice.wav");

  EXPECT_EQ(resolve_track_path(bundle_, {}, TrackKind::Camera), std::nullopt);
  touch(bundle_ / "audio_sys.wav");
  EXPECT_EQ(resolve_track_path(bundle_, {}, TrackKind::System), bundle_ / "audio_sys.wav");
}

TEST_F(TimelineTest, OnlyTheFirstRecordedEntryOfAKindCounts) {
  using orvel_core::session::resolve_track_path;
  touch(bundle_ / "b.mov");
  const std::vector<TrackEntry> tracks = {{TrackKind::Camera, "a.mov"}, {TrackKind::Camera, "b.mov"}};
  EXPECT_EQ(resolve_track_path(bundle_, tracks, TrackKind::Camera), std::nullopt);
}

// ---------------------------------------------------------------------------
// Durations

TEST_F(TimelineTest, VideoDurationUsesTheTrackRate) {
  {
    auto w = EventWriter::create(bundle_);
    ASSERT_TRUE(w.has_value());
    ASSERT_TRUE(w->set_track_meta("screen", 30, std::nullopt, std::nullopt));
    ASSERT_TRUE(w->append_video_sample(TrackKind::Screen, 0, 0));
    ASSERT_TRUE(w->append_video_sample(TrackKind::Screen, 1, 1'000'000'000));
  }
  EXPECT_EQ(orvel_core::timeline::peek_duration_ms(bundle_), 1033u);
}

TEST_F(TimelineTest, VideoDurationWithoutMetadataTableAssumesSixtyFps) {
  exec_sql(bundle_,
           "CREATE TABLE video_samples (track TEXT NOT NULL, idx INTEGER NOT NULL, t_ns INTEGER NOT NULL,"
           " PRIMARY KEY (track, idx));"
           "INSERT INTO video_samples VALUES ('screen', 0, 1000000000);");
  EXPECT_EQ(orvel_core::timeline::peek_duration_ms(bundle_), 1016u);
}

TEST_F(TimelineTest, AudioCanOutlastVideo) {
  {
    auto w = EventWriter::create(bundle_);
    ASSERT_TRUE(w.has_value());
    ASSERT_TRUE(w->append_audio_sample(TrackKind::Mic, 0, 48000, 48000, 1));
  }
  EXPECT_EQ(orvel_core::timeline::peek_duration_ms(bundle_), 1000u);
}

TEST_F(TimelineTest, NoDurationWithoutVideoTableOrSamples) {
  using orvel_core::timeline::peek_duration_ms;
  EXPECT_EQ(peek_duration_ms(bundle_), std::nullopt);  // no database at all

  exec_sql(bundle_,
           "CREATE TABLE audio_samples (id INTEGER PRIMARY KEY, track TEXT, t_ns INTEGER, samples INTEGER,"
           " sample_rate INTEGER, channels INTEGER);"
           "INSERT INTO audio_samples (track, t_ns, samples, sample_rate, channels)"
           " VALUES ('mic', 0, 48000, 48000, 1);");
  EXPECT_EQ(peek_duration_ms(bundle_), std::nullopt);

  const fs::path empty = bundle_ / "empty";
  fs::create_directory(empty);
  { ASSERT_TRUE(EventWriter::create(empty).has_value()); }
  EXPECT_EQ(peek_duration_ms(empty), std::nullopt);

  const fs::path garbage = bundle_ / "garbage";
  fs::create_directory(garbage);
  std::ofstream(garbage / "events.sqlite") << "not a database";
  EXPECT_EQ(peek_duration_ms(garbage), std::nullopt);
}

TEST_F(TimelineTest, LatestEventTime) {
  using orvel_core::events_db::max_t_ms;
  EXPECT_EQ(max_t_ms(bundle_), std::nullopt);
  {
    auto w = EventWriter::create(bundle_);
    ASSERT_TRUE(w.has_value());
  }
  EXPECT_EQ(max_t_ms(bundle_), std::nullopt);
  {
    auto w = EventWriter::create(bundle_);
    ASSERT_TRUE(w->append(orvel_base::CaptureEvent::CursorMove{250, 0, 0}));
    ASSERT_TRUE(w->append(orvel_base::CaptureEvent::KeyPress{4000, "a"}));
  }
  EXPECT_EQ(max_t_ms(bundle_), 4000u);
}

// ---------------------------------------------------------------------------
// Zoom

ZoomSegment segment(uint64_t start, uint64_t end, uint32_t ramp_in, uint32_t ramp_out, double scale = 2,
                    bool enabled = true) {
  ZoomSegment s;
  s.center_x = 0.25;
  s.center_y = 0.75;
  s.start_ms = start;
  s.end_ms = end;
  s.scale = scale;
  s.ramp_in_ms = ramp_in;
  s.ramp_out_ms = ramp_out;
  s.enabled = enabled;
  return s;
}

void expect_state(const ZoomState& got, const ZoomState& want, const std::string& what) {
  EXPECT_NEAR(got.center_x, want.center_x, 1e-12) << what;
  EXPECT_NEAR(got.center_y, want.center_y, 1e-12) << what;
  EXPECT_NEAR(got.scale, want.scale, 1e-12) << what;
}

TEST(ZoomTest, WorkedExamples) {
  const std::vector<ZoomSegment> list = {segment(1000, 3000, 500, 500)};
  const ZoomState full{0.25, 0.75, 2};
  struct Case {
    uint64_t t;
    ZoomEasing easing;
    ZoomState want;
  };
  const Case cases[] = {
      {999, ZoomEasing::Smoothstep, ZoomState::neutral()},
      {1000, ZoomEasing::Smoothstep, ZoomState::neutral()},
      {1250, ZoomEasing::Smoothstep, {0.375, 0.625, 1.5}},
      {1250, ZoomEasing::Smootherstep, {0.375, 0.625, 1.5}},  // both curves pass 0.5 at the middle
      {1250, ZoomEasing::EaseOutCubic, {0.25 + 0.25 * 0.125, 0.75 - 0.25 * 0.125, 1.875}},
      {2000, ZoomEasing::Smoothstep, full},
      {2750, ZoomEasing::Smoothstep, {0.375, 0.625, 1.5}},
      {2750, ZoomEasing::EaseOutCubic, {0.5 - 0.25 * 0.125, 0.5 + 0.25 * 0.125, 1.125}},
      {3000, ZoomEasing::Smoothstep, ZoomState::neutral()},
      {3001, ZoomEasing::Smoothstep, ZoomState::neutral()},
  };
  for (const Case& c : cases) {
    expect_state(zoom_at_with(list, c.t, c.easing), c.want, "t=" + std::to_string(c.t));
  }
}

TEST(ZoomTest, WithoutRampOutTheEndStillZooms) {
  const std::vector<ZoomSegment> list = {segment(1000, 3000, 0, 0)};
  expect_state(zoom_at_with(list, 1000, ZoomEasing::Smoothstep), {0.25, 0.75, 2}, "start");
  expect_state(zoom_at_with(list, 3000, ZoomEasing::Smoothstep), {0.25, 0.75, 2}, "end");
  expect_state(zoom_at_with(list, 3001, ZoomEasing::Smoothstep), ZoomState::neutral(), "after");
}

TEST(ZoomTest, RampsLongerThanTheSegmentShrinkInProportion) {
  // 400 + 600 on a 500 ms segment become 200 + 300.
  const std::vector<ZoomSegment> list = {segment(0, 500, 400, 600)};
  expect_state(zoom_at_with(list, 100, ZoomEasing::Smoothstep), {0.375, 0.625, 1.5}, "middle of ramp in");
  expect_state(zoom_at_with(list, 200, ZoomEasing::Smoothstep), {0.25, 0.75, 2}, "end of ramp in");
  expect_state(zoom_at_with(list, 350, ZoomEasing::Smoothstep), {0.375, 0.625, 1.5}, "middle of ramp out");
}

TEST(ZoomTest, OnlyTheLastSegmentStartedCounts) {
  // The first segment still covers 2500 but the second, disabled, started later.
  const std::vector<ZoomSegment> list = {segment(1000, 5000, 0, 0), segment(2000, 2200, 0, 0, 3, false)};
  expect_state(zoom_at_with(list, 1500, ZoomEasing::Smoothstep), {0.25, 0.75, 2}, "first");
  expect_state(zoom_at_with(list, 2100, ZoomEasing::Smoothstep), ZoomState::neutral(), "disabled");
  expect_state(zoom_at_with(list, 2500, ZoomEasing::Smoothstep), ZoomState::neutral(), "after the second");

  // Of equal starts, the last in the list.
  const std::vector<ZoomSegment> same = {segment(0, 100, 0, 0, 2), segment(0, 100, 0, 0, 4)};
  EXPECT_EQ(zoom_at_with(same, 50, ZoomEasing::Smoothstep).scale, 4);
  EXPECT_EQ(zoom_at_with({}, 50, ZoomEasing::Smoothstep), ZoomState::neutral());
}

TEST(ZoomTest, HugeSegmentDoesNotOverflow) {
  const std::vector<ZoomSegment> list = {segment(0, UINT64_MAX, UINT32_MAX, UINT32_MAX)};
  expect_state(zoom_at_with(list, UINT64_MAX / 2, ZoomEasing::Smoothstep), {0.25, 0.75, 2}, "middle");
}

TEST(ZoomTest, EasingBytes) {
  EXPECT_EQ(orvel_core::zoom_easing_from_byte(0), ZoomEasing::Smootherstep);
  EXPECT_EQ(orvel_core::zoom_easing_from_byte(1), ZoomEasing::Smoothstep);
  EXPECT_EQ(orvel_core::zoom_easing_from_byte(2), ZoomEasing::EaseOutCubic);
  EXPECT_EQ(orvel_core::zoom_easing_from_byte(9), ZoomEasing::EaseOutCubic);
}

}  // namespace
