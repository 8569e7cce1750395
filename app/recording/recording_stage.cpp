#include "app/recording/recording_stage.hpp"

#include <pthread.h>
#include <stdio.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "app/diag.hpp"
#include "app/settings/settings.hpp"
#include "base/text.hpp"
#include "core/files.hpp"
#include "core/folders.hpp"

namespace orvel_app::recording_stage {

namespace fs = std::filesystem;
namespace json = orvel_core::json;

namespace {

// ---------------------------------------------------------------------------
// Shared state

// Where the stage stands. One value under one lock decides every transition,
// so two applies can never both start; no lock is held while the backend
// runs its commands.
enum class Phase : uint8_t {
  Idle,       // nothing applied
  Applying,   // an apply is reading and changing settings
  Applied,    // the desktop is cleaned up
  Restoring,  // a restore is putting settings back
};

// The longest any step waits for another to finish. Every step settles the
// phase however it ends, so only a desktop command that hangs runs into it.
constexpr auto kLongestWait = std::chrono::seconds(30);

// Everything the stage shares between threads, behind one lock.
struct StageState {
  std::mutex mutex;
  std::condition_variable changed;  // the phase or the job count changed
  Phase phase = Phase::Idle;
  // What the running or last apply saved; the restore of the same run uses
  // it even when the state file could not be written.
  std::optional<StageSnapshot> snapshot;
  bool shot_owned = false;  // a screenshot's apply owns the stage
  int jobs = 0;             // background applies and restores still running
};

// Never destroyed: a background job still ending while the process exits
// never sees a dead object.
StageState& state() {
  static auto* s = new StageState;
  return *s;
}

std::atomic<bool> g_quitting{false};

void set_phase(Phase phase) {
  StageState& s = state();
  {
    std::lock_guard lock(s.mutex);
    s.phase = phase;
  }
  s.changed.notify_all();
}

// Settles the phase when a step ends, by any way out: an exception half way
// (a failed allocation, a failing desktop command) must not leave a phase
// that every later step waits on.
class SettlePhase {
 public:
  explicit SettlePhase(Phase (*settled)()) : settled_(settled) {}
  SettlePhase(const SettlePhase&) = delete;
  SettlePhase& operator=(const SettlePhase&) = delete;
  ~SettlePhase() { set_phase(settled_()); }

 private:
  Phase (*settled_)();
};

void clear_shot_owned() {
  StageState& s = state();
  std::lock_guard lock(s.mutex);
  s.shot_owned = false;
}

// ---------------------------------------------------------------------------
// Reading values

// Command output is trimmed of Unicode white space before it is read.
std::string_view trim(std::string_view s) { return orvel_base::text::trim_unicode(s); }

std::optional<int32_t> parse_i32(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+') return std::nullopt;
  int32_t value = 0;
  const auto res = std::from_chars(s.data(), s.data() + s.size(), value, 10);
  if (res.ec != std::errc() || res.ptr != s.data() + s.size()) return std::nullopt;
  return value;
}

std::optional<double> parse_f64(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+') return std::nullopt;
  double value = 0;
  const auto res = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
  if (res.ec != std::errc() || res.ptr != s.data() + s.size()) return std::nullopt;
  return value;
}

std::optional<std::string> read_pref(std::string_view domain, std::string_view key,
                                     bool current_host = false) {
  return backend()->read_pref(PrefKey{std::string(domain), std::string(key), current_host});
}

// ---------------------------------------------------------------------------
// The state file

void write_optional_bool(json::Writer& w, const std::optional<bool>& v) {
  if (v) {
    w.boolean(*v);
  } else {
    w.null();
  }
}

json::Result<std::optional<bool>> read_optional_bool(const json::Value* v) {
  if (v == nullptr || v->is_null()) return std::optional<bool>{};
  auto b = json::read_bool(*v);
  if (!b) return std::unexpected(b.error());
  return std::optional<bool>(*b);
}

// A record field that is a nested record or null.
template <class T, class Read>
json::Result<std::optional<T>> read_optional_record(const json::Value* v, Read read) {
  if (v == nullptr || v->is_null()) return std::optional<T>{};
  auto r = read(*v);
  if (!r) return std::unexpected(r.error());
  return std::optional<T>(std::move(*r));
}

json::Result<DesktopSnap> read_flag_snap(const json::Value& v, std::string_view name) {
  static constexpr std::string_view kFields[] = {"previous"};
  auto reader = json::RecordReader::open(v, kFields, name);
  if (!reader) return std::unexpected(reader.error());
  auto previous = read_optional_bool(reader->get("previous"));
  if (!previous) return std::unexpected(previous.error());
  return DesktopSnap{*previous};
}

json::Result<DockSnap> read_dock_snap(const json::Value& v) {
  static constexpr std::string_view kFields[] = {"previous_autohide", "previous_delay"};
  auto reader = json::RecordReader::open(v, kFields, "struct DockSnap");
  if (!reader) return std::unexpected(reader.error());
  DockSnap snap;
  auto autohide = read_optional_bool(reader->get("previous_autohide"));
  if (!autohide) return std::unexpected(autohide.error());
  snap.previous_autohide = *autohide;
  if (const json::Value* delay = reader->get("previous_delay"); delay != nullptr && !delay->is_null()) {
    auto d = json::read_f64(*delay);
    if (!d) return std::unexpected(d.error());
    snap.previous_delay = *d;
  }
  return snap;
}

json::Result<std::vector<ControlCenterItem>> read_control_center(const json::Value& v) {
  if (!v.is_array()) return std::unexpected(json::invalid_type(v, "a sequence"));
  std::vector<ControlCenterItem> items;
  for (const json::Value& item : v.items()) {
    if (!item.is_array()) return std::unexpected(json::invalid_type(item, "a tuple of size 2"));
    if (item.items().size() != 2) {
      return std::unexpected(json::invalid_length(item.items().size(), "a tuple of size 2", item.pos()));
    }
    auto key = json::read_string(item.items()[0]);
    if (!key) return std::unexpected(key.error());
    std::optional<int32_t> previous;
    if (!item.items()[1].is_null()) {
      auto n = json::read_i32(item.items()[1]);
      if (!n) return std::unexpected(n.error());
      previous = *n;
    }
    items.emplace_back(std::move(*key), previous);
  }
  return items;
}

// Whether the state file is there (a dangling link or a folder counts too:
// something left by an apply is in the way either way).
json::Result<std::vector<PanelValue>> read_panel_values(const json::Value& v) {
  if (!v.is_array()) return std::unexpected(json::invalid_type(v, "a sequence"));
  std::vector<PanelValue> out;
  static constexpr std::string_view kFields[] = {"top", "id", "value"};
  for (const json::Value& item : v.items()) {
    auto reader = json::RecordReader::open(item, kFields, "struct PanelValue");
    if (!reader) return std::unexpected(reader.error());
    PanelValue p;
    const json::Value* top = reader->get("top");
    const json::Value* id = reader->get("id");
    const json::Value* value = reader->get("value");
    if (top == nullptr) return std::unexpected(reader->missing("top"));
    if (id == nullptr) return std::unexpected(reader->missing("id"));
    if (value == nullptr) return std::unexpected(reader->missing("value"));
    auto t = json::read_bool(*top);
    if (!t) return std::unexpected(t.error());
    auto i = json::read_string(*id);
    if (!i) return std::unexpected(i.error());
    auto val = json::read_string(*value);
    if (!val) return std::unexpected(val.error());
    p.top = *t;
    p.id = std::move(*i);
    p.value = std::move(*val);
    out.push_back(std::move(p));
  }
  return out;
}

bool state_file_exists() {
  std::error_code ec;
  return fs::exists(fs::symlink_status(state_file(), ec));
}

// ---------------------------------------------------------------------------
// Apply and restore steps

StageSnapshot read_previous_values(const StageOptions& options) {
  StageSnapshot snap;
  if (options.hide_desktop_icons)
    snap.desktop = DesktopSnap{read_defaults_bool("com.apple.finder", "CreateDesktop")};
  if (!options.menu_bar_items.empty()) {
    std::vector<ControlCenterItem> items;
    for (const std::string& key : options.menu_bar_items) {
      std::optional<int32_t> previous;
      if (auto out = read_pref("com.apple.controlcenter", key, true)) previous = parse_i32(trim(*out));
      items.emplace_back(key, previous);
    }
    snap.control_center = std::move(items);
  }
  if (options.hide_dock) {
    DockSnap dock;
    dock.previous_autohide = read_defaults_bool("com.apple.dock", "autohide");
    if (auto out = read_pref("com.apple.dock", "autohide-delay")) dock.previous_delay = parse_f64(trim(*out));
    snap.dock = dock;
  }
  if (options.hide_menu_bar)
    snap.menu_bar = MenuBarSnap{read_defaults_bool("NSGlobalDomain", "_HIHideMenuBar")};
  snap.other_apps = options.hide_other_apps;
  // The flags above say "hidden or not"; a panel may have had a value of
  // its own ("Intelligently"), which only the backend knows.
  if (snap.dock || snap.menu_bar) {
    for (PanelValue& p : backend()->panel_values()) {
      if (p.top ? snap.menu_bar.has_value() : snap.dock.has_value()) snap.panels.push_back(std::move(p));
    }
  }
  return snap;
}

// True when the state file now holds `snap`.
bool save_state_file(const StageSnapshot& snap) {
  const fs::path file = state_file();
  if (orvel_core::folders::create_dirs(file.parent_path())) return false;
  return !orvel_core::files::write_atomic(file, encode_stage_snapshot(snap));
}

void change_settings(const StageOptions& options) {
  if (options.hide_desktop_icons) set_desktop_icons_visible(false);
  if (!options.menu_bar_items.empty()) {
    for (const std::string& key : options.menu_bar_items) write_control_center_item(key, 8);
    restart_control_center();
  }
  if (options.hide_dock) {
    write_defaults_bool("com.apple.dock", "autohide", true);
    write_dock_autohide_delay(0);
    restart_dock();
  }
  if (options.hide_menu_bar) set_menu_bar_hidden(true);
  if (options.hide_other_apps) backend()->hide_other_apps();
}

void put_back(const StageSnapshot& snap) {
  // Each panel goes back to its own earlier value, not to the plain "shown",
  // whichever backend (this run's, or a new run's after a crash) does it.
  if (!snap.panels.empty()) backend()->remember_panel_values(snap.panels);
  if (snap.desktop) set_desktop_icons_visible(snap.desktop->previous.value_or(true));
  if (snap.control_center) {
    for (const auto& [key, previous] : *snap.control_center) {
      if (previous) {
        write_control_center_item(key, *previous);
      } else {
        backend()->delete_pref(PrefKey{"com.apple.controlcenter", key, true});
      }
    }
    restart_control_center();
  }
  if (snap.dock) {
    write_defaults_bool("com.apple.dock", "autohide", snap.dock->previous_autohide.value_or(false));
    if (snap.dock->previous_delay) {
      write_dock_autohide_delay(*snap.dock->previous_delay);
    } else {
      backend()->delete_pref(PrefKey{"com.apple.dock", "autohide-delay", false});
    }
    restart_dock();
  }
  if (snap.menu_bar) set_menu_bar_hidden(snap.menu_bar->previous.value_or(false));
  if (snap.other_apps) backend()->show_other_apps();
}

// Restores from the state file an earlier run left. The file is moved aside
// before it is read, so it is used at most once, and a damaged one stays as
// the ".bak" copy rather than being lost.
void restore_from_file() {
  const fs::path file = state_file();
  const fs::path backup = file.parent_path() / kStateBackupName;
  if (!state_file_exists()) return;
  std::error_code ec;
  fs::rename(file, backup, ec);
  if (ec) {
    // A file that cannot be moved aside is not used: it would be used again.
    diag::log("stage: cannot move recording-stage.json aside: " + ec.message());
    return;
  }
  auto text = orvel_core::files::read_all(backup);
  if (!text) return;
  auto snap = parse_stage_snapshot(*text);
  if (!snap) {
    diag::log("stage: recording-stage.json is damaged, kept as recording-stage.json.bak: " +
              snap.error().text());
    return;
  }
  fs::remove(backup, ec);
  put_back(*snap);
}

// Runs `job` on a detached thread named `name`; a thread that cannot start is ignored.
template <class Job>
void run_detached(const char* name, Job job) {
  StageState& s = state();
  {
    std::lock_guard lock(s.mutex);
    ++s.jobs;
  }
  auto finished = [] {
    StageState& st = state();
    {
      std::lock_guard lock(st.mutex);
      --st.jobs;
    }
    st.changed.notify_all();
  };
  try {
    std::jthread thread([name, job = std::move(job), finished]() mutable {
      // The kernel keeps 15 characters of a thread name and refuses longer ones.
      char short_name[16] = {};
      std::strncpy(short_name, name, sizeof short_name - 1);
      ::pthread_setname_np(::pthread_self(), short_name);
      try {
        job();
      } catch (...) {
        // Nothing of the stage reports errors; a failed job leaves the desktop as it is.
      }
      finished();
    });
    thread.detach();
  } catch (...) {
    finished();
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// The state file

std::string encode_stage_snapshot(const StageSnapshot& s) {
  json::Writer w;
  w.begin_object();
  w.key("desktop");
  if (s.desktop) {
    w.begin_object();
    w.key("previous");
    write_optional_bool(w, s.desktop->previous);
    w.end_object();
  } else {
    w.null();
  }
  w.key("control_center");
  if (s.control_center) {
    w.begin_array();
    for (const auto& [key, previous] : *s.control_center) {
      w.begin_array();
      w.string(key);
      if (previous) {
        w.i64(*previous);
      } else {
        w.null();
      }
      w.end_array();
    }
    w.end_array();
  } else {
    w.null();
  }
  w.key("dock");
  if (s.dock) {
    w.begin_object();
    w.key("previous_autohide");
    write_optional_bool(w, s.dock->previous_autohide);
    w.key("previous_delay");
    if (s.dock->previous_delay) {
      w.f64(*s.dock->previous_delay);
    } else {
      w.null();
    }
    w.end_object();
  } else {
    w.null();
  }
  w.key("menu_bar");
  if (s.menu_bar) {
    w.begin_object();
    w.key("previous");
    write_optional_bool(w, s.menu_bar->previous);
    w.end_object();
  } else {
    w.null();
  }
  w.key("other_apps");
  w.boolean(s.other_apps);
  // A key of its own: a reader that does not know it still finds the flags.
  if (!s.panels.empty()) {
    w.key("panels");
    w.begin_array();
    for (const PanelValue& p : s.panels) {
      w.begin_object();
      w.key("top");
      w.boolean(p.top);
      w.key("id");
      w.string(p.id);
      w.key("value");
      w.string(p.value);
      w.end_object();
    }
    w.end_array();
  }
  w.end_object();
  return w.take();
}

json::Result<StageSnapshot> parse_stage_snapshot(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc) return std::unexpected(doc.error());
  static constexpr std::string_view kFields[] = {"desktop",  "control_center", "dock",
                                                 "menu_bar", "other_apps",     "panels"};
  auto reader = json::RecordReader::open(*doc, kFields, "struct StageSnapshot");
  if (!reader) return std::unexpected(reader.error());
  StageSnapshot snap;
  auto desktop = read_optional_record<DesktopSnap>(
      reader->get("desktop"), [](const json::Value& v) { return read_flag_snap(v, "struct DesktopSnap"); });
  if (!desktop) return std::unexpected(desktop.error());
  snap.desktop = *desktop;
  auto control = read_optional_record<std::vector<ControlCenterItem>>(reader->get("control_center"),
                                                                      read_control_center);
  if (!control) return std::unexpected(control.error());
  snap.control_center = std::move(*control);
  auto dock = read_optional_record<DockSnap>(reader->get("dock"), read_dock_snap);
  if (!dock) return std::unexpected(dock.error());
  snap.dock = *dock;
  auto menu = read_optional_record<DesktopSnap>(
      reader->get("menu_bar"), [](const json::Value& v) { return read_flag_snap(v, "struct MenuBarSnap"); });
  if (!menu) return std::unexpected(menu.error());
  if (*menu) snap.menu_bar = MenuBarSnap{(*menu)->previous};
  if (const json::Value* other = reader->get("other_apps")) {
    auto b = json::read_bool(*other);
    if (!b) return std::unexpected(b.error());
    snap.other_apps = *b;
  }
  if (const json::Value* panels = reader->get("panels"); panels != nullptr && !panels->is_null()) {
    auto read = read_panel_values(*panels);
    if (!read) return std::unexpected(read.error());
    snap.panels = std::move(*read);
  }
  return snap;
}

fs::path state_file() { return settings::config_dir() / kStateFileName; }

bool requests_anything(const StageOptions& o) {
  return !o.menu_bar_items.empty() || o.hide_desktop_icons || o.hide_dock || o.hide_menu_bar ||
         o.hide_other_apps;
}

// ---------------------------------------------------------------------------
// Apply and restore

namespace {

// The options less the clean-ups this desktop cannot honour, each left out
// with a line that says so: they are neither applied nor kept in the state
// file, whatever the settings hold.
StageOptions honoured(StageOptions o) {
  const DesktopAbilities can = backend()->abilities();
  if (!can.panels && (o.hide_dock || o.hide_menu_bar)) {
    diag::log(
        "stage: this desktop has no panel auto-hide setting that can be used, so hiding the taskbar and "
        "the top panel is left off");
    o.hide_dock = false;
    o.hide_menu_bar = false;
  }
  if (!can.system_icons && !o.menu_bar_items.empty()) {
    diag::log("stage: this desktop has no menu-bar items of that kind, so hiding system icons is left off");
    o.menu_bar_items.clear();
  }
  return o;
}

}  // namespace

bool apply(const StageOptions& requested) {
  if (!requests_anything(requested)) return false;
  const StageOptions options = honoured(requested);
  if (!requests_anything(options)) return false;
  StageState& s = state();
  {
    std::unique_lock lock(s.mutex);
    // A restore in progress finishes first, so a screenshot right after a
    // recording still gets its clean-up.
    if (!s.changed.wait_for(lock, kLongestWait, [&] { return s.phase != Phase::Restoring; })) {
      lock.unlock();
      diag::log("stage: a restore is still running; no clean-up this time");
      return false;
    }
    if (s.phase != Phase::Idle) return false;
    s.phase = Phase::Applying;
  }
  // Once the snapshot is recorded settings may have changed, and a restore
  // must put them back; before that nothing of this apply needs undoing.
  SettlePhase settle([] {
    StageState& st = state();
    std::lock_guard lock(st.mutex);
    return st.snapshot ? Phase::Applied : Phase::Idle;
  });
  bool recorded = false;
  try {
    // Left by an apply of an earlier run that was never restored.
    if (state_file_exists()) {
      clear_shot_owned();
      restore_from_file();
    }
    StageSnapshot snap = read_previous_values(options);
    if (!save_state_file(snap)) {
      // The memory copy still lets this run put everything back; only a crash
      // before that would lose it.
      diag::log("stage: recording-stage.json could not be written; restoring from memory only");
    }
    {
      std::lock_guard lock(s.mutex);
      s.snapshot = std::move(snap);
    }
    recorded = true;
    change_settings(options);
  } catch (const std::exception& e) {
    diag::log(std::string("stage: the clean-up stopped half way: ") + e.what());
  }
  return recorded;
}

void restore() {
  StageState& s = state();
  std::optional<StageSnapshot> snap;
  {
    std::unique_lock lock(s.mutex);
    // An apply in progress finishes before it is undone; so does another restore.
    if (!s.changed.wait_for(lock, kLongestWait,
                            [&] { return s.phase == Phase::Idle || s.phase == Phase::Applied; })) {
      lock.unlock();
      diag::log("stage: an apply is still running; nothing restored");
      return;
    }
    s.phase = Phase::Restoring;
    snap = std::exchange(s.snapshot, std::nullopt);
    s.shot_owned = false;
  }
  SettlePhase settle([] { return Phase::Idle; });
  try {
    if (snap) {
      // This run's own apply: its memory copy is the record; the file is done with.
      std::error_code ec;
      fs::remove(state_file(), ec);
      put_back(*snap);
    } else {
      restore_from_file();
    }
  } catch (const std::exception& e) {
    diag::log(std::string("stage: the restore stopped half way: ") + e.what());
  }
}

void apply_in_background(StageOptions options) {
  if (!requests_anything(options)) return;
  run_detached("orvel-stage-apply", [options = std::move(options)] { (void)apply(options); });
}

void restore_in_background() {
  run_detached("orvel-stage-restore", [] { restore(); });
}

bool wait_for_background(std::chrono::milliseconds limit) {
  StageState& s = state();
  std::unique_lock lock(s.mutex);
  return s.changed.wait_for(lock, limit, [&] { return s.jobs == 0; });
}

bool apply_for_screenshot(const StageOptions& options) {
  const bool changed = apply(options);
  if (changed) {
    StageState& s = state();
    std::lock_guard lock(s.mutex);
    s.shot_owned = true;
  }
  return changed;
}

void restore_if_shot_owned() {
  bool owned = false;
  {
    StageState& s = state();
    std::lock_guard lock(s.mutex);
    owned = std::exchange(s.shot_owned, false);
  }
  if (owned) restore_in_background();
}

bool is_applied() {
  StageState& s = state();
  std::lock_guard lock(s.mutex);
  return s.phase == Phase::Applied || s.phase == Phase::Applying;
}

// ---------------------------------------------------------------------------
// Settings

void set_desktop_icons_visible(bool visible) {
  const bool now_visible =
      read_defaults_bool("com.apple.finder", "CreateDesktop") != std::optional<bool>(false);
  if (now_visible == visible) return;
  write_defaults_bool("com.apple.finder", "CreateDesktop", visible);
  backend()->restart_process("Finder");
}

bool toggle_desktop_icons() {
  const bool visible = read_defaults_bool("com.apple.finder", "CreateDesktop") == std::optional<bool>(false);
  set_desktop_icons_visible(visible);
  return visible;
}

void set_menu_bar_hidden(bool hidden) {
  const bool now_hidden = read_defaults_bool("NSGlobalDomain", "_HIHideMenuBar") == std::optional<bool>(true);
  if (now_hidden == hidden) return;
  write_defaults_bool("NSGlobalDomain", "_HIHideMenuBar", hidden);
  backend()->restart_process("SystemUIServer");
}

std::optional<bool> read_defaults_bool(std::string_view domain, std::string_view key) {
  auto out = read_pref(domain, key);
  if (!out) return std::nullopt;
  const std::string_view value = trim(*out);
  if (value == "1" || value == "YES" || value == "true") return true;
  if (value == "0" || value == "NO" || value == "false") return false;
  return std::nullopt;
}

void write_defaults_bool(std::string_view domain, std::string_view key, bool value) {
  backend()->write_pref(PrefKey{std::string(domain), std::string(key), false}, value);
}

void write_control_center_item(std::string_view key, int32_t value) {
  backend()->write_pref(PrefKey{"com.apple.controlcenter", std::string(key), true}, value);
}

void write_dock_autohide_delay(double seconds) {
  backend()->write_pref(PrefKey{"com.apple.dock", "autohide-delay", false}, seconds);
}

void restart_dock() {
  if (quitting()) return;
  backend()->restart_process("Dock");
}

void restart_control_center() { backend()->restart_process("ControlCenter"); }

void mark_quitting() { g_quitting.store(true); }

bool quitting() { return g_quitting.load(); }

}  // namespace orvel_app::recording_stage
