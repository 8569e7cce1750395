// The movie encoder in a process of its own (glimara-encoder), driven as a
// take drives it: frames through the shared ring, the movie ended on
// request; killed mid-take it leaves a playable movie and says so, and an
// application that goes away mid-take still gets every frame it kept written.
#include "capture/encoder_process.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "interfaces/media/encoder_wire.hpp"
#include "movie_decode.hpp"
#include "support/app_process.hpp"
#include "support/sandbox.hpp"

namespace orvel_capture::encoder {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr uint32_t kW = 320;
constexpr uint32_t kH = 240;
constexpr uint64_t kFrameNs = 33'333'333;

const fs::path kProgram = GLIMARA_BINARY_DIR "/lib/glimara-encoder";

// Pushes frame `index` until the ring takes it (the encoder is slower than
// a loop): what a capturer that keeps every frame would see.
void push_kept(EncoderProcess& enc, int index) {
  const VideoFrame f = test_movie::bar_frame(index, kW, kH, 90, 8, kFrameNs);
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (!enc.push(f.data.data(), kW, kH, int64_t{kW} * 4, f.t_ns)) {
    ASSERT_FALSE(enc.failure().has_value()) << *enc.failure();
    ASSERT_LT(std::chrono::steady_clock::now(), until) << "the encoder never took frame " << index;
    std::this_thread::sleep_for(1ms);
  }
}

size_t decodable(const fs::path& movie) {
  std::error_code ec;
  if (!fs::exists(movie, ec) || fs::file_size(movie, ec) == 0) return 0;
  return test_movie::decode_movie(movie).size();
}

bool alive(pid_t pid) { return pid > 0 && ::kill(pid, 0) == 0; }

class EncoderProcessTest : public ::testing::Test {
 protected:
  void SetUp() override { test_support::set_env("XDG_CACHE_HOME", (dir_.path() / "cache").string()); }
  test_support::EnvGuard cache_home_{"XDG_CACHE_HOME"};
  test_support::TempDir dir_{"encoder-process"};
};

TEST_F(EncoderProcessTest, EveryFrameTheRingTookIsInTheMovieAndTheProcessIsGoneAfter) {
  const fs::path movie = dir_.path() / "screen.mov";
  auto enc = EncoderProcess::start_at(kProgram, movie, 30, kW, kH);
  ASSERT_TRUE(enc.has_value()) << enc.error();
  ASSERT_TRUE(enc->prepare(kW, kH).has_value());
  const pid_t pid = enc->pid();
  ASSERT_TRUE(alive(pid));
  for (int i = 0; i < 40; ++i) push_kept(*enc, i);
  ASSERT_TRUE(enc->finish().has_value());
  EXPECT_FALSE(alive(pid)) << "the encoder outlived its movie";
  EXPECT_EQ(decodable(movie), 40u);
}

TEST_F(EncoderProcessTest, KilledMidTakeItLeavesAPlayableMovieAndSaysSo) {
  const fs::path movie = dir_.path() / "screen.mov";
  auto enc = EncoderProcess::start_at(kProgram, movie, 30, kW, kH);
  ASSERT_TRUE(enc.has_value()) << enc.error();
  int next = 0;
  // At least one whole fragment (half a second of picture) in the file.
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (decodable(movie) < 15 && std::chrono::steady_clock::now() < until) {
    push_kept(*enc, next++);
    if (next % 15 == 0) std::this_thread::sleep_for(50ms);
  }
  ASSERT_GE(decodable(movie), 15u);
  ASSERT_EQ(::kill(enc->pid(), SIGKILL), 0);
  // This side goes on: pushes are refused once the end is seen, never held.
  const auto seen = std::chrono::steady_clock::now() + 60s;
  while (!enc->failure() && std::chrono::steady_clock::now() < seen) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(enc->failure().has_value());
  EXPECT_NE(enc->failure()->find("signal"), std::string::npos) << *enc->failure();
  const VideoFrame f = test_movie::bar_frame(next, kW, kH, 90, 8, kFrameNs);
  EXPECT_FALSE(enc->push(f.data.data(), kW, kH, int64_t{kW} * 4, f.t_ns));
  EXPECT_FALSE(enc->finish().has_value());
  const size_t kept = decodable(movie);
  EXPECT_GE(kept, 15u);
  EXPECT_LE(kept, static_cast<size_t>(next));
}

// The application gone mid-take (the X server with it, or a crash): the
// encoder sees its socket close, and writes out every frame it was given.
TEST_F(EncoderProcessTest, AnApplicationGoneMidTakeStillGetsEveryFrameItKeptWritten) {
  const fs::path movie = dir_.path() / "screen.mov";
  const pid_t app = ::fork();
  ASSERT_GE(app, 0);
  if (app == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    auto enc = EncoderProcess::start_at(kProgram, movie, 30, kW, kH);
    if (!enc) ::_exit(2);
    for (int i = 0; i < 45; ++i) push_kept(*enc, i);
    ::_exit(0);  // no finish, no destructors
  }
  int status = 0;
  ASSERT_EQ(::waitpid(app, &status, 0), app);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (decodable(movie) < 45 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(decodable(movie), 45u);
}

// What the encoder could not do comes back in its own words, whole: from
// the step that asked, or, for a movie that cannot be written, as the
// failure the take is told of.
TEST_F(EncoderProcessTest, TheEncodersOwnWordsForAFailureReachTheApplication) {
  const fs::path folder = dir_.path() / "a folder.mov";
  fs::create_directories(folder);
  struct Case {
    const char* what;
    fs::path movie;
    uint32_t fps;
    uint32_t width, height;
    const char* failed_open;     // nullptr: the open succeeds
    const char* failed_prepare;  // nullptr: the set-up succeeds
    const char* failed_frames;   // nullptr: the frames are written
  };
  const Case cases[] = {
      {"no frame rate", dir_.path() / "a.mov", 0, kW, kH, "bad frame rate", nullptr, nullptr},
      {"a canvas too small", dir_.path() / "b.mov", 30, 1, 1, nullptr, "帧尺寸无效", nullptr},
      {"a movie that names a folder", folder, 30, kW, kH, nullptr, nullptr, "Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto enc = EncoderProcess::spawn_at(kProgram, kW, kH, 4);
    ASSERT_TRUE(enc.has_value()) << enc.error();
    auto opened = enc->open(c.movie, c.fps);
    if (c.failed_open != nullptr) {
      ASSERT_FALSE(opened.has_value());
      EXPECT_EQ(opened.error(), c.failed_open);
      continue;
    }
    ASSERT_TRUE(opened.has_value()) << opened.error();
    auto prepared = enc->prepare(c.width, c.height);
    if (c.failed_prepare != nullptr) {
      ASSERT_FALSE(prepared.has_value());
      EXPECT_EQ(prepared.error(), c.failed_prepare);
      continue;
    }
    ASSERT_TRUE(prepared.has_value()) << prepared.error();
    const VideoFrame f = test_movie::bar_frame(0, kW, kH, 90, 8, kFrameNs);
    ASSERT_TRUE(enc->push(f.data.data(), kW, kH, int64_t{kW} * 4, f.t_ns));
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (!enc->failure() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(enc->failure().has_value());
    EXPECT_EQ(*enc->failure(), c.failed_frames);
    auto finished = enc->finish();
    ASSERT_FALSE(finished.has_value()) << "a movie never written is no success";
    EXPECT_EQ(finished.error(), c.failed_frames);
  }
  EXPECT_TRUE(fs::is_directory(folder)) << "the folder was replaced by a movie";
}

TEST_F(EncoderProcessTest, FoundInTheReleaseTreeBesideTheApplicationNeverOnThePath) {
  const auto found = encoder_candidates("/opt/Glimara/app-0.1.1/bin/glimara-app");
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0], "/opt/Glimara/app-0.1.1/lib/glimara-encoder");
  EXPECT_EQ(found[1], "/opt/Glimara/app-0.1.1/bin/glimara-encoder");
  EXPECT_EQ(found[2], kProgram);
  const auto missing =
      EncoderProcess::start_at(dir_.path() / "nothing-here", dir_.path() / "m.mov", 30, kW, kH);
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().find("cannot start"), std::string::npos) << missing.error();
}

// Pushes frames at a take's pace until `done` holds (the ring refusing
// what it cannot take), at most a minute; whether it came to hold.
template <class Done>
bool feed_until(EncoderProcess& enc, int& next, Done done) {
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    const VideoFrame f = test_movie::bar_frame(next, kW, kH, 90, 8, kFrameNs);
    if (enc.push(f.data.data(), kW, kH, int64_t{kW} * 4, f.t_ns)) ++next;
    std::this_thread::sleep_for(std::chrono::nanoseconds(kFrameNs));
  }
  return true;
}

// An encoder the system stops (SIGSTOP, or one hung in a write) takes no
// frame: once the ring has stayed full past the stall limit it counts as
// lost, no later frame is pushed, and the end of its movie does not wait
// for it: it is ended, its movie kept up to its last whole fragment.
TEST_F(EncoderProcessTest, AStoppedEncoderIsFoundStalledAndEndedWithItsMovieKept) {
  const fs::path movie = dir_.path() / "screen.mov";
  EncoderLimits limits;
  limits.stall = 1500ms;
  auto enc = EncoderProcess::spawn_at(kProgram, kW, kH, 4, limits);
  ASSERT_TRUE(enc.has_value()) << enc.error();
  ASSERT_TRUE(enc->open(movie, 30).has_value());
  int next = 0;
  ASSERT_TRUE(feed_until(*enc, next, [&] { return decodable(movie) >= 15; }));
  const pid_t pid = enc->pid();
  ASSERT_EQ(::kill(pid, SIGSTOP), 0);
  EXPECT_FALSE(enc->stalled()) << "a stall is not called before its limit";
  ASSERT_TRUE(feed_until(*enc, next, [&] { return enc->stalled(); })) << "the stall was never noticed";
  ASSERT_TRUE(enc->failure().has_value());
  EXPECT_NE(enc->failure()->find("stopped taking frames"), std::string::npos) << *enc->failure();
  const VideoFrame f = test_movie::bar_frame(next, kW, kH, 90, 8, kFrameNs);
  EXPECT_FALSE(enc->push(f.data.data(), kW, kH, int64_t{kW} * 4, f.t_ns));
  EXPECT_FALSE(enc->finish().has_value()) << "a lost movie's end is no success";
  EXPECT_FALSE(alive(pid)) << "the stopped encoder was left behind";
  EXPECT_GE(decodable(movie), 15u);
}

// Writes the reply a real encoder sends, as one record, to `file`.
void write_reply(const fs::path& file, orvel_media::EncoderReply::Kind kind) {
  orvel_media::EncoderReply r{};
  r.kind = kind;
  r.ok = 1;
  std::FILE* f = std::fopen(file.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(&r, sizeof r, 1, f);
  std::fclose(f);
}

// A program that stops answering (stuck loading its libraries, hung in its
// movie's first write, or not an encoder at all) is ended at the reply
// limit wherever it stops, and the step that waited says why: the start,
// the movie's opening, the early set-up of x265.
TEST_F(EncoderProcessTest, AnEncoderThatStopsAnsweringIsEndedAtTheLimit) {
  using Kind = orvel_media::EncoderReply::Kind;
  const struct {
    const char* step;
    std::vector<Kind> answers;  // what it says before it falls silent
    const char* said;
  } cases[] = {
      {"start", {}, "did not start in time"},
      {"open", {Kind::Started}, "did not open its movie in time"},
      {"prepare", {Kind::Started, Kind::Opened}, "did not open x265 in time"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    const fs::path folder = dir_.path() / c.step;
    fs::create_directories(folder);
    std::string script = "#!/bin/sh\n";
    for (size_t i = 0; i < c.answers.size(); ++i) {
      const fs::path reply = folder / ("reply-" + std::to_string(i));
      ASSERT_NO_FATAL_FAILURE(write_reply(reply, c.answers[i]));
      // Every answer after the start follows its request, as the encoder's
      // do: one sent ahead could be taken for an answer to an earlier step.
      if (i > 0)
        script += "head -c " + std::to_string(sizeof(orvel_media::EncoderRequest)) + " <&4 >/dev/null\n";
      script += "cat '" + reply.string() + "' >&4\n";
    }
    script += "exec sleep 600\n";
    const fs::path program = folder / "silent-encoder";
    {
      std::FILE* f = std::fopen(program.c_str(), "w");
      ASSERT_NE(f, nullptr);
      std::fputs(script.c_str(), f);
      std::fclose(f);
    }
    fs::permissions(program, fs::perms::owner_all);
    // Long enough for a loaded machine to start a shell and the programs
    // it answers with (4 s was not, at a load of 35 on 15 cores): only the
    // silence after its answers runs into the limit.
    EncoderLimits limits;
    limits.reply = 10s;
    std::string error;
    {
      auto enc = EncoderProcess::spawn_at(program, kW, kH, 4, limits);
      if (!enc) {
        error = enc.error();
      } else if (auto opened = enc->open(folder / "m.mov", 30); !opened) {
        error = opened.error();
      } else if (auto prepared = enc->prepare(kW, kH); !prepared) {
        error = prepared.error();
      }
    }
    EXPECT_NE(error.find(c.said), std::string::npos) << error;
    EXPECT_LT(test_support::own_child_named("sleep"), 0) << "the silent program was left running";
  }
}

// A program that gives `answers`, then runs `tail` (a shell line), as an
// encoder at `folder`/fake-encoder.
fs::path fake_encoder(const fs::path& folder, const std::vector<orvel_media::EncoderReply::Kind>& answers,
                      const std::string& tail) {
  fs::create_directories(folder);
  std::string script = "#!/bin/sh\n";
  for (size_t i = 0; i < answers.size(); ++i) {
    const fs::path reply = folder / ("reply-" + std::to_string(i));
    write_reply(reply, answers[i]);
    // Every answer after the start follows its request, as the encoder's
    // do: one sent ahead could be taken for an answer to an earlier step.
    if (i > 0)
      script += "head -c " + std::to_string(sizeof(orvel_media::EncoderRequest)) + " <&4 >/dev/null\n";
    script += "cat '" + reply.string() + "' >&4\n";
  }
  script += tail + "\n";
  const fs::path program = folder / "fake-encoder";
  std::FILE* f = std::fopen(program.c_str(), "w");
  if (f == nullptr) return {};
  std::fputs(script.c_str(), f);
  std::fclose(f);
  fs::permissions(program, fs::perms::owner_all);
  return program;
}

// An encoder that closes its socket and stays alive (hung in a file system
// that stopped answering, or a broken build) can answer nothing more: the
// step waiting on it ends with a message within the reply limit, whichever
// step it was, and the process is ended, not left behind. Until it is
// reaped, the other waits on the client keep their own limits.
TEST_F(EncoderProcessTest, AnEncoderThatClosesItsSocketAndStaysAliveEndsTheStepWithAMessage) {
  using Kind = orvel_media::EncoderReply::Kind;
  const struct {
    const char* step;
    std::vector<Kind> answers;
  } cases[] = {
      {"start", {}},
      {"open", {Kind::Started}},
      {"prepare", {Kind::Started, Kind::Opened}},
      {"finish", {Kind::Started, Kind::Opened, Kind::Prepared}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    const fs::path folder = dir_.path() / (std::string("closed-") + c.step);
    // Both of its descriptors to the program closed; `sleep` keeps it alive
    // far beyond any limit.
    const fs::path program = fake_encoder(folder, c.answers, "exec 3>&- 4>&- sleep 600");
    ASSERT_FALSE(program.empty());
    const EncoderLimits limits;  // the limits a take runs with
    std::string error;
    bool all_steps_passed = false;
    const auto began = std::chrono::steady_clock::now();
    {
      auto enc = EncoderProcess::spawn_at(program, kW, kH, 4, limits);
      if (!enc) {
        error = enc.error();
      } else if (auto opened = enc->open(folder / "m.mov", 30); !opened) {
        error = opened.error();
      } else if (auto prepared = enc->prepare(kW, kH); !prepared) {
        error = prepared.error();
      } else if (auto finished = enc->finish(); !finished) {
        error = finished.error();
      } else {
        all_steps_passed = true;
      }
    }
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_FALSE(all_steps_passed) << "a movie the encoder never ended was reported as written";
    EXPECT_FALSE(error.empty());
    EXPECT_NE(error.find("encoder"), std::string::npos) << error;
    EXPECT_LT(took, limits.reply) << "the step waited past the reply limit";
    EXPECT_LT(test_support::own_child_named("sleep"), 0) << "the silent program was left running";
  }
}

// The encoder runs in a process group of its own, and the signals a
// terminal or a logout send do not end it: it ends when told, its movie
// holding every frame it was given.
TEST_F(EncoderProcessTest, TheSignalsOfATerminalOrALogoutDoNotEndTheEncoder) {
  const fs::path movie = dir_.path() / "screen.mov";
  auto enc = EncoderProcess::start_at(kProgram, movie, 30, kW, kH);
  ASSERT_TRUE(enc.has_value()) << enc.error();
  const pid_t pid = enc->pid();
  EXPECT_EQ(::getpgid(pid), pid) << "the encoder shares the application's process group";
  EXPECT_NE(::getpgid(pid), ::getpgrp());
  int next = 0;
  for (; next < 20; ++next) push_kept(*enc, next);
  for (int sig : {SIGINT, SIGHUP, SIGTERM, SIGQUIT}) ASSERT_EQ(::kill(pid, sig), 0) << strsignal(sig);
  for (; next < 40; ++next) push_kept(*enc, next);
  EXPECT_FALSE(enc->failure().has_value()) << enc->failure().value_or("");
  ASSERT_TRUE(enc->finish().has_value());
  EXPECT_EQ(decodable(movie), 40u);
}

}  // namespace
}  // namespace orvel_capture::encoder
