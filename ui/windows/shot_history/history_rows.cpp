// The history's rows as data: ages, thumbnails and the files reopened as shots.
#include <QtCore/QFile>
#include <QtGui/QImageReader>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>

#include "app/document/shot_package.hpp"
#include "app/history/entry_probe.hpp"
#include "app/opening/gate.hpp"
#include "base/work_pool.hpp"
#include "codecs/decode.hpp"
#include "ui/dlog.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/widgets/time_label.hpp"
#include "ui/windows/open_gate.hpp"
#include "ui/windows/shot_history/shot_history.hpp"
#include "ui/windows/shot_record/captured_shot.hpp"

namespace orvel_ui::windows {

namespace fs = std::filesystem;

namespace {

QString qpath(const fs::path& p) { return QFile::decodeName(QByteArray::fromStdString(p.string())); }

QString name_of(const fs::path& p) {
  const std::string n = p.filename().string();
  const QString q = QString::fromUtf8(n);
  // Not UTF-8 (or no name): the fallback.
  if (n.empty() || q.toUtf8().toStdString() != n) return QStringLiteral("shot.png");
  return q;
}

}  // namespace

QSize thumbnail_target(uint32_t w, uint32_t h, uint32_t bw, uint32_t bh) {
  const float wf = static_cast<float>(std::max<uint32_t>(w, 1));
  const float hf = static_cast<float>(std::max<uint32_t>(h, 1));
  const float s = std::min(static_cast<float>(bw) / wf, static_cast<float>(bh) / hf);
  return {std::max(1, static_cast<int>(std::lround(s * wf))),
          std::max(1, static_cast<int>(std::lround(s * hf)))};
}

QImage load_shot_thumbnail(const fs::path& path, uint32_t bw, uint32_t bh, std::function<void()> stalled) {
  // Reduced while it decodes: a package of a few kilobytes may describe a
  // picture of half a gigabyte.
  auto reduced = orvel_app::opening::thumbnail(orvel_app::opening::Route::HistoryThumbnail, path, bw, bh,
                                               open_gate::toolkit_formats(), std::move(stalled));
  if (!reduced || reduced->width == 0 || reduced->height == 0) return {};
  // Straight BGRA rows are Qt's ARGB32 on a little-endian machine.
  QImage picture =
      QImage(reduced->pixels.data(), static_cast<int>(reduced->width), static_cast<int>(reduced->height),
             static_cast<qsizetype>(reduced->width) * 4, QImage::Format_ARGB32)
          .copy();
  const QSize target = thumbnail_target(picture.width(), picture.height(), bw, bh);
  if (target != picture.size())
    picture = picture.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  return picture.convertToFormat(QImage::Format_RGBA8888);
}

std::expected<CapturedShot, orvel_app::opening::Refused> open_shot_from_path(
    orvel_app::opening::Route route, orvel_app::opening::Use use, uint64_t elsewhere, const fs::path& path,
    ShotMode mode, std::optional<CaptureRect> rect, bool baked) {
  auto opened = orvel_app::opening::open(route, path, use, elsewhere, open_gate::toolkit_formats());
  if (!opened) return std::unexpected(std::move(opened.error()));
  const bool package = opened->measured.package;
  auto shot = package ? open_gate::package_shot_of(std::move(*opened), rect)
                      : open_gate::shot_of(std::move(*opened), mode, rect, baked, path);
  if (!shot)
    return std::unexpected(
        orvel_app::opening::Refused{orvel_app::opening::Refusal::Unreadable, "no picture"});
  return std::move(*shot);
}

namespace {

namespace probe = orvel_app::history::entry_probe;

// A thumbnail is a call of its own on the file: a long decode must not make
// the file's header read count as not answering.
fs::path thumbnail_key(const fs::path& p) { return fs::path(p.native() + "\n#thumbnail"); }

// How long a page's thumbnails are waited for where a caller needs them
// all (a large package takes seconds on a loaded machine).
constexpr std::chrono::seconds kThumbnailLimit{20};

// The size its header gives (invalid for a package, whose base picture is
// read with the thumbnail), read on a probe thread and waited for at most
// the entry's limit; `out` gets it.
std::shared_ptr<probe::Call> ask_header(const ShotEntry& e, std::shared_ptr<std::optional<QSize>> out) {
  const bool package = orvel_app::shot_package::is_shot_package_path(e.path);
  return probe::start(e.path, [out, path = qpath(e.path), package] {
    if (package) {
      (void)QFile::exists(path);
      out->emplace();
    } else {
      out->emplace(QImageReader(path).size());
    }
  });
}

// The row; `size` empty when the file's folder did not answer in time.
HistoryRow row_of(const ShotEntry& e, uint64_t now, const std::optional<QSize>& size) {
  HistoryRow r;
  r.entry = e;
  r.name = name_of(e.path);
  r.capture_rect = e.capture_rect;
  r.path = e.path;
  r.baked = e.baked;
  r.mode = e.mode;
  if (!size) {
    r.not_answering = true;
    r.subtitle = i18n::t("shot-history-not-answering");
    return r;
  }
  const QString dims = size->isValid() ? QStringLiteral("%1×%2").arg(size->width()).arg(size->height())
                                       : QStringLiteral("%1×%2").arg(e.width).arg(e.height);
  r.subtitle = QStringLiteral("%1 · %2").arg(
      dims, widgets::relative_time_label(static_cast<int64_t>(e.created_unix), static_cast<int64_t>(now)));
  r.thumbnail_pending = true;
  return r;
}

HistoryRow build_row(const ShotEntry& e, uint64_t now, bool thumbnail) {
  auto size = std::make_shared<std::optional<QSize>>();
  const bool answered = probe::wait(ask_header(e, size));
  HistoryRow r = row_of(e, now, answered ? *size : std::nullopt);
  if (!thumbnail || r.not_answering) return r;
  auto made = probe::answer_within<QImage>(
      thumbnail_key(e.path), [path = e.path] { return load_shot_thumbnail(path, 96, 60); }, kThumbnailLimit);
  if (!made) return row_of(e, now, std::nullopt);
  r.thumbnail = std::move(*made);
  r.thumbnail_pending = false;
  return r;
}

}  // namespace

HistoryRow history_row(const ShotEntry& entry, uint64_t now) { return build_row(entry, now, false); }

std::vector<HistoryRow> history_rows_without_thumbnails(const std::vector<ShotEntry>& entries, uint64_t now) {
  // The headers are asked for all at once: files that do not answer cost
  // the page one wait between them, not one each.
  std::vector<std::shared_ptr<std::optional<QSize>>> sizes(entries.size());
  std::vector<std::shared_ptr<probe::Call>> calls(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    sizes[i] = std::make_shared<std::optional<QSize>>();
    calls[i] = ask_header(entries[i], sizes[i]);
  }
  std::vector<HistoryRow> rows;
  rows.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i)
    rows.push_back(row_of(entries[i], now, probe::wait(calls[i]) ? *sizes[i] : std::nullopt));
  return rows;
}

namespace {

using ThumbnailReady = std::shared_ptr<const std::function<void(size_t, QImage)>>;
using ThumbnailStalled = std::shared_ptr<const std::function<void(size_t)>>;

// One thumbnail call per file: while an earlier one is still out (a window
// closed while its file hung), this one starts once that ends, never on
// the asking thread.
void start_thumbnail(const fs::path& path, size_t i, const ThumbnailReady& ready,
                     const ThumbnailStalled& stalled) {
  if (probe::start(thumbnail_key(path), [ready, stalled, i, path] {
        (*ready)(i, load_shot_thumbnail(path, 96, 60, [stalled, i] {
                   if (*stalled) (*stalled)(i);
                 }));
      }))
    return;
  probe::when_answering(thumbnail_key(path),
                        [ready, stalled, i, path] { start_thumbnail(path, i, ready, stalled); });
}

}  // namespace

void start_thumbnails(const std::vector<fs::path>& paths,
                      std::function<void(size_t index, QImage thumbnail)> ready,
                      std::function<void(size_t index)> stalled) {
  const auto shared_ready = std::make_shared<const std::function<void(size_t, QImage)>>(std::move(ready));
  const auto shared_stalled = std::make_shared<const std::function<void(size_t)>>(std::move(stalled));
  for (size_t i = 0; i < paths.size(); ++i) start_thumbnail(paths[i], i, shared_ready, shared_stalled);
}

std::vector<HistoryRow> build_history_rows(const std::vector<ShotEntry>& entries, uint64_t now) {
  std::vector<HistoryRow> rows(entries.size());
  // A page's thumbnails decode on as many threads as the process may run
  // on, and no more: each decodes reduced, and more threads than CPUs only
  // hold more pictures at once.
  orvel_base::WorkPool::shared().for_each(entries.size(), orvel_app::opening::usable_cpus(),
                                          [&](size_t i) { rows[i] = build_row(entries[i], now, true); });
  return rows;
}

PendingShots::PendingShots(std::vector<ShotEntry>&& entries, size_t from) {
  from = std::min(from, entries.size());
  size_t bytes = 0;
  size_t with_rect = 0;
  for (size_t i = from; i < entries.size(); ++i) {
    bytes += entries[i].path.native().size();
    with_rect += entries[i].capture_rect ? 1 : 0;
  }
  // Offsets are 32 bits: a folder whose paths add up past that is far past
  // any history's size, and keeps the rest in the index.
  const size_t limit = UINT32_MAX;
  paths_.reserve(std::min(bytes, limit));
  items_.reserve(entries.size() - from);
  rects_.reserve(with_rect);
  // From the back, so each entry's path is freed as soon as it is packed.
  while (entries.size() > from) {
    ShotEntry& e = entries.back();
    const std::string& p = e.path.native();
    if (paths_.size() + p.size() <= limit) {
      Item item;
      item.created_unix = e.created_unix;
      item.path_at = static_cast<uint32_t>(paths_.size());
      item.path_size = static_cast<uint32_t>(p.size());
      item.width = e.width;
      item.height = e.height;
      item.mode = e.mode;
      item.baked = e.baked;
      if (e.capture_rect) {
        item.rect = static_cast<uint32_t>(rects_.size());
        rects_.push_back(*e.capture_rect);
      }
      paths_.append(p);
      items_.push_back(item);
    }
    entries.pop_back();
  }
  std::reverse(items_.begin(), items_.end());
  std::vector<ShotEntry>().swap(entries);
}

ShotEntry PendingShots::unpack(const Item& item) const {
  ShotEntry e;
  e.path = fs::path(std::string(path_of(item)));
  e.created_unix = item.created_unix;
  e.width = item.width;
  e.height = item.height;
  e.mode = item.mode;
  e.baked = item.baked;
  if (item.rect != kNoRect) e.capture_rect = rects_[item.rect];
  return e;
}

std::vector<ShotEntry> PendingShots::front(size_t n) const {
  std::vector<ShotEntry> out;
  const size_t end = head_ + std::min(n, size());
  out.reserve(end - head_);
  for (size_t i = head_; i < end; ++i) out.push_back(unpack(items_[i]));
  return out;
}

void PendingShots::drop_front(size_t n) {
  head_ += std::min(n, size());
  if (empty()) clear();
}

bool PendingShots::contains(const fs::path& path) const {
  const std::string_view want = path.native();
  return std::any_of(items_.begin() + static_cast<long>(head_), items_.end(),
                     [&](const Item& item) { return path_of(item) == want; });
}

void PendingShots::remove_if(const std::function<bool(const fs::path&)>& going) {
  // The paths of what goes stay in the buffer until the window reloads; a
  // removal is a handful of entries.
  const auto first = items_.begin() + static_cast<long>(head_);
  items_.erase(std::remove_if(first, items_.end(),
                              [&](const Item& item) { return going(fs::path(std::string(path_of(item)))); }),
               items_.end());
  if (empty()) clear();
}

void PendingShots::append_paths(std::vector<fs::path>& out) const {
  out.reserve(out.size() + size());
  for (size_t i = head_; i < items_.size(); ++i) out.emplace_back(std::string(path_of(items_[i])));
}

void PendingShots::clear() {
  std::string().swap(paths_);
  std::vector<Item>().swap(items_);
  std::vector<orvel_capture::CaptureRect>().swap(rects_);
  head_ = 0;
}

}  // namespace orvel_ui::windows
