// The updater window: one update attempt from the feed check to the
// installation (checking, up to date, offered, downloading, verifying, ready,
// failed). At most one is open; opening it again brings it to the front.
//
// Checks, downloads and verifications run on the thread pool and come back
// to the view through a weak handle; only the byte counter and the cancel
// flag are shared with a running download. The installation runs on the UI
// thread, then the application quits and the previous release's front hands
// over to the new one (updater/supervise.hpp).
#pragma once

#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtWidgets/QPushButton>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "ui/theme/palette.hpp"
#include "ui/view.hpp"
#include "updater/download.hpp"
#include "updater/installer.hpp"
#include "updater/update_manager.hpp"

class QLabel;
class QTimer;
class QHBoxLayout;
class QVBoxLayout;

namespace orvel_ui {
class AppState;
}

namespace orvel_ui::windows::updater {

using orvel_updater::AvailableUpdate;
using orvel_updater::UpdateManager;

struct UpdaterPhase {
  enum class Kind : uint8_t {
    Checking,
    UpToDate,
    Available,
    Downloading,
    Verifying,
    Ready,
    Installing,
    Failed,
    Notice,  // a word that is no failure (no update source, a rollback): Close only
  };
  Kind kind = Kind::Checking;
  AvailableUpdate update;      // Available, Ready
  uint64_t total = 0;          // Downloading: the artifact's size; Installing: the archive's
  std::filesystem::path path;  // Ready: the verified archive
  QString message;             // Failed: the text shown
  // Failed with an updater error: `message` is its text in the window's
  // language, worded again when the language changes.
  std::optional<orvel_updater::UpdateError> error;
  // Notice: the ids of its heading and detail texts, worded again when the
  // language changes; without a heading id, `message` is the heading.
  std::string heading_id = {};
  std::string detail_id = {};

  static UpdaterPhase checking() { return {}; }
  static UpdaterPhase up_to_date() { return {Kind::UpToDate, {}, 0, {}, {}, {}}; }
  static UpdaterPhase available(AvailableUpdate u) { return {Kind::Available, std::move(u), 0, {}, {}, {}}; }
  static UpdaterPhase downloading(uint64_t total) { return {Kind::Downloading, {}, total, {}, {}, {}}; }
  static UpdaterPhase verifying() { return {Kind::Verifying, {}, 0, {}, {}, {}}; }
  static UpdaterPhase ready(AvailableUpdate u, std::filesystem::path p) {
    return {Kind::Ready, std::move(u), 0, std::move(p), {}, {}};
  }
  static UpdaterPhase installing(AvailableUpdate u, uint64_t total) {
    return {Kind::Installing, std::move(u), total, {}, {}, {}};
  }
  static UpdaterPhase failed(QString m) { return {Kind::Failed, {}, 0, {}, std::move(m), {}}; }
  static UpdaterPhase failed(orvel_updater::UpdateError e);
  static UpdaterPhase notice(std::string heading_id, std::string detail_id, QString heading = {}) {
    UpdaterPhase p{Kind::Notice, {}, 0, {}, std::move(heading), {}};
    p.heading_id = std::move(heading_id);
    p.detail_id = std::move(detail_id);
    return p;
  }
  // No feed to check: neither the settings nor the release name one.
  static UpdaterPhase no_feed() { return notice("updater-no-feed-title", "updater-no-feed"); }
};

// An updater error as the window words it, in the current language.
QString error_text(const orvel_updater::UpdateError& e);

// "checking", "available", ...: the phase's name in the log.
const char* phase_name(UpdaterPhase::Kind kind);

// The download percentage shown: single-precision fraction capped at 1,
// truncated (2 of 3 bytes: 66; 0 while the total is unknown).
float progress_fraction(uint64_t downloaded, uint64_t total);
uint32_t progress_percent(uint64_t downloaded, uint64_t total);

// Opens the release notes: only http: and https: addresses, through the
// desktop's URL handler; anything else is ignored. True when handed over.
bool open_release_notes(const QString& url);

// One line of status text: 13 px, the secondary text colour.
QLabel* status_line(const theme::ThemePalette& palette, const QString& text, QWidget* parent);

// A button of the window: primary (accent) or secondary (plain), 36 high,
// 16 px padding, radius 8, 13 px label.
class UpdaterButton : public QPushButton {
  Q_OBJECT
 public:
  UpdaterButton(const QString& id, const QString& label, bool primary, QWidget* parent);
  void set_palette(const theme::ThemePalette& palette);
  bool primary() const { return primary_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool primary_;
  theme::ThemePalette palette_;
};

class UpdaterView : public View {
  Q_OBJECT
 public:
  // With an update it offers it; with a notice it shows that (a rollback:
  // no failure, Close only); with neither it checks the feed.
  UpdaterView(AppState* state, std::optional<AvailableUpdate> update, QWidget* parent = nullptr,
              std::optional<QString> notice = std::nullopt);
  ~UpdaterView() override;

  const UpdaterPhase& phase() const { return phase_; }
  uint64_t downloaded() const { return downloaded_->load(); }
  bool has_cancel_flag() const { return static_cast<bool>(cancel_); }
  bool refreshing() const;

  // The manager from the settings (a new installation id is made and saved
  // when there is none); none without a feed address, neither the settings'
  // `update_url` nor the one the running release was built with.
  std::optional<UpdateManager> manager_from_settings();

  void start_check();
  void start_download(AvailableUpdate update);
  // Installs off the UI thread (phase Installing, with the unpacking's
  // progress), then hands over and quits.
  void install_update(AvailableUpdate update, std::filesystem::path archive);
  void cancel_download();

  // An extra trust anchor for the feed and the download (tests).
  void set_ca_file(std::string path) { ca_file_ = std::move(path); }

  // Every transition goes through here (tests and the gallery set phases
  // directly too).
  void set_phase(UpdaterPhase phase);

  void sync() override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void rebuild();
  void finish_install(const AvailableUpdate& update,
                      orvel_updater::Result<orvel_updater::installer::Switched> switched);
  void clear_layout(QLayout* layout);
  UpdaterButton* add_button(const char* id, const char* label_id, bool primary);
  QLabel* add_text(const char* id, const QString& text, int px, int weight, const QColor& colour);

  AppState* state_;
  UpdaterPhase phase_;
  uint64_t phase_serial_ = 0;  // bumped on every phase change: the body is rebuilt
  uint64_t built_serial_ = ~uint64_t{0};
  QString built_key_;  // the phase, theme and language the body was built for
  std::shared_ptr<std::atomic<uint64_t>> downloaded_ = std::make_shared<std::atomic<uint64_t>>(0);
  orvel_updater::download::CancelFlag cancel_;
  QTimer* refresh_ = nullptr;  // 200 ms while downloading or installing
  std::string ca_file_;
  uint64_t locale_hook_ = 0;
  QLabel* title_ = nullptr;
  QVBoxLayout* body_ = nullptr;
  QHBoxLayout* buttons_ = nullptr;
  QLabel* percent_ = nullptr;    // Downloading
  QWidget* progress_ = nullptr;  // Downloading: the track
};

// Brings the open updater window to the front (keeping its phase), or opens a
// new one: with an update it offers it, without one it checks the feed.
void open_updater(AppState& state, std::optional<AvailableUpdate> update);

// Opens the updater window (or brings it up) showing `text` as its heading:
// an update that was rolled back, with Close.
void show_update_notice(const QString& text);

// The launch-time check: runs the feed check off the UI thread and opens the
// updater only for an offered update; failures are silent.
void check_updates_in_background(const std::string& feed, const std::string& installation_id,
                                 const std::optional<std::string>& proxy);

}  // namespace orvel_ui::windows::updater
