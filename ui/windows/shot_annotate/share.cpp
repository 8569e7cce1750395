#include "ui/windows/shot_annotate/share.hpp"

#include <QtCore/QUrl>

namespace orvel_ui::windows::shot_annotate {

ShareTarget share_target(const std::filesystem::path& path) {
  ShareTarget t;
  const std::string& bytes = path.native();
  t.path = QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
  t.uri = QByteArrayLiteral("file://") + t.path.toPercentEncoding("/");
  return t;
}

}  // namespace orvel_ui::windows::shot_annotate
