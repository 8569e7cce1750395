#include "ui/windows/own_snapshot/own_snapshot.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <QtCore/QBuffer>
#include <QtCore/QDateTime>
#include <QtCore/QTimer>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "core/files.hpp"
#include "core/folders.hpp"
#include "ui/background.hpp"
#include "ui/dlog.hpp"
#include "ui/native/capture_visibility.hpp"
#include "ui/native/window_helpers.hpp"
#include "ui/native/x11.hpp"
#include "ui/shell/actions.hpp"
#include "ui/shell/folder_watch.hpp"
#include "ui/shell/keymap.hpp"
#include "ui/theme/palette.hpp"
#include "ui/windows/registry.hpp"
#include "ui/windows/shot_settings.hpp"

namespace orvel_ui::windows::own_snapshot {

namespace {

namespace fs = std::filesystem;

constexpr size_t kMaxBadges = 4;
constexpr int kMinSide = 48;

bool title_excluded(const QString& title) {
  return title == u"Orvel Overlay" || title.startsWith(u"Orvel Overlay ") || title == u"Orvel Shot" ||
         title == u"Orvel Area Guide";
}

int64_t window_id(const QWidget* w) {
  if (auto id = native::x11::window_of(w)) return static_cast<int64_t>(*id);
  return static_cast<int64_t>(w->winId());
}

// The application's top-level windows, front to back.
std::vector<QWidget*> own_windows_front_to_back() {
  std::vector<QWidget*> tops;
  for (QWidget* w : QApplication::topLevelWidgets()) tops.push_back(w);
  const std::vector<xcb_window_t> order = native::x11::stacking_order();  // bottom to top
  if (order.empty()) return tops;
  std::vector<QWidget*> out;
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    for (QWidget* w : tops) {
      const auto id = native::x11::window_of(w);
      // The stacking order lists the window manager's frames: a window's frame holds it.
      if (id && (*id == *it || native::x11::frame_of(*id) == std::optional<xcb_window_t>(*it))) {
        if (std::find(out.begin(), out.end(), w) == out.end()) out.push_back(w);
      }
    }
  }
  for (QWidget* w : tops)
    if (std::find(out.begin(), out.end(), w) == out.end()) out.push_back(w);
  return out;
}

QWidget* own_window_with_id(int64_t id) {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (window_id(w) == id) return w;
  return nullptr;
}

// Keys while the mode runs: the numbers, Escape and the chord belong to the
// tool, Ctrl+Q still quits, and the application's other bindings rest.
class ModeKeys final : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
    const int code = key->key();
    AppState* app = state::app_state_if_any();
    if (app == nullptr) return false;
    QPointer<AppState> state(app);
    const bool plain = (mods & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) == 0;
    if (plain && code >= Qt::Key_1 && code <= Qt::Key_4) {
      const auto n = static_cast<uint8_t>(code - Qt::Key_0);
      QTimer::singleShot(0, app, [state, n] {
        if (state) pick_window(*state, n);
      });
      return true;
    }
    const bool chord = code == Qt::Key_K && mods.testFlag(Qt::ControlModifier) &&
                       mods.testFlag(Qt::AltModifier) && mods.testFlag(Qt::ShiftModifier);
    if (code == Qt::Key_Escape || chord) {
      QTimer::singleShot(0, app, [state] {
        if (state) cancel(*state);
      });
      return true;
    }
    if (code == Qt::Key_Q && mods == Qt::ControlModifier) {
      actions::dispatch(actions::ActionType::QuitApp);
      return true;
    }
    const QKeySequence pressed(QKeyCombination(mods, static_cast<Qt::Key>(code)));
    for (const KeyBinding& b : current_bindings()) {
      if (!b.context && b.keys == pressed) return true;  // not in force during the mode
    }
    return false;
  }
};

QPointer<ModeKeys>& mode_keys() {
  static QPointer<ModeKeys> keys;
  return keys;
}

void bind_mode_keys() {
  if (mode_keys() || QCoreApplication::instance() == nullptr) return;
  auto* keys = new ModeKeys(QCoreApplication::instance());
  QCoreApplication::instance()->installEventFilter(keys);
  mode_keys() = keys;
}

void unbind_mode_keys() {
  if (ModeKeys* keys = mode_keys()) {
    QCoreApplication::instance()->removeEventFilter(keys);
    keys->deleteLater();
  }
  mode_keys().clear();
}

}  // namespace

fs::path snapshot_name(const fs::path& folder, uint8_t number, const QString& stamp) {
  const std::string base = "Glimara-" + std::to_string(number) + "-" + stamp.toStdString();
  fs::path p = folder / (base + ".png");
  std::error_code ec;
  for (int i = 2; fs::exists(p, ec) && i < 10000; ++i) p = folder / (base + "-" + std::to_string(i) + ".png");
  return p;
}

std::optional<fs::path> write_snapshot(const fs::path& folder, uint8_t number, const QString& stamp,
                                       const QByteArray& png) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  // The whole file first, under a private name; then given the first free
  // name, which never replaces a file that appeared in the meantime.
  const std::string base = "Glimara-" + std::to_string(number) + "-" + stamp.toStdString();
  auto written = orvel_core::files::write_new_named(
      folder,
      [&](int n) {
        if (n >= 10000) return std::string();
        return base + (n == 1 ? "" : "-" + std::to_string(n)) + ".png";
      },
      std::string_view(png.constData(), static_cast<size_t>(png.size())), 0666);
  if (!written) return std::nullopt;
  return std::move(*written);
}

// ---- badge -------------------------------------------------------------------------------

UiShotBadge::UiShotBadge(AppState& state, int64_t target, QRect target_frame, uint8_t number)
    : state_(&state), target_(target), target_frame_(target_frame), number_(number) {
  setObjectName(QStringLiteral("ui-shot-badge%1").arg(number));
  setAccessibleName(QString::number(number));
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  setFixedSize(kSize, kSize);
}

WindowOptions UiShotBadge::window_options(uint8_t number) {
  WindowOptions o;
  o.title = QStringLiteral("Orvel Shot");
  o.title_bar = false;
  o.bounds = QRect(0, 40, kSize, kSize);
  o.min_size = QSize(kSize, kSize);
  o.focus = number == 1;
  o.show = true;
  o.movable = false;
  o.resizable = false;
  o.minimizable = false;
  o.kind = WindowKind::PopUp;
  o.background = WindowBackground::Transparent;
  o.level = WindowLevel::Overlay;
  o.capture = CaptureVisibility::WhileRecording;
  return o;
}

QRect UiShotBadge::badge_frame(const QRect& t) {
  return QRect(t.x() + t.width() - 48, t.y() + 8, kSize, kSize);
}

void UiShotBadge::sync() {
  if (!placed_ && window() != this && window()->isWindow()) {
    placed_ = true;
    window()->move(badge_frame(target_frame_).topLeft());
    if (number_ == 1) {
      setFocus();
      native::force_window_front(window());
    } else {
      native::order_front_regardless(window());
    }
  }
  update();
}

void UiShotBadge::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const auto mode = settings_of(state_.data()).general.theme;
  bool dark = mode == orvel_app::settings::ThemeMode::Dark;
  if (mode == orvel_app::settings::ThemeMode::System) {
    const auto a = theme::system_appearance();
    dark = a == theme::Appearance::Dark || a == theme::Appearance::VibrantDark;
  }
  p.setPen(QPen(Qt::white, 2));
  p.setBrush(dark ? QColor(0x9B, 0x8C, 0xFF) : QColor(0x6C, 0x5C, 0xE7));
  p.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
  QFont f = font();
  f.setPixelSize(18);
  f.setWeight(QFont::DemiBold);
  p.setFont(f);
  p.setPen(Qt::white);
  p.drawText(rect(), Qt::AlignCenter, QString::number(number_));
}

void UiShotBadge::mousePressEvent(QMouseEvent* event) { event->accept(); }

void UiShotBadge::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) return;
  QPointer<AppState> state = state_;
  const uint8_t n = number_;
  QTimer::singleShot(0, state.data(), [state, n] {
    if (state) pick_window(*state, n);
  });
}

// ---- the mode ----------------------------------------------------------------------------

void show_window_badges(AppState& app) {
  if (!app.registry.list(WindowGroup::OwnShotBadges).empty()) {
    cancel(app);
    return;
  }
  struct Kept {
    int64_t id;
    QRect frame;
  };
  std::vector<Kept> kept;
  for (QWidget* w : own_windows_front_to_back()) {
    if (kept.size() == kMaxBadges) break;
    if (!w->isVisible() || w->isMinimized() || title_excluded(w->windowTitle())) continue;
    const QRect frame = w->frameGeometry();
    if (frame.width() < kMinSide || frame.height() < kMinSide) continue;
    kept.push_back({window_id(w), frame});
  }
  if (kept.empty()) {
    dlog::log("ui shot: no visible windows");
    return;
  }
  WindowList badges;
  std::vector<int64_t> numbers;
  for (size_t i = 0; i < kept.size(); ++i) {
    const auto n = static_cast<uint8_t>(i + 1);
    numbers.push_back(kept[i].id);
    auto* badge = open_window(std::make_unique<UiShotBadge>(app, kept[i].id, kept[i].frame, n),
                              UiShotBadge::window_options(n));
    if (badge == nullptr) {
      dlog::log("ui shot badge " + std::to_string(n) + ": window");
      continue;
    }
    badge->sync();
    badges.emplace_back(badge->window());
  }
  app.registry.list(WindowGroup::OwnShotBadges) = std::move(badges);
  app.ui_shot_windows = std::move(numbers);
  app.ui_shot_generation += 1;
  bind_mode_keys();
  native::apply_capture_visibility();
  app.notify(StateChange::Windows);
}

void cancel(AppState& app) {
  app.ui_shot_windows.clear();
  app.ui_shot_generation += 1;
  WindowList badges = std::exchange(app.registry.list(WindowGroup::OwnShotBadges), {});
  for (auto& b : badges) close_registered(b);
  unbind_mode_keys();
  app.notify(StateChange::Windows);
}

void pick_window(AppState& app, uint8_t number) {
  const size_t index = number == 0 ? 0 : size_t{number} - 1;
  if (index >= app.ui_shot_windows.size()) return;
  const int64_t id = app.ui_shot_windows[index];
  // The badges go (and the bindings come back) before anything is taken.
  cancel(app);
  QWidget* window = own_window_with_id(id);
  if (window == nullptr) {
    dlog::log("ui shot: capture " + std::to_string(number) + " failed");
    return;
  }
  const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd-HH-mm-ss"));
  // The window's own drawing at its device pixel ratio; encoding and the
  // write happen on a worker.
  const QImage image = window->grab().toImage();
  // The desktop folder is the user's, maybe on a share that stopped
  // answering: it is looked up and written on the folder pool.
  run_on(
      shell::folder_pool(), &app,
      [image, number, stamp]() -> std::optional<fs::path> {
        const fs::path folder = orvel_core::folders::desktop_dir();
        if (folder.empty() || image.isNull()) return std::nullopt;
        QByteArray png = native::png_data(image);
        if (png.isEmpty()) return std::nullopt;
        return write_snapshot(folder, number, stamp, png);
      },
      [number](std::optional<fs::path> path) {
        if (path) {
          dlog::log("ui shot: " + path->string());
        } else {
          dlog::log("ui shot: capture " + std::to_string(number) + " failed");
        }
      });
}

void install_actions() {
  using actions::ActionType;
  actions::set_handler(ActionType::ShotUiWindows, [](const actions::Action&) {
    if (AppState* s = state::app_state_if_any()) show_window_badges(*s);
  });
  actions::set_handler(ActionType::ShotUiPick, [](const actions::Action& a) {
    if (AppState* s = state::app_state_if_any()) pick_window(*s, a.window_number);
  });
  actions::set_handler(ActionType::ShotUiCancel, [](const actions::Action&) {
    if (AppState* s = state::app_state_if_any()) cancel(*s);
  });
}

}  // namespace orvel_ui::windows::own_snapshot
