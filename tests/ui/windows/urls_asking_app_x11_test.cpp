// The real glimara binary on a private X server, its link handler registered
// in a home of its own: links opened with xdg-open (as a browser opens them)
// that would capture, record or copy meet a question first, answered here by
// keys alone, while the application's own routes (a second start with a link
// on the command line, the desktop entry's action) never ask. A refused or
// malformed link says why in a toast, and nothing was captured, copied or
// written.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QtGui/QImage>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/settings/settings.hpp"
#include "support/app_process.hpp"
#include "support/sandbox.hpp"
#include "support/screen_pattern.hpp"
#include "support/x_server.hpp"
#include "support/xterm_window.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::Child;
using test_support::wait_until;

constexpr int kW = 1024, kH = 768;
constexpr const char* kQuestion = "Allow this link\\?";  // a pattern: the "?" escaped

void show_pattern(xcb_connection_t* conn) { test_support::screen_pattern::show(conn, kW, kH); }
using test_support::screen_pattern::mismatches;

class LinksFromOutside : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::prepare_app_home(dir_.path());
    // A desktop of no known kind: xdg-open takes its generic path, reading
    // the handler from the user's mimeapps.list the application writes.
    for (const char* name :
         {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID"})
      test_support::set_env(name, std::nullopt);
    fs::create_directories(files());
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(Qt::white);
    ASSERT_TRUE(picture.save(QString::fromStdString((files() / "picture.png").string()), "PNG"));
    std::FILE* f = std::fopen(settings_path().c_str(), "w");
    std::fprintf(f, R"({"general": {"theme": "dark", "locale": "%s"}, "advanced": {"verbose_log": true},
                        "screenshot": {"auto_save_to_file": false, "auto_copy_to_clipboard": false,
                                       "overlay_enabled": false, "takeover_prompted": true}})",
                 locale_.c_str());
    std::fclose(f);
    conn_ = xcb_connect(nullptr, nullptr);
    ASSERT_EQ(xcb_connection_has_error(conn_), 0);
    show_pattern(conn_);
    app_.emplace(std::vector<std::string>{test_support::kGlimaraBinary.string()}, dir_.path() / "app.txt");
    // Launched, and the link handler registered (the tidying step).
    ASSERT_TRUE(wait_until([&] {
      const std::string log = log_text();
      return log.find("---- app launched ----") != std::string::npos &&
             log.find("launch: tidied") != std::string::npos;
    })) << test_support::read_file(dir_.path() / "app.txt");
    clear_clipboard();
  }
  void TearDown() override {
    app_.reset();
    if (conn_) xcb_disconnect(conn_);
  }

  fs::path files() const { return dir_.path() / "files"; }
  fs::path settings_path() const { return dir_.path() / ".config" / "Glimara" / "settings.json"; }
  std::string log_text() const { return test_support::read_file(test_support::app_log_file(dir_.path())); }
  size_t count(const std::string& needle) const { return test_support::count_in(log_text(), needle); }

  // Opens `url` as a browser does: xdg-open, which runs the registered handler.
  void xdg_open(const std::string& url) {
    auto [code, out] = test_support::run_tool({"xdg-open", url}, dir_.path() / "xdg-open.txt");
    ASSERT_EQ(code, 0) << out;
  }
  // Hands `url` over by the application's own route: a second start with the
  // link on its command line.
  void second_start(const std::string& url) {
    auto [code, out] =
        test_support::run_tool({test_support::kGlimaraBinary.string(), url}, dir_.path() / "second.txt");
    ASSERT_EQ(code, 0) << out;
  }

  std::optional<std::string> question() const {
    return test_support::visible_window(kQuestion, dir_.path() / "search.txt");
  }
  // The question is up and holds the keyboard: keys alone answer it.
  void wait_for_question_with_focus() {
    ASSERT_TRUE(wait_until([&] { return question().has_value(); })) << log_text();
    ASSERT_TRUE(wait_until([&] {
      const auto q = question();
      const auto focus = test_support::run_output({"xdotool", "getwindowfocus"});
      return q && focus && focus->substr(0, focus->find('\n')) == *q;
    })) << "the question does not take the keyboard\n"
        << log_text();
  }
  void keys(const std::string& chord) { ASSERT_TRUE(test_support::run_output({"xdotool", "key", chord})); }
  // Each question shown takes answers once its first second has passed.
  void wait_until_answerable() {
    ASSERT_TRUE(wait_until([&] {
      return count("link question: takes answers") >= count("link question: shown");
    })) << log_text();
  }
  // Answers by keys alone: `chords` in turn ("Tab", "space").
  void answer_keys(const std::vector<std::string>& chords) {
    ASSERT_NO_FATAL_FAILURE(wait_for_question_with_focus());
    ASSERT_NO_FATAL_FAILURE(wait_until_answerable());
    for (const std::string& chord : chords) ASSERT_NO_FATAL_FAILURE(keys(chord));
    ASSERT_TRUE(wait_until([&] { return !question().has_value(); }))
        << "the question stays after " << chords.back();
  }
  void answer(const std::string& chord) { answer_keys({chord}); }
  // The answers stand "Always allow", "Allow once", "Don't allow" from the
  // left; the focus starts on "Don't allow" and Tab goes round them.
  void allow_once() { answer_keys({"Tab", "Tab", "space"}); }
  void allow_always() { answer_keys({"Tab", "space"}); }

  void clear_clipboard() {
    // Our own text on the clipboard: whatever the application puts there
    // later replaces it. (xclip stays to serve it, so only its exit is awaited.)
    auto [code, out] = test_support::run_tool({"sh", "-c", "printf marker | xclip -selection clipboard -i"},
                                              dir_.path() / "xclip.txt");
    ASSERT_EQ(code, 0) << out;
    ASSERT_TRUE(wait_until([] { return clipboard_untouched(); }));
  }
  static std::optional<std::string> clipboard_targets() {
    return test_support::run_output({"xclip", "-selection", "clipboard", "-t", "TARGETS", "-o"});
  }
  static std::optional<QImage> clipboard_image() {
    auto bytes = test_support::run_output({"xclip", "-selection", "clipboard", "-t", "image/png", "-o"});
    if (!bytes || bytes->empty()) return std::nullopt;
    QImage img = QImage::fromData(reinterpret_cast<const uchar*>(bytes->data()), int(bytes->size()));
    if (img.isNull()) return std::nullopt;
    return img;
  }
  static bool clipboard_untouched() {
    const auto text = test_support::run_output({"xclip", "-selection", "clipboard", "-o"});
    return text && *text == "marker";
  }
  // Every file under the home's pictures and movies folders.
  std::vector<fs::path> written() const {
    std::vector<fs::path> out;
    for (const char* folder : {"Pictures", "Movies", "Videos"}) {
      std::error_code ec;
      for (auto it = fs::recursive_directory_iterator(dir_.path() / folder, ec);
           !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file()) out.push_back(it->path());
    }
    return out;
  }
  std::vector<std::string> allowed() const {
    auto read = orvel_app::settings::parse_settings(test_support::read_file(settings_path()));
    return read ? read->advanced.allowed_link_commands : std::vector<std::string>{};
  }

  std::string locale_ = "en-US";  // the language the application is started in
  test_support::PrivateXServer x_{std::to_string(kW) + "x" + std::to_string(kH) + "x24"};
  test_support::EnvGuard env_{"HOME",
                              "XDG_CONFIG_HOME",
                              "XDG_DATA_HOME",
                              "XDG_STATE_HOME",
                              "XDG_RUNTIME_DIR",
                              "XDG_CURRENT_DESKTOP",
                              "DESKTOP_SESSION",
                              "KDE_FULL_SESSION",
                              "GNOME_DESKTOP_SESSION_ID",
                              "LC_ALL"};
  test_support::TempDir dir_{"urls-asking"};
  xcb_connection_t* conn_ = nullptr;
  std::optional<Child> app_;
};

// Every kind of link that would capture, record or copy asks, and a refusal
// by Escape or by Return (the marked answer is "Don't allow") runs nothing:
// no file, no clipboard, no take, and a toast that says what was refused.
TEST_F(LinksFromOutside, EveryCapturingKindAsksAndARefusalRunsNothing) {
  const std::string picture = (files() / "picture.png").string();
  struct Row {
    std::string url;
    std::string key;
  };
  const std::vector<Row> rows = {
      {"glimara://capture?x=10&y=10&width=100&height=80", "capture"},
      {"glimara://all-in-one?x=10&y=10&width=100&height=80", "capture"},
      {"glimara://capture-area?x=0&y=0&width=200&height=100&action=copy", "capture-area:copy"},
      {"glimara://capture-area", "capture-area"},
      {"glimara://capture-previous-area?action=save", "capture-previous-area:save"},
      {"glimara://capture-fullscreen?action=copy", "capture-fullscreen:copy"},
      {"glimara://capture-fullscreen?action=save", "capture-fullscreen:save"},
      {"glimara://capture-window?action=pin", "capture-window:pin"},
      {"glimara://self-timer?delay=1&action=save", "self-timer:save"},
      {"glimara://scrolling-capture?x=0&y=0&width=300&height=300&start=1", "scrolling-capture"},
      {"glimara://record-screen?display=1", "record-screen"},
      {"glimara://record-fullscreen?display=1", "record-fullscreen"},
      {"glimara://record-window", "record-window"},
      {"glimara://record-area?x=0&y=0&width=100000&height=100000", "record-area"},
      {"glimara://record-mobile", "record-mobile"},
      {"glimara://capture-text?x=0&y=0&width=300&height=80", "capture-text"},
      {"glimara://capture-text?filepath=" + picture, "capture-text:file"},
      {"glimara://add-quick-access-overlay?filepath=" + picture, "add-quick-access-overlay"},
      // Not captures, but they reach beyond Glimara's own windows: the
      // clipboard, and the desktop's own setting.
      {"glimara://restore-recently-closed", "restore-recently-closed"},
      {"glimara://toggle-desktop-icons", "toggle-desktop-icons"},
      {"glimara://hide-desktop-icons", "hide-desktop-icons"},
      {"glimara://show-desktop-icons", "show-desktop-icons"},
  };
  bool by_escape = true;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.url);
    const size_t refused_before = count("url scheme: not allowed " + row.key + "\n");
    ASSERT_NO_FATAL_FAILURE(xdg_open(row.url));
    ASSERT_TRUE(wait_until([&] { return count("url scheme: asking before " + row.key + "\n") > 0; }))
        << log_text();
    ASSERT_NO_FATAL_FAILURE(answer(by_escape ? "Escape" : "Return"));
    by_escape = !by_escape;
    ASSERT_TRUE(wait_until([&] {
      return count("url scheme: not allowed " + row.key + "\n") > refused_before;
    })) << log_text();
  }
  // Links are run in order: once an allowed link after them has run, none of
  // the refused ones will.
  ASSERT_NO_FATAL_FAILURE(xdg_open("glimara://open-history"));
  ASSERT_TRUE(wait_until([&] {
    return test_support::visible_window("Screenshot History", dir_.path() / "search.txt").has_value();
  })) << log_text();
  const std::string log = log_text();
  EXPECT_EQ(log.find("url scheme: allowed"), std::string::npos) << log;
  EXPECT_NE(log.find("url scheme: told \"Not allowed: Take a screenshot of the whole screen, then copy it to "
                     "the clipboard.\""),
            std::string::npos)
      << log;
  EXPECT_TRUE(written().empty()) << written().front();
  EXPECT_TRUE(clipboard_untouched()) << clipboard_targets().value_or("");
  EXPECT_TRUE(allowed().empty());
}

// A link arrives while the user types in a terminal: the question shows
// above it but leaves the keyboard there, and what is typed ("away", "well",
// Return: the letters the answers' mnemonics once were) answers nothing, in
// English and in Chinese. The question is still there, nothing ran, nothing
// was allowed.
class LinksWhileTyping : public LinksFromOutside {
 protected:
  void typing_elsewhere(const std::string& title) {
    // xdotool reads a window's title in the locale's encoding: Chinese
    // titles need a UTF-8 one.
    test_support::set_env("LC_ALL", "C.UTF-8");
    // Glimara's bar had the keyboard last, then the user went to a
    // terminal of another program.
    const auto bar = test_support::visible_window("Glimara Capture Bar", dir_.path() / "search.txt");
    ASSERT_TRUE(bar.has_value());
    ASSERT_TRUE(test_support::run_output({"xdotool", "windowfocus", "--sync", *bar}));
    ASSERT_TRUE(wait_until([&] {
      const auto focus = test_support::run_output({"xdotool", "getwindowfocus"});
      return focus && focus->substr(0, focus->find('\n')) == *bar;
    }));
    test_support::XtermWindow terminal(60, 10, "printf 'typing here\\n'", 40, 40);
    const std::string id = std::to_string(terminal.window());
    ASSERT_TRUE(test_support::run_output({"xdotool", "windowfocus", "--sync", id}));
    const auto focused = [&] {
      auto* f = xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr);
      bool in_terminal = false;
      for (xcb_window_t w = f ? f->focus : XCB_NONE; w != XCB_NONE && !in_terminal;) {
        in_terminal = w == terminal.window();
        auto* tree = xcb_query_tree_reply(conn_, xcb_query_tree(conn_, w), nullptr);
        w = tree && tree->parent != tree->root ? tree->parent : XCB_NONE;
        std::free(tree);
      }
      std::free(f);
      return in_terminal;
    };
    ASSERT_TRUE(wait_until(focused));

    // Typing goes on before, while and after the question shows: long
    // enough that the question's first second passes within it.
    std::string text;
    for (int i = 0; i < 12; ++i) text += "away well aw wa\n";
    Child typing({"xdotool", "type", "--delay", "40", text}, dir_.path() / "typing.txt");
    ASSERT_TRUE(typing.running());
    ASSERT_NO_FATAL_FAILURE(xdg_open("glimara://capture-fullscreen?action=copy"));
    ASSERT_TRUE(wait_until([&] {
      return test_support::visible_window(title, dir_.path() / "search.txt").has_value();
    })) << log_text();
    // Once shown, it takes answers: and still the typing answers nothing.
    ASSERT_NO_FATAL_FAILURE(wait_until_answerable());
    ASSERT_TRUE(typing.wait(std::chrono::minutes(3)).has_value()) << "the typing never ended";

    EXPECT_TRUE(test_support::visible_window(title, dir_.path() / "search.txt").has_value())
        << "the typing closed the question\n"
        << log_text();
    EXPECT_TRUE(focused()) << "the question took the keyboard from the terminal";
    const std::string log = log_text();
    EXPECT_NE(log.find("link question: shown without the keyboard"), std::string::npos) << log;
    EXPECT_EQ(log.find("url scheme: allowed"), std::string::npos) << log;
    EXPECT_EQ(log.find("url scheme: not allowed"), std::string::npos) << log;
    EXPECT_TRUE(allowed().empty());
    EXPECT_TRUE(clipboard_untouched()) << clipboard_targets().value_or("");
    EXPECT_TRUE(written().empty());
  }
};

class LinksWhileTypingInChinese : public LinksWhileTyping {
 protected:
  void SetUp() override {
    locale_ = "zh-CN";
    LinksWhileTyping::SetUp();
  }
};

TEST_F(LinksWhileTyping, TypingInATerminalNeverAnswersTheQuestion) { typing_elsewhere("Allow this link\\?"); }

TEST_F(LinksWhileTypingInChinese, TypingInATerminalNeverAnswersTheQuestion) {
  typing_elsewhere("允许此链接？");
}

// "Allow once" runs this link and asks again for the next of its kind;
// "Always allow" runs it, is kept in the settings file, and the kind runs
// unasked from then on, while another kind still asks.
TEST_F(LinksFromOutside, AllowOnceAsksAgainAndAlwaysAllowIsKeptForItsKindOnly) {
  ASSERT_NO_FATAL_FAILURE(xdg_open("glimara://capture-fullscreen?action=copy"));
  ASSERT_NO_FATAL_FAILURE(allow_once());
  std::optional<QImage> shot;
  ASSERT_TRUE(wait_until([&] {
    shot = clipboard_image();
    return shot && shot->size() == QSize(kW, kH);
  })) << log_text();
  EXPECT_EQ(mismatches(*shot, 0, 0), 0) << "the shot shows the screen without the question";
  EXPECT_TRUE(allowed().empty());

  ASSERT_NO_FATAL_FAILURE(clear_clipboard());
  ASSERT_NO_FATAL_FAILURE(xdg_open("glimara://capture-fullscreen?action=copy"));
  // Asked again: "Allow once" was for that link alone.
  ASSERT_NO_FATAL_FAILURE(allow_always());
  ASSERT_TRUE(wait_until([&] {
    const auto img = clipboard_image();
    return img && img->size() == QSize(kW, kH);
  })) << log_text();
  ASSERT_TRUE(wait_until([&] { return allowed() == std::vector<std::string>{"capture-fullscreen:copy"}; }))
      << test_support::read_file(settings_path());

  // Allowed always: the same kind runs at once.
  ASSERT_NO_FATAL_FAILURE(clear_clipboard());
  const size_t asked = count("url scheme: asking before");
  ASSERT_NO_FATAL_FAILURE(xdg_open("glimara://capture-fullscreen?action=copy"));
  ASSERT_TRUE(wait_until([&] {
    const auto img = clipboard_image();
    return img && img->size() == QSize(kW, kH);
  })) << log_text();
  EXPECT_EQ(count("url scheme: asking before"), asked);
  EXPECT_FALSE(question().has_value());

  // Saving is another kind: it asks, and a refusal writes nothing.
  ASSERT_NO_FATAL_FAILURE(xdg_open("glimara://capture-fullscreen?action=save"));
  ASSERT_NO_FATAL_FAILURE(answer("Escape"));
  ASSERT_TRUE(wait_until([&] { return count("url scheme: not allowed capture-fullscreen:save") == 1; }));
  EXPECT_TRUE(written().empty());
}

// The application's own routes never ask: a second start with links on its
// command line, and the desktop entry's action (its Exec run as the
// desktop runs it).
TEST_F(LinksFromOutside, TheApplicationsOwnRoutesNeverAsk) {
  ASSERT_NO_FATAL_FAILURE(second_start("glimara://capture-fullscreen?action=copy"));
  ASSERT_TRUE(wait_until([&] {
    const auto img = clipboard_image();
    return img && img->size() == QSize(kW, kH);
  })) << log_text();

  const std::string entry =
      test_support::read_file(dir_.path() / "data" / "applications" / "glimara.desktop");
  const size_t section = entry.find("[Desktop Action show-record-bar]");
  ASSERT_NE(section, std::string::npos) << entry;
  const size_t exec = entry.find("\nExec=", section);
  ASSERT_NE(exec, std::string::npos) << entry;
  const std::string line = entry.substr(exec + 6, entry.find('\n', exec + 6) - exec - 6);
  std::vector<std::string> args;
  std::istringstream words(line);
  for (std::string w; words >> w;) args.push_back(w);
  ASSERT_EQ(args.size(), 2u) << line;
  EXPECT_EQ(args[1], "glimara://record-screen") << "the action is no outside link";
  auto [code, out] = test_support::run_tool(args, dir_.path() / "action.txt");
  ASSERT_EQ(code, 0) << out;
  ASSERT_TRUE(wait_until([&] {
    return count("url scheme: RecordScreen { region: None, display: None }") == 1;
  })) << log_text();
  // And a take by the app's own route starts without a question.
  ASSERT_NO_FATAL_FAILURE(second_start("glimara://record-fullscreen?display=1"));
  ASSERT_TRUE(wait_until([&] { return count("url scheme: RecordFullscreen { display: Some(1) }") == 1; }))
      << log_text();
  EXPECT_EQ(count("url scheme: asking before"), 0u) << log_text();
  EXPECT_FALSE(question().has_value());
}

// A link that starts the application (none runs yet) keeps its mark: the
// desktop runs the handler's Exec, the front becomes the application, and
// the link still asks.
TEST_F(LinksFromOutside, ALinkThatStartsTheApplicationAsksToo) {
  app_.reset();
  const std::string entry =
      test_support::read_file(dir_.path() / "data" / "applications" / "glimara.desktop");
  const size_t exec = entry.find("\nExec=");
  ASSERT_NE(exec, std::string::npos) << entry;
  std::vector<std::string> args;
  std::istringstream words(entry.substr(exec + 6, entry.find('\n', exec + 6) - exec - 6));
  for (std::string w; words >> w;) args.push_back(w == "%u" ? "glimara://capture-fullscreen?action=copy" : w);
  ASSERT_EQ(args.size(), 3u) << entry;
  const size_t launched = count("---- app launched ----");
  app_.emplace(args, dir_.path() / "cold.txt");
  ASSERT_TRUE(wait_until([&] { return count("---- app launched ----") > launched; }))
      << test_support::read_file(dir_.path() / "cold.txt");
  ASSERT_NO_FATAL_FAILURE(answer("Escape"));
  ASSERT_TRUE(wait_until([&] { return count("url scheme: not allowed capture-fullscreen:copy") == 1; }))
      << log_text();
  EXPECT_TRUE(clipboard_untouched());
}

// Malformed links and links that name what is not there say why, in the
// user's words, through whichever route they came.
TEST_F(LinksFromOutside, RefusedLinksSayWhy) {
  const std::string none = (files() / "none.png").string();
  struct Row {
    std::string url;
    std::string told;
  };
  const std::vector<Row> rows = {
      {"glimara://format-disk?path=/", "Glimara has no command “format-disk”, so the link was not opened."},
      {"glimara://pin?filepath=files/picture.png",
       "This link names a file without its full path, so it was not opened."},
      {"file:///tmp/a%00.png",
       "This link names a file with characters no file name may hold, so it was not opened."},
      {"glimara://open-annotate?filepath=" + none, "There is no file at this path:"},
      {"glimara://capture-fullscreen?display=7", "There is no screen 7, so the link did nothing."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.url);
    ASSERT_NO_FATAL_FAILURE(second_start(row.url));
    ASSERT_TRUE(wait_until([&] { return count("url scheme: told \"" + row.told + "\"") == 1; }))
        << log_text();
  }
  // A capture of an area on no screen, once allowed, says so instead of failing.
  ASSERT_NO_FATAL_FAILURE(xdg_open("glimara://capture-area?x=-5000&y=0&width=100&height=100&action=save"));
  ASSERT_NO_FATAL_FAILURE(allow_once());
  ASSERT_TRUE(wait_until([&] {
    return count(
               "url scheme: told \"The area this link names lies outside every screen, so nothing was "
               "captured.\"") == 1;
  })) << log_text();
  EXPECT_TRUE(written().empty());
}

}  // namespace
