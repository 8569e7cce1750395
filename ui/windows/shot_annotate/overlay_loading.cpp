#include "ui/windows/shot_annotate/overlay_loading.hpp"

#include <QtCore/QFile>
#include <QtCore/QMimeData>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QFileDialog>
#include <optional>
#include <span>

#include "app/annotate/export.hpp"
#include "app/annotate/overlays.hpp"
#include "app/opening/gate.hpp"
#include "codecs/decode.hpp"
#include "ui/background.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/windows/open_gate.hpp"
#include "ui/windows/shot_annotate/file_menu.hpp"
#include "ui/windows/shot_annotate/shot_annotate.hpp"
#include "ui/windows/shot_settings.hpp"

namespace orvel_ui::windows::shot_annotate {

using namespace orvel_app::annotate;
namespace fs = std::filesystem;
namespace codecs = orvel_codecs;
namespace opening = orvel_app::opening;

namespace {

// A refusal in the editor's status line.
void report(ShotAnnotateView& view, OverlayRefusal r) {
  EditorModel& m = view.model();
  switch (r) {
    case OverlayRefusal::None:
      return;
    case OverlayRefusal::BadImage:
      m.notice = i18n::t("shot-overlay-bad-image").toStdString();
      break;
    case OverlayRefusal::TooBig:
      m.notice = i18n::t("shot-overlay-too-big").toStdString();
      break;
    case OverlayRefusal::Limit:
      m.notice = i18n::t_arg("shot-overlay-limit", "n", std::to_string(kMaxImageOverlays)).toStdString();
      break;
  }
  m.mark(kDirtyPanels);
  m.notify();
}

using Opened = std::expected<opening::Opened, opening::Refused>;

// What the open windows hold besides the shares: counted on the UI thread
// when the picture is asked for.
uint64_t held_elsewhere(const ShotAnnotateView& view) {
  return view.app() ? open_gate::windows_elsewhere(*view.app()) : 0;
}

// A picture the gate refused: one that would take the open windows past
// what they may hold is said in a toast, as every other window that could
// not open for room; a picture too large or unreadable in the status line.
void report_refusal(ShotAnnotateView& view, const opening::Refused& refused) {
  switch (refused.why) {
    case opening::Refusal::WindowsFull:
      open_gate::tell_refusal(refused, false);
      return;
    case opening::Refusal::TooLarge:
    case opening::Refusal::TooTall:
      report(view, OverlayRefusal::TooBig);
      return;
    case opening::Refusal::TooManyLayers:
    case opening::Refusal::Unreadable:
      break;
  }
  report(view, OverlayRefusal::BadImage);
}

// The opened picture as an overlay (or the selected one's new picture): its
// pixels keep the share of the windows budget for as long as the editor
// holds them, its undo steps included.
void take_opened(ShotAnnotateView& view, Opened opened, bool replace, const std::string& name) {
  if (!opened) {
    report_refusal(view, opened.error());
    return;
  }
  if (!opened->image) {
    report(view, OverlayRefusal::BadImage);
    return;
  }
  const uint32_t w = opened->image->width;
  const uint32_t h = opened->image->height;
  SharedPixels pixels = opening::hold_pixels(std::move(*opened));
  EditorModel& m = view.model();
  report(view, replace ? replace_image_overlay(m, std::move(pixels), w, h)
                       : add_image_overlay(m, std::move(pixels), w, h, name));
}

// The overlay's name: the file name without its extension, "overlay" when
// there is none.
std::string overlay_name(const fs::path& path) {
  std::string name = QFile::decodeName(QByteArray::fromStdString(path.stem().string())).toStdString();
  return name.empty() ? std::string("overlay") : name;
}

// The panel opens once its folder (the one Open starts in) has answered,
// on the home folder when it does not.
void pick_overlay_file(ShotAnnotateView& view, bool replace) {
  const fs::path folder = default_save_folder(view.model().package_path, view.captured_shot().saved_path,
                                              settings_of(view.app()));
  PanelAsk ask;
  ask.title = i18n::t("shot-pick-image");
  ask.id = kOverlayOpenPanel;
  ask.mode = QFileDialog::AcceptOpen;
  ask.accept = i18n::t("shot-pick-image");
  open_file_panel(view, folder, std::move(ask),
                  [replace](ShotAnnotateView& editor, std::optional<fs::path> chosen) {
                    if (chosen) load_overlay_file(editor, *chosen, replace);
                  });
}

// One flash timer: waits its interval, flips the shown state while its
// generation is the current one, and ends at the first tick that finds it
// replaced or stopped.
void flash_tick(QPointer<ShotAnnotateView> editor, uint64_t generation, int wait_ms) {
  QTimer::singleShot(wait_ms, editor.data(), [editor, generation, wait_ms] {
    if (!editor || !compare_flash_tick(editor->model(), generation)) return;
    flash_tick(editor, generation, wait_ms);
  });
}

}  // namespace

void install_overlay_hooks(ShotAnnotateView& view) {
  EditorModel& m = view.model();
  QPointer<ShotAnnotateView> editor(&view);
  m.restart_compare_flash = [editor] {
    if (!editor) return;
    EditorModel& model = editor->model();
    const uint64_t generation = begin_compare_flash(model);
    flash_tick(editor, generation, static_cast<int>(flash_tick_ms(model.compare_flash_ms)));
  };
  view.key_hooks.paste_image_overlay = [editor] { return editor && paste_image_overlay(*editor); };
}

void load_overlay_file(ShotAnnotateView& view, const fs::path& path, bool replace) {
  const uint64_t elsewhere = held_elsewhere(view);
  run_in_background(
      &view,
      [path, elsewhere] {
        return opening::open(opening::Route::OverlayFile, path, opening::Use::ImageOverlay, elsewhere,
                             open_gate::toolkit_formats());
      },
      [editor = QPointer<ShotAnnotateView>(&view), path, replace](Opened opened) {
        if (editor) take_opened(*editor, std::move(opened), replace, overlay_name(path));
      });
}

void add_image_overlay_from_file(ShotAnnotateView& view) {
  // A ninth overlay is refused before a file is chosen.
  if (view.model().image_overlays.size() >= kMaxImageOverlays) {
    report(view, OverlayRefusal::Limit);
    return;
  }
  pick_overlay_file(view, false);
}

void replace_image_overlay_from_file(ShotAnnotateView& view) {
  const EditorModel& m = view.model();
  if (!m.selected_overlay || *m.selected_overlay >= m.image_overlays.size()) return;
  pick_overlay_file(view, true);
}

bool paste_image_overlay(ShotAnnotateView& view) {
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  if (data == nullptr) return false;
  for (const QString& format : data->formats()) {
    if (!format.startsWith(QLatin1String("image/"))) continue;
    QByteArray bytes = data->data(format);
    const auto span = [](const QByteArray& b) {
      return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(b.constData()),
                                      static_cast<size_t>(b.size()));
    };
    // The header says how large the picture is: one past the limit is
    // refused before any of its pixels are decoded.
    const auto measured = opening::measure(opening::Source::of_bytes(span(bytes)));
    if (!measured) continue;
    if (measured->width > codecs::kMaxDecodedSide || measured->height > codecs::kMaxDecodedSide) {
      report(view, OverlayRefusal::TooBig);
      return true;
    }
    if (view.model().image_overlays.size() >= kMaxImageOverlays) {
      report(view, OverlayRefusal::Limit);
      return true;
    }
    const uint64_t elsewhere = held_elsewhere(view);
    run_in_background(
        &view,
        [bytes = std::move(bytes), span, elsewhere] {
          return opening::open(opening::Route::OverlayPaste, opening::Source::of_bytes(span(bytes)),
                               opening::Use::ImageOverlay, elsewhere);
        },
        [editor = QPointer<ShotAnnotateView>(&view)](Opened opened) {
          if (editor)
            take_opened(*editor, std::move(opened), false, i18n::t("shot-overlay-clipboard").toStdString());
        });
    return true;
  }
  return false;
}

}  // namespace orvel_ui::windows::shot_annotate
