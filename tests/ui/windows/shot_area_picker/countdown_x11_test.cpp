// The self-timer pill and the takeover prompt as a user meets them.
#include <QtCore/QCoreApplication>
#include <QtGui/QMouseEvent>

#include "picker_x11_fixture.hpp"
#include "ui/windows/shot_countdown/shot_countdown.hpp"
#include "ui/windows/shot_takeover/shot_takeover.hpp"

namespace {

using namespace orvel_ui::windows;

void click(QWidget* w) {
  const QPointF c = QRectF(w->rect()).center();
  QMouseEvent press(QEvent::MouseButtonPress, c, w->mapToGlobal(c), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QMouseEvent release(QEvent::MouseButtonRelease, c, w->mapToGlobal(c), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QCoreApplication::sendEvent(w, &press);
  QCoreApplication::sendEvent(w, &release);
}

class CountdownX11 : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { picker_test::start_environment(); }
  picker_test::RecordingHost host_;
};

TEST_F(CountdownX11, CountsDownThenCapturesItsTargetWithItsOwnAction) {
  host_.countdown_generation = 4;
  auto view = std::make_unique<ShotCountdownView>(host_, 2, 4, AfterCaptureAction::Annotate,
                                                  orvel_capture::LiveSource::Area{10, 20, 300, 200});
  view->resize(320, 40);
  view->show();
  EXPECT_EQ(view->secs_left(), 2u);
  ASSERT_TRUE(picker_test::wait_for([&] { return view->secs_left() == 1; }));
  ASSERT_TRUE(picker_test::wait_for([&] { return host_.selections.size() == 1; }));
  EXPECT_EQ(host_.selections.front().mode, ShotPickMode::Capture);
  EXPECT_EQ(host_.selections.front().action, AfterCaptureAction::Annotate);
  const auto* area = std::get_if<orvel_capture::LiveSource::Area>(&host_.selections.front().target.value);
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(area->width, 300u);
}

TEST_F(CountdownX11, AReplacedCountdownNeverCaptures) {
  host_.countdown_generation = 1;
  ShotCountdownView view(host_, 1, 1, std::nullopt, orvel_capture::LiveSource::Area{0, 0, 50, 50});
  view.show();
  host_.countdown_generation = 2;
  // Wait past the moment it would have fired.
  ShotCountdownView later(host_, 1, 2, std::nullopt, orvel_capture::LiveSource::Area{5, 5, 60, 60});
  ASSERT_TRUE(picker_test::wait_for([&] { return host_.selections.size() == 1; }));
  picker_test::wait_for([] { return false; }, std::chrono::milliseconds(300));
  ASSERT_EQ(host_.selections.size(), 1u);
  EXPECT_EQ(std::get<orvel_capture::LiveSource::Area>(host_.selections.front().target.value).width, 60u);
}

TEST_F(CountdownX11, TakeoverPromptStoresEitherAnswerAndHidesTheHintOnceInputIsGranted) {
  for (bool take_over : {true, false}) {
    host_.settings_.screenshot.takeover_prompted = false;
    host_.permissions.input_monitoring = orvel_capture::PermissionStatus::Granted;
    ShotTakeoverView view(host_);
    view.show();
    EXPECT_FALSE(view.hint_shown());
    QWidget* button = view.findChild<QWidget*>(take_over ? "takeover-accept" : "takeover-keep");
    ASSERT_NE(button, nullptr);
    click(button);
    EXPECT_EQ(host_.settings_.screenshot.hotkey_takeover, take_over);
    EXPECT_TRUE(host_.settings_.screenshot.takeover_prompted);
    EXPECT_FALSE(view.isVisible());
  }
}

}  // namespace

#include "ui/windows/shot_area_picker/app_state_host.hpp"

namespace {

class FlowStubs : public orvel_ui::windows::AppStatePickerHost {
 public:
  using AppStatePickerHost::AppStatePickerHost;
  void close_shot_pickers() override {}
  void run_selection(ShotPickMode, const orvel_capture::LiveSource&, std::optional<FrozenCrop>,
                     std::optional<AfterCaptureAction>) override {}
  void open_shot_scroller(const PickRect&, std::optional<AfterCaptureAction>) override {}
  void start_timed_shot_target(uint32_t, std::optional<orvel_capture::LiveSource>,
                               std::optional<AfterCaptureAction>) override {}
};

TEST_F(CountdownX11, TheApplicationStateKeepsWhatThePickersHandOver) {
  orvel_ui::AppState app(orvel_app::settings::Settings{}, nullptr);
  FlowStubs host(app);
  host.set_translate_lang_once(orvel_app::settings::TranslateTargetLang::Ja);
  EXPECT_EQ(app.shot_flow.translate_lang_once, orvel_app::settings::TranslateTargetLang::Ja);
  host.set_translate_lang_once(std::nullopt);
  EXPECT_FALSE(app.shot_flow.translate_lang_once);
  app.shot_flow.timed_shot_generation = 9;
  EXPECT_EQ(host.current_countdown_generation(), 9u);
  EXPECT_EQ(&host.settings(), &*app.settings);
}

}  // namespace
