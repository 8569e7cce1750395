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
// A view that shows application state calls `follow(state)` once; every
// `changed()` of the state then calls `sync()`.
#pragma once

#include <QtCore/QRect>
#include <QtCore/QStringView>
#include <QtWidgets/QWidget>
#include <optional>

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

  // Calls sync() on every `changed()` of `source` (any QObject with a
  // `changed()` signal, normally the application state). Returns false when
  // `source` has no such signal.
  bool follow(QObject* source);

 public slots:
  // Brings the view up to date with the state it shows.
  virtual void sync();
};

// The descendant of `root` whose objectName is `id`, or null.
QWidget* find_element(const QWidget* root, QStringView id);

// The rectangle of element `id` of `root`, in `root`'s coordinates: a View
// answers through element_rect (its drawn elements included); any other
// widget through its descendants' objectNames.
std::optional<QRect> element_rect_in(const QWidget* root, QStringView id);

}  // namespace orvel_ui
