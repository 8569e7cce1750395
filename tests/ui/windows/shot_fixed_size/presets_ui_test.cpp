// Fixed-size presets through the real views and the real settings file: what
// the panel, the naming dialog, the overlay and the manager window store is
// what a fresh load of settings.json finds; the naming dialog takes only what
// the name rules allow and its keys edit the name as a text field should.
#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QApplication>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "support/gallery.hpp"
#include "support/sandbox.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/windows/shot_area_picker/app_state_host.hpp"
#include "ui/windows/shot_area_picker/shot_area_picker.hpp"
#include "ui/windows/shot_fixed_size/fixed_size_parts.hpp"
#include "ui/windows/shot_fixed_size/preset_manager.hpp"
#include "ui/windows/shot_fixed_size/save_dialog.hpp"

namespace {

using namespace orvel_ui;
using namespace orvel_ui::windows;
using namespace orvel_ui::windows::shot_fixed_size;
using orvel_app::settings::FixedSizePreset;
using orvel_app::settings::Settings;

// The application state's host, with the flows the pickers would start
// recorded instead.
class StateHost : public AppStatePickerHost {
 public:
  using AppStatePickerHost::AppStatePickerHost;
  void close_shot_pickers() override {}
  void run_selection(ShotPickMode, const orvel_capture::LiveSource& t, std::optional<FrozenCrop>,
                     std::optional<AfterCaptureAction>) override {
    targets.push_back(t);
  }
  void open_shot_scroller(const PickRect&, std::optional<AfterCaptureAction>) override {}
  void start_timed_shot_target(uint32_t secs, std::optional<orvel_capture::LiveSource>,
                               std::optional<AfterCaptureAction>) override {
    timers.push_back(secs);
  }
  std::vector<orvel_capture::LiveSource> targets;
  std::vector<uint32_t> timers;
};

void settle() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::processEvents();
}

bool wait_until(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void click(QWidget* root, const char* id) {
  parts::Pressable* target = nullptr;
  for (auto* w : root->findChildren<parts::Pressable*>(QString::fromUtf8(id))) {
    if (w->isVisibleTo(root)) target = w;
  }
  ASSERT_NE(target, nullptr) << id;
  target->click();
  settle();
}

FixedSizeSaveNameView* open_dialog() {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (!top->isVisible() || top->property("orvel_closing").toBool()) continue;
    if (auto* v = top->findChild<FixedSizeSaveNameView*>()) return v;
  }
  return nullptr;
}

void key(QWidget* target, int k, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString& text = {}) {
  QKeyEvent press(QEvent::KeyPress, k, mods, text);
  QCoreApplication::sendEvent(target, &press);
  QKeyEvent release(QEvent::KeyRelease, k, mods, text);
  QCoreApplication::sendEvent(target, &release);
}

void mouse(QWidget* w, QEvent::Type type, QPointF p) {
  QMouseEvent e(type, p, w->mapToGlobal(p), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton),
                Qt::NoModifier);
  QCoreApplication::sendEvent(w, &e);
}

void type(QWidget* target, const QString& text) {
  for (char32_t c : text.toUcs4()) key(target, 0, Qt::NoModifier, QString::fromUcs4(&c, 1));
}

class FixedSizePresets : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::gallery::app();
    test_support::set_env("HOME", home_.path().string());
    test_support::set_env("XDG_CONFIG_HOME", (home_.path() / ".config").string());
    Settings s;
    s.general.locale = "en-US";
    s.screenshot.picker_dwell_ms = 0;
    state_ = std::make_unique<AppState>(s, nullptr);
    i18n::init(std::string("en-US"));
    host_ = std::make_unique<StateHost>(*state_);
    ShotAreaPickerView::Options o;
    o.start_tasks = false;
    o.virtual_desktop = QRect(0, 0, 1000, 700);
    picker_ = new ShotAreaPickerView(*host_, ShotPickMode::Capture, 0, std::nullopt, QPointF(0, 0), o);
    picker_->resize(1000, 700);
    state_->registry.list(WindowGroup::ShotAreaPickers).emplace_back(picker_);
  }
  void TearDown() override {
    for (QWidget* top : QApplication::topLevelWidgets()) top->close();
    settle();
    delete picker_.data();
    settle();
  }

  // What a restarted application would read.
  static Settings reloaded() { return Settings::load(); }

  void fresh_picker() {
    delete picker_.data();
    ShotAreaPickerView::Options o;
    o.start_tasks = false;
    o.virtual_desktop = QRect(0, 0, 1000, 700);
    picker_ = new ShotAreaPickerView(*host_, ShotPickMode::Capture, 0, std::nullopt, QPointF(0, 0), o);
    picker_->resize(1000, 700);
  }

  // Opens the form from a selection, as the pause menu's customise control does.
  void open_form(PickRect r) {
    picker_->set_box_from_capture_rect(r.x, r.y, r.width, r.height);
    picker_->apply_dwell({shot_dwell::ActionCode::EditFixedSize});
    ASSERT_NE(picker_->fixed_form(), nullptr);
    picker_->sync();
  }

  // "Save as preset…" through the panel's list, named `name` in the dialog.
  FixedSizeSaveNameView* save_as(const QString& name) {
    click(picker_, "fixed-preset-btn");
    click(picker_, "fixed-pre-save");
    FixedSizeSaveNameView* d = open_dialog();
    if (d == nullptr) return nullptr;
    key(d->field(), Qt::Key_A, Qt::ControlModifier, "a");
    type(d->field(), name);
    return d;
  }

  test_support::EnvGuard env_{"HOME", "XDG_CONFIG_HOME"};
  test_support::TempDir home_{"fixedsize-presets"};
  std::unique_ptr<AppState> state_;
  std::unique_ptr<StateHost> host_;
  QPointer<ShotAreaPickerView> picker_;
};

TEST_F(FixedSizePresets, SavedRenamedChosenAndDeletedPresetsSurviveARestart) {
  open_form({100, 80, 640, 360});
  // Typed into the panel: position on, width 800 (aspect unlocked), delay 2.5 s.
  click(picker_, "fixed-pos-cb");
  click(picker_, "fixed-delay-cb");
  click(picker_, "fixed-num-w");
  EXPECT_EQ(picker_->fixed_form()->edit_text, "640");
  for (int i = 0; i < 3; ++i) key(picker_, Qt::Key_Backspace);
  key(picker_, Qt::Key_8, Qt::NoModifier, "8");
  key(picker_, Qt::Key_X, Qt::NoModifier, "x");  // not a digit: not typed
  key(picker_, Qt::Key_0, Qt::NoModifier, "0");
  key(picker_, Qt::Key_0, Qt::NoModifier, "0");
  EXPECT_EQ(picker_->fixed_form()->edit_text, "800");
  for (int i = 0; i < 5; ++i) click(picker_, "fixed-step-4-1");  // the first commits the width
  ASSERT_EQ(picker_->fixed_form()->width, 800u);
  ASSERT_FLOAT_EQ(picker_->fixed_form()->delay_secs, 2.5f);

  FixedSizeSaveNameView* d = save_as("  Wide  ");
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(host_->save_dialog_is_open());
  key(d->field(), Qt::Key_Return);
  settle();
  EXPECT_EQ(open_dialog(), nullptr);
  EXPECT_FALSE(host_->save_dialog_is_open());
  {
    const Settings s = reloaded();
    ASSERT_EQ(s.screenshot.fixed_size_presets.size(), 1u);
    const FixedSizePreset& p = s.screenshot.fixed_size_presets.front();
    EXPECT_EQ(p.name, "Wide");
    EXPECT_EQ((std::tuple{p.width, p.height, p.x, p.y}),
              (std::tuple{800u, 360u, std::optional<int32_t>(100), std::optional<int32_t>(80)}));
    EXPECT_EQ(p.delay_secs, std::optional<float>(2.5f));
    EXPECT_EQ(s.screenshot.default_fixed_size_preset_id, p.id) << "a saved preset becomes the default";
    // The picker's form now shows the stored preset.
    EXPECT_EQ(picker_->fixed_form()->preset_id, p.id);
  }

  // A second preset from the same form, without a position.
  click(picker_, "fixed-pos-cb");
  click(picker_, "fixed-delay-cb");
  d = save_as("Plain");
  ASSERT_NE(d, nullptr);
  click(d, "fs-save-ok");
  std::string first_id, second_id;
  {
    const Settings s = reloaded();
    ASSERT_EQ(s.screenshot.fixed_size_presets.size(), 2u);
    first_id = s.screenshot.fixed_size_presets[0].id;
    second_id = s.screenshot.fixed_size_presets[1].id;
    EXPECT_NE(first_id, second_id) << "two saves never share an id";
    EXPECT_FALSE(s.screenshot.fixed_size_presets[1].x.has_value());
    EXPECT_FALSE(s.screenshot.fixed_size_presets[1].delay_secs.has_value());
  }

  // Renamed: the naming dialog on a stored preset replaces it in place.
  open_fixed_size_save_dialog(*host_, state_->settings->screenshot.fixed_size_presets[0]);
  d = open_dialog();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->name_text(), "Wide");
  key(d->field(), Qt::Key_A, Qt::ControlModifier, "a");
  type(d->field(), QString::fromUtf8("宽屏 16:9"));
  key(d->field(), Qt::Key_Enter);
  settle();
  {
    const Settings s = reloaded();
    ASSERT_EQ(s.screenshot.fixed_size_presets.size(), 2u);
    EXPECT_EQ(s.screenshot.fixed_size_presets[0].id, first_id);
    EXPECT_EQ(s.screenshot.fixed_size_presets[0].name, "宽屏 16:9");
  }

  // Chosen from the panel's list: loaded, placed and made the default.
  click(picker_, "fixed-preset-btn");
  click(picker_, "fixed-pre-1");
  EXPECT_EQ(picker_->fixed_form()->preset_id, second_id);
  EXPECT_EQ(reloaded().screenshot.default_fixed_size_preset_id, second_id);
  // Apply places the box: the preset's size centred on the selection.
  click(picker_, "fixed-apply");
  EXPECT_EQ(picker_->fixed_form(), nullptr);
  EXPECT_EQ(picker_->selection_rect(), (PickRect{100 + 320 - 400, 80, 800, 360}));
  EXPECT_TRUE(picker_->fixed_box());

  // The overlay: "None" as default, then delete the first preset.
  picker_->open_fixed_manager();
  click(picker_, "fs-ov-none-def");
  EXPECT_FALSE(reloaded().screenshot.default_fixed_size_preset_id.has_value());
  click(picker_, ("fs-ov-def-" + first_id).c_str());
  EXPECT_EQ(reloaded().screenshot.default_fixed_size_preset_id, first_id);
  click(picker_, ("fs-ov-del-" + first_id).c_str());
  {
    const Settings s = reloaded();
    ASSERT_EQ(s.screenshot.fixed_size_presets.size(), 1u);
    EXPECT_EQ(s.screenshot.fixed_size_presets[0].id, second_id);
    EXPECT_FALSE(s.screenshot.default_fixed_size_preset_id.has_value()) << "deleting the default clears it";
  }
  click(picker_, "fs-ov-done");
  EXPECT_FALSE(picker_->manager_open());

  // The manager window: default, then delete, each written at once.
  open_fixed_size_manager(*state_);
  settle();
  QWidget* mgr = state_->registry.registered(WindowSlot::FixedSizeManager);
  ASSERT_NE(mgr, nullptr);
  open_fixed_size_manager(*state_);
  settle();
  EXPECT_EQ(state_->registry.registered(WindowSlot::FixedSizeManager), mgr)
      << "asking again brings the same window forward";
  click(mgr, ("fs-def-" + second_id).c_str());
  EXPECT_EQ(reloaded().screenshot.default_fixed_size_preset_id, second_id);
  click(mgr, ("fs-del-" + second_id).c_str());
  EXPECT_TRUE(reloaded().screenshot.fixed_size_presets.empty());
  EXPECT_NE(mgr->findChild<QWidget*>("fs-mgr-none"), nullptr);
  key(mgr->findChild<FixedSizePresetManagerView*>(), Qt::Key_Escape);
  settle();
  EXPECT_TRUE(state_->registry.registered(WindowSlot::FixedSizeManager) == nullptr);
}

TEST_F(FixedSizePresets, ApplyWithADelayHandsTheBoxToTheSelfTimer) {
  struct Case {
    float delay;
    bool use_delay;
    std::optional<uint32_t> secs;
  };
  for (const Case& c : {Case{0.4f, true, 1u}, Case{2.5f, true, 3u}, Case{60.0f, true, 60u},
                        Case{0.0f, true, {}}, Case{5.0f, false, {}}}) {
    host_->timers.clear();
    ShotAreaPickerView::Options o;
    o.start_tasks = false;
    picker_ = new ShotAreaPickerView(*host_, ShotPickMode::Capture, 0, std::nullopt, QPointF(0, 0), o);
    picker_->resize(1000, 700);
    open_form({10, 10, 101, 51});
    picker_->fixed_form()->width = 20;
    picker_->fixed_form()->height = 10;
    picker_->fixed_form()->delay_secs = c.delay;
    picker_->fixed_form()->use_delay = c.use_delay;
    click(picker_, "fixed-apply");
    if (c.secs) {
      ASSERT_EQ(host_->timers.size(), 1u) << c.delay;
      EXPECT_EQ(host_->timers.front(), *c.secs);
      EXPECT_TRUE(picker_.isNull()) << "the picker window goes before the countdown";
    } else {
      EXPECT_TRUE(host_->timers.empty()) << c.delay;
      // Halves truncate when the box is centred on the selection.
      EXPECT_EQ(picker_->selection_rect(), (PickRect{50, 30, 20, 10}));
      delete picker_.data();
    }
    settle();
  }
}

TEST_F(FixedSizePresets, CancelPutsThePauseMenuBackWhereTheFormReplacedIt) {
  state_->settings.change_unwritten([&](orvel_app::settings::Settings& s) {
    s.screenshot.picker_dwell_ms = 500;
    s.screenshot.fixed_size_presets = {{"p1", "One", 200, 100, {}, {}, {}, false}};
  });
  for (const char* how : {"fixed-cancel", "fixed-ed-close"}) {
    // A box dragged and held still: the pause menu opens at the pointer.
    mouse(picker_, QEvent::MouseButtonPress, {100, 100});
    mouse(picker_, QEvent::MouseMove, {400, 300});
    const auto t0 = std::chrono::steady_clock::now();
    picker_->poll_tick(false, t0);
    picker_->poll_tick(false, t0 + std::chrono::milliseconds(600));
    ASSERT_EQ(picker_->menu_page(), shot_dwell::MenuPage::Main);
    mouse(picker_, QEvent::MouseButtonRelease, {400, 300});
    const QPointF anchor = picker_->menu_anchor();
    picker_->apply_dwell({shot_dwell::ActionCode::EditFixedSize});
    ASSERT_NE(picker_->fixed_form(), nullptr);
    EXPECT_EQ(picker_->menu_page(), shot_dwell::MenuPage::Closed);
    click(picker_, how);
    EXPECT_EQ(picker_->fixed_form(), nullptr) << how;
    EXPECT_EQ(picker_->menu_page(), shot_dwell::MenuPage::Main) << how;
    EXPECT_EQ(picker_->menu_anchor(), anchor) << how;
    key(picker_, Qt::Key_Escape);  // the main page closes; the box stays
    EXPECT_EQ(picker_->menu_page(), shot_dwell::MenuPage::Closed);
    EXPECT_TRUE(picker_->selection_done());
    fresh_picker();
  }
  // A form that a preset opened with the menu closed only closes.
  picker_->load_fixed_preset("p1");
  ASSERT_NE(picker_->fixed_form(), nullptr);
  click(picker_, "fixed-cancel");
  EXPECT_EQ(picker_->fixed_form(), nullptr);
  EXPECT_EQ(picker_->menu_page(), shot_dwell::MenuPage::Closed);
  EXPECT_TRUE(picker_->fixed_box()) << "the preset's box stays";
}

TEST_F(FixedSizePresets, TheNamingDialogTakesOnlyWhatTheNameRulesAllow) {
  const FixedSizePreset preset{"fs-x", "", 300, 200, {}, {}, {}, false};
  struct Case {
    const char* typed;
    std::optional<std::string> stored;
  };
  const Case cases[] = {
      {"", std::nullopt},   {"   ", std::nullopt},    {"\t \u3000\u00a0", std::nullopt},
      {"  Tall  ", "Tall"}, {"Banner 2", "Banner 2"},
  };
  for (const Case& c : cases) {
    state_->settings.change_unwritten(
        [&](orvel_app::settings::Settings& s) { s.screenshot.fixed_size_presets.clear(); });
    open_fixed_size_save_dialog(*host_, preset);
    FixedSizeSaveNameView* d = open_dialog();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->name_text(), "Untitled") << "a nameless preset starts as Untitled";
    key(d->field(), Qt::Key_A, Qt::ControlModifier, "a");
    key(d->field(), Qt::Key_Backspace);
    d->replace_name_range(std::nullopt, c.typed, false);
    key(d->field(), Qt::Key_Return);
    settle();
    if (c.stored) {
      EXPECT_EQ(open_dialog(), nullptr) << c.typed;
      ASSERT_EQ(reloaded().screenshot.fixed_size_presets.size(), 1u) << c.typed;
      EXPECT_EQ(reloaded().screenshot.fixed_size_presets[0].name, *c.stored);
    } else {
      ASSERT_EQ(open_dialog(), d) << "a blank name keeps the dialog open: '" << c.typed << "'";
      EXPECT_TRUE(d->name_error());
      EXPECT_TRUE(state_->settings->screenshot.fixed_size_presets.empty());
      // The next edit hides the message; Escape closes without storing.
      type(d->field(), "x");
      EXPECT_FALSE(d->name_error());
      key(d->field(), Qt::Key_Escape);
      settle();
      EXPECT_EQ(open_dialog(), nullptr);
      EXPECT_TRUE(state_->settings->screenshot.fixed_size_presets.empty());
    }
    EXPECT_TRUE(wait_until([] { return !native::PICKER_DIALOG_OPEN.load(); }))
        << "the pickers' keys come back";
    EXPECT_TRUE(state_->registry.registered(WindowSlot::FixedSizeSave) == nullptr);
  }
}

TEST_F(FixedSizePresets, OneDialogAtATimeAndEveryWayOfClosingGivesThePickersBack) {
  const FixedSizePreset first{"fs-a", "First", 300, 200, {}, {}, {}, false};
  const FixedSizePreset second{"fs-b", "Second", 400, 100, {}, {}, {}, false};
  open_fixed_size_save_dialog(*host_, first);
  open_fixed_size_save_dialog(*host_, second);
  settle();
  int open = 0;
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (top->isVisible() && top->findChild<FixedSizeSaveNameView*>() != nullptr) ++open;
  }
  EXPECT_EQ(open, 1) << "the second dialog replaces the first";
  FixedSizeSaveNameView* d = open_dialog();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->name_text(), "Second");
  EXPECT_TRUE(native::PICKER_DIALOG_OPEN.load()) << "the first dialog's release leaves the second in charge";
  EXPECT_EQ(state_->registry.registered(WindowSlot::FixedSizeSave), d->window());
  // The title bar's close button: the window goes, nothing is stored, the pickers come back.
  d->window()->close();
  settle();
  EXPECT_EQ(open_dialog(), nullptr);
  EXPECT_TRUE(state_->registry.registered(WindowSlot::FixedSizeSave) == nullptr);
  EXPECT_TRUE(wait_until([] { return !native::PICKER_DIALOG_OPEN.load(); }));
  EXPECT_TRUE(state_->settings->screenshot.fixed_size_presets.empty());
}

TEST_F(FixedSizePresets, TheNameFieldEditsLikeATextField) {
  open_fixed_size_save_dialog(*host_, FixedSizePreset{"fs-y", "Untitled", 300, 200, {}, {}, {}, false});
  FixedSizeSaveNameView* d = open_dialog();
  ASSERT_NE(d, nullptr);
  QWidget* f = d->field();
  EXPECT_EQ(d->sel(), (InputSel{8, 8})) << "the caret starts after the name";
  // Pasting 100 characters with line breaks: the breaks vanish, 64 characters stay.
  QGuiApplication::clipboard()->setText(QString("ab\r\ncd") + QString(100, QChar('z')));
  key(f, Qt::Key_A, Qt::ControlModifier, "a");
  key(f, Qt::Key_V, Qt::ControlModifier, "v");
  EXPECT_EQ(d->name_text(), "abcd" + std::string(60, 'z'));
  // Full: typing changes nothing.
  type(f, "Q");
  EXPECT_EQ(utf8::count(d->name_text()), 64u);
  // Select three characters and paste six: three go in.
  key(f, Qt::Key_Left);
  key(f, Qt::Key_Left, Qt::ShiftModifier);
  key(f, Qt::Key_Left, Qt::ShiftModifier);
  key(f, Qt::Key_Left, Qt::ShiftModifier);
  QGuiApplication::clipboard()->setText("abcdef");
  key(f, Qt::Key_V, Qt::ControlModifier, "v");
  EXPECT_EQ(d->name_text(), "abcd" + std::string(56, 'z') + "abc" + "z");
  // Ctrl+X cuts the selection, Meta+B moves left like Left, Delete deletes forward.
  key(f, Qt::Key_A, Qt::ControlModifier, "a");
  key(f, Qt::Key_X, Qt::ControlModifier, "x");
  EXPECT_EQ(d->name_text(), "");
  type(f, "a");
  d->replace_name_range(std::nullopt, "😀", false);  // one character, two UTF-16 units
  type(f, QString::fromUtf8("é"));
  EXPECT_EQ(utf8::count(d->name_text()), 3u);
  key(f, Qt::Key_B, Qt::MetaModifier, "b");
  key(f, Qt::Key_B, Qt::MetaModifier, "b");
  key(f, Qt::Key_Delete);
  EXPECT_EQ(d->name_text(), "aé");
  // Another command chord is swallowed and changes nothing.
  key(f, Qt::Key_K, Qt::ControlModifier, "k");
  EXPECT_EQ(d->name_text(), "aé");
  // While an input method composes, Escape does not close the dialog.
  d->ime_replace_and_mark(std::nullopt, "ni");
  ASSERT_TRUE(d->marked().has_value());
  EXPECT_EQ(d->ime_marked_range(), (ime::Utf16Range{1, 3})) << "composed at the caret, after the a";
  key(f, Qt::Key_Escape);
  settle();
  EXPECT_EQ(open_dialog(), d);
  d->ime_replace_text(std::nullopt, "你");
  EXPECT_EQ(d->name_text(), "a你é");
  key(f, Qt::Key_Escape);
  settle();
  EXPECT_EQ(open_dialog(), nullptr);
}

}  // namespace
