#include "ui/shell/launch.hpp"

#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QtCore/QSocketNotifier>
#include <QtCore/QTimer>
#include <QtCore/QUuid>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtWidgets/QApplication>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "app/diag.hpp"
#include "app/document/shot_package.hpp"
#include "app/recording/live_session.hpp"
#include "app/recording/recording_stage.hpp"
#include "app/screenshot/bg_presets.hpp"
#include "app/settings/settings.hpp"
#include "app/url_scheme/url_scheme.hpp"
#include "capture/diag.hpp"
#include "capture/hotkeys.hpp"
#include "capture/permissions.hpp"
#include "core/files.hpp"
#include "core/folders.hpp"
#include "ui/dlog.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/native/app_hooks.hpp"
#include "ui/shell/about_window.hpp"
#include "ui/shell/actions.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/shell/crash.hpp"
#include "ui/shell/crash_upload.hpp"
#include "ui/shell/http.hpp"
#include "ui/shell/keymap.hpp"
#include "ui/shell/menus.hpp"
#include "ui/shell/pumps.hpp"
#include "ui/shell/single_instance.hpp"
#include "ui/shell/status_item.hpp"
#include "ui/theme/system_scheme.hpp"
#include "updater/installer.hpp"
#include "updater/layout.hpp"
#include "updater/rollout.hpp"
#include "updater/supervise.hpp"

namespace orvel_ui {

namespace shell {

namespace {

struct Saves {
  std::mutex mutex;
  std::condition_variable idle;
  int running = 0;
};
Saves& saves() {
  static Saves* s = new Saves;  // never destroyed: the watchdog reads it during exit
  return *s;
}

void call(const std::function<void()>& f) {
  if (f) f();
}

std::string status_name(orvel_capture::PermissionStatus s) {
  return std::string(orvel_capture::permission_status_name(s));
}

}  // namespace

namespace {

void apply_dock_rule() {
  AppState* s = state::app_state_if_any();
  if (!s) return;
  native::set_dock_icon_hidden(s->settings->general.hide_dock_icon &&
                               s->registry.list(WindowGroup::Editors).empty());
}

using QuitClock = std::chrono::steady_clock;

// When the quit began, in QuitClock ticks; 0 before.
std::atomic<int64_t>& quit_began() {
  static std::atomic<int64_t> began{0};
  return began;
}

std::chrono::milliseconds left_until(QuitClock::time_point end) {
  return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(end - QuitClock::now()),
                  std::chrono::milliseconds(0));
}

// The quit watchdog: ends a stalled quit, but lets a take or a document that
// is being written finish first, until the quit's end.
void start_watchdog() {
  int64_t none = 0;
  quit_began().compare_exchange_strong(none, QuitClock::now().time_since_epoch().count());
  std::thread watchdog([] {
    const auto end = QuitClock::now() + quit_time_left();
    std::this_thread::sleep_for(kQuitGrace);
    // A key typed a moment ago may still be on its way to the keyring; one
    // that does not answer is named in the note for the next start, which
    // needs its second of the time left.
    CredentialKeeper::finish(std::clamp(left_until(end) - std::chrono::milliseconds(1000),
                                        std::chrono::milliseconds(0), kKeyringWait));
    if (!wait_for_saves_and_takes(left_until(end))) dlog::log("quit: a save or a take did not end in time");
    dlog::log("quit: terminate stalled, exiting");
    std::_Exit(0);
  });
  pthread_setname_np(watchdog.native_handle(), "orvel-quit-exit");
  watchdog.detach();
}

// Every way out keeps the editors' unsaved work for the next start, once:
// the session's end (SIGTERM) as well as Quit, whose end no save may hold.
void keep_unsaved_once() {
  static bool kept = false;
  if (std::exchange(kept, true)) return;
  call(window_layer().keep_unsaved_documents);
}

}  // namespace

void install_quit_steps() {
  static bool installed = false;
  if (std::exchange(installed, true)) return;
  native::set_quit_watchdog(start_watchdog);
  native::set_terminate_step(keep_unsaved_once);
  native::set_status_item_remover([] { status_item::remove(); });
}

void save_started() {
  std::lock_guard lock(saves().mutex);
  ++saves().running;
}

void save_finished() {
  {
    std::lock_guard lock(saves().mutex);
    --saves().running;
  }
  saves().idle.notify_all();
}

bool wait_for_saves(std::chrono::milliseconds limit) {
  std::unique_lock lock(saves().mutex);
  return saves().idle.wait_for(lock, limit, [] { return saves().running <= 0; });
}

bool wait_for_saves_and_takes(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const bool saved = wait_for_saves(limit);
  // A session dropped without a stop still finishes its take on its own
  // thread; it shares the one limit.
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  const bool taken = orvel_app::live::wait_for_takes(std::max(left, std::chrono::milliseconds(0)));
  return saved && taken;
}

bool quitting() { return native::QUITTING.load(std::memory_order_acquire); }

std::chrono::milliseconds quit_time_left() {
  const int64_t began = quit_began().load();
  if (began == 0) return kQuitLimit;
  return left_until(QuitClock::time_point(QuitClock::duration(began)) + kQuitLimit);
}

namespace {

// Never destroyed: a process that ends through exit() while the tidying
// still runs must not meet a joinable thread's destructor.
std::thread*& tidying() {
  static std::thread* thread = nullptr;
  return thread;
}

// The settings the start needs before the application state exists (the
// log, the proxy, crash reports), read without a word: the state's own load
// then says once what the file lacked and keeps a copy of it.
orvel_app::settings::Settings read_boot_settings() {
  auto bytes = orvel_core::files::read_all(orvel_app::settings::settings_file(),
                                           orvel_app::settings::kMaxSettingsBytes);
  if (!bytes) return {};
  auto parsed = orvel_app::settings::parse_settings(*bytes);
  return parsed ? std::move(*parsed) : orvel_app::settings::Settings{};
}

}  // namespace

void start_tidying(std::function<void()> tidy) {
  if (!tidy || tidying() != nullptr) return;
  try {
    tidying() = new std::thread([tidy = std::move(tidy)] {
      pthread_setname_np(pthread_self(), "orvel-tidy");
      tidy();
      dlog::log("launch: tidied");
    });
  } catch (const std::system_error&) {
    // No thread to be had: tidied here, late rather than never.
    tidy();
  }
}

void finish_tidying() {
  if (tidying() != nullptr && tidying()->joinable()) tidying()->join();
}

void finish_after_loop() {
  // A take stopped by the quit is still being written: let it finish and
  // record where it went before the process ends.
  wait_for_saves_and_takes(quit_time_left());
  CredentialKeeper::finish(std::min(quit_time_left(), kKeyringWait));
  QCoreApplication::processEvents();
}

void begin_native_quit() {
  install_quit_steps();
  native::begin_native_quit();
}

void quit_app() {
  dlog::log("quit: begin");
  keep_unsaved_once();
  state::prepare_quit();
  begin_native_quit();
  QCoreApplication::quit();
}

// ---------------------------------------------------------------------------
// The launch step

void launch(UrlReceiver urls, const std::function<void()>& tidy) {
  const WindowLayer& layer = window_layer();
  dlog::begin_session();
  dlog::log("launch: begin");
  auto* s = new AppState(qApp);
  dlog::log("launch: state ready");
  state::set_app_state(s);
  // The tray icon first, even before the state looks at the permissions: it
  // is what shows that the application runs, and the steps below (the
  // menus, the key bindings, the hotkeys) run in the same turn of the loop
  // anyway, before any input is read.
  pumps::start_command_pump(status_item::install());
  dlog::log("launch: tray icon shown");
  if (tidy) start_tidying(tidy);
  s->look_around();
  // The desktop's colour scheme is asked for now, so that its answer is in
  // before the first window with the system theme paints.
  theme::follow_system_scheme();
  menus::set_menus(menus::app_menus(), menus::dock_menu_items());
  s->refresh_permissions();
  i18n::boot(s->settings->general.locale);
  if (layer.start_url_pump) layer.start_url_pump(std::move(urls));
  if (s->settings->advanced.verbose_log) dlog::set_verbose(true);
  apply_keymap();
  install_language_step();
  QObject::connect(qApp, &QCoreApplication::aboutToQuit, qApp, [] {
    state::prepare_quit();
    begin_native_quit();
  });
  // Termination requests (SIGTERM, SIGINT, the session ending) take the
  // quit path from the end of this update on.
  QTimer::singleShot(0, qApp, [] { native::install_dock_reveal_hook(); });
  orvel_app::recording_stage::restore();
  actions::register_handlers();
  call(layer.register_action_handlers);
  actions::set_handler(actions::ActionType::ShowAbout, [](const actions::Action&) { windows::open_about(); });
  call(layer.start_shot_hotkeys);

  // The recording tick runs only while there is a take to count: an idle
  // application has no timer to wake it. Every change of phase ends in a
  // notify, which starts or stops it.
  auto* tick = new QTimer(s);
  tick->setInterval(250);
  QObject::connect(tick, &QTimer::timeout, s, [] {
    AppState* st = state::app_state_if_any();
    if (!st) return;
    st->tick_recording();
    st->notify(StateChange::Recording);
  });
  auto follow_phase = [s, tick] {
    const bool counting = phase_in_take(s->take.phase());
    if (counting && !tick->isActive()) tick->start();
    if (!counting && tick->isActive()) tick->stop();
  };
  QObject::connect(s, &AppState::changed, tick, follow_phase);
  follow_phase();

  // The bar is built once the loop has run: building it takes a few hundred
  // milliseconds, and until the loop runs the tray icon cannot dock and
  // the instance server cannot take a second start's link.
  QTimer::singleShot(0, qApp, [] {
    call(window_layer().open_record_bar);
    dlog::log("launch: capture control bar ready");
    call(window_layer().offer_recovered_documents);
    apply_dock_rule();
    QTimer::singleShot(0, qApp, apply_dock_rule);
  });

  if (const auto configured = orvel_updater::layout::effective_feed(s->settings->advanced.update_url);
      configured && s->settings->general.auto_check_updates) {
    const std::string feed = *configured;
    // A precise timer: a coarse one may fire up to 5 % early.
    QTimer::singleShot(std::chrono::seconds(15), Qt::PreciseTimer, s, [feed] {
      AppState* st = state::app_state_if_any();
      if (!st) return;
      if (st->settings->general.installation_id.empty()) {
        const std::string id = orvel_updater::rollout::new_installation_id().value_or(
            QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString());
        st->settings.change([&id](orvel_app::settings::Settings& s) { s.general.installation_id = id; });
      }
      if (auto& check = window_layer().check_updates)
        check(feed, st->settings->general.installation_id, st->settings->advanced.proxy.uri());
    });
  }

  const auto& p = s->permissions;
  const bool prompt = p.screen_recording != orvel_capture::PermissionStatus::Granted;
  dlog::log("launch: screen=" + status_name(p.screen_recording) +
            " input=" + status_name(p.input_monitoring) + " prompt=" + (prompt ? "true" : "false"));
  const std::function<void(bool)>& open_permissions = layer.open_permissions;
  if (prompt) {
    dlog::log("launch: requesting permissions");
    if (open_permissions) open_permissions(true);
  } else if (p.input_monitoring != orvel_capture::PermissionStatus::Granted) {
    dlog::log("launch: requesting input monitoring");
    // Nothing can be granted here: the answer is what the probe saw.
    dlog::log("launch: input monitoring request granted=false");
    if (!s->settings->general.permissions_prompted && open_permissions) open_permissions(true);
  }
  dlog::log("---- app launched ----");
  // A release just installed by an update tells the hand-over that it started
  // (updater/supervise.hpp); other runs find nothing to mark.
  std::error_code self_error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", self_error);
  if (!self_error) {
    std::thread([self] { orvel_updater::installer::mark_launched(self); }).detach();
    // It is good once it has stayed up, its event loop still turning, for
    // the settle time; a crash or a hang before then brings the previous
    // release back.
    QTimer::singleShot(
        std::chrono::duration_cast<std::chrono::milliseconds>(orvel_updater::supervise::kSettleTime), qApp,
        [self] { std::thread([self] { orvel_updater::installer::mark_good(self); }).detach(); });
    // Started again after a rollback: the user hears why the update is gone.
    if (auto failed = orvel_updater::installer::take_rollback_notice(self)) {
      dlog::log("updater: " + *failed + " could not start and was rolled back");
      if (const auto& notice = layer.show_update_notice)
        notice(i18n::t_arg("updater-rolled-back", "version", *failed));
    }
  }

  auto* heartbeat = new QTimer(qApp);
  auto count = std::make_shared<uint64_t>(0);
  QObject::connect(heartbeat, &QTimer::timeout, s, [count] {
    AppState* st = state::app_state_if_any();
    if (!st) return;
    dlog::log("heartbeat #" + std::to_string(++*count) +
              " phase=" + std::string(phase_name(st->take.phase())));
  });
  heartbeat->start(5000);

  crash::spawn_upload(s->settings->advanced);
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QSize size = screen->size();
    crash::note_screen_size(static_cast<uint32_t>(std::max(0, size.width())),
                            static_cast<uint32_t>(std::max(0, size.height())));
  }
}

}  // namespace shell

namespace state {

void prepare_quit() {
  AppState* s = app_state_if_any();
  if (!s) return;
  s->quit_take();
  // The beautifier's last look may still be on its way to the disk.
  orvel_app::shot_bg_preset::finish_remembering();
  // The handle stays; its grabs go now (the native quit step then shuts the
  // hotkeys down for the rest of the process).
  if (s->hotkeys.global) s->hotkeys.global->update({}, false);
}

}  // namespace state

// ---------------------------------------------------------------------------
// Process start-up

int run(int argc, char** argv, std::function<void()> register_desktop_entry) {
  const std::vector<std::string> url_args = single_instance::url_arguments(argc, argv);
  if (auto refusal = single_instance::link_too_long(url_args)) {
    std::fprintf(stderr, "%s\n", refusal->c_str());
    return 1;
  }
  const single_instance::LinkOrigin url_origin = single_instance::link_origin(argc, argv);
  single_instance::Claim claim = single_instance::claim_or_handoff(url_args, url_origin);
  if (claim.handed_off) return 0;
  if (claim.refused) {
    std::fputs("glimara: the running instance refused the links\n", stderr);
    return 1;
  }
  if (claim.unanswered) {
    // Links written whole are the instance's now: a caller that retries on
    // a failure would run them twice.
    if (claim.delivered) {
      std::fputs(single_instance::kUnansweredLine, stderr);
      return 0;
    }
    if (!claim.unreachable.empty())
      std::fprintf(stderr, "glimara: the running instance cannot take links: %s\n",
                   claim.unreachable.c_str());
    else
      std::fputs("glimara: another instance is running but does not answer\n", stderr);
    return 1;
  }
  // Only the instance tidies shared files and registers the link handler: a
  // second process must not touch what the running one may still use, and
  // processes started together must not rewrite the desktop's files at once.
  // The launch starts it on a thread of its own once the tray icon is up: a
  // first start installs icons and runs the desktop's tools (a quarter of a
  // second), old runs' folders may be many, and it waits on a lock that
  // another session's instance may hold. Nothing else waits for it: it
  // never touches this run's own folders.
  auto tidy = [register_desktop_entry = std::move(register_desktop_entry)] {
    if (register_desktop_entry) register_desktop_entry();
    orvel_app::shot_package::prune_wallpaper_leftovers();
    orvel_core::folders::prune_stale_private_temp_dirs();
  };

  const auto updates = orvel_app::settings::config_dir() / "updates";
  ::setenv("ORVEL_UPDATES_DIR", updates.c_str(), 1);

  const orvel_app::settings::Settings boot_settings = shell::read_boot_settings();
  if (boot_settings.advanced.verbose_log) dlog::set_verbose(true);
  http::apply_proxy(boot_settings.advanced.proxy);
  crash::init(boot_settings.advanced);
  orvel_app::diag::set_sink(&dlog::log);
  orvel_capture::diag::set_sink(&dlog::log);

  auto [url_sender, url_receiver] = orvel_core::make_channel<ReceivedLink>();
  for (const auto& url : url_args) (void)url_sender.send(ReceivedLink{url, url_origin});

  QApplication::setApplicationName("Glimara");
  QApplication::setDesktopFileName("glimara");
  QApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);
  native::DOCK_ICON_HIDDEN.store(boot_settings.general.hide_dock_icon, std::memory_order_release);
  shell::install_quit_steps();

  // A socket that cannot be made is said in the window, once: links and
  // second starts then reach nothing. Said after the launch has wired the
  // windows, or at once when it happens later.
  struct Unreachable {
    bool launched = false;
    std::optional<std::string> reason;
  };
  auto unreachable = std::make_shared<Unreachable>();
  const auto tell_unreachable = [unreachable] {
    if (!unreachable->launched || !unreachable->reason) return;
    const std::string text = i18n::lookup("error-instance-unreachable", {{"reason", *unreachable->reason}});
    dlog::log("single-instance: told the user: " + text);
    if (const auto& show = window_layer().show_notice) show(text);
    unreachable->reason.reset();
  };

  // Second processes hand their links here; they go the way of opened URLs.
  single_instance::Server server({
      .open_url =
          [sender = url_sender](const std::string& url, single_instance::LinkOrigin origin) {
            dlog::log("url scheme: open " + orvel_app::url_scheme::escape_for_log(url));
            (void)sender.send(ReceivedLink{url, origin});
          },
      .bring_to_front =
          [] {
            // The command pump reveals the application as for a click on
            // its launcher; what is open now comes to the front at once.
            native::request_dock_reveal();
            bool first = true;
            for (QWidget* w : QApplication::topLevelWidgets()) {
              if (!w->isVisible()) continue;
              w->raise();
              if (std::exchange(first, false)) w->activateWindow();
            }
          },
      .unreachable =
          [unreachable, tell_unreachable](const std::string& reason) {
            unreachable->reason = reason;
            tell_unreachable();
          },
  });

  QTimer::singleShot(
      0, &app,
      [receiver = std::move(url_receiver), tidy = std::move(tidy), unreachable, tell_unreachable]() mutable {
        shell::launch(std::move(receiver), tidy);
        unreachable->launched = true;
        tell_unreachable();
      });
  const int status = app.exec();
  shell::finish_after_loop();
  shell::finish_tidying();
  orvel_core::folders::remove_private_temp_dirs();
  return status == 0 ? 0 : status;
}

}  // namespace orvel_ui
