// The About window: the logo, the name, the version and build line and a
// link to the maker's website; Escape closes it. At most one is open: asking
// again brings it to the front.
#pragma once

#include <QtCore/QString>
#include <cstdint>

#include "ui/view.hpp"

class QLabel;

namespace orvel_ui::selectable {
class SelectableText;
}

namespace orvel_ui::windows {

// The website the link shows and opens.
inline constexpr const char* kWebsite = "https://glimara.app";

// The version and build number shown: those of the running release (the
// build number its install tree records; 717 for a build tree).
struct ShownVersion {
  QString version;
  uint64_t build = 0;
};
ShownVersion shown_version();

class AboutView : public View {
  Q_OBJECT
 public:
  explicit AboutView(QWidget* parent = nullptr);
  ~AboutView() override;

  // Re-reads the theme's palette and the texts of the current language.
  void sync() override;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Texts the user may select and copy (a version to quote in a report).
  selectable::SelectableText* name_ = nullptr;
  selectable::SelectableText* version_ = nullptr;
  selectable::SelectableText* website_label_ = nullptr;
  QLabel* website_ = nullptr;  // element "about-website"
  uint64_t locale_hook_ = 0;
};

// Brings the open About window to the front, or opens a new one centred on
// the primary screen (320 x 320). Returns the view.
AboutView* open_about();

}  // namespace orvel_ui::windows
