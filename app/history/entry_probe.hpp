// Calls on one history entry's file (is it there, what size is its picture)
// that may block for as long as the file's folder does not answer: a share
// whose server went away, a disk that spun down. Each runs on a thread of a
// pool of its own (never Qt's, never the shared work pool a caller waits
// on), and whoever asks waits a bounded time for it: an entry that does not
// answer in time counts as "not answering" until its call ends, and a second
// call on it meanwhile is not started at all (each hung file holds at most
// one thread). Safe from any thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace orvel_app::history::entry_probe {

// How long one entry's call is waited for once a thread has taken it.
inline constexpr std::chrono::milliseconds kEntryLimit{400};

struct Call;

// Starts `job` (which touches `path` and owns what it writes) on a probe
// thread; empty when a call on `path` is still out (the entry is not
// answering).
std::shared_ptr<Call> start(const std::filesystem::path& path, std::function<void()> job);
// Waits for the call at most `limit` after a thread took it (and a while
// for a thread): true when it ended in time, its effects then visible here.
bool wait(const std::shared_ptr<Call>& call, std::chrono::milliseconds limit = kEntryLimit);

// start then wait.
bool run_within(const std::filesystem::path& path, std::function<void()> job,
                std::chrono::milliseconds limit = kEntryLimit);

// `job`'s answer, or nothing when the entry did not answer in time.
template <class T, class Job>
std::optional<T> answer_within(const std::filesystem::path& path, Job job,
                               std::chrono::milliseconds limit = kEntryLimit) {
  auto out = std::make_shared<std::optional<T>>();
  if (!run_within(
          path, [out, job = std::move(job)]() mutable { out->emplace(job()); }, limit))
    return std::nullopt;
  return std::move(*out);
}

// Whether a call on `path` is still out.
bool silent(const std::filesystem::path& path);
// Calls `answered` once no call on `path` is out: on a probe thread when
// the call ends, at once (on this thread) when none is out.
void when_answering(const std::filesystem::path& path, std::function<void()> answered);

// Whether `path` exists (stat answers: a file it cannot read is still
// there): true, false, or nothing when it did not answer in time.
std::optional<bool> exists_within(const std::filesystem::path& path,
                                  std::chrono::milliseconds limit = kEntryLimit);
// The same for each of `paths`, all asked at once: files that do not answer
// cost one wait between them, not one each.
std::vector<std::optional<bool>> exist_within(std::vector<std::filesystem::path> paths,
                                              std::chrono::milliseconds limit = kEntryLimit);

}  // namespace orvel_app::history::entry_probe
