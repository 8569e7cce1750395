#include "ui/windows/shot_ocr/shot_ocr.hpp"

#include <QtCore/QTimer>
#include <QtGui/QClipboard>
#include <QtGui/QFontMetricsF>
#include <QtGui/QGuiApplication>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QScreen>
#include <QtGui/QWindow>
#include <algorithm>
#include <cmath>
#include <limits>

#include "app/config/api.hpp"
#include "ui/dlog.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/native/monitors.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/widgets/icon.hpp"
#include "ui/windows/shot/captured_shot.hpp"
#include "ui/windows/shot/clipboard.hpp"
#include "ui/windows/shot/pixels.hpp"
#include "ui/windows/shot/services.hpp"
#include "ui/windows/shot_toast/shot_toast.hpp"
#include "ui/windows/window_ports.hpp"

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

namespace {

QColor rgba(uint32_t v) { return QColor((v >> 24) & 0xFF, (v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF); }

constexpr double kMenuWidth = 168;
constexpr double kMenuHeight = 68;

}  // namespace

ShotOcrView::ShotOcrView(AppState* app, CapturedShot shot, std::vector<OcrLine> lines)
    : app_(app), shot_(std::move(shot)), lines_(lines), source_lines_(std::move(lines)) {
  setObjectName("shot-ocr");
  setFocusPolicy(Qt::StrongFocus);
  setMouseTracking(true);
  image_ = shot_ocr::bgra_image(shot_.pixels, shot_.width, shot_.height);
  const QRectF r = shot_ocr::window_rect(shot_.rect);
  resize(static_cast<int>(std::lround(r.width())), static_cast<int>(std::lround(r.height())));
  setCursor(Qt::IBeamCursor);
  native::install_right_click_monitor();
  // Right clicks on this window are taken by the application-wide monitor
  // (so nothing beneath reacts); it leaves the point for us to pick up.
  auto* poll = new QTimer(this);
  poll->setInterval(16);
  connect(poll, &QTimer::timeout, this, [this, poll] {
    if (closing_) {
      poll->stop();
      return;
    }
    if (native::OCR_RIGHT_CLICK.exchange(false, std::memory_order_acq_rel)) {
      open_menu(QPointF(native::OCR_RIGHT_CLICK_X.load(std::memory_order_acquire),
                        native::OCR_RIGHT_CLICK_Y.load(std::memory_order_acquire)));
    }
  });
  poll->start();
}

ShotOcrView::~ShotOcrView() = default;

std::unique_ptr<ShotOcrView> ShotOcrView::new_translate(AppState* app, CapturedShot shot,
                                                        TranslateTargetLang lang, std::string auth_token,
                                                        std::string installation_id,
                                                        std::optional<std::string> service_url) {
  auto view = std::make_unique<ShotOcrView>(app, std::move(shot), std::vector<OcrLine>{});
  view->show_original_ = true;
  TranslateState state;
  state.auth_token = std::move(auth_token);
  state.installation_id = std::move(installation_id);
  state.generation = 1;
  state.target_lang = lang;
  view->translate_ = std::move(state);
  view->setCursor(Qt::ArrowCursor);
  view->start_translation(std::move(service_url));
  return view;
}

WindowOptions ShotOcrView::window_options(const CapturedShot& shot) {
  const QRectF r = shot_ocr::window_rect(shot.rect);
  WindowOptions o;
  o.title = QStringLiteral("Orvel Shot OCR");
  o.title_bar = false;
  o.bounds = r.toRect();
  const QPointF centre = r.center();
  for (QScreen* s : QGuiApplication::screens()) {
    const QRectF g = s->geometry().toRectF();
    // Edges included: a centre on the right or bottom edge still counts.
    if (centre.x() >= g.left() && centre.x() <= g.left() + g.width() && centre.y() >= g.top() &&
        centre.y() <= g.top() + g.height()) {
      o.display = s;
      break;
    }
  }
  o.focus = true;
  o.show = true;
  o.kind = WindowKind::PopUp;
  o.movable = false;
  o.resizable = false;
  o.background = WindowBackground::Transparent;
  o.level = WindowLevel::Overlay;
  o.capture = CaptureVisibility::WhileRecording;
  o.corner_radius = 8;
  return o;
}

bool ShotOcrView::copy_text(const std::string& text) {
  if (shot_ocr::is_blank(text)) return false;
  QGuiApplication::clipboard()->setText(QString::fromStdString(text));
  open_shot_toast(i18n::t("shot-text-copied"));
  return true;
}

void ShotOcrView::copy_current_shot_as_image() const {
  const CapturedShot shot = current_shot();
  if (!shot.complete()) {
    open_shot_toast(i18n::t("shot-failed"));
    return;
  }
  auto png = bgra_to_png(*shot.pixels, shot.width, shot.height);
  if (!png) {
    open_shot_toast(i18n::t("shot-failed"));
    return;
  }
  put_png_on_clipboard(*png);
  open_shot_toast(i18n::t("shot-copied"));
}

void ShotOcrView::copy_selection() {
  if (translate_) {
    copy_current_shot_as_image();
    return;
  }
  const std::string text = shot_ocr::selection_text(lines_, selection_);
  if (!text.empty()) copy_text(text);
}

void ShotOcrView::copy_all() {
  if (translate_) {
    copy_current_shot_as_image();
    return;
  }
  copy_text(orvel_app::vision_ocr::OcrLayout{lines_}.text());
}

CapturedShot ShotOcrView::current_shot() const {
  if (translate_ && translate_->translated_pixels) {
    CapturedShot out = shot_;
    auto original = std::make_shared<CapturedShot>(shot_);
    original->original.reset();
    out.pixels = *translate_->translated_pixels;
    out.width = translate_->translated_width;
    out.height = translate_->translated_height;
    out.baked = true;
    out.original = std::move(original);
    return out;
  }
  return shot_;
}

void ShotOcrView::close_window() {
  if (closing_) return;
  closing_ = true;
  menu_open_ = 0;
  if (QWidget* w = window()) w->hide();
  QPointer<AppState> app = app_;
  QPointer<QWidget> own = window();
  QTimer::singleShot(shot_ocr::kCloseDelayMs, [app, own] {
    if (auto& close = window_flows().close_shot_ocr) {
      close(app.data());
    } else {
      dlog::log("shot ocr: close_shot_ocr not available; closing the window itself");
      if (own) own->close();
    }
  });
}

void ShotOcrView::annotate() {
  if (closing_) return;
  CapturedShot shot = current_shot();
  if (shot.height > shot_ocr::kMaxAnnotateHeight) {
    open_shot_toast(i18n::t("shot-annotate-too-tall"));
    return;
  }
  // Until the editor exists nothing is handed over: the window stays as it
  // is and keeps its picture.
  if (!annotate_editor_available()) {
    dlog::log("shot annotate: the editor is not available");
    return;
  }
  closing_ = true;
  menu_open_ = 0;
  if (QWidget* w = window()) w->hide();
  QPointer<AppState> app = app_;
  QPointer<QWidget> own = window();
  QTimer::singleShot(shot_ocr::kCloseDelayMs, [app, own, shot = std::move(shot)] {
    if (auto& close = window_flows().close_shot_ocr) {
      close(app.data());
    } else {
      dlog::log("shot ocr: close_shot_ocr not available; closing the window itself");
      if (own) own->close();
    }
    if (auto& open = window_flows().open_shot_annotate) {
      open(app.data(), shot);
    } else {
      dlog::log("shot ocr: open_shot_annotate not available");
    }
  });
}

void ShotOcrView::start_translation(std::optional<std::string> service_url) {
  if (!translate_) return;
  translate_->translating = true;
  translate_->generation += 1;
  translate_->translated_image = QImage();
  translate_->translated_pixels.reset();
  selection_ = {};
  update();
  const uint64_t generation = translate_->generation;
  notice_.clear();
  if (!service_url && !orvel_app::config::api_configured()) {
    dlog::log("shot translate: no translation service is configured in this build");
    notice_ = i18n::t("shot-translate-no-service");
  }
  run_in_background(
      this,
      [pixels = shot_.pixels, w = shot_.width, h = shot_.height, lang = translate_->target_lang,
       token = translate_->auth_token, id = translate_->installation_id,
       url = std::move(service_url)]() -> translate_client::Result {
        std::span<const uint8_t> bytes;
        if (pixels) bytes = std::span<const uint8_t>(pixels->data(), pixels->size());
        if (url) return translate_client::translate_pixels_at(*url, bytes, w, h, lang, token, id);
        return translate_client::translate_pixels(bytes, w, h, lang, token, id);
      },
      [this, generation](translate_client::Result result) {
        apply_translation(generation, std::move(result));
      });
}

void ShotOcrView::apply_translation(uint64_t generation, translate_client::Result result) {
  if (closing_ || !translate_ || translate_->generation != generation) return;
  translate_->translating = false;
  if (result) {
    const uint32_t w = result->width;
    const uint32_t h = result->height;
    SharedPixels px = share_pixels(std::move(result->bgra));
    translate_->translated_image = shot_ocr::bgra_image(px, w, h);
    translate_->translated_pixels = px;
    translate_->translated_width = w;
    translate_->translated_height = h;
    show_original_ = false;
    if (app_) {
      app_->latest_shot = std::make_shared<CapturedShot>(current_shot());
    }
  } else if (result.error().kind == translate_client::TranslateError::Kind::Empty) {
    open_shot_toast(i18n::t("shot-translate-empty"));
  } else {
    open_shot_toast(i18n::t("shot-translate-failed"));
  }
  update();
  emit translation_applied();
}

bool ShotOcrView::capture_shown() const {
  if (translate_) return show_original_ || translate_->translating;
  return show_original_;
}

bool ShotOcrView::selection_non_empty() const {
  if (translate_) return true;
  if (selection_.kind == OcrSelection::All) return true;
  return selection_.kind == OcrSelection::Range && selection_.anchor != selection_.head;
}

void ShotOcrView::toggle_original() {
  show_original_ = !show_original_;
  menu_open_ = 0;
  update();
}

void ShotOcrView::open_menu(QPointF at) {
  menu_open_ = 1;
  menu_position_ = at;
  update();
}

void ShotOcrView::close_menu() {
  if (menu_open_ == 0) return;
  menu_open_ = 0;
  update();
}

QString ShotOcrView::toggle_label() const {
  if (translate_) return i18n::t(capture_shown() ? "shot-translate-result" : "shot-original");
  return i18n::t(capture_shown() ? "shot-ocr-blank" : "shot-original");
}

double ShotOcrView::scale() const { return std::max(shot_.width / std::max(shot_.rect.width, 1.0), 1.0); }

QSizeF ShotOcrView::page_size() const {
  return {std::max(shot_.rect.width, shot_ocr::kMinSide), std::max(shot_.rect.height, shot_ocr::kMinSide)};
}

QRectF ShotOcrView::content_rect() const {
  return QRectF(QPointF(0, shot_ocr::kBandHeight), QSizeF(width(), page_size().height()));
}

std::optional<QRectF> ShotOcrView::line_box(size_t i) const {
  if (i >= lines_.size() || translate_) return std::nullopt;
  const OcrLine& line = lines_[i];
  // The recognised box in the shot's pixels, scaled the way the picture is
  // drawn into the page.
  const QSizeF page = page_size();
  const double sx = page.width() / std::max<double>(shot_.width, 1);
  const double sy = page.height() / std::max<double>(shot_.height, 1);
  const QRectF box(line.x * sx, shot_ocr::kBandHeight + line.y * sy, std::max<double>(line.width, 4) * sx,
                   std::max<double>(line.height, 8) * sy);
  if (box.height() < 4 || box.width() < 2) return std::nullopt;
  return box;
}

ShotOcrView::LineFit ShotOcrView::line_fit(size_t i) const {
  LineFit fit;
  fit.font = font();
  const auto box = line_box(i);
  if (!box) {
    fit.font.setPixelSize(12);
    return fit;
  }
  if (const auto chain = wrap_chain(i)) return wrapped_line_fit(*box, chain->first, chain->second);
  const QString text = QString::fromStdString(lines_[i].text);
  // The text's ink is laid onto the recognised box: its height sets the
  // size (lines without ascenders or descenders come out at their source
  // size, not stretched to the box), its width the horizontal scale.
  QFont probe = font();
  probe.setPixelSize(100);
  const QRectF ink100 = QFontMetricsF(probe).tightBoundingRect(text);
  if (ink100.height() < 1 || ink100.width() < 1) {
    fit.font.setPixelSize(std::max(1, static_cast<int>(std::lround(0.82 * box->height()))));
    fit.origin = QPointF(box->left(), box->bottom() - 0.2 * box->height());
    return fit;
  }
  fit.font.setPixelSize(
      std::clamp(static_cast<int>(std::lround(100 * box->height() / ink100.height())), 4, 400));
  const QRectF ink = QFontMetricsF(fit.font).tightBoundingRect(text);
  fit.x_scale = std::clamp(box->width() / std::max(ink.width(), 1.0), 0.25, 4.0);
  fit.origin = QPointF(box->left() - ink.left() * fit.x_scale, box->top() - ink.top());
  return fit;
}

std::optional<std::pair<size_t, size_t>> ShotOcrView::wrap_chain(size_t i) const {
  const auto continues = [this](size_t k) { return k < lines_.size() && lines_[k].wraps; };
  if (!continues(i) && !(i > 0 && continues(i - 1))) return std::nullopt;
  size_t first = i;
  while (first > 0 && continues(first - 1)) --first;
  size_t last = i;
  while (continues(last)) ++last;
  return std::pair{first, std::min(last, lines_.size() - 1)};
}

ShotOcrView::LineFit ShotOcrView::wrapped_line_fit(const QRectF& box, size_t first, size_t last) const {
  // A payload wrapped for display is one text: every line of it in one
  // font at its natural width, so that a short last line is not stretched
  // and a wide one not squeezed. The size is the one at which the ink of
  // the tallest line fills a box's height and the widest line fits its box.
  LineFit fit;
  fit.font = font();
  QFont probe = font();
  probe.setPixelSize(100);
  const QFontMetricsF fm100(probe);
  QString all;
  double widest = 0;
  double narrowest_box = box.width();
  for (size_t k = first; k <= last; ++k) {
    const QString t = QString::fromStdString(lines_[k].text);
    all += t;
    widest = std::max(widest, fm100.horizontalAdvance(t));
    if (const auto b = line_box(k)) narrowest_box = std::min(narrowest_box, b->width());
  }
  const QRectF ink100 = fm100.tightBoundingRect(all);
  double size = ink100.height() >= 1 ? 100 * box.height() / ink100.height() : 0.82 * box.height();
  if (widest >= 1) size = std::min(size, 100 * narrowest_box / widest);
  fit.font.setPixelSize(std::clamp(static_cast<int>(std::floor(size)), 4, 400));
  const QFontMetricsF fm(fit.font);
  const QRectF ink = fm.tightBoundingRect(all);
  // One baseline place in every box, centred on the ink of the whole text.
  const double baseline = box.center().y() - (ink.top() + ink.bottom()) / 2;
  fit.origin = QPointF(box.left(), baseline);
  return fit;
}

namespace {

// UTF-8 character boundaries of `s`, 0 and s.size() included.
std::vector<size_t> boundaries(std::string_view s) {
  std::vector<size_t> out{0};
  for (size_t i = 1; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) out.push_back(i);
  }
  if (!s.empty()) out.push_back(s.size());
  return out;
}

double advance(const QFontMetricsF& fm, std::string_view s, size_t bytes) {
  return fm.horizontalAdvance(QString::fromUtf8(s.data(), static_cast<qsizetype>(std::min(bytes, s.size()))));
}

}  // namespace

size_t ShotOcrView::offset_at(size_t i, double x) const {
  auto box = line_box(i);
  if (!box) return 0;
  const std::string& t = lines_[i].text;
  const LineFit fit = line_fit(i);
  const QFontMetricsF fm(fit.font);
  const double local = (x - fit.origin.x()) / fit.x_scale;
  size_t best = 0;
  double best_d = std::numeric_limits<double>::max();
  for (size_t b : boundaries(t)) {
    const double d = std::abs(advance(fm, t, b) - local);
    if (d < best_d) {
      best_d = d;
      best = b;
    }
  }
  return std::min(best, t.size());
}

std::optional<size_t> ShotOcrView::line_at(QPointF p, double slack) const {
  std::optional<size_t> found;
  for (size_t i = 0; i < lines_.size(); ++i) {
    auto box = line_box(i);
    if (!box) continue;
    if (slack == 0) {
      if (box->contains(p)) found = i;
    } else if (p.y() >= box->top() - slack && p.y() <= box->bottom() + slack) {
      found = i;
    }
  }
  return found;
}

QRectF ShotOcrView::toolbar_button(int index) const {
  const QString label = toggle_label();
  QFont f = font();
  f.setPixelSize(11);
  const double toggle_w = 10 + 12 + 5 + QFontMetricsF(f).horizontalAdvance(label) + 10;
  const double total = toggle_w + 8 + 26 + 8 + 26;
  const double left = (width() - total) / 2;
  const double top = height() - shot_ocr::kToolbarHeight + (shot_ocr::kToolbarHeight - 26) / 2;
  switch (index) {
    case 0:
      return QRectF(left, top, toggle_w, 26);
    case 1:
      return QRectF(left + toggle_w + 8, top, 26, 26);
    default:
      return QRectF(left + toggle_w + 8 + 26 + 8, top, 26, 26);
  }
}

QRectF ShotOcrView::menu_rect() const {
  const QPointF at = shot_ocr::menu_position(menu_position_, width(), height());
  return QRectF(at, QSizeF(kMenuWidth, kMenuHeight));
}

QRectF ShotOcrView::menu_item(int index) const {
  const QRectF m = menu_rect();
  return QRectF(m.left() + 6, m.top() + 6 + 28 * index, kMenuWidth - 12, 28);
}

std::optional<QRect> ShotOcrView::element_rect(QStringView id) const {
  if (id == u"shot-ocr") return rect();
  if (closing_) return std::nullopt;
  if (id == u"ocr-content") return content_rect().toAlignedRect();
  if (id == u"ocr-drag") return QRect(0, 0, width(), static_cast<int>(shot_ocr::kBandHeight));
  if (id == u"ocr-toggle-bg") return toolbar_button(0).toAlignedRect();
  if (id == u"ocr-annotate") return toolbar_button(1).toAlignedRect();
  if (id == u"ocr-close") return toolbar_button(2).toAlignedRect();
  if (menu_open_ != 0) {
    if (id == u"ocr-menu") return menu_rect().toAlignedRect();
    if (id == u"ocr-copy") return menu_item(0).toAlignedRect();
    if (id == u"ocr-copy-all") return menu_item(1).toAlignedRect();
  }
  return View::element_rect(id);
}

void ShotOcrView::sync() { update(); }

void ShotOcrView::paintEvent(QPaintEvent*) {
  if (closing_) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF all = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  const bool shown = capture_shown();

  // Panel.
  QPainterPath panel;
  panel.addRoundedRect(all, 8, 8);
  p.fillPath(panel, rgba(0xF5F5F7FF));
  p.save();
  p.setClipPath(panel);

  // Page: the picture, then the line boxes.
  const QRectF content = content_rect();
  const QRectF page(content.topLeft(), page_size());
  if (shown || translate_) {
    const bool translated = translate_ && !shown && !translate_->translated_image.isNull();
    const QImage& picture = translated ? translate_->translated_image : image_;
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(page, picture);
  }
  if (!translate_) {
    for (size_t i = 0; i < lines_.size(); ++i) {
      auto box = line_box(i);
      if (!box) continue;
      if (shown) {
        QPainterPath bg;
        bg.addRoundedRect(*box, 2, 2);
        p.fillPath(bg, rgba(0xFFFFFEE0));
      }
      const std::string& t = lines_[i].text;
      const LineFit fit = line_fit(i);
      const QFontMetricsF fm(fit.font);
      if (auto range = shot_ocr::line_selection(selection_, i, t.size())) {
        const double x0 = fit.origin.x() + advance(fm, t, range->first) * fit.x_scale;
        const double x1 = fit.origin.x() + advance(fm, t, range->second) * fit.x_scale;
        p.fillRect(QRectF(x0, box->top(), x1 - x0, box->height()), rgba(0x3B82F659));
      }
      p.save();
      p.translate(fit.origin);
      p.scale(fit.x_scale, 1);
      p.setFont(fit.font);
      p.setPen(rgba(0x1D1D1FFF));
      p.drawText(QPointF(0, 0), QString::fromStdString(t));
      p.restore();
    }
  }

  // Working overlay, or the notice that no service can be asked.
  if (translating() || !notice_.isEmpty()) {
    p.fillRect(content, rgba(0x08080B66));
    QString label = !notice_.isEmpty()
                        ? notice_
                        : i18n::t_arg_shared("shot-translate-working", "lang",
                                             i18n::t(shot_ocr::language_label_id(translate_->target_lang)));
    QFont f = font();
    f.setPixelSize(12);
    p.setFont(f);
    const QFontMetricsF fm(f);
    const QSizeF pill(fm.horizontalAdvance(label) + 24, fm.height() + 12);
    const QRectF pr(content.center() - QPointF(pill.width() / 2, pill.height() / 2), pill);
    QPainterPath pp;
    pp.addRoundedRect(pr, pr.height() / 2, pr.height() / 2);
    p.fillPath(pp, rgba(0x1C1C1EF0));
    p.setPen(rgba(0xFFFFFFF2));
    p.drawText(pr, Qt::AlignCenter, label);
  }

  // Drag band with its grip.
  const QRectF grip(width() / 2.0 - 18, shot_ocr::kBandHeight / 2 - 2, 36, 4);
  QPainterPath gp;
  gp.addRoundedRect(grip, 2, 2);
  p.fillPath(gp, rgba(0x00000033));

  // Toolbar.
  const QColor white = rgba(0xFFFFFFF2);
  for (int i = 0; i < 3; ++i) {
    const QRectF b = toolbar_button(i);
    QPainterPath bp;
    bp.addRoundedRect(b.adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    p.fillPath(bp, hover_ == i ? rgba(0x1C1C22F0) : rgba(0x08080BD8));
    p.setPen(QPen(rgba(0xFFFFFF22), 1));
    p.drawPath(bp);
  }
  {
    const QRectF b = toolbar_button(0);
    using widgets::Icon;
    const Icon icon = translate_ ? (shown ? Icon::Globe : Icon::Image) : (shown ? Icon::Square : Icon::Image);
    widgets::paint_icon(p, QRectF(b.left() + 10, b.center().y() - 6, 12, 12), icon, white);
    QFont f = font();
    f.setPixelSize(11);
    p.setFont(f);
    p.setPen(white);
    p.drawText(QRectF(b.left() + 27, b.top(), b.width() - 37, b.height()), Qt::AlignLeft | Qt::AlignVCenter,
               toggle_label());
    const QRectF a = toolbar_button(1);
    widgets::paint_icon(p, QRectF(a.center() - QPointF(6.5, 6.5), QSizeF(13, 13)), Icon::PencilSimple, white);
    const QRectF c = toolbar_button(2);
    widgets::paint_icon(p, QRectF(c.center() - QPointF(6.5, 6.5), QSizeF(13, 13)), Icon::X, white);
  }
  p.restore();
  p.setPen(QPen(shown ? rgba(0xFFFFFF33) : rgba(0x00000014), 1));
  p.drawPath(panel);

  // Context menu.
  if (menu_open_ != 0) {
    const QRectF m = menu_rect();
    QPainterPath mp;
    mp.addRoundedRect(m, 12, 12);
    p.fillPath(mp, rgba(0x1C1C1EF7));
    p.setPen(QPen(rgba(0xFFFFFF22), 1));
    p.drawPath(mp);
    QFont f = font();
    f.setPixelSize(12);
    p.setFont(f);
    const bool copy_enabled = selection_non_empty();
    for (int i = 0; i < 2; ++i) {
      if (hover_ != 3 + i) continue;
      QPainterPath hp;
      hp.addRoundedRect(menu_item(i), 8, 8);
      p.fillPath(hp, rgba(0xFFFFFF18));
    }
    p.setPen(copy_enabled ? white : QColor(255, 255, 255, 102));
    const QRectF c0 = menu_item(0).adjusted(10, 0, -10, 0);
    p.drawText(c0, Qt::AlignLeft | Qt::AlignVCenter, i18n::t("common-copy"));
    p.setPen(white);
    p.drawText(menu_item(1).adjusted(10, 0, -10, 0), Qt::AlignLeft | Qt::AlignVCenter,
               i18n::t("shot-ocr-copy-all"));
  }
}

void ShotOcrView::keyPressEvent(QKeyEvent* event) {
  if (closing_) return;
  const bool command =
      event->modifiers().testFlag(Qt::ControlModifier) || event->modifiers().testFlag(Qt::MetaModifier);
  if (event->key() == Qt::Key_Escape) {
    if (menu_open_ != 0) {
      close_menu();
    } else {
      close_window();
    }
    return;
  }
  if (command && event->key() == Qt::Key_C) {
    if (selection_non_empty()) {
      copy_selection();
    } else {
      copy_all();
    }
    return;
  }
  if (command && event->key() == Qt::Key_A) {
    selection_.kind = OcrSelection::All;
    selection_.dragging = false;
    menu_open_ = 0;
    update();
    return;
  }
  event->ignore();
}

void ShotOcrView::mousePressEvent(QMouseEvent* event) {
  if (closing_) return;
  const QPointF pos = event->position();
  if (event->button() == Qt::RightButton) {
    open_menu(pos);
    return;
  }
  if (event->button() != Qt::LeftButton) return;
  if (menu_open_ != 0 && menu_rect().contains(pos)) {
    if (menu_item(0).contains(pos) && selection_non_empty()) {
      menu_open_ = 0;
      copy_selection();
      update();
    } else if (menu_item(1).contains(pos)) {
      menu_open_ = 0;
      copy_all();
      update();
    }
    return;
  }
  if (pos.y() < shot_ocr::kBandHeight) {
    if (QWidget* w = window(); w && w->windowHandle()) w->windowHandle()->startSystemMove();
    return;
  }
  if (pos.y() >= height() - shot_ocr::kToolbarHeight) {
    if (toolbar_button(0).contains(pos)) {
      toggle_original();
    } else if (toolbar_button(1).contains(pos)) {
      annotate();
    } else if (toolbar_button(2).contains(pos)) {
      close_window();
    }
    return;
  }
  menu_open_ = 0;
  if (auto i = line_at(pos, 0)) {
    const size_t offset = offset_at(*i, pos.x());
    selection_ = OcrSelection{OcrSelection::Range, true, {*i, offset}, {*i, offset}};
  }
  update();
}

void ShotOcrView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (closing_ || event->button() != Qt::LeftButton) {
    mousePressEvent(event);
    return;
  }
  const QPointF pos = event->position();
  if (pos.y() >= shot_ocr::kBandHeight && pos.y() < height() - shot_ocr::kToolbarHeight && menu_open_ == 0) {
    if (auto i = line_at(pos, 0)) {
      selection_ = OcrSelection{OcrSelection::Range, false, {*i, 0}, {*i, lines_[*i].text.size()}};
      update();
      return;
    }
  }
  mousePressEvent(event);
}

void ShotOcrView::showEvent(QShowEvent* event) {
  View::showEvent(event);
  if (shown_ || closing_) return;
  // The first frame takes the keyboard and comes to the front, so Escape and
  // the copy keys work at once.
  shown_ = true;
  setFocus(Qt::ActiveWindowFocusReason);
  if (QWidget* w = window()) {
    w->activateWindow();
    w->raise();
  }
}

int ShotOcrView::hover_at(QPointF p) const {
  if (menu_open_ != 0 && menu_rect().contains(p)) {
    if (menu_item(0).contains(p) && selection_non_empty()) return 3;
    if (menu_item(1).contains(p)) return 4;
    return -1;
  }
  for (int i = 0; i < 3; ++i) {
    if (toolbar_button(i).contains(p)) return i;
  }
  if (p.y() >= 0 && p.y() < shot_ocr::kBandHeight) return 5;
  return -1;
}

void ShotOcrView::update_hover(QPointF p) {
  const int h = hover_at(p);
  if (h == hover_) return;
  hover_ = h;
  if (h == 5) {
    setCursor(Qt::OpenHandCursor);
  } else if (h >= 0) {
    setCursor(Qt::PointingHandCursor);
  } else {
    setCursor(translate_ ? Qt::ArrowCursor : Qt::IBeamCursor);
  }
  update();
}

void ShotOcrView::mouseMoveEvent(QMouseEvent* event) {
  if (closing_) return;
  if (!(event->buttons() & Qt::LeftButton)) {
    update_hover(event->position());
    return;
  }
  if (selection_.kind != OcrSelection::Range || !selection_.dragging) return;
  const QPointF pos = event->position();
  auto i = line_at(pos, 6);
  if (!i) return;
  const OcrPos head{*i, offset_at(*i, pos.x())};
  if (head != selection_.head) {
    selection_.head = head;
    update();
  }
}

void ShotOcrView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && selection_.kind == OcrSelection::Range && selection_.dragging) {
    selection_.dragging = false;
    update();
  }
}

}  // namespace orvel_ui::windows
