#include "base/errors.hpp"

namespace orvel_base {

IoError IoError::from_errno(int err) { return IoError{std::error_code(err, std::system_category()), {}}; }

CaptureError CaptureError::io(IoError error) {
  CaptureError e(Kind::Io, error.text());
  e.io_ = std::move(error);
  return e;
}

CaptureError CaptureError::other(WrappedError error) {
  CaptureError e(Kind::Other, std::move(error.message));
  e.cause_ = std::move(error.cause);
  return e;
}

std::string_view CaptureError::kind_name() const {
  switch (kind_) {
    case Kind::PermissionDenied:
      return "PermissionDenied";
    case Kind::TargetUnavailable:
      return "TargetUnavailable";
    case Kind::Encoder:
      return "Encoder";
    case Kind::DiskFull:
      return "DiskFull";
    case Kind::Io:
      return "Io";
    case Kind::Other:
      return "Other";
  }
  return "Other";
}

std::string CaptureError::text() const {
  switch (kind_) {
    case Kind::PermissionDenied:
      return "missing capture permission: " + detail_ + " (grant access in System Settings)";
    case Kind::TargetUnavailable:
      return "capture target unavailable: " + detail_;
    case Kind::Encoder:
      return "encoder error: " + detail_;
    case Kind::DiskFull:
      return "not enough disk space";
    case Kind::Io:
      return "I/O error: " + detail_;
    case Kind::Other:
      return detail_;
  }
  return detail_;
}

std::optional<std::string> CaptureError::cause() const {
  if (kind_ == Kind::Io) return detail_;
  if (kind_ == Kind::Other) return cause_;
  return std::nullopt;
}

}  // namespace orvel_base
