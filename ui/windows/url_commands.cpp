#include "ui/windows/url_commands.hpp"

#include <QtCore/QDir>
#include <QtCore/QMimeData>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QClipboard>
#include <QtGui/QCursor>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtWidgets/QFileDialog>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <span>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

#include "app/document/shot_package.hpp"
#include "app/recording/bundle.hpp"
#include "app/recording/recording_stage.hpp"
#include "app/screenshot/codecs/decode.hpp"
#include "base/text.hpp"
#include "capture/sources.hpp"
#include "core/folders.hpp"
#include "ui/background.hpp"
#include "ui/dlog.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/shell/pumps.hpp"
#include "ui/windows/capture_control_bar/flows.hpp"
#include "ui/windows/capture_control_bar/windows.hpp"
#include "ui/windows/flows/flows.hpp"
#include "ui/windows/flows/hotkey_flows.hpp"
#include "ui/windows/flows/timed_shot.hpp"
#include "ui/windows/global_actions.hpp"
#include "ui/windows/link_jobs.hpp"
#include "ui/windows/recognition_flows.hpp"
#include "ui/windows/settings/open_settings.hpp"
#include "ui/windows/shot/captured_shot.hpp"
#include "ui/windows/shot/services.hpp"
#include "ui/windows/shot/shot_memory.hpp"
#include "ui/windows/shot_annotate/file_menu.hpp"
#include "ui/windows/shot_annotate/shot_annotate.hpp"
#include "ui/windows/shot_history/shot_history.hpp"
#include "ui/windows/shot_overlay/shot_overlay.hpp"
#include "ui/windows/shot_pin/shot_pin.hpp"
#include "ui/windows/shot_scrolling/shot_scrolling.hpp"
#include "ui/windows/shot_toast/shot_toast.hpp"
#include "ui/windows/unavailable.hpp"
#include "ui/windows/window_ports.hpp"

namespace orvel_ui::windows::url_commands {

namespace {

namespace fs = std::filesystem;
namespace url = orvel_app::url_scheme;
namespace stage = orvel_app::recording_stage;
using orvel_app::settings::CaptureSourceKind;

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

using global_actions::idle_or_countdown;
using global_actions::open_record_source;

AfterCaptureAction to_window_action(UrlAction a) {
  switch (a) {
    case UrlAction::Copy:
      return AfterCaptureAction::Copy;
    case UrlAction::Save:
      return AfterCaptureAction::Save;
    case UrlAction::Annotate:
      return AfterCaptureAction::Annotate;
    case UrlAction::Pin:
      return AfterCaptureAction::Pin;
  }
  return AfterCaptureAction::Copy;
}

int32_t saturating_add(int32_t a, int32_t b) {
  const int64_t sum = int64_t{a} + int64_t{b};
  return static_cast<int32_t>(
      std::clamp<int64_t>(sum, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

int32_t truncate_to_i32(double v) {
  if (!(v == v)) return 0;
  const double t =
      std::clamp(v, double(std::numeric_limits<int32_t>::min()), double(std::numeric_limits<int32_t>::max()));
  return static_cast<int32_t>(t);
}

// The capture layer's display at index n - 1 for a display number n.
std::optional<orvel_capture::DisplayInfo> display_number(uint32_t n) {
  auto displays = orvel_capture::sources::list_displays();
  if (!displays || n == 0 || n > displays->size()) return std::nullopt;
  return (*displays)[n - 1];
}

void toast(std::string_view id) { open_shot_toast(i18n::t(id)); }

// A link's region in global points cut to the displays; none when it lies on
// no display (or no display can be listed). A region of 4294967295 points
// would otherwise be stored and drawn at that size.
std::optional<ScreenRect> on_screen(const ScreenRect& rect) {
  auto displays = orvel_capture::sources::list_displays();
  if (!displays) return std::nullopt;
  std::vector<UrlRegion> frames;
  frames.reserve(displays->size());
  for (const auto& d : *displays)
    frames.push_back({truncate_to_i32(d.x), truncate_to_i32(d.y), d.width, d.height});
  auto clipped = url::clip_to_displays({rect.x, rect.y, rect.width, rect.height}, frames);
  if (!clipped) {
    dlog::log("url scheme: the region lies on no display");
    return std::nullopt;
  }
  return ScreenRect{clipped->x, clipped->y, clipped->width, clipped->height};
}

void open_annotate(AppState& app, CapturedShot shot) {
  if (auto& open = window_flows().open_shot_annotate) {
    open(&app, std::move(shot));
  } else {
    window_not_available("annotate editor");
  }
}

// A shot read from a file named by a URL. The file is the shot's source, never
// its own saved file: saving it later writes a new file in the screenshot
// folder.
std::optional<CapturedShot> load_url_shot(const fs::path& path) {
  // Only plain files: a pipe or a device named by a link would hold a worker
  // thread for as long as it stays open.
  std::error_code ec;
  const bool plain = fs::is_regular_file(path, ec);
  auto shot =
      plain ? load_shot_from_path(path, orvel_core::ShotMode::Area, std::nullopt, false) : std::nullopt;
  if (shot) shot->saved_path.reset();
  return shot;
}

enum class LoadedUse { Pin, Annotate, Present };

// What the windows links open (pins and editors) may hold together. A pin
// keeps a picture of at most 2048 px a side and its full picture packed, so
// this takes dozens of screens; an editor keeps its full picture and a bit
// more. Past it a link that would open one more is refused as a full queue
// is, and the instance keeps answering.
constexpr size_t kLinkWindowsBudgetBytes = size_t{640} << 20;

// About what an editor holds for a picture: its pixels and an eighth more
// for what it draws them with.
size_t editor_bytes(uint64_t width, uint64_t height) {
  return static_cast<size_t>(width * height * 4 / 8 * 9);
}

// Editors asked for whose window is not up yet (it opens after a short
// wait), by the bytes they will hold. UI thread only.
size_t& editors_opening_bytes() {
  static size_t bytes = 0;
  return bytes;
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

// Bytes that link jobs have set aside for the windows they are about to
// open, from the moment their files are measured (before anything is
// decoded) until the window is up and counts itself. Link jobs run two at a
// time: without this, each would see the budget as it was when it was
// queued, and decode a picture whose window is then refused.
std::atomic<size_t>& link_windows_reserved() {
  static std::atomic<size_t> bytes{0};
  return bytes;
}

// Sets `bytes` aside when the windows (`held`, as counted on the UI thread
// without what is set aside) and what other jobs set aside leave room for
// them. Any thread. The handle gives them back.
std::shared_ptr<const void> reserve_link_window(size_t held, size_t bytes) {
  std::atomic<size_t>& reserved = link_windows_reserved();
  size_t now = reserved.load();
  do {
    if (held + now + bytes > kLinkWindowsBudgetBytes) return nullptr;
  } while (!reserved.compare_exchange_weak(now, now + bytes));
  static const char kSetAside = 0;
  return std::shared_ptr<const void>(&kSetAside, [bytes](const void*) { link_windows_reserved() -= bytes; });
}

// What the open pins, editors (their base, captures and image overlays)
// and quick-access overlays hold, and the editors on their way, not counting
// what link jobs have set aside.
size_t link_windows_held(AppState& app) {
  size_t bytes = shot_pins_held_bytes(&app) + editors_opening_bytes();
  for (const auto& w : annotate_window_list(app)) {
    if (ShotAnnotateView* editor = w ? annotate_view_of(w.data()) : nullptr) {
      const CapturedShot& shot = editor->captured_shot();
      bytes += editor_bytes(shot.width, shot.height);
      // Captures and overlays may share one picture (a package may name it
      // many times): each picture is held once.
      std::unordered_set<const void*> pictures;
      for (const auto& c : editor->model().captures)
        if (pictures.insert(c.image.get()).second) bytes += size_t{c.width} * c.height * 4;
      for (const auto& o : editor->model().image_overlays)
        if (pictures.insert(o.image.get()).second) bytes += size_t{o.width} * o.height * 4;
    }
  }
  for (const ShotOverlayView* overlay : shot_overlay_views(app)) {
    const CapturedShot& shot = overlay->shot();
    bytes += size_t{shot.width} * shot.height * 4;
  }
  return bytes;
}

// All the windows links opened hold, with what link jobs set aside.
size_t link_windows_bytes(AppState& app) { return link_windows_held(app) + link_windows_reserved().load(); }

// The toast for a window past the budget. A pin refused there waits for
// nothing, so it is not told to try again in a moment: only closing windows
// makes room.
void refuse_link_window(AppState& app, std::string_view what) {
  const QString text = i18n::t(what == "pin" ? "shot-link-pins-full" : "shot-link-busy");
  dlog::log("url scheme: " + std::string(what) + " refused, windows hold " +
            std::to_string(link_windows_bytes(app) >> 20) + " MiB: " + text.toStdString());
  open_shot_toast(text);
}

// False, with the busy toast, when `more` bytes would take the windows links
// opened past their budget.
bool link_windows_take(AppState& app, size_t more, std::string_view what) {
  if (link_windows_bytes(app) + more <= kLinkWindowsBudgetBytes) return true;
  refuse_link_window(app, what);
  return false;
}

// The picture's size as its file's header gives it; none when the header
// cannot be read.
struct HeaderSize {
  unsigned width = 0;
  unsigned height = 0;
};
std::optional<HeaderSize> header_size(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return std::nullopt;
  std::vector<uint8_t> head(64 * 1024);
  head.resize(std::fread(head.data(), 1, head.size(), f));
  std::fclose(f);
  namespace codecs = orvel_app::screenshot::codecs;
  const auto header = codecs::read_image_header(head);
  if (header) return HeaderSize{header->width, header->height};
  // The header reader refuses pictures past the decoders' side limit and
  // names their size in its message.
  HeaderSize size;
  if (header.error().kind == codecs::DecodeErrorKind::TooLarge &&
      std::sscanf(header.error().message.c_str(), "image too large: %ux%u", &size.width, &size.height) == 2)
    return size;
  return std::nullopt;
}

// A package a link names opens as the editor's Open opens it (its layers,
// and its path for Save), under the budgets of pictures links open: its
// pictures' headers are read first, and nothing is decoded unless what they
// need fits what the link windows may still hold and the decoding budget.
void spawn_open_package(AppState& app, const fs::path& path) {
  if (!window_flows().open_shot_annotate_package) {
    window_not_available("annotate editor");
    return;
  }
  if (!link_windows_take(app, 0, "editor")) return;
  const size_t held = link_windows_held(app);
  QPointer<AppState> state(&app);
  link_jobs::submit(&app, [path, state, held]() -> std::function<void()> {
    namespace codecs = orvel_app::screenshot::codecs;
    const auto failed = [path](orvel_app::ShotPackageError why) -> std::function<void()> {
      dlog::log("open package " + path.string() + ": " + why.message);
      return [why] { open_shot_toast(shot_annotate::package_refusal_text(why)); };
    };
    // Only plain files: a pipe named by a link would hold the worker.
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return failed({"not a file"});
    const auto pixels = orvel_app::shot_package::measure_shot_package(path);
    if (!pixels) return failed(pixels.error());
    const size_t bytes = editor_bytes(*pixels, 1);
    // Set aside now, before decoding, so that a second link decoding beside
    // this one sees it.
    auto window = reserve_link_window(held, bytes);
    if (!window) {
      return [state] {
        if (state) refuse_link_window(*state, "editor");
      };
    }
    const uint64_t file_bytes = fs::file_size(path, ec);
    auto reservation = codecs::external_decode_budget().reserve(*pixels * 4 + (ec ? 0 : file_bytes));
    if (!reservation) {
      dlog::log("url scheme: package of " + std::to_string(*pixels) + " pixels is past the decoding budget");
      return [] { toast("shot-link-too-large"); };
    }
    auto loaded = orvel_app::shot_package::load_shot_package(path);
    if (!loaded) return failed(loaded.error());
    auto pkg = std::make_shared<orvel_app::LoadedShotPackage>(std::move(*loaded));
    return [pkg, state, bytes, reservation, window]() mutable {
      if (!state) return;
      // What was set aside for this window is its own room.
      window.reset();
      if (!link_windows_take(*state, bytes, "editor")) return;
      auto& open = window_flows().open_shot_annotate_package;
      if (!open) return;
      dlog::log("url scheme: package editor of " + std::to_string(pkg->base_width) + "x" +
                std::to_string(pkg->base_height) + " with " + std::to_string(pkg->overlays.size()) +
                " overlays opening");
      // Counted until the window is up and counts itself.
      editors_opening_bytes() += bytes;
      QTimer::singleShot(1000, [bytes] { editors_opening_bytes() -= bytes; });
      open(state.data(), std::move(*pkg));
    };
  });
}

// Reads and decodes the file off the UI thread, then pins, opens or presents
// it. Loads started by links share the link job queue.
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
  // Nothing is decoded for a window that could not open anyway.
  if (!link_windows_take(app, 0,
                         use == LoadedUse::Pin       ? "pin"
                         : use == LoadedUse::Present ? "overlay"
                                                     : "editor"))
    return;
  const size_t held = link_windows_held(app);
  QPointer<AppState> state(&app);
  if (use == LoadedUse::Present) ++overlays_opening();
  const bool queued =
      link_jobs::submit(&app, [path = fs::path(path), state, use, held]() -> std::function<void()> {
        const bool package = orvel_app::shot_package::is_shot_package_path(path);
        // What the file will hold decoded, from its headers (a package's: all
        // its pictures), before anything is decoded.
        std::optional<uint64_t> pixels;
        if (package) {
          std::error_code ec;
          if (fs::is_regular_file(path, ec))
            if (auto measured = orvel_app::shot_package::measure_shot_package(path)) pixels = *measured;
        } else if (const auto size = header_size(path)) {
          pixels = uint64_t{size->width} * size->height;
        }
        // An overlay holds the whole picture; its room is set aside before
        // anything is decoded.
        std::shared_ptr<const void> window;
        if (use == LoadedUse::Present && pixels && !(window = reserve_link_window(held, *pixels * 4))) {
          return [state] {
            --overlays_opening();
            if (state) refuse_link_window(*state, "overlay");
          };
        }
        // A package is decoded here in whole, under the budget that pictures
        // read from files decode under.
        std::shared_ptr<const void> reservation;
        if (package && pixels) {
          std::error_code ec;
          const uint64_t file_bytes = fs::file_size(path, ec);
          reservation = orvel_app::screenshot::codecs::external_decode_budget().reserve(
              *pixels * 4 + (ec ? 0 : file_bytes));
          if (!reservation) {
            dlog::log("url scheme: package of " + std::to_string(*pixels) +
                      " pixels is past the decoding budget");
            return [use] {
              if (use == LoadedUse::Present) --overlays_opening();
              toast("shot-link-too-large");
            };
          }
        }
        if (use == LoadedUse::Annotate) {
          if (const auto size = header_size(path)) {
            // The editor takes no picture over 16384 px high: its header says
            // so before anything is decoded, and the user hears why.
            if (size->height > 16384) return [] { toast("shot-annotate-too-tall"); };
            // Nor one that cannot fit in what links may still open (what was
            // open when the link came and what other links set aside: the
            // check on opening has the last word).
            window = reserve_link_window(held, editor_bytes(size->width, size->height));
            if (!window) {
              return [state] {
                if (state) refuse_link_window(*state, "editor");
              };
            }
          }
        }
        auto loaded = std::make_shared<std::optional<CapturedShot>>(load_url_shot(path));
        if (use == LoadedUse::Pin) {
          // The pin's pictures are made here, and the full frame freed before
          // the UI thread sees it when it packs.
          auto prepared = std::make_shared<std::optional<PreparedPin>>();
          if (*loaded) *prepared = prepare_shot_pin(**loaded);
          loaded.reset();
          return [prepared, state] {
            if (!state) return;
            if (!*prepared) {
              toast("shot-failed");
              return;
            }
            if (!link_windows_take(*state, (*prepared)->held_bytes(), "pin")) return;
            open_shot_pin_with(state.data(), std::move(**prepared));
            prepared->reset();
            release_freed_memory_soon();
          };
        }
        return [loaded, state, use, window]() mutable {
          if (use == LoadedUse::Present) --overlays_opening();
          // What was set aside for this window is its own room.
          window.reset();
          std::optional<CapturedShot>& shot = *loaded;
          if (!state) return;
          if (!shot) {
            toast("shot-failed");
            return;
          }
          if (use == LoadedUse::Annotate) {
            const size_t bytes = editor_bytes(shot->width, shot->height);
            if (!link_windows_take(*state, bytes, "editor")) return;
            dlog::log("url scheme: editor of " + std::to_string(shot->width) + "x" +
                      std::to_string(shot->height) + " opening");
            // Counted until the window is up and counts itself.
            editors_opening_bytes() += bytes;
            QTimer::singleShot(1000, [bytes] { editors_opening_bytes() -= bytes; });
            open_annotate(*state, std::move(*shot));
          } else {
            if (!link_windows_take(*state, size_t{shot->width} * shot->height * 4, "overlay")) return;
            present_shot(*state, std::move(*shot), false);
            dlog::log("url scheme: overlay presented, " + std::to_string(shot_overlay_views(*state).size()) +
                      " stand");
          }
        };
      });
  if (!queued && use == LoadedUse::Present) --overlays_opening();
}

// A clipboard picture's bytes decoded by the project's decoder under the
// shared memory budget; none when they are no picture it reads or too large.
std::optional<CapturedShot> decode_clipboard_picture(const QByteArray& data) {
  namespace codecs = orvel_app::screenshot::codecs;
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(data.constData()),
                                       static_cast<size_t>(data.size()));
  if (bytes.size() > codecs::kMaxDecodedFileBytes) return std::nullopt;
  auto header = codecs::read_image_header(bytes.first(std::min<size_t>(bytes.size(), size_t{1} << 20)));
  if (!header) return std::nullopt;
  auto reservation =
      codecs::external_decode_budget().reserve(uint64_t{header->width} * header->height * 4 + bytes.size());
  if (!reservation) return std::nullopt;
  auto image = codecs::decode_image_bgra(bytes);
  if (!image || image->width == 0 || image->height == 0) return std::nullopt;
  CapturedShot shot;
  shot.width = image->width;
  shot.height = image->height;
  shot.pixels = share_pixels(std::move(image->pixels));
  shot.rect = CaptureRect{0, 0, double(shot.width), double(shot.height)};
  return shot;
}

// A single-file dialog whose confirm button reads "Choose Image"; the chosen
// path goes to `chosen`. A cancelled dialog does nothing.
void choose_image(AppState& app, std::function<void(std::string)> chosen) {
  auto* dialog = new QFileDialog(nullptr, i18n::t("shot-pick-image"));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setFileMode(QFileDialog::ExistingFile);
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  dialog->setLabelText(QFileDialog::Accept, i18n::t("shot-pick-image"));
  // Pictures are where images usually are; the process's working folder
  // means nothing to the user.
  std::error_code ec;
  fs::path start = orvel_core::folders::pictures_dir();
  if (start.empty() || !fs::is_directory(start, ec)) start = QDir::homePath().toStdString();
  dialog->setDirectory(QString::fromStdString(start.string()));
  QPointer<AppState> state(&app);
  QObject::connect(dialog, &QFileDialog::filesSelected, dialog, [state, chosen](const QStringList& files) {
    if (!state || files.isEmpty() || files.front().isEmpty()) return;
    chosen(files.front().toStdString());
  });
  dialog->open();
}

// Starts a take from a URL: the record bar comes up and the countdown runs
// for at least three seconds, whatever the settings say, so that a link
// cannot start recording the screen unnoticed.
void start_url_recording(AppState& app) {
  app.bar_hidden = false;
  app.start_or_countdown(kUrlMinCountdownSecs);
  app.notify();
  capture_control_bar::open_record_bar(app);
}

// Text recognition goes to the recognition flows.
void run_capture_text(AppState& app, const std::optional<fs::path>& filepath,
                      const std::optional<orvel_capture::LiveSource::Area>& rect, bool linebreaks) {
  windows::capture_text(app, filepath, rect, linebreaks);
}

void run(AppState& app, const url::UrlCommand& command) {
  std::visit(Overloaded{
                 [&](const url::Capture& c) {
                   if (c.region) {
                     capture_region(app, *c.region, c.display, std::nullopt);
                   } else {
                     show_capture_bar(app, false);
                   }
                 },
                 [&](const url::CaptureArea& c) {
                   if (c.region) {
                     capture_region(app, *c.region, c.display, c.action);
                     return;
                   }
                   set_pending_action(app, c.action);
                   maybe_shot_takeover_prompt(app);
                   open_shot_area_picker_with(app, ShotPickMode::Capture);
                 },
                 [&](const url::CapturePreviousArea& c) {
                   set_pending_action(app, c.action);
                   maybe_shot_takeover_prompt(app);
                   const auto& r = app.settings.screenshot.last_area;
                   if (r && r->width > 0 && r->height > 0) {
                     run_shot_capture_from(app, LiveSource::Area{r->x, r->y, r->width, r->height});
                   } else {
                     open_shot_area_picker_with(app, ShotPickMode::Capture);
                   }
                 },
                 [&](const url::CaptureFullscreen& c) {
                   std::optional<orvel_capture::DisplayInfo> d;
                   if (c.display) {
                     d = display_number(*c.display);
                     if (!d) {
                       dlog::log("url scheme: there is no display " + std::to_string(*c.display));
                       return;
                     }
                   }
                   set_pending_action(app, c.action);
                   maybe_shot_takeover_prompt(app);
                   if (d) {
                     run_shot_capture_from(app, LiveSource::Display{d->index});
                   } else {
                     capture_fullscreen_under_pointer(app);
                   }
                 },
                 [&](const url::CaptureWindow& c) {
                   set_pending_action(app, c.action);
                   maybe_shot_takeover_prompt(app);
                   open_shot_window_picker(app);
                 },
                 [&](const url::SelfTimer& c) {
                   maybe_shot_takeover_prompt(app);
                   // No target: the display under the pointer when the count ends.
                   start_timed_shot_target(
                       app, c.delay, std::nullopt,
                       c.action ? std::optional(to_window_action(*c.action)) : std::nullopt);
                 },
                 [&](const url::ScrollingCapture& c) {
                   maybe_shot_takeover_prompt(app);
                   if (c.region) {
                     const auto r = on_screen(resolve_region(*c.region, c.display));
                     if (!r) {
                       toast("shot-failed");
                       return;
                     }
                     shot_scrolling::open_shot_scroller_ex(app, {r->x, r->y, r->width, r->height}, c.start,
                                                           c.autoscroll);
                   } else {
                     open_shot_area_picker_with(app, ShotPickMode::Scrolling);
                   }
                 },
                 [&](const url::Pin& c) { pin_file_or_choose(app, c.filepath); },
                 [&](const url::RecordScreen& c) {
                   if (c.region) {
                     record_region(app, *c.region, c.display);
                   } else if (c.display) {
                     record_display(app, c.display);
                   } else {
                     show_capture_bar(app, true);
                   }
                 },
                 [&](const url::RecordFullscreen& c) { record_display(app, c.display); },
                 [&](const url::RecordWindow&) {
                   if (idle_or_countdown(app))
                     open_record_source(app, window_flows().open_window_picker, "recording window picker");
                 },
                 [&](const url::RecordArea& c) {
                   if (c.region) {
                     record_region(app, *c.region, c.display);
                   } else if (idle_or_countdown(app)) {
                     open_record_source(app, window_flows().open_area_picker, "recording area picker");
                   }
                 },
                 [&](const url::RecordMobile&) {
                   if (idle_or_countdown(app)) window_not_available("iOS device recording");
                 },
                 [&](const url::CaptureText& c) {
                   capture_text(app, c.filepath, c.region, c.display, c.linebreaks);
                 },
                 [&](const url::OpenAnnotate& c) { annotate_file_or_choose(app, c.filepath); },
                 [&](const url::OpenFromClipboard&) { open_from_clipboard(app); },
                 [&](const url::ToggleDesktopIcons&) { (void)stage::toggle_desktop_icons(); },
                 [&](const url::HideDesktopIcons&) { stage::set_desktop_icons_visible(false); },
                 [&](const url::ShowDesktopIcons&) { stage::set_desktop_icons_visible(true); },
                 [&](const url::AddQuickAccessOverlay& c) { spawn_quick_access_overlay(app, c.filepath); },
                 [&](const url::OpenHistory&) { open_shot_history(app); },
                 [&](const url::RestoreRecentlyClosed&) { restore_latest_shot(app); },
                 [&](const url::OpenSettings& c) { open_settings_tab(app, c.tab); },
                 [&](const url::OpenHome&) { capture_control_bar::open_record_bar(app); },
                 [&](const url::OpenFile& c) { open_file(app, c.path); },
             },
             command);
}

}  // namespace

// ---- dispatch -------------------------------------------------------------------

void handle(AppState& app, std::string_view text) {
  const std::optional<url::UrlCommand> command = url::parse(text);
  if (!command) {
    dlog::log("url scheme: ignore " + url::escape_for_log(text));
    return;
  }
  dlog::log("url scheme: " + url::debug_text(*command));
  app.pending_after_capture.reset();
  app.ocr_keep_linebreaks = true;
  app.notify();
  run(app, *command);
}

void start_url_pump(UrlReceiver urls) {
  // Runs when a link arrives (the local socket's handler or the process's own
  // arguments): nothing wakes an idle application to look for links.
  auto receiver = std::make_shared<std::optional<UrlReceiver>>();
  auto* owner = new QObject(QCoreApplication::instance());
  owner->setObjectName("url-pump");
  QPointer<QObject> alive(owner);
  auto cycle = [alive, receiver] {
    if (!alive || !*receiver) return;
    std::vector<std::string> texts;
    while (auto text = (*receiver)->try_recv()) texts.push_back(std::move(*text));
    if (texts.empty()) return;
    AppState* app = state::app_state_if_any();
    if (app == nullptr) {
      receiver->reset();  // the forwarding thread ends with its next link
      alive->deleteLater();
      return;
    }
    for (const auto& text : texts) {
      // A command may end the state (quit): the rest are dropped.
      app = state::app_state_if_any();
      if (app == nullptr) break;
      handle(*app, text);
    }
  };
  receiver->emplace(
      pumps::forward_with_wake(std::move(urls), pumps::wake_on_ui(owner, cycle), "orvel-url-fwd"));
}

ScreenRect resolve_region(const UrlRegion& region, std::optional<uint32_t> display) {
  int32_t ox = 0, oy = 0;
  auto displays = orvel_capture::sources::list_displays();
  if (displays && !displays->empty()) {
    const orvel_capture::DisplayInfo* chosen = nullptr;
    if (display) {
      if (*display >= 1 && *display <= displays->size()) chosen = &(*displays)[*display - 1];
    } else {
      const QPoint p = QCursor::pos();
      for (const auto& d : *displays) {
        if (p.x() >= d.x && p.x() < d.x + d.width && p.y() >= d.y && p.y() < d.y + d.height) {
          chosen = &d;
          break;
        }
      }
      if (chosen == nullptr) chosen = &displays->front();
    }
    if (chosen != nullptr) {
      ox = truncate_to_i32(chosen->x);
      oy = truncate_to_i32(chosen->y);
    }
  }
  return ScreenRect{saturating_add(ox, region.x), saturating_add(oy, region.y), region.width, region.height};
}

// ---- capture commands -------------------------------------------------------------

void set_pending_action(AppState& app, std::optional<UrlAction> action) {
  if (action) {
    app.pending_after_capture = to_window_action(*action);
  } else {
    app.pending_after_capture.reset();
  }
  app.notify();
}

void capture_region(AppState& app, const UrlRegion& region, std::optional<uint32_t> display,
                    std::optional<UrlAction> action) {
  maybe_shot_takeover_prompt(app);
  set_pending_action(app, action);
  // A region on no display fails as a capture there would, before anything
  // is stored.
  const auto rect = on_screen(resolve_region(region, display));
  if (!rect) {
    app.pending_after_capture.reset();
    toast("shot-failed");
    return;
  }
  // Stored before the capture, so that capture-previous-area takes the same
  // rectangle even when this capture fails.
  app.settings.screenshot.last_area = *rect;
  (void)app.save_settings();
  run_shot_capture_from(app, LiveSource::Area{rect->x, rect->y, rect->width, rect->height});
}

void show_capture_bar(AppState& app, bool record_mode) {
  if (app.phase != RecordingPhase::Idle && app.phase != RecordingPhase::Review) return;
  app.bar_hidden = false;
  using capture_control_bar::CaptureBarMode;
  app.bar_record_mode = record_mode ? CaptureBarMode::Record : CaptureBarMode::Screenshot;
  app.notify();
  capture_control_bar::switch_to_capture_control_bar(app);
}

// ---- record commands -----------------------------------------------------------------

void record_region(AppState& app, const UrlRegion& region, std::optional<uint32_t> display) {
  if (!idle_or_countdown(app)) return;
  // A region on no display is refused as a missing area is, before it is
  // stored or the area guide draws it.
  const auto rect = on_screen(resolve_region(region, display));
  if (!rect) {
    app.last_error = i18n::lookup("error-select-area");
    app.notify();
    return;
  }
  app.settings.last_source = CaptureSourceKind::Area;
  app.settings.last_area.emplace(*rect);
  (void)app.save_settings();
  start_url_recording(app);
}

void record_display(AppState& app, std::optional<uint32_t> display) {
  if (!idle_or_countdown(app)) return;
  if (!display) {
    open_record_source(app, window_flows().open_display_picker, "recording display picker");
    return;
  }
  auto d = display_number(*display);
  if (!d) {
    dlog::log("url scheme: there is no display " + std::to_string(*display));
    return;
  }
  app.settings.last_source = CaptureSourceKind::Display;
  app.settings.last_display = d->index;
  (void)app.save_settings();
  start_url_recording(app);
}

// ---- file and clipboard commands ---------------------------------------------------------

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
      link_jobs::submit(&app, [bytes = data->data(format), state]() -> std::function<void()> {
        auto shot = std::make_shared<std::optional<CapturedShot>>(decode_clipboard_picture(bytes));
        return [shot, state] {
          if (!state) return;
          if (!*shot) {
            toast("shot-clipboard-no-image");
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

void open_file(AppState& app, const std::string& path_text) {
  const fs::path path(path_text);
  const std::string name = path.filename().string();
  if (!name.empty() && orvel_app::project::is_project_bundle_name(name)) return;
  const size_t dot = name.rfind('.');
  const bool has_extension = !name.empty() && name != ".." && dot != std::string::npos && dot > 0;
  if (!has_extension) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) return;
  }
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

// ---- text recognition ----------------------------------------------------------------------

void capture_text(AppState& app, const std::optional<std::string>& filepath,
                  const std::optional<UrlRegion>& region, std::optional<uint32_t> display, bool linebreaks) {
  maybe_shot_takeover_prompt(app);
  std::optional<fs::path> file;
  std::optional<orvel_capture::LiveSource::Area> rect;
  if (filepath) {
    file = fs::path(*filepath);
  } else if (region) {
    const auto r = on_screen(resolve_region(*region, display));
    if (!r) {
      toast("shot-failed");
      return;
    }
    rect = orvel_capture::LiveSource::Area{r->x, r->y, r->width, r->height};
  }
  run_capture_text(app, file, rect, linebreaks);
}

}  // namespace orvel_ui::windows::url_commands
