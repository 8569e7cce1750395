#include "ui/windows/flows/url_commands.hpp"

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QCursor>
#include <QtGui/QGuiApplication>
#include <algorithm>
#include <chrono>
#include <deque>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/document/shot_package.hpp"
#include "app/recording/recording_stage.hpp"
#include "capture/sources.hpp"
#include "core/folders.hpp"
#include "ui/background.hpp"
#include "ui/dlog.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/shell/folder_question.hpp"
#include "ui/shell/pumps.hpp"
#include "ui/windows/capture_control_bar/flows.hpp"
#include "ui/windows/capture_control_bar/windows.hpp"
#include "ui/windows/flows/flows.hpp"
#include "ui/windows/flows/global_actions.hpp"
#include "ui/windows/flows/hotkey_flows.hpp"
#include "ui/windows/flows/recognition_flows.hpp"
#include "ui/windows/flows/timed_shot.hpp"
#include "ui/windows/link_question/link_question.hpp"
#include "ui/windows/settings/open_settings.hpp"
#include "ui/windows/shot_annotate/file_menu.hpp"
#include "ui/windows/shot_annotate/shot_annotate.hpp"
#include "ui/windows/shot_history/shot_history.hpp"
#include "ui/windows/shot_record/captured_shot.hpp"
#include "ui/windows/shot_scrolling/shot_scrolling.hpp"
#include "ui/windows/shot_services.hpp"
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

// The link's action for the one capture it starts.
std::optional<AfterCaptureAction> window_action(std::optional<UrlAction> a) {
  return a ? std::optional(to_window_action(*a)) : std::nullopt;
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

// What the user is told of a link, also kept in the log.
void say(const QString& text, const QString& path = {}) {
  dlog::log("url scheme: told \"" + text.toStdString() + "\"" +
            (path.isEmpty() ? std::string() : " (" + url::escape_for_log(path.toStdString()) + ")"));
  if (path.isEmpty()) {
    open_shot_toast(text);
  } else {
    open_shot_toast_with_path(text, path);
  }
}

void toast(std::string_view id) { say(i18n::t(id)); }

// A word of a link as a toast may show it: on one line, and short enough
// that a link cannot fill the toast with a message of its own.
std::string shown_word(std::string_view word) {
  constexpr qsizetype kLongest = 40;
  const QString text = QString::fromStdString(url::escape_for_log(word));
  if (text.size() <= kLongest) return text.toStdString();
  return text.left(kLongest).toStdString() + "…";
}

// Why a text is no command, for the user.
void tell_refusal(const url::LinkRefusal& refusal) {
  using url::LinkFault;
  switch (refusal.fault) {
    case LinkFault::NotALink:
      toast("shot-link-refused-not-a-link");
      return;
    case LinkFault::NoCommand:
      toast("shot-link-refused-no-command");
      return;
    case LinkFault::UnknownCommand:
      say(i18n::t_arg("shot-link-refused-unknown", "word", shown_word(refusal.word)));
      return;
    case LinkFault::RelativePath:
      toast("shot-link-refused-relative");
      return;
    case LinkFault::ControlCharacter:
      toast("shot-link-refused-control");
      return;
    case LinkFault::NoFile:
      toast("shot-link-refused-no-file");
      return;
  }
}

// The file a command reads, when it names one.
std::optional<std::string> named_file(const url::UrlCommand& command) {
  return std::visit(
      [](const auto& c) -> std::optional<std::string> {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, url::Pin> || std::is_same_v<T, url::OpenAnnotate> ||
                      std::is_same_v<T, url::CaptureText>) {
          return c.filepath;
        } else if constexpr (std::is_same_v<T, url::AddQuickAccessOverlay>) {
          return c.filepath;
        } else if constexpr (std::is_same_v<T, url::OpenFile>) {
          return c.path;
        } else {
          return std::nullopt;
        }
      },
      command);
}

void tell_no_display(uint32_t number) {
  dlog::log("url scheme: there is no display " + std::to_string(number));
  say(i18n::t_arg_u32("shot-link-no-display", "number", number));
}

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

// Starts a take from a URL: the record bar comes up and the countdown runs
// for at least three seconds, whatever the settings say, so that a link
// cannot start recording the screen unnoticed.
void start_url_recording(AppState& app) {
  app.take.show_bar();
  app.start_or_countdown(kUrlMinCountdownSecs);
  app.notify(kTakeStep);
  capture_control_bar::open_record_bar(app);
}

// Text recognition goes to the recognition flows.
void run_capture_text(AppState& app, const std::optional<fs::path>& filepath,
                      const std::optional<orvel_capture::LiveSource::Area>& rect, bool linebreaks) {
  windows::capture_text(app, filepath, rect, linebreaks);
}

// What a link's file turned out to be when it was looked for.
enum class FileLook : uint8_t { None, Missing, Folder, Other };

FileLook look_at(const fs::path& path) {
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  if (ec || !fs::exists(st)) return FileLook::Missing;
  return fs::is_directory(st) ? FileLook::Folder : FileLook::Other;
}

void run(AppState& app, const url::UrlCommand& command, FileLook look) {
  std::visit(
      Overloaded{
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
            maybe_shot_takeover_prompt(app);
            open_shot_area_picker_with(app, ShotPickMode::Capture, std::nullopt, window_action(c.action));
          },
          [&](const url::CapturePreviousArea& c) {
            maybe_shot_takeover_prompt(app);
            const auto& r = app.settings->screenshot.last_area;
            if (r && r->width > 0 && r->height > 0) {
              run_shot_capture_from(app, LiveSource::Area{r->x, r->y, r->width, r->height}, std::nullopt,
                                    window_action(c.action));
            } else {
              open_shot_area_picker_with(app, ShotPickMode::Capture, std::nullopt, window_action(c.action));
            }
          },
          [&](const url::CaptureFullscreen& c) {
            std::optional<orvel_capture::DisplayInfo> d;
            if (c.display) {
              d = display_number(*c.display);
              if (!d) {
                tell_no_display(*c.display);
                return;
              }
            }
            maybe_shot_takeover_prompt(app);
            if (d) {
              run_shot_capture_from(app, LiveSource::Display{d->index}, std::nullopt,
                                    window_action(c.action));
            } else {
              capture_fullscreen_under_pointer(app, window_action(c.action));
            }
          },
          [&](const url::CaptureWindow& c) {
            maybe_shot_takeover_prompt(app);
            open_shot_window_picker(app, window_action(c.action));
          },
          [&](const url::SelfTimer& c) {
            maybe_shot_takeover_prompt(app);
            // No target: the display under the pointer when the count ends.
            start_timed_shot_target(app, flows_host(app), c.delay, std::nullopt, window_action(c.action));
          },
          [&](const url::ScrollingCapture& c) {
            maybe_shot_takeover_prompt(app);
            if (c.region) {
              const auto r = on_screen(resolve_region(*c.region, c.display));
              if (!r) {
                toast("shot-link-off-screen");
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
          // The desktop's settings tool may hang on its bus: it runs off
          // this thread, the links in the order they came.
          [&](const url::ToggleDesktopIcons&) {
            desktop_pool().start([] { (void)stage::toggle_desktop_icons(); });
          },
          [&](const url::HideDesktopIcons&) {
            desktop_pool().start([] { stage::set_desktop_icons_visible(false); });
          },
          [&](const url::ShowDesktopIcons&) {
            desktop_pool().start([] { stage::set_desktop_icons_visible(true); });
          },
          [&](const url::AddQuickAccessOverlay& c) { spawn_quick_access_overlay(app, c.filepath); },
          [&](const url::OpenHistory&) { open_shot_history(app); },
          [&](const url::RestoreRecentlyClosed&) { restore_latest_shot(app); },
          [&](const url::OpenSettings& c) { open_settings_tab(app, c.tab); },
          [&](const url::OpenHome&) { capture_control_bar::open_record_bar(app); },
          [&](const url::OpenFile& c) { open_file(app, c.path, look == FileLook::Folder); },
      },
      command);
}

void run_now(AppState& app, const url::UrlCommand& command, FileLook look) {
  app.shot_flow.ocr_keep_linebreaks = true;
  app.notify(StateChange::Shot);
  run(app, command, look);
}

bool always_allowed(const AppState& app, const std::string& key) {
  const auto& allowed = app.settings->advanced.allowed_link_commands;
  return std::find(allowed.begin(), allowed.end(), key) != allowed.end();
}

// Asks about a link from outside, and runs it once the user allows it.
void ask_then_run(url::UrlCommand command, const std::string& key, FileLook look) {
  dlog::log("url scheme: asking before " + key);
  const bool asked =
      link_question::ask(key, [command = std::move(command), key, look](link_question::Answer a) {
        AppState* app = state::app_state_if_any();
        if (app == nullptr) return;
        if (a == link_question::Answer::Deny) {
          dlog::log("url scheme: not allowed " + key);
          say(i18n::t_arg_shared("shot-link-denied", "what", link_question::what_text(key)));
          return;
        }
        if (a == link_question::Answer::AllowAlways) {
          dlog::log("url scheme: always allowed " + key);
          if (!always_allowed(*app, key))
            app->settings.change([&key](orvel_app::settings::Settings& s) {
              s.advanced.allowed_link_commands.push_back(key);
            });
        } else {
          dlog::log("url scheme: allowed once " + key);
        }
        // After the question has gone from the screen, so that a capture does
        // not take it.
        QTimer::singleShot(0, QCoreApplication::instance(), [command, look] {
          if (AppState* now = state::app_state_if_any()) run_now(*now, command, look);
        });
      });
  if (!asked) {
    dlog::log("url scheme: not asked, another question is open: " + key);
    toast("shot-link-ask-busy");
  }
}

}  // namespace

// ---- dispatch -------------------------------------------------------------------

namespace {

// How long a link waits for the folder of the file it names: a look at a
// file answers at once on a folder that answers at all.
constexpr std::chrono::milliseconds kLinkLookLimit{2000};

// The links that came while a file of an earlier one was being looked for:
// they run after it, in the order they came. UI thread only.
struct LinkQueue {
  QPointer<AppState> owner;
  bool looking = false;
  std::deque<std::pair<std::string, LinkOrigin>> waiting;
};

LinkQueue& link_queue(AppState& app) {
  static LinkQueue queue;
  // A new application state starts with no link of an earlier one.
  if (queue.owner != &app) queue = LinkQueue{QPointer<AppState>(&app), false, {}};
  return queue;
}

// The command once its file, if it names one, was looked for.
void go_on(AppState& app, url::UrlCommand command, LinkOrigin origin, FileLook look) {
  if (origin == LinkOrigin::Outside) {
    if (const auto key = url::permission_key(command); key && !always_allowed(app, *key)) {
      ask_then_run(std::move(command), *key, look);
      return;
    }
  }
  run_now(app, command, look);
}

// Runs one text; false when it is waiting for its file's folder.
bool handle_one(AppState& app, std::string_view text, LinkOrigin origin) {
  auto command = url::parse_explained(text);
  if (!command) {
    dlog::log("url scheme: ignore " + url::escape_for_log(text));
    tell_refusal(command.error());
    return true;
  }
  dlog::log("url scheme: " + url::debug_text(*command));
  const auto file = named_file(*command);
  if (!file) {
    go_on(app, std::move(*command), origin, FileLook::None);
    return true;
  }
  link_queue(app).looking = true;
  QPointer<AppState> state(&app);
  // Once this link is through, those that came after it.
  auto next = [state] {
    if (!state) return;
    LinkQueue& queue = link_queue(*state);
    queue.looking = false;
    while (!queue.waiting.empty()) {
      auto [waiting, from] = std::move(queue.waiting.front());
      queue.waiting.pop_front();
      if (!handle_one(*state, waiting, from)) return;
      // A command may end the state (quit): the rest are dropped.
      if (!state || state::app_state_if_any() != state.data()) return;
    }
  };
  shell::ask_folder(
      &app, kLinkLookLimit, [path = fs::path(*file)] { return look_at(path); },
      [state, command = std::move(*command), origin, file = *file, next](FileLook look,
                                                                         shell::Timing timing) {
        // A late answer: the link was already told that the folder is silent.
        if (timing == shell::Timing::Late || !state) return;
        if (look == FileLook::Missing) {
          dlog::log("url scheme: no file at " + url::escape_for_log(file));
          say(i18n::t("shot-link-no-file"), QString::fromStdString(file));
        } else {
          go_on(*state, command, origin, look);
        }
        next();
      },
      [file = *file, next] {
        dlog::log("url scheme: the folder of " + url::escape_for_log(file) + " is not answering");
        say(i18n::t("shot-link-folder-silent"), QString::fromStdString(file));
        next();
      });
  return false;
}

}  // namespace

void handle(AppState& app, std::string_view text, LinkOrigin origin) {
  LinkQueue& queue = link_queue(app);
  if (queue.looking) {
    dlog::log("url scheme: waits for the link before it");
    queue.waiting.emplace_back(std::string(text), origin);
    return;
  }
  (void)handle_one(app, text, origin);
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
    std::vector<ReceivedLink> texts;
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
      handle(*app, text.text, text.origin);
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

void capture_region(AppState& app, const UrlRegion& region, std::optional<uint32_t> display,
                    std::optional<UrlAction> action) {
  maybe_shot_takeover_prompt(app);
  // A region on no display fails as a capture there would, before anything
  // is stored.
  const auto rect = on_screen(resolve_region(region, display));
  if (!rect) {
    toast("shot-link-off-screen");
    return;
  }
  // Stored before the capture, so that capture-previous-area takes the same
  // rectangle even when this capture fails.
  app.settings.change([&rect](orvel_app::settings::Settings& s) { s.screenshot.last_area = *rect; });
  run_shot_capture_from(app, LiveSource::Area{rect->x, rect->y, rect->width, rect->height}, std::nullopt,
                        window_action(action));
}

void show_capture_bar(AppState& app, bool record_mode) {
  if (!phase_between_takes(app.take.phase())) return;
  app.take.show_bar();
  using capture_control_bar::CaptureBarMode;
  app.bar.mode = record_mode ? CaptureBarMode::Record : CaptureBarMode::Screenshot;
  app.notify(StateChange::Bar);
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
    app.notify(StateChange::Bar);
    toast("shot-link-off-screen-record");
    return;
  }
  app.settings.change([&rect](orvel_app::settings::Settings& s) {
    s.last_source = CaptureSourceKind::Area;
    s.last_area.emplace(*rect);
  });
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
    tell_no_display(*display);
    return;
  }
  app.settings.change([index = d->index](orvel_app::settings::Settings& s) {
    s.last_source = CaptureSourceKind::Display;
    s.last_display = index;
  });
  start_url_recording(app);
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
      toast("shot-link-off-screen");
      return;
    }
    rect = orvel_capture::LiveSource::Area{r->x, r->y, r->width, r->height};
  }
  run_capture_text(app, file, rect, linebreaks);
}

}  // namespace orvel_ui::windows::url_commands
