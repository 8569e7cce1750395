// The single-instance protocol without a display: the message framing (the
// fuzz entry's checks included), the private folder when there is no
// runtime folder, and the instance's server against hostile peers: too
// many connections, a message that never ends, no descriptor left.
#include "ui/shell/instance_wire.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QEventLoop>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "other_user.hpp"
#include "support/offscreen_gui.hpp"
#include "support/sandbox.hpp"
#include "ui/shell/single_instance.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

namespace fs = std::filesystem;
namespace si = orvel_ui::single_instance;
using namespace std::chrono_literals;

// Everything `reader` hands out for `bytes` fed in pieces of `piece` bytes,
// as "U:url" / "L:url" (from outside) / "F" / "?" lines; the last entry says whether the peer stays.
std::vector<std::string> framed(std::string_view bytes, size_t piece) {
  si::MessageReader reader;
  std::vector<std::string> out;
  bool ok = true;
  for (size_t at = 0; at < bytes.size() && ok; at += piece) {
    ok = reader.feed(bytes.substr(at, piece), [&](si::Message m) {
      switch (m.kind) {
        case si::Message::Kind::Url:
          out.push_back((m.origin == si::LinkOrigin::Outside ? "L:" : "U:") + m.url);
          break;
        case si::Message::Kind::Front:
          out.push_back("F");
          break;
        case si::Message::Kind::Unknown:
          out.push_back("?");
          break;
      }
    });
  }
  out.push_back(ok ? "alive" : "dropped");
  return out;
}

using namespace std::string_literals;

TEST(InstanceFraming, MessagesComeOutWholeHoweverThePeerSplitsItsWrites) {
  struct Case {
    std::string bytes;
    std::vector<std::string> expected;
  };
  const std::string at_cap(si::kMaxMessage - 1, 'a');
  const Case cases[] = {
      {"Uglimara://one\0Uorvel:two\0F\0"s, {"U:glimara://one", "U:orvel:two", "F", "alive"}},
      {"U\0F\0"s, {"U:", "F", "alive"}},
      // The link handler's links keep their mark, one by one.
      {"Lglimara://capture-fullscreen\0Uglimara://two\0F\0"s,
       {"L:glimara://capture-fullscreen", "U:glimara://two", "F", "alive"}},
      // Unknown kinds and an empty message are skipped, the stream goes on.
      {"X\0\0FF\0F\0"s, {"?", "?", "?", "F", "alive"}},
      // An unfinished message waits for its end.
      {"Uglimara://half"s, {"alive"}},
      // The longest message there may be, and one byte more.
      {"U" + at_cap + "\0F\0"s, {"U:" + at_cap, "F", "alive"}},
      {"U" + at_cap + "b\0F\0"s, {"dropped"}},
  };
  for (const Case& c : cases) {
    for (size_t piece : {size_t(1), size_t(3), size_t(4096), c.bytes.size()}) {
      EXPECT_EQ(framed(c.bytes, piece), c.expected)
          << "piece " << piece << ", " << c.bytes.size() << " bytes";
    }
  }
}

TEST(InstanceFraming, AReaderPastTheCapStaysDroppedAndHoldsNothing) {
  si::MessageReader reader;
  int messages = 0;
  const std::string chunk(16 * 1024, 'x');
  bool ok = true;
  // 100 MiB without a terminator, as a hostile peer sends it: refused at the
  // cap, the buffer let go.
  for (int i = 0; i < 6400 && ok; ++i) ok = reader.feed(chunk, [&](si::Message) { ++messages; });
  EXPECT_FALSE(ok);
  EXPECT_EQ(reader.pending(), 0u);
  EXPECT_FALSE(reader.feed("\0F\0"s, [&](si::Message) { ++messages; }));
  EXPECT_EQ(messages, 0);
}

TEST(InstanceFraming, FuzzEntryHoldsOnItsSeeds) {
  // The committed seeds the fuzzer starts from, and a few odd splits.
  const std::string seeds[] = {
      "\x00Uglimara://a\0F\0"s,
      "\x07"
      "F\0F\0F\0U\0"s,
      "\xff" + std::string(70 * 1024, 'U'),
      "\x00" + std::string(si::kMaxMessage, '\0'),
      "\x10U" + std::string(si::kMaxMessage - 1, 'q') + "\0U" + std::string(si::kMaxMessage, 'r'),
  };
  for (const auto& s : seeds) {
    EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(s.data()), s.size()), 0);
  }
}

// Without a runtime folder, the fixed name in the temp folder is used only
// when it is a folder of ours closed to others; otherwise the cache folder
// gives a private one.
TEST(InstanceFolder, AFixedTempNameTakenByAnotherIsNotUsed) {
  test_support::EnvGuard env{"XDG_RUNTIME_DIR", "TMPDIR", "XDG_CACHE_HOME"};
  test_support::TempDir dir("instance-folder");
  test_support::set_env("XDG_RUNTIME_DIR", std::nullopt);
  test_support::set_env("TMPDIR", dir.path().string());
  test_support::set_env("XDG_CACHE_HOME", (dir.path() / "cache").string());
  const fs::path fixed = dir.path() / ("glimara-" + std::to_string(::geteuid()));
  const fs::path fallback = dir.path() / "cache" / "Glimara" / "run";

  // Free: made 0700 and used.
  EXPECT_EQ(si::runtime_dir(), fixed);
  EXPECT_EQ(test_support::mode_of(fixed), "700");

  // Open to others (made first by someone else, or left open): refused
  // without being touched.
  fs::permissions(fixed, fs::perms::all);
  EXPECT_EQ(si::runtime_dir(), fallback);
  EXPECT_EQ(test_support::mode_of(fixed), "777");
  EXPECT_EQ(test_support::mode_of(fallback), "700");

  // A link to a folder elsewhere: refused as well.
  fs::remove(fixed);
  fs::create_directory(dir.path() / "elsewhere");
  fs::permissions(dir.path() / "elsewhere", fs::perms::owner_all);
  fs::create_directory_symlink(dir.path() / "elsewhere", fixed);
  EXPECT_EQ(si::runtime_dir(), fallback);
}

// The socket's address: the path in the folder while it fits a socket
// address, else a short name of this user's in the abstract namespace.
TEST(InstanceAddress, AFolderTooDeepForASocketPathGetsAShortAddressOfItsOwn) {
  const std::string uid = std::to_string(::geteuid());
  // "/" + "quarn.harvoke.app" adds 18 characters; 107 is the longest path.
  struct Case {
    size_t folder_length;
    bool abstract;
  } cases[] = {{22, false}, {89, false}, {90, true}, {150, true}, {600, true}};
  std::vector<std::string> abstract_names;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder_length);
    const fs::path dir = "/" + std::string(c.folder_length - 1, 'r');
    const std::string address = si::socket_path_in(dir);
    EXPECT_EQ(si::is_abstract(address), c.abstract);
    if (!c.abstract) {
      EXPECT_EQ(address, (dir / si::kBundleId).string());
      continue;
    }
    EXPECT_LE(address.size(), 40u);
    EXPECT_EQ(address.substr(1, 9 + uid.size()), "glimara-" + uid + "-");
    EXPECT_EQ(si::socket_path_in(dir), address) << "the front finds the instance where it listens";
    abstract_names.push_back(address);
  }
  // Every folder has its own: two sessions' instances do not meet.
  std::sort(abstract_names.begin(), abstract_names.end());
  EXPECT_EQ(std::adjacent_find(abstract_names.begin(), abstract_names.end()), abstract_names.end());
}

TEST(InstanceAddress, OnlyPeersOfTheSameUserAreTalkedTo) {
  const uid_t self = 1000;
  struct Case {
    uid_t peer;
    bool allowed;
  } cases[] = {{1000, true}, {1001, false}, {0, false}, {static_cast<uid_t>(-1), false}};
  for (const Case& c : cases) EXPECT_EQ(si::peer_allowed(c.peer, self), c.allowed) << c.peer;
}

// Runs the event loop until `done` holds (or a minute passed).
bool pump_until(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// The instance's server in this process, reached by plain sockets.
class InstanceServer : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::OffscreenGui::ensure();
    test_support::set_env("XDG_RUNTIME_DIR", dir_.path().string());
    fs::permissions(dir_.path(), fs::perms::owner_all);
    server_ = std::make_unique<si::Server>(si::Receivers{
        .open_url =
            [this](const std::string& url, si::LinkOrigin origin) {
              urls_.push_back(url);
              origins_.push_back(origin);
            },
        .bring_to_front = [this] { ++fronts_; },
        .unreachable = {},
    });
    ASSERT_TRUE(server_->listening());
  }
  void TearDown() override { server_.reset(); }

  // A whole hand-off from another thread, as a second process makes it.
  bool hand_off(const std::vector<std::string>& urls, si::LinkOrigin origin = si::LinkOrigin::App) {
    return answer_to(urls, origin) == si::Answer::Taken;
  }
  std::optional<si::Answer> answer_to(const std::vector<std::string>& urls,
                                      si::LinkOrigin origin = si::LinkOrigin::App) {
    std::atomic<int> result{-1};
    std::thread client([&] {
      const int fd = si::connect_to(server_->path());
      result = fd >= 0 ? static_cast<int>(si::hand_off(fd, urls, origin)) : 100;
      if (fd >= 0) ::close(fd);
    });
    const bool finished = pump_until([&] { return result.load() >= 0; });
    client.join();
    if (!finished || result == 100) return std::nullopt;
    return static_cast<si::Answer>(result.load());
  }
  // True once the server closed its end of `fd`.
  static bool closed_by_server(int fd) {
    char c;
    return ::recv(fd, &c, 1, MSG_DONTWAIT) == 0;
  }

  test_support::EnvGuard env_{"XDG_RUNTIME_DIR"};
  test_support::TempDir dir_{"instance-server"};
  std::unique_ptr<si::Server> server_;
  std::vector<std::string> urls_;
  std::vector<si::LinkOrigin> origins_;
  int fronts_ = 0;
};

TEST_F(InstanceServer, LinksComeInOrderAndTheFrontRequestIsAnswered) {
  ASSERT_TRUE(hand_off({"glimara://one", "orvel:two"}));
  EXPECT_EQ(urls_, (std::vector<std::string>{"glimara://one", "orvel:two"}));
  EXPECT_EQ(fronts_, 1);
  // The link handler's links arrive marked as from outside, the others not.
  ASSERT_TRUE(hand_off({"glimara://three"}, si::LinkOrigin::Outside));
  EXPECT_EQ(urls_.back(), "glimara://three");
  EXPECT_EQ(origins_,
            (std::vector<si::LinkOrigin>{si::LinkOrigin::App, si::LinkOrigin::App, si::LinkOrigin::Outside}));
}

TEST(LinkOrigin, OnlyTheHandlersMarkMakesLinksOutsideOnes) {
  struct Row {
    std::vector<std::string> args;
    si::LinkOrigin want;
  };
  const std::vector<Row> rows = {
      {{"glimara", "glimara://capture-fullscreen"}, si::LinkOrigin::App},
      {{"glimara", "--link", "glimara://capture-fullscreen"}, si::LinkOrigin::Outside},
      // A link that names the mark is only a link; the mark is an argument.
      {{"glimara", "glimara://capture-fullscreen?--link"}, si::LinkOrigin::App},
      // What follows the mark cannot take it back.
      {{"glimara", "--link", "glimara://a", "glimara://b"}, si::LinkOrigin::Outside},
      {{"--link"}, si::LinkOrigin::App},  // the program's own name
      {{"glimara", "--link"}, si::LinkOrigin::Outside},
  };
  for (const Row& row : rows) {
    std::vector<char*> argv;
    for (const auto& a : row.args) argv.push_back(const_cast<char*>(a.c_str()));
    EXPECT_EQ(si::link_origin(static_cast<int>(argv.size()), argv.data()), row.want) << row.args.back();
  }
}

TEST_F(InstanceServer, AMessageThatNeverEndsDropsItsPeerAndNothingElse) {
  const int fd = si::connect_to(server_->path());
  ASSERT_GE(fd, 0);
  const std::string chunk = "U" + std::string(8 * 1024, 'x');
  size_t sent = 0;
  // Keep writing until the server hangs up: it must do so past the cap,
  // long before the 100 MiB a peer could send.
  while (sent < 100u * 1024 * 1024) {
    const ssize_t n = ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) sent += size_t(n);
    if (n < 0 && errno != EAGAIN) break;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  EXPECT_LT(sent, 4u * 1024 * 1024);
  EXPECT_TRUE(pump_until([&] { return server_->peers() == 0; }));
  // It said why before hanging up.
  char said = 0;
  EXPECT_EQ(::recv(fd, &said, 1, MSG_DONTWAIT), 1);
  EXPECT_EQ(said, 'E');
  ::close(fd);
  EXPECT_TRUE(urls_.empty());
  // Others still get through, a link at the longest a message may be too.
  const std::string longest = "glimara://" + std::string(si::kMaxMessage - 11, 'a');
  ASSERT_TRUE(hand_off({longest}));
  ASSERT_EQ(urls_.size(), 1u);
  EXPECT_EQ(urls_[0], longest);
}

TEST_F(InstanceServer, ALinkPastTheCapIsRefusedWithAnAnswerAndNothingOfItArrives) {
  const std::string longest = "glimara://" + std::string(si::kMaxLink - 10, 'a');
  const std::string one_more = longest + "a";
  EXPECT_EQ(si::link_too_long({"glimara://x", longest}), std::nullopt);
  const auto refusal = si::link_too_long({"glimara://x", one_more});
  ASSERT_TRUE(refusal.has_value());
  EXPECT_EQ(*refusal, "glimara: the glimara: link of " + std::to_string(si::kMaxMessage) +
                          " bytes was not opened: a link may be at most " + std::to_string(si::kMaxLink) +
                          " bytes long");
  for (const size_t extra : {size_t(1), size_t(200'000)}) {
    SCOPED_TRACE(extra);
    EXPECT_EQ(answer_to({"glimara://before", longest + std::string(extra, 'b')}), si::Answer::Refused);
    EXPECT_TRUE(pump_until([&] { return server_->peers() == 0; }));
    // The link before it was whole and arrives; the front request after it never came.
    EXPECT_EQ(urls_, std::vector<std::string>{"glimara://before"});
    EXPECT_EQ(fronts_, 0);
    urls_.clear();
  }
  EXPECT_EQ(answer_to({longest}), si::Answer::Taken);
}

TEST_F(InstanceServer, ConnectionsPastTheCapDropTheOldest) {
  std::vector<int> fds;
  for (size_t i = 0; i < si::kMaxPeers + 5; ++i) {
    fds.push_back(si::connect_to(server_->path()));
    ASSERT_GE(fds.back(), 0);
  }
  ASSERT_TRUE(pump_until([&] { return closed_by_server(fds[4]); }));
  EXPECT_EQ(server_->peers(), si::kMaxPeers);
  for (size_t i = 0; i < 5; ++i) EXPECT_TRUE(closed_by_server(fds[i])) << i;
  EXPECT_FALSE(closed_by_server(fds[5]));
  EXPECT_TRUE(hand_off({"glimara://after-many"}));
  for (int fd : fds) ::close(fd);
}

// With every descriptor in use, accepting fails; the server keeps its socket
// and takes the next link once descriptors are free again.
TEST_F(InstanceServer, AcceptingWithNoDescriptorLeftIsTriedAgain) {
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  size_t open_now = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++open_now;
  rlimit tight = old;
  tight.rlim_cur = open_now + 16;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  std::vector<int> fds;
  // Connections queue up without the event loop: the last descriptor goes
  // to a client, and the server's accept then finds none.
  while (true) {
    const int fd = si::connect_to(server_->path());
    if (fd < 0) break;
    fds.push_back(fd);
  }
  EXPECT_GE(fds.size(), 5u);
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  for (int fd : fds) ::close(fd);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);
  if (!si::is_abstract(server_->path())) {
    EXPECT_TRUE(fs::exists(fs::symlink_status(server_->path()))) << "the socket stays";
  }
  EXPECT_TRUE(hand_off({"glimara://after-exhaustion"}));
  EXPECT_EQ(urls_, std::vector<std::string>{"glimara://after-exhaustion"});
}

// The instance is busy past the answer's wait (its UI thread is held here
// until the second process gives up): the links were written whole, so they
// are not sent again; the instance runs each once when it gets to them.
TEST_F(InstanceServer, ABusyInstanceGetsEachLinkOnce) {
  // The instance holds its lock, as a running one does.
  const int lock = ::open((*si::runtime_dir() / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
  si::Claim claim;
  std::thread second([&] { claim = si::claim_or_handoff({"glimara://once"}); });
  second.join();  // the UI thread is busy all along
  ::close(lock);
  EXPECT_FALSE(claim.lock);
  EXPECT_FALSE(claim.handed_off);
  EXPECT_TRUE(claim.unanswered);
  EXPECT_TRUE(claim.delivered);
  // A later link comes after every copy the busy time left queued.
  ASSERT_TRUE(hand_off({"glimara://marker"}));
  EXPECT_EQ(urls_, (std::vector<std::string>{"glimara://once", "glimara://marker"}));
  EXPECT_EQ(fronts_, 2);
}

// A runtime folder too deep for a socket path, as on CI runners and in
// containers: a second start still hands its links over.
class DeepInstanceServer : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::OffscreenGui::ensure();
    test_support::set_env("XDG_RUNTIME_DIR", test_support::deep_folder(dir_.path(), 150).string());
    server_ = std::make_unique<si::Server>(si::Receivers{
        .open_url = [this](const std::string& url, si::LinkOrigin) { urls_.push_back(url); },
        .bring_to_front = [this] { ++fronts_; },
        .unreachable = [this](const std::string& reason) { unreachable_.push_back(reason); },
    });
    ASSERT_TRUE(server_->listening());
    ASSERT_TRUE(si::is_abstract(server_->path()));
  }

  // Runs `work` in a child process as another user; its exit status, or
  // none when it did not end within a minute.
  std::optional<int> as_other_user(const std::function<int()>& work) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (::setgid(test_support::kOtherUser) != 0 || ::setuid(test_support::kOtherUser) != 0) ::_exit(90);
      ::_exit(work());
    }
    int status = 0;
    const bool ended = pump_until([&] { return ::waitpid(pid, &status, WNOHANG) == pid; });
    if (!ended) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return std::nullopt;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
  }

  test_support::EnvGuard env_{"XDG_RUNTIME_DIR"};
  test_support::TempDir dir_{"instance-deep"};
  std::unique_ptr<si::Server> server_;
  std::vector<std::string> urls_;
  std::vector<std::string> unreachable_;
  int fronts_ = 0;
};

TEST_F(DeepInstanceServer, ASecondStartHandsItsLinksOver) {
  std::atomic<int> done{0};
  si::Claim claim;
  si::Reach reach = si::Reach::NoInstance;
  std::thread second([&] {
    claim = si::claim_or_handoff({"glimara://deep-one"});
    reach = si::try_hand_off({"glimara://deep-two"});
    done = 1;
  });
  EXPECT_TRUE(pump_until([&] { return done.load() == 1; }));
  second.join();
  EXPECT_TRUE(claim.handed_off);
  EXPECT_FALSE(claim.lock);
  EXPECT_EQ(reach, si::Reach::HandedOff);
  EXPECT_EQ(urls_, (std::vector<std::string>{"glimara://deep-one", "glimara://deep-two"}));
  EXPECT_EQ(fronts_, 2);
  EXPECT_TRUE(unreachable_.empty());
}

// A second start that reaches the runtime folder by another spelling (a
// link to it, short or itself deep) finds the instance all the same.
TEST_F(DeepInstanceServer, ASecondStartThroughALinkToTheFolderFindsTheInstance) {
  const fs::path real = test_support::deep_folder(dir_.path(), 150);
  struct Case {
    const char* name;
    fs::path link;
  } const cases[] = {
      {"a short link", dir_.path() / "rt"},
      // Inside its own deep folder, so it stays apart from the short one
      // however deep the test's own folder already is.
      {"a deep link", test_support::deep_folder(dir_.path() / "other", 150) / "rt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(c.link.parent_path());
    fs::create_symlink(real, c.link);
    test_support::set_env("XDG_RUNTIME_DIR", c.link.string());
    EXPECT_EQ(si::socket_path_in(c.link / "Glimara"), server_->path());
    std::atomic<int> done{0};
    si::Claim claim;
    std::thread second([&] {
      claim = si::claim_or_handoff({std::string("glimara://through-") + c.name});
      done = 1;
    });
    EXPECT_TRUE(pump_until([&] { return done.load() == 1; }));
    second.join();
    EXPECT_TRUE(claim.handed_off);
    EXPECT_FALSE(claim.lock);
  }
  EXPECT_EQ(urls_,
            (std::vector<std::string>{"glimara://through-a short link", "glimara://through-a deep link"}));
}

// The socket is bound without touching the umask: files that other threads
// create meanwhile keep the modes their umask gives.
TEST(InstanceAddress, ListeningLeavesTheUmaskAlone) {
  test_support::TempDir dir("instance-umask", test_support::TempDir::For::Sockets);
  const mode_t before = ::umask(022);
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::thread maker([&] {
    for (int i = 0; !stop; ++i) {
      const fs::path file = dir.path() / ("f" + std::to_string(i % 64));
      const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      struct stat st {};
      if (fd >= 0 && ::fstat(fd, &st) == 0 && (st.st_mode & 0777) != 0644) ++wrong;
      if (fd >= 0) ::close(fd);
      ::unlink(file.c_str());
    }
  });
  for (int i = 0; i < 3000 && wrong == 0; ++i) {
    const int fd = si::listen_on((dir.path() / "s").string());
    ASSERT_GE(fd, 0) << std::strerror(errno);
    ::close(fd);
    ::unlink((dir.path() / "s").c_str());
  }
  stop = true;
  maker.join();
  EXPECT_EQ(::umask(before), 022u);
  EXPECT_EQ(wrong.load(), 0) << "a file made while the socket was bound got another mode";
}

// Anybody on the machine can reach an abstract address: a peer of another
// user gets no link in, and a listener of another user gets none out.
TEST_F(DeepInstanceServer, PeersOfAnotherUserAreRefusedBothWays) {
  if (::geteuid() != 0) GTEST_SKIP() << "becoming another user needs root";
  const std::string address = server_->path();
  // In: another user connects and sends a link and the front request.
  const auto in = as_other_user([&] {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, address.data(), address.size());
    const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address.size());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) return 10;
    const std::string message = std::string("Uglimara://intruder") + '\0' + "F" + '\0';
    (void)::send(fd, message.data(), message.size(), MSG_NOSIGNAL);
    char answer = 0;
    // The instance hangs up without an answer.
    return ::recv(fd, &answer, 1, 0) <= 0 ? 0 : 11;
  });
  EXPECT_EQ(in, 0);
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_TRUE(urls_.empty());
  EXPECT_EQ(fronts_, 0);

  // Out: another user listens where a front would look; the front does not
  // talk to it.
  const std::string squatted = std::string(1, '\0') + "glimara-test-squat-" + std::to_string(::getpid());
  const pid_t squatter = test_support::listen_as_other_user(squatted);
  ASSERT_GT(squatter, 0);
  EXPECT_EQ(si::connect_to(squatted), -1);
  test_support::end_process(squatter);
  // The instance still takes its own user's links.
  std::atomic<int> done{0};
  std::thread second([&] { done = si::try_hand_off({"glimara://after"}) == si::Reach::HandedOff ? 1 : 2; });
  EXPECT_TRUE(pump_until([&] { return done.load() != 0; }));
  second.join();
  EXPECT_EQ(done.load(), 1);
  EXPECT_EQ(urls_, std::vector<std::string>{"glimara://after"});
}

// Another user took the address first: the instance cannot listen. It says
// so once, a second start prints why instead of waiting the whole time, and
// links get through again once the address is free.
TEST_F(DeepInstanceServer, AnInstanceThatCannotListenSaysWhyOnceAndListensWhenItCan) {
  if (::geteuid() != 0) GTEST_SKIP() << "becoming another user needs root";
  const std::string address = server_->path();
  server_.reset();
  const pid_t squatter = test_support::listen_as_other_user(address);
  ASSERT_GT(squatter, 0);
  server_ = std::make_unique<si::Server>(si::Receivers{
      .open_url = [this](const std::string& url, si::LinkOrigin) { urls_.push_back(url); },
      .bring_to_front = [this] { ++fronts_; },
      .unreachable = [this](const std::string& reason) { unreachable_.push_back(reason); },
  });
  EXPECT_FALSE(server_->listening());
  // The instance holds its lock, as a running one does.
  const fs::path dir = *si::runtime_dir();
  const int lock = ::open((dir / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
  std::atomic<int> done{0};
  si::Claim claim;
  std::thread second([&] {
    claim = si::claim_or_handoff({"glimara://lost"});
    done = 1;
  });
  EXPECT_TRUE(pump_until([&] { return done.load() == 1; }));
  second.join();
  EXPECT_TRUE(claim.unanswered);
  EXPECT_FALSE(claim.delivered);
  EXPECT_EQ(claim.unreachable, std::strerror(EADDRINUSE));
  // Told once, however often it tried again meanwhile.
  EXPECT_EQ(unreachable_, std::vector<std::string>{std::strerror(EADDRINUSE)});

  test_support::end_process(squatter);
  ASSERT_TRUE(pump_until([&] { return server_->listening(); }));
  EXPECT_FALSE(fs::exists(si::unreachable_note_in(dir))) << "nothing stale for a later start to print";
  done = 0;
  std::thread third([&] { done = si::try_hand_off({"glimara://found"}) == si::Reach::HandedOff ? 1 : 2; });
  EXPECT_TRUE(pump_until([&] { return done.load() != 0; }));
  third.join();
  ::close(lock);
  EXPECT_EQ(done.load(), 1);
  EXPECT_EQ(urls_, std::vector<std::string>{"glimara://found"});
  EXPECT_EQ(unreachable_.size(), 1u);
}

}  // namespace
