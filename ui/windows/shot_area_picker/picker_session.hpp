// One open set of screenshot area pickers: a full-screen picker window on
// every display, the grab that sends all input to them, and the key loop
// that carries cancel, nudges, colour copies and pause-menu letters to them.
// The capture flows open it from a hotkey; tests open it directly.
#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "ui/windows/picker_base/picker_grab.hpp"
#include "ui/windows/picker_base/picker_host.hpp"
#include "ui/windows/shot_area_picker/shot_area_picker.hpp"

namespace orvel_ui::windows {

// The top-level window flags of a picker overlay: no frame, no window
// manager (override-redirect), above everything.
Qt::WindowFlags picker_window_flags();

// The capture layer's display index for a screen's origin, by matching
// origins (the two lists need not share an order).
uint32_t capture_display_index_at(QPoint origin);

// Registers an own window with the capture layer's exclusion list (and
// back), so that stills and streams never show it.
void exclude_from_capture(QWidget* window, bool exclude);

// Ends what every kind of picker session holds: its key loop, the grab, the
// global input monitors, and the picker windows (handed back to capture,
// hidden and deleted).
void end_picker_session(QTimer& loop, PickerGrab& grab, const std::vector<QWidget*>& windows);

// Readies, once the application is up, what the first area picker of the
// process would otherwise make while the user waits for it: each display's
// window, and a still of each display taken on the work pool, whose memory
// the first session's stills are read into (its capture connection and
// shared memory made and faulted in on both sides of the server by then).
void prepare_area_pickers();

class ShotAreaPickerSession : public QObject {
  Q_OBJECT

 public:
  // Opens one picker per screen. `start_tasks` false leaves the stills and
  // the poll to the caller (tests hand stills over themselves). A capture
  // from the pickers does `after_capture` unless the user picks another.
  // `mapped` runs once every picker's window is mapped, before the session
  // takes the grab and the global input: an opener holding the stills hands
  // them over there and shows the first frame, which then waits on nothing
  // the session still has to do.
  ShotAreaPickerSession(ShotPickerHost& host, ShotPickMode mode, std::optional<InitialBox> initial_box,
                        bool start_tasks = true,
                        std::optional<AfterCaptureAction> after_capture = std::nullopt,
                        const std::function<void(ShotAreaPickerSession&)>& mapped = {});
  ~ShotAreaPickerSession() override;

  // Closes every picker window and lets go of the grab.
  void close();
  // Keeps the pickers out of captures from now on: a picker that takes its
  // still itself, where none was handed over.
  void keep_out_of_captures();
  bool open() const { return open_; }
  // The pickers that are still open, in screen order.
  std::vector<ShotAreaPickerView*> views() const;
  const PickerGrab& grab() const { return grab_; }
  // A scrolling capture runs under the pickers: the wheel and the keys must
  // reach the scrolled window, so the grab goes for the rest of the session.
  void set_capturing(bool capturing);
  bool capturing() const { return capturing_; }
  // Whether the pickers' windows show straight on the screen, kept neither
  // out of captures nor in contents of their own.
  bool shown_on_screen() const { return redirection_paused_; }

 signals:
  void closed();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void tick();
  // Escape's step back on every picker; false when none had one to take.
  bool escape_step();
  ShotAreaPickerView* active_view() const;

  ShotPickerHost& host_;
  std::vector<QPointer<ShotAreaPickerView>> views_;
  PickerGrab grab_;
  QTimer loop_;
  bool open_ = true;
  bool capturing_ = false;
  bool redirection_paused_ = false;  // the kept-out windows' redirection, for this session
};

}  // namespace orvel_ui::windows
