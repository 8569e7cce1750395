// The one shared state of the user interface.
//
// `AppState` is a single QObject created by the launch step and reached from
// everywhere through `state::app_state()`. It holds the settings (a change
// is written to settings.json and told to the views in one call,
// `settings.change()`), the recording phase controller and its take, the
// bar's warnings, the last permission snapshot, the global hotkeys, the
// screenshot flows' choices and the registry of every open window
// (`WindowRegistry`). Views follow `changed()` for the parts they read;
// every mutation that views must see ends in `notify(what)`, naming the
// parts it touched. Each record here names the part its change touches
// (`kChanges`).
//
// Everything here lives on the UI thread. Blocking work (starting and
// stopping a take, the full permission probe) runs on a worker thread and
// comes back through a queued call that is dropped when the state is gone.
#pragma once

#include <QtCore/QCoreApplication>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QRect>
#include <QtWidgets/QWidget>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include "app/recording/live_session.hpp"
#include "app/recording/recovery.hpp"
#include "app/settings/settings.hpp"
#include "capture/hotkeys.hpp"
#include "capture/permissions.hpp"
#include "ui/background.hpp"
#include "ui/shell/credential_keeper.hpp"
#include "ui/shell/folder_watch.hpp"
#include "ui/shell/take.hpp"
#include "ui/shell/window_layer.hpp"
#include "ui/shell/window_registry.hpp"
#include "ui/state_changes.hpp"

namespace orvel_ui {

// Types that the window flows define; AppState only keeps them.
namespace windows {
struct CapturedShot;
class PackedShot;
enum class ShotPickMode : uint8_t;
namespace capture_control_bar {
enum class BarDropdownKind : uint8_t;
enum class CaptureBarMode : uint8_t;
}  // namespace capture_control_bar
}  // namespace windows

struct DiskWarning {
  DiskWarning() = default;
  DiskWarning(std::string free_text, uint64_t minutes_left, bool is_critical, std::string need_text = {})
      : free(std::move(free_text)),
        minutes(minutes_left),
        critical(is_critical),
        need(std::move(need_text)) {}

  std::string free;  // state::format_bytes of the free bytes
  uint64_t minutes = 0;
  bool critical = false;
  // format_bytes of what a take asks for, when the start check refuses one.
  std::string need;
  // The recordings folder, when it is not answering: the warning says so
  // (and what still works) in place of figures it cannot have.
  std::string silent_folder;

  // error-recordings-folder-silent with { $folder } when it is not
  // answering, else error-disk-space-needed with { $need } and { $free } when a take would be
  // refused, else error-disk-critical or error-disk-low with { $minutes }.
  std::string message() const;
  friend bool operator==(const DiskWarning&, const DiskWarning&) = default;
};

// The error the bar's error row shows: a take or a capture that could not
// start or be saved. A take refused for want of disk (too little space, a
// folder it cannot write) is marked as such while it is shown, so that a bar
// that opens again can measure the disk anew; any other text, or none,
// takes the mark away. Reads like the optional text it shows.
class ShownError {
 public:
  // The part of the state a change of it touches.
  static constexpr StateChanges kChanges = StateChange::Bar;

  ShownError& operator=(std::string text) {
    text_ = std::move(text);
    disk_ = false;
    return *this;
  }
  ShownError& operator=(const char* text) { return *this = std::string(text); }
  ShownError& operator=(std::optional<std::string> text) {
    text_ = std::move(text);
    disk_ = false;
    return *this;
  }
  void reset() {
    text_.reset();
    disk_ = false;
  }
  // A take refused for want of disk, with the refusal's words.
  void refuse_for_disk(std::string text) {
    text_ = std::move(text);
    disk_ = true;
  }
  // The text shown is a disk refusal.
  bool is_disk_refusal() const { return disk_; }

  const std::optional<std::string>& text() const { return text_; }
  bool has_value() const { return text_.has_value(); }
  explicit operator bool() const { return text_.has_value(); }
  const std::string& operator*() const { return *text_; }
  const std::string* operator->() const { return &*text_; }
  std::string value_or(std::string_view fallback) const { return text_ ? *text_ : std::string(fallback); }
  friend bool operator==(const ShownError& a, const std::optional<std::string>& b) { return a.text_ == b; }
  friend bool operator==(const ShownError& a, const ShownError& b) {
    return a.text_ == b.text_ && a.disk_ == b.disk_;
  }

 private:
  std::optional<std::string> text_;
  bool disk_ = false;
};

// The latest shot: taken, presented, translated or edited; what the copy,
// the save's bookkeeping and the "last shot" actions read. Once no window
// has shown it for a moment its pixels are packed without loss (see
// windows::release_freed_memory_soon); whole() gives them back either way,
// so no reader meets a shot without its pixels. Defined beside the shot
// types, in ui/windows/shot_record/shot_memory.cpp.
class LatestShot {
 public:
  // The part of the state a change of it touches.
  static constexpr StateChanges kChanges = StateChange::Shot;

  // Makes `shot` the latest; what was packed of an earlier one goes.
  void set(windows::CapturedShot shot);
  void clear();
  bool empty() const { return shot_ == nullptr; }
  explicit operator bool() const { return shot_ != nullptr; }
  // The shot with its pixels, unpacked when they were packed; none when
  // there is no shot, or no memory for its pixels.
  std::optional<windows::CapturedShot> whole() const;
  // Where the shot was saved, without its pixels.
  std::optional<std::filesystem::path> saved_path() const;
  // A save of `pixels` wrote `path`: kept when they are this shot's.
  void saved(const std::shared_ptr<const std::vector<uint8_t>>& pixels, const std::filesystem::path& path);
  // Moves on with every shot set and every clear: tells shots apart.
  uint64_t serial() const { return serial_; }
  // Its pixels are packed and the shot holds none of its own.
  bool packed() const { return packed_ != nullptr; }
  // Packs the pixels off the UI thread while `owner` lives, when no window
  // shares them; the packed form replaces them only if the shot is still
  // the latest, with the same pixels, when packing ends. `then` runs after
  // a swap (to give the freed frame back).
  void pack_unshared(QObject* owner, std::function<void()> then);

 private:
  std::shared_ptr<windows::CapturedShot> shot_;
  // Its pixels, packed; set only while shot_ holds none of its own.
  std::shared_ptr<const windows::PackedShot> packed_;
  uint64_t serial_ = 0;
};

// What the capture bar shows beside the take: its mode and open drop-down.
struct BarChoice {
  // The part of the state a change of it touches.
  static constexpr StateChanges kChanges = StateChange::Bar;

  // Zero-initialised: the screenshot mode, no drop-down open.
  windows::capture_control_bar::CaptureBarMode mode{};
  windows::capture_control_bar::BarDropdownKind dropdown{};
};

// The warnings the bars show in rows of their own: the disk, a Bluetooth
// microphone, and a take an earlier run left unfinished (the banner).
struct BarWarnings {
  // The part of the state a change of them touches.
  static constexpr StateChanges kChanges = StateChange::Bar;

  std::optional<DiskWarning> disk;
  bool bluetooth_mic = false;
  std::optional<orvel_app::recovery::IncompleteRecording> incomplete;
};

// The global screenshot hotkeys and the shortcut capture of the settings.
struct ShotHotkeyState {
  // The part of the state a change of it touches.
  static constexpr StateChanges kChanges = StateChange::Shortcuts;

  // The grab, once the hotkeys are started.
  std::optional<orvel_capture::GlobalHotkeys> global;
  // The chords another application held at the latest grab change.
  std::vector<orvel_capture::HotkeyChord> held_elsewhere;
  // The chord the shortcut capture took, and the capture generation it
  // answers (a chord of an earlier capture is dropped).
  std::optional<std::string> captured;
  uint64_t capture_seq = 0;
};

// A screenshot flow's one-shot choices, beside the latest shot.
struct ShotFlowChoices {
  // The part of the state a change of them touches.
  static constexpr StateChanges kChanges = StateChange::Shot;

  // The editor the next capture is appended to.
  std::optional<uint64_t> append_target;
  windows::ShotPickMode pick_mode{};
  // The language of the next translation only, chosen in the picker.
  std::optional<orvel_app::settings::TranslateTargetLang> translate_lang_once;
  bool ocr_keep_linebreaks = true;
  // Moves on with every self-timer started or cancelled.
  uint64_t timed_shot_generation = 0;
};

// The ids the flows hand to the windows they open, to tell one from the
// next; no view shows them, so a change of them touches no part.
struct WindowSerials {
  uint64_t overlay = 0;
  uint64_t editor = 0;
};

class AppState;

// The settings of this instance, in step with settings.json and with the
// views: reads are const, and a change is one call that applies it, writes
// the file (the proxy follows first) and tells the views. A write that fails
// is printed on standard error, shown once (settings_notice) and given back;
// the change stays in memory and the next write carries it. Reads like the
// settings it holds (`settings->general`, `*settings`).
class SavedSettings {
 public:
  using Settings = orvel_app::settings::Settings;
  // Nothing, or why settings.json was not written.
  using Written = std::expected<void, orvel_app::settings::SaveError>;
  // The part of the state a change of it touches.
  static constexpr StateChanges kChanges = StateChange::Settings;

  explicit SavedSettings(AppState& owner) : owner_(owner) {}
  SavedSettings(const SavedSettings&) = delete;
  SavedSettings& operator=(const SavedSettings&) = delete;

  const Settings& operator*() const { return settings_; }
  const Settings* operator->() const { return &settings_; }

  // Applies `edit`, writes settings.json and tells the views kChanges and
  // `also`: the parts the caller's own step changed with it (Appearance for
  // the language, a take's step), told in the same changed(). An edit that
  // returns false changed nothing: nothing is written, and only `also` is
  // told.
  template <typename Edit>
  Written change(Edit&& edit, StateChanges also = {}) {
    if (!apply(edit)) {
      tell_only(also);
      return {};
    }
    return write_and_tell(also);
  }
  // Applies `edit` and tells the views as change() does, but leaves
  // settings.json to a write() or change() that follows: typing, written
  // once it pauses; a choice written after the work it was made for; a value
  // that another writer has put in the file already. Until then the file is
  // behind.
  template <typename Edit>
  void change_unwritten(Edit&& edit, StateChanges also = {}) {
    tell_only(apply(edit) ? kChanges | also : also);
  }
  // Writes settings.json as they are now: the end of unwritten changes.
  Written write() const;

 private:
  friend class AppState;

  template <typename Edit>
  bool apply(Edit& edit) {
    if constexpr (std::is_same_v<std::invoke_result_t<Edit&, Settings&>, bool>) {
      if (!std::invoke(edit, settings_)) return false;
    } else {
      std::invoke(edit, settings_);
    }
    edited();
    return true;
  }
  // What an edit changes beyond itself: the credentials the file keeps.
  void edited();
  Written write_and_tell(StateChanges also);
  // changed(what), when `what` names anything.
  void tell_only(StateChanges what);

  AppState& owner_;
  Settings settings_;
};

using IncompleteRecording = orvel_app::recovery::IncompleteRecording;

class AppState : public QObject {
  Q_OBJECT

 public:
  using Clock = Take::Clock;

  // Construction: settings, localisation, microphone and camera switched
  // off. The start then calls look_around() once the tray icon is up: the
  // permission probe opens a second display connection and asks the sound
  // server, which held the icon back by 5 to 16 ms.
  explicit AppState(QObject* parent = nullptr);
  // For tests: starts from the given settings instead of settings.json, and
  // looks around at once.
  AppState(orvel_app::settings::Settings settings, QObject* parent);
  ~AppState() override;
  // Fast permission probe, preflight warnings, incomplete scan.
  void look_around();

  // Emits changed(what): `what` names the parts the change touched, so that
  // views showing other parts stay as they are.
  void notify(StateChanges what);

  // ---- settings ----------------------------------------------------------
  SavedSettings settings{*this};
  // The settings' credentials in the desktop's keyring.
  CredentialKeeper credentials{*this};

  void set_bar_style(bool labeled);
  void set_camera_device(std::optional<std::string> id);
  void set_sys_audio_mode(orvel_app::settings::SystemAudioMode mode);
  void set_sys_audio_app(std::optional<std::string> app);
  void toggle_camera();

  // ---- recording controller ---------------------------------------------
  // The take under way and the take saved last; changed only through its
  // steps, by the controller below and the bars.
  Take take;
  ShownError last_error;

  // `min_countdown_secs` raises the configured countdown for this take (a
  // take started from outside never begins unannounced).
  void start_or_countdown(uint8_t min_countdown_secs = 0);
  // `now` steps the countdown (tests give their own).
  void tick_recording(Clock::time_point now = Clock::now());
  void cancel_countdown();
  void toggle_pause();
  void begin_save();
  // The application quits: a running or paused take is stopped and saved, a
  // countdown ends without a take, and a take still starting is stopped and
  // saved as soon as it is up. May run more than once in one quit.
  void quit_take();
  void request_rerecord();
  void discard_recording(bool restart);
  void request_discard_project();
  void reset_to_idle();
  // Between takes: the own overlays, pins and toasts stay out of captures
  // again, and the bar with them. Every way a take ends passes here.
  void leave_take_visibility();
  void begin_recording();
  // The source and tracks the next take would record, for its disk demand.
  orvel_app::live::LiveConfig take_config() const;
  // The message refusing a take whose disk demand the recordings folder
  // cannot meet (in words and units people read); none when it fits.
  std::optional<std::string> disk_gate(const orvel_app::live::LiveConfig& config) const;
  // The disk warning for the running take, from the free space now. A take
  // whose folder has stopped answering is stopped, and says where its
  // frames are.
  void refresh_take_disk_warning();
  // Closes the take's running segment (stop controls, quit, pause).
  void fold_segment();
  std::string format_elapsed() const;
  // A save task is running (the quit path waits for it).
  bool save_in_flight() const { return saves_in_flight_ > 0; }

  // ---- warnings and permissions -----------------------------------------
  BarWarnings warnings;
  // The access grants as last probed; a change of them touches
  // StateChange::Permissions.
  orvel_capture::PermissionSnapshot permissions;
  // The full probe refresh_permissions() started has not answered yet.
  bool full_probe_in_flight = false;

  void refresh_permissions();
  void refresh_preflight_warnings();
  // The bar's warnings from the disk as it is now, for a bar that opens or
  // shows again: refresh_preflight_warnings, and a disk refusal still shown
  // as last_error is asked again, so it takes the new figures or goes when a
  // take would now start. True when anything the bar shows changed.
  bool measure_bar_warnings_again();
  uint64_t estimated_minutes() const;
  // Looks for takes a crash left in the recordings folder, off the UI
  // thread: their banner follows within a short grace, or once the folder
  // answers (a silent one is looked at once at a time).
  void scan_incomplete_recordings();
  // Recover or discard the take the banner offers, on the folder pool: the
  // banner goes at once, the outcome follows when the folder answers (a
  // failure brings the banner back with the reason), and a folder silent
  // for longer than a few seconds is said to be so meanwhile. The take is
  // left as it is until the folder answers.
  void recover_incomplete();
  void discard_incomplete();
  // The advanced setting recordings_folder when set and not empty, else the
  // default recordings folder.
  std::filesystem::path recordings_folder() const;
  // What the recordings folder last said of its free space and whether a
  // take can write there; asked off the UI thread, which never waits on it
  // longer than a short grace.
  mutable shell::FolderWatch recordings_watch;
  struct IncompleteScan;
  std::shared_ptr<IncompleteScan> incomplete_scan_;
  // The takes a Recover or Discard is out for.
  std::set<std::filesystem::path> incomplete_out_;
  // The scan's answer, when one came that was not yet taken: true when the
  // banner changed.
  bool take_incomplete_scan();
  // Asks the recordings folder again, waiting at most `grace`; a folder that
  // does not answer within it is looked at again once it counts as silent.
  // True when it answered within the grace.
  bool ask_recordings_folder(bool check_writing, std::chrono::milliseconds grace);
  // The recordings folder has not answered for longer than the watch's limit.
  bool recordings_folder_silent() const { return recordings_watch.silent(recordings_folder()); }

  // ---- screenshot, hotkey and bar state (owned by the window flows) ------
  ShotHotkeyState hotkeys;
  LatestShot latest_shot;
  ShotFlowChoices shot_flow;
  WindowSerials serials;
  BarChoice bar;
  // The area the open area guide (WindowSlot::AreaGuide) outlines; no view
  // reads it, so a change of it touches no part.
  std::optional<QRect> area_guide_rect;

  // ---- windows -----------------------------------------------------------
  // Every window the flows keep track of, by slot and by group.
  WindowRegistry registry;

  // ---- own-window snapshot tool (ui/windows/own_snapshot) ----------------
  // The numbering mode runs while its badges (WindowGroup::OwnShotBadges)
  // are open.
  // The numbered windows (X window ids); entry i belongs to badge i + 1.
  std::vector<int64_t> ui_shot_windows;
  // Moves on when a numbering mode starts and again when it ends.
  uint64_t ui_shot_generation = 0;

 signals:
  // Spelled in full: views connect to it by its signature.
  void changed(orvel_ui::StateChanges what);
  // A save task has finished (after its changed()).
  void save_finished();

 private:
  void construct();
  // Runs `work` on wait_pool() and `done` on the UI thread while this state
  // lives: a take's jobs wait on its threads, its encoder process and the
  // disk. Work that throws is logged and `done` hears the failure its result
  // can say (run_on).
  template <typename Work, typename Done>
  void spawn(Work work, Done done);
  // Pushes `effect` to run on the UI thread after the current event.
  void defer(std::function<void()> effect);
  void spawn_start_task(orvel_app::live::LiveConfig config);
  void spawn_save_task(orvel_app::live::LiveSession session);
  // Stops the running or paused take for a re-record or a discard: its
  // session stops and its bundle is removed on wait_pool() (its title kept
  // when `keep_title`), then `after` runs on the UI thread with the bundle.
  // False, and nothing done, when no take runs.
  bool stop_take_and_remove(std::string_view why, bool keep_title,
                            std::function<void(std::optional<std::filesystem::path>)> after);

  // An answer of the recordings folder came, or its silence is due: the
  // warnings are taken from what it last said, without asking again.
  void recordings_folder_answered();
  void stop_take_for_silent_folder();
  // The disk warning at `bits_per_second` from the folder's last answer;
  // none before its first.
  std::optional<DiskWarning> recordings_disk_warning(uint64_t bits_per_second) const;
  bool silence_check_due_ = false;
  bool folder_silent_shown_ = false;
  // The free space the Settings window last heard of, as it shows it.
  std::string folder_free_shown_;
  // What the warnings were last taken from: an answer that changes neither
  // leaves them as they are.
  mutable std::optional<uint64_t> folder_free_applied_;
  mutable bool folder_silence_applied_ = false;

  int saves_in_flight_ = 0;
  // The start task under way, shared with it (recording_controller.cpp).
  struct PendingStart;
  std::shared_ptr<PendingStart> pending_start_;
};

template <typename Work, typename Done>
void AppState::spawn(Work work, Done done) {
  run_on(wait_pool(), this, std::move(work), std::move(done));
}

namespace state {

// The application's AppState; calling it before the launch step stored one
// ends the process.
AppState& app_state();
// Null before the launch step (and after the state is gone).
AppState* app_state_if_any();
// Stores the state as the application global (the launch step; tests).
void set_app_state(AppState* state);

// "1023 B", "1.5 KB", "300.0 MB", "2.0 GB".
std::string format_bytes(uint64_t bytes);

// Free bytes and minutes to disk warning, the minutes and the refusal by the
// start check's rule (live::disk_room); `bits_per_second` is the take's bit rate.
std::optional<DiskWarning> disk_warning_for(uint64_t free_bytes, uint64_t bits_per_second);
// The bit rate of a screen take of `canvas` pixels, with the sound sources
// that are on, as the encoder is set to write it: the rate the check before
// a take counts with.
uint64_t take_bit_rate(std::pair<uint32_t, uint32_t> canvas, bool sys_audio, bool mic);
// The same for the main display.
uint64_t take_bit_rate(bool sys_audio, bool mic);

// Throws away the bundle of a take that is not kept: removes it, or with
// `keep_title` empties it but for its title file. Only a bundle folder
// directly inside `recordings_folder` that is not a symbolic link, through
// the recordings library; anything else is refused and left alone.
std::expected<void, std::string> discard_take_bundle(const std::filesystem::path& recordings_folder,
                                                     const std::filesystem::path& bundle, bool keep_title);

}  // namespace state
}  // namespace orvel_ui
