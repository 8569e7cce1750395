// The link commands that open a file or the clipboard's picture: pin, open
// in the editor, quick-access overlay, open-file. Every picture goes through
// the opening gate (app/opening/gate.hpp) on the link job queue: measured
// from its headers, its window's share of the windows budget and its
// decoding memory set aside before anything is decoded; the window then
// holds its share until it closes.
#include <QtCore/QDir>
#include <QtCore/QMimeData>
#include <QtCore/QPointer>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtWidgets/QFileDialog>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "app/document/shot_package.hpp"
#include "app/opening/gate.hpp"
#include "app/recording/bundle.hpp"
#include "base/text.hpp"
#include "core/folders.hpp"
#include "ui/background.hpp"
#include "ui/dlog.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/shell/folder_question.hpp"
#include "ui/windows/flows/flows.hpp"
#include "ui/windows/flows/url_commands.hpp"
#include "ui/windows/link_jobs.hpp"
#include "ui/windows/open_gate.hpp"
#include "ui/windows/shot_annotate/file_menu.hpp"
#include "ui/windows/shot_annotate/shot_annotate.hpp"
#include "ui/windows/shot_history/shot_history.hpp"
#include "ui/windows/shot_overlay/shot_overlay.hpp"
#include "ui/windows/shot_pin/shot_pin.hpp"
#include "ui/windows/shot_record/captured_shot.hpp"
#include "ui/windows/shot_record/shot_memory.hpp"
#include "ui/windows/shot_toast/shot_toast.hpp"
#include "ui/windows/unavailable.hpp"
#include "ui/windows/window_ports.hpp"

namespace orvel_ui::windows::url_commands {

namespace {

namespace fs = std::filesystem;
namespace opening = orvel_app::opening;

void toast(std::string_view id) { open_shot_toast(i18n::t(id)); }

void open_annotate(AppState& app, CapturedShot shot) {
  if (auto& open = window_flows().open_shot_annotate) {
    open(&app, std::move(shot));
  } else {
    window_not_available("annotate editor");
  }
}

enum class LoadedUse { Pin, Annotate, Present };

opening::Use gate_use(LoadedUse use) {
  switch (use) {
    case LoadedUse::Pin:
      return opening::Use::Pin;
    case LoadedUse::Annotate:
      return opening::Use::Editor;
    case LoadedUse::Present:
      return opening::Use::Overlay;
  }
  return opening::Use::Editor;
}

std::string_view use_word(LoadedUse use) {
  return use == LoadedUse::Pin ? "pin" : use == LoadedUse::Present ? "overlay" : "editor";
}

// Quick-access overlays links may keep standing at once: each holds its
// whole picture, and a stack taller than the screen shows nothing more.
constexpr size_t kMaxLinkOverlays = 12;

// Quick-access overlays asked for by links whose picture is still loading.
// UI thread only.
size_t& overlays_opening() {
  static size_t n = 0;
  return n;
}

// What a link is told when the gate refuses its picture. A pin refused for
// room waits for nothing, so it is not told to try again in a moment: only
// closing windows makes room. UI thread.
void tell_link_refusal(AppState* app, const opening::Refused& refused, LoadedUse use, bool package) {
  QString text;
  if (refused.why == opening::Refusal::WindowsFull) {
    text = i18n::t(use == LoadedUse::Pin ? "shot-link-pins-full" : "shot-open-windows-full");
    const uint64_t held = (app ? open_gate::windows_elsewhere(*app) : 0) + opening::windows_shared();
    dlog::log("url scheme: " + std::string(use_word(use)) + " refused, windows hold " +
              std::to_string(held >> 20) + " MiB: " + text.toStdString());
  } else if (refused.why == opening::Refusal::TooLarge && !package) {
    text = i18n::t("shot-link-too-large");
  } else {
    text = open_gate::refusal_text(refused, package);
  }
  dlog::log("url scheme: " + std::string(use_word(use)) + " not opened: " + refused.message);
  open_shot_toast(text);
}

// A package a link names opens as the editor's Open opens it (its layers,
// and its path for Save), through the gate.
void spawn_open_package(AppState& app, const fs::path& path) {
  if (!window_flows().open_shot_annotate_package) {
    window_not_available("annotate editor");
    return;
  }
  const uint64_t elsewhere = open_gate::windows_elsewhere(app);
  QPointer<AppState> state(&app);
  link_jobs::submit(&app, [path, state, elsewhere]() -> std::function<void()> {
    auto opened = std::make_shared<std::expected<opening::Opened, opening::Refused>>(
        opening::open(opening::Route::Link, path, opening::Use::Editor, elsewhere));
    return [opened, state] {
      if (!state) return;
      if (!*opened) {
        tell_link_refusal(state.data(), opened->error(), LoadedUse::Annotate, true);
        return;
      }
      auto& open = window_flows().open_shot_annotate_package;
      if (!open || !(*opened)->package) return;
      orvel_app::LoadedShotPackage pkg = std::move(*(*opened)->package);
      pkg.window_share = std::move((*opened)->share);
      dlog::log("url scheme: package editor of " + std::to_string(pkg.base_width) + "x" +
                std::to_string(pkg.base_height) + " with " + std::to_string(pkg.overlays.size()) +
                " overlays opening");
      open(state.data(), std::move(pkg));
    };
  });
}

// Reads and decodes the file through the gate off the UI thread, then pins,
// opens or presents it. Loads started by links share the link job queue.
void spawn_load_and_show(AppState& app, std::string path, LoadedUse use) {
  if (use == LoadedUse::Annotate && orvel_app::shot_package::is_shot_package_path(path)) {
    spawn_open_package(app, path);
    return;
  }
  if (use == LoadedUse::Present) {
    // Overlays stand until the user closes them: past a screenful, a link
    // adds none and says why.
    if (shot_overlay_views(app).size() + overlays_opening() >= kMaxLinkOverlays) {
      dlog::log("url scheme: overlay refused, " +
                std::to_string(shot_overlay_views(app).size() + overlays_opening()) +
                " stand or are opening");
      open_shot_toast(i18n::t_arg("shot-link-overlays-full", "n", std::to_string(kMaxLinkOverlays)));
      return;
    }
  }
  const uint64_t elsewhere = open_gate::windows_elsewhere(app);
  QPointer<AppState> state(&app);
  if (use == LoadedUse::Present) ++overlays_opening();
  const bool queued =
      link_jobs::submit(&app, [path = fs::path(path), state, use, elsewhere]() -> std::function<void()> {
        const bool package = orvel_app::shot_package::is_shot_package_path(path);
        // The file is the shot's source, never its own saved file: saving
        // it later writes a new file in the screenshot folder.
        auto shot = std::make_shared<std::expected<CapturedShot, opening::Refused>>(
            open_shot_from_path(opening::Route::Link, gate_use(use), elsewhere, path,
                                orvel_core::ShotMode::Area, std::nullopt, false));
        if (*shot) (*shot)->saved_path.reset();
        const auto refused = [state, use, package](opening::Refused why) -> std::function<void()> {
          return [state, use, package, why] {
            if (use == LoadedUse::Present) --overlays_opening();
            if (state) tell_link_refusal(state.data(), why, use, package);
          };
        };
        if (!*shot) return refused(shot->error());
        if (use == LoadedUse::Pin) {
          // The pin's pictures are made here, and the full frame freed before
          // the UI thread sees it when it packs; the share shrinks to what
          // the pin keeps.
          auto prepared = std::make_shared<std::optional<PreparedPin>>(prepare_shot_pin(**shot));
          shot.reset();
          if (*prepared) {
            if (auto share =
                    std::static_pointer_cast<const opening::WindowShare>((*prepared)->shot.window_share))
              share->shrink_to((*prepared)->held_bytes());
          }
          return [prepared, state] {
            if (!state) return;
            if (!*prepared) {
              toast("shot-failed");
              return;
            }
            open_shot_pin_with(state.data(), std::move(**prepared));
            prepared->reset();
            release_freed_memory_soon();
          };
        }
        return [shot, state, use]() mutable {
          if (use == LoadedUse::Present) --overlays_opening();
          if (!state) return;
          CapturedShot& opened = **shot;
          if (use == LoadedUse::Annotate) {
            dlog::log("url scheme: editor of " + std::to_string(opened.width) + "x" +
                      std::to_string(opened.height) + " opening");
            open_annotate(*state, std::move(opened));
          } else {
            present_shot(*state, std::move(opened), false);
            dlog::log("url scheme: overlay presented, " + std::to_string(shot_overlay_views(*state).size()) +
                      " stand");
          }
        };
      });
  if (!queued && use == LoadedUse::Present) --overlays_opening();
}

// A clipboard picture's bytes through the gate: its window's share and its
// decoding memory set aside before the project's decoder reads them; a
// refusal when they are no picture it reads, too large, or past the
// windows budget.
std::expected<CapturedShot, opening::Refused> decode_clipboard_picture(const QByteArray& data,
                                                                       uint64_t elsewhere) {
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(data.constData()),
                                       static_cast<size_t>(data.size()));
  auto opened = opening::open(opening::Route::Clipboard, opening::Source::of_bytes(bytes),
                              opening::Use::Editor, elsewhere);
  if (!opened) return std::unexpected(std::move(opened.error()));
  std::optional<CapturedShot> shot =
      open_gate::shot_of(std::move(*opened), orvel_core::ShotMode::Area, std::nullopt, false, {});
  if (!shot) return std::unexpected(opening::Refused{opening::Refusal::Unreadable, "does not decode"});
  shot->saved_path.reset();  // from no file
  return std::move(*shot);
}

// How long the dialog waits for the pictures folder before it opens in the
// home folder: a look at a folder answers at once where it answers at all.
constexpr std::chrono::milliseconds kPicturesLookLimit{1500};

// A single-file dialog whose confirm button reads "Choose Image"; the chosen
// path goes to `chosen`. A cancelled dialog does nothing.
void choose_image(AppState& app, std::function<void(std::string)> chosen) {
  QPointer<AppState> state(&app);
  auto open_in = [state, chosen](const QString& start) {
    if (!state) return;
    auto* dialog = new QFileDialog(nullptr, i18n::t("shot-pick-image"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setLabelText(QFileDialog::Accept, i18n::t("shot-pick-image"));
    dialog->setDirectory(start);
    QObject::connect(dialog, &QFileDialog::filesSelected, dialog, [state, chosen](const QStringList& files) {
      if (!state || files.isEmpty() || files.front().isEmpty()) return;
      chosen(files.front().toStdString());
    });
    dialog->open();
  };
  // Pictures are where images usually are; the process's working folder
  // means nothing to the user. The pictures folder may be on a share that
  // stopped answering: it is looked at off the UI thread, and the dialog
  // opens in the home folder when it is missing or silent.
  const fs::path pictures = orvel_core::folders::pictures_dir();
  shell::ask_folder(
      &app, kPicturesLookLimit,
      [pictures] {
        std::error_code ec;
        return !pictures.empty() && fs::is_directory(pictures, ec);
      },
      [open_in, pictures](bool there, shell::Timing timing) {
        if (timing == shell::Timing::Late) return;
        open_in(there ? QString::fromStdString(pictures.string()) : QDir::homePath());
      },
      [open_in] {
        dlog::log("url scheme: the pictures folder is not answering, the dialog opens at home");
        open_in(QDir::homePath());
      });
}

// Starts a take from a URL: the record bar comes up and the countdown runs

}  // namespace

void pin_file_or_choose(AppState& app, const std::optional<std::string>& filepath) {
  if (filepath) {
    spawn_load_and_show(app, *filepath, LoadedUse::Pin);
    return;
  }
  QPointer<AppState> state(&app);
  choose_image(app, [state](std::string path) {
    if (state) spawn_load_and_show(*state, std::move(path), LoadedUse::Pin);
  });
}

void annotate_file_or_choose(AppState& app, const std::optional<std::string>& filepath) {
  if (!window_flows().open_shot_annotate) {
    window_not_available("annotate editor");
    return;
  }
  if (filepath) {
    spawn_load_and_show(app, *filepath, LoadedUse::Annotate);
    return;
  }
  QPointer<AppState> state(&app);
  choose_image(app, [state](std::string path) {
    if (state) spawn_load_and_show(*state, std::move(path), LoadedUse::Annotate);
  });
}

void spawn_quick_access_overlay(AppState& app, const std::string& filepath) {
  spawn_load_and_show(app, filepath, LoadedUse::Present);
}

void open_from_clipboard(AppState& app) {
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  if (data == nullptr) {
    toast("shot-clipboard-no-image");
    return;
  }
  // The first image entry; text entries are skipped. A picture this process
  // copied itself comes as Qt's own image entry, already decoded; any other
  // is decoded off the UI thread by the project's decoder.
  QImage img;
  bool found = false;
  for (const QString& format : data->formats()) {
    if (format == QLatin1String("application/x-qt-image")) {
      img = qvariant_cast<QImage>(data->imageData());
      found = true;
      break;
    }
    if (format.startsWith("image/")) {
      QPointer<AppState> state(&app);
      const uint64_t elsewhere = open_gate::windows_elsewhere(app);
      link_jobs::submit(&app, [bytes = data->data(format), state, elsewhere]() -> std::function<void()> {
        auto shot = std::make_shared<std::expected<CapturedShot, opening::Refused>>(
            decode_clipboard_picture(bytes, elsewhere));
        return [shot, state] {
          if (!state) return;
          if (!*shot) {
            if (shot->error().why == opening::Refusal::Unreadable) {
              toast("shot-clipboard-no-image");
            } else {
              tell_link_refusal(state.data(), shot->error(), LoadedUse::Annotate, false);
            }
            return;
          }
          open_annotate(*state, std::move(**shot));
        };
      });
      return;
    }
  }
  if (!found) {
    toast("shot-clipboard-no-image");
    return;
  }
  if (img.isNull() || img.width() <= 0 || img.height() <= 0) {
    toast("shot-clipboard-no-image");
    return;
  }
  // ARGB32 is B, G, R, A in memory on this little-endian platform.
  img = img.convertToFormat(QImage::Format_ARGB32);
  CapturedShot shot;
  shot.width = static_cast<uint32_t>(img.width());
  shot.height = static_cast<uint32_t>(img.height());
  std::vector<uint8_t> px(size_t{shot.width} * shot.height * 4);
  for (uint32_t y = 0; y < shot.height; ++y)
    std::memcpy(px.data() + size_t{y} * shot.width * 4, img.constScanLine(static_cast<int>(y)),
                size_t{shot.width} * 4);
  shot.pixels = share_pixels(std::move(px));
  shot.rect = CaptureRect{0, 0, double(shot.width), double(shot.height)};
  open_annotate(app, std::move(shot));
}

void open_file(AppState& app, const std::string& path_text, bool names_folder) {
  const fs::path path(path_text);
  const std::string name = path.filename().string();
  if (!name.empty() && orvel_app::project::is_project_bundle_name(name)) return;
  const size_t dot = name.rfind('.');
  const bool has_extension = !name.empty() && name != ".." && dot != std::string::npos && dot > 0;
  if (!has_extension && names_folder) return;
  if (orvel_app::shot_package::is_shot_package_path(path)) {
    spawn_open_package(app, path);
    return;
  }
  if (!has_extension) return;
  const std::string ext = orvel_base::text::ascii_lower(name.substr(dot + 1));
  static constexpr std::string_view kImages[] = {"png", "jpg", "jpeg", "gif", "tif", "tiff", "webp"};
  if (std::find(std::begin(kImages), std::end(kImages), ext) == std::end(kImages)) return;
  if (!window_flows().open_shot_annotate) {
    window_not_available("annotate editor");
    return;
  }
  spawn_load_and_show(app, path_text, LoadedUse::Annotate);
}

}  // namespace orvel_ui::windows::url_commands
