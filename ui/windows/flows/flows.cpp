#include "ui/windows/flows/flows.hpp"

#include <QtCore/QMimeData>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/annotate/package.hpp"
#include "app/document/shot_package.hpp"
#include "app/history/library.hpp"
#include "app/recording/recording_stage.hpp"
#include "app/screenshot/bg_presets.hpp"
#include "app/screenshot/pipeline.hpp"
#include "capture/still.hpp"
#include "ui/background.hpp"
#include "ui/dlog.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/native/capture_visibility.hpp"
#include "ui/native/window_helpers.hpp"
#include "ui/native/x11.hpp"
#include "ui/shell/folder_watch.hpp"
#include "ui/shell/pumps.hpp"
#include "ui/windows/capture_control_bar/flows.hpp"
#include "ui/windows/capture_control_bar/windows.hpp"
#include "ui/windows/flows/append_flow.hpp"
#include "ui/windows/flows/recognition_flows.hpp"
#include "ui/windows/flows/takeover_notice.hpp"
#include "ui/windows/flows/timed_shot.hpp"
#include "ui/windows/record_aids/aid_windows.hpp"
#include "ui/windows/shot_area_picker/picker_session.hpp"
#include "ui/windows/shot_fixed_size/preset_manager.hpp"
#include "ui/windows/shot_history/shot_history.hpp"
#include "ui/windows/shot_history/shot_persist.hpp"
#include "ui/windows/shot_overlay/shot_overlay.hpp"
#include "ui/windows/shot_pin/shot_pin.hpp"
#include "ui/windows/shot_record/captured_shot.hpp"
#include "ui/windows/shot_record/pixels.hpp"
#include "ui/windows/shot_record/shot_memory.hpp"
#include "ui/windows/shot_scrolling/shot_scrolling.hpp"
#include "ui/windows/shot_services.hpp"
#include "ui/windows/shot_toast/shot_toast.hpp"
#include "ui/windows/shot_window_picker/shot_window_picker.hpp"
#include "ui/windows/window_ports.hpp"

namespace orvel_ui::windows {

namespace {

namespace fs = std::filesystem;
namespace screenshot = orvel_app::screenshot;
namespace stage = orvel_app::recording_stage;
using orvel_app::settings::Settings;

std::atomic<bool> SHOT_PICKING_ACTIVE{false};

}  // namespace

namespace {

CapturedShot from_pipeline(screenshot::CapturedShot&& in, orvel_core::ShotMode mode,
                           const Settings& settings) {
  CapturedShot out;
  if (in.cursor) out.cursor = std::make_pair(in.cursor_x, in.cursor_y);
  out.saved_path = std::move(in.saved_path);
  if (in.save_error) {
    const std::error_code* io = in.save_error->io_error();
    out.save_error = std::make_pair(settings.screenshot.screenshot_dir(),
                                    write_failure_words(io ? *io : std::error_code{}, in.save_error->text()));
  }
  out.width = in.still.width;
  out.height = in.still.height;
  out.rect = in.still.rect;
  out.pixels = share_pixels(std::move(in.still.bgra));
  out.mode = mode;
  return out;
}

const char* mode_word(const LiveSource& target) {
  if (target.is<LiveSource::Window>()) return "Window";
  if (target.is<LiveSource::Area>()) return "Area";
  return "Display";
}

}  // namespace

namespace {

// A save into the pictures folder shared by the capture that waits for it
// and the keeping of its picture: whichever comes second undoes nothing the
// first needs.
struct BoundedSave {
  std::mutex mutex;
  bool saved = false;
  std::optional<fs::path> kept;
};

// Saves the shot's picture into the pictures folder on the folder pool,
// waiting at most kShotSaveLimit. A folder that does not answer in time
// leaves the save running (it ends whenever the folder answers), and the
// picture is kept in the recovery folder until it has.
// A shot of a scaled screen kept at 1x (`at_1x`) is written at 1x in the
// same save, while the shot shown keeps every pixel.
void save_with_limit(const std::shared_ptr<screenshot::ScreenshotPipeline>& pipeline,
                     screenshot::CapturedShot& shot, orvel_core::ShotMode mode, const Settings& settings,
                     bool at_1x, bool& folder_silent) {
  std::shared_ptr<const std::vector<uint8_t>> pixels;
  uint32_t width = shot.still.width;
  uint32_t height = shot.still.height;
  const auto rect = shot.still.rect;
  const double scale = std::max(width / std::max(rect.width, 1.0), 1.0);
  if (at_1x && scale > 1.01) {
    Bgra small =
        one_x(std::make_shared<const std::vector<uint8_t>>(shot.still.bgra), width, height, scale, true);
    if (!small.pixels.empty()) {
      width = small.width;
      height = small.height;
      pixels = std::make_shared<const std::vector<uint8_t>>(std::move(small.pixels));
    }
  }
  if (!pixels) pixels = std::make_shared<const std::vector<uint8_t>>(shot.still.bgra);
  auto state = std::make_shared<BoundedSave>();
  auto done = std::make_shared<std::promise<screenshot::ScreenshotResult<fs::path>>>();
  std::future<screenshot::ScreenshotResult<fs::path>> answer = done->get_future();
  // The file whole in the folder is what the limit is about; the history's
  // record after it waits for another program's lock by a limit of its own.
  // `file` is the file's path once written, none for a save that failed
  // before.
  auto file_done = std::make_shared<std::promise<std::optional<fs::path>>>();
  std::future<std::optional<fs::path>> file = file_done->get_future();
  shell::folder_pool().start([pipeline, pixels, width, height, rect, mode, settings, state, done, file_done] {
    bool told = false;
    auto saved =
        pipeline->save_captured(*pixels, width, height, mode, rect, settings, [&](const fs::path& p) {
          told = true;
          file_done->set_value(p);
        });
    if (!told) file_done->set_value(std::nullopt);
    std::optional<fs::path> kept;
    {
      std::lock_guard lock(state->mutex);
      state->saved = saved.has_value();
      kept = state->kept;
    }
    if (kept && saved) {
      dlog::log("shot capture: the pictures folder answered, the kept copy goes");
      orvel_app::annotate::remove_kept(*kept);
    }
    done->set_value(std::move(saved));
  });
  if (file.wait_for(kShotSaveLimit) == std::future_status::ready) {
    if (const std::optional<fs::path> written = file.get();
        written && answer.wait_for(kShotSaveLimit + orvel_app::history::ScreenshotLibrary::kLockWait) !=
                       std::future_status::ready) {
      // Written, but the folder stopped answering its history: the entry
      // follows whenever it answers.
      shot.saved_path = *written;
      return;
    }
    auto saved = answer.get();
    if (saved) {
      shot.saved_path = std::move(*saved);
    } else {
      shot.save_error = std::move(saved.error());
    }
    return;
  }
  folder_silent = true;
  dlog::log("shot capture: the pictures folder is not answering, the picture is kept");
  orvel_app::ShotPackageContent content;
  content.base_image = *pixels;
  content.base_width = width;
  content.base_height = height;
  std::lock_guard lock(state->mutex);
  if (state->saved) return;
  for (const fs::path& folder : orvel_app::annotate::recovery_folders()) {
    if (auto kept = orvel_app::shot_package::save_new_shot_package(folder, content, {}, 0600)) {
      state->kept = *kept;
      return;
    }
  }
  dlog::log("shot capture: no recovery folder took the picture");
}

}  // namespace

namespace {

ShotRunResult take_shot_saved(const LiveSource& target, std::optional<FrozenCrop> frozen,
                              orvel_core::ShotMode mode, const Settings& copy, bool keep_in_history,
                              bool file_at_1x) {
  screenshot::ScreenshotPipeline::Hooks hooks;
  hooks.stage = std::make_shared<orvel_app::screenshot::ScreenshotStage>();
  auto history = keep_in_history ? std::make_shared<screenshot::LibraryHistory>() : nullptr;
  if (history) hooks.history = history;
  hooks.cursor = screenshot::read_x11_cursor;
  // Shared with the save, which may outlive this capture in a folder that
  // stopped answering.
  auto pipeline = std::make_shared<screenshot::ScreenshotPipeline>(std::move(hooks));
  // The still is taken without its save, which follows with a limit of its
  // own: the pictures folder may be a share that stopped answering.
  Settings unsaved = copy;
  unsaved.screenshot.auto_save_to_file = false;
  const bool use_frozen = frozen && target.is<LiveSource::Area>() && !frozen->bgra.empty();
  if (!use_frozen) frozen.reset();
  screenshot::ScreenshotResult<screenshot::CapturedShot> result = [&] {
    if (use_frozen) {
      const auto* a = target.get_if<LiveSource::Area>();
      orvel_capture::StillImage still;
      still.bgra = std::move(frozen->bgra);
      still.width = frozen->width;
      still.height = frozen->height;
      still.rect = {double(a->x), double(a->y), double(a->width), double(a->height)};
      auto out = pipeline->post_process(std::move(still), mode, unsaved);
      // The picking session may have cleaned up the desktop; this capture
      // took no new still, so nothing else hands it back.
      stage::restore_if_shot_owned();
      return out;
    }
    // The wait lets the desktop settle before the still; the pictures
    // folder is made meanwhile, so that the file follows the still at once
    // (on the folder pool: the capture never waits on the folder).
    const auto still_at = std::chrono::steady_clock::now() + std::chrono::milliseconds(120);
    if (copy.screenshot.auto_save_to_file)
      shell::folder_pool().start([pipeline, copy] { pipeline->prepare(copy); });
    std::this_thread::sleep_until(still_at);
    return pipeline->capture(target, unsaved);
  }();
  ShotRunResult r;
  if (!result) {
    r.error = result.error().text();
  } else {
    if (copy.screenshot.auto_save_to_file)
      save_with_limit(pipeline, *result, mode, copy, file_at_1x, r.folder_silent);
    r.shot = from_pipeline(std::move(*result), mode, copy);
    r.shot->save_underway = r.folder_silent;
    r.history_waiting = history && history->waiting();
  }
  return r;
}

}  // namespace

ShotRunResult take_shot(const LiveSource& target, std::optional<FrozenCrop> frozen, orvel_core::ShotMode mode,
                        const Settings& copy, bool keep_in_history) {
  return take_shot_saved(target, std::move(frozen), mode, copy, keep_in_history, false);
}

namespace {

// A capture starting puts away the bar's open drop-down panel: it would
// otherwise float over the pickers, the editor and everything after them.
void close_bar_panel(AppState& app) { capture_control_bar::close_bar_dropdown(app); }

QString save_failure_text(const CapturedShot& shot, bool copied) {
  if (!shot.save_error) return {};
  return QString::fromStdString(
      i18n::lookup(copied ? "shot-save-failed-copied" : "shot-save-failed",
                   {{"folder", folder_for_people(shot.save_error->first).toStdString()},
                    {"error", shot.save_error->second}}));
}

}  // namespace

void run_shot_capture_from(AppState& app, LiveSource target, std::optional<FrozenCrop> frozen,
                           std::optional<AfterCaptureAction> action) {
  if (!ensure_screen_capture_access(app)) return;
  close_bar_panel(app);
  native::apply_capture_visibility();
  Settings copy = *app.settings;
  const bool retina_1x = copy.screenshot.retina_1x;
  copy.screenshot.retina_1x = false;
  const orvel_core::ShotMode mode = screenshot::ScreenshotPipeline::mode_for(target);
  std::string rect_text = "None";
  if (const auto* a = target.get_if<LiveSource::Area>()) {
    rect_text = "Some(CaptureRect { x: " + std::to_string(a->x) + ".0, y: " + std::to_string(a->y) +
                ".0, width: " + std::to_string(a->width) + ".0, height: " + std::to_string(a->height) +
                ".0 })";
  }
  dlog::log(std::string("window mode of shot is mode=") + mode_word(target) + ", rect=" + rect_text);
  QPointer<AppState> state(&app);
  run_in_background(
      &app,
      [copy, target, frozen = std::move(frozen), mode, retina_1x]() mutable {
        return take_shot_saved(target, std::move(frozen), mode, copy, true, retina_1x);
      },
      [state, copy, action](ShotRunResult r) {
        if (!state) return;
        AppState& app = *state;
        if (!r.shot) {
          dlog::log("shot capture: err=" + r.error);
          app.last_error = r.error;
          app.notify(StateChange::Bar);
          open_shot_toast(i18n::t("shot-failed"));
          return;
        }
        // The bar's error row shows the save that failed, and a capture that
        // went well clears what an earlier one left there.
        if (r.folder_silent) {
          // What still works is said with it: the shot is shown and kept.
          const std::string words =
              i18n::lookup("shot-folder-silent",
                           {{"folder", folder_for_people(copy.screenshot.screenshot_dir()).toStdString()}});
          dlog::log("shot capture: told \"" + words + "\"");
          app.last_error = words;
          open_shot_notice(QString::fromStdString(words));
        } else if (r.shot->save_error) {
          dlog::log("shot capture: save failed: " + r.shot->save_error->second);
          app.last_error = save_failure_text(*r.shot, false).toStdString();
        } else {
          app.last_error.reset();
        }
        app.notify(StateChange::Bar);
        // Said first, as a notice: the toasts of the presentation wait behind it.
        if (r.history_waiting) {
          dlog::log("shot capture: the history is held by another process, its entry waits");
          open_shot_notice(i18n::t("shot-history-busy"));
        }
        const bool owned = r.shot->saved_path.has_value();
        present_shot(app, std::move(*r.shot), owned, action);
      });
}

// ---- presenting ---------------------------------------------------------------------

void present_shot(AppState& app, CapturedShot shot, bool owned_save,
                  std::optional<AfterCaptureAction> action) {
  const Settings copy = *app.settings;
  auto look = window_flows().apply_default_look;
  if (shot.baked || shot.original || !look ||
      orvel_render::shot_background::look_is_empty(orvel_app::shot_bg_preset::opening_background())) {
    dispatch_after_capture(app, std::move(shot), action);
    return;
  }
  QPointer<AppState> state(&app);
  run_in_background(
      &app,
      [shot, copy, look, owned_save]() mutable {
        // Only a file this capture wrote itself may be rewritten with the look;
        // a history picture or a user's file stays as it is.
        // A save still under way writes the shot once the folder answers;
        // a file of the look beside it would be the shot twice.
        const LookFile file = owned_save           ? LookFile::RewriteOwn
                              : shot.save_underway ? LookFile::NoFile
                                                   : LookFile::NewFile;
        return look(std::move(shot), copy, file);
      },
      [state, action](CapturedShot out) {
        if (state) dispatch_after_capture(*state, std::move(out), action);
      });
}

void dispatch_after_capture(AppState& app, CapturedShot shot, std::optional<AfterCaptureAction> action) {
  static constexpr const char* kActionWords[] = {"copy", "save", "annotate", "pin"};
  dlog::log(std::string("after capture: ") + (action ? kActionWords[static_cast<int>(*action)] : "as set"));
  app.notify(StateChange::Shot);
  const bool overlay = app.settings->screenshot.overlay_enabled;
  const bool auto_copy = app.settings->screenshot.auto_copy_to_clipboard;
  CapturedShot latest = shot;
  latest.window_share.reset();  // the window's, not the latest shot's
  app.latest_shot.set(std::move(latest));
  app.notify(LatestShot::kChanges);
  reload_open_history(&app);
  // The capture's frame buffers were freed on the pool threads by now.
  release_freed_memory_soon();
  if (shot.save_error) {
    // The file could not be written: the clipboard copy the user asked for
    // still happens, and the toast says where the file is missing.
    const bool copy = auto_copy || action == AfterCaptureAction::Copy;
    if (copy) copy_shot_to_clipboard(app, shot, false);
    open_shot_toast_with_path(save_failure_text(shot, copy), folder_for_people(shot.save_error->first));
    if (overlay || (action && *action != AfterCaptureAction::Copy && *action != AfterCaptureAction::Save))
      open_shot_overlay(app, std::move(shot));
    return;
  }
  if (!action) {
    if (auto_copy) copy_shot_to_clipboard(app, shot, !overlay);
    if (overlay) open_shot_overlay(app, std::move(shot));
    return;
  }
  switch (*action) {
    case AfterCaptureAction::Copy:
      copy_shot_to_clipboard(app, shot, true);
      break;
    case AfterCaptureAction::Save:
      persist_shot(app, shot, [](std::optional<std::filesystem::path> path) {
        if (path) open_shot_toast(i18n::t("shot-saved"));
      });
      break;
    case AfterCaptureAction::Annotate:
      if (auto_copy) copy_shot_to_clipboard(app, shot, false);
      if (auto& open = window_flows().open_shot_annotate) {
        open(&app, std::move(shot));
      } else {
        // A window opened on its own reaches no editor: the overlay keeps
        // the shot at hand rather than losing it.
        open_shot_overlay(app, std::move(shot));
      }
      break;
    case AfterCaptureAction::Pin:
      if (auto_copy) copy_shot_to_clipboard(app, shot, false);
      open_shot_pin_with(&app, shot);
      break;
  }
}

namespace {

// A PNG made once, by whichever comes first: the background job that starts
// with the copy, or a program pasting before that job got its turn.
class PngJob {
 public:
  explicit PngJob(std::function<std::optional<QByteArray>()> make) : make_(std::move(make)) {}
  const std::optional<QByteArray>& get() {
    std::call_once(once_, [this] {
      png_ = make_();
      make_ = nullptr;
    });
    return png_;
  }

 private:
  std::once_flag once_;
  std::function<std::optional<QByteArray>()> make_;
  std::optional<QByteArray> png_;
};

// The clipboard offers the shot at once; its PNG is waited for only when a
// program asks for it. The encoding of a large shot takes tens of
// milliseconds, and a paste right after the capture must not find the
// previous clipboard.
class PendingPng final : public QMimeData {
 public:
  explicit PendingPng(std::shared_ptr<PngJob> job) : job_(std::move(job)) {}
  QStringList formats() const override { return {QStringLiteral("image/png")}; }
  bool hasFormat(const QString& type) const override { return type == QLatin1String("image/png"); }

 protected:
  QVariant retrieveData(const QString& type, QMetaType) const override {
    if (type != QLatin1String("image/png")) return {};
    const auto& png = job_->get();
    return png ? QVariant(*png) : QVariant();
  }

 private:
  std::shared_ptr<PngJob> job_;
};

}  // namespace

void copy_shot_to_clipboard(AppState& app, const CapturedShot& shot, bool show_toast) {
  const Settings copy = *app.settings;
  auto look = window_flows().apply_default_look;
  // No look to apply (as when the shot was presented): the picture itself,
  // not a new one composed of it beside it.
  const bool with_look =
      look && !shot.baked && !shot.original &&
      !orvel_render::shot_background::look_is_empty(orvel_app::shot_bg_preset::opening_background());
  auto job = std::make_shared<PngJob>([shot, copy, look, with_look]() -> std::optional<QByteArray> {
    CapturedShot s = with_look ? look(shot, copy, LookFile::NoFile) : shot;
    // A picture copied at its own size is encoded where it lies: a copy of
    // it first would be a second picture beside the one its window counts.
    if (!(copy.screenshot.retina_1x && s.scale() > 1.01)) {
      if (!s.complete()) return std::nullopt;
      return bgra_to_png(*s.pixels, s.width, s.height);
    }
    Bgra px = one_x(s.pixels, s.width, s.height, s.scale(), copy.screenshot.retina_1x);
    if (px.pixels.empty()) return std::nullopt;
    return bgra_to_png(px.pixels, px.width, px.height);
  });
  QGuiApplication::clipboard()->setMimeData(new PendingPng(job), QClipboard::Clipboard);
  run_in_background(
      &app, [job] { return job->get().has_value(); },
      [show_toast](bool made) {
        if (made && show_toast) open_shot_toast(i18n::t("shot-copied"));
      });
}

void persist_shot(AppState& app, const CapturedShot& shot,
                  std::function<void(std::optional<std::filesystem::path>)> done) {
  if (shot.saved_path) {
    if (done) done(shot.saved_path);
    return;
  }
  // The folder was told to take it and has not answered yet: the notice
  // said so, and the file comes whenever it answers.
  if (shot.save_underway) {
    if (done) done(std::nullopt);
    return;
  }
  persist_shot_async(&app, &app, shot, [done = std::move(done)](std::optional<std::filesystem::path> path) {
    if (done) done(std::move(path));
  });
}

// ---- picking session -------------------------------------------------------------------

namespace {

class FlowsPickerHost;

// Everything a picking session keeps, in one place: the one host every
// picker window talks to, the area pickers and the window pickers open now,
// and whether the session ended in a capture.
struct Session {
  std::unique_ptr<FlowsPickerHost> host;
  const AppState* host_app = nullptr;
  QPointer<ShotAreaPickerSession> pickers;
  QPointer<ShotWindowPickerSession> window_pickers;
  bool captured = false;
  // The window-picker session open now (counted from 1), and the last one
  // that handed a target to a capture.
  uint64_t window_session = 0;
  uint64_t captured_window_session = 0;
};

// Lives as long as the process: nothing at exit may tear down pickers that
// the event loop no longer runs.
Session& session() {
  static Session* s = new Session;
  return *s;
}

// The host the pickers, the countdown and the takeover prompt talk to: the
// application state plus the flows.
class FlowsPickerHost final : public AppStatePickerHost {
 public:
  using AppStatePickerHost::AppStatePickerHost;

  void close_shot_pickers() override {
    // A cancel in the pickers during a scrolling capture ends the whole flow.
    if (app_.registry.find(WindowSlot::ShotScrollBar) != nullptr) {
      shot_scrolling::close_shot_scroller(app_);
      return;
    }
    windows::close_shot_pickers(app_);
  }
  void run_selection(ShotPickMode mode, const orvel_capture::LiveSource& target,
                     std::optional<FrozenCrop> crop, std::optional<AfterCaptureAction> action) override {
    Session& s = session();
    s.captured = true;
    s.captured_window_session = s.window_session;
    windows::close_shot_pickers(app_);
    if (mode == ShotPickMode::Capture) {
      run_shot_capture_from(app_, target, std::move(crop), action);
    } else if (mode == ShotPickMode::Append) {
      run_append_capture_from(app_, target, std::move(crop));
    } else if (!run_recognition_mode(app_, mode, target, std::move(crop))) {
      dlog::log("shot selection: mode " + std::to_string(static_cast<int>(mode)) + " is not available");
      stage::restore_if_shot_owned();
    }
  }
  void open_shot_scroller(const PickRect& r, std::optional<AfterCaptureAction> action) override {
    shot_scrolling::open_shot_scroller_ex(app_, {r.x, r.y, r.width, r.height}, false, false, action);
  }
  void start_timed_shot_target(uint32_t secs, std::optional<orvel_capture::LiveSource> target,
                               std::optional<AfterCaptureAction> pending) override {
    windows::start_timed_shot_target(app_, *this, secs, std::move(target), pending);
  }
  void open_shot_area_picker_with(ShotPickMode mode, std::optional<InitialBox> box) override {
    windows::open_shot_area_picker_with(app_, mode, box);
  }
  void open_fixed_size_manager() override { shot_fixed_size::open_fixed_size_manager(app_); }
  void capture_fullscreen_on(std::optional<AfterCaptureAction> action) override {
    capture_fullscreen_under_pointer(app_, action);
  }
  void cancel_timed_shot() override { windows::cancel_timed_shot(app_); }
  void close_shot_countdown() override { windows::close_shot_countdown(app_); }
  void apply_shot_takeover_choice(bool take_over) override {
    app_.registry.close(WindowSlot::Takeover);
    app_.settings.change(
        [take_over](Settings& s) {
          s.screenshot.hotkey_takeover = take_over;
          s.screenshot.takeover_prompted = true;
        },
        StateChange::Windows);
    // After the current event: the answer's grabs (or their release) follow at once.
    QPointer<AppState> state(&app_);
    QTimer::singleShot(0, &app_, [state, take_over] {
      if (!state) return;
      if (auto& rebuild = window_layer().rebuild_shot_hotkeys) rebuild(true);
      if (take_over) tell_print_keys_held_elsewhere(*state);
    });
  }
};

FlowsPickerHost& host_for(AppState& app) {
  Session& s = session();
  if (!s.host || s.host_app != &app) {
    s.host = std::make_unique<FlowsPickerHost>(app);
    s.host_app = &app;
  }
  return *s.host;
}

// Takes a picking session's end without a capture: the one-shot choices
// go, and a desktop clean-up the session applied comes back.
void end_without_capture(AppState& app) {
  app.shot_flow.ocr_keep_linebreaks = true;
  app.notify(StateChange::Shot);
  end_append_session(app);
  stage::restore_if_shot_owned();
}

void apply_shot_clean_desktop(const AppState& app, bool scrolling) {
  orvel_app::settings::StageOptions options;
  if (app.settings->screenshot.clean_desktop) {
    options = app.settings->recording.stage_options();
    options.hide_desktop_icons = true;
  }
  if (scrolling) options.hide_other_apps = false;
  stage::apply_for_screenshot(options);
}

}  // namespace

bool shot_picking_active() { return SHOT_PICKING_ACTIVE.load(); }

void set_shot_pickers_capturing(AppState& app, bool capturing) {
  for (auto& h : app.registry.list(WindowGroup::ShotAreaPickers)) {
    if (auto* v = qobject_cast<ShotAreaPickerView*>(h.data())) v->set_capturing(capturing);
  }
  if (ShotAreaPickerSession* p = session().pickers.data()) p->set_capturing(capturing);
}

void note_shot_session_captured() { session().captured = true; }

void close_shot_pickers(AppState& app) {
  Session& s = session();
  for (auto& h : app.registry.list(WindowGroup::ShotAreaPickers)) {
    if (h) h->setProperty("orvel_removed", true);
  }
  app.registry.list(WindowGroup::ShotAreaPickers).clear();
  end_shot_window_picker_session(app);
  app.registry.close(WindowGroup::ShotWindowPickers);
  if (ShotAreaPickerSession* p = s.pickers.data()) {
    s.pickers.clear();
    p->close();  // releases the grab, hides and deletes its windows
    p->deleteLater();
  }
  SHOT_PICKING_ACTIVE.store(false);
  app.notify(StateChange::Windows | StateChange::Shot);
}

namespace {

// A picker that shows its still dimmed whole, straight on a screen that shows
// through a window without a background (no compositor, not Xwayland), lies over that very screen as its
// still was taken a moment before, its window having no background: darkened there by the server, the dim
// shows before the whole still is painted and sent (8 MB for a 1080p display, more than half the time to the
// first dimmed frame). The paint that follows lays the same dim over the still itself.
void darken_pickers_on_server(const ShotAreaPickerSession& pickers) {
  if (!pickers.shown_on_screen() || !native::x11::screen_shows_through_new_windows()) return;
  for (ShotAreaPickerView* v : pickers.views()) {
    if (v->shows_still_dimmed_whole()) (void)native::x11::darken_on_server(v, ShotAreaPickerView::kWholeDim);
  }
}

}  // namespace

void open_shot_area_picker_with(AppState& app, ShotPickMode mode, std::optional<InitialBox> initial,
                                std::optional<AfterCaptureAction> action) {
  if (!ensure_screen_capture_access(app)) return;
  close_bar_panel(app);
  close_shot_pickers(app);
  SHOT_PICKING_ACTIVE.store(true);
  native::apply_capture_visibility();
  app.shot_flow.pick_mode = mode;
  app.notify(StateChange::Shot);
  if (mode == ShotPickMode::Capture || mode == ShotPickMode::Scrolling || mode == ShotPickMode::Append)
    apply_shot_clean_desktop(app, mode == ShotPickMode::Scrolling);

  Session& s = session();
  FlowsPickerHost& host = host_for(app);
  s.captured = false;
  // The screen as it was at the request, before any picker maps: no own
  // window to keep out and no wait for the pickers to appear.
  auto stills = freeze_displays(app, mode);
  // The stills go to their pickers, and the first frame to the server, as
  // soon as the pickers' windows are mapped: the grab and the input
  // monitors the session takes next need not hold it up.
  const auto hand_stills = [&stills](ShotAreaPickerSession& opened) {
    for (ShotAreaPickerView* v : opened.views()) {
      for (auto& [origin, still] : stills) {
        if (QPointF(origin) == v->display_origin() && !still.bgra.empty())
          v->set_frozen_still(std::move(still));
      }
      // A display whose still failed takes it with the pickers shown.
      if (!v->frozen_still()) opened.keep_out_of_captures();
    }
    darken_pickers_on_server(opened);
  };
  auto* pickers = new ShotAreaPickerSession(host, mode, initial, stills.empty(), action, hand_stills);
  for (ShotAreaPickerView* v : pickers->views()) v->start_tasks();
  s.pickers = pickers;
  for (ShotAreaPickerView* v : pickers->views())
    app.registry.list(WindowGroup::ShotAreaPickers).emplace_back(v);
  app.notify(StateChange::Windows);
  QPointer<AppState> state(&app);
  QObject::connect(pickers, &ShotAreaPickerSession::closed, &app, [state, pickers] {
    // The selection closes the pickers just before it starts the capture;
    // look once that call has returned.
    QTimer::singleShot(0, state.data(), [state, pickers] {
      Session& s = session();
      if (!state) return;
      if (s.pickers == pickers) {
        s.pickers.clear();
        pickers->deleteLater();
      }
      if (!s.captured && !s.pickers) {
        SHOT_PICKING_ACTIVE.store(false);
        state->registry.list(WindowGroup::ShotAreaPickers).clear();
        end_without_capture(*state);
      }
    });
  });
  if (app.registry.list(WindowGroup::ShotAreaPickers).empty()) {
    // No display took a picker: nothing will close them, so end here.
    close_shot_pickers(app);
    end_without_capture(app);
  }
}

ShotPickerHost& flows_host(AppState& app) { return host_for(app); }

std::vector<std::pair<QPoint, shot_area_picker::FrozenStill>> freeze_displays(const AppState& app,
                                                                              ShotPickMode mode) {
  std::vector<std::pair<QPoint, shot_area_picker::FrozenStill>> out;
  const bool settles =
      app.settings->screenshot.clean_desktop &&
      (mode == ShotPickMode::Capture || mode == ShotPickMode::Scrolling || mode == ShotPickMode::Append);
  if (settles) return out;
  orvel_capture::macos::snapshot::StillOptions options;
  options.include_menu_bar = app.settings->recording.include_menu_bar;
  options.exclude_own_windows = !app.settings->screenshot.include_orvel;
  options.window_alone = true;
  for (QScreen* screen : QGuiApplication::screens()) {
    const QPoint origin = screen->geometry().topLeft();
    auto still = orvel_capture::macos::snapshot::capture_still(
        orvel_capture::LiveSource::Display{capture_display_index_at(origin)}, options,
        take_spare_still_memory());
    if (!still) continue;
    const double scale = std::max(still->width / std::max(still->rect.width, 1.0), 1.0);
    out.emplace_back(
        origin, shot_area_picker::FrozenStill{std::move(still->bgra), still->width, still->height, scale});
  }
  return out;
}

void end_shot_window_picker_session(AppState& app) {
  Session& s = session();
  if (ShotWindowPickerSession* pickers = s.window_pickers.data()) {
    s.window_pickers.clear();
    pickers->close();  // releases the grab, hides and deletes its windows
    pickers->deleteLater();
  }
  app.registry.list(WindowGroup::ShotWindowPickers).clear();
}

void open_shot_window_picker(AppState& app, std::optional<AfterCaptureAction> action) {
  if (!ensure_screen_capture_access(app)) return;
  close_bar_panel(app);
  close_shot_pickers(app);
  native::apply_capture_visibility();
  apply_shot_clean_desktop(app, false);
  FlowsPickerHost& host = host_for(app);
  Session& s = session();
  const uint64_t number = ++s.window_session;
  auto* pickers = new ShotWindowPickerSession(host, true, action);
  s.window_pickers = pickers;
  for (ShotWindowPickerView* v : pickers->views())
    app.registry.list(WindowGroup::ShotWindowPickers).emplace_back(v->window());
  app.notify(StateChange::Windows);
  if (app.registry.list(WindowGroup::ShotWindowPickers).empty()) {
    end_shot_window_picker_session(app);
    stage::restore_if_shot_owned();
    return;
  }
  // Every way out of the session ends in close_shot_pickers; one that did not
  // start a capture takes back the one-shot choices and the clean desktop.
  QPointer<AppState> state(&app);
  QObject::connect(pickers, &QObject::destroyed, &app, [state, number] {
    if (!state) return;
    if (session().captured_window_session == number) return;
    state->shot_flow.ocr_keep_linebreaks = true;
    state->notify(StateChange::Shot);
    stage::restore_if_shot_owned();
  });
}

void capture_fullscreen_under_pointer(AppState& app, std::optional<AfterCaptureAction> action) {
  QScreen* screen = pointer_screen();
  if (screen == nullptr) return;
  run_shot_capture_from(app, LiveSource::Display{capture_display_index_at(screen->geometry().topLeft())},
                        std::nullopt, action);
}

// ---- the text command ----------------------------------------------------------

void capture_text(AppState& app, const std::optional<std::filesystem::path>& filepath,
                  const std::optional<LiveSource::Area>& rect, bool linebreaks) {
  app.shot_flow.ocr_keep_linebreaks = linebreaks;
  app.notify(StateChange::Shot);
  if (filepath) {
    recognize_file_to_clipboard(app, *filepath, linebreaks);
  } else if (rect) {
    run_shot_ocr_to_clipboard(app, *rect);
  } else {
    open_shot_area_picker_with(app, ShotPickMode::Ocr);
  }
}

}  // namespace orvel_ui::windows
