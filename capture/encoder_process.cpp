#include "capture/encoder_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "interfaces/hevc/hevc_encoder_params.hpp"
#include "interfaces/media/encoder_wire.hpp"
#include "interfaces/media/frame_ring.hpp"

extern char** environ;

namespace orvel_capture::encoder {

namespace {

namespace fs = std::filesystem;
using orvel_media::EncoderReply;
using orvel_media::EncoderRequest;
using orvel_media::FrameRing;

constexpr const char* kProgram = "glimara-encoder";
// How long an encoder already found stalled or failed gets to end its movie
// on its own before it is ended.
constexpr std::chrono::seconds kLostFinishLimit{2};
// How long a process whose socket closed gets to end on its own, and then
// to go after it was killed: one hung in a file system that stopped
// answering may never go, and nothing waits on it longer.
constexpr std::chrono::milliseconds kEndLimit{2'000};
constexpr std::chrono::milliseconds kGoneLimit{2'000};

// Whether `pid` ended within `limit`, leaving it unreaped: its number stays
// the child's, safe to signal, until it is reaped under the lock.
bool ended_within(pid_t pid, std::chrono::milliseconds limit) {
  const auto ended = [pid] {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
  };
  if (ended()) return true;
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd >= 0) {
    pollfd p{fd, POLLIN, 0};
    const int rc = ::poll(&p, 1, static_cast<int>(limit.count()));
    ::close(fd);
    return rc > 0 || ended();
  }
  // A kernel without pidfds: looked at every few milliseconds.
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (ended()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return ended();
}

// Reaps `pid` on a thread of its own, for as long as it takes: a process
// that would not go even when killed is never waited on by anyone else.
void reap_in_background(pid_t pid) {
  try {
    std::thread([pid] {
      ::pthread_setname_np(::pthread_self(), "orvel-enc-reap");
      int status = 0;
      ::waitpid(pid, &status, 0);
    }).detach();
  } catch (const std::system_error&) {
    // No thread: the process stays a zombie until the program ends.
  }
}

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// How the process ended, in words.
std::string ending_of(int status) {
  if (WIFSIGNALED(status))
    return std::string("the encoder was ended by signal ") + strsignal(WTERMSIG(status));
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
    return "the encoder ended with status " + std::to_string(WEXITSTATUS(status));
  return {};
}

}  // namespace

std::vector<fs::path> encoder_candidates(const fs::path& executable) {
  std::vector<fs::path> out;
  if (!executable.empty()) {
    const fs::path dir = executable.parent_path();
    out.push_back((dir.parent_path() / "lib" / kProgram).lexically_normal());
    out.push_back(dir / kProgram);
  }
  out.push_back(GLIMARA_ENCODER_BUILT);
  return out;
}

struct EncoderProcess::Shared {
  pid_t pid = -1;
  int control = -1;
  void* memory = MAP_FAILED;
  size_t bytes = 0;
  std::optional<FrameRing> ring;
  std::thread reader;
  EncoderLimits limits;
  // The stall watch, on the pushing thread: frames taken when last looked
  // at, and since when that count stands.
  uint64_t watched_taken = 0;
  std::chrono::steady_clock::time_point taken_since{};
  bool stall_found = false;

  mutable std::mutex mutex;
  std::condition_variable changed;
  std::optional<EncoderReply> prepared;  // the last answer to Prepare
  std::optional<EncoderReply> opened;    // the answer to Open
  bool started = false;
  bool finished = false;  // the Finished reply came
  bool gone = false;      // the socket closed: the process ended
  std::optional<std::string> failure;
  std::atomic<bool> usable{true};  // frames may still be pushed
  std::function<void()> drained;   // under `mutex`

  ~Shared() {
    // The reader is stopped before its descriptor goes: a number closed
    // under it could be another file's by its next read.
    if (control >= 0) ::shutdown(control, SHUT_RDWR);
    if (reader.joinable()) reader.join();
    if (control >= 0) ::close(control);
    if (pid > 0) {
      int status = 0;
      if (!ended_within(pid, kGoneLimit) || ::waitpid(pid, &status, WNOHANG) != pid) {
        ::kill(pid, SIGKILL);
        reap_in_background(pid);
      }
    }
    if (memory != MAP_FAILED) ::munmap(memory, bytes);
  }

  // Ends a process that missed a limit; its reader sees the socket close.
  void end_process(const char* why) {
    if (!failure) failure = why;
    usable.store(false);
    if (pid > 0) ::kill(pid, SIGKILL);
  }

  // Waits under `lock` for `ready` (or the process gone) at most the reply
  // limit; a process that does not answer in time is ended. Whether `ready` holds.
  template <class Ready>
  bool await_reply(std::unique_lock<std::mutex>& lock, const char* missing, Ready ready) {
    if (changed.wait_for(lock, limits.reply, [&] { return ready() || gone; })) return ready();
    end_and_wait(lock, missing);
    return ready();
  }

  // Ends the process and waits, within limits, for its reader to see it
  // go. A process that cannot go (stuck in the kernel) keeps its socket
  // open: the socket is then shut here, which ends the reader all the same.
  void end_and_wait(std::unique_lock<std::mutex>& lock, const char* why) {
    end_process(why);
    const auto is_gone = [&] { return gone; };
    if (changed.wait_for(lock, kGoneLimit, is_gone)) return;
    ::shutdown(control, SHUT_RDWR);
    changed.wait_for(lock, kEndLimit + 2 * kGoneLimit, is_gone);
  }

  // The socket closed: the process is reaped without the lock held (every
  // other wait on it stays bounded meanwhile), killed when it does not end
  // on its own, and given up on when even that does not end it.
  void reader_saw_close() {
    pid_t child = -1;
    {
      std::lock_guard lock(mutex);
      usable.store(false);
      child = pid;
    }
    bool ended = child > 0 && ended_within(child, kEndLimit);
    if (child > 0 && !ended) {
      {
        std::lock_guard lock(mutex);
        if (!finished && !failure) failure = "the encoder closed its connection and did not end";
        ::kill(child, SIGKILL);
      }
      ended = ended_within(child, kGoneLimit);
    }
    std::lock_guard lock(mutex);
    int status = 0;
    if (ended && ::waitpid(child, &status, WNOHANG) == child) {
      pid = -1;
      std::string how = ending_of(status);
      if (!finished && !failure)
        failure = how.empty() ? std::string("the encoder ended before the movie did") : how;
    } else if (!finished && !failure) {
      failure = "the encoder ended before the movie did";
    }
    gone = true;
    changed.notify_all();
  }

  void read_replies() {
    for (;;) {
      EncoderReply r{};
      const ssize_t n = ::recv(control, &r, sizeof r, MSG_WAITALL);
      if (n != static_cast<ssize_t>(sizeof r)) {
        reader_saw_close();
        return;
      }
      std::lock_guard lock(mutex);
      r.text[sizeof r.text - 1] = 0;
      switch (r.kind) {
        case EncoderReply::Kind::Started:
          started = r.ok != 0;
          if (!r.ok && !failure) failure = r.text;
          break;
        case EncoderReply::Kind::Prepared:
          prepared = r;
          break;
        case EncoderReply::Kind::Opened:
          opened = r;
          break;
        case EncoderReply::Kind::Failed:
          if (!failure) failure = r.text;
          usable.store(false);
          break;
        case EncoderReply::Kind::Finished:
          finished = true;
          if (!r.ok && !failure) failure = r.text;
          break;
        case EncoderReply::Kind::Drained:
          if (drained) drained();
          break;
      }
      changed.notify_all();
    }
  }

  bool send(const EncoderRequest& q) {
    return ::send(control, &q, sizeof q, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof q);
  }
};

// Out of line: GCC 12, seeing the text's length where it is inlined into
// the std::expected returned, warns of out-of-bounds copies that are not.
[[gnu::noinline]] std::string missing_program_text() {
  std::string text(kProgram);
  text += " not found beside the application";
  return text;
}

namespace {

std::expected<fs::path, std::string> find_program() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  for (const fs::path& program : encoder_candidates(ec ? fs::path() : self)) {
    if (fs::exists(program, ec)) return program;
  }
  return std::unexpected(missing_program_text());
}

}  // namespace

std::expected<EncoderProcess, std::string> EncoderProcess::start(const fs::path& output, uint32_t fps,
                                                                 uint32_t width, uint32_t height,
                                                                 uint32_t slots) {
  auto program = find_program();
  if (!program) return std::unexpected(std::move(program.error()));
  return start_at(*program, output, fps, width, height, slots);
}

std::expected<EncoderProcess, std::string> EncoderProcess::start_at(const fs::path& program,
                                                                    const fs::path& output, uint32_t fps,
                                                                    uint32_t width, uint32_t height,
                                                                    uint32_t slots) {
  auto spawned = spawn_at(program, width, height, slots);
  if (!spawned) return spawned;
  if (auto opened = spawned->open(output, fps); !opened) return std::unexpected(std::move(opened.error()));
  return spawned;
}

std::expected<EncoderProcess, std::string> EncoderProcess::spawn(uint32_t width, uint32_t height,
                                                                 uint32_t slots) {
  auto program = find_program();
  if (!program) return std::unexpected(std::move(program.error()));
  return spawn_at(*program, width, height, slots);
}

std::expected<EncoderProcess, std::string> EncoderProcess::spawn_at(const fs::path& program, uint32_t width,
                                                                    uint32_t height, uint32_t slots,
                                                                    EncoderLimits limits) {
  auto s = std::make_unique<Shared>();
  s->limits = limits;
  s->bytes = FrameRing::bytes_for(slots, size_t{width} * height * 4);
  if (s->bytes == 0 || width == 0 || height == 0) return std::unexpected(std::string("frame ring too large"));
  const int ring_fd = ::memfd_create("glimara-frames", MFD_CLOEXEC);
  if (ring_fd < 0) return std::unexpected(errno_text("memfd_create"));
  if (::ftruncate(ring_fd, static_cast<off_t>(s->bytes)) != 0) {
    ::close(ring_fd);
    return std::unexpected(errno_text("frame ring"));
  }
  s->memory = ::mmap(nullptr, s->bytes, PROT_READ | PROT_WRITE, MAP_SHARED, ring_fd, 0);
  if (s->memory == MAP_FAILED) {
    ::close(ring_fd);
    return std::unexpected(errno_text("frame ring"));
  }
  s->ring.emplace(FrameRing::create(s->memory, slots, size_t{width} * height * 4));

  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
    ::close(ring_fd);
    return std::unexpected(errno_text("socketpair"));
  }
  s->control = pair[0];
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 onto 3 and 4 clears close-on-exec there; from fds above both, so
  // that neither is overwritten before it is copied.
  const int ring_high = ::fcntl(ring_fd, F_DUPFD_CLOEXEC, 10);
  const int control_high = ::fcntl(pair[1], F_DUPFD_CLOEXEC, 10);
  posix_spawn_file_actions_adddup2(&actions, ring_high, 3);
  posix_spawn_file_actions_adddup2(&actions, control_high, 4);
  std::string program_text = program.string();
  char* argv[] = {program_text.data(), nullptr};
  // A process group of its own: the signals a terminal sends the
  // application's group (Ctrl+C, a hang-up) are the application's to act
  // on, and it ends the encoder when the take is saved. No signal blocked
  // or caught here carries over.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigfillset(&defaults);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  const int rc = (ring_high < 0 || control_high < 0)
                     ? EBADF
                     : posix_spawn(&pid, program_text.c_str(), &actions, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  for (int fd : {ring_fd, ring_high, control_high, pair[1]})
    if (fd >= 0) ::close(fd);
  if (rc != 0) {
    std::string text("cannot start ");
    text.append(kProgram).append(": ").append(std::strerror(rc));
    return std::unexpected(std::move(text));
  }
  s->pid = pid;
  try {
    s->reader = std::thread([raw = s.get()] { raw->read_replies(); });
  } catch (const std::system_error& e) {
    ::kill(pid, SIGKILL);
    return std::unexpected(std::string(e.what()));
  }
  {
    std::unique_lock lock(s->mutex);
    const bool started = s->await_reply(lock, "the encoder did not start in time",
                                        [&] { return s->started || s->failure.has_value(); });
    if (!started || !s->started) {
      std::string why = s->failure.value_or("the encoder did not start");
      // One that said why it cannot start ends on its own; any other is ended.
      if (!s->gone && s->pid > 0) ::kill(s->pid, SIGKILL);
      return std::unexpected(std::move(why));
    }
  }
  return EncoderProcess(std::move(s));
}

EncoderProcess::EncoderProcess(std::unique_ptr<Shared> shared) : s_(std::move(shared)) {}
EncoderProcess::EncoderProcess(EncoderProcess&&) noexcept = default;
EncoderProcess& EncoderProcess::operator=(EncoderProcess&& other) noexcept {
  if (this != &other) {
    if (s_) (void)finish();
    s_ = std::move(other.s_);
  }
  return *this;
}

EncoderProcess::~EncoderProcess() {
  if (s_) (void)finish();
}

std::expected<void, std::string> EncoderProcess::open(const fs::path& output, uint32_t fps) {
  const std::string& path = output.native();
  EncoderRequest q{};
  q.kind = EncoderRequest::Kind::Open;
  q.fps = static_cast<int32_t>(std::min<uint32_t>(fps, 1000));
  if (path.size() >= sizeof q.path) return std::unexpected(std::string("output path too long"));
  std::memcpy(q.path, path.data(), path.size());
  // Only its first thread runs yet: what it is given here, every thread it
  // starts inherits.
  cpu_set_t cores;
  if (::sched_getaffinity(0, sizeof cores, &cores) == 0)
    (void)::sched_setaffinity(s_->pid, sizeof cores, &cores);
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, 0);
  if (errno == 0) (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(s_->pid), nice);
  std::unique_lock lock(s_->mutex);
  s_->opened.reset();
  if (!s_->send(q)) return std::unexpected(s_->failure.value_or("the encoder is gone"));
  if (!s_->await_reply(lock, "the encoder did not open its movie in time",
                       [&] { return s_->opened.has_value(); }))
    return std::unexpected(s_->failure.value_or("the encoder is gone"));
  if (s_->opened->ok == 0) return std::unexpected(std::string(s_->opened->text));
  return {};
}

std::expected<void, std::string> EncoderProcess::prepare(uint32_t width, uint32_t height) {
  std::unique_lock lock(s_->mutex);
  s_->prepared.reset();
  EncoderRequest q{};
  q.kind = EncoderRequest::Kind::Prepare;
  q.width = static_cast<int32_t>(width);
  q.height = static_cast<int32_t>(height);
  if (!s_->send(q)) return std::unexpected(s_->failure.value_or("the encoder is gone"));
  if (!s_->await_reply(lock, "the encoder did not open x265 in time",
                       [&] { return s_->prepared.has_value(); }))
    return std::unexpected(s_->failure.value_or("the encoder is gone"));
  if (s_->prepared->ok == 0) return std::unexpected(std::string(s_->prepared->text));
  return {};
}

bool EncoderProcess::push(const uint8_t* bgra, uint32_t width, uint32_t height, int64_t stride,
                          uint64_t t_ns) {
  if (!s_->usable.load(std::memory_order_relaxed)) return false;
  return s_->ring->push(bgra, static_cast<int32_t>(width), static_cast<int32_t>(height), stride,
                        static_cast<int64_t>(t_ns));
}

uint64_t EncoderProcess::pushed() const { return s_->ring->pushed(); }
uint64_t EncoderProcess::dropped() const { return s_->ring->dropped(); }
void EncoderProcess::on_drained(std::function<void()> drained) {
  std::lock_guard lock(s_->mutex);
  s_->drained = std::move(drained);
}

uint64_t EncoderProcess::waiting() const { return s_->ring->waiting(); }
uint64_t EncoderProcess::taken() const { return s_->ring->pushed() - s_->ring->waiting(); }

std::optional<std::string> EncoderProcess::failure() const {
  std::lock_guard lock(s_->mutex);
  return s_->failure;
}

bool EncoderProcess::stalled() {
  if (s_->stall_found) return true;
  const auto now = std::chrono::steady_clock::now();
  const uint64_t taken_now = taken();
  if (taken_now != s_->watched_taken || waiting() == 0 ||
      s_->taken_since == std::chrono::steady_clock::time_point{}) {
    s_->watched_taken = taken_now;
    s_->taken_since = now;
    return false;
  }
  if (now - s_->taken_since < s_->limits.stall) return false;
  s_->stall_found = true;
  std::lock_guard lock(s_->mutex);
  if (!s_->failure) s_->failure = "the encoder stopped taking frames";
  s_->usable.store(false);
  return true;
}

std::expected<void, std::string> EncoderProcess::finish() {
  if (!s_) return {};
  s_->usable.store(false);
  s_->ring->close();
  {
    std::unique_lock lock(s_->mutex);
    EncoderRequest q{};
    q.kind = EncoderRequest::Kind::Finish;
    if (!s_->finished && !s_->gone) (void)s_->send(q);
    // The rest of a take encodes in seconds: the wait is bounded by what
    // the ring still holds, and an encoder that stops taking frames on the
    // way (stopped, or hung in a write) is ended sooner. An encoder already
    // lost gets a moment only. Its movie keeps what its fragments hold.
    const auto done = [&] { return s_->finished || s_->gone; };
    const auto start = std::chrono::steady_clock::now();
    const auto deadline =
        s_->failure ? start + kLostFinishLimit
                    : start + s_->limits.finish + s_->limits.per_frame * static_cast<int64_t>(waiting());
    uint64_t last_taken = taken();
    auto last_progress = start;
    while (!done()) {
      const auto now = std::chrono::steady_clock::now();
      const uint64_t taken_now = taken();
      if (taken_now != last_taken) {
        last_taken = taken_now;
        last_progress = now;
      }
      const bool stuck = waiting() > 0 && now - last_progress >= s_->limits.stall;
      if (now >= deadline || stuck) {
        s_->end_and_wait(
            lock, stuck ? "the encoder stopped taking frames" : "the encoder did not end its movie in time");
        break;
      }
      s_->changed.wait_for(lock, std::chrono::milliseconds(100), done);
    }
  }
  std::optional<std::string> failure = this->failure();
  s_.reset();  // waits for the process and lets the ring go
  if (failure) return std::unexpected(*failure);
  return {};
}

pid_t EncoderProcess::pid() const { return s_ ? s_->pid : -1; }

uint32_t EncoderProcess::slot_count() const { return s_ ? s_->ring->slots() : 0; }

uint32_t take_slots_for(uint32_t width, uint32_t height) {
  const size_t depth = native::converted_queue_depth(static_cast<int>(std::min<uint32_t>(width, 1u << 15)),
                                                     static_cast<int>(std::min<uint32_t>(height, 1u << 15)));
  return static_cast<uint32_t>(std::min<size_t>(depth, kTakeSlots));
}

bool EncoderProcess::fits(uint32_t width, uint32_t height) const {
  return s_ && uint64_t{width} * height * 4 <= s_->ring->slot_bytes();
}

namespace {

// The one spare, and how many preloads want it.
struct Spares {
  std::mutex mutex;
  std::optional<EncoderProcess> spare;
  int preloads = 0;
};

Spares& spares() {
  // Never destroyed: a preload's thread may still end as the program does.
  static auto* s = new Spares();
  return *s;
}

// Ends a spare on a thread of its own; without one, here.
void end_in_background(std::optional<EncoderProcess> spare) {
  if (!spare) return;
  try {
    std::thread([p = std::move(spare)]() mutable {
      ::pthread_setname_np(::pthread_self(), "orvel-enc-end");
      p.reset();
    }).detach();
  } catch (const std::system_error&) {
    spare.reset();
  }
}

// The size a spare's slots hold: what a take of any screen here needs.
constexpr uint32_t kSpareWidth = 3840;
constexpr uint32_t kSpareHeight = 2160;

}  // namespace

std::optional<EncoderProcess> EncoderProcess::take_spare(uint32_t width, uint32_t height) {
  Spares& s = spares();
  std::lock_guard lock(s.mutex);
  if (!s.spare || !s.spare->fits(width, height) || s.spare->slot_count() > take_slots_for(width, height) ||
      s.spare->failure())
    return std::nullopt;
  std::optional<EncoderProcess> out = std::move(s.spare);
  s.spare.reset();
  return out;
}

Preload::Preload() {
  Spares& s = spares();
  {
    std::lock_guard lock(s.mutex);
    ++s.preloads;
    if (s.spare) return;
  }
  try {
    std::thread([] {
      ::pthread_setname_np(::pthread_self(), "orvel-enc-start");
      auto spawned = EncoderProcess::spawn(kSpareWidth, kSpareHeight);
      if (!spawned) return;  // the take starts its own, and says why it cannot
      std::optional<EncoderProcess> unwanted;
      {
        Spares& st = spares();
        std::lock_guard lock(st.mutex);
        if (st.preloads > 0 && !st.spare)
          st.spare.emplace(std::move(*spawned));
        else
          unwanted.emplace(std::move(*spawned));
      }
      // Every preload went while it started: it goes too.
    }).detach();
  } catch (const std::system_error&) {
    // No thread: the take starts its encoder itself.
  }
}

Preload::~Preload() {
  std::optional<EncoderProcess> unused;
  {
    Spares& s = spares();
    std::lock_guard lock(s.mutex);
    if (--s.preloads > 0) return;
    unused = std::move(s.spare);
    s.spare.reset();
  }
  end_in_background(std::move(unused));
}

}  // namespace orvel_capture::encoder
