// Running the "glimara:" and "file:" commands that reach the application
// from the command line and from second instances: the pump that drains the
// URL channel every 50 ms, `handle` for one text, and the handlers of the
// capture, record, file, clipboard and text-recognition commands (those of
// files and the clipboard in link_opens.cpp, through the opening gate).
//
// A link that came from outside (the desktop's link handler: a web page, any
// program) and would capture, record or copy asks the user first, once per
// kind of command unless the user always allows that kind; links of the
// application's own routes never ask. A link refused, by the user or for
// what it holds, says why in a toast.
//
// Two rules hold for every command, whatever the text asks:
// - a recording started by a URL shows the record bar and counts down for at
//   least `kUrlMinCountdownSecs` seconds, so no take starts unnoticed;
// - a path named in a URL is only ever read (an image to open or recognise);
//   no command writes to it.
//
// Everything here runs on the UI thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/settings/screen_rect.hpp"
#include "app/url_scheme/url_scheme.hpp"
#include "capture/contract.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/shell/instance_wire.hpp"
#include "ui/shell/launch.hpp"

namespace orvel_ui::windows::url_commands {

using orvel_app::settings::ScreenRect;
using orvel_app::url_scheme::UrlRegion;
using UrlAction = orvel_app::url_scheme::AfterCaptureAction;

inline constexpr uint8_t kUrlMinCountdownSecs = 3;

using LinkOrigin = single_instance::LinkOrigin;

// Parses, logs and runs one received text. A text that is no command is
// logged as ignored, changes nothing and says why in a toast. A file the
// command names is looked for on the folder pool first, the texts after it
// waiting their turn: a file that is not there, or whose folder does not
// answer within a short limit, is said so and the link does nothing else.
// From outside, a command of a kind the user has not always allowed waits
// for the answer to the question.
void handle(AppState& app, std::string_view url, LinkOrigin origin = LinkOrigin::App);

// Starts the 50 ms pump over the URL channel; it ends with the application
// state (texts still waiting are dropped).
void start_url_pump(UrlReceiver urls);

// A region relative to display `display` (counted from 1; none: the display
// under the pointer) in global points. No such display: the region as global
// coordinates. The origin additions saturate.
ScreenRect resolve_region(const UrlRegion& region, std::optional<uint32_t> display);

// ---- handlers ---------------------------------------------------------------

// Stores the rectangle as the previous area, then captures it; the shot
// does `action`.
void capture_region(AppState& app, const UrlRegion& region, std::optional<uint32_t> display,
                    std::optional<UrlAction> action);
// The capture control bar on its screenshot (false) or recording side, while
// no take runs.
void show_capture_bar(AppState& app, bool record_mode);
// Records the region (as the area source) after the countdown.
void record_region(AppState& app, const UrlRegion& region, std::optional<uint32_t> display);
// Records display `display` (from 1) after the countdown; without one, shows
// the bar and the display picker.
void record_display(AppState& app, std::optional<uint32_t> display);

// Pins an image file, or the one chosen in a file dialog.
void pin_file_or_choose(AppState& app, const std::optional<std::string>& filepath);
// Opens an image file or shot package in the editor, or the one chosen.
void annotate_file_or_choose(AppState& app, const std::optional<std::string>& filepath);
// Presents an image file as if it had just been captured.
void spawn_quick_access_overlay(AppState& app, const std::string& filepath);
// Opens the clipboard's first image in the editor.
void open_from_clipboard(AppState& app);
// A document handed to the application: shot packages and images open in the
// editor; recording bundles, folders (`names_folder`, as a look at the path
// found it) and other files are left alone.
void open_file(AppState& app, const std::string& path, bool names_folder);
// Text recognition of a file, a region or a picked area.
void capture_text(AppState& app, const std::optional<std::string>& filepath,
                  const std::optional<UrlRegion>& region, std::optional<uint32_t> display, bool linebreaks);

}  // namespace orvel_ui::windows::url_commands
