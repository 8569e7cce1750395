#include "ui/shell/single_instance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QtCore/QSocketNotifier>
#include <QtCore/QTimer>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <thread>

#include "ui/dlog.hpp"

namespace orvel_ui::single_instance {

namespace fs = std::filesystem;

namespace {

// The pauses between tries to listen again: from the first to the longest.
constexpr int kFirstRetryMs = 100;
constexpr int kLongestRetryMs = 5000;

// How long a second start waits on an instance that said it cannot listen:
// a little more than the longest pause between its tries.
constexpr auto kUnreachableWait = std::chrono::milliseconds(kLongestRetryMs + 1500);

// What an instance that cannot listen wrote; empty when nothing was.
std::string read_note(const fs::path& file) {
  std::string text;
  if (std::FILE* f = std::fopen(file.c_str(), "r")) {
    char buffer[512];
    const size_t n = std::fread(buffer, 1, sizeof buffer, f);
    std::fclose(f);
    text.assign(buffer, n);
  }
  // Printed on a terminal: one line of plain text.
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  return text;
}

}  // namespace

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

Claim claim_or_handoff(const std::vector<std::string>& urls, LinkOrigin origin) {
  Claim claim;
  auto dir = runtime_dir();
  if (!dir) return claim;
  const std::string sock = socket_path_in(*dir);
  const fs::path lock_path = *dir / "instance.lock";
  const fs::path note_path = unreachable_note_in(*dir);
  bool noted = false;
  // The instance may be starting up (locked, not yet listening): keep trying
  // either way. On a busy machine an instance can take many seconds to reach
  // its socket, and giving up would lose the links this process carries.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (true) {
    if (int fd = connect_to(sock); fd >= 0) {
      const pid_t pid = peer_pid(fd);
      dlog::log("single-instance: handoff to pid=" + std::to_string(pid));
      const Answer answer = hand_off(fd, urls, origin);
      ::close(fd);
      if (answer == Answer::Taken) {
        claim.handed_off = true;
        return claim;
      }
      if (answer == Answer::Refused) {
        dlog::log("single-instance: the instance refused the links");
        claim.refused = true;
        return claim;
      }
      if (answer == Answer::Unanswered) {
        // A message written whole is read by the instance when it can; a
        // second copy would open every link twice.
        dlog::log("single-instance: the instance gave no answer within the wait");
        claim.unanswered = true;
        claim.delivered = true;
        return claim;
      }
    }
    int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock_fd >= 0 && ::flock(lock_fd, LOCK_EX | LOCK_NB) == 0) {
      // What an instance that died said about its socket is no longer true.
      ::unlink(note_path.c_str());
      claim.lock = std::make_unique<InstanceLock>(lock_fd);
      return claim;
    }
    const bool held_by_another = lock_fd >= 0;
    if (lock_fd >= 0) ::close(lock_fd);
    // An instance that says it cannot listen is given one more of its tries,
    // not the whole wait.
    if (held_by_another && !noted && fs::exists(note_path)) {
      noted = true;
      deadline = std::min(deadline, std::chrono::steady_clock::now() + kUnreachableWait);
    }
    if (std::chrono::steady_clock::now() > deadline) {
      claim.unanswered = held_by_another;
      if (held_by_another) claim.unreachable = read_note(note_path);
      return claim;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// One connected second process.
struct Server::Peer {
  int fd = -1;
  QSocketNotifier* notifier = nullptr;  // owned by the server; watches fd
  MessageReader reader;                 // its unfinished message
  bool sent_outside_link = false;       // a link from a web page or another program
};

Server::Server(Receivers receivers, QObject* parent) : QObject(parent), receivers_(std::move(receivers)) {
  auto dir = runtime_dir();
  if (!dir) return;
  path_ = socket_path_in(*dir);
  note_ = unreachable_note_in(*dir);
  retry_ = new QTimer(this);
  retry_->setSingleShot(true);
  connect(retry_, &QTimer::timeout, this, [this] {
    if (listen_fd_ >= 0) {
      // Accepting failed for want of descriptors: try again.
      listen_notifier_->setEnabled(true);
      accept();
    } else if (!listen()) {
      retry_later();
    }
  });
  if (!listen()) retry_later();
}

Server::~Server() {
  while (!peers_.empty()) drop(peers_.front().get());
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    if (!is_abstract(path_)) ::unlink(path_.c_str());
  }
  if (!failure_.empty()) ::unlink(note_.c_str());
}

bool Server::listening() const { return listen_fd_ >= 0; }

std::string Server::path() const { return path_; }

bool Server::listen() {
  if (listen_notifier_) {
    listen_notifier_->setEnabled(false);
    listen_notifier_->deleteLater();
    listen_notifier_ = nullptr;
  }
  if (listen_fd_ >= 0) ::close(listen_fd_);
  listen_fd_ = -1;
  // Only the holder of the instance lock gets here, so a socket file that is
  // still there belongs to an instance that died.
  if (!is_abstract(path_)) ::unlink(path_.c_str());
  const int fd = listen_on(path_);
  if (fd < 0) {
    failed(std::strerror(errno));
    return false;
  }
  listen_fd_ = fd;
  backoff_ms_ = 0;
  if (!failure_.empty()) {
    ::unlink(note_.c_str());
    failure_.clear();
    dlog::log("single-instance: listening again");
  }
  listen_notifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
  connect(listen_notifier_, &QSocketNotifier::activated, this, [this] { accept(); });
  return true;
}

void Server::failed(const std::string& reason) {
  dlog::log("single-instance: listen failed: " + reason);
  if (reason == failure_) return;
  failure_ = reason;
  // A second start reads why nobody takes its links, instead of guessing.
  if (!note_.empty()) {
    const std::string tmp = note_.string() + ".tmp";
    if (std::FILE* f = std::fopen(tmp.c_str(), "w")) {
      const bool ok = std::fputs(reason.c_str(), f) >= 0;
      if (std::fclose(f) == 0 && ok) std::rename(tmp.c_str(), note_.c_str());
    }
  }
  if (!told_ && receivers_.unreachable) {
    told_ = true;
    receivers_.unreachable(reason);
  }
}

void Server::retry_later() {
  backoff_ms_ = backoff_ms_ == 0 ? kFirstRetryMs : std::min(backoff_ms_ * 2, kLongestRetryMs);
  retry_->start(backoff_ms_);
}

void Server::accept() {
  while (listen_fd_ >= 0) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      const int e = errno;
      if (e == EAGAIN || e == EWOULDBLOCK) {
        backoff_ms_ = 0;
        return;
      }
      if (e == EINTR || e == ECONNABORTED || e == EPROTO) continue;
      if (e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM) {
        // The peer stays queued; the socket stays. Wait for descriptors to
        // come free instead of spinning on a socket that stays readable.
        dlog::log(std::string("single-instance: accept failed: ") + std::strerror(e));
        listen_notifier_->setEnabled(false);
        retry_later();
        return;
      }
      dlog::log(std::string("single-instance: accept failed: ") + std::strerror(e) + ", listening again");
      if (!listen()) retry_later();
      return;
    }
    if (!peer_allowed(peer_uid(fd), ::geteuid())) {
      // Only an abstract address can be reached by others; they get nothing.
      dlog::log("single-instance: refused a peer of another user");
      ::close(fd);
      continue;
    }
    if (peers_.size() >= kMaxPeers) drop(peers_.front().get());
    auto peer = std::make_unique<Peer>();
    peer->fd = fd;
    peer->notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    Peer* raw = peer.get();
    connect(peer->notifier, &QSocketNotifier::activated, this, [this, raw] { read(raw); });
    peers_.push_back(std::move(peer));
    read(raw);
  }
}

void Server::read(Peer* peer) {
  char buffer[16 * 1024];
  while (true) {
    const ssize_t n = ::recv(peer->fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) {
      drop(peer);
      return;
    }
    bool answer = false;
    const bool ok = peer->reader.feed(std::string_view(buffer, size_t(n)), [&](Message m) {
      if (m.kind == Message::Kind::Url) {
        peer->sent_outside_link = peer->sent_outside_link || m.origin == LinkOrigin::Outside;
        if (receivers_.open_url) receivers_.open_url(m.url, m.origin);
      } else if (m.kind == Message::Kind::Front) {
        // A link from outside brings nothing to the front: that would take
        // the keyboard from the program the user is typing in. A question
        // it meets shows above that program by itself.
        if (receivers_.bring_to_front && !peer->sent_outside_link) receivers_.bring_to_front();
        answer = true;
      }
    });
    // The handlers run on this thread and may have quit; the peer is still
    // ours until drop.
    if (answer) (void)::send(peer->fd, "K", 1, MSG_NOSIGNAL);
    if (!ok) {
      dlog::log("single-instance: message longer than " + std::to_string(kMaxMessage) +
                " bytes, peer dropped");
      // Told, the second process gives up at once instead of trying again.
      (void)::send(peer->fd, "E", 1, MSG_NOSIGNAL);
      drop(peer);
      return;
    }
  }
}

void Server::drop(Peer* peer) {
  auto it = std::find_if(peers_.begin(), peers_.end(), [peer](const auto& p) { return p.get() == peer; });
  if (it == peers_.end()) return;
  std::unique_ptr<Peer> gone = std::move(*it);
  peers_.erase(it);
  gone->notifier->setEnabled(false);
  gone->notifier->deleteLater();
  ::close(gone->fd);
}

}  // namespace orvel_ui::single_instance
