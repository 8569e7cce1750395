#include "ui/windows/shot_ocr/shot_ocr.hpp"

#include <QtCore/QTimer>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <algorithm>
#include <cmath>

#include "app/translation/api.hpp"
#include "ui/dlog.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/native/monitors.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/windows/shot_record/captured_shot.hpp"
#include "ui/windows/shot_record/clipboard.hpp"
#include "ui/windows/shot_record/pixels.hpp"
#include "ui/windows/shot_services.hpp"
#include "ui/windows/shot_toast/shot_toast.hpp"
#include "ui/windows/window_ports.hpp"

namespace orvel_ui::windows {

ShotOcrView::ShotOcrView(AppState* app, CapturedShot shot, std::vector<OcrLine> lines)
    : app_(app),
      shot_(std::move(shot)),
      place_(place_on_desktop(shot_)),
      lines_(lines),
      source_lines_(std::move(lines)) {
  setObjectName("shot-ocr");
  setFocusPolicy(Qt::StrongFocus);
  setMouseTracking(true);
  image_ = shot_ocr::bgra_image(shot_.pixels, shot_.width, shot_.height);
  const QRectF r = shot_ocr::window_rect(place_);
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

CaptureRect ShotOcrView::place_on_desktop(const CapturedShot& shot) {
  const CaptureRect& r = shot.rect;
  const QPointF centre(r.x + r.width / 2, r.y + r.height / 2);
  for (QScreen* s : QGuiApplication::screens()) {
    // A screen's corner has the same coordinates in pixels and in the
    // windows' units; the rest of it is scaled by its ratio.
    const QRectF g = s->geometry().toRectF();
    const double ratio = std::max(s->devicePixelRatio(), 1.0);
    if (centre.x() < g.left() || centre.y() < g.top() || centre.x() > g.left() + g.width() * ratio ||
        centre.y() > g.top() + g.height() * ratio)
      continue;
    return {g.left() + (r.x - g.left()) / ratio, g.top() + (r.y - g.top()) / ratio, r.width / ratio,
            r.height / ratio};
  }
  return r;
}

WindowOptions ShotOcrView::window_options(const CapturedShot& shot) {
  const QRectF r = shot_ocr::window_rect(place_on_desktop(shot));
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
  if (!service_url && !orvel_app::translation::api_configured()) {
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
      app_->latest_shot.set(current_shot());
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

}  // namespace orvel_ui::windows
