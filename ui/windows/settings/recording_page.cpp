// The Recording page: the record bar's style, the countdown, what the
// desktop clean-up hides while a display is recorded, keystrokes, speaker
// notes, system audio, the recordings folder, the auto-zoom default and how
// many minutes still fit on the disk.
#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QVBoxLayout>
#include <cmath>

#include "app/recording/desktop_backend.hpp"
#include "capture/contract.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/windows/record_aids/aid_windows.hpp"
#include "ui/windows/settings/page_kit.hpp"
#include "ui/windows/settings/page_rules.hpp"

namespace orvel_ui::windows::settings_window {

namespace s = orvel_app::settings;
using i18n::t;

namespace {

// A toggle chip of the menu-bar item picker: lit while the item is hidden.
class MenuBarChip : public PaletteWidget<Pressable> {
 public:
  MenuBarChip(const QString& id, QWidget* parent = nullptr) : PaletteWidget(parent) {
    setObjectName(id);
    setCursor(Qt::PointingHandCursor);
    QFont f = font();
    f.setPixelSize(12);
    setFont(f);
  }
  void set_state(const QString& label, bool hidden) {
    if (label != label_) {
      label_ = label;
      setAccessibleName(label);
      setFixedSize(static_cast<int>(std::ceil(fontMetrics().horizontalAdvance(label_))) + 20, 28);
    }
    if (hidden != hidden_) {
      hidden_ = hidden;
      setProperty("lit", hidden);
      update();
    }
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = track_bg(palette_), edge = border(palette_), text = text_secondary(palette_);
    if (hidden_) {
      fill = theme::to_qcolor(palette_.accent_soft);  // the strong accent tint
      edge = text = accent(palette_);
    }
    p.setPen(QPen(edge, 1));
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    p.setPen(text);
    p.setFont(font());
    p.drawText(rect(), Qt::AlignCenter, label_);
  }

 private:
  QString label_;
  bool hidden_ = false;
};

// The 8 px status dot of the disk read-out.
class Dot : public PaletteWidget<QWidget> {
 public:
  explicit Dot(QWidget* parent = nullptr) : PaletteWidget(parent) {
    setObjectName("disk-dot");
    setFixedSize(8, 8);
  }
  void set_level(HeadroomLevel level) {
    level_ = level;
    setProperty("level", static_cast<int>(level));
    update();
  }
  QColor colour() const {
    return level_ == HeadroomLevel::Danger    ? danger(palette_)
           : level_ == HeadroomLevel::Warning ? warning(palette_)
                                              : success(palette_);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(colour());
    p.drawEllipse(rect());
  }

 private:
  HeadroomLevel level_ = HeadroomLevel::Danger;
};

std::filesystem::path shown_recordings_folder(const s::Settings& st) {
  const auto& f = st.advanced.recordings_folder;
  return f && !f->empty() ? *f : s::default_recordings_dir();
}

}  // namespace

void build_recording(Page* page, SettingsView* view) {
  header(page, Icon::Scan, "common-record", "settings-recording-hint");
  Card* c1 = card(page);

  auto* bar_style = choices(
      page, "bar-style", {"common-compact", "common-with-labels"}, 200,
      [view](int i) {
        AppState* app = view->app();
        if (!app) return;
        // The state's own setter, which the record bar shares.
        app->set_bar_style(i != 0);
      },
      [](const s::Settings& st, int i) { return static_cast<int>(st.recording.bar_style) == i; });
  row(page, c1, Icon::SlidersHorizontal, "settings-bar-style", "settings-bar-style-hint", bar_style);

  static constexpr std::array<std::string_view, 3> kCountdownLabels = {"common-off", "settings-countdown-3",
                                                                       "settings-countdown-5"};
  auto* countdown = value_chips(
      page, view, "countdown", 200, kCountdownSecs,
      [](s::Settings& st) -> uint8_t& { return st.recording.countdown_secs; },
      [](size_t i) { return t(kCountdownLabels[i]); });
  row(page, c1, Icon::Record, "settings-countdown", "settings-countdown-hint", countdown);

  const orvel_app::recording_stage::DesktopAbilities can = orvel_app::recording_stage::desktop_abilities();
  // Without a work area the panels' edges are unknown and a display take is
  // always whole: the switch stays as saved, dimmed, and says why.
  Toggle* include_panels = flag_switch(
      page, view, "include-menu", [](s::Settings& st) -> bool& { return st.recording.include_menu_bar; });
  row(page, c1, Icon::Sidebar, "settings-include-menu-bar",
      can.panel_edges ? "settings-include-menu-bar-hint" : "settings-include-menu-bar-no-effect",
      include_panels);
  if (!can.panel_edges) show_unavailable(include_panels);
  // A desktop without menu-bar items of this kind: the switch and its
  // choices have no effect, so they are not shown; what is stored stays.
  Row* system_icons =
      row(page, c1, Icon::EyeSlash, "settings-hide-system-icons", "settings-hide-system-icons-no-effect",
          flag_switch(page, view, "hide-sys-icons",
                      [](s::Settings& st) -> bool& { return st.recording.hide_system_icons; }));
  system_icons->setVisible(can.system_icons);

  // The item picker, right under its switch's row.
  auto* picker = new QWidget(c1);
  picker->setObjectName("mb-picker");
  auto* pcol = new QVBoxLayout(picker);
  pcol->setContentsMargins(60, 0, 16, 14);
  pcol->setSpacing(8);
  auto* pick_title = new TextLabel({}, 12, 400, TextLabel::Role::Secondary, picker);
  pcol->addWidget(pick_title);
  auto* wrap = new Wrap(8, picker);
  std::vector<MenuBarChip*> chips;
  for (const MenuBarItem& item : menu_bar_items()) {
    auto* chip = new MenuBarChip(QString::fromUtf8(item.id.data(), static_cast<qsizetype>(item.id.size())));
    auto flag = item.flag;
    QObject::connect(chip, &Pressable::clicked, chip, [view, flag] {
      view->change([flag](s::Settings& st) {
        bool& f = st.recording.hide_menu_bar_icons.*flag;
        f = !f;
      });
    });
    wrap->add(chip);
    chips.push_back(chip);
  }
  pcol->addWidget(wrap);
  c1->column()->addWidget(picker);
  page->on_sync([picker, pick_title, chips, can](const s::Settings& st) {
    pick_title->setText(t("settings-hide-system-icons-pick"));
    const auto& items = menu_bar_items();
    for (size_t i = 0; i < chips.size(); ++i)
      chips[i]->set_state(t(items[i].label), st.recording.hide_menu_bar_icons.*(items[i].flag));
    picker->setVisible(can.system_icons && st.recording.hide_system_icons);
  });

  row(page, c1, Icon::House, "settings-hide-desktop", "settings-hide-desktop-hint",
      flag_switch(page, view, "hide-desk",
                  [](s::Settings& st) -> bool& { return st.recording.hide_desktop_icons; }));
  // Where the desktop has no panels the clean-up can hide, the two switches
  // stay as saved but cannot be flipped, and say why.
  const bool panels = can.panels;
  constexpr std::string_view kNoPanels = "settings-hide-panels-no-effect";
  Toggle* dock = flag_switch(page, view, "hide-dock-stage",
                             [](s::Settings& st) -> bool& { return st.recording.hide_dock; });
  row(page, c1, Icon::Sidebar, "settings-hide-dock-stage",
      panels ? "settings-hide-dock-stage-hint" : kNoPanels, dock);
  Toggle* menu_bar = flag_switch(page, view, "hide-menu-bar-stage",
                                 [](s::Settings& st) -> bool& { return st.recording.hide_menu_bar; });
  row(page, c1, Icon::EyeSlash, "settings-hide-menu-bar-stage",
      panels ? "settings-hide-menu-bar-stage-hint" : kNoPanels, menu_bar);
  if (!panels) {
    show_unavailable(dock);
    show_unavailable(menu_bar);
  }
  row(page, c1, Icon::AppWindow, "settings-hide-other-apps", "settings-hide-other-apps-hint",
      flag_switch(page, view, "hide-other-apps",
                  [](s::Settings& st) -> bool& { return st.recording.hide_other_apps; }));
  row(page, c1, Icon::AppWindow, "settings-hide-orvel", "settings-hide-orvel-hint",
      flag_switch(page, view, "hide-orvel",
                  [](s::Settings& st) -> bool& { return st.recording.hide_orvel; }));
  row(page, c1, Icon::Keyboard, "settings-capture-keystrokes", "settings-capture-keystrokes-hint",
      flag_switch(page, view, "capture-keys",
                  [](s::Settings& st) -> bool& { return st.recording.capture_keystrokes; }));
  row(page, c1, Icon::ClosedCaptioning, "common-speaker-notes", "settings-speaker-notes-hint",
      toggle(
          page, "speaker-notes", [](const s::Settings& st) { return st.recording.show_speaker_notes; },
          [view] {
            view->change(
                [](s::Settings& st) { st.recording.show_speaker_notes = !st.recording.show_speaker_notes; });
            AppState* app = view->app();
            if (!app) return;
            // The notes belong to a take that has not begun saving.
            if (app->settings->recording.show_speaker_notes && app->take.phase() <= RecordingPhase::Paused) {
              record_aids::open_speaker_notes(*app);
            } else {
              record_aids::close_speaker_notes(*app);
            }
          }));
  auto* audio = choices(
      page, "sys-audio-mode", {"settings-sys-audio-off", "settings-sys-audio-all", "settings-sys-audio-app"},
      280,
      [view](int i) {
        view->change([i](s::Settings& st) {
          st.recording.sys_audio_mode = i == 1   ? s::SystemAudioMode::AllApps
                                        : i == 2 ? s::SystemAudioMode::App
                                                 : s::SystemAudioMode::Off;
          st.recording.sys_audio = i == 1 || i == 2;
        });
      },
      [](const s::Settings& st, int i) { return static_cast<int>(st.recording.sys_audio_mode) == i; });
  row(page, c1, Icon::SpeakerHigh, "common-system-audio", "settings-sys-audio-hint", audio);

  Card* c2 = card(page);
  folder_row(page, c2, view, "settings-save-to", "settings-save-to-hint", "rec-dir-path", "pick-rec-dir",
             shown_recordings_folder,
             [](s::Settings& st, const std::filesystem::path& p) { st.advanced.recordings_folder = p; });
  row(page, c2, Icon::Scan, "settings-auto-zoom", "settings-auto-zoom-hint",
      flag_switch(page, view, "rec-auto-zoom",
                  [](s::Settings& st) -> bool& { return st.editing.auto_zoom; }));

  Card* c3 = card(page);
  auto* readout = new QWidget;
  auto* rl = new QHBoxLayout(readout);
  rl->setContentsMargins(0, 0, 0, 0);
  rl->setSpacing(8);
  auto* dot = new Dot(readout);
  auto* disk_text = new TextLabel({}, 12, 400, TextLabel::Role::Secondary, readout);
  disk_text->setObjectName("disk-headroom");
  rl->addWidget(dot, 0, Qt::AlignVCenter);
  rl->addWidget(disk_text, 0, Qt::AlignVCenter);
  row(page, c3, Icon::Folder, "settings-disk-headroom", "settings-disk-headroom-hint", readout);
  page->on_sync([view, dot, disk_text](const s::Settings&) {
    AppState* app = view->app();
    if (!app) return;
    // Asked anew on every sync, of the folder AppState holds now; the figure
    // is the folder's last answer, and one that is not answering says so.
    app->ask_recordings_folder(false, shell::FolderWatch::kGrace);
    if (app->recordings_folder_silent()) {
      dot->set_level(HeadroomLevel::Danger);
      disk_text->setText(QString::fromStdString(
          i18n::lookup("error-recordings-folder-silent", {{"folder", app->recordings_folder().string()}})));
      return;
    }
    const auto last = app->recordings_watch.last(app->recordings_folder());
    const auto& rec = app->settings->recording;
    const DiskHeadroom h =
        disk_headroom(last ? last->free_bytes : 0,
                      state::take_bit_rate(rec.sys_audio_mode != s::SystemAudioMode::Off, rec.mic));
    dot->set_level(h.level);
    disk_text->setText(QString::fromStdString(
        i18n::lookup("settings-disk-eta", {{"free", h.free}, {"minutes", std::to_string(h.minutes)}})));
  });
}

}  // namespace orvel_ui::windows::settings_window
