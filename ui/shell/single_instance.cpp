#include "ui/shell/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QtCore/QVariant>
#include <QtNetwork/QLocalServer>
#include <QtNetwork/QLocalSocket>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>

#include "ui/dlog.hpp"

namespace orvel_ui::single_instance {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPrefixes[] = {"glimara:", "pelmora:", "orvel:", "file:"};

// Messages on the socket: "U" + url or "F", each ended by a NUL byte (an
// argument cannot hold one); the instance answers "K" after "F".
constexpr char kEnd = '\0';

// A folder for us alone: created 0700, or an existing one that we own and
// nobody else may enter.
bool private_folder(const fs::path& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
  if ((st.st_mode & 077) != 0) return ::chmod(dir.c_str(), 0700) == 0;
  return true;
}

std::string socket_path_in(const fs::path& dir) { return (dir / kBundleId).string(); }

// Connects to the instance's socket; -1 when nobody listens.
int connect_to(const std::string& path) {
  sockaddr_un addr{};
  if (path.size() >= sizeof addr.sun_path) return -1;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Sends the URLs and the front request; true once the instance acknowledged.
bool hand_off(int fd, const std::vector<std::string>& urls) {
  std::string message;
  for (const auto& url : urls) {
    message += 'U';
    message += url;
    message += kEnd;
  }
  message += 'F';
  message += kEnd;
  if (!write_all(fd, message)) return false;
  pollfd p{fd, POLLIN, 0};
  // The instance answers from its event loop; a busy one may take a while.
  if (::poll(&p, 1, 10'000) <= 0) return false;
  char answer = 0;
  return ::recv(fd, &answer, 1, 0) == 1 && answer == 'K';
}

pid_t peer_pid(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return 0;
  return cred.pid;
}

}  // namespace

std::optional<fs::path> runtime_dir() {
  fs::path base;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/' && fs::is_directory(runtime)) {
    base = fs::path(runtime) / "Glimara";
  } else {
    base = fs::path("/tmp") / ("glimara-" + std::to_string(::geteuid()));
  }
  if (!private_folder(base)) return std::nullopt;
  return base;
}

std::vector<std::string> url_arguments(int argc, char** argv) {
  std::vector<std::string> out;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    for (std::string_view prefix : kPrefixes) {
      if (arg.starts_with(prefix)) {
        out.emplace_back(arg);
        break;
      }
    }
  }
  return out;
}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

Claim claim_or_handoff(const std::vector<std::string>& urls) {
  Claim claim;
  auto dir = runtime_dir();
  if (!dir) return claim;
  const std::string sock = socket_path_in(*dir);
  const fs::path lock_path = *dir / "instance.lock";
  // The instance may be starting up (locked, not yet listening): keep trying
  // either way for a few seconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (true) {
    if (int fd = connect_to(sock); fd >= 0) {
      const pid_t pid = peer_pid(fd);
      dlog::log("single-instance: handoff to pid=" + std::to_string(pid));
      const bool ok = hand_off(fd, urls);
      ::close(fd);
      if (ok) {
        claim.handed_off = true;
        return claim;
      }
    }
    int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock_fd >= 0 && ::flock(lock_fd, LOCK_EX | LOCK_NB) == 0) {
      claim.lock = std::make_unique<InstanceLock>(lock_fd);
      return claim;
    }
    const bool held_by_another = lock_fd >= 0;
    if (lock_fd >= 0) ::close(lock_fd);
    if (std::chrono::steady_clock::now() > deadline) {
      claim.unanswered = held_by_another;
      return claim;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

Server::Server(Receivers receivers, QObject* parent) : QObject(parent), receivers_(std::move(receivers)) {
  auto dir = runtime_dir();
  if (!dir) return;
  const QString path = QString::fromStdString(socket_path_in(*dir));
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  // Only the holder of the instance lock gets here, so a socket file that is
  // still there belongs to an instance that died.
  QLocalServer::removeServer(path);
  if (!server_->listen(path)) {
    dlog::log("single-instance: listen failed: " + server_->errorString().toStdString());
    return;
  }
  connect(server_, &QLocalServer::newConnection, this, &Server::accept);
}

Server::~Server() = default;

bool Server::listening() const { return server_ && server_->isListening(); }

std::string Server::path() const { return server_ ? server_->fullServerName().toStdString() : std::string(); }

void Server::accept() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    socket->setProperty("pending", QByteArray());
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] { read(socket); });
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    read(socket);
  }
}

void Server::read(QLocalSocket* socket) {
  QByteArray pending = socket->property("pending").toByteArray() + socket->readAll();
  qsizetype end;
  while ((end = pending.indexOf(kEnd)) >= 0) {
    const QByteArray message = pending.left(end);
    pending.remove(0, end + 1);
    if (message.startsWith('U')) {
      if (receivers_.open_url) receivers_.open_url(message.mid(1).toStdString());
    } else if (message == "F") {
      if (receivers_.bring_to_front) receivers_.bring_to_front();
      socket->write("K", 1);
      socket->flush();
    }
  }
  socket->setProperty("pending", pending);
}

}  // namespace orvel_ui::single_instance
