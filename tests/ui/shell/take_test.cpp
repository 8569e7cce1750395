// The take's record: every step moves the phase along one of the
// controller's transitions, and nothing that belongs to one phase outlives
// it. The rules are written here from what each phase means, not from the
// steps, and checked after every step of every walk.
#include "ui/shell/take.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using orvel_ui::RecordingPhase;
using orvel_ui::ReviewedTake;
using orvel_ui::Take;
using orvel_ui::TakeTracks;
using P = RecordingPhase;
using std::chrono::milliseconds;
using std::chrono::seconds;

bool in(P p, std::initializer_list<P> phases) {
  for (P q : phases)
    if (p == q) return true;
  return false;
}

// What a take may hold in the phase it is in.
void expect_rules(const Take& t, const std::string& where) {
  const P p = t.phase();
  SCOPED_TRACE(where + " (" + std::string(orvel_ui::phase_name(p)) + ")");
  EXPECT_NE(p, P::Review) << "no step enters Review";
  if (p != P::Countdown) {
    EXPECT_EQ(t.countdown_remaining(), 0) << "a count outside the countdown";
    EXPECT_FALSE(t.countdown_tick()) << "a countdown step outside the countdown";
  }
  if (p != P::Recording) {
    EXPECT_FALSE(t.segment_started()) << "a segment clock outside Recording";
  }
  if (!in(p, {P::Recording, P::Paused, P::Saving})) {
    EXPECT_EQ(t.elapsed_ms(), 0u) << "recorded time outside a take that records";
    EXPECT_EQ(t.recorded_ms(), 0u);
    EXPECT_EQ(t.recorded_bytes(), 0u);
    EXPECT_EQ(t.fps(), 60.0f);
    EXPECT_FALSE(t.warning()) << "a warning about a take that does not run";
  }
  if (!in(p, {P::Recording, P::Paused})) {
    EXPECT_FALSE(t.session()) << "a session outside a running take";
  }
  if (!in(p, {P::Starting, P::Recording, P::Paused, P::Saving})) {
    EXPECT_FALSE(t.bundle()) << "a bundle outside a take";
    EXPECT_FALSE(t.reuses_bundle());
    EXPECT_FALSE(t.mic() || t.sys_audio() || t.camera()) << "tracks outside a take";
  }
  if (p != P::Starting) {
    EXPECT_FALSE(t.start_in_flight()) << "a start under way outside Starting";
    EXPECT_FALSE(t.cancel_requested()) << "a discard waiting outside Starting";
    EXPECT_FALSE(t.setting_room_aside()) << "a word of the start outside Starting";
    EXPECT_FALSE(t.rerecord_bundle()) << "a bundle to record again outside Starting";
  }
}

struct Step {
  const char* name;
  std::function<void(Take&, Take::Clock::time_point)> run;
  P after;
};

// Steps of a take, each with the phase it leads to; `now` moves on a second
// with every step.
const Step kCountDown{"count down 3", [](Take& t, auto now) { t.count_down(3, now); }, P::Countdown};
const Step kStepDown{"a second of the countdown", [](Take& t, auto now) { (void)t.count_down_step(now); },
                     P::Countdown};
const Step kStart{
    "start",
    [](Take& t, auto) { t.start("/rec/a.pelmora", false, TakeTracks{.sys_audio = true, .camera = true}); },
    P::Starting};
const Step kRoom{"room aside", [](Take& t, auto) { t.set_room_aside(true); }, P::Starting};
const Step kCancel{"discard while starting", [](Take& t, auto) { t.request_cancel(); }, P::Starting};
const Step kUp{"up", [](Take& t, auto now) { t.up(std::nullopt, now); }, P::Recording};
const Step kCount{"telemetry", [](Take& t, auto) { t.count(1500, 4096, 29.5f); }, P::Recording};
const Step kWarn{"sound lost", [](Take& t, auto) { t.warn("system audio lost"); }, P::Recording};
const Step kPause{"pause", [](Take& t, auto now) { t.pause(now); }, P::Paused};
const Step kResume{"resume", [](Take& t, auto now) { t.resume(now); }, P::Recording};
const Step kFold{"fold", [](Take& t, auto now) { t.fold(now); }, P::Recording};
const Step kSave{"save", [](Take& t, auto now) { t.saving(now); }, P::Saving};
const Step kSaved{"saved",
                  [](Take& t, auto) {
                    t.saved(ReviewedTake{"/rec/a.pelmora", 2000, 4096, 60, 0});
                  },
                  P::Idle};
const Step kRestart{"stop for a re-record", [](Take& t, auto) { t.stop_for_restart(); }, P::Starting};
const Step kStopped{"stop returned, record again",
                    [](Take& t, auto) { t.start_returned(std::filesystem::path("/rec/a.pelmora")); },
                    P::Starting};
const Step kStartAgain{"start into it again",
                       [](Take& t, auto) {
                         auto again = t.take_rerecord_bundle();
                         t.start(again.value_or("/rec/new.pelmora"), again.has_value(), {});
                       },
                       P::Starting};
const Step kIdle{"to idle", [](Take& t, auto) { t.to_idle(); }, P::Idle};
const Step kCancelCountdown{"cancel the countdown", [](Take& t, auto) { t.cancel_countdown(); }, P::Idle};

TEST(TakeRecord, EveryWalkKeepsThePhasesRules) {
  const struct {
    const char* name;
    std::vector<Step> steps;
  } walks[] = {
      {"a take saved",
       {kCountDown, kStepDown, kStepDown, kStepDown, kStart, kRoom, kUp, kCount, kWarn, kPause, kResume,
        kFold, kSave, kSaved}},
      {"saved while recording", {kStart, kUp, kCount, kWarn, kSave, kSaved}},
      {"a countdown cancelled", {kCountDown, kStepDown, kCancelCountdown}},
      {"a start discarded", {kCountDown, kStart, kRoom, kCancel, kIdle}},
      {"re-recorded",
       {kStart, kUp, kCount, kWarn, kPause, kRestart, kStopped, kStartAgain, kUp, kSave, kSaved}},
      {"a project discarded", {kStart, kUp, kCount, kRestart, kIdle}},
      {"discarded while paused", {kStart, kUp, kPause, kIdle}},
      {"a countdown that restarts", {kCountDown, kStepDown, kCountDown, kStart}},
  };
  for (const auto& walk : walks) {
    Take take;
    auto now = Take::Clock::now();
    for (const Step& step : walk.steps) {
      now += seconds(1);
      step.run(take, now);
      const std::string where = std::string(walk.name) + ", after " + step.name;
      EXPECT_EQ(take.phase(), step.after) << where;
      expect_rules(take, where);
    }
  }
}

// A step asked for in a phase it does not start from is a caller's fault:
// a debug build stops there, a release build leaves the take as it was.
TEST(TakeRecord, AStepFromAnotherPhaseChangesNothing) {
  const struct {
    const char* name;
    std::vector<Step> before;
    Step refused;
  } cases[] = {
      {"pause while idle", {}, kPause},
      {"resume while recording", {kStart, kUp}, kResume},
      {"save a countdown", {kCountDown}, kSave},
      {"up without a start", {kCountDown}, kUp},
      {"a start over a running take", {kStart, kUp}, kStart},
      {"a start while one is under way", {kStart}, kStart},
      {"a countdown over a running take", {kStart, kUp, kPause}, kCountDown},
      {"a countdown while saving", {kStart, kUp, kSave}, kCountDown},
      {"telemetry while starting", {kStart}, kCount},
      {"a warning while counting down", {kCountDown}, kWarn},
      {"the room word after the start", {kStart, kUp}, kRoom},
      {"a discard while recording", {kStart, kUp}, kCancel},
      {"a re-record while starting", {kStart}, kRestart},
  };
  for (const auto& c : cases) {
    Take take;
    auto now = Take::Clock::now();
    for (const Step& step : c.before) step.run(take, now += seconds(1));
    const P before = take.phase();
    const uint64_t elapsed = take.elapsed_ms();
    EXPECT_DEBUG_DEATH(c.refused.run(take, now + seconds(1)), "") << c.name;
    EXPECT_EQ(take.phase(), before) << c.name;
    EXPECT_EQ(take.elapsed_ms(), elapsed) << c.name;
    expect_rules(take, c.name);
  }
}

// The time the bars show: closed segments, the running one while recording,
// and a take that goes to its save while recording keeps the segment it was
// in (a take the disk or the encoder ended did not count its last stretch).
TEST(TakeRecord, TheShownTimeCountsEverySegmentUpToTheSave) {
  const auto t0 = Take::Clock::now();
  Take take;
  take.start("/rec/a.pelmora", false, {});
  EXPECT_EQ(take.shown_ms(t0), 0u);
  take.up(std::nullopt, t0);
  EXPECT_EQ(take.shown_ms(t0 + milliseconds(10'500)), 10'500u);
  EXPECT_EQ(take.shown_ms(t0 - seconds(1)), 0u) << "a clock that reads earlier adds nothing";
  take.pause(t0 + seconds(10));
  EXPECT_EQ(take.shown_ms(t0 + seconds(15)), 10'000u);
  take.resume(t0 + seconds(15));
  EXPECT_EQ(take.shown_ms(t0 + seconds(20)), 15'000u);
  take.saving(t0 + seconds(25));
  EXPECT_EQ(take.shown_ms(t0 + seconds(60)), 20'000u) << "the segment before the save counts";
  take.saved(ReviewedTake{"/rec/a.pelmora", 20'000, 1, 1, 0});
  EXPECT_EQ(take.shown_ms(t0 + seconds(60)), 0u) << "Idle shows no time";
  EXPECT_EQ(take.last_bundle(), std::optional<std::filesystem::path>("/rec/a.pelmora"));
  EXPECT_EQ(take.reviewed()->duration_ms, 20'000u);
}

// The take saved last outlives every take after it until it is saved over,
// thrown away or recovered over.
TEST(TakeRecord, TheLastTakeStaysThroughTheTakesAfterIt) {
  Take take;
  const auto now = Take::Clock::now();
  take.start("/rec/a.pelmora", false, {});
  take.up(std::nullopt, now);
  take.name_last("/rec/a.pelmora");
  take.saving(now);
  take.saved(ReviewedTake{"/rec/a.pelmora", 1000, 1, 1, 0});
  take.count_down(3, now);
  take.cancel_countdown();
  take.start("/rec/b.pelmora", false, {});
  take.to_idle();
  EXPECT_EQ(take.last_bundle(), std::optional<std::filesystem::path>("/rec/a.pelmora"));
  ASSERT_TRUE(take.reviewed());
  EXPECT_EQ(take.reviewed()->bundle, "/rec/a.pelmora");
  take.recovered(ReviewedTake{"/rec/crashed.pelmora", 500, 1, 0, 0});
  EXPECT_EQ(take.last_bundle(), std::optional<std::filesystem::path>("/rec/crashed.pelmora"));
  take.forget_last_bundle();
  take.forget_reviewed();
  EXPECT_FALSE(take.last_bundle());
  EXPECT_FALSE(take.reviewed());
  expect_rules(take, "forgotten");
}

}  // namespace
