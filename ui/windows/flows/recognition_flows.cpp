#include "ui/windows/flows/recognition_flows.hpp"

#include <QtCore/QPointer>
#include <QtCore/QRegularExpression>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "app/screenshot/image_io.hpp"
#include "app/screenshot/pipeline.hpp"
#include "capture/still.hpp"
#include "codecs/decode.hpp"
#include "interfaces/modules.hpp"
#include "ui/background.hpp"
#include "ui/dlog.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/native/capture_visibility.hpp"
#include "ui/native/monitors.hpp"
#include "ui/native/window_options.hpp"
#include "ui/windows/link_jobs.hpp"
#include "ui/windows/registry.hpp"
#include "ui/windows/shot_dwell/dwell_model.hpp"
#include "ui/windows/shot_ocr/shot_ocr.hpp"
#include "ui/windows/shot_record/captured_shot.hpp"
#include "ui/windows/shot_toast/shot_toast.hpp"
#include "ui/windows/window_ports.hpp"

namespace orvel_ui::windows {

namespace {

namespace screenshot = orvel_app::screenshot;
namespace vision_ocr = orvel_app::vision_ocr;
using orvel_app::settings::Settings;
using orvel_app::settings::TranslateTargetLang;
using orvel_capture::LiveSource;

// The pickers' windows must be gone from the screen before a capture that
// did not freeze its pixels takes its still.
constexpr auto kSettleBeforeCapture = std::chrono::milliseconds(120);

// A capture with its recognised lines, or the error's text.
struct Recognized {
  std::optional<CapturedShot> shot;
  OcrLayout layout;
  std::string error;
};

CaptureRect rect_for(const LiveSource& target, uint32_t width, uint32_t height) {
  if (const auto* a = target.get_if<LiveSource::Area>()) {
    return {double(a->x), double(a->y), double(a->width), double(a->height)};
  }
  return {0, 0, double(std::max<uint32_t>(width, 1)), double(std::max<uint32_t>(height, 1))};
}

CapturedShot make_shot(std::vector<uint8_t> bgra, uint32_t width, uint32_t height, CaptureRect rect,
                       ShotMode mode) {
  CapturedShot shot;
  shot.pixels = share_pixels(std::move(bgra));
  shot.width = width;
  shot.height = height;
  shot.rect = rect;
  shot.mode = mode;
  return shot;
}

// A recogniser that cannot run at all says why: its module is missing from
// the installation, which a retry does not mend.
QString failure_text() {
  return orvel_modules::extras::available() ? i18n::t("shot-failed") : i18n::t("shot-module-missing");
}

bool usable(const std::optional<FrozenCrop>& frozen) {
  return frozen && frozen->width > 0 && frozen->height > 0 && !frozen->bgra.empty();
}

Recognized recognize_job(const Settings& settings, const LiveSource& target, std::optional<FrozenCrop> frozen,
                         RecognizeMode mode, ShotMode shot_mode) {
  Recognized out;
  if (frozen) {
    auto layout = mode == RecognizeMode::Qr
                      ? vision_ocr::recognize_qr_layout(frozen->bgra, frozen->width, frozen->height)
                      : vision_ocr::recognize_layout(frozen->bgra, frozen->width, frozen->height);
    if (!layout) {
      out.error = layout.error().text();
      return out;
    }
    const CaptureRect rect = rect_for(target, frozen->width, frozen->height);
    out.layout = std::move(*layout);
    out.shot = make_shot(std::move(frozen->bgra), frozen->width, frozen->height, rect, shot_mode);
    return out;
  }
  std::this_thread::sleep_for(kSettleBeforeCapture);
  screenshot::ScreenshotPipeline pipeline;
  auto result = mode == RecognizeMode::Qr ? pipeline.capture_qr_layout(target, settings)
                                          : pipeline.capture_text_layout(target, settings);
  if (!result) {
    out.error = result.error().text();
    return out;
  }
  out.layout = std::move(result->layout);
  auto& still = result->still;
  out.shot = make_shot(std::move(still.bgra), still.width, still.height, still.rect, shot_mode);
  return out;
}

void put_text_on_clipboard(const std::string& text) {
  QGuiApplication::clipboard()->setText(QString::fromStdString(text));
  open_shot_toast(i18n::t("shot-text-copied"));
}

// The decoders this build has, by file extension.
bool decodable_extension(const std::filesystem::path& path) {
  std::string ext = path.extension().string();
  if (ext.size() < 2) return false;
  const auto format = screenshot::format_for_extension(std::string_view(ext).substr(1));
  if (!format) return false;
  switch (*format) {
    case screenshot::ImageFormat::Png:
    case screenshot::ImageFormat::Jpeg:
    case screenshot::ImageFormat::WebP:
    case screenshot::ImageFormat::Gif:
    case screenshot::ImageFormat::Bmp:
      return true;
    default:
      return false;
  }
}

}  // namespace

// ---- recognition ----------------------------------------------------------------

std::string clipboard_text(const std::string& text, bool keep_linebreaks) {
  if (keep_linebreaks) return text;
  // Runs of white space, Unicode's included, become one space.
  const QStringList words = QString::fromStdString(text).split(
      QRegularExpression(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption),
      Qt::SkipEmptyParts);
  return words.join(QLatin1Char(' ')).toStdString();
}

void run_shot_ocr(AppState& app, LiveSource target, std::optional<FrozenCrop> frozen) {
  run_shot_recognize(app, std::move(target), std::move(frozen), RecognizeMode::Text, false);
}

void run_shot_ocr_to_clipboard(AppState& app, LiveSource target, std::optional<FrozenCrop> frozen) {
  run_shot_recognize(app, std::move(target), std::move(frozen), RecognizeMode::Text, true);
}

void run_shot_qr(AppState& app, LiveSource target, std::optional<FrozenCrop> frozen) {
  run_shot_recognize(app, std::move(target), std::move(frozen), RecognizeMode::Qr, false);
}

void run_shot_recognize(AppState& app, LiveSource target, std::optional<FrozenCrop> frozen,
                        RecognizeMode mode, bool copy) {
  if (!ensure_screen_capture_access(app)) return;
  native::apply_capture_visibility();
  Settings settings = *app.settings;
  const ShotMode shot_mode = screenshot::ScreenshotPipeline::mode_for(target);
  if (!usable(frozen)) frozen.reset();
  QPointer<AppState> state(&app);
  run_in_background(
      &app,
      [settings = std::move(settings), target, frozen = std::move(frozen), mode, shot_mode]() mutable {
        return recognize_job(settings, target, std::move(frozen), mode, shot_mode);
      },
      [state, mode, copy](Recognized r) {
        if (!state) return;
        AppState& app = *state;
        if (!r.shot) {
          dlog::log("shot recognize: err=" + r.error);
          open_shot_toast(failure_text());
          return;
        }
        const bool keep_linebreaks = std::exchange(app.shot_flow.ocr_keep_linebreaks, true);
        app.notify(StateChange::Shot);
        if (r.layout.is_blank()) {
          open_shot_toast(i18n::t(mode == RecognizeMode::Qr ? "shot-qr-empty" : "shot-ocr-empty"));
          return;
        }
        if (!copy || mode == RecognizeMode::Qr) {
          open_shot_ocr(app, *r.shot, r.layout);
          return;
        }
        const std::string text = clipboard_text(r.layout.text(), keep_linebreaks);
        if (shot_ocr::is_blank(text)) {
          open_shot_toast(i18n::t("shot-ocr-empty"));
          return;
        }
        put_text_on_clipboard(text);
      });
}

// ---- the result window --------------------------------------------------------------

namespace {

// Steps shared by both kinds of the window: one at a time, the right-click
// monitor instead of the pickers', and the shot as the latest one.
void prepare_ocr_window(AppState& app, const CapturedShot& shot) {
  close_shot_ocr(app);
  native::remove_picker_monitors();
  native::install_right_click_monitor();
  app.latest_shot.set(shot);
  app.notify(LatestShot::kChanges);
}

QWidget* register_ocr_window(AppState& app, QWidget* view, const char* failure_prefix, std::string* error) {
  if (view == nullptr) {
    const std::string text = "window not found";
    std::fprintf(stderr, "%s: %s\n", failure_prefix, text.c_str());
    if (error) *error = text;
    return nullptr;
  }
  QWidget* window = view->window();
  app.registry.open(WindowSlot::ShotOcr, window);
  app.notify(StateChange::Windows);
  return window;
}

}  // namespace

QWidget* open_shot_ocr(AppState& app, const CapturedShot& shot, const OcrLayout& layout, std::string* error) {
  prepare_ocr_window(app, shot);
  auto* view =
      open_window(std::make_unique<ShotOcrView>(&app, shot, layout.lines), ShotOcrView::window_options(shot));
  return register_ocr_window(app, view, "Could not open the text recognition window", error);
}

void close_shot_ocr(AppState& app) {
  app.registry.close(WindowSlot::ShotOcr);
  app.notify(StateChange::Windows);
}

// ---- translation -----------------------------------------------------------------------

void run_shot_translate(AppState& app, LiveSource target, std::optional<FrozenCrop> frozen) {
  if (!ensure_screen_capture_access(app)) return;
  native::apply_capture_visibility();
  Settings settings = *app.settings;
  const std::optional<TranslateTargetLang> once =
      std::exchange(app.shot_flow.translate_lang_once, std::nullopt);
  app.notify(StateChange::Shot);
  const TranslateTargetLang lang =
      once ? *once : shot_dwell::resolve_translate_lang(settings.screenshot.translate_target_lang);
  // No account is kept on this system: the service is asked without a bearer credential.
  std::string token;
  std::string installation_id = settings.general.installation_id;
  const ShotMode shot_mode = screenshot::ScreenshotPipeline::mode_for(target);
  if (!usable(frozen)) frozen.reset();
  QPointer<AppState> state(&app);
  run_in_background(
      &app,
      [settings = std::move(settings), target, frozen = std::move(frozen),
       shot_mode]() mutable -> Recognized {
        Recognized out;
        if (frozen) {
          const CaptureRect rect = rect_for(target, frozen->width, frozen->height);
          out.shot = make_shot(std::move(frozen->bgra), frozen->width, frozen->height, rect, shot_mode);
          return out;
        }
        std::this_thread::sleep_for(kSettleBeforeCapture);
        auto still = orvel_capture::macos::snapshot::capture_still(
            target, screenshot::ScreenshotPipeline::still_options_for(settings));
        if (!still) {
          out.error = still.error().text();
          return out;
        }
        out.shot = make_shot(std::move(still->bgra), still->width, still->height, still->rect, shot_mode);
        return out;
      },
      [state, lang, token = std::move(token), installation_id = std::move(installation_id)](Recognized r) {
        if (!state) return;
        AppState& app = *state;
        if (!r.shot) {
          dlog::log("shot translate capture: err=" + r.error);
          open_shot_toast(i18n::t("shot-failed"));
          return;
        }
        prepare_ocr_window(app, *r.shot);
        auto view = ShotOcrView::new_translate(&app, *r.shot, lang, token, installation_id);
        auto* opened = open_window(std::move(view), ShotOcrView::window_options(*r.shot));
        register_ocr_window(app, opened, "Could not open the translation window", nullptr);
      });
}

bool run_recognition_mode(AppState& app, ShotPickMode mode, LiveSource target,
                          std::optional<FrozenCrop> frozen) {
  switch (mode) {
    case ShotPickMode::Ocr:
      run_shot_ocr(app, std::move(target), std::move(frozen));
      return true;
    case ShotPickMode::OcrToClipboard:
      run_shot_ocr_to_clipboard(app, std::move(target), std::move(frozen));
      return true;
    case ShotPickMode::Translate:
      run_shot_translate(app, std::move(target), std::move(frozen));
      return true;
    case ShotPickMode::Qr:
      run_shot_qr(app, std::move(target), std::move(frozen));
      return true;
    default:
      return false;
  }
}

namespace {

// Files named by links are read by this many text engines, one file at a
// time: each engine holds about 100 MB of models (kept loaded afterwards),
// so a burst of links must not load one per core for each of them.
constexpr uint32_t kFileTextEngines = 2;

std::mutex& file_recognition() {
  static std::mutex one_at_a_time;
  return one_at_a_time;
}

}  // namespace

void recognize_file_to_clipboard(AppState& app, const std::filesystem::path& path, bool linebreaks) {
  QPointer<AppState> state(&app);
  // A file named by a link: it waits its turn with the other link jobs, and
  // its picture, with the recogniser's copies of it, keeps its share of the
  // decoding budget until the text is recognised. A picture whose
  // recognition would need more than the whole budget is refused before it
  // is read.
  link_jobs::submit(&app, [path, state, linebreaks]() -> std::function<void()> {
    auto text = std::make_shared<std::optional<std::string>>();
    if (decodable_extension(path)) {
      std::lock_guard one_at_a_time(file_recognition());
      auto image = orvel_codecs::decode_image_bgra_path(
          path, orvel_codecs::external_decode_budget(), [](const orvel_codecs::ImageHeader& header) {
            return vision_ocr::recognition_bytes(header.width, header.height, kFileTextEngines);
          });
      if (!image) {
        dlog::log("capture text: " + image.error().message);
      } else if (auto found = vision_ocr::recognize_text(image->pixels, image->width, image->height,
                                                         vision_ocr::TextEngines{kFileTextEngines})) {
        *text = std::move(*found);
      }
    }
    return [text, state, linebreaks] {
      if (!state) return;
      if (!*text) {
        open_shot_toast(failure_text());
        return;
      }
      const std::string out = clipboard_text(**text, linebreaks);
      if (shot_ocr::is_blank(out)) {
        open_shot_toast(i18n::t("shot-ocr-empty"));
        return;
      }
      put_text_on_clipboard(out);
    };
  });
}

}  // namespace orvel_ui::windows
