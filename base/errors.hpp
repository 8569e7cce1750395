// The errors that the capture layer and the layers above it carry as values:
// operating-system and file errors, and the capture errors built on them.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace orvel_base {

// ---------------------------------------------------------------------------
// Errors

// An operating-system or file error: an error code and, when the failure is
// our own rather than the system's, a message that replaces the code's text.
struct IoError {
  std::error_code code;
  std::string message;

  static IoError from_errno(int err);
  static IoError from_code(std::error_code code) { return IoError{code, {}}; }
  // A failure of our own with the text shown as is, e.g. (errc::no_such_file_or_directory, "...").
  static IoError custom(std::errc kind, std::string message) {
    return IoError{std::make_error_code(kind), std::move(message)};
  }

  std::string text() const { return message.empty() ? code.message() : message; }
};

// Any other error carried through the capture layer: its own message, shown
// unchanged, and an optional cause.
struct WrappedError {
  std::string message;
  std::optional<std::string> cause;
};

// The hint that fills the permission placeholder for every failed screen query.
inline constexpr std::string_view kScreenRecordingPermission =
    "Screen Recording (grant access in System Settings \u2192 Privacy & Security \u2192 Screen Recording, "
    "then try again)";

class CaptureError {
 public:
  enum class Kind : uint8_t { PermissionDenied, TargetUnavailable, Encoder, DiskFull, Io, Other };

  static CaptureError permission_denied(std::string_view permission) {
    return CaptureError(Kind::PermissionDenied, std::string(permission));
  }
  static CaptureError screen_recording_denied() { return permission_denied(kScreenRecordingPermission); }
  static CaptureError target_unavailable(std::string detail) {
    return CaptureError(Kind::TargetUnavailable, std::move(detail));
  }
  static CaptureError encoder(std::string detail) { return CaptureError(Kind::Encoder, std::move(detail)); }
  static CaptureError disk_full() { return CaptureError(Kind::DiskFull, {}); }
  static CaptureError io(IoError error);
  static CaptureError other(WrappedError error);

  Kind kind() const { return kind_; }
  // The variant name, e.g. "PermissionDenied".
  std::string_view kind_name() const;
  // The payload text: the permission, target or encoder detail, the I/O error
  // text or the wrapped message; empty for DiskFull.
  const std::string& detail() const { return detail_; }
  // The I/O error of an Io value, else null.
  const IoError* io_error() const { return io_ ? &*io_ : nullptr; }

  // The message shown to the user.
  std::string text() const;
  // The cause: the I/O error's text for Io, the wrapped error's cause for
  // Other, none for every other kind.
  std::optional<std::string> cause() const;

  friend bool operator==(const CaptureError& a, const CaptureError& b) {
    return a.kind_ == b.kind_ && a.detail_ == b.detail_ && a.cause_ == b.cause_;
  }

 private:
  CaptureError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

  Kind kind_;
  std::string detail_;
  std::optional<IoError> io_;         // set for Kind::Io
  std::optional<std::string> cause_;  // the wrapped error's cause, for Kind::Other
};

template <class T = void>
using CaptureResult = std::expected<T, CaptureError>;

}  // namespace orvel_base

// The capture layer's names for these, which code above it has long used.
namespace orvel_capture {

using orvel_base::CaptureError;
using orvel_base::CaptureResult;
using orvel_base::IoError;
using orvel_base::kScreenRecordingPermission;
using orvel_base::WrappedError;

}  // namespace orvel_capture
