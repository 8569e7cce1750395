// A screenshot history with one entry on a folder that stops answering (a
// share whose server went away) beside shots on the local disk: the history
// keeps that entry and drops only what is gone, History opens from its link
// with the local rows and their thumbnails at once, the silent row says so,
// the UI thread never stops, and the row fills in once the folder answers.
#include <gtest/gtest.h>

#include <QtGui/QImage>
#include <QtWidgets/QApplication>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/history/library.hpp"
#include "support/hanging_folder.hpp"
#include "support/real_wiring.hpp"
#include "support/sandbox.hpp"
#include "support/ui_watchdog.hpp"
#include "ui/background.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/windows/flows/url_commands.hpp"
#include "ui/windows/shot_area_picker/picker_x11_fixture.hpp"
#include "ui/windows/shot_history/history_widgets.hpp"
#include "ui/windows/shot_history/shot_history.hpp"

namespace {

using orvel_ui::WindowSlot;

namespace fs = std::filesystem;
namespace s = orvel_app::settings;
using orvel_app::history::ScreenshotLibrary;
using orvel_app::history::ShotEntry;
using namespace orvel_ui::windows;

const QColor kLocal(200, 100, 50);
const QColor kShared(30, 160, 220);

class HistorySilentFolderX11 : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    picker_test::start_environment();
    picker_test::hide_pattern();
  }

  void SetUp() override {
    if (const std::string why = test_support::hanging_folder_unavailable(); !why.empty()) {
      std::printf("skipped: %s\n", why.c_str());
      GTEST_SKIP() << why;
    }
    ::setenv("HOME", home_.path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home_.path() / ".config").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (home_.path() / ".state").c_str(), 1);
    orvel_ui::i18n::apply(std::string("en-US"));
    share_.emplace(home_.path() / "backing", home_.path() / "share", home_.path() / "control");
    ASSERT_TRUE(share_->mounted());
    s::Settings st;
    st.general.locale = "en-US";
    st.screenshot.save_dir = folder_.path().string();
    st.screenshot.takeover_prompted = true;
    st.screenshot.overlay_auto_close_secs = 0;
    app_ = std::make_unique<orvel_ui::AppState>(std::move(st), nullptr);
    orvel_ui::state::set_app_state(app_.get());
  }
  void TearDown() override {
    for (QWidget* w : QApplication::topLevelWidgets()) w->close();
    // Whatever still waits on the share goes on.
    if (share_) share_->answer();
    orvel_ui::work_pool().waitForDone(30000);
    QApplication::processEvents();
    orvel_ui::state::set_app_state(nullptr);
    app_.reset();
    share_.reset();
  }

  static fs::path picture(const fs::path& p, int w, int h, const QColor& c) {
    QImage img(w, h, QImage::Format_ARGB32);
    img.fill(c);
    EXPECT_TRUE(img.save(QString::fromStdString(p.string()), "PNG")) << p;
    return p;
  }

  // Newest first: a local shot, the shot on the share (a deep path), then
  // three local shots; `gone` adds a local entry whose file was deleted.
  std::vector<fs::path> make_history(bool gone) {
    const fs::path deep = home_.path() / "share" / "Users" / "someone" / "Pictures" / "Shared shots";
    fs::create_directories(deep);
    std::vector<fs::path> paths = {picture(folder_.path() / "local-0.png", 40, 20, kLocal),
                                   picture(deep / "shared.png", 64, 32, kShared)};
    for (int i = 1; i <= 3; ++i)
      paths.push_back(picture(folder_.path() / ("local-" + std::to_string(i) + ".png"), 40 + i, 20, kLocal));
    const uint64_t now = static_cast<uint64_t>(std::time(nullptr));
    auto lib = ScreenshotLibrary::read(folder_.path(), 30);
    std::vector<fs::path> all = paths;
    if (gone) all.push_back(picture(folder_.path() / "gone.png", 10, 10, kLocal));
    for (size_t i = all.size(); i-- > 0;) {
      ShotEntry e;
      e.path = all[i];
      e.created_unix = now - i * 60;
      e.width = 40;
      e.height = 20;
      EXPECT_TRUE(lib.record(e));
    }
    if (gone) fs::remove(all.back());
    return paths;
  }

  ShotHistoryView* open_history() {
    orvel_ui::windows::url_commands::handle(*app_, "glimara://open-history");
    ShotHistoryView* h = nullptr;
    EXPECT_TRUE(picker_test::wait_for(
        [&] {
          h = orvel_ui::view_in<ShotHistoryView>(app_->registry.registered(WindowSlot::ShotHistory));
          return h != nullptr && h->window()->isVisible() && !h->loading();
        },
        std::chrono::seconds(60)));
    return h;
  }

  static HistoryRowWidget* widget_of(ShotHistoryView* h, const fs::path& p) {
    // A row widget has no meta-object of its own: findChildren<HistoryRowWidget*>
    // would hand every widget over as one.
    for (QWidget* c : h->findChildren<QWidget*>())
      if (auto* w = dynamic_cast<HistoryRowWidget*>(c); w && w->row().path == p) return w;
    return nullptr;
  }
  // What the screen shows in the middle of the row's thumbnail box.
  static QColor thumbnail_colour(HistoryRowWidget* w) {
    const auto r = w->control_rect(QStringLiteral("thumb-") + w->row().key);
    if (!r) return {};
    return picker_test::screen_colour(w->mapToGlobal(r->center()));
  }

  test_support::EnvGuard env_{"HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME"};
  test_support::TempDir home_{"history-silent-home"};
  test_support::TempDir folder_{"history-silent-shots"};
  test_support::RealWiring wiring_;
  std::optional<test_support::HangingFolder> share_;
  std::unique_ptr<orvel_ui::AppState> app_;
};

// Read on a thread of the test's: a read held by the share fails the test
// instead of holding it.
template <class F>
auto within_a_minute(F f) -> std::optional<decltype(f())> {
  auto done = std::make_shared<std::promise<decltype(f())>>();
  auto answer = done->get_future();
  std::thread([done, f] { done->set_value(f()); }).detach();
  if (answer.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return std::nullopt;
  return answer.get();
}

TEST_F(HistorySilentFolderX11, TheHistoryKeepsAnEntryThatDoesNotAnswerAndDropsOnlyWhatIsGone) {
  const auto paths = make_history(true);
  share_->hang();
  // Listed (and pruned) while the share hangs: the deleted local file goes,
  // the silent one stays, in the file too, and the read comes back.
  const auto listed = within_a_minute([&] { return ScreenshotLibrary::read(folder_.path(), 30).list(); });
  ASSERT_TRUE(listed.has_value()) << "the list waited on the silent folder";
  std::vector<fs::path> got;
  for (const ShotEntry& e : *listed) got.push_back(e.path);
  EXPECT_EQ(got, paths);
  const auto stored = ScreenshotLibrary::read(folder_.path(), 30).entries();
  EXPECT_EQ(stored.size(), paths.size()) << "the index dropped what it could not see";

  // Rows of the page: the silent one says so, the others read their headers.
  const auto rows = within_a_minute([&] { return history_rows_without_thumbnails(*listed, 1000); });
  ASSERT_TRUE(rows.has_value()) << "the rows waited on the silent folder";
  ASSERT_EQ(rows->size(), paths.size());
  for (size_t i = 0; i < rows->size(); ++i) {
    SCOPED_TRACE(paths[i].string());
    const HistoryRow& r = (*rows)[i];
    EXPECT_EQ(r.not_answering, i == 1);
    EXPECT_EQ(r.thumbnail_pending, i != 1);
    if (i == 1)
      EXPECT_EQ(r.subtitle.toStdString(), orvel_ui::i18n::t("shot-history-not-answering").toStdString());
    else
      EXPECT_TRUE(r.subtitle.startsWith(QStringLiteral("%1×20").arg(40 + (i == 0 ? 0 : i - 1))))
          << r.subtitle.toStdString();
  }
  // The newest local shot is the one presented again, not the silent one.
  const auto latest =
      within_a_minute([&] { return ScreenshotLibrary::read(folder_.path(), 30).restore_latest(); });
  ASSERT_TRUE(latest.has_value());
  ASSERT_TRUE(latest->has_value());
  EXPECT_EQ((*latest)->path, paths[0]);
}

TEST_F(HistorySilentFolderX11, HistoryShowsTheLocalRowsAtOnceAndFillsTheSilentRowWhenItsFolderAnswers) {
  const auto paths = make_history(false);
  // Opened once while everything answers: the share's row as any other
  // (and the window's first showing is not counted against the program).
  ShotHistoryView* h = open_history();
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(picker_test::wait_for([&] {
    auto* w = widget_of(h, paths[1]);
    return w && !w->row().thumbnail_pending && picker_test::colours_near(thumbnail_colour(w), kShared);
  })) << "the share's row never showed its thumbnail";
  h->window()->close();
  ASSERT_TRUE(
      picker_test::wait_for([&] { return app_->registry.registered(WindowSlot::ShotHistory) == nullptr; },
                            std::chrono::seconds(20)));

  share_->hang();
  test_support::UiWatchdog watchdog;
  h = open_history();
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(h->rows().size(), paths.size());
  // The local rows with their thumbnails, on the screen.
  for (size_t i : {0u, 2u, 3u, 4u}) {
    SCOPED_TRACE(paths[i].string());
    EXPECT_TRUE(picker_test::wait_for(
        [&] {
          auto* w = widget_of(h, paths[i]);
          return w && w->isVisible() && !w->row().thumbnail_pending && !w->row().thumbnail.isNull() &&
                 picker_test::colours_near(thumbnail_colour(w), kLocal);
        },
        std::chrono::seconds(30)));
  }
  // The silent row: there, in its place, a placeholder and the words.
  HistoryRowWidget* silent = widget_of(h, paths[1]);
  ASSERT_NE(silent, nullptr);
  EXPECT_TRUE(silent->row().not_answering);
  EXPECT_EQ(silent->row().subtitle, orvel_ui::i18n::t("shot-history-not-answering"));
  HistoryRowWidget* above = widget_of(h, paths[0]);
  HistoryRowWidget* below = widget_of(h, paths[2]);
  ASSERT_TRUE(above && below);
  EXPECT_EQ(silent->height(), above->height());
  EXPECT_GT(silent->y(), above->y());
  EXPECT_LT(silent->y(), below->y());
  EXPECT_FALSE(picker_test::colours_near(thumbnail_colour(silent), kShared));
  EXPECT_GE(share_->held(), 1) << "the share was never asked";

  // It answers: the row fills in with its size and thumbnail.
  share_->answer();
  EXPECT_TRUE(picker_test::wait_for(
      [&] {
        auto* w = widget_of(h, paths[1]);
        return w && !w->row().not_answering && w->row().subtitle.startsWith(QStringLiteral("64×32")) &&
               picker_test::colours_near(thumbnail_colour(w), kShared);
      },
      std::chrono::seconds(60)))
      << "the silent row never filled in";
}

// History closed while its entry hangs: the calls still out on the share
// end after the window is gone, and nothing of theirs reaches it; the next
// History shows the entry whole.
TEST_F(HistorySilentFolderX11, ClosingHistoryWhileAnEntryHangsLeavesNothingBehind) {
  const auto paths = make_history(false);
  share_->hang();
  {
    test_support::UiWatchdog watchdog;
    ShotHistoryView* h = open_history();
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(picker_test::wait_for([&] {
      auto* w = widget_of(h, paths[1]);
      return w && w->row().not_answering;
    }));
    ASSERT_TRUE(picker_test::wait_for([&] { return share_->held() >= 1; })) << "the share was never asked";
    h->window()->close();
    ASSERT_TRUE(
        picker_test::wait_for([&] { return app_->registry.registered(WindowSlot::ShotHistory) == nullptr; },
                              std::chrono::seconds(20)));
    // The held calls end now, with no window to hear of them.
    share_->answer();
    ASSERT_TRUE(picker_test::wait_for([&] { return share_->held() == 0; }, std::chrono::seconds(60)));
  }
  ShotHistoryView* h = open_history();
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(picker_test::wait_for(
      [&] {
        auto* w = widget_of(h, paths[1]);
        return w && !w->row().not_answering && !w->row().thumbnail_pending &&
               picker_test::colours_near(thumbnail_colour(w), kShared);
      },
      std::chrono::seconds(60)))
      << "the entry never showed whole once its folder answered";
}

// A shot on the share whose head answers (its size is read) and whose rest
// hangs: the row shows its size first, says it is not answering once its
// thumbnail stops in the middle of the file, and fills in when the share
// answers; the local rows show meanwhile. Closed before the share answers,
// History hears nothing more of the held thumbnail, and the next History
// shows the row whole.
TEST_F(HistorySilentFolderX11, ARowWhoseFileHangsInItsMiddleSaysSoAndFillsInWhenItAnswers) {
  const auto paths = make_history(false);
  // The shared shot made large: its thumbnail reads past the first
  // mebibyte, which its header never needs.
  QImage big(1600, 1600, QImage::Format_RGB32);
  big.fill(kShared);
  uint32_t seed = 7;
  for (int y = 1200; y < 1600; ++y)
    for (int x = 0; x < 1600; ++x) {
      seed = seed * 1664525u + 1013904223u;
      big.setPixel(x, y, 0xff000000u | (seed >> 8));
    }
  ASSERT_TRUE(big.save(QString::fromStdString(paths[1].string()), "PNG"));
  ASSERT_GT(fs::file_size(paths[1]), uint64_t{3} << 19);
  const QString not_answering = orvel_ui::i18n::t("shot-history-not-answering");
  const auto whole = [&](ShotHistoryView* h) {
    auto* w = widget_of(h, paths[1]);
    return w && !w->row().not_answering && !w->row().thumbnail_pending &&
           w->row().subtitle.startsWith(QStringLiteral("1600×1600 · ")) &&
           picker_test::colours_near(thumbnail_colour(w), kShared);
  };
  for (const bool closed_first : {false, true}) {
    SCOPED_TRACE(closed_first ? "History closed before the share answers" : "History open");
    share_->hang_past(1 << 20);
    test_support::UiWatchdog watchdog;
    ShotHistoryView* h = open_history();
    ASSERT_NE(h, nullptr);
    for (size_t i : {0u, 2u, 3u, 4u}) {
      SCOPED_TRACE(paths[i].string());
      EXPECT_TRUE(picker_test::wait_for(
          [&] {
            auto* w = widget_of(h, paths[i]);
            return w && !w->row().thumbnail_pending && picker_test::colours_near(thumbnail_colour(w), kLocal);
          },
          std::chrono::seconds(30)));
    }
    ASSERT_TRUE(picker_test::wait_for(
        [&] {
          auto* w = widget_of(h, paths[1]);
          return w && w->row().not_answering && w->row().subtitle == not_answering;
        },
        std::chrono::seconds(30)))
        << "the row never said its file is not answering";
    HistoryRowWidget* silent = widget_of(h, paths[1]);
    EXPECT_TRUE(silent->row().thumbnail_pending);
    EXPECT_FALSE(picker_test::colours_near(thumbnail_colour(silent), kShared));
    EXPECT_GE(share_->held(), 1) << "the share was never asked";

    if (closed_first) {
      h->window()->close();
      ASSERT_TRUE(
          picker_test::wait_for([&] { return app_->registry.registered(WindowSlot::ShotHistory) == nullptr; },
                                std::chrono::seconds(20)));
      // The held thumbnail ends now, with no window to hear of it.
      share_->answer();
      ASSERT_TRUE(picker_test::wait_for([&] { return share_->held() == 0; }, std::chrono::seconds(60)));
      h = open_history();
      ASSERT_NE(h, nullptr);
    } else {
      share_->answer();
    }
    EXPECT_TRUE(picker_test::wait_for([&] { return whole(h); }, std::chrono::seconds(60)))
        << "the row never filled in";
    h->window()->close();
    ASSERT_TRUE(
        picker_test::wait_for([&] { return app_->registry.registered(WindowSlot::ShotHistory) == nullptr; },
                              std::chrono::seconds(20)));
  }
}

}  // namespace
