// Handing a written image file on to the share menu. The path is kept as
// the bytes the file system holds: a name that is not UTF-8 must still name
// the same file, so it never passes through a QString or a QUrl (both
// replace such bytes), and its URI is percent-encoded from the bytes.
#pragma once

#include <QtCore/QByteArray>
#include <filesystem>

namespace orvel_ui::windows::shot_annotate {

struct ShareTarget {
  QByteArray path;  // the file's path, byte for byte
  QByteArray uri;   // "file://" and the path with every byte outside the unreserved set percent-encoded
};

ShareTarget share_target(const std::filesystem::path& path);

}  // namespace orvel_ui::windows::shot_annotate
