// Helpers that tests share for scratch folders, the environment, child
// processes and reading files back. Only the standard library, POSIX and
// GoogleTest: this is compiled into every test binary.
#pragma once

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

// Sets `name` to `value`, or removes it when there is no value.
void set_env(const char* name, const std::optional<std::string>& value);

// Puts back the named environment variables when a test ends.
class EnvGuard {
 public:
  explicit EnvGuard(std::initializer_list<const char*> names);
  template <typename Names>
  explicit EnvGuard(const Names& names) {
    for (const char* name : names) save(name);
  }
  ~EnvGuard();
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

 private:
  void save(const char* name);
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A scratch folder shared by a test and the fresh copies of the test binary
// that its EXPECT_EXIT statements run in: the first creates it and records it
// in the environment ("GLIMARA_<TAG>_TEST_SCRATCH"), and the re-executed
// children inherit that. `tag` is a lower-case word such as "files".
class SharedScratch {
 public:
  explicit SharedScratch(const std::string& tag);
  ~SharedScratch();
  SharedScratch(const SharedScratch&) = delete;
  SharedScratch& operator=(const SharedScratch&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::string var_;  // the environment variable that hands the folder to children
  std::filesystem::path path_;
  bool owner_ = false;  // true in the process that created the folder
};

// A fresh folder "glimara-<tag>-XXXXXX" under the system's temporary folder,
// removed afterwards.
class TempDir {
 public:
  // What the folder holds. Sockets need a short path, and how short depends
  // on the program that binds one: a socket address holds 107 bytes, but
  // dbus-daemon refuses more than 99 and some daemons cut a longer one
  // short without a word. A folder for sockets is therefore always made in
  // /tmp, however deep the temp folder is.
  enum class For { Files, Sockets };
  explicit TempDir(const std::string& tag, For use = For::Files);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
  // The names in the folder, sorted, to see that a failed write left nothing behind.
  std::vector<std::string> names() const;
  bool empty() const { return std::filesystem::is_empty(path_); }

 private:
  std::filesystem::path path_;
};

// Runs a death-test child's checks and ends the child with their verdict,
// printing its failures to standard error, where EXPECT_EXIT shows them (gtest
// forwards no events from a death-test child).
[[noreturn]] void run_child(const std::function<void()>& checks);

// The permission bits in octal ("700"), or "none" when the path is missing.
// `link_mode_of` looks at a symbolic link itself rather than its target.
std::string mode_of(const std::filesystem::path& path);
std::string link_mode_of(const std::filesystem::path& path);

// A private (0700) folder under `base` whose path is `length` characters
// long, as the runtime folder of a CI runner or a container can be.
std::filesystem::path deep_folder(const std::filesystem::path& base, size_t length);

// The whole file as bytes; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// Runs a program with an argument list (no shell) and returns its standard
// output, or none when it cannot be started or exits with a failure.
std::optional<std::string> run_output(const std::vector<std::string>& args);

// Runs a program with an argument list, its output discarded; true on exit 0.
bool run_quiet(const std::vector<std::string>& args);

}  // namespace test_support
