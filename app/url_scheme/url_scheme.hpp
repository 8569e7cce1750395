// The text commands other programs send to Glimara: URLs of the own scheme
// "glimara:" (from the desktop's URL handler and the command line) and "file:"
// URLs of documents to open.
//
// `parse` is strict about the scheme and the command word and lenient about
// query values: a bad value falls back to a default or leaves its field
// empty, and only a few structural faults make a text no command at all.
// Pure: no state, no side effects, callable from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace orvel_app::url_scheme {

// A rectangle in points relative to the top-left corner of a display; the
// parser never produces a zero width or height.
struct UrlRegion {
  int32_t x = 0;
  int32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const UrlRegion&) const = default;
};

// What the capture a link starts does with its shot.
enum class AfterCaptureAction : uint8_t { Copy, Save, Annotate, Pin };

// The commands, in declaration order. `display` counts from 1 and is never 0.
struct Capture {
  std::optional<UrlRegion> region;
  std::optional<uint32_t> display;
  bool operator==(const Capture&) const = default;
};
struct CaptureArea {
  std::optional<UrlRegion> region;
  std::optional<uint32_t> display;
  std::optional<AfterCaptureAction> action;
  bool operator==(const CaptureArea&) const = default;
};
struct CapturePreviousArea {
  std::optional<AfterCaptureAction> action;
  bool operator==(const CapturePreviousArea&) const = default;
};
struct CaptureFullscreen {
  std::optional<uint32_t> display;
  std::optional<AfterCaptureAction> action;
  bool operator==(const CaptureFullscreen&) const = default;
};
struct CaptureWindow {
  std::optional<AfterCaptureAction> action;
  bool operator==(const CaptureWindow&) const = default;
};
struct SelfTimer {
  uint32_t delay = 3;  // seconds, 1 to 60
  std::optional<AfterCaptureAction> action;
  bool operator==(const SelfTimer&) const = default;
};
struct ScrollingCapture {
  std::optional<UrlRegion> region;
  std::optional<uint32_t> display;
  bool start = false;
  bool autoscroll = false;
  bool operator==(const ScrollingCapture&) const = default;
};
struct Pin {
  std::optional<std::string> filepath;
  bool operator==(const Pin&) const = default;
};
struct RecordScreen {
  std::optional<UrlRegion> region;
  std::optional<uint32_t> display;
  bool operator==(const RecordScreen&) const = default;
};
struct RecordFullscreen {
  std::optional<uint32_t> display;
  bool operator==(const RecordFullscreen&) const = default;
};
struct RecordWindow {
  bool operator==(const RecordWindow&) const = default;
};
struct RecordArea {
  std::optional<UrlRegion> region;
  std::optional<uint32_t> display;
  bool operator==(const RecordArea&) const = default;
};
struct RecordMobile {
  bool operator==(const RecordMobile&) const = default;
};
struct CaptureText {
  std::optional<std::string> filepath;
  std::optional<UrlRegion> region;
  std::optional<uint32_t> display;
  bool linebreaks = true;
  bool operator==(const CaptureText&) const = default;
};
struct OpenAnnotate {
  std::optional<std::string> filepath;
  bool operator==(const OpenAnnotate&) const = default;
};
struct OpenFromClipboard {
  bool operator==(const OpenFromClipboard&) const = default;
};
struct ToggleDesktopIcons {
  bool operator==(const ToggleDesktopIcons&) const = default;
};
struct HideDesktopIcons {
  bool operator==(const HideDesktopIcons&) const = default;
};
struct ShowDesktopIcons {
  bool operator==(const ShowDesktopIcons&) const = default;
};
struct AddQuickAccessOverlay {
  std::string filepath;  // required: the command does not exist without it
  bool operator==(const AddQuickAccessOverlay&) const = default;
};
struct OpenHistory {
  bool operator==(const OpenHistory&) const = default;
};
struct RestoreRecentlyClosed {
  bool operator==(const RestoreRecentlyClosed&) const = default;
};
struct OpenSettings {
  std::optional<std::string> tab;
  bool operator==(const OpenSettings&) const = default;
};
struct OpenHome {
  bool operator==(const OpenHome&) const = default;
};
struct OpenFile {
  std::string path;  // absolute
  bool operator==(const OpenFile&) const = default;
};

using UrlCommand =
    std::variant<Capture, CaptureArea, CapturePreviousArea, CaptureFullscreen, CaptureWindow, SelfTimer,
                 ScrollingCapture, Pin, RecordScreen, RecordFullscreen, RecordWindow, RecordArea,
                 RecordMobile, CaptureText, OpenAnnotate, OpenFromClipboard, ToggleDesktopIcons,
                 HideDesktopIcons, ShowDesktopIcons, AddQuickAccessOverlay, OpenHistory,
                 RestoreRecentlyClosed, OpenSettings, OpenHome, OpenFile>;

// What a link from another program (a web page, any program the desktop
// hands links from) may do before the user answers the question.
enum class FromOutside : uint8_t {
  Asks,       // asks first, unless the user allowed its kind always
  OnlyShows,  // only shows a window of Glimara: runs unasked
  // Only shows the capture bar while it names no place (no region, no
  // display); naming one, it asks.
  ShowsUnlessPlaced,
};

// One row per command, in the variant's order: the one place that decides
// what a link from outside may do unasked. A command joins the unasked ones
// only by a change of its row here; the question's words, the Advanced
// page's list and the tests are all read from this table.
struct CommandRow {
  std::string_view name;  // the variant's name, as the log writes it
  std::string_view word;  // its command word ("file" for a "file:" URL)
  FromOutside outside;
  std::string_view what;           // message id: what it does, in the user's words
  std::string_view unplaced = {};  // ShowsUnlessPlaced: message id of what it shows unplaced
};

inline constexpr std::array<CommandRow, 25> kCommands = {{
    {"Capture", "capture", FromOutside::ShowsUnlessPlaced, "shot-link-kind-capture",
     "shot-link-shows-capture-bar"},
    {"CaptureArea", "capture-area", FromOutside::Asks, "shot-link-kind-capture-area"},
    {"CapturePreviousArea", "capture-previous-area", FromOutside::Asks,
     "shot-link-kind-capture-previous-area"},
    {"CaptureFullscreen", "capture-fullscreen", FromOutside::Asks, "shot-link-kind-capture-fullscreen"},
    {"CaptureWindow", "capture-window", FromOutside::Asks, "shot-link-kind-capture-window"},
    {"SelfTimer", "self-timer", FromOutside::Asks, "shot-link-kind-self-timer"},
    {"ScrollingCapture", "scrolling-capture", FromOutside::Asks, "shot-link-kind-scrolling-capture"},
    {"Pin", "pin", FromOutside::OnlyShows, "shot-link-kind-pin"},
    {"RecordScreen", "record-screen", FromOutside::ShowsUnlessPlaced, "shot-link-kind-record-screen",
     "shot-link-shows-record-bar"},
    {"RecordFullscreen", "record-fullscreen", FromOutside::Asks, "shot-link-kind-record-fullscreen"},
    {"RecordWindow", "record-window", FromOutside::Asks, "shot-link-kind-record-window"},
    {"RecordArea", "record-area", FromOutside::Asks, "shot-link-kind-record-area"},
    {"RecordMobile", "record-mobile", FromOutside::Asks, "shot-link-kind-record-mobile"},
    {"CaptureText", "capture-text", FromOutside::Asks, "shot-link-kind-capture-text"},
    {"OpenAnnotate", "open-annotate", FromOutside::OnlyShows, "shot-link-kind-open-annotate"},
    {"OpenFromClipboard", "open-from-clipboard", FromOutside::OnlyShows,
     "shot-link-kind-open-from-clipboard"},
    {"ToggleDesktopIcons", "toggle-desktop-icons", FromOutside::Asks, "shot-link-kind-toggle-desktop-icons"},
    {"HideDesktopIcons", "hide-desktop-icons", FromOutside::Asks, "shot-link-kind-hide-desktop-icons"},
    {"ShowDesktopIcons", "show-desktop-icons", FromOutside::Asks, "shot-link-kind-show-desktop-icons"},
    {"AddQuickAccessOverlay", "add-quick-access-overlay", FromOutside::Asks,
     "shot-link-kind-add-quick-access-overlay"},
    {"OpenHistory", "open-history", FromOutside::OnlyShows, "shot-link-kind-open-history"},
    {"RestoreRecentlyClosed", "restore-recently-closed", FromOutside::Asks,
     "shot-link-kind-restore-recently-closed"},
    {"OpenSettings", "open-settings", FromOutside::OnlyShows, "shot-link-kind-open-settings"},
    {"OpenHome", "open-home", FromOutside::OnlyShows, "shot-link-kind-open-home"},
    {"OpenFile", "file", FromOutside::OnlyShows, "shot-link-kind-file"},
}};
static_assert(std::variant_size_v<UrlCommand> == kCommands.size(), "every command needs its row");

// The row of a command, and of a command word (none for a word of no row).
const CommandRow& command_row(const UrlCommand& command);
const CommandRow* command_row(std::string_view word);

// One whole "glimara:" or "file:" text as received -> the command, or none
// when the text is not a command.
std::optional<UrlCommand> parse(std::string_view text);

// Why a text is no command, for the user to be told.
enum class LinkFault : uint8_t {
  NotALink,          // neither "glimara:" nor "file:" (or an older scheme's link)
  NoCommand,         // "glimara:" with no command word
  UnknownCommand,    // a word that is no command (`word` holds it)
  RelativePath,      // a file path that is not absolute
  ControlCharacter,  // a file path or "file:" URL with a control character (%00, a line break)
  NoFile,            // a "file:" URL that names no file, or a command that needs one without it
};
struct LinkRefusal {
  LinkFault fault = LinkFault::NotALink;
  std::string word;  // the command word as written (for UnknownCommand, and the path faults)
  bool operator==(const LinkRefusal&) const = default;
};

// `parse` with the reason when the text is no command; the same commands.
std::expected<UrlCommand, LinkRefusal> parse_explained(std::string_view text);

// What a command does that a link from another program may do only once the
// user allows it, by its row of kCommands: none for the rows that only show
// a window of Glimara (and the capture bar's rows while they name no place).
// Otherwise a key naming the kind of command, the command word followed by
// ":" and the after-capture action when the link names one
// ("capture-fullscreen", "capture-fullscreen:copy"), or ":file" for text read
// from a file: allowing one kind always never allows another.
std::optional<std::string> permission_key(const UrlCommand& command);

// The command word and the action word of a permission key, as written.
struct PermissionParts {
  std::string word;
  std::string action;  // empty: none
};
PermissionParts split_permission_key(std::string_view key);

// The debug rendering the log lines use: the variant name, then its fields in
// braces as "name: value"; optionals as Some(value) or None, texts quoted with
// control characters escaped, e.g.
//   Capture { region: Some(UrlRegion { x: 1, y: 2, width: 3, height: 4 }), display: None }
std::string debug_text(const UrlCommand& command);
std::string debug_text(const UrlRegion& region);

// The variant's name alone ("Capture", "OpenFile", ...).
std::string_view command_name(const UrlCommand& command);

// A received text as it may go into a log line: control characters (C0, DEL
// and C1) and backslashes escaped, so that a URL can never start a line of
// its own; invalid UTF-8 bytes are shown as \xNN.
std::string escape_for_log(std::string_view text);
// The longest start of a link that escape_for_log writes; a longer one ends
// in "… (N bytes)".
inline constexpr size_t kLogLinkLimit = 2048;

// A rectangle in global points cut to the displays (each a rectangle in the
// same points): the smallest rectangle that holds its overlap with every
// display it touches. None when it overlaps no display: a link's region off
// every screen is refused, never moved onto one.
std::optional<UrlRegion> clip_to_displays(const UrlRegion& rect, std::span<const UrlRegion> displays);

// Percent-decoding of a key, a value or a path: "+" becomes a space first,
// then each "%" followed by two hexadecimal digits becomes that byte (no
// rescanning), and invalid UTF-8 becomes U+FFFD.
std::string decode_component(std::string_view text);

}  // namespace orvel_app::url_scheme
