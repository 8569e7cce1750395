// The record bar's view on the offscreen platform: its size rule, the
// elements of each phase, the meter, the placement bookkeeping, the
// controls acting on the recording controller, and gallery pictures of every
// phase in both languages.
#include <gtest/gtest.h>

#include <QtGui/QFontMetricsF>
#include <QtWidgets/QLabel>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "support/gallery.hpp"
#include "support/take_walk.hpp"
#include "ui/theme/palette.hpp"
#include "ui/widgets/icon.hpp"
#include "ui/windows/capture_control_bar/bar_support.hpp"
#include "ui/windows/capture_control_bar/capture_control_bar.hpp"
#include "ui/windows/record_bar/record_bar.hpp"

namespace {

using namespace bar_test;
namespace rb = orvel_ui::windows::record_bar;
namespace i18n = orvel_ui::i18n;
using orvel_app::settings::RecordBarStyle;
using orvel_app::settings::ThemeMode;
using orvel_ui::RecordingPhase;

class RecordBar : public ::testing::Test {
 protected:
  void SetUp() override { i18n::apply(std::string("en-US")); }
  void TearDown() override {
    settle();
    i18n::apply(std::string("en-US"));
    orvel_ui::state::set_app_state(nullptr);
  }
  std::unique_ptr<orvel_ui::AppState> make(bool labeled, ThemeMode theme = ThemeMode::Dark) {
    auto s = home.settings();
    s.general.theme = theme;
    s.general.locale = i18n::current_locale().to_string();
    s.recording.bar_style = labeled ? RecordBarStyle::Labeled : RecordBarStyle::Compact;
    return home.state(std::move(s));
  }
  static bool visible(const rb::RecordBarView& bar, const char* id) {
    QWidget* w = orvel_ui::find_element(&bar, QString::fromLatin1(id));
    return w && w->isVisibleTo(const_cast<rb::RecordBarView*>(&bar));
  }
  static QString text(const rb::RecordBarView& bar, const char* id) {
    auto* l = qobject_cast<QLabel*>(orvel_ui::find_element(&bar, QString::fromLatin1(id)));
    return l ? l->text() : QString();
  }
  static orvel_ui::theme::ThemePalette pal() { return orvel_ui::theme::palette_for(ThemeMode::Dark); }
  Home home;
};

TEST_F(RecordBar, ContentSizeFollowsTimerStyleAndWarningRow) {
  struct Case {
    const char* timer;
    bool warning;
    bool labeled;
    double width, height;
    QSize rounded;
  } cases[] = {
      {"00:00", false, false, 469.8, 56, {470, 56}},    {"00:00", false, true, 401.8, 72, {402, 72}},
      {"00:00", true, false, 469.8, 82, {470, 82}},     {"00:00", true, true, 401.8, 98, {402, 98}},
      {"1:00:00", false, false, 479.3, 56, {480, 56}},  {"1:00:00", false, true, 401.8, 72, {402, 72}},
      {"00:00:00", false, false, 489.8, 56, {490, 56}}, {"1:23:45", true, false, 479.3, 82, {480, 82}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.timer) + (c.labeled ? " labeled" : " compact") + (c.warning ? " warn" : ""));
    QSizeF s = rb::record_bar_content_size(QString::fromLatin1(c.timer), c.warning, c.labeled);
    EXPECT_NEAR(s.width(), c.width, 0.01);
    EXPECT_EQ(s.height(), c.height);
    EXPECT_EQ(rb::bar_size(QString::fromLatin1(c.timer), c.warning, c.labeled), c.rounded);
  }
  // The window opens at the size of an hour-long timer, at the bottom centre.
  for (bool labeled : {false, true}) {
    auto o = rb::RecordBarView::window_options(labeled);
    ASSERT_TRUE(o.bounds);
    EXPECT_EQ(o.bounds->size(), labeled ? QSize(402, 72) : QSize(490, 56));
    EXPECT_EQ(o.min_size, o.bounds->size());
    EXPECT_FALSE(o.title_bar);
  }
  // Wider characters of the "preparing" text count as whole units.
  EXPECT_FLOAT_EQ(rb::text_units(QStringLiteral("ab…")), 2.4f);
}

TEST_F(RecordBar, FrameRateTextAndMeterFraction) {
  EXPECT_EQ(rb::fps_text(60.0f), QStringLiteral("60 fps"));
  EXPECT_EQ(rb::fps_text(29.5f), QStringLiteral("29.5 fps"));
  EXPECT_EQ(rb::fps_text(0.0f), QStringLiteral("0 fps"));
  // A measured rate shows one decimal at most.
  EXPECT_EQ(rb::fps_text(19.918848f), QStringLiteral("19.9 fps"));
  EXPECT_EQ(rb::fps_text(29.96f), QStringLiteral("30 fps"));
  EXPECT_EQ(rb::fps_text(0.04f), QStringLiteral("0 fps"));
  struct Case {
    uint64_t minutes, elapsed_ms;
    double fraction;
  } cases[] = {{0, 600'000, 0.15}, {10, 360'000, 0.6}, {10, 540'000, 0.9},
               {10, 600'000, 1.0}, {10, 900'000, 1.0}, {10, 0, 0.02}};
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(rb::meter_fraction(c.minutes, c.elapsed_ms), c.fraction);
}

TEST_F(RecordBar, ElementsOfEachPhase) {
  // Checked right after each notification: the bar's tick re-reads the
  // disk space while a take runs and may clear the made-up warning.
  auto st = make(false);
  st->warnings.disk = orvel_ui::DiskWarning{"2.1 GB", 4, false};
  test_support::walk_take(st->take, RecordingPhase::Countdown);
  rb::RecordBarView bar(st.get());
  settle();
  // Countdown: the number, the cancel button alone, no warning row even with a warning.
  EXPECT_EQ(text(bar, "countdown-text"), QStringLiteral("3"));
  EXPECT_TRUE(visible(bar, "bar-cancel-start"));
  EXPECT_FALSE(visible(bar, "bar-pause"));
  EXPECT_FALSE(visible(bar, "disk-warn"));
  EXPECT_EQ(bar.content_size().height(), 56);
  EXPECT_FALSE(bar.meter_shown());
  // The count has run out: the start is on its way.
  while (!st->take.count_down_step(orvel_ui::Take::Clock::now())) {
  }
  st->notify(orvel_ui::kAllStateChanges);
  EXPECT_EQ(text(bar, "countdown-text"), QStringLiteral("…"));

  // Starting: "Preparing…" and the warning row.
  test_support::walk_take(st->take, RecordingPhase::Starting);
  st->notify(orvel_ui::kAllStateChanges);
  EXPECT_EQ(text(bar, "preparing-text"), i18n::t("record-preparing"));
  EXPECT_TRUE(visible(bar, "bar-cancel-start"));
  EXPECT_TRUE(visible(bar, "disk-warn"));
  // 82 for one line of warning; a warning that wraps makes the bar taller.
  EXPECT_GE(bar.content_size().height(), 82);
  EXPECT_EQ(rb::record_bar_content_size(QStringLiteral("00:00"), true, false).height(), 82);

  // Recording: timer, size, frame rate, the four controls and the meter.
  test_support::walk_take(st->take, RecordingPhase::Recording, std::chrono::milliseconds(61'000));
  st->take.count(0, 5'000'000, 35.9f);
  st->notify(orvel_ui::kAllStateChanges);
  EXPECT_EQ(text(bar, "timer-text"), QStringLiteral("01:01"));
  EXPECT_EQ(text(bar, "size-text"), QString::fromStdString(orvel_ui::state::format_bytes(5'000'000)));
  EXPECT_EQ(text(bar, "fps-text"), QStringLiteral("35.9 fps"));
  EXPECT_EQ(bar.fps_colour(), orvel_ui::theme::to_qcolor(pal().warning));
  for (const char* id : {"bar-pause", "bar-stop", "bar-rerecord", "bar-discard-project", "disk-warn"}) {
    EXPECT_TRUE(visible(bar, id)) << id;
  }
  EXPECT_FALSE(visible(bar, "bar-cancel-start"));
  EXPECT_EQ(bar.dot_colour(), orvel_ui::theme::to_qcolor(pal().danger));
  EXPECT_TRUE(bar.meter_shown());
  EXPECT_TRUE(bar.element_rect(u"record-bar-meter"));
  st->take.count(0, 5'000'000, 36.0f);
  st->notify(orvel_ui::kAllStateChanges);
  EXPECT_EQ(bar.fps_colour(), orvel_ui::theme::to_qcolor(pal().text_secondary));

  // Paused: grey dot, the meter stays.
  test_support::walk_take(st->take, RecordingPhase::Paused);
  st->notify(orvel_ui::kAllStateChanges);
  EXPECT_EQ(bar.dot_colour(), orvel_ui::theme::to_qcolor(pal().text_tertiary));
  EXPECT_TRUE(bar.meter_shown());

  // Saving: "Saving…" and nothing left to press, no warning row, no meter.
  test_support::walk_take(st->take, RecordingPhase::Saving);
  st->notify(orvel_ui::kAllStateChanges);
  EXPECT_TRUE(visible(bar, "saving-text"));
  EXPECT_EQ(text(bar, "saving-text"), i18n::t("record-saving"));
  for (const char* id : {"bar-left", "bar-pause", "bar-stop", "bar-rerecord", "bar-discard-project",
                         "bar-cancel-start", "disk-warn"}) {
    EXPECT_FALSE(visible(bar, id)) << id;
  }
  EXPECT_FALSE(bar.meter_shown());
  EXPECT_TRUE(text(bar, "timer-text").isEmpty());
}

// The bar's own tick keeps the timer going, a second at a time, and the bar
// grows the moment the timer gains its hours.
TEST_F(RecordBar, TickedTimerTurnsEachSecondAndGrowsTheBarAtTheHour) {
  auto st = make(false);
  // Walked there paused, then resumed: the clock runs on from 59:58.
  test_support::walk_take(st->take, RecordingPhase::Paused, std::chrono::milliseconds(3'598'000));
  test_support::walk_take(st->take, RecordingPhase::Recording);
  rb::RecordBarView bar(st.get());
  settle();
  std::vector<QString> seen{text(bar, "timer-text")};
  std::vector<qreal> widths{bar.content_size().width()};
  ASSERT_TRUE(wait_for([&] {
    bar.tick();
    if (text(bar, "timer-text") != seen.back()) {
      seen.push_back(text(bar, "timer-text"));
      widths.push_back(bar.content_size().width());
    }
    return seen.back() == QStringLiteral("1:00:00");
  }));
  // However late the first round came on a loaded machine, the last two
  // seconds are shown in turn.
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen[seen.size() - 2], QStringLiteral("59:59"));
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(widths[i], rb::record_bar_content_size(seen[i], false, false).width()) << seen[i].toStdString();
  }
  EXPECT_GT(widths.back(), widths.front());
}

// The save says so in the bar's language, and the text fits the bar.
TEST_F(RecordBar, SavingIsSaidInBothLanguages) {
  const struct {
    const char* locale;
    const char* text;
  } cases[] = {{"en-US", "Saving…"}, {"zh-CN", "正在保存…"}};
  for (const auto& c : cases) {
    i18n::apply(std::string(c.locale));
    for (bool labeled : {false, true}) {
      auto st = make(labeled);
      test_support::walk_take(st->take, RecordingPhase::Saving);
      rb::RecordBarView bar(st.get());
      settle();
      EXPECT_EQ(text(bar, "saving-text"), QString::fromUtf8(c.text)) << c.locale;
      const auto shown = bar.element_rect(u"saving-text");
      ASSERT_TRUE(shown) << c.locale;
      EXPECT_LE(shown->right(), bar.width()) << c.locale << " labeled=" << labeled;
      auto* label = qobject_cast<QLabel*>(orvel_ui::find_element(&bar, u"saving-text"));
      ASSERT_NE(label, nullptr);
      EXPECT_GE(label->width(),
                int(std::floor(QFontMetricsF(label->font()).horizontalAdvance(label->text()))))
          << c.locale << ": the text is cut";
      orvel_ui::state::set_app_state(nullptr);
    }
  }
}

// The warning row follows the disk on the bar's own tick, in every phase of
// the take, and a lost sound server is said there before the disk.
TEST_F(RecordBar, WarningRowFollowsTheDiskAndTheSoundServer) {
  auto st = make(false);
  const auto free = orvel_capture::free_disk_space(st->recordings_folder());
  ASSERT_TRUE(free);
  auto now = orvel_ui::state::disk_warning_for(*free, orvel_ui::state::take_bit_rate(false, false));
  // A take under way is counted in minutes left, never refused.
  if (now) now->need.clear();
  // A figure from a moment the disk was full, since freed.
  const orvel_ui::DiskWarning stale{"0 B", 0, true};
  ASSERT_NE(now, std::optional(stale));
  test_support::walk_take(st->take, RecordingPhase::Starting);
  st->warnings.disk = stale;
  rb::RecordBarView bar(st.get());
  settle();
  for (int i = 0; i < 20; ++i) bar.tick();
  EXPECT_EQ(st->warnings.disk, now) << "the warning kept the figure of a disk since freed";

  test_support::walk_take(st->take, RecordingPhase::Recording);
  st->take.warn(i18n::t("record-audio-lost").toStdString());
  st->warnings.disk = stale;
  st->notify(orvel_ui::kAllStateChanges);
  EXPECT_TRUE(visible(bar, "disk-warn"));
  EXPECT_EQ(rb::warning_text(*st), i18n::t("record-audio-lost"));
  st->take.warn(std::nullopt);
  st->notify(orvel_ui::kAllStateChanges);
  EXPECT_EQ(rb::warning_text(*st), QString::fromStdString(stale.message()));
}

TEST_F(RecordBar, PlacementRunsOnlyWhenTheSizeChanges) {
  auto st = make(false);
  test_support::walk_take(st->take, RecordingPhase::Recording);
  rb::RecordBarView bar(st.get());
  settle();
  ASSERT_TRUE(bar.placed_size());
  EXPECT_EQ(*bar.placed_size(), QSize(470, 56));
  EXPECT_EQ(bar.size(), QSize(470, 56));
  const uint64_t placed = bar.placements();
  for (int i = 0; i < 5; ++i) st->notify(orvel_ui::kAllStateChanges);
  settle();
  EXPECT_EQ(bar.placements(), placed);
  // An hour in, the timer gains its hours field and the bar widens once.
  test_support::walk_take(st->take, RecordingPhase::Idle);
  test_support::walk_take(st->take, RecordingPhase::Recording, std::chrono::hours(1));
  st->notify(orvel_ui::kAllStateChanges);
  settle();
  EXPECT_EQ(*bar.placed_size(), QSize(479, 56));
  EXPECT_EQ(bar.placements(), placed + 1);
  // The labeled bar keeps its width at an hour.
  st->set_bar_style(true);
  st->notify(orvel_ui::kAllStateChanges);
  EXPECT_EQ(*bar.placed_size(), QSize(402, 72));
}

// Both bars, left by a window manager at a size other than their content's
// (the view fills its window at that size): the next render places the
// window again at the content size, and the bar stops once it has it.
TEST_F(RecordBar, BothBarsPlaceAgainAWindowLeftAtAnotherSize) {
  struct Bar {
    std::unique_ptr<QWidget> view;
    std::function<uint64_t()> placements;
    std::function<std::optional<QSize>()> placed;
  };
  struct Case {
    const char* name;
    std::function<Bar(orvel_ui::AppState&)> open;
  };
  const Case cases[] = {
      {"record bar",
       [](orvel_ui::AppState& st) {
         test_support::walk_take(st.take, RecordingPhase::Recording);
         auto v = std::make_unique<rb::RecordBarView>(&st);
         auto* p = v.get();
         return Bar{std::move(v), [p] { return p->placements(); }, [p] { return p->placed_size(); }};
       }},
      {"capture control bar",
       [](orvel_ui::AppState& st) {
         auto v = std::make_unique<ccb::CaptureControlBarView>(&st);
         auto* p = v.get();
         return Bar{std::move(v), [p] { return p->placements(); }, [p] { return p->placed_size(); }};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto st = make(false);
    Bar bar = c.open(*st);
    bar.view->show();
    settle();
    ASSERT_TRUE(bar.placed());
    const QSize wanted = *bar.placed();
    ASSERT_EQ(bar.view->size(), wanted);
    const uint64_t placed = bar.placements();
    bar.view->resize(wanted + QSize(40, 12));
    st->notify(orvel_ui::kAllStateChanges);
    settle();
    EXPECT_EQ(bar.view->size(), wanted);
    EXPECT_EQ(bar.placements(), placed + 1);
    // Settled again: later renders leave it alone.
    for (int i = 0; i < 5; ++i) st->notify(orvel_ui::kAllStateChanges);
    settle();
    EXPECT_EQ(bar.placements(), placed + 1);
    bar.view.reset();
    settle();
  }
}

TEST_F(RecordBar, ControlsDriveTheRecordingController) {
  auto st = make(false);
  test_support::walk_take(st->take, RecordingPhase::Countdown);
  rb::RecordBarView bar(st.get());
  settle();
  click(orvel_ui::find_element(&bar, u"bar-cancel-start"));
  EXPECT_EQ(st->take.phase(), RecordingPhase::Idle);
  test_support::walk_take(st->take, RecordingPhase::Countdown);
  st->notify(orvel_ui::kAllStateChanges);
  click(orvel_ui::find_element(&bar, u"bar-left"));
  EXPECT_EQ(st->take.phase(), RecordingPhase::Idle);

  test_support::walk_take(st->take, RecordingPhase::Starting);
  st->take.up(std::nullopt, orvel_ui::AppState::Clock::now());
  st->notify(orvel_ui::kAllStateChanges);
  settle();
  click(orvel_ui::find_element(&bar, u"bar-pause"));
  EXPECT_EQ(st->take.phase(), RecordingPhase::Paused);
  EXPECT_FALSE(st->take.segment_started());
  settle();
  // The pause button turned into continue.
  auto* icon = orvel_ui::find_element(&bar, u"bar-pause")->findChild<orvel_ui::widgets::IconWidget*>();
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(icon->icon(), orvel_icons::kind::Icon::Play);
  click(orvel_ui::find_element(&bar, u"bar-pause"));
  EXPECT_EQ(st->take.phase(), RecordingPhase::Recording);
  EXPECT_TRUE(st->take.segment_started());
  // Hide while recording: the bars stay hidden, the take goes on.
  settle();
  click(orvel_ui::find_element(&bar, u"bar-left"));
  EXPECT_TRUE(st->take.bar_hidden());
  EXPECT_EQ(st->take.phase(), RecordingPhase::Recording);
}

// While the take is being prepared, the left button asks for it to be thrown
// away once it has started, as the cancel button does.
TEST_F(RecordBar, TheLeftButtonWhilePreparingAsksToDiscardTheTake) {
  auto st = make(false);
  test_support::walk_take(st->take, RecordingPhase::Starting);
  rb::RecordBarView bar(st.get());
  settle();
  ASSERT_TRUE(visible(bar, "bar-left"));
  EXPECT_EQ(text(bar, "preparing-text"), i18n::t("record-preparing"));
  click(orvel_ui::find_element(&bar, u"bar-left"));
  EXPECT_TRUE(st->take.cancel_requested());
  EXPECT_FALSE(st->take.bar_hidden()) << "the bar stays to show the take going";
  EXPECT_EQ(st->take.phase(), RecordingPhase::Starting);
}

// While the start sets its disk room aside (a slow network folder), the
// preparing text says so and where, in either language and bar style, and
// the whole text fits beside the cancel button however deep the folder; the
// usual text comes back when the reserve is done, and the timer once the
// take runs.
TEST_F(RecordBar, PreparingSaysItSetsDiskSpaceAsideAndFits) {
  struct Case {
    const char* locale;
    bool labeled;
    const char* folder;
  };
  const std::string deep =
      "/mnt/team share/" + std::string(40, 'd') + "/" + std::string(40, 'e') + "/Recordings";
  const Case cases[] = {
      {"en-US", false, "/mnt/share/Recordings"}, {"en-US", true, deep.c_str()},
      {"zh-CN", false, "/mnt/share/Recordings"}, {"zh-CN", true, deep.c_str()},
      {"zh-CN", false, "/mnt/共享/录制"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.locale) + " " + c.folder);
    i18n::apply(std::string(c.locale));
    auto st = make(c.labeled);
    test_support::walk_take(st->take, RecordingPhase::Starting, {}, {},
                            std::filesystem::path(c.folder) / "take.orvel");
    rb::RecordBarView bar(st.get());
    // Shown, so that its layout places the text.
    bar.show();
    settle();
    EXPECT_EQ(text(bar, "preparing-text"), i18n::t("record-preparing"));
    const QSizeF plain = bar.content_size();

    st->take.set_room_aside(true);
    st->notify(orvel_ui::kAllStateChanges);
    settle();
    const QString shown = text(bar, "preparing-text");
    EXPECT_EQ(shown, rb::preparing_text(*st));
    EXPECT_TRUE(shown.startsWith(i18n::t("record-preparing"))) << shown.toStdString();
    EXPECT_NE(shown, i18n::t("record-preparing"));
    const QString folder = QString::fromUtf8(c.folder);
    if (rb::preparing_text_width(folder) <= rb::kPreparingFolderWidth) {
      EXPECT_TRUE(shown.contains(folder)) << shown.toStdString();
    } else {
      EXPECT_TRUE(shown.contains(QStringLiteral("Recordings"))) << "the end of the path stays";
      EXPECT_TRUE(shown.contains(QStringLiteral("/mnt"))) << "and its start";
    }
    auto* label = qobject_cast<QLabel*>(orvel_ui::find_element(&bar, u"preparing-text"));
    ASSERT_TRUE(label);
    const QFontMetricsF fm(label->font());
    EXPECT_GE(qreal(label->width()) + 0.5, fm.horizontalAdvance(shown)) << "the text is not cut";
    const QRect at(label->mapTo(&bar, QPoint(0, 0)), label->size());
    const QRect cancel = bar.element_rect(u"bar-cancel-start").value_or(QRect());
    ASSERT_FALSE(cancel.isEmpty());
    EXPECT_LE(at.right(), cancel.left()) << "beside the cancel button";
    EXPECT_LE(at.right(), bar.width());
    EXPECT_GE(bar.content_size().width(), plain.width());

    // The reserve is done: the usual text, and the bar's usual width.
    st->take.set_room_aside(false);
    st->notify(orvel_ui::kAllStateChanges);
    settle();
    EXPECT_EQ(text(bar, "preparing-text"), i18n::t("record-preparing"));
    EXPECT_EQ(bar.content_size(), plain);

    // A stale word after the start has ended says nothing on the running bar.
    st->take.set_room_aside(true);
    test_support::walk_take(st->take, RecordingPhase::Recording);
    st->notify(orvel_ui::kAllStateChanges);
    settle();
    EXPECT_FALSE(visible(bar, "preparing-text"));
    EXPECT_TRUE(visible(bar, "timer-text"));
    EXPECT_EQ(rb::preparing_text(*st), i18n::t("record-preparing"));
  }
}

// The take's figures (telemetry, free disk space) are read once in 20 rounds
// of the 50 ms tick, not in every round.
TEST_F(RecordBar, TheTickReadsTheTakesFiguresOnceInTwentyRounds) {
  auto st = make(false);
  test_support::walk_take(st->take, RecordingPhase::Recording);
  rb::RecordBarView bar(st.get());
  settle();
  const orvel_ui::DiskWarning marker{"marker", 424242, false};
  int reads = 0;
  for (int round = 0; round < 40; ++round) {
    st->warnings.disk = marker;
    bar.tick();
    if (st->warnings.disk != marker) ++reads;
  }
  EXPECT_EQ(reads, 2);
}

TEST_F(RecordBar, PicturesOfEveryPhaseInBothLanguages) {
  for (const char* locale : {"en-US", "zh-CN"}) {
    i18n::apply(std::string(locale));
    for (bool labeled : {false, true}) {
      struct Shot {
        const char* name;
        RecordingPhase phase;
        bool warning;
      } shots[] = {{"countdown", RecordingPhase::Countdown, false},
                   {"preparing", RecordingPhase::Starting, false},
                   {"recording", RecordingPhase::Recording, false},
                   {"paused-warning", RecordingPhase::Paused, true},
                   {"saving", RecordingPhase::Saving, false}};
      for (const Shot& shot : shots) {
        for (ThemeMode theme : {ThemeMode::Dark, ThemeMode::Light}) {
          auto st = make(labeled, theme);
          test_support::walk_take(st->take, shot.phase, std::chrono::milliseconds(754'000));
          if (shot.phase == RecordingPhase::Recording || shot.phase == RecordingPhase::Paused)
            st->take.count(0, 48'300'000, shot.warning ? 29.5f : 60.0f);
          if (shot.warning) st->warnings.disk = orvel_ui::DiskWarning{"2.1 GB", 4, false};
          rb::RecordBarView bar(st.get());
          const std::string name = std::string("recordbar-") + shot.name + "-" +
                                   (labeled ? "labeled" : "compact") + "-" +
                                   (theme == ThemeMode::Dark ? "dark" : "light") + "-" + locale;
          auto path = test_support::gallery::save(bar, name);
          EXPECT_TRUE(std::filesystem::exists(path));
          orvel_ui::state::set_app_state(nullptr);
        }
      }
    }
  }
}

}  // namespace
