// A shot picture on the system clipboard.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

namespace orvel_ui::windows {

// Puts one picture on the system clipboard: PNG bytes as "image/png", and
// optionally the same picture in its own file format beside it.
void put_png_on_clipboard(const QByteArray& png, const QString& extra_type = {},
                          const QByteArray& extra_bytes = {});

}  // namespace orvel_ui::windows
