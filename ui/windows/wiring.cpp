#include "ui/windows/wiring.hpp"

#include <QtCore/QDir>
#include <QtCore/QEventLoop>
#include <QtCore/QFile>
#include <QtCore/QPointer>
#include <QtGui/QImage>
#include <QtWidgets/QFileDialog>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_set>

#include "app/opening/gate.hpp"
#include "app/scrolling/scroll_session.hpp"
#include "capture/permissions.hpp"
#include "capture/scroll_driver.hpp"
#include "ui/dlog.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/shell/folder_question.hpp"
#include "ui/windows/capture_control_bar/windows.hpp"
#include "ui/windows/flows/bar_switching.hpp"
#include "ui/windows/flows/flows.hpp"
#include "ui/windows/flows/global_actions.hpp"
#include "ui/windows/flows/hotkey_flows.hpp"
#include "ui/windows/flows/recognition_flows.hpp"
#include "ui/windows/flows/reveal.hpp"
#include "ui/windows/flows/url_commands.hpp"
#include "ui/windows/open_gate.hpp"
#include "ui/windows/record_aids/aid_windows.hpp"
#include "ui/windows/record_pickers/pickers.hpp"
#include "ui/windows/settings/open_settings.hpp"
#include "ui/windows/shot_annotate/file_menu.hpp"
#include "ui/windows/shot_annotate/recovery.hpp"
#include "ui/windows/shot_annotate/shot_annotate.hpp"
#include "ui/windows/shot_history/shot_history.hpp"
#include "ui/windows/shot_overlay/shot_overlay.hpp"
#include "ui/windows/shot_pin/shot_pin.hpp"
#include "ui/windows/shot_services.hpp"
#include "ui/windows/shot_toast/shot_toast.hpp"
#include "ui/windows/unavailable.hpp"
#include "ui/windows/updater/updater.hpp"
#include "ui/wiring.hpp"

namespace orvel_ui::windows {

namespace {

// The opening background look drawn into a shot. The shot that comes back
// keeps the capture as its original and says it is baked, so that no later
// step applies the look twice.
CapturedShot look_shot(CapturedShot shot, const orvel_app::settings::Settings& settings, LookFile file) {
  if (!shot.complete()) return shot;
  namespace sb = orvel_render::shot_background;
  const sb::LookShot in{*shot.pixels, shot.width, shot.height, shot.saved_path, shot.mode};
  sb::LookedShot looked = sb::apply_default_look(in, settings, file);
  if (!looked.changed) return shot;
  CapturedShot out = shot;
  out.original = std::make_shared<const CapturedShot>(std::move(shot));
  out.pixels = share_pixels(std::move(looked.pixels));
  out.width = looked.width;
  out.height = looked.height;
  out.saved_path = std::move(looked.saved_path);
  out.baked = true;
  if (looked.new_canvas) {
    // A background or 3D card makes a new picture: one pixel per point, and
    // the pointer no longer stands anywhere on it.
    out.rect = CaptureRect{0, 0, static_cast<double>(out.width), static_cast<double>(out.height)};
    out.cursor.reset();
  } else if (looked.swapped_sides) {
    std::swap(out.rect.width, out.rect.height);
  }
  return out;
}

// A call on the application state, skipped before the launch step stored it.
template <typename F>
std::function<void()> with_state(F f) {
  return [f] {
    if (AppState* s = state::app_state_if_any()) f(*s);
  };
}

// A picture opened from a file as a shot: packed BGRA rows.
CapturedShot shot_of_image(const QImage& image, const std::filesystem::path& path,
                           orvel_core::ShotMode mode) {
  const QImage bgra = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  CapturedShot shot;
  shot.width = static_cast<uint32_t>(std::max(bgra.width(), 0));
  shot.height = static_cast<uint32_t>(std::max(bgra.height(), 0));
  std::vector<uint8_t> bytes(size_t{shot.width} * shot.height * 4);
  for (uint32_t y = 0; y < shot.height; ++y) {
    std::memcpy(bytes.data() + size_t{y} * shot.width * 4, bgra.constScanLine(static_cast<int>(y)),
                size_t{shot.width} * 4);
  }
  shot.pixels = share_pixels(std::move(bytes));
  shot.rect = {0, 0, static_cast<double>(shot.width), static_cast<double>(shot.height)};
  shot.mode = mode;
  (void)path;  // the file is the shot's source, never its own saved file
  return shot;
}

}  // namespace

void annotate_editor_missing(AppState*, CapturedShot) { window_not_available("annotate editor"); }

bool annotate_editor_available() {
  const auto& open = window_flows().open_shot_annotate;
  if (!open) return false;
  const auto* fn = open.target<void (*)(AppState*, CapturedShot)>();
  return fn == nullptr || *fn != &annotate_editor_missing;
}

WindowLayer make_window_layer() {
  WindowLayer l;
  l.close_area_guide = with_state(record_pickers::close_area_guide);
  l.sync_area_guide = with_state(record_pickers::sync_area_guide);
  l.close_camera_pip = with_state(record_aids::close_camera_pip);
  l.open_speaker_notes = with_state(record_aids::open_speaker_notes);
  l.close_speaker_notes = with_state(record_aids::close_speaker_notes);
  l.close_source_pickers = with_state(record_pickers::close_source_pickers);
  l.close_bar_dropdown = with_state(capture_control_bar::close_bar_dropdown);
  l.switch_to_record_bar = with_state(switch_to_record_bar);
  l.switch_to_capture_control_bar = with_state(capture_control_bar::switch_to_capture_control_bar);
  l.reveal_editor_loading = with_state(record_aids::reveal_editor_loading);
  l.reveal_project_in_finder = reveal_project_in_finder;
  l.apply_capture_visibility = with_state(sync_capture_visibility);

  l.open_record_bar = with_state(capture_control_bar::open_record_bar);
  l.open_settings = with_state([](AppState& s) { open_settings(s); });
  l.open_permissions = [](bool onboarding) {
    if (AppState* s = state::app_state_if_any()) record_aids::open_permissions(*s, onboarding);
  };
  l.open_shot_history = with_state([](AppState& s) { open_shot_history(s); });
  l.reveal_from_dock = with_state(reveal_from_dock);
  l.show_notice = [](const std::string& text) { open_shot_notice(QString::fromStdString(text)); };
  l.keep_unsaved_documents = with_state(shot_annotate::keep_unsaved_documents);
  l.offer_recovered_documents = with_state(shot_annotate::offer_recovered_documents);

  l.dispatch_shot_hotkey = [](orvel_capture::ShotHotkey hotkey) {
    if (AppState* s = state::app_state_if_any()) dispatch_shot_hotkey(*s, hotkey);
  };
  l.start_shot_hotkeys = with_state(start_shot_hotkeys);
  l.rebuild_shot_hotkeys = [](bool on) {
    AppState* s = state::app_state_if_any();
    if (!s) return;
    if (on) {
      rebuild_shot_hotkeys(*s);
    } else {
      suspend_shot_hotkeys(*s);
    }
  };
  l.keep_shot_hotkeys_alive = with_state(keep_shot_hotkeys_alive);
  l.start_url_pump = [](UrlReceiver urls) { url_commands::start_url_pump(std::move(urls)); };
  l.register_action_handlers = global_actions::register_global_actions;
  l.check_updates = updater::check_updates_in_background;
  l.show_update_notice = updater::show_update_notice;
  return l;
}

namespace {

// What the editors, pins and overlays that came another way than the
// opening gate hold (captures): the gate counts the rest by their shares.
uint64_t windows_without_share(AppState& app) {
  uint64_t bytes = shot_pins_held_bytes(&app);
  for (const auto& w : annotate_window_list(app)) {
    ShotAnnotateView* editor = w ? annotate_view_of(w.data()) : nullptr;
    if (editor == nullptr || editor->captured_shot().window_share) continue;
    const CapturedShot& shot = editor->captured_shot();
    bytes += orvel_app::opening::window_bytes(orvel_app::opening::Use::Editor, shot.width, shot.height);
    // Captures and overlays may share one picture: each is held once; one
    // opened through the gate (an image overlay) counts by its own share.
    std::unordered_set<const void*> pictures;
    const auto held = [&](const std::shared_ptr<const std::vector<uint8_t>>& image, uint64_t w, uint64_t h) {
      if (orvel_app::opening::share_of(image) == nullptr && pictures.insert(image.get()).second)
        bytes += w * h * 4;
    };
    for (const auto& c : editor->model().captures) held(c.image, c.width, c.height);
    for (const auto& o : editor->model().image_overlays) held(o.image, o.width, o.height);
  }
  for (const ShotOverlayView* overlay : shot_overlay_views(app)) {
    const CapturedShot& shot = overlay->shot();
    if (!shot.window_share) bytes += uint64_t{shot.width} * shot.height * 4;
  }
  return bytes;
}

}  // namespace

WindowFlows make_window_flows() {
  open_gate::set_windows_counter(windows_without_share);
  WindowFlows f;
  f.dispatch_shot_hotkey = [](orvel_capture::ShotHotkey hotkey) {
    if (AppState* s = state::app_state_if_any()) dispatch_shot_hotkey(*s, hotkey);
  };
  f.open_display_picker = with_state(record_pickers::open_display_picker);
  f.open_window_picker = with_state(record_pickers::open_window_picker);
  f.open_area_picker = with_state(record_pickers::open_area_picker);
  f.open_settings = with_state([](AppState& s) { open_settings(s); });
  f.open_shot_history = with_state([](AppState& s) { open_shot_history(s); });
  f.start_shot_translate = with_state(start_shot_translate);
  f.open_shot_toast = [](const QString& text) { open_shot_toast(text); };
  f.annotate_opened_shot = [](const OpenedShot& opened) {
    AppState* s = state::app_state_if_any();
    if (s == nullptr) return;
    if (opened.package) {
      open_shot_annotate_package(*s, *opened.package);
      return;
    }
    CapturedShot shot = shot_of_image(opened.image, opened.path, opened.mode);
    shot.window_share = opened.window_share;
    open_shot_annotate(*s, std::move(shot));
  };
  f.open_screen_recording_settings = [] {
    // There is no privacy pane to open here: the request is only noted.
    dlog::log("capture_control_bar: screen recording access asked");
  };
  f.present_shot = [](AppState* app, CapturedShot shot, bool owned_save,
                      std::optional<AfterCaptureAction> action) {
    if (app) present_shot(*app, std::move(shot), owned_save, action);
  };
  f.open_shot_annotate = [](AppState* app, CapturedShot shot) {
    if (AppState* s = app ? app : state::app_state_if_any()) open_shot_annotate(*s, std::move(shot));
  };
  f.open_shot_annotate_package = [](AppState* app, orvel_app::LoadedShotPackage package) {
    if (AppState* s = app ? app : state::app_state_if_any())
      open_shot_annotate_package(*s, std::move(package));
  };
  f.append_to_editor = [](AppState& app, uint64_t editor, const CapturedShot& shot) {
    return append_to_editor(app, editor, shot);
  };
  f.apply_default_look = look_shot;
  f.close_shot_ocr = [](AppState* app) {
    if (app) close_shot_ocr(*app);
  };
  f.open_shot_ocr = [](AppState& app, const CapturedShot& shot, const OcrLayout& layout) {
    open_shot_ocr(app, shot, layout);
  };
  f.close_shot_pickers = [](AppState& app) { close_shot_pickers(app); };
  f.set_shot_pickers_capturing = [](AppState& app, bool capturing) {
    set_shot_pickers_capturing(app, capturing);
  };
  f.note_shot_session_captured = [] { note_shot_session_captured(); };
  f.shot_picking_active = [] { return shot_picking_active(); };
  f.open_area_picker_to_append = [](AppState& app) { open_shot_area_picker_with(app, ShotPickMode::Append); };
  f.rebuild_shot_hotkeys = [](AppState& app) { rebuild_shot_hotkeys(app); };
  f.keep_shot_hotkeys_alive = [](AppState& app) { keep_shot_hotkeys_alive(app); };
  return f;
}

CaptureServices make_capture_services() {
  CaptureServices c;
  c.persist_shot = persist_shot_default;
  c.reveal_path = show_in_file_manager;
  c.ask_save_path = [](QWidget* parent, const std::filesystem::path& folder,
                       const QString& name) -> std::optional<std::filesystem::path> {
    namespace fs = std::filesystem;
    // The folder is made and looked at on the folder pool, and Qt's dialog
    // starts on it only once it has answered: the wait turns the event loop
    // as the dialog's own does.
    const auto answers = [](const fs::path& at, bool make) {
      QEventLoop loop;
      std::optional<bool> is_folder;
      shell::ask_folder(
          &loop, "start", at,
          [at, make] {
            std::error_code ec;
            if (make) fs::create_directories(at, ec);
            // Its listing, which Qt's dialog asks first: the folder's own
            // details may come from the system's cache.
            return fs::is_directory(at, ec) && (fs::directory_iterator(at, ec), !ec);
          },
          shell::kFolderAnswerLimit,
          [&](std::optional<bool> said) {
            is_folder = said.value_or(false);
            if (!said) dlog::log("save dialog: " + at.string() + " is not answering");
            loop.quit();
          });
      loop.exec();
      return is_folder.value_or(false);
    };
    fs::path start = folder;
    if (!answers(folder, true)) {
      const std::string words =
          i18n::lookup("shot-panel-folder-silent", {{"folder", folder_for_people(folder).toStdString()}});
      dlog::log("save dialog: told \"" + words + "\"");
      open_shot_notice(QString::fromStdString(words));
      start = fs::path(QFile::encodeName(QDir::homePath()).toStdString());
      if (!answers(start, false)) return std::nullopt;
    }
    {
      QEventLoop loop;
      bool forgotten = false;
      shot_annotate::forget_silent_visits(&loop, [&] {
        forgotten = true;
        loop.quit();
      });
      if (!forgotten) loop.exec();
    }
    QPointer<QFileDialog> dialog(shot_annotate::folder_checked_dialog(
        parent, QString(),
        QFile::decodeName(QByteArray::fromStdString((start / name.toStdString()).string()))));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    const int result = dialog->exec();
    if (!dialog) return std::nullopt;
    const QStringList files = dialog->selectedFiles();
    shot_annotate::end_panel(dialog.data());
    if (result != QDialog::Accepted || files.isEmpty()) return std::nullopt;
    return fs::path(QFile::encodeName(files.front()).toStdString());
  };
  c.scroll_host = orvel_app::screenshot::x11_scroll_host;
  c.can_drive_scrolling = [] { return orvel_app::screenshot::x11_scroll_host()->can_drive_scrolling(); };
  c.focus_target = [](double x, double y) { orvel_capture::focus_scroll_target(std::nullopt, x, y, true); };
  c.open_accessibility_settings = [] { orvel_capture::open_accessibility_settings(); };
  return c;
}

CaptureServices CaptureServices::unwired() { return make_capture_services(); }

const WindowFlows& window_flows() { return wiring::get<WindowFlows>(); }
const CaptureServices& capture_services() { return wiring::get<CaptureServices>(); }

}  // namespace orvel_ui::windows
