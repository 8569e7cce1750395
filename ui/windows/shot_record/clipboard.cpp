#include "ui/windows/shot_record/clipboard.hpp"

#include <QtCore/QMimeData>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>

namespace orvel_ui::windows {

void put_png_on_clipboard(const QByteArray& png, const QString& extra_type, const QByteArray& extra_bytes) {
  auto* mime = new QMimeData();
  mime->setData(QStringLiteral("image/png"), png);
  if (!extra_type.isEmpty() && extra_type != QStringLiteral("image/png"))
    mime->setData(extra_type, extra_bytes);
  QGuiApplication::clipboard()->setMimeData(mime, QClipboard::Clipboard);
}

}  // namespace orvel_ui::windows
