// Puts a take in a phase through the steps the recording controller takes,
// for tests that show what a view does in that phase. The walk goes on from
// the phase the take is in when the one asked for comes later (a countdown,
// the start, the session up, a pause, the save), and begins again from Idle
// otherwise. No session runs: the phases that hold one hold none here.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>

#include "ui/shell/take.hpp"

namespace test_support {

// `recorded` is the time the take has counted by Recording (no segment
// running then); `tracks` and `bundle` are those of its start.
inline void walk_take(orvel_ui::Take& take, orvel_ui::RecordingPhase to,
                      std::chrono::milliseconds recorded = {}, orvel_ui::TakeTracks tracks = {},
                      const std::filesystem::path& bundle = "take.pelmora") {
  using P = orvel_ui::RecordingPhase;
  const auto now = orvel_ui::Take::Clock::now();
  if (take.phase() == to) return;
  if (take.phase() == P::Paused && to == P::Recording) {
    take.resume(now);
    return;
  }
  if (to < take.phase()) take.to_idle();
  while (take.phase() != to) {
    switch (take.phase()) {
      case P::Idle:
        take.count_down(3, now);
        break;
      case P::Countdown:
        take.start(bundle, false, tracks);
        break;
      case P::Starting:
        take.up(std::nullopt, now - recorded);
        take.fold(now);
        break;
      case P::Recording:
        if (to == P::Paused) {
          take.pause(now);
          break;
        }
        [[fallthrough]];
      case P::Paused:
        (void)take.take_session();
        take.saving(now);
        break;
      default:
        return;  // no step enters Review
    }
  }
}

}  // namespace test_support
