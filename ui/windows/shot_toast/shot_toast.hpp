// The shot toast: a small pill at the bottom centre of the screen under the
// pointer that shows one already localised message and closes itself
// after 2200 ms, longer when its message takes longer to read (a notice, at
// least 8 s). Its whole message shows: a long one takes more lines, and the
// pill grows upwards to hold them. One toast at a time: opening a new one
// closes the old one.
// A toast may carry one action (a label at its right end): it is then wider,
// takes clicks, runs the action on a click and stays 10 s. It never covers
// the capture bars or a self-timer pill: it sits above them. A path in the
// message that leaves too little room is shortened in its middle, never at
// its end, and the whole message is the toast's tooltip.
#pragma once

#include <QtCore/QList>
#include <QtCore/QPointer>
#include <QtCore/QRect>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtGui/QFont>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>

#include "ui/native/window_options.hpp"
#include "ui/view.hpp"

namespace orvel_ui::windows {

class ShotToastView : public View {
  Q_OBJECT

 public:
  static constexpr int kWidth = 360;
  static constexpr int kHeight = 44;
  // Between the toast and a self-timer pill below it.
  static constexpr int kCountdownGap = 8;
  static constexpr int kAutoCloseMs = 2200;
  static constexpr int kActionWidth = 460;
  static constexpr int kActionAutoCloseMs = 10000;
  // A notice is longer and was not asked for: it stays long enough to read.
  static constexpr int kNoticeCloseMs = 8000;
  // A toast's lines at most: enough for two notices handed over at once (a
  // reset field and a read-only file) to be read whole, in the wider pill.
  static constexpr int kNoticeLines = 8;
  // The longest a toast without an action stays for its reading.
  static constexpr int kLongestMs = 12000;

  struct Action {
    QString label;
    std::function<void()> run;
  };

  // `path`: the part of `message` that names a file or folder, if any.
  explicit ShotToastView(QString message, std::optional<Action> action = std::nullopt, bool notice = false,
                         QString path = {});

  // Bottom centre of the screen under the pointer, 96 above its bottom edge.
  static WindowOptions window_options();

  const QString& message() const { return message_; }
  const QString& path() const { return path_; }
  // The lines the toast draws now.
  QStringList shown_lines() const;
  const std::optional<Action>& action() const { return action_; }
  bool is_notice() const { return notice_; }
  bool placed() const { return placed_; }
  // How long after it opened the toast closes itself.
  int close_after_ms() const { return close_after_ms_; }

  void sync() override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void shape_to_pill();
  void step_aside();

  QRectF text_rect() const;
  QFont text_font() const;

  QString message_;
  QString path_;
  std::optional<Action> action_;
  bool notice_;
  bool placed_ = false;
  int close_after_ms_ = kAutoCloseMs;
  // The windows the toast keeps clear of, watched for moves.
  QList<QPointer<QWidget>> watched_;
};

// How long a toast with `message` stays to be read: 2200 ms for a short
// one, more for each character beyond a glance's worth, at most kLongestMs.
int toast_reading_ms(const QString& message);

// The lines the toast draws `message` in within `width`: one when it fits,
// else up to `max_lines`. When even those are too few, `path` (a part of `message`) loses
// characters in its middle until they are enough; without one, or when
// that is not enough, the last line loses its middle.
QStringList toast_lines(const QString& message, const QFont& font, double width, const QString& path = {},
                        int max_lines = 2);

// Closes the open toast and opens one with `message`. UI thread only. While
// a notice is open the toast waits (the latest one) until it closes, and
// the notice is returned.
ShotToastView* open_shot_toast(const QString& message);
ShotToastView* open_shot_toast(const QString& message, ShotToastView::Action action);
// A folder as people read it: the home folder as "~".
QString folder_for_people(const std::filesystem::path& folder);

// Why a file could not be written, in the user's words: a full disk says
// so; other failures give the system's text.
std::string write_failure_words(std::error_code io, const std::string& otherwise);
// A toast whose message names `path` (see toast_lines).
ShotToastView* open_shot_toast_with_path(const QString& message, const QString& path,
                                         std::optional<ShotToastView::Action> action = std::nullopt);
// Opens `message` as a notice: a toast that stays kNoticeCloseMs and that
// toasts opened meanwhile wait behind.
ShotToastView* open_shot_notice(const QString& message);
// Closes the open toast, if any.
void close_shot_toast();
// The open toast, or null.
ShotToastView* current_shot_toast();

}  // namespace orvel_ui::windows
