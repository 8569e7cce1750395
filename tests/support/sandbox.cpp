#include "support/sandbox.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

extern char** environ;

namespace test_support {

namespace fs = std::filesystem;

void set_env(const char* name, const std::optional<std::string>& value) {
  if (value) {
    setenv(name, value->c_str(), 1);
  } else {
    unsetenv(name);
  }
}

EnvGuard::EnvGuard(std::initializer_list<const char*> names) {
  for (const char* name : names) save(name);
}

EnvGuard::~EnvGuard() {
  for (const auto& [name, value] : saved_) set_env(name.c_str(), value);
}

void EnvGuard::save(const char* name) {
  const char* value = getenv(name);
  saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
}

SharedScratch::SharedScratch(const std::string& tag) {
  var_ = "GLIMARA_";
  for (char c : tag) var_ += c == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  var_ += "_TEST_SCRATCH";
  if (const char* inherited = getenv(var_.c_str())) {
    path_ = inherited;
    return;
  }
  std::string pattern = (fs::temp_directory_path() / ("glimara-" + tag + "-test-XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
  owner_ = true;
  setenv(var_.c_str(), pattern.c_str(), 1);
}

SharedScratch::~SharedScratch() {
  if (!owner_) return;
  std::error_code ec;
  // A test may have taken the owner's rights away to provoke a failure.
  fs::permissions(path_, fs::perms::owner_all, ec);
  fs::remove_all(path_, ec);
  unsetenv(var_.c_str());
}

TempDir::TempDir(const std::string& tag, For use) {
  std::string pattern = use == For::Sockets
                            ? "/tmp/glimara-" + tag + "-XXXXXX"
                            : (fs::temp_directory_path() / ("glimara-" + tag + "-XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::vector<std::string> TempDir::names() const {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(path_)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

void run_child(const std::function<void()>& checks) {
  checks();
  const ::testing::TestResult* result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
  for (int i = 0; i < result->total_part_count(); ++i) {
    const ::testing::TestPartResult& part = result->GetTestPartResult(i);
    if (part.failed()) {
      std::fprintf(stderr, "%s:%d: %s\n", part.file_name() ? part.file_name() : "?", part.line_number(),
                   part.message());
    }
  }
  std::fflush(nullptr);
  _exit(result->Failed() ? 1 : 0);
}

namespace {

std::string octal_mode(int status, const struct stat& st) {
  if (status != 0) return "none";
  char text[8];
  std::snprintf(text, sizeof text, "%o", st.st_mode & 07777);
  return text;
}

}  // namespace

fs::path deep_folder(const fs::path& base, size_t length) {
  fs::path dir = base;
  // Segments of at most 40 characters, the last one padded to the length.
  while (dir.string().size() + 1 < length) {
    const size_t left = length - dir.string().size() - 1;
    dir /= std::string(std::min<size_t>(left, 40), 'd');
  }
  fs::create_directories(dir);
  for (fs::path p = dir; p != base && p.has_parent_path(); p = p.parent_path())
    fs::permissions(p, fs::perms::owner_all);
  return dir;
}

std::string mode_of(const fs::path& path) {
  struct stat st {};
  return octal_mode(stat(path.c_str(), &st), st);
}

std::string link_mode_of(const fs::path& path) {
  struct stat st {};
  return octal_mode(lstat(path.c_str(), &st), st);
}

// Plain reads: a stream throws when a read fails half way (a /proc file of a
// thread that just ended), and callers want the empty answer instead.
std::string read_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      out.clear();
      break;
    }
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

std::optional<std::string> run_output(const std::vector<std::string>& args) {
  int fds[2];
  if (pipe(fds) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  std::string out;
  char buf[65536];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  if (spawned != 0) return std::nullopt;
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

bool run_quiet(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace test_support
