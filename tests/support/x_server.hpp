// A private Xvfb for one test process. The pointer, the keyboard focus, the
// window manager and the screen belong to the server: tests that ctest runs
// side by side must not share one.
#pragma once

#include <sys/types.h>

#include <string>

namespace test_support {

class PrivateXServer {
 public:
  // Starts Xvfb with one screen of `screen` (WIDTHxHEIGHTxDEPTH), RandR and
  // Composite, and points $DISPLAY at it. Throws when the server does not
  // come up within a minute. The server gets SIGTERM when this process
  // dies, so a crashed test leaves none behind.
  explicit PrivateXServer(const std::string& screen = "1920x1080x24");
  ~PrivateXServer();
  PrivateXServer(const PrivateXServer&) = delete;
  PrivateXServer& operator=(const PrivateXServer&) = delete;

  // The display name, e.g. ":12".
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace test_support
