// Work that a link starts on a file from outside (pin, quick-access overlay,
// open in the editor, text recognition of a file): a web page can send a
// hundred such links at once, and each may name a picture that takes a
// quarter of a gigabyte to decode. They run at most two at a time; a few more
// wait their turn, and beyond that a link is refused with a toast, so that
// the links never hold every worker thread or all memory.
#pragma once

#include <QtCore/QObject>
#include <cstddef>
#include <functional>

namespace orvel_ui::windows::link_jobs {

inline constexpr int kMaxRunning = 2;
inline constexpr size_t kMaxWaiting = 8;

// Runs off the UI thread; returns what to do on the UI thread afterwards
// (may be empty).
using Work = std::function<std::function<void()>()>;

// Starts `work` now or queues it; the continuation runs on the UI thread
// while `receiver` lives. False, with the toast "shot-link-busy", when the
// queue is full. Call on the UI thread.
bool submit(QObject* receiver, Work work);

int running();
size_t waiting();

}  // namespace orvel_ui::windows::link_jobs
