// A private home folder for tests that read and write the settings file:
// HOME and XDG_CONFIG_HOME point into a fresh temporary folder, and the XDG
// user-folder variables are cleared, for the duration of one test.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace settings_test {

namespace fs = std::filesystem;

inline void write_file(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The permission bits of `path`.
inline unsigned mode_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

class SettingsHome : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "glimara-settings-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    fs::create_directories(home());
    for (const char* name : kVariables) {
      const char* value = std::getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
      ::unsetenv(name);
    }
    ::setenv("HOME", home().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home() / ".config").c_str(), 1);
  }

  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  fs::path home() const { return root_ / "home"; }
  fs::path config() const { return home() / ".config" / "Glimara"; }
  fs::path settings_path() const { return config() / "settings.json"; }
  // The copies loads kept of settings files they could not take whole, by name.
  std::vector<fs::path> kept_copies() const {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(config(), ec))
      if (e.path().filename().string().starts_with("settings.json.bad-")) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
  }

  // Puts `text` in place as settings.json, creating the folder.
  void write_settings(std::string_view text) const { write_file(settings_path(), text); }

 private:
  static constexpr const char* kVariables[] = {"HOME",           "XDG_CONFIG_HOME", "XDG_PICTURES_DIR",
                                               "XDG_VIDEOS_DIR", "XDG_DESKTOP_DIR", "XDG_STATE_HOME"};
  fs::path root_;  // the test's temporary folder, removed afterwards
  // The variables as they were before the test, restored afterwards.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace settings_test
