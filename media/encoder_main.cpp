// glimara-encoder: one movie written in a process of its own, so that the
// encoder's libraries (FFmpeg, x265), their memory and their faults stay out
// of the application. The application starts it, hands it the frame ring
// (interfaces/media/frame_ring.hpp, a memfd) as fd 3 and one end of a socket
// pair as fd 4, and says what to do over the socket (EncoderRequest); the
// answers come back the same way (EncoderReply).
//
// Every frame the ring holds goes into the movie, in order: the application
// has already decided which frames are kept (a frame that finds the ring
// full is dropped there). The movie ends when the application asks, or when
// its end of the socket closes (the application gone, the X server with it):
// then whatever the ring and the encoder still hold is written first.
//
// It may be started ahead of its take, while a countdown runs (its libraries
// loaded, its ring mapped): the movie it writes comes in its first request.
//
// Usage: glimara-encoder
#include <poll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "interfaces/hevc/hevc_encoder.h"
#include "interfaces/media/encoder_wire.hpp"
#include "interfaces/media/frame_ring.hpp"

namespace {

using orvel_media::EncoderReply;
using orvel_media::EncoderRequest;
using orvel_media::FrameRing;

constexpr int kRingFd = 3;
constexpr int kControlFd = 4;

void reply(EncoderReply::Kind kind, bool ok, std::string_view text = {}) {
  EncoderReply r{};
  r.kind = kind;
  r.ok = ok ? 1 : 0;
  const size_t n = std::min(text.size(), sizeof r.text - 1);
  std::memcpy(r.text, text.data(), n);
  (void)::send(kControlFd, &r, sizeof r, MSG_NOSIGNAL);
}

int fail_start(const char* why) {
  std::fprintf(stderr, "glimara-encoder: %s\n", why);
  reply(EncoderReply::Kind::Started, false, why);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // Outlives the application only as long as the movie's end takes: a
  // closed socket ends the movie.
  ::prctl(PR_SET_NAME, "glimara-enc");
  // The signals of a terminal (Ctrl+C, its closing) or of a logout are the
  // application's to act on: it saves the take, and this process ends when
  // told to or when the application's end of the socket closes, its movie
  // whole. It runs in a process group of its own besides.
  for (int sig : {SIGINT, SIGHUP, SIGTERM, SIGQUIT, SIGPIPE}) ::signal(sig, SIG_IGN);
  // Nothing of the application's but the ring and the socket: a lock or a
  // socket of its own held here would outlive it while the movie ends.
  ::close_range(kControlFd + 1, ~0U, 0);
  (void)argv;
  if (argc != 1) return fail_start("usage: glimara-encoder");

  struct stat st {};
  if (::fstat(kRingFd, &st) != 0 || st.st_size <= 0) return fail_start("no frame ring");
  const auto bytes = static_cast<size_t>(st.st_size);
  void* memory = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, kRingFd, 0);
  if (memory == MAP_FAILED) return fail_start("cannot map the frame ring");
  auto attached = FrameRing::attach(memory, bytes);
  if (!attached) return fail_start(attached.error().c_str());
  FrameRing ring = *attached;

  reply(EncoderReply::Kind::Started, true);

  // The movie; an application that ends before naming one wants none.
  OrvelVtEncoderImpl* encoder = nullptr;
  while (encoder == nullptr) {
    EncoderRequest q{};
    const ssize_t n = ::recv(kControlFd, &q, sizeof q, MSG_WAITALL);
    if (n != static_cast<ssize_t>(sizeof q) || q.kind == EncoderRequest::Kind::Finish) {
      reply(EncoderReply::Kind::Finished, true);
      return 0;
    }
    if (q.kind != EncoderRequest::Kind::Open) continue;
    q.path[sizeof q.path - 1] = 0;
    std::array<char, 512> error{};
    encoder = q.fps > 0 ? orvel_vt_encoder_open(q.path, q.fps, error.data(), error.size()) : nullptr;
    if (encoder == nullptr && error[0] == 0) std::strcpy(error.data(), "bad frame rate");
    reply(EncoderReply::Kind::Opened, encoder != nullptr, error.data());
  }
  // Requests, read beside the frames; the end of the socket is an end. The
  // encoder is touched by one thread at a time: a Prepare never runs into
  // a frame being appended.
  std::mutex encoder_mutex;
  std::atomic<bool> ending{false};
  std::thread requests([&] {
    for (;;) {
      EncoderRequest q{};
      const ssize_t n = ::recv(kControlFd, &q, sizeof q, MSG_WAITALL);
      if (n != static_cast<ssize_t>(sizeof q)) break;
      if (q.kind == EncoderRequest::Kind::Prepare) {
        std::array<char, 512> why{};
        bool ok;
        {
          std::lock_guard lock(encoder_mutex);
          ok = orvel_vt_encoder_prepare(encoder, q.width, q.height, why.data(), why.size());
        }
        reply(EncoderReply::Kind::Prepared, ok, why.data());
      } else if (q.kind == EncoderRequest::Kind::Finish) {
        break;
      }
    }
    ending.store(true);
    ring.close();
  });

  std::string failure;
  FrameRing::Slot meta;
  const uint8_t* bgra = nullptr;
  for (;;) {
    // A frame leaves the ring only once x265 has taken every one before
    // (the append waits for that): frames waiting behind a stalled encoder
    // wait in the ring, where the application spaces the frames it keeps
    // by how full the ring is.
    if (!ring.next(meta, bgra, std::chrono::milliseconds(200))) {
      if (ring.closed()) break;
      continue;
    }
    std::array<char, 512> why{};
    bool appended = true;
    if (failure.empty()) {
      std::lock_guard lock(encoder_mutex);
      appended = orvel_vt_encoder_append_bgra(encoder, bgra, meta.width, meta.height, meta.width * 4,
                                              meta.t_ns, why.data(), why.size());
    }
    if (!appended) {
      failure = why.data();
      reply(EncoderReply::Kind::Failed, false, failure);
    }
    ring.release();
    // The application may read the next frame at once, whatever its pace.
    if (ring.waiting() == 0) reply(EncoderReply::Kind::Drained, true);
  }
  requests.join();
  std::array<char, 512> why{};
  const bool finished = orvel_vt_encoder_finish(encoder, why.data(), why.size());
  orvel_vt_encoder_free(encoder);
  if (!finished && failure.empty()) failure = why.data();
  reply(EncoderReply::Kind::Finished, failure.empty(), failure);
  return failure.empty() ? 0 : 1;
}
