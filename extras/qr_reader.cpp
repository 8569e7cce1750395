// QR codes with ZXing, built into the on-demand module (extras/).

#define ZX_USE_UTF8 1  // payloads as UTF-8 std::string
#include <ZXing/ReadBarcode.h>

#include <algorithm>
#include <climits>
#include <exception>

#include "interfaces/ocr/engines.hpp"

namespace orvel_app::vision_ocr {

EngineResult run_qr_request(const PreparedImage& image) {
  // The reader addresses rows with int offsets.
  if (image.width == 0 || image.height == 0 || uint64_t{image.width} * image.height * 4 > INT_MAX) {
    return std::unexpected(std::string("the picture is too large for the QR reader"));
  }
  try {
    // Memory holds B, G, R and the alpha byte, which the reader skips.
    const ZXing::ImageView view(image.pixels.data(), static_cast<int>(image.width),
                                static_cast<int>(image.height), ZXing::ImageFormat::BGRX);
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    hints.setTryHarder(true);
    hints.setTryRotate(true);

    const double width = image.width;
    const double height = image.height;
    std::vector<TextObservation> codes;
    for (const ZXing::Result& result : ZXing::ReadBarcodes(view, hints)) {
      if (!result.isValid()) continue;
      const ZXing::Position& corners = result.position();
      int left = INT_MAX, top = INT_MAX, right = INT_MIN, bottom = INT_MIN;
      for (const ZXing::PointI& p : corners) {
        left = std::min(left, p.x), right = std::max(right, p.x);
        top = std::min(top, p.y), bottom = std::max(bottom, p.y);
      }
      TextObservation code;
      code.text = result.text();
      code.x = left / width;
      code.w = (right - left) / width;
      code.y = 1 - bottom / height;
      code.h = (bottom - top) / height;
      codes.push_back(std::move(code));
    }
    return codes;
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace orvel_app::vision_ocr
