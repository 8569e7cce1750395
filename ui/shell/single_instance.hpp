// One running Glimara per user session.
//
// The running instance holds an advisory lock on "instance.lock" and listens
// on the local socket "quarn.harvoke.app", both in a private (0700) folder
// (see runtime_dir). A second process connects to that socket, forwards its
// command-line URLs in order and a bring-to-front request, waits for the
// running instance to acknowledge them and ends (the small front executable
// does this before it loads the GUI). Linux delivers no open-URL
// events to a running process, so this forwarding is how a link opened by
// the desktop reaches it.
//
// A socket left behind by a crashed instance is recognised by the free lock
// and replaced.
#pragma once

#include <QtCore/QObject>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/shell/instance_wire.hpp"

class QSocketNotifier;
class QTimer;

namespace orvel_ui::single_instance {

// The lock that makes this process the instance; released at exit.
class InstanceLock {
 public:
  explicit InstanceLock(int fd) : fd_(fd) {}
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

 private:
  int fd_ = -1;
};

// Either this process became the instance (it holds the lock) or another
// instance took the forwarded arguments.
struct Claim {
  std::unique_ptr<InstanceLock> lock;  // set: we are the instance
  bool handed_off = false;
  // Another process holds the instance lock but took nothing within the
  // wait (it hangs, or never listens): this process must not run as a
  // second instance.
  bool unanswered = false;
  // The links were written whole to the instance, which did not answer in
  // time: it runs them when it can, and they are not sent again.
  bool delivered = false;
  // The instance refused the links (too long a message).
  bool refused = false;
  // With `unanswered`: why the instance said it cannot take links, when it did.
  std::string unreachable;
};

// Finds a running instance and hands it `urls` and a bring-to-front request
// (logging "single-instance: handoff to pid={}"); otherwise takes the lock.
// When the folder cannot be made, neither happens and the process runs on
// its own.
Claim claim_or_handoff(const std::vector<std::string>& urls, LinkOrigin origin = LinkOrigin::App);

// What the running instance does with what second processes send.
struct Receivers {
  std::function<void(const std::string& url, LinkOrigin origin)> open_url;
  std::function<void()> bring_to_front;
  // Called once, the first time the socket cannot be made, with the reason:
  // no link reaches the instance until it can.
  std::function<void(const std::string& reason)> unreachable;
};

// The most connections held at once; a new one past it drops the oldest.
inline constexpr size_t kMaxPeers = 64;

// Listens on the socket (replacing a stale one) while it lives. Messages are
// handled on the UI thread in the order they arrive, as soon as they arrive
// (the event loop watches the sockets). When accepting fails (no descriptor
// left) or the socket goes away, it listens again with a growing pause.
class Server : public QObject {
  Q_OBJECT
 public:
  Server(Receivers receivers, QObject* parent = nullptr);
  ~Server() override;
  bool listening() const;
  // The socket's address (see socket_path_in).
  std::string path() const;
  // The connections held now.
  size_t peers() const { return peers_.size(); }

 private:
  struct Peer;
  bool listen();
  void failed(const std::string& reason);
  void retry_later();
  void accept();
  void read(Peer* peer);
  void drop(Peer* peer);

  Receivers receivers_;
  std::string path_;                            // the socket's address; empty: no folder
  std::filesystem::path note_;                  // where a failure to listen is said
  std::string failure_;                         // the last failure said there; empty: none
  bool told_ = false;                           // the unreachable receiver was called
  int listen_fd_ = -1;                          // the listening socket
  QSocketNotifier* listen_notifier_ = nullptr;  // watches it
  QTimer* retry_ = nullptr;                     // the next try after a failure
  int backoff_ms_ = 0;                          // the pause before that try
  std::deque<std::unique_ptr<Peer>> peers_;     // oldest first
};

}  // namespace orvel_ui::single_instance
