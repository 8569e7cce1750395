// The URL grammar as one table: every command word, every lenient value and
// every refusal, then the log escaping and a bounded random run of the fuzz
// entry.
#include "app/url_scheme/url_scheme.hpp"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

namespace us = orvel_app::url_scheme;
using A = us::AfterCaptureAction;
using R = us::UrlRegion;
using std::nullopt;

struct Case {
  std::string text;
  std::optional<us::UrlCommand> want;
};

std::string shown(const std::optional<us::UrlCommand>& c) { return c ? us::debug_text(*c) : "no command"; }

const std::vector<Case>& cases() {
  static const std::vector<Case> table = [] {
    std::vector<Case> t;
    // One statement per row: GCC needs tens of gigabytes for a braced list of
    // this many variants.
    auto add = [&t](std::string text, std::optional<us::UrlCommand> want) {
      t.push_back({std::move(text), std::move(want)});
    };
    // Scheme, slashes and the command word.
    add("glimara:capture", us::Capture{});
    add("glimara://capture", us::Capture{});
    add("glimara:///capture/", us::Capture{});
    add("  \t glimara://capture \n", us::Capture{});
    add("\xE3\x80\x80glimara://capture\xC2\xA0", us::Capture{});  // Unicode white space
    add("glimara://all-in-one", us::Capture{});
    add("GLIMARA://capture", nullopt);
    add("glimara://Capture", nullopt);
    add("glimara://capture/area", nullopt);
    add("glimara://", nullopt);
    add("glimara:", nullopt);
    add("glimara://?x=1", nullopt);
    add("glimara://capt%75re", nullopt);  // the word is never decoded
    add("pelmora://capture", nullopt);
    add("orvel://capture", nullopt);
    add("https://capture", nullopt);
    add("", nullopt);
    add("glimara://nonsense", nullopt);
    // Every word of the table.
    add("glimara://capture-area", us::CaptureArea{});
    add("glimara://capture-previous-area", us::CapturePreviousArea{});
    add("glimara://capture-fullscreen", us::CaptureFullscreen{});
    add("glimara://capture-window", us::CaptureWindow{});
    add("glimara://self-timer", us::SelfTimer{3, nullopt});
    add("glimara://scrolling-capture", us::ScrollingCapture{nullopt, nullopt, false, false});
    add("glimara://pin", us::Pin{});
    add("glimara://record-screen", us::RecordScreen{});
    add("glimara://record-fullscreen", us::RecordFullscreen{});
    add("glimara://record-window", us::RecordWindow{});
    add("glimara://record-area", us::RecordArea{});
    add("glimara://record-mobile", us::RecordMobile{});
    add("glimara://capture-text", us::CaptureText{nullopt, nullopt, nullopt, true});
    add("glimara://open-annotate", us::OpenAnnotate{});
    add("glimara://open-from-clipboard", us::OpenFromClipboard{});
    add("glimara://toggle-desktop-icons", us::ToggleDesktopIcons{});
    add("glimara://hide-desktop-icons", us::HideDesktopIcons{});
    add("glimara://show-desktop-icons", us::ShowDesktopIcons{});
    add("glimara://add-quick-access-overlay?filepath=/tmp/a.png", us::AddQuickAccessOverlay{"/tmp/a.png"});
    add("glimara://open-history", us::OpenHistory{});
    add("glimara://restore-recently-closed", us::RestoreRecentlyClosed{});
    add("glimara://open-settings", us::OpenSettings{});
    add("glimara://open-home", us::OpenHome{});
    // Regions and displays.
    add("glimara://capture?x=10&y=20&width=300&height=200&display=2", us::Capture{R{10, 20, 300, 200}, 2});
    add("glimara://capture?X=10&y=20&WIDTH=300&height=200", us::Capture{R{10, 20, 300, 200}, nullopt});
    add("glimara://capture?x=-40&y=%2B5&width=1&height=1", us::Capture{R{-40, 5, 1, 1}, nullopt});
    add("glimara://capture?x=-2147483648&y=2147483647&width=4294967295&height=1",
        us::Capture{R{INT32_MIN, INT32_MAX, UINT32_MAX, 1}, nullopt});
    add("glimara://capture?x=2147483648&y=0&width=1&height=1&display=3", us::Capture{nullopt, 3});
    add("glimara://capture?x=0&y=0&width=4294967296&height=1", us::Capture{});
    add("glimara://capture?x=0&y=0&width=-1&height=1", us::Capture{});
    add("glimara://capture?x=10&y=20&width=0&height=200&display=2", us::Capture{nullopt, 2});
    add("glimara://capture?x=10&width=300&height=200&display=2", us::Capture{nullopt, 2});
    add("glimara://capture?x=1.5&y=20&width=300&height=200&display=2", us::Capture{nullopt, 2});
    add("glimara://capture?x=%2010&y=20&width=300&height=200&display=2", us::Capture{nullopt, 2});
    add("glimara://capture?x=&y=20&width=300&height=200", us::Capture{});
    add("glimara://capture?x=+&y=20&width=300&height=200", us::Capture{});
    add("glimara://capture?x=0010&y=0&width=0005&height=1", us::Capture{R{10, 0, 5, 1}, nullopt});
    add("glimara://capture?x=1&x=2&y=0&width=5&height=5", us::Capture{R{2, 0, 5, 5}, nullopt});
    add("glimara://capture?display=0", us::Capture{});
    add("glimara://capture?display=-1", us::Capture{});
    add("glimara://capture?display=%2B2", us::Capture{nullopt, 2});
    // A literal "+" is a space once decoded, and a number with a space is no number.
    add("glimara://capture?display=+2", us::Capture{});
    add("glimara://capture?display=2x", us::Capture{});
    add("glimara://capture?&&display=4&&", us::Capture{nullopt, 4});
    add("glimara://capture?=5&display", us::Capture{});
    add("glimara://capture-area?x=1&y=2&width=3&height=4&display=1&action=save",
        us::CaptureArea{R{1, 2, 3, 4}, 1, A::Save});
    add("glimara://record-screen?x=1&y=2&width=3&height=4&display=5", us::RecordScreen{R{1, 2, 3, 4}, 5});
    add("glimara://record-area?x=1&y=2&width=3&height=4", us::RecordArea{R{1, 2, 3, 4}, nullopt});
    add("glimara://record-fullscreen?display=2&x=1&y=1&width=1&height=1", us::RecordFullscreen{2});
    add("glimara://record-window?display=2", us::RecordWindow{});
    // Actions.
    add("glimara://capture-window?action=PIN", us::CaptureWindow{A::Pin});
    add("glimara://capture-window?action=copy-and-save", us::CaptureWindow{});
    add("glimara://capture-previous-area?action=Annotate", us::CapturePreviousArea{A::Annotate});
    add("glimara://capture-fullscreen?display=3&action=copy", us::CaptureFullscreen{3, A::Copy});
    add("glimara://capture-fullscreen?action=", us::CaptureFullscreen{});
    // Delay.
    add("glimara://self-timer?delay=0", us::SelfTimer{1, nullopt});
    add("glimara://self-timer?delay=600", us::SelfTimer{60, nullopt});
    add("glimara://self-timer?delay=60", us::SelfTimer{60, nullopt});
    add("glimara://self-timer?delay=7&action=pin", us::SelfTimer{7, A::Pin});
    add("glimara://self-timer?delay=abc", us::SelfTimer{3, nullopt});
    add("glimara://self-timer?delay=-5", us::SelfTimer{3, nullopt});
    add("glimara://self-timer?delay=99999999999999999999", us::SelfTimer{3, nullopt});
    // Booleans.
    add("glimara://scrolling-capture?start=YES&autoscroll=off",
        us::ScrollingCapture{nullopt, nullopt, true, false});
    add("glimara://scrolling-capture?start=1&autoscroll=True",
        us::ScrollingCapture{nullopt, nullopt, true, true});
    add("glimara://scrolling-capture?start=on&x=0&y=0&width=9&height=9&display=1",
        us::ScrollingCapture{R{0, 0, 9, 9}, 1, true, false});
    add("glimara://capture-text?linebreaks=", us::CaptureText{nullopt, nullopt, nullopt, false});
    add("glimara://capture-text?linebreaks=2", us::CaptureText{nullopt, nullopt, nullopt, false});
    add("glimara://capture-text?linebreaks", us::CaptureText{nullopt, nullopt, nullopt, false});
    add("glimara://capture-text?filepath=/tmp/s.png&x=1&y=1&width=2&height=2&display=1&linebreaks=no",
        us::CaptureText{"/tmp/s.png", R{1, 1, 2, 2}, 1, false});
    // File paths.
    add("glimara://pin?filepath=%2Ftmp%2Fa.png", us::Pin{"/tmp/a.png"});
    add("glimara://pin?filepath=/tmp/a.png", us::Pin{"/tmp/a.png"});
    add("glimara://pin?filepath=/tmp/a+b.png", us::Pin{"/tmp/a b.png"});
    add("glimara://pin?filepath=/tmp/a%2Bb.png", us::Pin{"/tmp/a+b.png"});
    add("glimara://pin?filepath=/tmp/100%.png", us::Pin{"/tmp/100%.png"});
    add("glimara://pin?filepath=/tmp/%zz%4", us::Pin{"/tmp/%zz%4"});
    add("glimara://pin?filepath=file:///tmp/x%2520y.png", us::Pin{"/tmp/x y.png"});
    add("glimara://pin?filepath=file:", us::Pin{});
    // A link names an absolute path or a file URL; anything else, and any
    // path with a control character, makes the text no command (no dialog
    // or picker opens in its place).
    add("glimara://pin?filepath=~/a.png", nullopt);
    add("glimara://pin?filepath=rel/a.png", nullopt);
    add("glimara://pin?filepath=../../etc/passwd", nullopt);
    add("glimara://capture-text?filepath=scan.png", nullopt);
    add("glimara://open-annotate?filepath=./a.png", nullopt);
    add("glimara://add-quick-access-overlay?filepath=a.png", nullopt);
    add("glimara://pin?filepath=/tmp/a.png%00.txt", nullopt);
    add("glimara://pin?filepath=/tmp/a%0A.png", nullopt);
    add("glimara://pin?filepath=/tmp/a%7F.png", nullopt);
    add("glimara://pin?filepath=/tmp/a%C2%85.png", nullopt);  // C1 "next line"
    add("glimara://pin?filepath=/tmp/a%09b.png", nullopt);
    add("glimara://pin?filepath=file:///tmp/a%2500.png", nullopt);
    add("glimara://open-annotate?filepath=file:///tmp/a%250A.png", nullopt);
    add("glimara://add-quick-access-overlay?filepath=file:///tmp/a%2500.png", nullopt);
    add("file:///tmp/a.png%00.txt", nullopt);
    add("file:///tmp/a%1B[2J.png", nullopt);
    add("glimara://pin?filepath=file:///", us::Pin{});
    add("glimara://pin?filepath=/tmp/%C2%A0a.png", us::Pin{"/tmp/\xC2\xA0"
                                                           "a.png"});  // NBSP is no control
    add("glimara://pin?filepath=%20%20", us::Pin{});
    add("glimara://pin?filepath=+/tmp/a.png+", us::Pin{"/tmp/a.png"});
    add("glimara://pin?filepath=/tmp/%C3%A9.png", us::Pin{"/tmp/\xC3\xA9.png"});
    add("glimara://pin?filepath=/tmp/%FF.png", us::Pin{"/tmp/\xEF\xBF\xBD.png"});
    add("glimara://pin?filepath=/tmp/%E2%82.png",
        us::Pin{"/tmp/\xEF\xBF\xBD.png"});  // one U+FFFD per broken run
    add("glimara://pin?file%70ath=/tmp/k.png", us::Pin{"/tmp/k.png"});
    add("glimara://pin", us::Pin{});
    add("glimara://open-annotate?filepath=/tmp/a.snip", us::OpenAnnotate{"/tmp/a.snip"});
    add("glimara://add-quick-access-overlay", nullopt);
    add("glimara://add-quick-access-overlay?filepath=", nullopt);
    add("glimara://add-quick-access-overlay?filepath=file:///", nullopt);
    // Settings tab.
    add("glimara://open-settings?tab=", us::OpenSettings{});
    add("glimara://open-settings?tab=Recording", us::OpenSettings{"Recording"});
    add("glimara://open-settings?tab=+general+", us::OpenSettings{" general "});
    add("glimara://open-settings?tab=general#x", us::OpenSettings{"general#x"});
    add("glimara://open-settings?tab=a=b", us::OpenSettings{"a=b"});
    // "file:" texts.
    add("file:///tmp/My%20Shot.png", us::OpenFile{"/tmp/My Shot.png"});
    add("file://localhost/tmp/My%20Shot.png", us::OpenFile{"/tmp/My Shot.png"});
    add("file:/tmp/My%20Shot.png", us::OpenFile{"/tmp/My Shot.png"});
    add("file://server/x", us::OpenFile{"/server/x"});
    add("file:///%2Fetc/x", us::OpenFile{"/etc/x"});
    add("file:///tmp/a+b.png", us::OpenFile{"/tmp/a b.png"});
    add("file:", nullopt);
    add("file:///", nullopt);
    add("file:///?x", nullopt);
    add("FILE:///tmp/a.png", nullopt);
    // The query is cut before decoding: an escaped "?" belongs to the name.
    add("file:///tmp/a%3Fb.png", us::OpenFile{"/tmp/a?b.png"});
    add("file:///tmp/a.png?query=1", us::OpenFile{"/tmp/a.png"});
    add("glimara://pin?filepath=file:///tmp/a%253Fb.png", us::Pin{"/tmp/a?b.png"});
    return t;
  }();
  return table;
}

TEST(UrlScheme, TableOfCommandsValuesAndRefusals) {
  for (const Case& c : cases()) {
    const auto got = us::parse(c.text);
    EXPECT_EQ(shown(got), shown(c.want)) << "input: " << us::escape_for_log(c.text);
    EXPECT_TRUE(got == c.want) << "input: " << us::escape_for_log(c.text);
  }
}

// Each text that is no command says why, for the user's toast.
TEST(UrlScheme, RefusalsSayWhy) {
  using F = us::LinkFault;
  const std::vector<std::pair<std::string, us::LinkRefusal>> rows = {
      {"https://capture", {F::NotALink, ""}},
      {"pelmora://capture", {F::NotALink, ""}},
      {"glimara://", {F::NoCommand, ""}},
      {"glimara://?x=1", {F::NoCommand, ""}},
      {"glimara://format-disk?path=/", {F::UnknownCommand, "format-disk"}},
      {"glimara://capture/area", {F::UnknownCommand, "capture/area"}},
      {"glimara://pin?filepath=files/a.png", {F::RelativePath, "pin"}},
      {"glimara://open-annotate?filepath=~/a.png", {F::RelativePath, "open-annotate"}},
      {"glimara://pin?filepath=/tmp/a.png%00.txt", {F::ControlCharacter, "pin"}},
      {"glimara://capture-text?filepath=file:///tmp/a%0Ab.png", {F::ControlCharacter, "capture-text"}},
      {"file:///tmp/a%00.png", {F::ControlCharacter, "file"}},
      {"file:///", {F::NoFile, "file"}},
      {"glimara://add-quick-access-overlay", {F::NoFile, "add-quick-access-overlay"}},
  };
  for (const auto& [text, want] : rows) {
    const auto got = us::parse_explained(text);
    ASSERT_FALSE(got.has_value()) << text;
    EXPECT_EQ(got.error(), want) << text;
    EXPECT_FALSE(us::parse(text).has_value()) << text;
  }
}

// What a link from outside may do only once allowed, by kind; the commands
// that only open a window of ours need no leave.
TEST(UrlScheme, PermissionKindsOfTheCommands) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> rows = {
      {"glimara://capture", nullopt},
      {"glimara://capture?display=2", "capture"},
      {"glimara://capture?x=1&y=2&width=3&height=4", "capture"},
      {"glimara://all-in-one?x=1&y=2&width=3&height=4", "capture"},
      {"glimara://capture-area", "capture-area"},
      {"glimara://capture-area?action=COPY", "capture-area:copy"},
      {"glimara://capture-area?action=copy-and-save", "capture-area"},
      {"glimara://capture-previous-area?action=save", "capture-previous-area:save"},
      {"glimara://capture-fullscreen?action=annotate", "capture-fullscreen:annotate"},
      {"glimara://capture-window?action=pin", "capture-window:pin"},
      {"glimara://self-timer", "self-timer"},
      {"glimara://scrolling-capture", "scrolling-capture"},
      {"glimara://record-screen", nullopt},
      {"glimara://record-screen?display=1", "record-screen"},
      {"glimara://record-fullscreen", "record-fullscreen"},
      {"glimara://record-window", "record-window"},
      {"glimara://record-area", "record-area"},
      {"glimara://record-mobile", "record-mobile"},
      {"glimara://capture-text", "capture-text"},
      {"glimara://capture-text?filepath=/tmp/a.png", "capture-text:file"},
      {"glimara://add-quick-access-overlay?filepath=/tmp/a.png", "add-quick-access-overlay"},
      {"glimara://pin?filepath=/tmp/a.png", nullopt},
      {"glimara://pin", nullopt},
      {"glimara://open-annotate?filepath=/tmp/a.png", nullopt},
      {"glimara://open-from-clipboard", nullopt},
      {"glimara://open-history", nullopt},
      {"glimara://restore-recently-closed", "restore-recently-closed"},
      {"glimara://open-settings?tab=advanced", nullopt},
      {"glimara://open-home", nullopt},
      {"glimara://hide-desktop-icons", "hide-desktop-icons"},
      {"glimara://show-desktop-icons", "show-desktop-icons"},
      {"glimara://toggle-desktop-icons", "toggle-desktop-icons"},
      {"file:///tmp/a.png", nullopt},
  };
  for (const auto& [text, want] : rows) {
    const auto command = us::parse(text);
    ASSERT_TRUE(command.has_value()) << text;
    EXPECT_EQ(us::permission_key(*command), want) << text;
  }
  EXPECT_EQ(us::split_permission_key("capture-fullscreen:copy").word, "capture-fullscreen");
  EXPECT_EQ(us::split_permission_key("capture-fullscreen:copy").action, "copy");
  EXPECT_EQ(us::split_permission_key("record-area").action, "");
}

// Every command has its decision for links from outside, and only those that
// show a window of ours (settings, history, the bar, the editor or a pin of a
// picture) run unasked: a command added without a decision fails here, and
// one made unasked must be added to this list on purpose.
template <size_t I>
void check_decision(std::set<std::string>& words) {
  using Command = std::variant_alternative_t<I, us::UrlCommand>;
  static const std::set<std::string> kUnasked = {
      "pin", "open-annotate", "open-from-clipboard", "open-history", "open-settings", "open-home", "file"};
  static const std::set<std::string> kBarUnlessPlaced = {"capture", "record-screen"};
  const us::UrlCommand command{Command{}};
  const us::CommandRow& row = us::command_row(command);
  const std::string word(row.word);
  SCOPED_TRACE(word);
  EXPECT_EQ(us::command_name(command), row.name);
  EXPECT_TRUE(words.insert(word).second) << "two rows name one word";
  EXPECT_EQ(us::command_row(row.word), &row);
  EXPECT_TRUE(row.what.starts_with("shot-link-kind-")) << row.what;
  // The row's word is the command's word: its link parses to this command.
  const std::string link = word == "file"                       ? "file:///tmp/a.png"
                           : word == "add-quick-access-overlay" ? "glimara://" + word + "?filepath=/tmp/a.png"
                                                                : "glimara://" + word;
  const auto parsed = us::parse(link);
  ASSERT_TRUE(parsed.has_value()) << link;
  EXPECT_EQ(parsed->index(), I) << link;
  const auto key = us::permission_key(*parsed);
  if (kUnasked.contains(word)) {
    EXPECT_EQ(row.outside, us::FromOutside::OnlyShows);
    EXPECT_EQ(key, std::nullopt);
  } else if (kBarUnlessPlaced.contains(word)) {
    EXPECT_EQ(row.outside, us::FromOutside::ShowsUnlessPlaced);
    EXPECT_FALSE(row.unplaced.empty());
    EXPECT_EQ(key, std::nullopt) << "unplaced, it shows the bar alone";
    const auto placed = us::parse(link + "?display=1");
    ASSERT_TRUE(placed.has_value());
    EXPECT_EQ(us::permission_key(*placed), word);
  } else {
    EXPECT_EQ(row.outside, us::FromOutside::Asks);
    EXPECT_EQ(key, word);
  }
}

TEST(UrlScheme, EveryCommandFromOutsideAsksUnlessItOnlyShowsAWindow) {
  std::set<std::string> words;
  [&]<size_t... I>(std::index_sequence<I...>) { (check_decision<I>(words), ...); }
  (std::make_index_sequence<std::variant_size_v<us::UrlCommand>>{});
  EXPECT_EQ(words.size(), us::kCommands.size());
  EXPECT_EQ(us::command_row("all-in-one"), nullptr) << "an alias has no row of its own";
}

// Link regions are cut to the displays before anything is stored or drawn;
// a region on no display is refused rather than moved onto one.
TEST(UrlScheme, RegionsAreCutToTheDisplays) {
  // Two displays side by side, the right one shorter: 1920x1080 and 1280x720.
  const std::vector<us::UrlRegion> displays = {{0, 0, 1920, 1080}, {1920, 0, 1280, 720}};
  struct Clip {
    us::UrlRegion in;
    std::optional<us::UrlRegion> out;
  };
  const Clip cases[] = {
      {{10, 10, 200, 100}, us::UrlRegion{10, 10, 200, 100}},
      {{0, 0, 4294967295u, 4294967295u}, us::UrlRegion{0, 0, 3200, 1080}},
      {{0, 0, 10000, 10000}, us::UrlRegion{0, 0, 3200, 1080}},
      {{-2147483647 - 1, -2147483647 - 1, 4294967295u, 4294967295u}, us::UrlRegion{0, 0, 3200, 1080}},
      {{2147483647, 2147483647, 4294967295u, 4294967295u}, std::nullopt},
      {{1800, 700, 400, 100}, us::UrlRegion{1800, 700, 400, 100}},  // spans both
      {{2000, 800, 100, 100}, std::nullopt},                        // below the shorter display only
      {{-500, 10, 100, 50}, std::nullopt},                          // left of every display
      {{10, -500, 100, 50}, std::nullopt},                          // above every display
      {{-50, -50, 100, 100}, us::UrlRegion{0, 0, 50, 50}},
      {{3200, 0, 10, 10}, std::nullopt},  // touching the right edge is no overlap
  };
  for (const Clip& c : cases) {
    SCOPED_TRACE(us::debug_text(c.in));
    const auto got = us::clip_to_displays(c.in, displays);
    ASSERT_EQ(got.has_value(), c.out.has_value());
    if (got) {
      EXPECT_EQ(*got, *c.out) << us::debug_text(*got);
    }
  }
  EXPECT_FALSE(us::clip_to_displays({0, 0, 10, 10}, {}).has_value());
}

TEST(UrlScheme, EveryCommandWordAppearsInTheTable) {
  std::vector<bool> seen(std::variant_size_v<us::UrlCommand>, false);
  for (const Case& c : cases())
    if (c.want) seen[c.want->index()] = true;
  for (size_t i = 0; i < seen.size(); ++i) EXPECT_TRUE(seen[i]) << "variant " << i;
}

TEST(UrlScheme, DebugRendering) {
  struct Row {
    us::UrlCommand command;
    std::string text;
  };
  const std::vector<Row> rows = {
      {us::Capture{R{1, -2, 3, 4}, nullopt},
       "Capture { region: Some(UrlRegion { x: 1, y: -2, width: 3, height: 4 }), display: None }"},
      {us::SelfTimer{3, A::Pin}, "SelfTimer { delay: 3, action: Some(Pin) }"},
      {us::RecordWindow{}, "RecordWindow"},
      {us::ScrollingCapture{nullopt, 2, true, false},
       "ScrollingCapture { region: None, display: Some(2), start: true, autoscroll: false }"},
      {us::OpenSettings{"a\"b\\c"}, "OpenSettings { tab: Some(\"a\\\"b\\\\c\") }"},
      {us::OpenFile{"/tmp/x\ny\x1b"}, "OpenFile { path: \"/tmp/x\\ny\\u{1b}\" }"},
      {us::AddQuickAccessOverlay{"/a"}, "AddQuickAccessOverlay { filepath: \"/a\" }"},
  };
  for (const Row& r : rows) EXPECT_EQ(us::debug_text(r.command), r.text);
}

TEST(UrlScheme, LogEscapingKeepsAUrlOnOneLine) {
  struct Row {
    std::string in, out;
  };
  const std::vector<Row> rows = {
      {"glimara://capture", "glimara://capture"},
      {"glimara://pin?filepath=/x\n[orvel +0.000s] forged",
       "glimara://pin?filepath=/x\\n[orvel +0.000s] forged"},
      {"a\rb\tc\x1b[31m\x7f", "a\\rb\\tc\\x1b[31m\\x7f"},
      {"back\\slash", "back\\\\slash"},
      {"\xC2\x85next\xE2\x80\xA8line", "\\u{85}next\\u{2028}line"},
      {"bad\xFF\xC3", "bad\\xff\\xc3"},
      {"\xE5\x9B\xBE", "\xE5\x9B\xBE"},
  };
  for (const Row& r : rows) EXPECT_EQ(us::escape_for_log(r.in), r.out);
}

// Random texts built from the grammar's own pieces reach deep paths far more
// often than random bytes; both kinds go through the fuzz entry, which traps
// on any broken promise.
TEST(UrlScheme, FuzzEntryHoldsOnRandomInput) {
  static const std::vector<std::string> pieces = {"glimara:",
                                                  "file:",
                                                  "/",
                                                  "//",
                                                  "?",
                                                  "&",
                                                  "=",
                                                  "%",
                                                  "%2",
                                                  "%2F",
                                                  "%3F",
                                                  "%25",
                                                  "%FF",
                                                  "%C3",
                                                  "+",
                                                  "#",
                                                  "capture",
                                                  "capture-area",
                                                  "self-timer",
                                                  "pin",
                                                  "add-quick-access-overlay",
                                                  "open-settings",
                                                  "capture-text",
                                                  "scrolling-capture",
                                                  "x",
                                                  "y",
                                                  "width",
                                                  "height",
                                                  "display",
                                                  "delay",
                                                  "action",
                                                  "filepath",
                                                  "tab",
                                                  "start",
                                                  "linebreaks",
                                                  "-",
                                                  "0",
                                                  "1",
                                                  "60",
                                                  "4294967296",
                                                  "-2147483649",
                                                  "localhost/",
                                                  " ",
                                                  "\n",
                                                  "\xE3\x80\x80",
                                                  "\xC2",
                                                  "\x80",
                                                  "\xF4\x90\x80\x80",
                                                  "~",
                                                  "copy",
                                                  "yes"};
  std::mt19937 rng(20261214);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    const int n = static_cast<int>(rng() % 12);
    if (round % 3 == 0) {
      for (int i = 0; i < n * 4; ++i) text += static_cast<char>(rng() & 0xFF);
    } else {
      for (int i = 0; i < n; ++i) text += pieces[rng() % pieces.size()];
    }
    ASSERT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(text.data()), text.size()), 0);
  }
  for (const Case& c : cases())
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(c.text.data()), c.text.size());
}

}  // namespace
