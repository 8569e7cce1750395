// The error every screenshot operation returns.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <system_error>
#include <variant>

#include "capture/contract.hpp"

namespace orvel_app::screenshot {

class ScreenshotError {
 public:
  enum class Kind : uint8_t { Capture, Io, Encode, Cancelled, AccessibilityRequired };

  static ScreenshotError capture(orvel_capture::CaptureError error) {
    return ScreenshotError(std::move(error));
  }
  static ScreenshotError io(std::error_code code) { return ScreenshotError(code); }
  static ScreenshotError encode(std::string message) { return ScreenshotError(std::move(message)); }
  // Both come only from the scrolling capture: the user stopped it, or the
  // desktop gives no way to drive the scrolling.
  static ScreenshotError cancelled() { return ScreenshotError(Kind::Cancelled); }
  static ScreenshotError accessibility_required() { return ScreenshotError(Kind::AccessibilityRequired); }

  Kind kind() const { return kind_; }
  // The payloads; null when the error is of another kind.
  const orvel_capture::CaptureError* capture_error() const {
    return std::get_if<orvel_capture::CaptureError>(&payload_);
  }
  const std::error_code* io_error() const { return std::get_if<std::error_code>(&payload_); }
  const std::string* encode_message() const { return std::get_if<std::string>(&payload_); }

  // The message shown to the user, e.g. "encode failed: webp".
  std::string text() const;

  friend bool operator==(const ScreenshotError&, const ScreenshotError&) = default;

 private:
  explicit ScreenshotError(orvel_capture::CaptureError e) : kind_(Kind::Capture), payload_(std::move(e)) {}
  explicit ScreenshotError(std::error_code code) : kind_(Kind::Io), payload_(code) {}
  explicit ScreenshotError(std::string message) : kind_(Kind::Encode), payload_(std::move(message)) {}
  explicit ScreenshotError(Kind kind) : kind_(kind) {}

  Kind kind_;
  std::variant<std::monostate, orvel_capture::CaptureError, std::error_code, std::string> payload_;
};

template <class T = void>
using ScreenshotResult = std::expected<T, ScreenshotError>;

}  // namespace orvel_app::screenshot
