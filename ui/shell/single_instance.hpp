// One running Glimara per user session.
//
// The running instance holds an advisory lock on "instance.lock" and listens
// on the local socket "quarn.harvoke.app", both in a private (0700) folder
// "Glimara" under $XDG_RUNTIME_DIR (or /tmp/glimara-UID when there is no
// runtime folder). A second process connects to that socket, forwards its
// command-line URLs in order and a bring-to-front request, waits for the
// running instance to acknowledge them and ends. Linux delivers no open-URL
// events to a running process, so this forwarding is how a link opened by
// the desktop reaches it.
//
// A socket left behind by a crashed instance is recognised by the free lock
// and replaced.
#pragma once

#include <QtCore/QObject>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QLocalServer;
class QLocalSocket;

namespace orvel_ui::single_instance {

// The bundle identifier the socket is named after.
inline constexpr const char* kBundleId = "quarn.harvoke.app";

// The private folder holding the lock and the socket; created 0700 (an
// existing folder that is not ours, or is open to others, is refused).
std::optional<std::filesystem::path> runtime_dir();

// The arguments after the first that begin with "glimara:", "pelmora:",
// "orvel:" or "file:" (byte-exact), in order.
std::vector<std::string> url_arguments(int argc, char** argv);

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
};

// Finds a running instance and hands it `urls` and a bring-to-front request
// (logging "single-instance: handoff to pid={}"); otherwise takes the lock.
// When the folder cannot be made, neither happens and the process runs on
// its own.
Claim claim_or_handoff(const std::vector<std::string>& urls);

// What the running instance does with what second processes send.
struct Receivers {
  std::function<void(const std::string& url)> open_url;
  std::function<void()> bring_to_front;
};

// Listens on the socket (replacing a stale one) while it lives. Messages are
// handled on the UI thread in the order they arrive.
class Server : public QObject {
  Q_OBJECT
 public:
  Server(Receivers receivers, QObject* parent = nullptr);
  ~Server() override;
  bool listening() const;
  // The socket's path.
  std::string path() const;

 private:
  void accept();
  void read(QLocalSocket* socket);

  Receivers receivers_;
  QLocalServer* server_ = nullptr;
};

}  // namespace orvel_ui::single_instance
