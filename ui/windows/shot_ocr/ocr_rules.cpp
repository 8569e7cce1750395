// The window's rules that need no window: the page's place over the shot,
// what a selection copies, the menu's place, the language labels.
#include <QtGui/QColor>
#include <algorithm>

#include "ui/windows/shot_ocr/shot_ocr.hpp"
#include "ui/windows/shot_record/pixels.hpp"

namespace orvel_ui::windows {

namespace shot_ocr {

QImage bgra_image(const uint8_t* bgra, size_t size, uint32_t width, uint32_t height) {
  width = std::max<uint32_t>(width, 1);
  height = std::max<uint32_t>(height, 1);
  if (bgra != nullptr && size >= size_t{width} * height * 4) {
    return windows::bgra_image(bgra, size, width, height);
  }
  QImage black(static_cast<int>(width), static_cast<int>(height), QImage::Format_ARGB32);
  black.fill(QColor(0, 0, 0, 255));
  return black;
}

QImage bgra_image(const SharedPixels& pixels, uint32_t width, uint32_t height) {
  if (!pixels) return bgra_image(nullptr, 0, width, height);
  return bgra_image(pixels->data(), pixels->size(), width, height);
}

QRectF window_rect(const CaptureRect& rect) {
  const double top = std::max(rect.y - kBandHeight, 0.0);
  const double w = std::max(rect.width, kMinSide);
  const double h = std::max(rect.height, kMinSide) + kBandHeight + kToolbarHeight;
  return QRectF(static_cast<float>(rect.x), static_cast<float>(top), static_cast<float>(w),
                static_cast<float>(h));
}

CaptureRect rect_over(const QRectF& picture, const QRectF& area, uint32_t width, uint32_t height) {
  const double w = std::max<double>(width, 1);
  const double h = std::max<double>(height, 1);
  // The page lies between the drag band and the toolbar.
  const QRectF room = area.adjusted(0, kBandHeight, 0, -kToolbarHeight);
  const double shown = picture.isValid() ? std::min(picture.width() / w, picture.height() / h) : 0.0;
  const double fits = std::min(room.width() / w, room.height() / h);
  double s = std::min(shown > 0 ? shown : 1.0, fits);
  if (!(s > 0)) s = kMinSide / std::max(w, h);
  const double page_w = w * s;
  const double page_h = h * s;
  const QPointF centre = picture.isValid() ? picture.center() : room.center();
  // Kept inside the room; a room smaller than the page holds its top-left.
  const auto place = [](double mid, double side, double low, double high) {
    return std::max(std::min(mid - side / 2, high - side), low);
  };
  return CaptureRect{place(centre.x(), page_w, room.left(), room.right()),
                     place(centre.y(), page_h, room.top(), room.bottom()), page_w, page_h};
}

namespace {

bool is_space(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

bool on_boundary(std::string_view s, size_t offset) {
  if (offset == 0 || offset >= s.size()) return offset <= s.size();
  return (static_cast<unsigned char>(s[offset]) & 0xC0) != 0x80;
}

}  // namespace

bool is_blank(std::string_view text) {
  const QString q = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  for (char32_t c : q.toUcs4()) {
    if (!is_space(c)) return false;
  }
  return true;
}

std::string selection_text(const std::vector<OcrLine>& lines, const OcrSelection& selection) {
  if (selection.kind == OcrSelection::All) {
    orvel_app::vision_ocr::OcrLayout layout{lines};
    std::string text = layout.text();
    return is_blank(text) ? std::string() : text;
  }
  if (selection.kind != OcrSelection::Range) return {};
  OcrPos start = std::min(selection.anchor, selection.head);
  OcrPos end = std::max(selection.anchor, selection.head);
  if (start.line == end.line) {
    if (start.line >= lines.size()) return {};
    const std::string& t = lines[start.line].text;
    const size_t a = std::min(start.offset, t.size());
    const size_t b = std::min(end.offset, t.size());
    if (a == b || !on_boundary(t, a) || !on_boundary(t, b)) return {};
    return t.substr(a, b - a);
  }
  std::string out;
  bool first_piece = true;
  for (size_t i = start.line; i <= end.line && i < lines.size(); ++i) {
    const std::string& t = lines[i].text;
    size_t a = 0;
    size_t b = t.size();
    if (i == start.line) {
      a = std::min(start.offset, t.size());
      if (!on_boundary(t, a)) continue;
    }
    if (i == end.line) {
      b = std::min(end.offset, t.size());
      if (!on_boundary(t, b)) continue;
    }
    // A display wrap of a QR payload is no line break of its text.
    if (!first_piece && !(i > 0 && lines[i - 1].wraps)) out += '\n';
    out += t.substr(a, b - std::min(a, b));
    first_piece = false;
  }
  return out;
}

std::optional<std::pair<size_t, size_t>> line_selection(const OcrSelection& selection, size_t index,
                                                        size_t n) {
  if (selection.kind == OcrSelection::All) {
    if (n == 0) return std::nullopt;
    return std::pair<size_t, size_t>{0, n};
  }
  if (selection.kind != OcrSelection::Range) return std::nullopt;
  const OcrPos start = std::min(selection.anchor, selection.head);
  const OcrPos end = std::max(selection.anchor, selection.head);
  const size_t end_off = std::min(end.offset, n);
  if (start.line == end.line) {
    if (index == start.line && start.offset < end_off)
      return std::pair<size_t, size_t>{start.offset, end_off};
    return std::nullopt;
  }
  if (index == start.line) {
    if (start.offset < n) return std::pair<size_t, size_t>{start.offset, n};
    return std::nullopt;
  }
  if (index == end.line) {
    if (end_off > 0) return std::pair<size_t, size_t>{0, end_off};
    return std::nullopt;
  }
  if (index > start.line && index < end.line && n > 0) return std::pair<size_t, size_t>{0, n};
  return std::nullopt;
}

QPointF menu_position(QPointF at, double width, double height) {
  double x = at.x();
  double y = at.y();
  if (x + 168 > width - 6) x = std::max(width - 168 - 6, 6.0);
  if (y + 68 > height - 6) y = std::max(height - 68 - 6, 6.0);
  return {x, y};
}

std::string_view language_label_id(TranslateTargetLang lang) {
  switch (lang) {
    case TranslateTargetLang::ZhHans:
      return "shot-lang-zh-hans";
    case TranslateTargetLang::En:
      return "shot-lang-en";
    case TranslateTargetLang::Ja:
      return "shot-lang-ja";
    case TranslateTargetLang::Ko:
      return "shot-lang-ko";
    case TranslateTargetLang::ZhHant:
      return "shot-lang-zh-hant";
  }
  return "shot-lang-en";
}

}  // namespace shot_ocr

}  // namespace orvel_ui::windows
