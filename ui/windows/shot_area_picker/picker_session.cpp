#include "ui/windows/shot_area_picker/picker_session.hpp"

#include <QtCore/QCoreApplication>
#include <QtGui/QCloseEvent>
#include <QtGui/QCursor>
#include <QtGui/QGuiApplication>
#include <QtGui/QKeyEvent>
#include <QtGui/QScreen>
#include <QtWidgets/QApplication>
#include <algorithm>
#include <cmath>
#include <utility>

#include "capture/sources.hpp"
#include "capture/still.hpp"
#include "capture/x11/exclusion.hpp"
#include "ui/background.hpp"
#include "ui/native/capture_visibility.hpp"
#include "ui/native/monitors.hpp"
#include "ui/native/stacking.hpp"
#include "ui/native/window_options.hpp"
#include "ui/native/x11.hpp"
#include "ui/windows/shot_record/shot_memory.hpp"

namespace orvel_ui::windows {

Qt::WindowFlags picker_window_flags() {
  return Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint | Qt::WindowStaysOnTopHint;
}

uint32_t capture_display_index_at(QPoint origin) {
  if (auto displays = orvel_capture::sources::list_displays()) {
    for (const auto& d : *displays) {
      if (std::lround(d.x) == origin.x() && std::lround(d.y) == origin.y()) return d.index;
    }
  }
  return 0;
}

void exclude_from_capture(QWidget* window, bool exclude) {
  if (window == nullptr || QGuiApplication::platformName() != "xcb") return;
  // The top-level's window: asking a child for its id would give it a window of its own.
  const auto id = static_cast<xcb_window_t>(window->window()->winId());
  if (exclude) {
    orvel_capture::x11::exclude_window(id);
  } else {
    orvel_capture::x11::include_window(id);
  }
}

void end_picker_session(QTimer& loop, PickerGrab& grab, const std::vector<QWidget*>& windows) {
  loop.stop();
  grab.release();
  picker_monitors::release();
  for (QWidget* w : windows) {
    if (w) {
      exclude_from_capture(w, false);
      w->hide();
      w->deleteLater();
    }
  }
}

namespace {

// The top-level window that shows a display's area picker. It outlives the
// pickers: a window made for each session brought a whole screen of fresh
// backing store, which the first frame had to fault in (the client's side
// and the server's) while the user waited for the picker.
class PickerFrame : public QWidget {
 public:
  PickerFrame() : QWidget(nullptr, picker_window_flags()) {
    setWindowTitle("Orvel Overlay");
    // The picker inside covers the frame whole.
    setAttribute(Qt::WA_OpaquePaintEvent);
  }

  void hold(QWidget* picker) {
    // A picker of the last session may wait here for its deletion.
    for (QWidget* old : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      if (old == picker) continue;
      old->removeEventFilter(this);
      old->hide();
    }
    picker->setGeometry(rect());
    picker->installEventFilter(this);
    clearMask();  // the last picker's hole, if it closed during a capture
  }

 protected:
  // The frame goes with its picker: a picker that hides or closes hides the
  // frame, and closing the frame closes the picker, as when the picker was
  // the window itself.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Hide && isVisible()) {
      if (auto* picker = qobject_cast<QWidget*>(watched); picker && !picker->isVisibleTo(this)) hide();
    }
    return false;
  }

  // Qt repaints a window it shows, whole, once the show is through; the
  // picker inside has usually been painted whole for the exposure by then,
  // and a second paint of a whole screen held up the first frame (see the
  // picker's own event()).
  bool event(QEvent* e) override {
    if (e->type() == QEvent::Show) {
      show_repaint_pending_ = true;
    } else if (e->type() == QEvent::UpdateLater && std::exchange(show_repaint_pending_, false)) {
      const QList<ShotAreaPickerView*> pickers =
          findChildren<ShotAreaPickerView*>(Qt::FindDirectChildrenOnly);
      const auto shown = [](const ShotAreaPickerView* v) { return v->isVisible(); };
      const auto painted = [&](const ShotAreaPickerView* v) {
        return !shown(v) || v->painted_whole_since_shown();
      };
      if (std::ranges::any_of(pickers, shown) && std::ranges::all_of(pickers, painted)) return true;
    }
    return QWidget::event(e);
  }

  void closeEvent(QCloseEvent* event) override {
    for (QWidget* picker : findChildren<ShotAreaPickerView*>(Qt::FindDirectChildrenOnly)) picker->close();
    QWidget::closeEvent(event);
  }

  void resizeEvent(QResizeEvent* event) override {
    for (QWidget* picker : findChildren<ShotAreaPickerView*>(Qt::FindDirectChildrenOnly))
      picker->setGeometry(rect());
    QWidget::resizeEvent(event);
  }

 private:
  bool show_repaint_pending_ = false;  // Qt's repaint after the last show is yet to come
};

// The frame of the display at `index` in the screen list, placed on `geometry`.
PickerFrame* picker_frame(size_t index, const QRect& geometry) {
  static std::vector<QPointer<PickerFrame>> frames;
  static QPointer<QCoreApplication> owner;
  if (owner != QCoreApplication::instance()) {
    // Frames of an application that is gone lost their windows with it.
    frames.clear();
    owner = QCoreApplication::instance();
    QObject::connect(owner, &QCoreApplication::aboutToQuit, owner, [] {
      for (auto& f : frames) delete f.data();
      frames.clear();
    });
  }
  if (frames.size() <= index) frames.resize(index + 1);
  if (!frames[index]) {
    frames[index] = new PickerFrame;
    // No background for the server to paint a screen of before the
    // picker's first frame covers it whole.
    if (xcb_connection_t* c = native::x11::connection()) {
      const uint32_t none = XCB_BACK_PIXMAP_NONE;
      xcb_change_window_attributes(c, static_cast<xcb_window_t>(frames[index]->winId()), XCB_CW_BACK_PIXMAP,
                                   &none);
    }
  }
  PickerFrame* frame = frames[index];
  if (frame->geometry() != geometry) frame->setGeometry(geometry);
  return frame;
}

}  // namespace

void prepare_area_pickers() {
  if (QGuiApplication::platformName() != "xcb") return;
  std::vector<QPoint> origins;
  size_t index = 0;
  for (QScreen* s : desktop_screens()) {
    (void)picker_frame(index++, s->geometry());
    origins.push_back(s->geometry().topLeft());
  }
  run_in_background(
      qApp,
      [origins] {
        std::vector<std::vector<uint8_t>> memory;
        for (const QPoint origin : origins) {
          // Nothing of it is shown: the application's own windows need not
          // be left out, which would hold the server's redirection for it.
          auto still = orvel_capture::macos::snapshot::capture_still(
              orvel_capture::LiveSource::Display{capture_display_index_at(origin)}, {},
              take_spare_still_memory());
          if (still) memory.push_back(std::move(still->bgra));
        }
        return memory;
      },
      [](std::vector<std::vector<uint8_t>> memory) {
        for (std::vector<uint8_t>& bytes : memory) keep_spare_still_memory(std::move(bytes));
      });
}

ShotAreaPickerSession::ShotAreaPickerSession(ShotPickerHost& host, ShotPickMode mode,
                                             std::optional<InitialBox> initial_box, bool start_tasks,
                                             std::optional<AfterCaptureAction> after_capture,
                                             const std::function<void(ShotAreaPickerSession&)>& mapped)
    : host_(host) {
  QRect desktop;
  for (QScreen* s : desktop_screens()) desktop = desktop.united(s->geometry());
  // Keeping the pickers out of captures redirects every window of a desktop
  // without a compositor into a pixmap of its own, and the pickers' every
  // frame is copied twice: a screen's worth of work before the first frame
  // shows. Only a capture taken while they show needs it: stills the
  // pickers take themselves, a scrolling capture read through them, or a
  // recording under way.
  const bool keep_out = start_tasks || mode == ShotPickMode::Scrolling || mode == ShotPickMode::Append ||
                        native::RECORDING_ACTIVE.load(std::memory_order_acquire);
  // Nor does anything else need it meanwhile: the windows other overlays
  // keep out (the capture bar) are redirected again when the pickers go.
  if (!keep_out && QGuiApplication::platformName() == "xcb") {
    orvel_capture::x11::pause_redirection();
    redirection_paused_ = true;
  }
  uint32_t index = 0;
  for (QScreen* s : desktop_screens()) {
    const QRect g = s->geometry();
    ShotAreaPickerView::Options opts;
    opts.start_tasks = false;
    opts.virtual_desktop = desktop;
    opts.after_capture = after_capture;
    PickerFrame* frame = picker_frame(index, g);
    auto* view = new ShotAreaPickerView(host, mode, index++, initial_box, QPointF(g.topLeft()), opts, frame);
    view->setAttribute(Qt::WA_DeleteOnClose);
    frame->hold(view);
    view->installEventFilter(this);
    // Registered before it maps, so that even its first frame stays out of
    // captures, when something reads the screen while it shows.
    if (keep_out) exclude_from_capture(frame, true);
    // At the overlay level: above everything but a take's record bar.
    stacking::set_level(frame, WindowLevel::Overlay);
    stacking::yield_to_higher_levels(frame);
    // A kept frame maps again where it was in the stacking order, under
    // every window opened since; it goes to the top first.
    stacking::raise(frame);
    view->show();
    frame->show();
    view->setFocus();
    views_.emplace_back(view);
    QPointer<ShotAreaPickerSession> session(this);
    view->joined_crop = [session](const PickRect& r) -> std::optional<FrozenCrop> {
      if (!session) return std::nullopt;
      std::vector<shot_area_picker::PlacedStill> stills;
      for (ShotAreaPickerView* v : session->views()) {
        if (v->frozen_still()) stills.push_back({v->display_origin(), &*v->frozen_still()});
      }
      return shot_area_picker::join_stills(stills, r);
    };
    connect(view, &ShotAreaPickerView::window_removed, this, [view] { exclude_from_capture(view, false); });
  }
  if (mapped) mapped(*this);
  const auto& chords = host_.settings().shortcuts.screenshot;
  native::set_picker_chord(0, chords.dwell_ocr_copy);
  native::set_picker_chord(1, chords.dwell_pin);
  picker_monitors::hold();
  native::set_picker_escape_step([this] { return escape_step(); });
  loop_.setInterval(32);
  connect(&loop_, &QTimer::timeout, this, &ShotAreaPickerSession::tick);
  loop_.start();
  tick();
  if (start_tasks) {
    for (auto& v : views_) v->start_tasks();
  }
  for (auto& v : views_) v->sync();
  if (!views_.empty() && views_.front()) views_.front()->activateWindow();
}

ShotAreaPickerSession::~ShotAreaPickerSession() { close(); }

void ShotAreaPickerSession::keep_out_of_captures() {
  if (std::exchange(redirection_paused_, false)) orvel_capture::x11::resume_redirection();
  for (const auto& v : views_) {
    if (v) exclude_from_capture(v, true);
  }
}

void ShotAreaPickerSession::close() {
  if (!open_) return;
  open_ = false;
  native::set_picker_escape_step({});
  // The stills of every display go with the pickers.
  release_freed_memory_soon();
  end_picker_session(loop_, grab_, {views_.begin(), views_.end()});
  views_.clear();
  if (std::exchange(redirection_paused_, false)) orvel_capture::x11::resume_redirection();
  emit closed();
}

void ShotAreaPickerSession::set_capturing(bool capturing) {
  capturing_ = capturing;
  if (capturing) grab_.release();
}

std::vector<ShotAreaPickerView*> ShotAreaPickerSession::views() const {
  std::vector<ShotAreaPickerView*> out;
  for (const auto& v : views_) {
    if (v && v->isVisible()) out.push_back(v);
  }
  return out;
}

ShotAreaPickerView* ShotAreaPickerSession::active_view() const {
  const QPoint global = QCursor::pos();
  ShotAreaPickerView* first = nullptr;
  for (ShotAreaPickerView* v : views()) {
    if (!first) first = v;
    if (v->window()->geometry().contains(global)) return v;
  }
  return first;
}

void ShotAreaPickerSession::tick() {
  if (!open_) return;
  if (picker_monitors::cancel_requested.exchange(false)) {
    host_.close_shot_pickers();
    close();
    return;
  }
  // What the monitors caught since the last turn, every arrow press in order.
  for (const uint32_t code : native::take_picker_nudges()) {
    const auto dir = static_cast<shot_area_picker::NudgeDirection>(code & 0xFF);
    for (ShotAreaPickerView* v : views()) v->nudge_selection(dir, (code & native::kNudgeShift) != 0);
  }
  if (const uint32_t hit = native::PICKER_CHORD_HIT.exchange(0); hit == 1 || hit == 2) {
    const auto action =
        hit == 1 ? shot_dwell::ActionCode::CaptureOcrToClipboard : shot_dwell::ActionCode::CapturePin;
    for (ShotAreaPickerView* v : views()) {
      if (v->menu_page() == shot_dwell::MenuPage::Main) v->apply_dwell({action});
    }
  }
  if (const uint32_t letter = native::PICKER_LETTER.exchange(0); letter != 0) {
    shot_dwell::Keystroke key;
    key.key = std::string(1, static_cast<char>(letter));
    const shot_dwell::ActionCode action = shot_dwell::letter_action(key);
    bool menu_open = false;
    for (ShotAreaPickerView* v : views()) {
      const shot_dwell::MenuPage page = v->menu_page();
      if (page == shot_dwell::MenuPage::Closed) continue;
      menu_open = true;
      if (page == shot_dwell::MenuPage::Main || action == shot_dwell::ActionCode::TranslateNow)
        v->apply_dwell({action});
    }
    if (!menu_open && (letter == 'c' || letter == 'C')) {
      if (ShotAreaPickerView* v = active_view()) v->copy_hover_color();
    }
  }
  if (!open_) return;
  // A box that reaches onto other displays is drawn on them as well: the
  // picker being dragged on leads, else the one that holds a box.
  std::optional<QRectF> boxed;
  ShotAreaPickerView* owner = nullptr;
  for (ShotAreaPickerView* v : views()) {
    if (owner != nullptr && (owner->dragging() || !v->dragging())) continue;
    if (std::optional<QRectF> g = v->global_box()) {
      boxed = g;
      owner = v;
    }
  }
  for (ShotAreaPickerView* v : views()) v->show_box_elsewhere(v == owner ? std::nullopt : boxed);
  // The preset naming dialog takes the keyboard and the pointer while it is
  // open; the grab comes back when it closes.
  if (host_.save_dialog_is_open()) {
    grab_.suspend();
    return;
  }
  std::vector<uint32_t> own;
  for (ShotAreaPickerView* v : views()) own.push_back(static_cast<uint32_t>(v->window()->winId()));
  if (own.empty()) return;
  ShotAreaPickerView* active = active_view();
  grab_.refresh(active ? static_cast<uint32_t>(active->window()->winId()) : own.front(), own);
}

bool ShotAreaPickerSession::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress || !open_) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  // The keys the pickers' key loop owns act on every picker (Escape cancels
  // them all); the rest go to the picker under the pointer.
  switch (key->key()) {
    case Qt::Key_Escape:
      if (host_.save_dialog_is_open()) return false;
      if (!escape_step()) picker_monitors::request_cancel();
      return true;
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down: {
      if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
      const auto dir = key->key() == Qt::Key_Left    ? shot_area_picker::NudgeDirection::Left
                       : key->key() == Qt::Key_Right ? shot_area_picker::NudgeDirection::Right
                       : key->key() == Qt::Key_Up    ? shot_area_picker::NudgeDirection::Up
                                                     : shot_area_picker::NudgeDirection::Down;
      for (ShotAreaPickerView* v : views())
        v->nudge_selection(dir, key->modifiers().testFlag(Qt::ShiftModifier));
      return true;
    }
    default:
      break;
  }
  ShotAreaPickerView* v = active_view();
  if (v && watched != v) {
    QKeyEvent copy(key->type(), key->key(), key->modifiers(), key->text());
    QCoreApplication::sendEvent(v, &copy);
    return true;
  }
  return false;
}

bool ShotAreaPickerSession::escape_step() {
  bool stepped = false;
  for (ShotAreaPickerView* v : views()) stepped = v->escape_step() || stepped;
  return stepped;
}

}  // namespace orvel_ui::windows
