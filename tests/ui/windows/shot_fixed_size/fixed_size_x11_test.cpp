// The fixed-size form on a real X server, driven through XTest: numbers typed
// into the panel place the box, and the check button hands over exactly that
// rectangle of the screen; the naming dialog takes the keyboard from the
// pickers while it is open and gives it back when it closes.
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "support/gallery.hpp"
#include "support/x11_stacking.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/native/monitors.hpp"
#include "ui/native/stacking.hpp"
#include "ui/native/x11.hpp"
#include "ui/windows/shot_area_picker/picker_session.hpp"
#include "ui/windows/shot_area_picker/picker_x11_fixture.hpp"
#include "ui/windows/shot_fixed_size/save_dialog.hpp"

namespace {

using namespace orvel_ui::windows;
using orvel_ui::windows::shot_fixed_size::FixedSizeSaveNameView;

// The recording host, told where the open pickers are.
class FixedHost : public picker_test::RecordingHost {
 public:
  std::function<std::vector<QWidget*>()> pickers;
  std::vector<QWidget*> shot_area_picker_windows() override {
    return pickers ? pickers() : std::vector<QWidget*>{};
  }
};

// What the screen shows: every viewable window over the root, bottom to top,
// each read by itself (the root's own image leaves windows of another depth
// out), alpha ignored as a server without a compositor ignores it. The
// fixture's pattern window, which covers the whole root, is the desktop.
QImage screen_picture() {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  const xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const auto read = [c](xcb_window_t w, int width, int height) {
    QImage out;
    xcb_get_image_reply_t* img = xcb_get_image_reply(
        c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, w, 0, 0, uint16_t(width), uint16_t(height), ~0u),
        nullptr);
    if (img != nullptr && xcb_get_image_data_length(img) >= width * height * 4) {
      out = QImage(width, height, QImage::Format_RGB32);
      const uint8_t* d = xcb_get_image_data(img);
      for (int y = 0; y < height; ++y)
        std::memcpy(out.scanLine(y), d + size_t(y) * width * 4, size_t(width) * 4);
    }
    std::free(img);
    return out;
  };
  QImage out = read(s->root, s->width_in_pixels, s->height_in_pixels);
  QPainter p(&out);
  std::vector<xcb_window_t> order = test_support::stacking(c, s->root);
  std::stable_partition(order.begin(), order.end(), [&](xcb_window_t w) {
    xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr);
    const bool whole = g != nullptr && g->width == s->width_in_pixels && g->height == s->height_in_pixels;
    std::free(g);
    return whole;
  });
  for (const xcb_window_t w : order) {
    xcb_get_window_attributes_reply_t* a =
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr);
    const bool viewable =
        a != nullptr && a->map_state == XCB_MAP_STATE_VIEWABLE && a->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT;
    std::free(a);
    xcb_get_geometry_reply_t* g =
        viewable ? xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr) : nullptr;
    if (g == nullptr) continue;
    const QImage part = read(w, g->width, g->height);
    if (!part.isNull()) p.drawImage(g->x, g->y, part);
    std::free(g);
  }
  p.end();
  xcb_disconnect(c);
  return out;
}

class FixedSizeX11 : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { picker_test::start_environment(); }

  void SetUp() override {
    host_.settings_.screenshot.picker_dwell_ms = 0;
    host_.on_close = [this] {
      if (session_) session_->close();
    };
    host_.pickers = [this] {
      std::vector<QWidget*> out;
      if (session_) {
        for (ShotAreaPickerView* v : session_->views()) out.push_back(v);
      }
      return out;
    };
  }
  void TearDown() override {
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (top->findChild<FixedSizeSaveNameView*>() != nullptr) top->close();
    }
    session_.reset();
    picker_test::wait_for([] { return !picker_test::pointer_grabbed_by_someone(); });
  }

  // Opens the pickers with the form on `box` (in the picker whose display holds its centre).
  ShotAreaPickerView* open_with_form(PickRect box) {
    host_.fixed_editor_requested = true;
    session_ =
        std::make_unique<ShotAreaPickerSession>(host_, ShotPickMode::Capture, InitialBox{box, false, false});
    ShotAreaPickerView* form_view = nullptr;
    const bool ready = picker_test::wait_for([&] {
      for (ShotAreaPickerView* v : session_->views()) {
        if (!v->has_still()) return false;
        if (v->fixed_form() != nullptr) form_view = v;
      }
      return form_view != nullptr && session_->grab().pointer_held() && session_->grab().keyboard_held();
    });
    EXPECT_TRUE(ready) << "the pickers should take their stills and the grab, one of them with the form";
    return form_view;
  }

  // A left click on a drawn element of the view.
  void click(ShotAreaPickerView* v, const char* id) {
    std::optional<QRectF> r;
    ASSERT_TRUE(picker_test::wait_for([&] { return (r = v->element_rect(id)).has_value(); })) << id;
    const QPoint at = v->mapToGlobal(r->center().toPoint());
    picker_test::move_pointer(at.x(), at.y());
    picker_test::press_button(1, true);
    picker_test::press_button(1, false);
  }

  void type_number(ShotAreaPickerView* v, const char* field, int64_t value) {
    click(v, field);
    ASSERT_TRUE(picker_test::wait_for([&] { return v->fixed_form() && v->fixed_form()->focus.has_value(); }));
    const size_t old = v->fixed_form()->edit_text.size();
    for (size_t i = 0; i < old; ++i) picker_test::tap("BackSpace");
    for (char c : std::to_string(value)) picker_test::tap(std::string(1, c).c_str());
    ASSERT_TRUE(picker_test::wait_for([&] { return v->fixed_form()->edit_text == std::to_string(value); }))
        << field << " should read what was typed";
  }

  FixedSizeSaveNameView* dialog() {
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (!top->isVisible() || top->property("orvel_closing").toBool()) continue;
      if (auto* d = top->findChild<FixedSizeSaveNameView*>()) return d;
    }
    return nullptr;
  }

  FixedHost host_;
  std::unique_ptr<ShotAreaPickerSession> session_;
};

TEST_F(FixedSizeX11, TypedNumbersPlaceTheBoxAndTheCheckCapturesExactlyIt) {
  struct Case {
    PickRect opened_on;  // the box the form opens with
    PickRect typed;      // position and size typed into the panel
  };
  const Case cases[] = {
      {{300, 200, 200, 150}, {250, 140, 321, 203}},
      {{picker_test::kMonitorW + 400, 300, 100, 100}, {picker_test::kMonitorW + 333, 401, 257, 199}},
  };
  for (const Case& c : cases) {
    host_.selections.clear();
    ShotAreaPickerView* v = open_with_form(c.opened_on);
    ASSERT_NE(v, nullptr);
    EXPECT_TRUE(v->element_rect("shot-fixed-editor").has_value());
    // A press on the dim scrim outside the sheet neither closes the form nor starts a box.
    const std::optional<PickRect> before = v->selection_rect();
    const QRectF sheet = *v->element_rect("shot-fixed-editor");
    const QPoint outside =
        v->mapToGlobal(QPoint(static_cast<int>(sheet.left()) - 40, static_cast<int>(sheet.top()) - 40));
    picker_test::move_pointer(outside.x(), outside.y());
    picker_test::press_button(1, true);
    picker_test::move_pointer(outside.x() + 30, outside.y() + 30);
    picker_test::press_button(1, false);
    click(v, "fixed-pos-cb");
    // The server keeps the order of input: once this click arrived, so had the press before it.
    ASSERT_TRUE(picker_test::wait_for([&] { return v->fixed_form() && v->fixed_form()->use_position; }));
    EXPECT_EQ(v->selection_rect(), before);
    EXPECT_FALSE(v->dragging());
    type_number(v, "fixed-num-x", c.typed.x);
    type_number(v, "fixed-num-y", c.typed.y);  // clicking another field commits the last
    type_number(v, "fixed-num-w", c.typed.width);
    type_number(v, "fixed-num-h", c.typed.height);
    picker_test::tap("Return");
    ASSERT_TRUE(picker_test::wait_for([&] { return !v->fixed_form()->focus.has_value(); }));
    EXPECT_EQ(
        (PickRect{v->fixed_form()->x, v->fixed_form()->y, v->fixed_form()->width, v->fixed_form()->height}),
        c.typed);
    click(v, "fixed-apply");
    ASSERT_TRUE(picker_test::wait_for([&] { return v->fixed_form() == nullptr && v->fixed_box(); }));
    EXPECT_EQ(v->selection_rect(), c.typed);
    EXPECT_TRUE(host_.selections.empty()) << "Apply alone captures nothing";
    click(v, "shot-fixed-check");
    ASSERT_TRUE(picker_test::wait_for([&] { return host_.selections.size() == 1 && !session_->open(); }));
    const auto& sel = host_.selections.front();
    const auto* area = std::get_if<orvel_capture::LiveSource::Area>(&sel.target.value);
    ASSERT_NE(area, nullptr);
    EXPECT_EQ((PickRect{area->x, area->y, area->width, area->height}), c.typed);
    ASSERT_TRUE(sel.crop.has_value());
    picker_test::expect_pattern(*sel.crop, c.typed);
    EXPECT_TRUE(picker_test::wait_for([] { return !picker_test::pointer_grabbed_by_someone(); }));
  }
}

TEST_F(FixedSizeX11, TheNamingDialogTakesTheKeyboardAndGivesItBack) {
  // Another program's window, which the pickers' scrim keeps covering while the dialog is open.
  picker_test::OtherWindow other(700, 300, 400, 260, "Other program");
  ShotAreaPickerView* v = open_with_form({200, 200, 300, 200});
  ASSERT_NE(v, nullptr);
  for (int round = 0; round < 2; ++round) {
    // The second round in the other language, for the pictures.
    orvel_ui::i18n::init(round == 0 ? "en-US" : "zh-CN");
    click(v, "fixed-preset-btn");
    click(v, "fixed-pre-save");
    FixedSizeSaveNameView* d = nullptr;
    ASSERT_TRUE(picker_test::wait_for([&] { return (d = dialog()) != nullptr && d->field()->hasFocus(); }))
        << "the dialog should open with the keyboard focus in its field";
    EXPECT_TRUE(orvel_ui::native::PICKER_DIALOG_OPEN.load());
    ASSERT_TRUE(picker_test::wait_for([] { return !picker_test::keyboard_grabbed_by_someone(); }))
        << "the pickers let go of the keyboard while the dialog is open";
    // Letters the pickers would take (c, d, s...) and Escape now belong to the dialog.
    for (int i = 0; i < 8; ++i) picker_test::tap("BackSpace");
    for (const char* k : {"d", "e", "s", "k"}) picker_test::tap(k);
    ASSERT_TRUE(picker_test::wait_for([&] { return d->name_text() == "desk"; })) << d->name_text();
    EXPECT_TRUE(session_->open()) << "the pickers stay open under the dialog";
    // The dialog lies above the pickers, and they above every other window.
    const auto position = [](std::optional<xcb_window_t> id) -> std::ptrdiff_t {
      const std::vector<xcb_window_t> order = orvel_ui::native::x11::stacking_order();
      const auto frame = id ? orvel_ui::native::x11::frame_of(*id) : std::nullopt;
      const auto it = frame ? std::find(order.begin(), order.end(), *frame) : order.end();
      return it == order.end() ? -1 : it - order.begin();
    };
    const auto of = [](const QWidget* w) { return orvel_ui::native::x11::window_of(w); };
    EXPECT_TRUE(picker_test::wait_for([&] {
      const std::ptrdiff_t dialog_at = position(of(d->window()));
      const std::ptrdiff_t other_at = position(static_cast<xcb_window_t>(other.id()));
      if (dialog_at < 0 || other_at < 0) return false;
      for (ShotAreaPickerView* p : session_->views()) {
        const std::ptrdiff_t at = position(of(p));
        if (at < other_at || at > dialog_at) return false;
      }
      return true;
    })) << "dialog at "
        << position(of(d->window())) << ", other window at "
        << position(static_cast<xcb_window_t>(other.id())) << ", pickers at "
        << position(of(session_->views().front())) << " and " << position(of(session_->views().back()));
    // The application's stacking helper, which raises its bypassing windows
    // over managed windows that cover them, leaves them under this one: a
    // restack (any map, raise or click brings one on) keeps the dialog on top.
    for (int i = 0; i < 3; ++i) {
      orvel_ui::stacking::restack();
      picker_test::sync_server();
      QApplication::processEvents();
      for (ShotAreaPickerView* p : session_->views())
        EXPECT_LT(position(of(p)), position(of(d->window()))) << "restack " << i;
    }
    ASSERT_TRUE(d->field()->hasFocus());
    picker_test::tap("s");
    ASSERT_TRUE(picker_test::wait_for([&] { return d->name_text() == "desks"; })) << d->name_text();
    picker_test::tap("BackSpace");
    ASSERT_TRUE(picker_test::wait_for([&] { return d->name_text() == "desk"; })) << d->name_text();
    picker_test::sync_server();
    test_support::gallery::save_image(screen_picture(), round == 0 ? "fixed-save-dialog-over-pickers-en-US"
                                                                   : "fixed-save-dialog-over-pickers-zh-CN");
    if (round == 0) {
      // And it stays there: a click into it does not send it under the pickers.
      const QPoint in_dialog = d->window()->mapToGlobal(QPoint(d->window()->width() / 2, 20));
      picker_test::move_pointer(in_dialog.x(), in_dialog.y());
      picker_test::press_button(1, true);
      picker_test::press_button(1, false);
      picker_test::sync_server();
      QApplication::processEvents();
      for (ShotAreaPickerView* p : session_->views()) {
        EXPECT_TRUE(picker_test::wait_for([&] { return position(of(p)) < position(of(d->window())); }));
      }
      ASSERT_TRUE(picker_test::wait_for([&] { return d->field()->hasFocus(); }));
      picker_test::tap("Escape");
      ASSERT_TRUE(picker_test::wait_for([&] { return dialog() == nullptr; }));
      EXPECT_TRUE(host_.settings_.screenshot.fixed_size_presets.empty());
    } else {
      picker_test::tap("Return");
      ASSERT_TRUE(picker_test::wait_for([&] { return dialog() == nullptr; }));
      ASSERT_EQ(host_.settings_.screenshot.fixed_size_presets.size(), 1u);
      EXPECT_EQ(host_.settings_.screenshot.fixed_size_presets[0].name, "desk");
      EXPECT_EQ(v->fixed_form()->preset_id, host_.settings_.screenshot.fixed_size_presets[0].id);
    }
    EXPECT_TRUE(session_->open()) << "closing the dialog leaves the pickers open";
    ASSERT_TRUE(picker_test::wait_for([&] {
      return !orvel_ui::native::PICKER_DIALOG_OPEN.load() && session_->grab().keyboard_held() &&
             picker_test::keyboard_grabbed_by_someone();
    })) << "the pickers take the keyboard back";
    // And come back in front.
    const std::vector<xcb_window_t> order = orvel_ui::native::x11::stacking_order();
    for (ShotAreaPickerView* p : session_->views()) {
      const auto id = orvel_ui::native::x11::window_of(p);
      ASSERT_TRUE(id.has_value());
      const auto frame = orvel_ui::native::x11::frame_of(*id);
      ASSERT_TRUE(frame.has_value());
      const auto it = std::find(order.begin(), order.end(), *frame);
      EXPECT_GE(it - order.begin(), static_cast<std::ptrdiff_t>(order.size()) - 3)
          << "the pickers should be on top again";
    }
  }
  orvel_ui::i18n::init("en-US");
  // Escape now reaches the pickers again: the first lets go of the box, the
  // next ends the pick with no grab left.
  picker_test::tap("Escape");
  ASSERT_TRUE(picker_test::wait_for([&] {
    if (session_->open()) picker_test::tap("Escape");
    return !session_->open();
  }));
  EXPECT_TRUE(picker_test::wait_for([] {
    return !picker_test::keyboard_grabbed_by_someone() && !picker_test::pointer_grabbed_by_someone();
  }));
}

}  // namespace
