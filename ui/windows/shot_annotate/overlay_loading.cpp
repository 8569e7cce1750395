#include "ui/windows/shot_annotate/overlay_loading.hpp"

#include <QtCore/QFile>
#include <QtCore/QMimeData>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QFileDialog>
#include <span>

#include "app/annotate/overlays.hpp"
#include "codecs/decode.hpp"
#include "ui/background.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/windows/shot_annotate/shot_annotate.hpp"

namespace orvel_ui::windows::shot_annotate {

using namespace orvel_app::annotate;
namespace fs = std::filesystem;
namespace codecs = orvel_codecs;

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

OverlayRefusal refusal_of(const codecs::DecodeError& e) {
  return e.kind == codecs::DecodeErrorKind::TooLarge ? OverlayRefusal::TooBig : OverlayRefusal::BadImage;
}

SharedPixels share(std::vector<uint8_t> pixels) {
  return std::make_shared<const std::vector<uint8_t>>(std::move(pixels));
}

// The overlay's name: the file name without its extension, "overlay" when
// there is none.
std::string overlay_name(const fs::path& path) {
  std::string name = QFile::decodeName(QByteArray::fromStdString(path.stem().string())).toStdString();
  return name.empty() ? std::string("overlay") : name;
}

void pick_overlay_file(ShotAnnotateView& view, bool replace) {
  auto* panel = new QFileDialog(view.window(), i18n::t("shot-pick-image"));
  panel->setObjectName(kOverlayOpenPanel);
  panel->setOption(QFileDialog::DontUseNativeDialog);
  panel->setAttribute(Qt::WA_DeleteOnClose);
  panel->setAcceptMode(QFileDialog::AcceptOpen);
  panel->setFileMode(QFileDialog::ExistingFile);
  panel->setLabelText(QFileDialog::Accept, i18n::t("shot-pick-image"));
  QPointer<ShotAnnotateView> editor(&view);
  QObject::connect(panel, &QDialog::finished, panel, [panel, editor, replace](int result) {
    const QStringList files = panel->selectedFiles();
    if (result != QDialog::Accepted || files.isEmpty() || !editor) return;
    load_overlay_file(*editor, fs::path(QFile::encodeName(files.front()).toStdString()), replace);
  });
  panel->open();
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
  run_in_background(
      &view, [path] { return codecs::decode_image_bgra_path(path); },
      [editor = QPointer<ShotAnnotateView>(&view), path, replace](codecs::DecodeResult decoded) {
        if (!editor) return;
        EditorModel& m = editor->model();
        if (!decoded) {
          report(*editor, refusal_of(decoded.error()));
          return;
        }
        const uint32_t w = decoded->width;
        const uint32_t h = decoded->height;
        if (replace) {
          report(*editor, replace_image_overlay(m, share(std::move(decoded->pixels)), w, h));
          return;
        }
        report(*editor, add_image_overlay(m, share(std::move(decoded->pixels)), w, h, overlay_name(path)));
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
    const std::span<const uint8_t> span(reinterpret_cast<const uint8_t*>(bytes.constData()),
                                        static_cast<size_t>(bytes.size()));
    // The header says how large the picture is: one past the limit is
    // refused before any of its pixels are decoded.
    const auto header = codecs::read_image_header(span);
    if (!header) {
      if (header.error().kind != codecs::DecodeErrorKind::TooLarge) continue;
      report(view, OverlayRefusal::TooBig);
      return true;
    }
    if (view.model().image_overlays.size() >= kMaxImageOverlays) {
      report(view, OverlayRefusal::Limit);
      return true;
    }
    run_in_background(
        &view,
        [bytes = std::move(bytes)] {
          return codecs::decode_image_bgra(std::span<const uint8_t>(
              reinterpret_cast<const uint8_t*>(bytes.constData()), static_cast<size_t>(bytes.size())));
        },
        [editor = QPointer<ShotAnnotateView>(&view)](codecs::DecodeResult decoded) {
          if (!editor) return;
          if (!decoded) {
            report(*editor, refusal_of(decoded.error()));
            return;
          }
          const uint32_t w = decoded->width;
          const uint32_t h = decoded->height;
          report(*editor, add_image_overlay(editor->model(), share(std::move(decoded->pixels)), w, h,
                                            i18n::t("shot-overlay-clipboard").toStdString()));
        });
    return true;
  }
  return false;
}

}  // namespace orvel_ui::windows::shot_annotate
