// Small helpers shared by the picker's source files.
#pragma once

#include <QtCore/QCoreApplication>
#include <QtGui/QFont>
#include <functional>

namespace orvel_ui::windows::shot_area_picker {

inline QFont ui_font(qreal size, int weight = QFont::Normal, bool mono = false) {
  QFont f(mono ? "SF Mono" : "SF Pro Text");
  f.setPixelSize(static_cast<int>(size));
  f.setWeight(static_cast<QFont::Weight>(weight));
  return f;
}

// Runs `fn` on the UI thread after the current event, so that a handler can
// remove its own window first.
inline void defer(std::function<void()> fn) {
  QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(fn), Qt::QueuedConnection);
}

}  // namespace orvel_ui::windows::shot_area_picker
