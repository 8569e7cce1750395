#include "ui/shell/launch.hpp"

#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <QtCore/QSocketNotifier>
#include <QtCore/QTimer>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtWidgets/QApplication>

#include "app/diag.hpp"
#include "app/document/shot_package.hpp"
#include "app/recording/recording_stage.hpp"
#include "app/settings/settings.hpp"
#include "capture/diag.hpp"
#include "capture/hotkeys.hpp"
#include "capture/permissions.hpp"
#include "core/folders.hpp"
#include "ui/dlog.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/shell/actions.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/shell/crash.hpp"
#include "ui/shell/http.hpp"
#include "ui/shell/keymap.hpp"
#include "ui/shell/menus.hpp"
#include "ui/shell/single_instance.hpp"

namespace orvel_ui {

std::atomic<bool> DOCK_HIDDEN{false};

namespace shell {

void install_termination_hook();

namespace {

std::atomic<bool> g_quitting{false};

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

// SIGTERM and SIGINT (log-out, `kill`, Ctrl+C in a terminal) are the
// system's termination requests: they take the same quit path as the Quit
// command, from the event loop.
int g_signal_pipe[2] = {-1, -1};

void on_termination_signal(int) {
  const char byte = 1;
  [[maybe_unused]] ssize_t n = ::write(g_signal_pipe[1], &byte, 1);
}

}  // namespace

void install_termination_hook() {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_signal_pipe) != 0) return;
  auto* notifier = new QSocketNotifier(g_signal_pipe[0], QSocketNotifier::Read, qApp);
  QObject::connect(notifier, &QSocketNotifier::activated, qApp, [] {
    char buf[16];
    while (::read(g_signal_pipe[0], buf, sizeof buf) > 0) {
    }
    dlog::log("quit: system terminate");
    begin_native_quit();
    QCoreApplication::quit();
  });
  struct sigaction sa {};
  sa.sa_handler = on_termination_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);
}

namespace {

void apply_dock_rule() {
  AppState* s = state::app_state_if_any();
  if (!s) return;
  DOCK_HIDDEN.store(s->settings.general.hide_dock_icon && s->annotate_windows.empty(), std::memory_order_release);
}

}  // namespace

LaunchServices& launch_services() {
  static LaunchServices services;
  return services;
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

bool quitting() { return g_quitting.load(std::memory_order_acquire); }

void begin_native_quit() {
  g_quitting.store(true, std::memory_order_release);
  orvel_app::recording_stage::mark_quitting();
  orvel_capture::shut_down_global_hotkeys();
  call(launch_services().remove_status_item);
  std::thread([] {
    pthread_setname_np(pthread_self(), "orvel-quit-exit");
    std::this_thread::sleep_for(kQuitGrace);
    // A take being written is worth more than a prompt exit: let it finish.
    wait_for_saves(kSaveWait);
    dlog::log("quit: terminate stalled, exiting");
    std::_Exit(0);
  }).detach();
}

void quit_app() {
  dlog::log("quit: begin");
  state::prepare_quit();
  begin_native_quit();
  QCoreApplication::quit();
}

// ---------------------------------------------------------------------------
// The launch step

void launch(UrlReceiver urls) {
  LaunchServices& services = launch_services();
  dlog::begin_session();
  dlog::log("launch: begin");
  auto* s = new AppState(qApp);
  dlog::log("launch: state ready");
  menus::set_menus(menus::app_menus(), menus::dock_menu_items());
  s->refresh_permissions();
  i18n::boot(s->settings.general.locale);
  state::set_app_state(s);
  if (services.start_url_pump) services.start_url_pump(std::move(urls));
  if (s->settings.advanced.verbose_log) dlog::set_verbose(true);
  apply_keymap();
  install_language_step();
  QObject::connect(qApp, &QCoreApplication::aboutToQuit, qApp, [] {
    state::prepare_quit();
    begin_native_quit();
  });
  orvel_app::recording_stage::restore();
  actions::register_handlers();
  call(services.register_action_handlers);
  call(services.start_shot_hotkeys);
  call(services.install_status_item);

  auto* tick = new QTimer(qApp);
  QObject::connect(tick, &QTimer::timeout, s, [] {
    if (AppState* st = state::app_state_if_any()) {
      st->tick_recording();
      st->notify();
    }
  });
  tick->start(250);

  call(services.open_record_bar);
  dlog::log("launch: capture control bar ready");
  apply_dock_rule();
  QTimer::singleShot(0, qApp, apply_dock_rule);

  const auto& p = s->permissions;
  const bool prompt = p.screen_recording != orvel_capture::PermissionStatus::Granted;
  dlog::log("launch: screen=" + status_name(p.screen_recording) + " input=" + status_name(p.input_monitoring) +
            " prompt=" + (prompt ? "true" : "false"));
  if (prompt) {
    dlog::log("launch: requesting permissions");
    if (services.open_permissions) services.open_permissions(true);
  } else if (p.input_monitoring != orvel_capture::PermissionStatus::Granted) {
    dlog::log("launch: requesting input monitoring");
    // Nothing can be granted here: the answer is what the probe saw.
    dlog::log("launch: input monitoring request granted=false");
    if (!s->settings.general.permissions_prompted && services.open_permissions) services.open_permissions(true);
  }
  dlog::log("---- app launched ----");

  auto* heartbeat = new QTimer(qApp);
  auto count = std::make_shared<uint64_t>(0);
  QObject::connect(heartbeat, &QTimer::timeout, s, [count] {
    AppState* st = state::app_state_if_any();
    if (!st) return;
    dlog::log("heartbeat #" + std::to_string(++*count) + " phase=" + std::string(phase_name(st->phase)));
  });
  heartbeat->start(5000);

  call(services.spawn_crash_upload);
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
  if (s->phase == RecordingPhase::Recording) s->fold_segment();
  if (s->phase == RecordingPhase::Recording || s->phase == RecordingPhase::Paused) s->begin_save();
  orvel_capture::shut_down_global_hotkeys();
}

}  // namespace state

// ---------------------------------------------------------------------------
// Process start-up

int run(int argc, char** argv) {
  const std::vector<std::string> url_args = single_instance::url_arguments(argc, argv);
  single_instance::Claim claim = single_instance::claim_or_handoff(url_args);
  if (claim.handed_off) return 0;
  // Only the instance tidies shared files: a second process must not touch
  // what the running one may still use.
  orvel_app::shot_package::prune_wallpaper_leftovers();

  const auto updates = orvel_app::settings::config_dir() / "updates";
  ::setenv("ORVEL_UPDATES_DIR", updates.c_str(), 1);

  const orvel_app::settings::Settings boot_settings = orvel_app::settings::Settings::load();
  if (boot_settings.advanced.verbose_log) dlog::set_verbose(true);
  http::apply_proxy(boot_settings.advanced.proxy);
  crash::init(boot_settings.advanced);
  orvel_app::diag::set_sink(&dlog::log);
  orvel_capture::diag::set_sink(&dlog::log);

  auto [url_sender, url_receiver] = orvel_core::make_channel<std::string>();
  for (const auto& url : url_args) (void)url_sender.send(url);

  QApplication::setApplicationName("Glimara");
  QApplication::setDesktopFileName("glimara");
  QApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);
  DOCK_HIDDEN.store(boot_settings.general.hide_dock_icon, std::memory_order_release);

  // Second processes hand their links here; they go the way of opened URLs.
  single_instance::Server server({
      .open_url =
          [sender = url_sender](const std::string& url) {
            dlog::log("url scheme: open " + url);
            (void)sender.send(url);
          },
      .bring_to_front =
          [] {
            if (auto& f = shell::launch_services().bring_to_front) f();
          },
  });
  shell::install_termination_hook();

  QTimer::singleShot(0, &app, [receiver = std::move(url_receiver)]() mutable { shell::launch(std::move(receiver)); });
  const int status = app.exec();
  // A take stopped by the quit is still being written: let it finish and
  // record where it went before the process ends.
  shell::wait_for_saves(shell::kSaveWait);
  QCoreApplication::processEvents();
  return status == 0 ? 0 : status;
}

}  // namespace orvel_ui
