#include "ui/view.hpp"

namespace orvel_ui {

View::View(QWidget* parent) : QWidget(parent) {}

View::View(QWidget* parent, Qt::WindowFlags flags) : QWidget(parent, flags) {}

std::optional<QRect> View::element_rect(QStringView id) const {
  const QWidget* child = find_element(this, id);
  if (child == nullptr) return std::nullopt;
  return QRect(child->mapTo(this, QPoint(0, 0)), child->size());
}

bool View::follow(QObject* source, StateChanges parts) {
  if (source == nullptr) return false;
  followed_parts_ = parts;
  const QMetaObject* meta = source->metaObject();
  if (meta->indexOfSignal("changed(orvel_ui::StateChanges)") >= 0)
    return static_cast<bool>(connect(source, SIGNAL(changed(orvel_ui::StateChanges)), this,
                                     SLOT(state_changed(orvel_ui::StateChanges))));
  if (meta->indexOfSignal("changed()") < 0) return false;
  return static_cast<bool>(connect(source, SIGNAL(changed()), this, SLOT(source_changed())));
}

void View::state_changed(StateChanges what) {
  if (!(what & followed_parts_)) return;
  ++followed_syncs_;
  sync_after(what);
}

void View::source_changed() {
  ++followed_syncs_;
  sync_after(kAllStateChanges);
}

void View::sync_after(StateChanges what) {
  // A sync may cause another change (and its sync) before it returns.
  const StateChanges outer = changed_parts_;
  changed_parts_ = what;
  sync();
  changed_parts_ = outer;
}

void View::sync() { update(); }

QWidget* find_element(const QWidget* root, QStringView id) {
  if (root == nullptr) return nullptr;
  const QString name = id.toString();
  return root->findChild<QWidget*>(name, Qt::FindChildrenRecursively);
}

std::optional<QRect> element_rect_in(const QWidget* root, QStringView id) {
  if (root == nullptr) return std::nullopt;
  if (const auto* view = qobject_cast<const View*>(root)) return view->element_rect(id);
  if (const QWidget* child = find_element(root, id))
    return QRect(child->mapTo(root, QPoint(0, 0)), child->size());
  // A view nested inside a plain widget (a window frame around its root view).
  for (const View* view : root->findChildren<View*>()) {
    if (auto r = view->element_rect(id)) return r->translated(view->mapTo(root, QPoint(0, 0)));
  }
  return std::nullopt;
}

}  // namespace orvel_ui
