#include "app/screenshot/error.hpp"

namespace orvel_app::screenshot {

std::string ScreenshotError::text() const {
  switch (kind_) {
    case Kind::Capture:
      return "capture failed: " + capture_error()->text();
    case Kind::Io:
      return "I/O error: " + io_error()->message();
    case Kind::Encode:
      return "encode failed: " + *encode_message();
    case Kind::Cancelled:
      return "cancelled";
    case Kind::AccessibilityRequired:
      return "scrolling capture needs Accessibility permission";
  }
  return {};
}

}  // namespace orvel_app::screenshot
