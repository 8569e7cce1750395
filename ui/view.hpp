// The conventions every view of the application follows.
//
// One QWidget per view. A view derives from `View`, builds its child widgets
// once, and brings them up to date in `sync()`: read the state, update the
// children, call update(). It never rebuilds itself on every change. Drawing
// happens in paintEvent with QPainter.
//
// Elements: every child that tests or other code must find carries its
// element id as objectName ("record-button", "chip-mic", ...). Elements that
// are drawn rather than being widgets answer `element_rect(id)`, so tests can
// click them the same way:
//
//   class RecordBarView : public orvel_ui::View {
//    public:
//     void sync() override { timer_->setText(...); update(); }
//     std::optional<QRect> element_rect(QStringView id) const override {
//       if (id == u"timer-dot") return dot_rect_;
//       return View::element_rect(id);
//     }
//   };
//
// A view that shows application state calls `follow(state, parts)` once,
// naming the parts it reads; each change of the state that touches one of
// `parts` then calls `sync()`, and a change of any other part leaves the view
// as it is. A view that reads several parts asks `changed_parts()` (or
// `touched(parts)`) what changed and redoes only what shows it.
#pragma once

#include <QtCore/QRect>
#include <QtCore/QStringView>
#include <QtWidgets/QWidget>
#include <cstdint>
#include <optional>

#include "ui/state_changes.hpp"

namespace orvel_ui {

class View : public QWidget {
  Q_OBJECT

 public:
  explicit View(QWidget* parent = nullptr);
  // A view that is its own window, with the window's flags.
  View(QWidget* parent, Qt::WindowFlags flags);

  // The rectangle of the element `id` in this view's coordinates: a
  // descendant widget whose objectName is `id` (shown or hidden),
  // or a drawn element of an override. None when there is no such element.
  virtual std::optional<QRect> element_rect(QStringView id) const;

  // Calls sync() on each change of `source` that touches one of `parts`, the
  // parts the view reads: the application state's `changed(StateChanges)`,
  // or any QObject's plain `changed()`, which counts as a change of every
  // part. Returns false when `source` has neither signal.
  bool follow(QObject* source, StateChanges parts);

  // The syncs that changes of the followed source have caused so far.
  uint64_t followed_syncs() const { return followed_syncs_; }

  // sync() after a change of `what` made outside the followed source (the
  // desktop's colour scheme, say).
  void sync_after(StateChanges what);

 public slots:
  // Brings the view up to date with the state it shows.
  virtual void sync();

 protected:
  // Within sync(): what the change being followed touched; empty when the
  // view asked for the sync itself.
  StateChanges changed_parts() const { return changed_parts_; }
  // Within sync(): whether what the view shows of `parts` may have changed:
  // the change being followed touched one of them, or the view asked for
  // the sync itself.
  bool touched(StateChanges parts) const { return !changed_parts_ || (changed_parts_ & parts); }

 private slots:
  void state_changed(orvel_ui::StateChanges what);
  void source_changed();

 private:
  StateChanges followed_parts_;
  StateChanges changed_parts_;
  uint64_t followed_syncs_ = 0;
};

// The descendant of `root` whose objectName is `id`, or null.
QWidget* find_element(const QWidget* root, QStringView id);

// The rectangle of element `id` of `root`, in `root`'s coordinates: a View
// answers through element_rect (its drawn elements included); any other
// widget through its descendants' objectNames.
std::optional<QRect> element_rect_in(const QWidget* root, QStringView id);

}  // namespace orvel_ui
