// The screenshot history window: the entries of the screenshot folder's
// history, newest first, loaded ten at a time with their thumbnails decoded
// off the UI thread; each row reopens, presents again, pins, copies, reveals
// or deletes its shot, and the header selects, deletes the selection or
// clears everything, each destructive command on its second click.
#pragma once

#include <QtCore/QPointer>
#include <QtGui/QImage>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/history/library.hpp"
#include "app/opening/gate.hpp"
#include "ui/native/window_options.hpp"
#include "ui/view.hpp"
#include "ui/windows/shot_record/captured_shot.hpp"

class QLabel;
class QScrollArea;
class QTimer;
class QVBoxLayout;

namespace orvel_codecs {
struct DecodedImage;
}

namespace orvel_ui {
class AppState;
}

namespace orvel_ui::windows {

using orvel_app::history::ShotEntry;

struct HistoryRow {
  std::optional<CaptureRect> capture_rect;
  std::filesystem::path path;
  QString name;                    // the file name, "shot.png" when it is not UTF-8
  QString subtitle;                // "{w}×{h} · {age}"
  QImage thumbnail;                // at most 96 x 60; null when the file cannot be read
  bool thumbnail_pending = false;  // still being made: the row shows without it meanwhile
  // Its folder did not answer in time: the row shows a placeholder and
  // fills in when the folder answers.
  bool not_answering = false;
  ShotEntry entry;  // the history's entry the row was made of
  bool baked = false;
  ShotMode mode = ShotMode::Area;
  // The row's element ids use this: the name, made unique among the rows
  // shown ("a.png", "a.png-2") so that two files of one name never share ids.
  QString key;
};

struct HistoryConfirm {
  enum Kind { None, Row, DeleteSelected, ClearAll } kind = None;
  std::filesystem::path path;  // of Row
  friend bool operator==(const HistoryConfirm&, const HistoryConfirm&) = default;
};

// The size a w x h picture gets in a bw x bh box (scaled up or down to fit).
QSize thumbnail_target(uint32_t w, uint32_t h, uint32_t bw, uint32_t bh);
// A thumbnail of an image file or shot package; null when unreadable.
// `stalled` as for the opening gate's thumbnail.
QImage load_shot_thumbnail(const std::filesystem::path& path, uint32_t bw, uint32_t bh,
                           std::function<void()> stalled = {});
// A file (an image or a package's base picture) opened as a shot through the
// opening gate by `route`, for a window of `use`; the shot holds the window's
// share. `elsewhere` is open_gate::windows_elsewhere, taken on the UI thread.
// Any thread but the UI's.
std::expected<CapturedShot, orvel_app::opening::Refused> open_shot_from_path(
    orvel_app::opening::Route route, orvel_app::opening::Use use, uint64_t elsewhere,
    const std::filesystem::path& path, ShotMode mode, std::optional<CaptureRect> rect, bool baked);
// One row per entry, in order. Reads files: background threads only.
std::vector<HistoryRow> build_history_rows(const std::vector<ShotEntry>& entries, uint64_t now);
// The same without their thumbnails (thumbnail_pending set): what a row
// shows before its picture is made. A file whose folder does not answer
// within the entry's limit gives a row not_answering; the others wait for
// it no longer than that.
std::vector<HistoryRow> history_rows_without_thumbnails(const std::vector<ShotEntry>& entries, uint64_t now);
// One such row.
HistoryRow history_row(const ShotEntry& entry, uint64_t now);
// Starts making the thumbnails of `paths` on the history's probe threads and
// returns at once; hands each to `ready` as soon as it is made (null when
// the file cannot be read), on the thread that made it. A file that does not
// answer holds only its own: `stalled` hears of it (on another thread), and
// `ready` follows once it answers.
void start_thumbnails(const std::vector<std::filesystem::path>& paths,
                      std::function<void(size_t index, QImage thumbnail)> ready,
                      std::function<void(size_t index)> stalled = {});

// The entries a History window has not shown yet. A long history keeps most
// of its entries here for as long as the window is open, so they are held
// packed: every path in one buffer, the rest in a small fixed record, and an
// entry is only unpacked into a ShotEntry when its page is shown.
class PendingShots {
 public:
  PendingShots() = default;
  // Takes the entries of `entries` from `from` on, freeing each as it is
  // packed so the unpacked and packed forms are never both held whole.
  PendingShots(std::vector<ShotEntry>&& entries, size_t from);

  bool empty() const { return head_ == items_.size(); }
  size_t size() const { return items_.size() - head_; }
  // The first `n` entries (or all there are), oldest shown last.
  std::vector<ShotEntry> front(size_t n) const;
  void drop_front(size_t n);
  bool contains(const std::filesystem::path& path) const;
  // Removes the entries whose path `going` answers true for.
  void remove_if(const std::function<bool(const std::filesystem::path&)>& going);
  void append_paths(std::vector<std::filesystem::path>& out) const;
  void clear();

 private:
  struct Item {
    uint64_t created_unix = 0;
    uint32_t path_at = 0;
    uint32_t path_size = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t rect = kNoRect;  // into rects_
    orvel_core::ShotMode mode = orvel_core::ShotMode::Display;
    bool baked = false;
  };
  static constexpr uint32_t kNoRect = UINT32_MAX;
  std::string_view path_of(const Item& item) const { return {paths_.data() + item.path_at, item.path_size}; }
  ShotEntry unpack(const Item& item) const;

  std::string paths_;
  std::vector<Item> items_;
  std::vector<orvel_capture::CaptureRect> rects_;
  size_t head_ = 0;  // items before it were shown
};

class HistoryRowWidget;
class HistorySpinner;
class HistoryChip;

class ShotHistoryView : public View {
  Q_OBJECT

 public:
  static constexpr size_t kPageSize = 10;

  explicit ShotHistoryView(AppState* app);
  ~ShotHistoryView() override;

  static WindowOptions window_options();

  void sync() override;
  // Row controls are drawn: their rectangles and labels come from here.
  std::optional<QRect> element_rect(QStringView id) const override;
  QString element_label(QStringView id) const;

  // State, for the controls, the flows and tests.
  const std::vector<HistoryRow>& rows() const { return rows_; }
  const PendingShots& pending() const { return pending_; }
  const HistoryConfirm& confirm() const { return confirm_; }
  size_t selected_count() const { return selected_.size(); }
  bool is_selected(const std::filesystem::path& p) const { return selected_.contains(p); }
  uint64_t generation() const { return generation_; }
  bool loading() const { return loading_; }
  bool loading_more() const { return loading_more_; }
  bool opening() const { return opening_; }
  bool spinner_running() const { return spinner_running_; }
  float spinner_phase() const { return spinner_phase_; }
  QScrollArea* list() const { return list_; }

  void reload();
  void maybe_load_more();

  // Row actions, by the row's path.
  void open_in_editor(const HistoryRow& row);
  void present_again(const HistoryRow& row);
  void pin_row(const HistoryRow& row);
  void copy_row(const HistoryRow& row);
  void reveal_row(const HistoryRow& row);
  void ask_delete(const HistoryRow& row);
  void delete_row(const HistoryRow& row);
  void toggle_row(const HistoryRow& row);
  // The keyboard's way through the list: the row `by` rows from `from`
  // (kept inside the list) takes the focus; a row's place in the list, or -1.
  void focus_next_row(const HistoryRowWidget* from, int by);
  void focus_row(int index);
  int row_index(const HistoryRowWidget* row) const;
  // Header commands.
  void toggle_select_all();
  void delete_selected();
  void clear_all();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void start_load();
  void schedule_load_more_check(uint64_t generation);
  void ensure_spinner();
  // Adds the rows at once and makes their thumbnails, each shown when made.
  void append_rows(std::vector<HistoryRow> rows);
  void set_thumbnail(const std::filesystem::path& path, const QImage& thumbnail);
  // The thumbnails of `paths`, each shown when made.
  void make_thumbnails(const std::vector<std::filesystem::path>& paths);
  // The file stopped answering while its thumbnail was read: the row says
  // so until the thumbnail comes.
  void thumbnail_stalled(const std::filesystem::path& path);
  // Fills the rows of `path` that did not answer once its folder answers.
  void watch_silent(const std::filesystem::path& path);
  void fill_silent(HistoryRow row);
  void remove_paths(const std::vector<std::filesystem::path>& paths);
  void set_opening(bool on);
  template <class Done>
  void load_row(const HistoryRow& row, orvel_app::opening::Route route, orvel_app::opening::Use use,
                Done done);
  // Removes `paths` (every entry when `all`) from the history and deletes their files.
  void delete_in_history(std::vector<std::filesystem::path> paths, bool all);

  QPointer<AppState> app_;
  std::vector<HistoryRow> rows_;
  PendingShots pending_;
  HistoryConfirm confirm_;
  struct PathHash {
    size_t operator()(const std::filesystem::path& p) const { return std::filesystem::hash_value(p); }
  };
  std::unordered_set<std::filesystem::path, PathHash> selected_;
  // Rows deleted here whose change to the history is still on its way; a
  // path deleted twice meanwhile is here twice.
  std::unordered_multiset<std::filesystem::path, PathHash> deleting_;
  // What the rows whose thumbnail stalled said before.
  std::unordered_map<std::filesystem::path, QString, PathHash> stalled_subtitles_;
  uint64_t generation_ = 0;
  float spinner_phase_ = 0;
  bool loading_ = true;
  bool loading_more_ = false;
  bool opening_ = false;
  bool spinner_running_ = false;
  QTimer* spinner_ = nullptr;

  // Widgets.
  QLabel* title_ = nullptr;
  QLabel* retention_ = nullptr;
  HistoryChip* clear_ = nullptr;
  QWidget* selection_bar_ = nullptr;
  HistoryChip* select_box_ = nullptr;
  HistoryChip* select_label_ = nullptr;
  HistoryChip* delete_ = nullptr;
  QWidget* empty_ = nullptr;
  HistorySpinner* empty_spinner_ = nullptr;
  QLabel* empty_text_ = nullptr;
  QScrollArea* list_ = nullptr;
  QWidget* list_body_ = nullptr;
  QVBoxLayout* list_layout_ = nullptr;
  QWidget* more_ = nullptr;
  HistorySpinner* more_spinner_ = nullptr;
  QLabel* more_text_ = nullptr;
  QWidget* opening_overlay_ = nullptr;
  HistorySpinner* opening_spinner_ = nullptr;
  QLabel* opening_text_ = nullptr;
  std::vector<HistoryRowWidget*> row_widgets_;
};

// Opens the history window, or brings the open one to the front and reloads it.
ShotHistoryView* open_shot_history(AppState& app);
// Presents the newest shot of the history whose file still exists again (as
// a new overlay, normally); the history is read and the file loaded off the
// UI thread. Nothing happens when there is no such shot.
void restore_latest_shot(AppState& app);
// Reloads the open history window, if any (after a shot was saved).
void reload_open_history(AppState* app);

}  // namespace orvel_ui::windows
