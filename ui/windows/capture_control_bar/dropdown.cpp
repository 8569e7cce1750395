#include "ui/windows/capture_control_bar/dropdown.hpp"

#include <QtCore/QTimer>
#include <QtGui/QCursor>
#include <QtGui/QGuiApplication>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QScreen>
#include <QtGui/QWindow>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <mutex>

#include "app/document/shot_package.hpp"
#include "capture/pulse/connection.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/widgets/chips.hpp"
#include "ui/widgets/time_label.hpp"
#include "ui/windows/capture_control_bar/dropdown_rows.hpp"
#include "ui/windows/capture_control_bar/flows.hpp"
#include "ui/windows/capture_control_bar/image_load.hpp"
#include "ui/windows/capture_control_bar/windows.hpp"
#include "ui/windows/open_gate.hpp"
#include "ui/windows/shot_controls/shaping.hpp"

namespace orvel_ui::windows::capture_control_bar {

namespace {

using orvel_app::settings::SystemAudioMode;

std::mutex& camera_library_mutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<orvel_capture::v4l2::CameraLibrary>& camera_library_slot() {
  static std::shared_ptr<orvel_capture::v4l2::CameraLibrary> lib;
  return lib;
}

std::mutex& ios_layer_mutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<orvel_capture::ios::NativeLayer>& ios_layer_slot() {
  static std::shared_ptr<orvel_capture::ios::NativeLayer> layer;
  return layer;
}

}  // namespace

void set_camera_library(std::shared_ptr<orvel_capture::v4l2::CameraLibrary> library) {
  std::lock_guard lock(camera_library_mutex());
  camera_library_slot() = std::move(library);
}

void set_ios_native_layer(std::shared_ptr<orvel_capture::ios::NativeLayer> layer) {
  std::lock_guard lock(ios_layer_mutex());
  ios_layer_slot() = std::move(layer);
}

std::shared_ptr<orvel_capture::ios::NativeLayer> ios_native_layer() {
  std::lock_guard lock(ios_layer_mutex());
  return ios_layer_slot() ? ios_layer_slot() : orvel_capture::ios::system_native_layer();
}

std::vector<orvel_capture::AppInfo> list_audio_applications() {
  auto conn = orvel_capture::pulse::Connection::open("Glimara", "orvel-sysaud-ls");
  if (!conn) return {};
  auto inputs = (*conn)->sink_inputs();
  if (!inputs) return {};
  std::vector<orvel_capture::AppInfo> out;
  for (const auto& in : *inputs) {
    // A row needs a stable key that the recorder can find the stream by.
    std::string key = !in.process_binary.empty() ? in.process_binary : in.app_name;
    if (key.empty()) continue;
    if (std::any_of(out.begin(), out.end(), [&](const auto& a) { return a.bundle_id == key; })) continue;
    out.push_back({key, in.app_name.empty() ? key : in.app_name});
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    return QString::fromStdString(a.name).toLower() < QString::fromStdString(b.name).toLower();
  });
  return out;
}

QString shot_mode_label(orvel_core::ShotMode mode) {
  switch (mode) {
    case orvel_core::ShotMode::Display:
      return i18n::t("common-fullscreen");
    case orvel_core::ShotMode::Window:
      return i18n::t("common-window");
    case orvel_core::ShotMode::Area:
      return i18n::t("common-area");
    case orvel_core::ShotMode::Scrolling:
      return i18n::t("shot-panel-scrolling");
  }
  return {};
}

void open_recent_shot(AppState& state, const orvel_app::history::ShotEntry& entry) {
  auto path = entry.path;
  auto mode = entry.mode;
  const uint64_t elsewhere = open_gate::windows_elsewhere(state);
  run_in_background(
      &state,
      [path, mode, elsewhere] {
        return open_dropped_file(orvel_app::opening::Route::RecentShot, path, elsewhere, mode);
      },
      [path](std::expected<OpenedShot, orvel_app::opening::Refused> shot) {
        if (shot) {
          open_shot_annotate(*shot);
        } else {
          // The bar's own toast, with why.
          open_shot_toast(
              open_gate::refusal_text(shot.error(), orvel_app::shot_package::is_shot_package_path(path)));
        }
      });
}

QSizeF dropdown_content_size(const DropdownSizeInput& in) {
  const bool loaded = in.count.has_value();
  const qreal n = loaded ? qreal(*in.count) : 0;
  switch (in.kind) {
    case BarDropdownKind::None:
      return {300, 160};
    case BarDropdownKind::Camera:
      return loaded ? QSizeF(300, 28 * std::max<qreal>(n, 1) + 96) : QSizeF(300, 152);
    case BarDropdownKind::SystemAudio:
      return in.sys_audio_app_mode ? QSizeF(574, 140) : QSizeF(320, 140);
    case BarDropdownKind::IosDevices:
      return loaded ? QSizeF(300, 28 * std::max<qreal>(n, 1) + 56 + (n == 0 ? 24 : 0)) : QSizeF(300, 112);
    case BarDropdownKind::CleanDesktop:
      return {320, 208};
    case BarDropdownKind::Ocr:
      return {240, 84};
    case BarDropdownKind::Home:
      if (!in.screenshot_mode) {
        if (!loaded) return {280, 248};
        return n == 0 ? QSizeF(280, 104) : QSizeF(280, 36 * n + 68);
      } else {
        qreal h = !loaded ? 408 : n == 0 ? 104 : 68 * n + 68;
        if (in.preview_shown) return {578, std::max<qreal>(h, 208)};
        return {300, h};
      }
  }
  return {300, 160};
}

BarDropdownView::BarDropdownView(AppState* state, BarDropdownKind kind, QWidget* parent)
    : View(parent), state_(state), kind_(kind) {
  setObjectName(QStringLiteral("bar-dropdown-root"));
  setFocusPolicy(Qt::StrongFocus);
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  // The rows read the settings, the access grants and the bar's mode when
  // they are built; the bar's other changes only show or hide the panel.
  if (state_)
    follow(state_,
           StateChange::Bar | StateChange::Settings | StateChange::Permissions | StateChange::Appearance);
  load_data();
  // Arming happens after the event that opened the panel: until then losing
  // activation does not close it.
  QPointer<BarDropdownView> self(this);
  QTimer::singleShot(0, this, [self] {
    if (!self) return;
    self->dismiss_armed_ = true;
    self->sync();
  });
  sync();
}

BarDropdownView::~BarDropdownView() = default;

WindowOptions BarDropdownView::window_options(QRect bounds) {
  WindowOptions o;
  o.title = QString::fromLatin1(kDropdownTitle);
  o.title_bar = false;
  o.bounds = bounds;
  o.focus = true;
  o.kind = WindowKind::PopUp;
  o.movable = false;
  o.background = WindowBackground::Transparent;
  o.level = WindowLevel::Overlay;
  o.capture = CaptureVisibility::WithBar;
  o.min_size = QSize(1, 1);
  return o;
}

void BarDropdownView::dismiss() {
  if (!state_) return;
  // A panel that was already replaced by another one forgets nothing.
  if (state_->registry.registered(WindowSlot::BarDropdown) &&
      state_->registry.registered(WindowSlot::BarDropdown) != window())
    return;
  state_->bar.dropdown = BarDropdownKind::None;
  if (state_->registry.registered(WindowSlot::BarDropdown) == window())
    state_->registry.forget(WindowSlot::BarDropdown);
  state_->notify(StateChange::Bar);
}

void BarDropdownView::dismiss_and_close() {
  if (closing_) return;
  closing_ = true;
  QPointer<QWidget> win = window();
  dismiss();
  if (win) {
    win->hide();
    win->deleteLater();
  }
}

void BarDropdownView::showEvent(QShowEvent* event) {
  View::showEvent(event);
  QWidget* win = window();
  if (win != watched_window_) {
    if (watched_window_) watched_window_->removeEventFilter(this);
    watched_window_ = win;
    win->installEventFilter(this);
  }
  if (QWindow* handle = win->windowHandle(); handle != nullptr && handle != watched_handle_) {
    if (watched_handle_) watched_handle_->removeEventFilter(this);
    watched_handle_ = handle;
    handle->installEventFilter(this);
  }
}

bool BarDropdownView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == watched_handle_ && event->type() == QEvent::Expose && fit_after_expose_ &&
      watched_handle_->isExposed()) {
    fit_after_expose_ = false;
    queue_sync();
  }
  if (watched == watched_window_ && event->type() == QEvent::WindowActivate) was_active_ = true;
  // Losing activation closes the panel once it is armed and has had it: a
  // panel that the window manager has not activated yet stays.
  if (watched == watched_window_ && event->type() == QEvent::WindowDeactivate && dismiss_armed_ &&
      was_active_ && !closing_ && window()->isVisible() && !window()->isActiveWindow() &&
      !pointer_on_anchor()) {
    QPointer<BarDropdownView> self(this);
    QTimer::singleShot(0, this, [self] {
      if (self && !self->window()->isActiveWindow()) self->dismiss_and_close();
    });
  }
  return View::eventFilter(watched, event);
}

// A press on the chip that opened the panel takes activation from it before
// the chip's click arrives. Closing here would let that click open the
// panel again; the chip's own toggle closes it instead.
bool BarDropdownView::pointer_on_anchor() const {
  if (!anchor_ || !anchor_->isVisible()) return false;
  return anchor_->rect().contains(anchor_->mapFromGlobal(QCursor::pos()));
}

namespace {

// The rows under `root`. MenuRow has no meta-object of its own, so
// findChildren<MenuRow*> would hand back every widget.
std::vector<MenuRow*> menu_rows(const QWidget* root) {
  std::vector<MenuRow*> out;
  for (QWidget* w : root->findChildren<QWidget*>())
    if (auto* r = dynamic_cast<MenuRow*>(w)) out.push_back(r);
  return out;
}

}  // namespace

void BarDropdownView::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  if (key == Qt::Key_Escape) {
    event->accept();
    dismiss_and_close();
    return;
  }
  // The keyboard alone: the arrows go from row to row as the pointer does,
  // and Return or Space runs the lit row as a click does.
  if (key == Qt::Key_Down || key == Qt::Key_Up) {
    event->accept();
    key_step(key == Qt::Key_Down ? 1 : -1);
    return;
  }
  if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
    MenuRow* row = nullptr;
    for (MenuRow* r : menu_rows(this))
      if (!keyed_id_.isEmpty() && r->objectName() == keyed_id_ && r->isVisible()) row = r;
    if (row != nullptr && row->on_click) {
      event->accept();
      auto run = row->on_click;
      run();
      return;
    }
  }
  View::keyPressEvent(event);
}

void BarDropdownView::key_step(int step) {
  std::vector<MenuRow*> rows;
  for (MenuRow* r : menu_rows(this))
    if (r->isVisible() && r->on_click) rows.push_back(r);
  if (rows.empty()) return;
  std::stable_sort(rows.begin(), rows.end(), [this](const MenuRow* a, const MenuRow* b) {
    const QPoint pa = a->mapTo(this, QPoint(0, 0)), pb = b->mapTo(this, QPoint(0, 0));
    return std::pair(pa.x(), pa.y()) < std::pair(pb.x(), pb.y());
  });
  const auto n = static_cast<std::ptrdiff_t>(rows.size());
  const auto here = std::find_if(rows.begin(), rows.end(),
                                 [this](const MenuRow* r) { return r->objectName() == keyed_id_; });
  const std::ptrdiff_t to =
      here == rows.end() ? (step > 0 ? 0 : n - 1) : ((here - rows.begin()) + step % n + n) % n;
  for (MenuRow* r : rows) {
    if (r->keyed) {
      r->keyed = false;
      r->update();
    }
  }
  MenuRow* lit = rows[static_cast<size_t>(to)];
  lit->keyed = true;
  lit->update();
  keyed_id_ = lit->objectName();
  // As the pointer resting on it would: a recent shot shows its preview.
  if (lit->on_enter) {
    auto enter = lit->on_enter;
    enter();
  }
}

void BarDropdownView::queue_sync() {
  if (sync_queued_) return;
  sync_queued_ = true;
  QPointer<BarDropdownView> self(this);
  QTimer::singleShot(0, this, [self] {
    if (!self) return;
    self->sync_queued_ = false;
    self->sync();
  });
}

void BarDropdownView::load_data() {
  if (!state_) return;
  const bool shot = state_->bar.mode == CaptureBarMode::Screenshot;
  switch (kind_) {
    case BarDropdownKind::Camera: {
      std::shared_ptr<orvel_capture::v4l2::CameraLibrary> lib;
      {
        std::lock_guard lock(camera_library_mutex());
        lib = camera_library_slot();
      }
      run_in_background(
          this,
          [lib] {
            auto r = orvel_capture::list_camera_devices(lib);
            return r ? *r : std::vector<orvel_capture::CameraDevice>{};
          },
          [this](std::vector<orvel_capture::CameraDevice> v) { set_cameras(std::move(v)); });
      break;
    }
    case BarDropdownKind::SystemAudio:
      run_in_background(
          this, [] { return list_audio_applications(); },
          [this](std::vector<orvel_capture::AppInfo> v) { set_applications(std::move(v)); });
      break;
    case BarDropdownKind::IosDevices: {
      // Devices show up only after these two; both return quickly.
      auto layer = ios_native_layer();
      layer->allow_screen_capture_devices();
      layer->warmup_devices();
      ++ios_polls_running_;
      ios_poll_step(0);
      break;
    }
    case BarDropdownKind::Home:
      if (shot) {
        start_recent_shots_load();
      } else {
        auto folder = state_->recordings_folder();
        run_in_background(
            this,
            [folder] {
              auto all = orvel_app::library::list_recordings_in(folder);
              if (all.size() > 5) all.resize(5);
              return all;
            },
            [this](std::vector<orvel_app::library::RecordingEntry> v) { set_recordings(std::move(v)); });
      }
      break;
    case BarDropdownKind::None:
    case BarDropdownKind::CleanDesktop:
    case BarDropdownKind::Ocr:
      break;
  }
}

// One attempt of a polling task: wait, list, show what came (also nothing),
// and go on with a longer wait until a device turns up or the waits run out.
void BarDropdownView::ios_poll_step(size_t attempt) {
  if (attempt >= std::size(kIosPollDelaysMs)) {
    --ios_polls_running_;
    return;
  }
  QPointer<BarDropdownView> self(this);
  auto list = [self, attempt] {
    if (!self) return;
    run_in_background(
        self.data(),
        [layer = ios_native_layer()] {
          auto r = orvel_capture::list_ios_devices(layer);
          return r ? *r : std::vector<orvel_capture::IosDeviceInfo>{};
        },
        [self, attempt](std::vector<orvel_capture::IosDeviceInfo> v) {
          if (!self) return;
          ++self->ios_poll_attempts_;
          const bool found = !v.empty();
          self->set_ios_devices(std::move(v));
          if (found) {
            --self->ios_polls_running_;
          } else {
            self->ios_poll_step(attempt + 1);
          }
        });
  };
  const int delay = kIosPollDelaysMs[attempt];
  if (delay == 0) {
    list();
  } else {
    QTimer::singleShot(delay, this, list);
  }
}

void BarDropdownView::start_recent_shots_load() {
  auto folder = state_->settings->screenshot.screenshot_dir();
  uint32_t days = std::max<uint32_t>(state_->settings->screenshot.history_retention_days, 1);
  shots_generation_.next();
  run_in_background(
      this,
      [folder, days] {
        auto lib = orvel_app::history::ScreenshotLibrary::read(folder, days);
        std::vector<RecentShot> out;
        for (auto& e : lib.list_head_existing(5)) out.push_back(RecentShot{std::move(e), {}, {}});
        return out;
      },
      [this](std::vector<RecentShot> v) {
        std::vector<std::filesystem::path> paths;
        for (const auto& r : v) paths.push_back(r.entry.path);
        set_recent_shots(std::move(v));
        for (const auto& path : paths) {
          run_in_background(
              this, [path] { return load_shot_thumbnail(path, QSize(96, 60)); },
              [this, path](std::optional<QImage> img) {
                if (!recent_shots_) return;
                for (auto& r : *recent_shots_) {
                  if (!same_path(r.entry.path, path)) continue;
                  r.thumbnail = std::move(img);
                  data_changed();
                  queue_sync();
                  break;
                }
              },
              &shots_generation_);
        }
      },
      &shots_generation_);
}

void BarDropdownView::set_cameras(std::vector<orvel_capture::CameraDevice> v) {
  cameras_ = std::move(v);
  data_changed();
  sync();
}
void BarDropdownView::set_applications(std::vector<orvel_capture::AppInfo> v) {
  applications_ = std::move(v);
  data_changed();
  sync();
}
void BarDropdownView::set_recordings(std::vector<orvel_app::library::RecordingEntry> v) {
  recordings_ = std::move(v);
  data_changed();
  sync();
}
void BarDropdownView::set_recent_shots(std::vector<RecentShot> v) {
  recent_shots_ = std::move(v);
  data_changed();
  sync();
}
void BarDropdownView::set_ios_devices(std::vector<orvel_capture::IosDeviceInfo> v) {
  ios_devices_ = std::move(v);
  data_changed();
  sync();
}

void BarDropdownView::hover_shot(const std::filesystem::path& path) {
  if (!preview_path_ || !same_path(*preview_path_, path)) content_stale_ = true;
  preview_path_ = path;
  if (recent_shots_) {
    for (auto& r : *recent_shots_) {
      if (!same_path(r.entry.path, path)) continue;
      if (!r.preview && !preview_requests_.contains(path)) {
        preview_requests_.insert(path);
        uint64_t gen = shots_generation_.current();
        run_in_background(
            this, [path] { return load_shot_thumbnail(path, QSize(272, 180)); },
            [this, path, gen](std::optional<QImage> img) {
              preview_requests_.erase(path);
              if (!shots_generation_.is_current(gen) || !recent_shots_) return;
              for (auto& r : *recent_shots_) {
                if (!same_path(r.entry.path, path)) continue;
                r.preview = std::move(img);
                data_changed();
                queue_sync();
                break;
              }
            });
      }
      break;
    }
  }
  queue_sync();
}

void BarDropdownView::leave_shot_panel() {
  if (!preview_path_) return;
  preview_path_.reset();
  content_stale_ = true;
  queue_sync();
}

void BarDropdownView::fit(QSizeF target) {
  target_ = target;
  QWidget* win = window();
  QSize t(int(std::clamp(std::round(target.width()), 0.0, 65535.0)),
          int(std::clamp(std::round(target.height()), 0.0, 65535.0)));
  // While the window manager is still taking a new panel on, it may answer
  // a resize with the size the panel was mapped at: the panel fits once it
  // is on the screen.
  if (win != this && win->windowHandle() != nullptr && !win->windowHandle()->isExposed()) {
    fit_after_expose_ = true;
    return;
  }
  bool at_target = win->size() == t;
  if (fit_valid_ && fit_size_ == t) {
    if (at_target || fit_attempts_ > 11) return;
    ++fit_attempts_;
  } else {
    fit_valid_ = true;
    fit_size_ = t;
    fit_attempts_ = at_target ? 0 : 1;
  }
  ++fit_requests_;
  if (win != this) {
    QRect g = win->geometry();
    int x = g.x();
    if (QScreen* screen = win->screen() ? win->screen() : pointer_screen()) {
      QRect avail = screen->availableGeometry();
      x = std::clamp(x, avail.left() + 8, std::max(avail.left() + 8, avail.right() + 1 - 8 - t.width()));
    }
    // A panel above the bar stays attached to it: its bottom edge keeps its
    // place as it grows or shrinks (it opens at its loading height).
    int y = g.y();
    if (QWidget* bar = state_ ? state_->registry.registered(WindowSlot::CaptureBar) : nullptr;
        bar && bar->isVisible() && g.bottom() < bar->window()->frameGeometry().top())
      y = std::max(0, g.y() + g.height() - t.height());
    set_window_geometry(win, QRect(QPoint(x, y), t));
  } else {
    resize(t);
  }
  queue_sync();
}

void BarDropdownView::data_changed() {
  ++data_version_;
  content_stale_ = true;
}

void BarDropdownView::changeEvent(QEvent* event) {
  View::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) {
    content_stale_ = true;
    queue_sync();
  }
}

void BarDropdownView::sync() {
  if (!state_ || closing_) return;
  const AppState& s = *state_;
  if (s.bar.dropdown != kind_) {
    if (content_) content_->hide();
    return;
  }
  if (!dismiss_armed_) setFocus(Qt::OtherFocusReason);
  DropdownSizeInput in;
  in.kind = kind_;
  in.screenshot_mode = s.bar.mode == CaptureBarMode::Screenshot;
  in.sys_audio_app_mode = s.settings->recording.sys_audio_mode == SystemAudioMode::App;
  switch (kind_) {
    case BarDropdownKind::Camera:
      if (cameras_) in.count = cameras_->size();
      break;
    case BarDropdownKind::IosDevices:
      if (ios_devices_) in.count = ios_devices_->size();
      break;
    case BarDropdownKind::Home:
      if (in.screenshot_mode) {
        if (recent_shots_) in.count = recent_shots_->size();
        if (preview_path_ && recent_shots_) {
          for (const auto& r : *recent_shots_)
            in.preview_shown = in.preview_shown || same_path(r.entry.path, *preview_path_);
        }
      } else if (recordings_) {
        in.count = recordings_->size();
      }
      break;
    default:
      break;
  }
  QSizeF size = dropdown_content_size(in);
  // The clean-up menu says why a switch is dimmed where this desktop cannot
  // honour it: the reason wraps, and the panel grows to hold all of it.
  const bool grows = kind_ == BarDropdownKind::CleanDesktop;
  if (!grows) fit(size);
  if (changed_parts() & (StateChange::Settings | StateChange::Permissions | StateChange::Appearance))
    content_stale_ = true;
  if (content_stale_ || !content_ || built_mode_ != s.bar.mode) {
    content_stale_ = false;
    built_mode_ = s.bar.mode;
    rebuild();
  }
  if (grows) {
    const QString id = QStringLiteral("clean-desktop-menu");
    QWidget* panel = content_ == nullptr            ? nullptr
                     : content_->objectName() == id ? content_
                                                    : content_->findChild<QWidget*>(id);
    if (const QLayout* l = panel ? panel->layout() : nullptr; l && l->hasHeightForWidth())
      size.setHeight(std::max<qreal>(size.height(), l->totalHeightForWidth(int(size.width()))));
    fit(size);
  }
  if (content_) content_->show();
  shape_to_panels();
}

// Without a compositor the window's transparent parts (around the rounded
// panels, and any height the panels do not fill) would show grey: the
// window takes the outline of its painted panels instead.
void BarDropdownView::shape_to_panels() {
  if (!content_) return;
  QPointer<BarDropdownView> self(this);
  QTimer::singleShot(0, this, [self] {
    if (!self || !self->content_) return;
    QPainterPath outline;
    for (PanelFrame* panel : self->content_->findChildren<PanelFrame*>()) {
      if (!panel->painted || !panel->isVisible()) continue;
      QPainterPath one;
      one.addRoundedRect(QRectF(QRect(panel->mapTo(self, QPoint(0, 0)), panel->size())), 12, 12);
      outline = outline.united(one);
    }
    if (!outline.isEmpty()) shape_window_without_compositor(self, outline);
  });
}

void BarDropdownView::rebuild() {
  if (content_) {
    content_->hide();
    content_->setParent(nullptr);
    content_->deleteLater();
    content_ = nullptr;
  }
  const bool shot = state_->bar.mode == CaptureBarMode::Screenshot;
  QWidget* inner = nullptr;
  QString fade_id;
  switch (kind_) {
    case BarDropdownKind::SystemAudio:
      inner = build_system_audio();
      fade_id = "bar-dd-sys";
      break;
    case BarDropdownKind::CleanDesktop:
      inner = build_clean_desktop();
      fade_id = "bar-dd-clean";
      break;
    case BarDropdownKind::Camera:
      inner = build_camera();
      fade_id = "bar-dd-cam";
      break;
    case BarDropdownKind::Home:
      inner = shot ? build_home_shots() : build_home_record();
      fade_id = shot ? "bar-dd-shot-home" : "bar-dd-home";
      break;
    case BarDropdownKind::Ocr:
      inner = build_ocr();
      fade_id = "bar-dd-ocr";
      break;
    case BarDropdownKind::IosDevices:
      inner = build_ios();
      fade_id = "bar-dd-ios";
      break;
    case BarDropdownKind::None:
      inner = new QWidget();
      fade_id = "bar-dd-none";
      break;
  }
  // Fade in only the first content of the panel; later rebuilds replace it
  // in place.
  if (data_version_ == 0 || !findChild<widgets::FadeIn*>()) {
    auto* fade = widgets::fade_in(inner, fade_id, false, this);
    content_ = fade;
  } else {
    inner->setParent(this);
    content_ = inner;
  }
  layout()->addWidget(content_);
  content_->show();
  // The rows are new; the one the keys were on stays lit (a shot's preview
  // arriving rebuilds the panel under the keyboard's row).
  if (!keyed_id_.isEmpty())
    for (MenuRow* r : menu_rows(content_)) r->keyed = r->objectName() == keyed_id_;
}

}  // namespace orvel_ui::windows::capture_control_bar
