#include "ui/shell/instance_wire.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace orvel_ui::single_instance {

namespace fs = std::filesystem;

namespace {

constexpr char kEnd = '\0';

enum class Mode { Repair, Strict };

// A folder for us alone: made 0700, or an existing folder (not a link) that
// we own. With Repair, one of ours that others may enter is closed again
// (under the runtime folder, which only we can write); with Strict it is
// refused (in /tmp anybody may have put things in it meanwhile).
bool private_folder(const fs::path& dir, Mode mode) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
  if ((st.st_mode & 077) == 0) return true;
  return mode == Mode::Repair && ::chmod(dir.c_str(), 0700) == 0;
}

fs::path cache_home() {
  if (const char* v = std::getenv("XDG_CACHE_HOME"); v && v[0] == '/') return v;
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return fs::path(home) / ".cache";
  if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/')
    return fs::path(pw->pw_dir) / ".cache";
  return {};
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

constexpr std::string_view kPrefixes[] = {"glimara:", "pelmora:", "orvel:", "file:"};

}  // namespace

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

LinkOrigin link_origin(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (argv[i] == kOutsideLinkArgument) return LinkOrigin::Outside;
  return LinkOrigin::App;
}

std::optional<fs::path> runtime_dir() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  struct stat st {};
  if (runtime && runtime[0] == '/' && ::stat(runtime, &st) == 0 && S_ISDIR(st.st_mode)) {
    fs::path dir = fs::path(runtime) / "Glimara";
    if (private_folder(dir, Mode::Repair)) return dir;
    return std::nullopt;
  }
  const char* tmpdir = std::getenv("TMPDIR");
  const fs::path temp = tmpdir && tmpdir[0] == '/' ? fs::path(tmpdir) : fs::path("/tmp");
  const fs::path tmp = temp / ("glimara-" + std::to_string(::geteuid()));
  if (private_folder(tmp, Mode::Strict)) return tmp;
  // The fixed name is taken (or open to others): a folder under our own cache
  // folder, which nobody else can make first.
  const fs::path cache = cache_home();
  if (cache.empty()) return std::nullopt;
  std::error_code ec;
  fs::create_directories(cache, ec);
  const fs::path ours = cache / "Glimara";
  if (::mkdir(ours.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  fs::path dir = ours / "run";
  if (private_folder(dir, Mode::Strict)) return dir;
  return std::nullopt;
}

namespace {

// The address as the kernel takes it, with its length; none when it does
// not fit.
std::optional<std::pair<sockaddr_un, socklen_t>> socket_address(std::string_view address) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (is_abstract(address)) {
    if (address.size() > sizeof addr.sun_path) return std::nullopt;
    std::memcpy(addr.sun_path, address.data(), address.size());
    return std::pair{addr, static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address.size())};
  }
  if (address.empty() || address.size() >= sizeof addr.sun_path) return std::nullopt;
  std::memcpy(addr.sun_path, address.data(), address.size());
  return std::pair{addr, static_cast<socklen_t>(sizeof addr)};
}

// FNV-1a: stable across builds and runs, which std::hash is not promised to be.
uint64_t fnv1a(std::string_view bytes) {
  uint64_t h = 14695981039346656037ull;
  for (const unsigned char c : bytes) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

}  // namespace

std::string socket_path_in(const fs::path& dir) {
  // One folder, however it is spelled (a link on the way, a "..", a doubled
  // slash): every start must reach the same address for it, also one that
  // asks before the folder itself is made.
  std::error_code ec;
  const fs::path real = fs::weakly_canonical(dir, ec);
  const fs::path& folder = ec || real.empty() ? dir : real;
  std::string path = (folder / kBundleId).string();
  if (socket_address(path)) return path;
  char hash[17];
  std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(fnv1a(folder.string())));
  return std::string(1, '\0') + "glimara-" + std::to_string(::geteuid()) + "-" + hash;
}

bool is_abstract(std::string_view address) { return !address.empty() && address[0] == '\0'; }

bool peer_allowed(uid_t peer, uid_t self) { return peer == self; }

int connect_to(const std::string& address) {
  const auto addr = socket_address(address);
  if (!addr) return -1;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr->first), addr->second) != 0 ||
      !peer_allowed(peer_uid(fd), ::geteuid())) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int listen_on(const std::string& address) {
  const auto addr = socket_address(address);
  if (!addr) {
    errno = ENAMETOOLONG;
    return -1;
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  // The folder is ours alone, so the socket in it is too: the process-wide
  // umask, which other threads may be creating files under, stays as it is.
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr->first), addr->second) == 0;
  if (!bound || ::listen(fd, SOMAXCONN) != 0) {
    const int e = errno;
    ::close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

fs::path unreachable_note_in(const fs::path& dir) { return dir / "instance.unreachable"; }

std::optional<std::string> link_too_long(const std::vector<std::string>& urls) {
  for (const auto& url : urls) {
    if (url.size() <= kMaxLink) continue;
    const size_t colon = url.find(':');
    const std::string scheme = url.substr(0, colon == std::string::npos ? 0 : colon + 1);
    return "glimara: the " + scheme + " link of " + std::to_string(url.size()) +
           " bytes was not opened: a link may be at most " + std::to_string(kMaxLink) + " bytes long";
  }
  return std::nullopt;
}

Answer hand_off(int fd, const std::vector<std::string>& urls, LinkOrigin origin) {
  std::string message;
  for (const auto& url : urls) {
    message += origin == LinkOrigin::Outside ? 'L' : 'U';
    message += url;
    message += kEnd;
  }
  message += 'F';
  message += kEnd;
  // An instance that refuses the message may hang up before all of it is
  // written; its answer byte is read all the same.
  const bool sent = write_all(fd, message);
  pollfd p{fd, POLLIN, 0};
  int ready;
  while ((ready = ::poll(&p, 1, sent ? 10'000 : 1'000)) < 0 && errno == EINTR) {
  }
  if (ready == 0 && sent) return Answer::Unanswered;
  if (ready <= 0) return Answer::None;
  char answer = 0;
  if (::recv(fd, &answer, 1, 0) != 1) return Answer::None;
  if (answer == 'E') return Answer::Refused;
  return sent && answer == 'K' ? Answer::Taken : Answer::None;
}

uid_t peer_uid(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return static_cast<uid_t>(-1);
  return cred.uid;
}

pid_t peer_pid(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return 0;
  return cred.pid;
}

Reach try_hand_off(const std::vector<std::string>& urls, LinkOrigin origin) {
  const auto dir = runtime_dir();
  if (!dir) return Reach::NoInstance;
  if (const int fd = connect_to(socket_path_in(*dir)); fd >= 0) {
    const Answer answer = hand_off(fd, urls, origin);
    ::close(fd);
    if (answer == Answer::Taken) return Reach::HandedOff;
    if (answer == Answer::Refused) return Reach::Refused;
    if (answer == Answer::Unanswered) return Reach::Unanswered;
  }
  const int lock = ::open((*dir / "instance.lock").c_str(), O_RDWR | O_CLOEXEC);
  if (lock < 0) return Reach::NoInstance;
  const bool held = ::flock(lock, LOCK_EX | LOCK_NB) != 0;
  ::close(lock);
  return held ? Reach::Busy : Reach::NoInstance;
}

bool MessageReader::feed(std::string_view bytes, const std::function<void(Message)>& out) {
  if (failed_) return false;
  while (!bytes.empty()) {
    const size_t end = bytes.find(kEnd);
    const std::string_view part = bytes.substr(0, end);
    if (buffer_.size() + part.size() > kMaxMessage) {
      failed_ = true;
      buffer_.clear();
      buffer_.shrink_to_fit();
      return false;
    }
    buffer_.append(part);
    if (end == std::string_view::npos) return true;
    bytes.remove_prefix(end + 1);
    Message m;
    if (!buffer_.empty() && (buffer_[0] == 'U' || buffer_[0] == 'L')) {
      m.kind = Message::Kind::Url;
      m.origin = buffer_[0] == 'L' ? LinkOrigin::Outside : LinkOrigin::App;
      m.url = buffer_.substr(1);
    } else if (buffer_ == "F") {
      m.kind = Message::Kind::Front;
    }
    buffer_.clear();
    out(std::move(m));
  }
  return true;
}

}  // namespace orvel_ui::single_instance
