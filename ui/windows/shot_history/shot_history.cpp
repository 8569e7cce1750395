#include "ui/windows/shot_history/shot_history.hpp"

#include <QtCore/QBuffer>
#include <QtCore/QFile>
#include <QtCore/QTimer>
#include <QtGui/QImageReader>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <iterator>
#include <numbers>
#include <thread>

#include "app/document/shot_package.hpp"
#include "app/history/entry_probe.hpp"
#include "app/opening/gate.hpp"
#include "app/screenshot/naming.hpp"
#include "core/files.hpp"
#include "ui/background.hpp"
#include "ui/dlog.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/native/stacking.hpp"
#include "ui/native/window_helpers.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/theme/palette.hpp"
#include "ui/theme/scroll_bar.hpp"
#include "ui/widgets/brand.hpp"
#include "ui/widgets/chips.hpp"
#include "ui/window_error.hpp"
#include "ui/windows/open_gate.hpp"
#include "ui/windows/shot_controls/glyphs.hpp"
#include "ui/windows/shot_controls/shot_control.hpp"
#include "ui/windows/shot_history/history_widgets.hpp"
#include "ui/windows/shot_pin/shot_pin.hpp"
#include "ui/windows/shot_record/captured_shot.hpp"
#include "ui/windows/shot_record/clipboard.hpp"
#include "ui/windows/shot_record/pixels.hpp"
#include "ui/windows/shot_record/shot_memory.hpp"
#include "ui/windows/shot_services.hpp"
#include "ui/windows/shot_settings.hpp"
#include "ui/windows/shot_toast/shot_toast.hpp"
#include "ui/windows/window_ports.hpp"
namespace orvel_ui::windows {

namespace opening = orvel_app::opening;

namespace fs = std::filesystem;
using orvel_app::history::ScreenshotLibrary;
using namespace history_look;

namespace {

constexpr double kLoadMoreDistance = 120;

}  // namespace

// ---- the view ------------------------------------------------------------------

ShotHistoryView::ShotHistoryView(AppState* app) : app_(app) {
  setObjectName(QStringLiteral("shot-history"));
  setAutoFillBackground(true);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(20, 20, 20, 20);
  outer->setSpacing(12);

  auto* header = new QHBoxLayout();
  header->setSpacing(8);
  QWidget* logo = brand::logo(22, this);
  logo->setFixedSize(22, 22);
  logo->setObjectName(QStringLiteral("shot-history-logo"));
  title_ = new QLabel(this);
  title_->setObjectName(QStringLiteral("shot-history-title"));
  title_->setFont(px_font(font(), 16, QFont::DemiBold));
  clear_ = new HistoryChip(this, QStringLiteral("shot-history-clear"), [this] { clear_all(); });
  header->addWidget(logo);
  header->addWidget(title_, 1);
  header->addWidget(clear_);
  outer->addLayout(header);

  retention_ = new QLabel(this);
  retention_->setObjectName(QStringLiteral("shot-history-retention"));
  retention_->setFont(px_font(font(), 12));
  outer->addWidget(retention_);

  selection_bar_ = new QWidget(this);
  auto* bar = new QHBoxLayout(selection_bar_);
  bar->setContentsMargins(0, 0, 0, 0);
  bar->setSpacing(8);
  select_box_ = new HistoryChip(selection_bar_, QStringLiteral("shot-history-select-all"),
                                [this] { toggle_select_all(); });
  select_label_ = new HistoryChip(
      selection_bar_, QStringLiteral("shot-history-select-all-label"), [this] { toggle_select_all(); },
      false);
  select_label_->setFixedHeight(28);
  delete_ =
      new HistoryChip(selection_bar_, QStringLiteral("shot-history-delete"), [this] { delete_selected(); });
  bar->addWidget(select_box_);
  bar->addWidget(select_label_, 1);
  bar->addWidget(delete_);
  outer->addWidget(selection_bar_);

  empty_ = new QWidget(this);
  empty_->setObjectName(QStringLiteral("shot-history-empty"));
  auto* el = new QVBoxLayout(empty_);
  el->setSpacing(10);
  el->addStretch(1);
  empty_spinner_ = new HistorySpinner(empty_, 22, &spinner_phase_);
  el->addWidget(empty_spinner_, 0, Qt::AlignHCenter);
  empty_text_ = new QLabel(empty_);
  empty_text_->setFont(px_font(font(), 13));
  empty_text_->setAlignment(Qt::AlignCenter);
  el->addWidget(empty_text_, 0, Qt::AlignHCenter);
  el->addStretch(1);
  outer->addWidget(empty_, 1);

  list_ = new QScrollArea(this);
  list_->setObjectName(QStringLiteral("shot-history-list"));
  list_->setWidgetResizable(true);
  list_->setFrameShape(QFrame::NoFrame);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_body_ = new QWidget();
  list_body_->setAutoFillBackground(false);
  list_layout_ = new QVBoxLayout(list_body_);
  list_layout_->setContentsMargins(0, 0, 0, 24);
  list_layout_->setSpacing(8);
  more_ = new QWidget(list_body_);
  more_->setObjectName(QStringLiteral("shot-history-more"));
  more_->setFixedHeight(36);
  auto* ml = new QHBoxLayout(more_);
  ml->setSpacing(8);
  ml->addStretch(1);
  more_spinner_ = new HistorySpinner(more_, 14, &spinner_phase_);
  more_text_ = new QLabel(more_);
  more_text_->setFont(px_font(font(), 12));
  ml->addWidget(more_spinner_);
  ml->addWidget(more_text_);
  ml->addStretch(1);
  list_layout_->addWidget(more_);
  list_layout_->addStretch(1);
  list_->setWidget(list_body_);
  list_->viewport()->installEventFilter(this);
  connect(list_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { maybe_load_more(); });
  outer->addWidget(list_, 1);

  opening_overlay_ = new QWidget(this);
  opening_overlay_->setObjectName(QStringLiteral("shot-history-opening"));
  opening_overlay_->setAttribute(Qt::WA_StyledBackground);
  opening_overlay_->setStyleSheet(QStringLiteral("#shot-history-opening { background: rgba(0,0,0,102); }"));
  auto* ol = new QHBoxLayout(opening_overlay_);
  auto* pill = new QWidget(opening_overlay_);
  pill->setObjectName(QStringLiteral("shot-history-opening-pill"));
  pill->setAttribute(Qt::WA_StyledBackground);
  auto* pl = new QHBoxLayout(pill);
  pl->setContentsMargins(16, 12, 16, 12);
  pl->setSpacing(10);
  opening_spinner_ = new HistorySpinner(pill, 18, &spinner_phase_);
  opening_text_ = new QLabel(pill);
  opening_text_->setFont(px_font(font(), 13));
  pl->addWidget(opening_spinner_);
  pl->addWidget(opening_text_);
  ol->addWidget(pill, 0, Qt::AlignCenter);
  opening_overlay_->hide();

  spinner_ = new QTimer(this);
  spinner_->setInterval(50);
  connect(spinner_, &QTimer::timeout, this, [this] {
    spinner_phase_ = std::fmod(spinner_phase_ + 1.0f / 14.0f, 1.0f);
    if (!loading_ && !opening_ && !loading_more_) {
      spinner_running_ = false;
      spinner_->stop();
    }
    empty_spinner_->update();
    more_spinner_->update();
    opening_spinner_->update();
  });

  // The rows are read when the window opens; what follows changes is the look,
  // the retention and the capture shortcut the empty list names.
  if (app_) follow(app_.data(), StateChange::Settings | StateChange::Appearance);
  start_load();
  ensure_spinner();
  sync();
}

// The list of a long history goes with the window: the memory it took is
// given back to the system, not only to the allocator.
ShotHistoryView::~ShotHistoryView() { release_freed_memory_soon(); }

std::optional<QRect> ShotHistoryView::element_rect(QStringView id) const {
  for (HistoryRowWidget* w : row_widgets_) {
    if (!w->isVisible()) continue;
    if (auto r = w->control_rect(id)) return QRect(w->mapTo(this, r->topLeft()), r->size());
  }
  return View::element_rect(id);
}

QString ShotHistoryView::element_label(QStringView id) const {
  for (HistoryRowWidget* w : row_widgets_)
    if (QString t = w->label_of(id); !t.isEmpty()) return t;
  return {};
}

WindowOptions ShotHistoryView::window_options() {
  WindowOptions o;
  o.title = i18n::t("shot-menu-history");
  o.title_bar = true;
  o.kind = WindowKind::Normal;
  o.focus = true;
  o.min_size = QSize(360, 360);
  o.resizable = true;
  o.escape_closes = true;
  o.size = QSize(680, 560);
  return o;
}

// Another process may hold the history's lock for seconds: the change is
// made off the UI thread, and the rows go at once. A history that could not
// be changed is read again, with a notice, so the list shows what is so.
void ShotHistoryView::delete_in_history(std::vector<fs::path> paths, bool all) {
  const auto settings = settings_of(app_);
  const fs::path folder = settings.screenshot.screenshot_dir();
  const uint32_t days = std::max<uint32_t>(settings.screenshot.history_retention_days, 1);
  for (const fs::path& p : paths) deleting_.insert(p);
  QPointer<ShotHistoryView> self(this);
  run_in_background(
      this,
      [folder, days, paths, all] {
        auto library = ScreenshotLibrary::read(folder, days);
        return all ? library.clear().has_value() : library.delete_many(paths).has_value();
      },
      [self, paths](bool done) {
        if (!self) return;
        for (const fs::path& p : paths) {
          if (auto it = self->deleting_.find(p); it != self->deleting_.end()) self->deleting_.erase(it);
        }
        if (done) return;
        open_shot_toast(i18n::t("shot-history-delete-busy"));
        self->reload();
      });
}

void ShotHistoryView::start_load() {
  const auto settings = settings_of(app_);
  const fs::path folder = settings.screenshot.screenshot_dir();
  const uint32_t days = std::max<uint32_t>(settings.screenshot.history_retention_days, 1);
  const uint64_t gen = ++generation_;
  struct Page {
    std::vector<HistoryRow> rows;
    PendingShots pending;
  };
  QPointer<ShotHistoryView> self(this);
  run_in_background(
      this,
      [folder, days] {
        // One prune (list prunes), and the rows before their thumbnails:
        // the first page shows as soon as the list is read.
        std::vector<ShotEntry> all = ScreenshotLibrary::read(folder, days).list();
        Page page;
        const size_t n = std::min(kPageSize, all.size());
        std::vector<ShotEntry> first(std::make_move_iterator(all.begin()),
                                     std::make_move_iterator(all.begin() + static_cast<long>(n)));
        page.pending = PendingShots(std::move(all), n);
        page.rows = history_rows_without_thumbnails(first, orvel_app::screenshot::unix_now());
        return page;
      },
      [self, gen](Page page) {
        if (!self || self->generation_ != gen) return;
        // Read before a delete still on its way got through.
        auto going = [&](const fs::path& p) { return self->deleting_.contains(p); };
        std::erase_if(page.rows, [&](const HistoryRow& r) { return going(r.path); });
        if (!self->deleting_.empty()) page.pending.remove_if(going);
        for (HistoryRowWidget* w : self->row_widgets_) w->deleteLater();
        self->row_widgets_.clear();
        self->rows_.clear();
        self->stalled_subtitles_.clear();
        self->pending_ = std::move(page.pending);
        self->append_rows(std::move(page.rows));
        self->loading_ = false;
        std::erase_if(self->selected_, [&](const fs::path& p) {
          const bool in_rows =
              std::any_of(self->rows_.begin(), self->rows_.end(), [&](auto& r) { return r.path == p; });
          const bool in_pending = self->pending_.contains(p);
          return !in_rows && !in_pending;
        });
        self->sync();
        self->schedule_load_more_check(gen);
        // What reading a long index took is free again.
        release_freed_memory_soon();
      });
}

void ShotHistoryView::append_rows(std::vector<HistoryRow> rows) {
  std::vector<fs::path> waiting;
  for (const HistoryRow& r : rows)
    if (r.thumbnail_pending) waiting.push_back(r.path);
  for (HistoryRow& r : rows) {
    QString key = r.name;
    auto taken = [&](const QString& k) {
      return std::any_of(rows_.begin(), rows_.end(), [&](const HistoryRow& o) { return o.key == k; });
    };
    for (int n = 2; taken(key); ++n) key = r.name + QStringLiteral("-%1").arg(n);
    r.key = key;
    rows_.push_back(r);
    auto* w = new HistoryRowWidget(list_body_, this, rows_.back());
    // Rows go before the loading-more row and the stretch.
    list_layout_->insertWidget(list_layout_->count() - 2, w);
    row_widgets_.push_back(w);
  }
  for (const HistoryRow& r : rows)
    if (r.not_answering) watch_silent(r.path);
  if (!waiting.empty()) make_thumbnails(waiting);
}

void ShotHistoryView::make_thumbnails(const std::vector<fs::path>& paths) {
  // Each thumbnail goes to its row as soon as it is made, whatever the
  // others take (a large package beside small pictures, a file whose
  // folder stopped answering).
  QPointer<ShotHistoryView> self(this);
  const uint64_t gen = generation_;
  start_thumbnails(
      paths,
      [self, gen, paths](size_t i, QImage thumbnail) {
        orvel_ui::detail::post_to_ui([self, gen, path = paths[i], thumbnail = std::move(thumbnail)] {
          if (self && self->generation_ == gen) self->set_thumbnail(path, thumbnail);
        });
      },
      [self, gen, paths](size_t i) {
        orvel_ui::detail::post_to_ui([self, gen, path = paths[i]] {
          if (self && self->generation_ == gen) self->thumbnail_stalled(path);
        });
      });
}

void ShotHistoryView::thumbnail_stalled(const fs::path& path) {
  for (size_t i = 0; i < rows_.size() && i < row_widgets_.size(); ++i) {
    HistoryRow& r = rows_[i];
    if (r.path != path || !r.thumbnail_pending || r.not_answering) continue;
    stalled_subtitles_.insert_or_assign(path, r.subtitle);
    r.not_answering = true;
    r.subtitle = i18n::t("shot-history-not-answering");
    row_widgets_[i]->set_row(r);
  }
}

void ShotHistoryView::watch_silent(const fs::path& path) {
  QPointer<ShotHistoryView> self(this);
  orvel_app::history::entry_probe::when_answering(path, [self, path] {
    orvel_ui::detail::post_to_ui([self, path] {
      if (!self) return;
      const auto it = std::find_if(self->rows_.begin(), self->rows_.end(),
                                   [&](const HistoryRow& r) { return r.path == path && r.not_answering; });
      if (it == self->rows_.end()) return;
      run_in_background(
          self.data(), [entry = it->entry] { return history_row(entry, orvel_app::screenshot::unix_now()); },
          [self](HistoryRow row) {
            if (self) self->fill_silent(std::move(row));
          });
    });
  });
}

void ShotHistoryView::fill_silent(HistoryRow row) {
  // Still silent (it hung again at once): watched again.
  if (row.not_answering) {
    watch_silent(row.path);
    return;
  }
  bool filled = false;
  for (size_t i = 0; i < rows_.size() && i < row_widgets_.size(); ++i) {
    if (rows_[i].path != row.path || !rows_[i].not_answering) continue;
    row.key = rows_[i].key;
    rows_[i] = row;
    row_widgets_[i]->set_row(row);
    filled = true;
  }
  if (filled) make_thumbnails({row.path});
}

void ShotHistoryView::set_thumbnail(const fs::path& path, const QImage& thumbnail) {
  for (size_t i = 0; i < rows_.size() && i < row_widgets_.size(); ++i) {
    if (rows_[i].path != path || !rows_[i].thumbnail_pending) continue;
    rows_[i].thumbnail = thumbnail;
    rows_[i].thumbnail_pending = false;
    if (const auto said = stalled_subtitles_.find(path);
        rows_[i].not_answering && said != stalled_subtitles_.end()) {
      // Its folder answered: the row as it was, with its picture.
      rows_[i].not_answering = false;
      rows_[i].subtitle = said->second;
      row_widgets_[i]->set_row(rows_[i]);
    } else {
      row_widgets_[i]->set_thumbnail(thumbnail);
    }
  }
  stalled_subtitles_.erase(path);
}

void ShotHistoryView::reload() {
  loading_ = rows_.empty();
  loading_more_ = false;
  pending_.clear();
  selected_.clear();
  confirm_ = {};
  start_load();
  ensure_spinner();
  sync();
}

void ShotHistoryView::schedule_load_more_check(uint64_t gen) {
  QPointer<ShotHistoryView> self(this);
  QTimer::singleShot(32, this, [self, gen] {
    if (self && self->generation_ == gen) self->maybe_load_more();
  });
}

void ShotHistoryView::maybe_load_more() {
  if (loading_ || loading_more_ || pending_.empty()) return;
  const double y = std::max(list_->verticalScrollBar()->value(), 0);
  const double m = std::max(list_->verticalScrollBar()->maximum(), 0);
  if (m > kLoadMoreDistance && y + kLoadMoreDistance < m) return;
  loading_more_ = true;
  ensure_spinner();
  sync();
  const size_t n = std::min(kPageSize, pending_.size());
  std::vector<ShotEntry> next = pending_.front(n);
  const uint64_t gen = generation_;
  QPointer<ShotHistoryView> self(this);
  run_in_background(
      this, [next] { return history_rows_without_thumbnails(next, orvel_app::screenshot::unix_now()); },
      [self, gen, n](std::vector<HistoryRow> rows) {
        if (!self || self->generation_ != gen) return;
        self->pending_.drop_front(n);
        self->append_rows(std::move(rows));
        self->loading_more_ = false;
        self->sync();
        self->schedule_load_more_check(gen);
      });
}

void ShotHistoryView::ensure_spinner() {
  if (spinner_running_) return;
  spinner_running_ = true;
  spinner_->start();
}

bool ShotHistoryView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == list_->viewport() && event->type() == QEvent::Wheel) {
    QPointer<ShotHistoryView> self(this);
    // After the list has scrolled by this wheel step.
    QTimer::singleShot(0, this, [self] {
      if (self) self->maybe_load_more();
    });
  }
  return View::eventFilter(watched, event);
}

void ShotHistoryView::resizeEvent(QResizeEvent* event) {
  View::resizeEvent(event);
  opening_overlay_->setGeometry(rect());
}

void ShotHistoryView::changeEvent(QEvent* event) {
  View::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) sync();
}

void ShotHistoryView::sync() {
  const theme::ThemePalette p = palette_of(app_);
  const auto settings = settings_of(app_);
  QPalette pal = palette();
  if (pal.color(QPalette::Window) != col(p, 0) || pal.color(QPalette::WindowText) != col(p, 8)) {
    pal.setColor(QPalette::Window, col(p, 0));
    pal.setColor(QPalette::WindowText, col(p, 8));
    setPalette(pal);
    list_body_->setPalette(pal);
  }
  if (QWidget* w = window(); w != this && w->isWindow()) w->setWindowTitle(i18n::t("shot-menu-history"));
  title_->setText(i18n::t("shot-menu-history"));
  set_text_colour(title_, col(p, 8));
  retention_->setText(
      i18n::t_arg_u32("shot-history-retention", "days", settings.screenshot.history_retention_days));
  set_text_colour(retention_, col(p, 9));

  const bool any = !rows_.empty();
  auto command = [&](HistoryChip* c, const QString& text, bool pending) {
    HistoryChip::Look l;
    l.text = text;
    l.weight = QFont::Medium;
    l.bg = col(p, pending ? 20 : 3);
    l.fg = col(p, pending ? 12 : 9);
    l.hover_fg = col(p, pending ? 12 : 8);
    c->set_look(l);
  };
  const bool clear_pending = confirm_.kind == HistoryConfirm::ClearAll;
  command(clear_, i18n::t(clear_pending ? "shot-history-clear-confirm" : "shot-history-clear-all"),
          clear_pending);
  clear_->setVisible(any);

  const bool all_selected =
      any && std::all_of(rows_.begin(), rows_.end(), [&](auto& r) { return selected_.contains(r.path); });
  HistoryChip::Look box;
  box.fixed = QSize(18, 18);
  box.radius = 4;
  box.border = col(p, all_selected ? 13 : 6);
  if (all_selected) {
    box.bg = col(p, 13);
    box.glyph = Glyph::Check;
    box.glyph_px = 12;
    box.fg = col(p, 12);
  }
  select_box_->set_look(box);
  HistoryChip::Look label;
  label.left_align = true;
  label.text = selected_.empty() ? i18n::t("shot-history-select-all")
                                 : i18n::t_count("shot-history-selected", selected_.size());
  label.fg = col(p, 8);
  select_label_->set_look(label);
  const bool del_pending = confirm_.kind == HistoryConfirm::DeleteSelected;
  command(delete_,
          i18n::t_count(del_pending ? "shot-history-delete-confirm" : "shot-history-delete-selected",
                        selected_.size()),
          del_pending);
  delete_->setVisible(!selected_.empty());
  selection_bar_->setVisible(any);

  empty_->setVisible(!any);
  empty_spinner_->setVisible(!any && loading_);
  set_text_colour(empty_text_, col(p, 9));
  empty_text_->setText(
      loading_ ? i18n::t("shot-history-loading")
               : i18n::t_arg("shot-history-empty", "shortcut",
                             widgets::shortcut_glyphs(settings.shortcuts.screenshot.area).toStdString()));
  list_->setVisible(any);
  more_->setVisible(loading_more_);
  more_text_->setText(i18n::t("shot-history-loading-more"));
  set_text_colour(more_text_, col(p, 9));

  for (HistoryRowWidget* w : row_widgets_) {
    const auto& r = w->row();
    w->restyle(p, selected_.contains(r.path),
               confirm_.kind == HistoryConfirm::Row && confirm_.path == r.path);
  }

  theme::style_scroll_bar(list_->verticalScrollBar(), p);

  opening_text_->setText(i18n::t("shot-history-opening"));
  QWidget* pill = opening_overlay_->findChild<QWidget*>(QStringLiteral("shot-history-opening-pill"));
  const QString pill_style =
      QStringLiteral("#shot-history-opening-pill { background: %1; border-radius: 12px; }")
          .arg(col(p, 1).name(QColor::HexArgb));
  if (pill->styleSheet() != pill_style) pill->setStyleSheet(pill_style);
  opening_overlay_->setGeometry(rect());
  opening_overlay_->setVisible(opening_);
  if (opening_) opening_overlay_->raise();
  update();
}

// ---- actions -------------------------------------------------------------------

void ShotHistoryView::set_opening(bool on) {
  opening_ = on;
  if (on) ensure_spinner();
  sync();
}

template <class Done>
void ShotHistoryView::load_row(const HistoryRow& row, opening::Route route, opening::Use use, Done done) {
  set_opening(true);
  QPointer<ShotHistoryView> self(this);
  const uint64_t elsewhere = app_ ? open_gate::windows_elsewhere(*app_) : 0;
  run_in_background(
      this,
      [path = row.path, mode = row.mode, rect = row.capture_rect, baked = row.baked, route, use, elsewhere] {
        return open_shot_from_path(route, use, elsewhere, path, mode, rect, baked);
      },
      [self, done, package = orvel_app::shot_package::is_shot_package_path(row.path)](
          std::expected<CapturedShot, opening::Refused> shot) {
        if (!self) return;
        self->set_opening(false);
        if (!shot) {
          open_gate::tell_refusal(shot.error(), package);
          return;
        }
        done(self->app_.data(), std::move(*shot));
      });
}

void ShotHistoryView::open_in_editor(const HistoryRow& row) {
  if (orvel_app::shot_package::is_shot_package_path(row.path)) {
    set_opening(true);
    QPointer<ShotHistoryView> self(this);
    QPointer<AppState> app = app_;
    const uint64_t elsewhere = app_ ? open_gate::windows_elsewhere(*app_) : 0;
    run_in_background(
        this,
        [path = row.path, elsewhere] {
          return opening::open(opening::Route::HistoryAnnotate, path, opening::Use::Editor, elsewhere);
        },
        [self, app](std::expected<opening::Opened, opening::Refused> opened) {
          if (self) self->set_opening(false);
          if (!opened) {
            open_gate::tell_refusal(opened.error(), true);
            return;
          }
          if (!opened->package) return;
          opened->package->window_share = std::move(opened->share);
          auto& open = window_flows().open_shot_annotate_package;
          if (open && app) open(app.data(), std::move(*opened->package));
        });
    return;
  }
  load_row(row, opening::Route::HistoryAnnotate, opening::Use::Editor, [](AppState* app, CapturedShot shot) {
    if (auto& open = window_flows().open_shot_annotate) open(app, std::move(shot));
  });
}

void ShotHistoryView::present_again(const HistoryRow& row) {
  load_row(row, opening::Route::HistoryPresent, opening::Use::Overlay, [](AppState* app, CapturedShot shot) {
    if (auto& present = window_flows().present_shot) present(app, std::move(shot), false, std::nullopt);
  });
}

void ShotHistoryView::pin_row(const HistoryRow& row) {
  load_row(row, opening::Route::HistoryPin, opening::Use::Pin, [](AppState* app, CapturedShot shot) {
    // The pin keeps a smaller picture and its full one packed: its share
    // shrinks to what it holds.
    const auto share = std::static_pointer_cast<const opening::WindowShare>(shot.window_share);
    if (ShotPinView* pin = open_shot_pin_with(app, shot); pin && share) share->shrink_to(pin->held_bytes());
  });
}

void ShotHistoryView::copy_row(const HistoryRow& row) {
  struct Copied {
    QByteArray png;
    QString type;
    QByteArray bytes;
  };
  run_in_background(
      this,
      [path = row.path, mode = row.mode, rect = row.capture_rect,
       baked = row.baked]() -> std::expected<Copied, opening::Refused> {
        const auto failed = [](std::string why) {
          return std::unexpected(opening::Refused{opening::Refusal::Unreadable, std::move(why)});
        };
        // Decoded through the gate whatever the file is: the clipboard gets
        // real PNG bytes, and an image file's own bytes under its own type
        // beside them.
        auto shot =
            open_shot_from_path(opening::Route::HistoryCopy, opening::Use::Copy, 0, path, mode, rect, baked);
        if (!shot) return std::unexpected(std::move(shot.error()));
        Copied c;
        const QString qpath = QFile::decodeName(QByteArray::fromStdString(path.string()));
        const QByteArray format = orvel_app::shot_package::is_shot_package_path(path)
                                      ? QByteArray("png")
                                      : QImageReader::imageFormat(qpath);
        if (format == "png" && !orvel_app::shot_package::is_shot_package_path(path)) {
          auto bytes = orvel_core::files::read_all(path);
          if (!bytes) return failed("unreadable");
          c.png = QByteArray(bytes->data(), static_cast<qsizetype>(bytes->size()));
          return c;
        }
        auto png = bgra_to_png(*shot->pixels, shot->width, shot->height);
        if (!png) return failed("no PNG could be made");
        c.png = *png;
        if (orvel_app::shot_package::is_shot_package_path(path)) return c;
        auto bytes = orvel_core::files::read_all(path);
        if (!bytes) return failed("unreadable");
        c.type =
            QStringLiteral("image/") + QString::fromLatin1(format == "jpg" ? QByteArray("jpeg") : format);
        c.bytes = QByteArray(bytes->data(), static_cast<qsizetype>(bytes->size()));
        return c;
      },
      [package = orvel_app::shot_package::is_shot_package_path(row.path)](
          std::expected<Copied, opening::Refused> c) {
        if (!c) {
          open_gate::tell_refusal(c.error(), package);
          return;
        }
        put_png_on_clipboard(c->png, c->type, c->bytes);
        open_shot_toast(i18n::t("shot-copied"));
      });
}

void ShotHistoryView::reveal_row(const HistoryRow& row) {
  if (auto& reveal = capture_services().reveal_path) reveal(row.path);
}

void ShotHistoryView::ask_delete(const HistoryRow& row) {
  confirm_ = {HistoryConfirm::Row, row.path};
  sync();
}

void ShotHistoryView::remove_paths(const std::vector<fs::path>& paths) {
  auto listed = [&](const fs::path& p) { return std::find(paths.begin(), paths.end(), p) != paths.end(); };
  pending_.remove_if(listed);
  for (auto it = row_widgets_.begin(); it != row_widgets_.end();) {
    if (listed((*it)->row().path)) {
      (*it)->hide();
      (*it)->deleteLater();
      it = row_widgets_.erase(it);
    } else {
      ++it;
    }
  }
  std::erase_if(rows_, [&](const HistoryRow& r) { return listed(r.path); });
}

void ShotHistoryView::delete_row(const HistoryRow& row) {
  const fs::path path = row.path;
  delete_in_history({path}, false);
  remove_paths({path});
  selected_.erase(path);
  confirm_ = {};
  sync();
  schedule_load_more_check(generation_);
}

void ShotHistoryView::toggle_row(const HistoryRow& row) {
  if (selected_.contains(row.path))
    selected_.erase(row.path);
  else
    selected_.insert(row.path);
  if (confirm_.kind == HistoryConfirm::DeleteSelected || confirm_.kind == HistoryConfirm::ClearAll)
    confirm_ = {};
  sync();
}

int ShotHistoryView::row_index(const HistoryRowWidget* row) const {
  const auto it = std::find(row_widgets_.begin(), row_widgets_.end(), row);
  return it == row_widgets_.end() ? -1 : static_cast<int>(it - row_widgets_.begin());
}

void ShotHistoryView::focus_row(int index) {
  if (row_widgets_.empty() || index < 0) return;
  row_widgets_[std::min(static_cast<size_t>(index), row_widgets_.size() - 1)]->setFocus(Qt::OtherFocusReason);
}

void ShotHistoryView::focus_next_row(const HistoryRowWidget* from, int by) {
  const int at = row_index(from);
  if (at < 0) return;
  focus_row(std::clamp(at + by, 0, static_cast<int>(row_widgets_.size()) - 1));
}

void ShotHistoryView::toggle_select_all() {
  if (!rows_.empty()) {
    const bool all =
        std::all_of(rows_.begin(), rows_.end(), [&](auto& r) { return selected_.contains(r.path); });
    for (const HistoryRow& r : rows_) {
      if (all)
        selected_.erase(r.path);
      else
        selected_.insert(r.path);
    }
  }
  confirm_ = {};
  sync();
}

void ShotHistoryView::delete_selected() {
  if (confirm_.kind != HistoryConfirm::DeleteSelected) {
    confirm_ = {HistoryConfirm::DeleteSelected, {}};
    sync();
    return;
  }
  if (selected_.empty()) {
    confirm_ = {};
    sync();
    return;
  }
  std::vector<fs::path> paths(selected_.begin(), selected_.end());
  delete_in_history(paths, false);
  remove_paths(paths);
  selected_.clear();
  confirm_ = {};
  sync();
  schedule_load_more_check(generation_);
}

void ShotHistoryView::clear_all() {
  if (confirm_.kind != HistoryConfirm::ClearAll) {
    confirm_ = {HistoryConfirm::ClearAll, {}};
    sync();
    return;
  }
  std::vector<fs::path> paths;
  for (const HistoryRow& r : rows_) paths.push_back(r.path);
  pending_.append_paths(paths);
  delete_in_history(std::move(paths), true);
  for (HistoryRowWidget* w : row_widgets_) {
    w->hide();
    w->deleteLater();
  }
  row_widgets_.clear();
  rows_.clear();
  stalled_subtitles_.clear();
  pending_.clear();
  selected_.clear();
  confirm_ = {};
  sync();
}

// ---- the window ------------------------------------------------------------------

namespace {
ShotHistoryView* history_view(const QPointer<QWidget>& w) { return view_in<ShotHistoryView>(w.data()); }
}  // namespace

ShotHistoryView* open_shot_history(AppState& app) {
  if (ShotHistoryView* open = history_view(app.registry.registered(WindowSlot::ShotHistory))) {
    native::force_window_front(open->window());
    open->reload();
    return open;
  }
  auto* view = open_window(std::make_unique<ShotHistoryView>(&app), ShotHistoryView::window_options());
  if (view == nullptr) {
    dlog::log("Could not open the screenshot history: " + last_window_error());
    return nullptr;
  }
  app.registry.open(WindowSlot::ShotHistory, view->window());
  view->window()->setAttribute(Qt::WA_DeleteOnClose);
  view->sync();
  return view;
}

void restore_latest_shot(AppState& app) {
  const auto& settings = app.settings->screenshot;
  const fs::path folder = settings.screenshot_dir();
  const uint32_t days = std::max<uint32_t>(settings.history_retention_days, 1);
  QPointer<AppState> state(&app);
  const uint64_t elsewhere = open_gate::windows_elsewhere(app);
  struct Restored {
    std::optional<std::expected<CapturedShot, opening::Refused>> shot;  // none: the history is empty
    bool package = false;
  };
  run_in_background(
      &app,
      [folder, days, elsewhere]() -> Restored {
        auto library = ScreenshotLibrary::read(folder, days);
        library.prune();
        const auto entry = library.restore_latest();
        if (!entry) return {};
        return Restored{
            open_shot_from_path(opening::Route::RestoreRecentlyClosed, opening::Use::Overlay, elsewhere,
                                entry->path, entry->mode, entry->capture_rect, entry->baked),
            orvel_app::shot_package::is_shot_package_path(entry->path)};
      },
      [state](Restored restored) {
        // An empty history shows nothing.
        if (!restored.shot || !state) return;
        if (!*restored.shot) {
          open_gate::tell_refusal(restored.shot->error(), restored.package);
          return;
        }
        if (auto& present = window_flows().present_shot)
          present(state.data(), std::move(**restored.shot), false, std::nullopt);
      });
}

void reload_open_history(AppState* app) {
  if (app == nullptr) return;
  if (ShotHistoryView* v = history_view(app->registry.registered(WindowSlot::ShotHistory))) v->reload();
}

}  // namespace orvel_ui::windows
