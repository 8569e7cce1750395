// Pieces the hiding tests share: a picture as the editor's BGRA base, an
// editor on it, and which words the text recogniser still reads.
#pragma once

#include <QtCore/QString>
#include <QtGui/QImage>
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/annotate/editor_model.hpp"
#include "app/annotate/hit_test.hpp"
#include "app/ocr/vision_ocr.hpp"

namespace hiding_support {

inline std::vector<uint8_t> bgra_of(const QImage& img) {
  const QImage a = img.convertToFormat(QImage::Format_ARGB32);
  std::vector<uint8_t> px(static_cast<size_t>(a.width()) * a.height() * 4);
  for (int y = 0; y < a.height(); ++y)
    std::memcpy(&px[static_cast<size_t>(y) * a.width() * 4], a.constScanLine(y),
                static_cast<size_t>(a.width()) * 4);
  return px;
}

// Letters and digits of `s` in lower case; other characters (Chinese
// included) as they are, spaces dropped.
inline std::u32string folded(const std::u32string& s) {
  std::u32string out;
  for (char32_t c : s) {
    if (c == U' ' || c == U'\n' || c == U'\t') continue;
    out += (c >= U'A' && c <= U'Z') ? c - U'A' + U'a' : c;
  }
  return out;
}

// The words of `words` of which the recogniser reads a piece: the whole
// word, or any five letters in a row of it (two characters of Chinese).
// One engine reads the bands in turn: the bands, and so the words, are the
// same however many engines read them, and a test process then loads one
// engine rather than one per core (loading is most of a read's processor
// time).
inline std::vector<std::string> words_read(const std::vector<uint8_t>& bgra, int w, int h,
                                           const std::vector<QString>& words) {
  const auto text = orvel_app::vision_ocr::recognize_text(bgra, static_cast<uint32_t>(w),
                                                          static_cast<uint32_t>(h), {.count = 1});
  if (!text) return {"(recogniser failed)"};
  const std::u32string seen = folded(QString::fromStdString(*text).toStdU32String());
  std::vector<std::string> found;
  for (const QString& word : words) {
    const std::u32string target = folded(word.toStdU32String());
    const bool cjk = !target.empty() && target.front() > 0x2E80;
    const size_t piece = std::min<size_t>(target.size(), cjk ? 2 : 5);
    for (size_t i = 0; i + piece <= target.size(); ++i) {
      if (seen.find(target.substr(i, piece)) != std::u32string::npos) {
        found.push_back(word.toStdString());
        break;
      }
    }
  }
  return found;
}

// Rows [top, bottom) of a BGRA picture `w` pixels wide, its whole width.
inline std::vector<uint8_t> rows_of(const std::vector<uint8_t>& bgra, int w, int top, int bottom) {
  const auto row = static_cast<size_t>(w) * 4;
  return std::vector<uint8_t>(bgra.begin() + static_cast<ptrdiff_t>(row * static_cast<size_t>(top)),
                              bgra.begin() + static_cast<ptrdiff_t>(row * static_cast<size_t>(bottom)));
}

// The bounding box of the whole pixels every layer covers, as the mosaic
// draws them (from the integer part of a box's corner to the ceiling of its
// far edge): a mosaic grown to the words it touches is one layer or a few,
// one for each part of the cover.
inline orvel_app::OverlayRect layers_bounds(const orvel_app::annotate::EditorModel& m, float w, float h) {
  float x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
  for (const auto& l : m.doc.layers()) {
    const orvel_app::OverlayRect r = orvel_app::annotate::layer_box_image_px(l, w, h);
    x0 = std::min(x0, std::trunc(r.x));
    y0 = std::min(y0, std::trunc(r.y));
    x1 = std::max(x1, std::ceil(r.x + r.width));
    y1 = std::max(y1, std::ceil(r.y + r.height));
  }
  if (x0 > x1) return {};
  return {x0, y0, x1 - x0, y1 - y0};
}

// An editor on `img` with no look, sized to the picture.
inline std::unique_ptr<orvel_app::annotate::EditorModel> editor_on(const QImage& img) {
  using namespace orvel_app::annotate;
  const std::vector<uint8_t> px = bgra_of(img);
  BaseImage base;
  base.pixels = std::make_shared<const std::vector<uint8_t>>(px);
  base.width = static_cast<uint32_t>(img.width());
  base.height = static_cast<uint32_t>(img.height());
  base.rect = {0, 0, static_cast<double>(img.width()), static_cast<double>(img.height())};
  auto m = std::make_unique<EditorModel>(OpeningShot{base, std::nullopt, false}, EditorSetup{});
  m->look = {};
  m->refresh_display_image(kDisplayBudgetFit, false);
  m->canvas_bounds.record(0.0f, 0.0f, static_cast<float>(img.width()), static_cast<float>(img.height()));
  return m;
}

}  // namespace hiding_support
