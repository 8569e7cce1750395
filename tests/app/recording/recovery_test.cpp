// Crash recovery on real bundles: WAV files as a killed writer leaves them,
// movies written by the capture layer's encoder (also one cut short by a
// killed process) and by ffmpeg, and session.json read back with the session
// reader.
#include "app/recording/recovery.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/settings_home.hpp"
#include "capture/mov_encoder.hpp"
#include "capture/wav_writer.hpp"
#include "core/events_db.hpp"
#include "core/session_writer.hpp"
#include "support/kept_frames.hpp"
#include "support/sandbox.hpp"

namespace {

namespace fs = std::filesystem;
namespace recovery = orvel_app::recovery;
using settings_test::read_file;
using settings_test::write_file;

// ---------------------------------------------------------------------------
// Box fixtures

void put_be32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

// A box: 32-bit size, type, payload.
std::string box(std::string_view type, std::string_view payload) {
  std::string out;
  put_be32(out, static_cast<uint32_t>(8 + payload.size()));
  out.append(type);
  out.append(payload);
  return out;
}

// A track header of `version` with the picture size in 16.16 fixed point,
// padded to `size` bytes in all (92 for version 0, 104 for version 1).
std::string tkhd(uint8_t version, uint32_t width_fixed, uint32_t height_fixed, size_t size = 0) {
  if (size == 0) size = version == 1 ? 104 : 92;
  std::string payload(size - 8, '\0');
  payload[0] = static_cast<char>(version);
  const size_t at = (version == 1 ? 96 : 84) - 8;
  std::string wh;
  put_be32(wh, width_fixed);
  put_be32(wh, height_fixed);
  if (at + 8 <= payload.size()) payload.replace(at, 8, wh);
  return box("tkhd", payload);
}

std::string video_track(uint32_t w, uint32_t h, uint8_t version = 0) {
  return box("trak", tkhd(version, w << 16, h << 16));
}

std::vector<uint8_t> bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

using Dims = std::optional<std::pair<uint32_t, uint32_t>>;

struct BoxCase {
  const char* what;
  std::string data;
  Dims expected;
};

std::vector<BoxCase> box_cases() {
  std::string huge_first;  // a 64-bit size that points far beyond the data
  put_be32(huge_first, 1);
  huge_first += "mdat";
  huge_first += std::string("\x7F\xFF\xFF\xFF\xFF\xFF\xFF\xF0", 8);

  std::string wide_ok;  // a 64-bit-size box of 24 bytes, then the movie
  put_be32(wide_ok, 1);
  wide_ok += "free";
  wide_ok += std::string("\0\0\0\0\0\0\0\x18", 8);
  wide_ok += std::string(8, 'x');

  std::string to_end;  // a last box with size 0 runs to the end of the data
  put_be32(to_end, 0);
  to_end += "moov" + video_track(64, 48);

  std::string deep = video_track(32, 16);  // nested far beyond real movies
  for (int i = 0; i < 200; ++i) deep = box("trak", deep);

  std::string short_box;
  put_be32(short_box, 4);
  short_box += "moov";

  return {
      {"plain", box("ftyp", "qt  ") + box("moov", video_track(1920, 1080)), std::pair{1920u, 1080u}},
      {"audio track first", box("moov", box("trak", tkhd(0, 0, 0)) + video_track(640, 360)),
       std::pair{640u, 360u}},
      {"version 1 header", box("moov", video_track(1280, 720, 1)), std::pair{1280u, 720u}},
      {"inside mdia and edts",
       box("moov", box("trak", box("edts", "") +
                                   box("mdia", box("minf", box("stbl", tkhd(0, 800u << 16, 600u << 16)))))),
       std::pair{800u, 600u}},
      {"one side below 2", box("moov", box("trak", tkhd(0, 0x1FFFF, 600u << 16)) + video_track(10, 10)),
       std::pair{10u, 10u}},
      {"header too short", box("moov", box("trak", tkhd(0, 99u << 16, 99u << 16, 91))), std::nullopt},
      {"tkhd outside containers is still found", tkhd(0, 8u << 16, 6u << 16), std::pair{8u, 6u}},
      {"udta is not searched", box("moov", box("udta", video_track(4, 4))), std::nullopt},
      {"64-bit size skipped", wide_ok + box("moov", video_track(320, 240)), std::pair{320u, 240u}},
      {"size 0 runs to the end", box("free", "") + to_end, std::pair{64u, 48u}},
      {"64-bit size beyond the data", huge_first + box("moov", video_track(2, 2)), std::nullopt},
      {"box shorter than its header", short_box + box("moov", video_track(2, 2)), std::nullopt},
      {"box past the end", box("moov", video_track(50, 50)).substr(0, 60), std::nullopt},
      {"nesting too deep", box("moov", deep), std::nullopt},
      {"empty", "", std::nullopt},
  };
}

// Every case holds read from memory and read from a file by seeking.
TEST(MovieDimensions, TrackHeaderSearch) {
  test_support::TempDir dir("movie-boxes");
  for (const BoxCase& c : box_cases()) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(recovery::movie_dimensions(bytes(c.data)), c.expected);
    const fs::path file = dir / "movie.mov";
    write_file(file, c.data);
    EXPECT_EQ(recovery::movie_file_dimensions(file), c.expected);
  }
  EXPECT_EQ(recovery::movie_file_dimensions(dir / "missing.mov"), std::nullopt);
}

// A box header claiming 2^64 - 8 bytes at a large offset must not wrap around.
TEST(MovieDimensions, SizesNearTheLimitDoNotWrap) {
  std::string data = box("free", std::string(16, '\0'));
  std::string wide;
  put_be32(wide, 1);
  wide += "moov";
  wide += std::string("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xF8", 8);
  EXPECT_EQ(recovery::movie_dimensions(bytes(data + wide + video_track(2, 2))), std::nullopt);
}

void write_bgra_movie(const fs::path& path, uint32_t w, uint32_t h, int frames, bool finish) {
  orvel_capture::encoder::VtMovEncoder encoder(path, 30);
  for (int i = 0; i < frames; ++i) {
    std::vector<uint8_t> bgra(size_t{w} * h * 4, static_cast<uint8_t>(i * 20));
    auto r = test_support::write_kept(
        encoder, orvel_capture::VideoFrame(std::move(bgra), w, h, uint64_t(i) * 33'000'000));
    ASSERT_TRUE(r && r->appended) << i;
  }
  if (finish) {
    ASSERT_TRUE(std::move(encoder).finish().has_value());
  }
}

// A movie whose encoder died without finishing it, as a crash leaves it:
// with `frames` at 30 a second, once its first fragment is on the disk when
// `whole_fragment`, else once the encoder has taken them (only the header is
// there then: x265 holds more frames than that before its first packet).
void write_killed_movie(const fs::path& path, uint32_t w, uint32_t h, int frames = 45,
                        bool whole_fragment = true) {
  orvel_capture::encoder::VtMovEncoder encoder(path, 30);
  for (int i = 0; i < frames; ++i) {
    std::vector<uint8_t> bgra(size_t{w} * h * 4, static_cast<uint8_t>(i * 5));
    (void)test_support::write_kept(
        encoder, orvel_capture::VideoFrame(std::move(bgra), w, h, uint64_t(i) * 33'000'000));
  }
  ASSERT_TRUE(test_support::encoder_caught_up(encoder));
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (whole_fragment && recovery::movie_file_has_samples(path) != true &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const std::vector<pid_t> encoders = test_support::encoder_processes();
  ASSERT_EQ(encoders.size(), 1u);
  ASSERT_EQ(::kill(encoders.front(), SIGKILL), 0);
  EXPECT_FALSE(std::move(encoder).finish().has_value()) << "the take did not see its encoder go";
}

TEST(MovieDimensions, RealMovies) {
  test_support::TempDir dir("movies");
  write_bgra_movie(dir / "finished.mov", 320, 240, 3, true);
  EXPECT_EQ(recovery::movie_file_dimensions(dir / "finished.mov"), (std::pair{320u, 240u}));

  write_killed_movie(dir / "killed.mov", 352, 288);
  EXPECT_EQ(recovery::movie_file_dimensions(dir / "killed.mov"), (std::pair{352u, 288u}));

  // ffmpeg puts the audio track first here; its header has no picture size.
  const fs::path both = dir / "audio-first.mov";
  ASSERT_TRUE(test_support::run_quiet({"ffmpeg",
                                       "-v",
                                       "error",
                                       "-f",
                                       "lavfi",
                                       "-i",
                                       "sine=d=0.2",
                                       "-f",
                                       "lavfi",
                                       "-i",
                                       "testsrc=s=176x144:d=0.2",
                                       "-map",
                                       "0:a",
                                       "-map",
                                       "1:v",
                                       "-c:v",
                                       "mpeg4",
                                       "-c:a",
                                       "pcm_s16le",
                                       both.string()}));
  EXPECT_EQ(recovery::movie_file_dimensions(both), (std::pair{176u, 144u}));
}

// ---------------------------------------------------------------------------
// WAV

uint32_t le32_at(const std::string& data, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(data[at + static_cast<size_t>(i)]);
  return v;
}

// What a killed WAV writer leaves: the header with its placeholders, then samples.
std::string killed_wav(size_t sample_bytes) {
  const auto header = orvel_capture::wav::header_bytes(48000, 2, 0);
  std::string data(header.begin(), header.end());
  data.append(sample_bytes, '\x11');
  return data;
}

TEST(WavRepair, CanonicalHeaderGetsBothSizes) {
  test_support::TempDir dir("wav");
  const fs::path wav = dir / "audio_mic.wav";
  write_file(wav, killed_wav(1'000'000));
  ASSERT_EQ(fs::file_size(wav), 1'000'044u);
  recovery::repair_wav_header(wav);
  const std::string data = read_file(wav);
  EXPECT_EQ(le32_at(data, 4), 1'000'036u);
  EXPECT_EQ(le32_at(data, 40), 1'000'000u);
  // The samples are untouched.
  EXPECT_EQ(data.substr(44), std::string(1'000'000, '\x11'));
  // Repairing again changes nothing.
  recovery::repair_wav_header(wav);
  EXPECT_EQ(read_file(wav), data);
}

TEST(WavRepair, FilesThatAreNotWaveHeadersStayAsTheyAre) {
  test_support::TempDir dir("wav-left");
  std::string riff_avi = killed_wav(100);
  riff_avi.replace(8, 4, "AVI ");
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"40 bytes", killed_wav(0).substr(0, 40)},
      {"not RIFF", "RIFX" + killed_wav(100).substr(4)},
      {"RIFF but not WAVE", riff_avi},
  };
  for (const auto& [what, content] : cases) {
    SCOPED_TRACE(what);
    const fs::path wav = dir / "audio_sys.wav";
    write_file(wav, content);
    recovery::repair_wav_header(wav);
    EXPECT_EQ(read_file(wav), content);
  }
  recovery::repair_wav_header(dir / "missing.wav");
  EXPECT_FALSE(fs::exists(dir / "missing.wav"));
}

// ffmpeg writes a LIST chunk before "data": the data size is not at byte 40,
// and writing there would damage the LIST chunk.
TEST(WavRepair, ChunksBeforeTheDataAreWalked) {
  test_support::TempDir dir("wav-list");
  const fs::path wav = dir / "audio_mic.wav";
  ASSERT_TRUE(test_support::run_quiet(
      {"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=d=0.1", "-c:a", "pcm_s16le", wav.string()}));
  const std::string finished = read_file(wav);
  ASSERT_NE(finished.substr(36, 4), "data");
  const size_t data_at = finished.find("data");
  ASSERT_NE(data_at, std::string::npos);

  std::string broken = finished;
  broken.replace(4, 4, std::string(4, '\0'));
  broken.replace(data_at + 4, 4, std::string(4, '\0'));
  write_file(wav, broken);
  recovery::repair_wav_header(wav);
  EXPECT_EQ(read_file(wav), finished);
}

// Sizes beyond 32 bits say the maximum rather than wrapping to a small number.
TEST(WavRepair, LongFilesClampTheSizes) {
  test_support::TempDir dir("wav-long");
  const fs::path wav = dir / "audio_sys.wav";
  write_file(wav, killed_wav(0));
  ASSERT_EQ(::truncate(wav.c_str(), (off_t{1} << 32) + 1000), 0);  // sparse: no real disk use
  recovery::repair_wav_header(wav);
  std::ifstream in(wav, std::ios::binary);
  std::string head(44, '\0');
  in.read(head.data(), 44);
  EXPECT_EQ(le32_at(head, 4), 0xFFFFFFFFu);
  EXPECT_EQ(le32_at(head, 40), 0xFFFFFFFFu);
}

// ---------------------------------------------------------------------------
// Bundles

class RecoveryTest : public settings_test::SettingsHome {
 protected:
  fs::path recordings() const { return home() / "Videos" / "Glimara"; }

  fs::path make_bundle(const std::string& name) const {
    const fs::path b = recordings() / name;
    fs::create_directories(b);
    return b;
  }
  static void lock(const fs::path& bundle) {
    ASSERT_TRUE(recovery::write_recording_lock(bundle).has_value());
  }
  static void set_mtime(const fs::path& path, time_t seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  }
  static std::vector<std::string> names(const std::vector<recovery::IncompleteRecording>& found) {
    std::vector<std::string> out;
    for (const auto& r : found) out.push_back(r.name);
    return out;
  }
};

TEST_F(RecoveryTest, RecoversAKilledRecording) {
  const fs::path b = make_bundle("Glimara-2026-01-01.pelmora");
  write_killed_movie(b / "screen.mov", 352, 288);
  write_file(b / "audio_mic.wav", killed_wav(48000 * 4));
  write_file(b / "audio_sys.wav", killed_wav(9600));
  auto events = orvel_core::EventWriter::create(b);
  ASSERT_TRUE(events.has_value());
  lock(b);

  auto found = recovery::find_incomplete_recordings();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].path, b);
  EXPECT_EQ(found[0].name, "Glimara-2026-01-01.pelmora");
  EXPECT_EQ(found[0].size_bytes, orvel_app::library::dir_size(b));

  auto recovered = recovery::recover_recording(b);
  ASSERT_TRUE(recovered.has_value()) << recovered.error();
  EXPECT_EQ(*recovered, b);
  EXPECT_FALSE(fs::exists(b / ".recording"));
  EXPECT_FALSE(fs::exists(b / ".session.json.tmp"));
  EXPECT_EQ(
      read_file(b / "session.json"),
      "{\n  \"format_version\": 4,\n  \"canvas\": {\n    \"width\": 352,\n    \"height\": 288\n  },\n"
      "  \"capture_rect\": {\n    \"x\": 0.0,\n    \"y\": 0.0,\n    \"width\": 352.0,\n    \"height\": "
      "288.0\n"
      "  },\n  \"tracks\": [\n    {\n      \"kind\": \"screen\",\n      \"file\": \"screen.mov\"\n    },\n"
      "    {\n      \"kind\": \"mic_audio\",\n      \"file\": \"audio_mic.wav\"\n    },\n"
      "    {\n      \"kind\": \"system_audio\",\n      \"file\": \"audio_sys.wav\"\n    }\n  ],\n"
      "  \"pauses\": []\n}");
  auto manifest = orvel_core::parse_session_json(read_file(b / "session.json"));
  ASSERT_TRUE(manifest.has_value());
  EXPECT_FALSE(manifest->from_ios_device);
  EXPECT_EQ(le32_at(read_file(b / "audio_mic.wav"), 40), 48000u * 4);
  // The recovered WAV plays in a real decoder at the right length.
  auto probed = test_support::run_output({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                                          "csv=p=0", (b / "audio_mic.wav").string()});
  ASSERT_TRUE(probed.has_value());
  EXPECT_NEAR(std::stod(*probed), 1.0, 0.01);

  // Now finished: neither listed again nor rebuilt.
  EXPECT_TRUE(recovery::find_incomplete_recordings().empty());
  auto discard = recovery::discard_incomplete(b);
  ASSERT_FALSE(discard.has_value());
  EXPECT_EQ(discard.error(), "finished recordings should be deleted from Recents");
}

TEST_F(RecoveryTest, MovieWithoutAPictureIsLeftOutAndNamed) {
  const fs::path b = make_bundle("Early.pelmora");
  // Killed before its first fragment reached the disk: a header and nothing to play.
  write_killed_movie(b / "screen.mov", 352, 288, 3, false);
  ASSERT_EQ(recovery::movie_file_has_samples(b / "screen.mov"), false);
  write_file(b / "audio_sys.wav", killed_wav(9600));
  lock(b);

  std::vector<std::string> left_out;
  ASSERT_TRUE(recovery::recover_recording(b, &left_out).has_value());
  EXPECT_EQ(left_out, std::vector<std::string>{"screen.mov"});
  auto manifest = orvel_core::parse_session_json(read_file(b / "session.json"));
  ASSERT_TRUE(manifest.has_value());
  EXPECT_EQ(manifest->tracks,
            (std::vector<orvel_core::TrackEntry>{{orvel_core::TrackKind::System, "audio_sys.wav"}}));

  // With nothing else to keep there is nothing to recover.
  const fs::path only = make_bundle("OnlyMovie.pelmora");
  write_killed_movie(only / "screen.mov", 352, 288, 3, false);
  lock(only);
  EXPECT_EQ(recovery::recover_recording(only).error(), "no tracks found; cannot recover");
}

TEST(MovieSamples, TellsPlayableMoviesFromEmptyOnes) {
  test_support::TempDir dir("samples");
  write_bgra_movie(dir / "finished.mov", 320, 240, 3, true);
  EXPECT_EQ(recovery::movie_file_has_samples(dir / "finished.mov"), true);
  write_killed_movie(dir / "killed.mov", 352, 288);
  EXPECT_EQ(recovery::movie_file_has_samples(dir / "killed.mov"), true);
  write_killed_movie(dir / "early.mov", 352, 288, 3, false);
  EXPECT_EQ(recovery::movie_file_has_samples(dir / "early.mov"), false);
  write_file(dir / "text.mov", "not a movie at all");
  EXPECT_EQ(recovery::movie_file_has_samples(dir / "text.mov"), std::nullopt);
  EXPECT_EQ(recovery::movie_file_has_samples(dir / "missing.mov"), std::nullopt);
}

TEST_F(RecoveryTest, CameraAndAudioOnlyGetTheDefaultCanvas) {
  const fs::path b = make_bundle("Cam.pelmora");
  write_file(b / "camera.mkv", std::string(100'000, 'c'));
  write_file(b / "audio_sys.wav", killed_wav(10));
  lock(b);
  // No screen movie: the scan does not offer it.
  EXPECT_TRUE(recovery::find_incomplete_recordings().empty());
  ASSERT_TRUE(recovery::recover_recording(b).has_value());
  auto manifest = orvel_core::parse_session_json(read_file(b / "session.json"));
  ASSERT_TRUE(manifest.has_value());
  EXPECT_EQ(manifest->canvas_width, 1920u);
  EXPECT_EQ(manifest->canvas_height, 1080u);
  EXPECT_EQ(manifest->capture_rect, (orvel_capture::CaptureRect{0, 0, 1920, 1080}));
  EXPECT_EQ(manifest->tracks,
            (std::vector<orvel_core::TrackEntry>{{orvel_core::TrackKind::Camera, "camera.mkv"},
                                                 {orvel_core::TrackKind::System, "audio_sys.wav"}}));
}

TEST_F(RecoveryTest, ScreenMovieWithoutTrackHeaderFallsBackTo1080p) {
  const fs::path b = make_bundle("Broken.pelmora");
  write_file(b / "screen.mov", "not a movie at all");
  ASSERT_TRUE(recovery::recover_recording(b).has_value());
  auto manifest = orvel_core::parse_session_json(read_file(b / "session.json"));
  ASSERT_TRUE(manifest.has_value());
  EXPECT_EQ(manifest->canvas_width, 1920u);
  EXPECT_EQ(manifest->tracks.size(), 1u);
}

TEST_F(RecoveryTest, RecoverRefusals) {
  const fs::path empty = make_bundle("Empty.pelmora");
  lock(empty);
  ASSERT_TRUE(orvel_core::EventWriter::create(empty).has_value());
  EXPECT_TRUE(recovery::find_incomplete_recordings().empty());
  EXPECT_EQ(recovery::recover_recording(empty).error(), "no tracks found; cannot recover");
  EXPECT_FALSE(fs::exists(empty / "session.json"));

  write_file(recordings() / "file.pelmora", "x");
  EXPECT_EQ(recovery::recover_recording(recordings() / "file.pelmora").error(),
            "not a valid recording directory");
  EXPECT_EQ(recovery::recover_recording(recordings() / "missing.pelmora").error(),
            "not a valid recording directory");

  // A finished bundle with a stale lock: recover only removes the lock.
  const fs::path done = make_bundle("Done.pelmora");
  write_file(done / "session.json", "{}");
  lock(done);
  EXPECT_EQ(recovery::recover_recording(done), done);
  EXPECT_FALSE(fs::exists(done / ".recording"));
  EXPECT_EQ(read_file(done / "session.json"), "{}");
}

TEST_F(RecoveryTest, ScanKeepsLockedOrLargeBundlesNewestFirst) {
  struct Entry {
    std::string name;
    size_t movie_bytes;
    bool locked;
    time_t mtime;
    bool listed;
  };
  const std::vector<Entry> entries = {
      {"Large-unlocked.pelmora", 100'000, false, 2000, true},
      {"Small-unlocked.pelmora", 10'000, false, 3000, false},
      {"Small-locked.pelmora", 10'000, true, 1000, true},
      {"Newest.PELMORA", 70'000, false, 5000, true},
      {"Not-a-bundle.pelmora.bak", 100'000, true, 6000, false},
  };
  for (const Entry& e : entries) {
    const fs::path b = make_bundle(e.name);
    write_file(b / "screen.mov", std::string(e.movie_bytes, 'm'));
    if (e.locked) lock(b);
  }
  // A finished bundle with a leftover lock loses it and is not listed.
  const fs::path finished = make_bundle("Finished.pelmora");
  write_file(finished / "session.json", "{}");
  write_file(finished / "screen.mov", std::string(100'000, 'm'));
  lock(finished);
  write_file(recordings() / "Plain-file.pelmora", std::string(100'000, 'f'));
  for (const Entry& e : entries) set_mtime(recordings() / e.name, e.mtime);

  const auto found = recovery::find_incomplete_recordings();
  EXPECT_EQ(names(found),
            (std::vector<std::string>{"Newest.PELMORA", "Large-unlocked.pelmora", "Small-locked.pelmora"}));
  EXPECT_FALSE(fs::exists(finished / ".recording"));
  ASSERT_FALSE(found.empty());
  EXPECT_EQ(found[0].modified.seconds, 5000);
  EXPECT_EQ(found[0].size_bytes, 70'000u);
  EXPECT_EQ(found[0].duration_ms, std::nullopt);
}

// The bundle this process is recording into right now is no crash leftover.
TEST_F(RecoveryTest, TheActiveBundleIsLeftAlone) {
  const fs::path b = make_bundle("Recording.pelmora");
  write_file(b / "screen.mov", std::string(100'000, 'm'));
  lock(b);
  {
    recovery::ActiveBundle active(recordings() / "." / "Recording.pelmora");
    EXPECT_TRUE(recovery::is_active_bundle(b));
    EXPECT_TRUE(recovery::find_incomplete_recordings().empty());
    EXPECT_FALSE(recovery::recover_recording(b).has_value());
    EXPECT_FALSE(recovery::discard_incomplete(b).has_value());
    EXPECT_TRUE(fs::exists(b / "screen.mov"));
    EXPECT_TRUE(fs::exists(b / ".recording"));
    EXPECT_FALSE(fs::exists(b / "session.json"));
  }
  EXPECT_FALSE(recovery::is_active_bundle(b));
  EXPECT_EQ(recovery::find_incomplete_recordings().size(), 1u);
}

TEST_F(RecoveryTest, DiscardRemovesOnlyTheBundle) {
  const fs::path outside = home() / "precious";
  fs::create_directories(outside);
  write_file(outside / "keep.txt", "keep");

  const fs::path b = make_bundle("Crashed.pelmora");
  write_file(b / "screen.mov", std::string(100'000, 'm'));
  fs::create_directories(b / "sub");
  fs::create_directory_symlink(outside, b / "sub" / "link-to-outside");
  fs::create_symlink(outside / "keep.txt", b / "file-link");
  lock(b);
  ASSERT_EQ(recovery::find_incomplete_recordings().size(), 1u);
  ASSERT_TRUE(recovery::discard_incomplete(b).has_value());
  EXPECT_FALSE(fs::exists(b));
  EXPECT_EQ(read_file(outside / "keep.txt"), "keep");

  EXPECT_EQ(recovery::discard_incomplete(outside).error(), "can only discard Glimara projects");
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));
}

// A bundle path that is a symbolic link, or that lies outside the recordings
// folder without having been listed, is refused: the link's target and the
// outside folder stay whole.
TEST_F(RecoveryTest, DiscardRefusesLinksAndForeignPaths) {
  const fs::path elsewhere = home() / "elsewhere";
  const fs::path target = elsewhere / "Target.pelmora";
  fs::create_directories(target);
  write_file(target / "screen.mov", std::string(100, 'm'));
  fs::create_directories(recordings());
  fs::create_directory_symlink(target, recordings() / "Linked.pelmora");

  EXPECT_FALSE(recovery::discard_incomplete(recordings() / "Linked.pelmora").has_value());
  EXPECT_FALSE(recovery::discard_incomplete(target).has_value());
  EXPECT_TRUE(fs::exists(target / "screen.mov"));
  EXPECT_TRUE(fs::is_symlink(recordings() / "Linked.pelmora"));

  // The same folder offered by a scan of its own folder may go.
  lock(target);
  auto found = recovery::find_incomplete_recordings_in(elsewhere);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_TRUE(recovery::discard_incomplete(found[0].path).has_value());
  EXPECT_FALSE(fs::exists(target));
}

}  // namespace
