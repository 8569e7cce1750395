// The content of each drop-down panel, built from AppState and the lists
// loaded so far; `BarDropdownView::rebuild` calls one of these when the
// panel's content key changes.
#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>

#include "app/recording/desktop_backend.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/widgets/chips.hpp"
#include "ui/widgets/time_label.hpp"
#include "ui/windows/capture_control_bar/dropdown.hpp"
#include "ui/windows/capture_control_bar/dropdown_rows.hpp"
#include "ui/windows/capture_control_bar/flows.hpp"
#include "ui/windows/capture_control_bar/windows.hpp"

namespace orvel_ui::windows::capture_control_bar {

namespace {

using orvel_app::settings::SystemAudioMode;
using Style = MenuRow::Style;

QVBoxLayout* column(QWidget* w, int margin, int spacing) {
  auto* v = new QVBoxLayout(w);
  v->setContentsMargins(margin, margin, margin, margin);
  v->setSpacing(spacing);
  return v;
}

}  // namespace

QWidget* BarDropdownView::build_system_audio() {
  const AppState& s = *state_;
  const auto pal = theme::palette_for(s.settings->general.theme);
  const auto mode = s.settings->recording.sys_audio_mode;
  auto* menu = new QWidget();
  menu->setObjectName(QStringLiteral("sys-audio-menu"));
  auto* h = new QHBoxLayout(menu);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(6);
  h->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  auto* main = new PanelFrame(QStringLiteral("sys-audio-main"), pal, menu);
  main->setFixedSize(320, 140);
  auto* v = column(main, 6, 0);
  QPointer<BarDropdownView> self(this);
  auto row = [&](const char* id, const char* label, bool checked) {
    auto* r = new MenuRow(QString::fromLatin1(id), Style::Check, pal, main);
    r->label = i18n::t(label);
    r->checked = checked;
    v->addWidget(r);
    return r;
  };
  auto* all = row("sys-all", "record-sys-audio-all", mode == SystemAudioMode::AllApps);
  auto* app = row("sys-app", "record-sys-audio-app", mode == SystemAudioMode::App);
  app->with_chevron = true;
  v->addWidget(menu_divider(pal, main));
  auto* off = row("sys-off", "record-sys-audio-off", mode == SystemAudioMode::Off);
  v->addStretch(1);
  auto choose = [self](SystemAudioMode m) {
    if (!self || !self->state_) return;
    QPointer<AppState> st = self->state_;
    self->dismiss();
    st->set_sys_audio_mode(m);
    self->dismiss_and_close();
  };
  all->on_click = [choose] { choose(SystemAudioMode::AllApps); };
  off->on_click = [choose] { choose(SystemAudioMode::Off); };
  app->on_click = [self] {
    if (!self || !self->state_) return;
    self->state_->set_sys_audio_mode(SystemAudioMode::App);
    self->fit_valid_ = true;
    self->fit_size_ = QSize(574, 140);
    self->fit_attempts_ = 0;
    if (self->window() != self.data()) resize_window(self->window(), QSize(574, 140));
  };
  h->addWidget(main);
  if (mode == SystemAudioMode::App) {
    auto* flyout = new PanelFrame(QStringLiteral("sys-audio-flyout"), pal, menu);
    flyout->setFixedSize(248, 140);
    auto* fv = column(flyout, 6, 0);
    auto* scroll = new QScrollArea(flyout);
    scroll->setObjectName(QStringLiteral("sys-audio-flyout-list"));
    scroll->setFixedHeight(128);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setStyleSheet(
        QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    auto* list = new QWidget();
    list->setAutoFillBackground(false);
    auto* lv = column(list, 0, 1);
    if (!applications_) {
      lv->addWidget(dropdown_caption(i18n::t("common-loading"), pal, list));
    } else if (applications_->empty()) {
      lv->addWidget(dropdown_caption(i18n::t("record-choose-app"), pal, list));
    } else {
      const auto& chosen = s.settings->recording.sys_audio_app;
      for (const auto& a : *applications_) {
        auto* r = new MenuRow(QString::fromStdString("app-" + a.bundle_id), Style::Check, pal, list);
        r->label = QString::fromStdString(a.name);
        r->checked = chosen && *chosen == a.bundle_id;
        std::string id = a.bundle_id;
        r->on_click = [self, id] {
          if (!self || !self->state_) return;
          QPointer<AppState> st = self->state_;
          self->dismiss();
          st->set_sys_audio_app(id);
          self->dismiss_and_close();
        };
        lv->addWidget(r);
      }
    }
    lv->addStretch(1);
    scroll->setWidget(list);
    fv->addWidget(scroll);
    h->addWidget(flyout);
  }
  h->addStretch(1);
  return menu;
}

QWidget* BarDropdownView::build_clean_desktop() {
  const AppState& s = *state_;
  const auto pal = theme::palette_for(s.settings->general.theme);
  auto* panel = new PanelFrame(QStringLiteral("clean-desktop-menu"), pal, nullptr);
  auto* v = column(panel, 6, 0);
  auto* hint = new QLabel(i18n::t("record-clean-desktop-hint"), panel);
  hint->setObjectName(QStringLiteral("clean-desktop-hint"));
  hint->setWordWrap(true);
  hint->setContentsMargins(10, 4, 10, 6);
  QFont f = hint->font();
  f.setPixelSize(11);
  hint->setFont(f);
  QPalette hp = hint->palette();
  hp.setColor(QPalette::WindowText, theme::to_qcolor(pal.text_tertiary));
  hint->setPalette(hp);
  v->addWidget(hint);
  using Flag = bool orvel_app::settings::RecordingSettings::*;
  // What this desktop cannot do is shown as Settings shows it: a switch
  // without effect is left out, one that cannot be turned on is dimmed
  // with the reason under it, and its saved value stays as it is.
  enum class Needs : uint8_t { Nothing, Panels, SystemIcons };
  struct Item {
    const char* id;
    const char* label;
    Flag flag;
    Needs needs;
  };
  using RS = orvel_app::settings::RecordingSettings;
  static const Item items[] = {
      {"clean-desk", "settings-hide-desktop", &RS::hide_desktop_icons, Needs::Nothing},
      {"clean-dock", "settings-hide-dock-stage", &RS::hide_dock, Needs::Panels},
      {"clean-menubar", "settings-hide-menu-bar-stage", &RS::hide_menu_bar, Needs::Panels},
      {"clean-apps", "settings-hide-other-apps", &RS::hide_other_apps, Needs::Nothing},
      {"clean-sys-icons", "settings-hide-system-icons", &RS::hide_system_icons, Needs::SystemIcons},
  };
  const orvel_app::recording_stage::DesktopAbilities can = orvel_app::recording_stage::desktop_abilities();
  QPointer<BarDropdownView> self(this);
  for (const auto& it : items) {
    if (it.needs == Needs::SystemIcons && !can.system_icons) continue;
    auto* r = new MenuRow(QString::fromLatin1(it.id), Style::Check, pal, panel);
    r->label = i18n::t(it.label);
    r->checked = s.settings->recording.*(it.flag);
    if (it.needs == Needs::Panels && !can.panels) {
      // Faded by the row's own painting: an opacity effect drew nothing
      // at all in these panels.
      r->setEnabled(false);
      v->addWidget(r);
      if (it.flag == &RS::hide_menu_bar) {
        QWidget* why = dropdown_caption(i18n::t("settings-hide-panels-no-effect"), pal, panel);
        why->setObjectName(QStringLiteral("clean-panels-why"));
        v->addWidget(why);
      }
      continue;
    }
    Flag flag = it.flag;
    r->on_click = [self, flag] {
      if (!self || !self->state_) return;
      self->state_->settings.change(
          [flag](orvel_app::settings::Settings& s) { s.recording.*flag = !(s.recording.*flag); });
    };
    v->addWidget(r);
  }
  v->addStretch(1);
  return panel;
}

QWidget* BarDropdownView::build_camera() {
  const AppState& s = *state_;
  const auto pal = theme::palette_for(s.settings->general.theme);
  const auto& rec = s.settings->recording;
  auto* panel = new PanelFrame(QStringLiteral("camera-menu"), pal, nullptr);
  auto* v = column(panel, 6, 0);
  QPointer<BarDropdownView> self(this);
  if (!cameras_ || cameras_->empty()) {
    auto* r = new MenuRow(QStringLiteral("cam-status"), Style::Text, pal, panel);
    r->label = i18n::t(!cameras_ ? "common-loading" : "record-no-camera");
    v->addWidget(r);
  } else {
    std::string selected = rec.camera_device.value_or(cameras_->front().id);
    for (size_t i = 0; i < cameras_->size(); ++i) {
      const auto& c = (*cameras_)[i];
      auto* r = new MenuRow(QString::fromStdString("cam-" + c.id), Style::Check, pal, panel);
      r->label = QString::fromStdString(c.name);
      if (i == 0) r->label = QStringLiteral("%1 (%2)").arg(r->label, i18n::t("record-camera-default"));
      r->checked = rec.camera && c.id == selected;
      std::string id = c.id;
      r->on_click = [self, id] {
        if (!self || !self->state_) return;
        QPointer<AppState> st = self->state_;
        self->dismiss();
        st->set_camera_device(id);
        if (!st->settings->recording.camera) st->toggle_camera();
        self->dismiss_and_close();
      };
      v->addWidget(r);
    }
  }
  v->addWidget(menu_divider(pal, panel));
  auto* hide = new MenuRow(QStringLiteral("cam-hide-preview"), Style::Check, pal, panel);
  hide->label = i18n::t("record-hide-camera-preview");
  hide->checked = rec.hide_camera_preview;
  hide->on_click = [self] {
    if (!self || !self->state_) return;
    AppState& st = *self->state_;
    st.settings.change([](orvel_app::settings::Settings& s) {
      s.recording.hide_camera_preview = !s.recording.hide_camera_preview;
    });
    if (st.settings->recording.hide_camera_preview) {
      if (auto& f = window_layer().close_camera_pip) f();
    }
  };
  v->addWidget(hide);
  auto* off = new MenuRow(QStringLiteral("cam-off"), Style::Check, pal, panel);
  off->label = i18n::t("record-dont-record-camera");
  off->checked = !rec.camera;
  off->on_click = [self] {
    if (!self || !self->state_) return;
    QPointer<AppState> st = self->state_;
    self->dismiss();
    if (st->settings->recording.camera) st->toggle_camera();
    self->dismiss_and_close();
  };
  v->addWidget(off);
  v->addStretch(1);
  return panel;
}

namespace {
// An action row that ends the panel and then runs `step` after the event.
MenuRow* action_row(BarDropdownView* view, const char* id, const QString& label,
                    const theme::ThemePalette& pal, QWidget* parent, std::function<void(AppState&)> step) {
  auto* r = new MenuRow(QString::fromLatin1(id), MenuRow::Style::Action, pal, parent);
  r->label = label;
  QPointer<BarDropdownView> self(view);
  r->on_click = [self, step] {
    if (!self || !self->app_state()) return;
    QPointer<AppState> st = self->app_state();
    self->dismiss();
    QTimer::singleShot(0, st.data(), [st, step] {
      if (st && step) step(*st);
    });
    self->dismiss_and_close();
  };
  return r;
}
}  // namespace

QWidget* BarDropdownView::build_home_record() {
  const AppState& s = *state_;
  const auto pal = theme::palette_for(s.settings->general.theme);
  auto* panel = new PanelFrame(QStringLiteral("home-menu"), pal, nullptr);
  auto* v = column(panel, 6, 0);
  QPointer<BarDropdownView> self(this);
  if (!recordings_) {
    v->addWidget(dropdown_caption(i18n::t("common-loading"), pal, panel));
  } else if (recordings_->empty()) {
    v->addWidget(dropdown_caption(i18n::t("home-recents-empty"), pal, panel));
  } else {
    for (const auto& e : *recordings_) {
      auto* r =
          new MenuRow(QString::fromStdString("home-recent-" + e.path.string()), Style::Recording, pal, panel);
      r->label = QString::fromStdString(e.title);
      r->detail = widgets::relative_time_label(e.modified.seconds);
      // A take picked from the list is shown in the file manager.
      r->on_click = [self, path = e.path] {
        if (!self) return;
        self->dismiss_and_close();
        QTimer::singleShot(0, QCoreApplication::instance(), [path] {
          if (auto& reveal = window_layer().reveal_project_in_finder) reveal(path);
        });
      };
      v->addWidget(r);
    }
  }
  v->addWidget(menu_divider(pal, panel));
  v->addWidget(action_row(this, "home-open-page", i18n::t("capture-bar-home"), pal, panel,
                          [](AppState& st) { open_record_bar(st); }));
  v->addStretch(1);
  return panel;
}

QWidget* BarDropdownView::build_home_shots() {
  const AppState& s = *state_;
  const auto pal = theme::palette_for(s.settings->general.theme);
  auto* menu = new PanelFrame(QStringLiteral("shot-home-menu"), pal, nullptr);
  menu->painted = false;
  QPointer<BarDropdownView> self(this);
  menu->on_leave = [self] {
    if (self) self->leave_shot_panel();
  };
  auto* h = new QHBoxLayout(menu);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(6);
  h->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  auto* main = new PanelFrame(QStringLiteral("shot-home-main"), pal, menu);
  main->setFixedWidth(300);
  auto* v = column(main, 6, 0);
  const RecentShot* previewed = nullptr;
  if (!recent_shots_) {
    v->addWidget(dropdown_caption(i18n::t("common-loading"), pal, main));
  } else if (recent_shots_->empty()) {
    QString chord = widgets::shortcut_glyphs(s.settings->shortcuts.screenshot.area);
    v->addWidget(dropdown_caption(i18n::t_arg_shared("shot-history-empty", "shortcut", chord), pal, main));
  } else {
    for (const auto& rs : *recent_shots_) {
      auto* r = new MenuRow(QString::fromStdString("shot-recent-" + rs.entry.path.string()), Style::Shot, pal,
                            main);
      r->label = widgets::relative_time_label(int64_t(rs.entry.created_unix));
      r->detail = QStringLiteral("%1 · %2×%3")
                      .arg(shot_mode_label(rs.entry.mode))
                      .arg(rs.entry.width)
                      .arg(rs.entry.height);
      r->thumbnail = rs.thumbnail;
      bool sel = preview_path_ && same_path(*preview_path_, rs.entry.path);
      r->selected = sel;
      if (sel && !previewed) previewed = &rs;
      auto path = rs.entry.path;
      r->on_enter = [self, path] {
        if (self) self->hover_shot(path);
      };
      auto entry = rs.entry;
      r->on_click = [self, entry] {
        if (!self || !self->state_) return;
        QPointer<AppState> st = self->state_;
        self->dismiss();
        open_recent_shot(*st, entry);
        self->dismiss_and_close();
      };
      v->addWidget(r);
    }
  }
  v->addWidget(menu_divider(pal, main));
  v->addWidget(action_row(this, "shot-open-history", i18n::t("shot-menu-history"), pal, main,
                          [](AppState&) { open_shot_history(); }));
  h->addWidget(main, 0, Qt::AlignTop);
  if (previewed) {
    auto* pane = new PanelFrame(QStringLiteral("shot-home-preview"), pal, menu);
    pane->setFixedSize(272, 216);
    auto* pv = column(pane, 8, 6);
    auto* box = new QLabel(pane);
    box->setObjectName(QStringLiteral("shot-home-preview-image"));
    box->setFixedHeight(180);
    box->setAlignment(Qt::AlignCenter);
    const auto& img = previewed->preview ? previewed->preview : previewed->thumbnail;
    if (img && !img->isNull()) {
      box->setPixmap(
          QPixmap::fromImage(img->scaled(QSize(256, 180), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    }
    pv->addWidget(box);
    auto* cap = new QLabel(pane);
    cap->setObjectName(QStringLiteral("shot-home-preview-caption"));
    QFont f = cap->font();
    f.setPixelSize(11);
    cap->setFont(f);
    QString text = QStringLiteral("%1 · %2×%3 · %4")
                       .arg(shot_mode_label(previewed->entry.mode))
                       .arg(previewed->entry.width)
                       .arg(previewed->entry.height)
                       .arg(widgets::relative_time_label(int64_t(previewed->entry.created_unix)));
    cap->setText(QFontMetrics(f).elidedText(text, Qt::ElideRight, 256));
    cap->setAccessibleName(text);
    QPalette cp = cap->palette();
    cp.setColor(QPalette::WindowText, theme::to_qcolor(pal.text_secondary));
    cap->setPalette(cp);
    pv->addWidget(cap);
    h->addWidget(pane, 0, Qt::AlignTop);
  }
  return menu;
}

QWidget* BarDropdownView::build_ocr() {
  const auto pal = theme::palette_for(state_->settings->general.theme);
  auto* panel = new PanelFrame(QStringLiteral("ocr-menu"), pal, nullptr);
  auto* v = column(panel, 6, 0);
  v->addWidget(action_row(this, "ocr-text", i18n::t("capture-bar-ocr-text"), pal, panel,
                          [](AppState&) { dispatch_shot_hotkey(ShotHotkey::CaptureText); }));
  v->addWidget(action_row(this, "ocr-translate", i18n::t("capture-bar-translate"), pal, panel,
                          [](AppState&) { start_shot_translate(); }));
  v->addStretch(1);
  return panel;
}

QWidget* BarDropdownView::build_ios() {
  const AppState& s = *state_;
  const auto pal = theme::palette_for(s.settings->general.theme);
  auto* panel = new PanelFrame(QStringLiteral("ios-device-menu"), pal, nullptr);
  auto* v = column(panel, 6, 0);
  QPointer<BarDropdownView> self(this);
  if (!ios_devices_) {
    auto* r = new MenuRow(QStringLiteral("ios-loading"), Style::Text, pal, panel);
    r->label = i18n::t("common-loading");
    v->addWidget(r);
  } else if (ios_devices_->empty()) {
    bool granted = s.permissions.camera == orvel_capture::PermissionStatus::Granted;
    auto* c =
        dropdown_caption(i18n::t(granted ? "record-no-ios-device" : "record-ios-camera-perm"), pal, panel);
    c->setMinimumHeight(44);
    v->addWidget(c);
  } else {
    for (const auto& d : *ios_devices_) {
      auto* r = new MenuRow(QString::fromStdString("ios-" + d.unique_id), Style::Check, pal, panel);
      r->label = QString::fromStdString(d.name);
      r->checked = s.settings->last_ios_device && *s.settings->last_ios_device == d.unique_id;
      std::string id = d.unique_id;
      r->on_click = [self, id] {
        if (!self || !self->state_) return;
        QPointer<AppState> st = self->state_;
        self->dismiss();
        st->last_error.reset();
        st->settings.change(
            [&id](orvel_app::settings::Settings& s) {
              s.last_ios_device = id;
              s.last_source = orvel_app::settings::CaptureSourceKind::IosDevice;
            },
            ShownError::kChanges);
        self->dismiss_and_close();
      };
      v->addWidget(r);
    }
  }
  v->addWidget(menu_divider(pal, panel));
  auto* refresh = new MenuRow(QStringLiteral("ios-refresh"), Style::Check, pal, panel);
  refresh->label = i18n::t("record-refresh-devices");
  refresh->on_click = [self] {
    if (!self) return;
    self->ios_devices_.reset();
    self->data_changed();
    self->load_data();
    self->sync();
  };
  v->addWidget(refresh);
  v->addStretch(1);
  return panel;
}

}  // namespace orvel_ui::windows::capture_control_bar
