// What the three parts of the recording controller share: the session a
// start task brings up, and the small steps each part takes.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "app/recording/live_session.hpp"
#include "ui/shell/app_state.hpp"

namespace orvel_ui {

// A session coming up, shared by its start task and the UI thread. The task
// leaves the session here and the UI thread takes it, in its answer to the
// task or in a quit that comes first; a quit before the session is up is
// left here for the task, which then stops the take itself. The lock makes
// the two ends agree on which of them saves the take.
struct AppState::PendingStart {
  std::mutex mutex;
  std::optional<orvel_app::live::LiveSession> session;
  bool quit = false;
  bool cancelled = false;
};

namespace recording_steps {

void call(const std::function<void()>& hook);

// Closes the area guide, camera picture and speaker notes a take shows.
void close_recording_aids();

std::string two_digits(uint64_t v);

// The message for a take that ended on its own.
std::string ended_message(orvel_app::live::TakeEnd reason);

// The message of a saved take: why it ended on its own or the error it met,
// and what of it the disk could not take; none when it went as asked.
std::optional<std::string> saved_take_message(const orvel_app::live::LiveResult& r);

}  // namespace recording_steps

}  // namespace orvel_ui
