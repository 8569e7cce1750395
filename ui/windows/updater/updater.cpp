#include "ui/windows/updater/updater.hpp"

#include <QtCore/QCoreApplication>
#include <QtCore/QThreadPool>
#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <QtGui/QDesktopServices>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>
#include <cerrno>
#include <cstdio>

#include "ui/background.hpp"
#include "ui/dlog.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/native/window_helpers.hpp"
#include "ui/native/window_options.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/shell/launch.hpp"
#include "ui/widgets/brand.hpp"
#include "ui/window_error.hpp"
#include "updater/installer.hpp"
#include "updater/layout.hpp"
#include "updater/rollout.hpp"
#include "updater/supervise.hpp"
#include "updater/version.hpp"

namespace orvel_ui::windows::updater {

namespace fs = std::filesystem;
using Kind = UpdaterPhase::Kind;
using orvel_updater::UpdateError;

namespace {

constexpr QSize kWindowSize(460, 320);
constexpr int kRefreshMs = 200;

QFont font_of(int px, int weight) {
  QFont f("SF Pro Text");
  f.setPixelSize(px);
  f.setWeight(static_cast<QFont::Weight>(weight));
  return f;
}

void style_label(QLabel* label, int px, int weight, const QColor& colour) {
  label->setFont(font_of(px, weight));
  QPalette p = label->palette();
  p.setColor(QPalette::WindowText, colour);
  label->setPalette(p);
}

theme::ThemePalette palette_of(const AppState* state) {
  return theme::palette_for(state ? state->settings->general.theme
                                  : orvel_app::settings::Settings{}.general.theme);
}

// The progress track: a pill in the control fill with the accent fill over
// `fraction` of its width.
class ProgressTrack : public QWidget {
 public:
  explicit ProgressTrack(QWidget* parent) : QWidget(parent) {
    setObjectName("updater-progress");
    setFixedHeight(6);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }
  void set(float fraction, const QColor& track, const QColor& fill) {
    fraction_ = fraction;
    track_ = track;
    fill_ = fill;
    update();
  }
  // The filled part, in the track's coordinates.
  QRectF fill_rect() const { return QRectF(0, 0, width() * fraction_, height()); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const qreal r = height() / 2.0;
    p.setBrush(track_);
    p.drawRoundedRect(QRectF(rect()), r, r);
    if (fraction_ > 0) {
      p.setBrush(fill_);
      p.drawRoundedRect(fill_rect(), r, r);
    }
  }

 private:
  float fraction_ = 0;
  QColor track_, fill_;
};

// The release-notes link: accent text, pointing hand, no underline.
class NotesLink : public QLabel {
 public:
  NotesLink(const QString& title, QString url, QWidget* parent)
      : QLabel(title, parent), url_(std::move(url)) {
    setObjectName("updater-notes");
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(title);
  }

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) open_release_notes(url_);
  }

 private:
  QString url_;
};

// The system's failures the updater meets, in the window's language; others
// by their number.
std::string io_detail(const std::error_code& code) {
  if (code.category() == std::generic_category() || code.category() == std::system_category()) {
    switch (code.value()) {
      case ENOSPC:
      case EDQUOT:
        return i18n::lookup("updater-io-no-space", {});
      case EACCES:
      case EPERM:
        return i18n::lookup("updater-io-denied", {});
      case EROFS:
        return i18n::lookup("updater-io-read-only", {});
      case ENOENT:
        return i18n::lookup("updater-io-missing", {});
      default:
        break;
    }
  }
  return i18n::lookup("updater-io-other", {{"code", std::to_string(code.value())}});
}

}  // namespace

QString error_text(const UpdateError& e) {
  using K = UpdateError::Kind;
  std::string detail = e.text;
  switch (e.detail) {
    case UpdateError::Detail::SizeMismatch:
      detail = i18n::lookup("updater-error-size-mismatch",
                            {{"count", std::to_string(e.count)}, {"expected", std::to_string(e.expected)}});
      break;
    case UpdateError::Detail::OverSignedSize:
      detail = i18n::lookup("updater-error-over-signed-size", {{"size", std::to_string(e.expected)}});
      break;
    case UpdateError::Detail::UnpackedSize:
    case UpdateError::Detail::Text:
      // A text of the updater's own is worded here; one from elsewhere stays.
      if (!e.id.empty()) {
        detail = i18n::lookup(e.id, i18n::Args(e.args.begin(), e.args.end()));
      }
      break;
  }
  auto with = [](std::string_view id, std::string_view name, std::string value) {
    return QString::fromStdString(i18n::lookup(id, {{std::string(name), std::move(value)}}));
  };
  switch (e.kind) {
    case K::Network:
      return with("updater-error-network", "detail", std::move(detail));
    case K::ManifestParse:
      return with("updater-error-manifest-parse", "detail", std::move(detail));
    case K::UnsupportedSchemaVersion:
      return with("updater-error-schema", "schema", std::to_string(e.schema));
    case K::PlatformMismatch:
      return with("updater-error-platform", "platform", std::move(detail));
    case K::BadManifestSignature:
      return i18n::t("updater-error-manifest-signature");
    case K::Sha256Mismatch:
      return i18n::t("updater-error-sha256");
    case K::BadArtifactSignature:
      return i18n::t("updater-error-artifact-signature");
    case K::InvalidBundle:
      return with("updater-error-invalid-bundle", "detail", std::move(detail));
    case K::NotAppBundle:
      return i18n::t("updater-error-not-installed");
    case K::Cancelled:
      return i18n::t("updater-error-cancelled");
    case K::Io:
      return with("updater-error-io", "detail", io_detail(e.code));
  }
  return QString::fromStdString(e.display());
}

UpdaterPhase UpdaterPhase::failed(orvel_updater::UpdateError e) {
  UpdaterPhase p{Kind::Failed, {}, 0, {}, error_text(e), std::move(e)};
  return p;
}

namespace {}  // namespace

const char* phase_name(Kind kind) {
  switch (kind) {
    case Kind::Checking:
      return "checking";
    case Kind::UpToDate:
      return "up_to_date";
    case Kind::Available:
      return "available";
    case Kind::Downloading:
      return "downloading";
    case Kind::Verifying:
      return "verifying";
    case Kind::Ready:
      return "ready";
    case Kind::Installing:
      return "installing";
    case Kind::Failed:
      return "failed";
    case Kind::Notice:
      return "notice";
  }
  return "?";
}

float progress_fraction(uint64_t downloaded, uint64_t total) {
  if (total == 0) return 0.0f;
  const float f = static_cast<float>(downloaded) / static_cast<float>(total);
  return f > 1.0f ? 1.0f : f;
}

uint32_t progress_percent(uint64_t downloaded, uint64_t total) {
  return static_cast<uint32_t>(progress_fraction(downloaded, total) * 100.0f);
}

bool open_release_notes(const QString& text) {
  const QUrl url(text, QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  // The notes address is not signed: nothing but a web page is opened.
  if (!url.isValid() || (scheme != "http" && scheme != "https") || url.host().isEmpty()) return false;
  return QDesktopServices::openUrl(url);
}

QLabel* status_line(const theme::ThemePalette& palette, const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setObjectName("updater-status");
  style_label(label, 13, 400, theme::to_qcolor(palette.text_secondary));
  return label;
}

// ---- buttons ------------------------------------------------------------------------

UpdaterButton::UpdaterButton(const QString& id, const QString& label, bool primary, QWidget* parent)
    : QPushButton(label, parent), primary_(primary) {
  setObjectName(id);
  setAccessibleName(label);
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_Hover);
  setFont(font_of(13, primary ? 500 : 400));
  setFixedHeight(36);
}

void UpdaterButton::set_palette(const theme::ThemePalette& palette) {
  palette_ = palette;
  update();
}

QSize UpdaterButton::sizeHint() const {
  const QFontMetricsF fm(font());
  return QSize(static_cast<int>(std::ceil(fm.horizontalAdvance(text()))) + 32, 36);
}

void UpdaterButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const bool hover = underMouse();
  QColor background = Qt::transparent;
  QColor label;
  if (primary_) {
    background = theme::to_qcolor(hover ? palette_.accent_hover : palette_.accent);
    label = theme::to_qcolor(palette_.on_accent);
  } else {
    if (hover) background = theme::to_qcolor(palette_.fill_subtle);
    label = theme::to_qcolor(hover ? palette_.text_primary : palette_.text_secondary);
  }
  p.setPen(Qt::NoPen);
  p.setBrush(background);
  p.drawRoundedRect(QRectF(rect()), 8, 8);
  if (hasFocus()) {
    // Keyboard users see which button Space presses.
    QColor ring = theme::to_qcolor(palette_.accent);
    ring.setAlphaF(0.5);
    p.setPen(QPen(ring, 1.5));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 8, 8);
  }
  p.setPen(label);
  p.setFont(font());
  p.drawText(rect(), Qt::AlignCenter, text());
}

// ---- the view -----------------------------------------------------------------------

UpdaterView::UpdaterView(AppState* state, std::optional<AvailableUpdate> update, QWidget* parent,
                         std::optional<QString> notice)
    : View(parent), state_(state) {
  setObjectName("updater-view");
  auto* root = new QVBoxLayout(this);
  // Below the title bar area, then the content's own padding.
  root->setContentsMargins(24, 52 + 24, 24, 24);
  root->setSpacing(16);
  auto* header = new QHBoxLayout();
  header->setSpacing(10);
  QWidget* logo = brand::logo(32, this);
  logo->setObjectName("updater-logo");
  header->addWidget(logo, 0, Qt::AlignVCenter);
  title_ = new QLabel(this);
  title_->setObjectName("updater-heading-title");
  header->addWidget(title_, 1, Qt::AlignVCenter);
  root->addLayout(header);
  body_ = new QVBoxLayout();
  body_->setSpacing(8);
  root->addLayout(body_);
  root->addStretch(1);
  buttons_ = new QHBoxLayout();
  buttons_->setSpacing(8);
  buttons_->addStretch(1);
  root->addLayout(buttons_);

  refresh_ = new QTimer(this);
  refresh_->setInterval(kRefreshMs);
  connect(refresh_, &QTimer::timeout, this, [this] {
    if (phase_.kind != Kind::Downloading && phase_.kind != Kind::Installing) {
      refresh_->stop();
      return;
    }
    sync();
  });

  // The theme is a setting; the language and the desktop's scheme are the appearance.
  if (state_) follow(state_, StateChange::Settings | StateChange::Appearance);
  locale_hook_ = i18n::observe_locale([this](const i18n::LocaleGlobal&) { sync(); });
  if (notice) {
    set_phase(UpdaterPhase::notice({}, "updater-rolled-back-detail", std::move(*notice)));
  } else if (update) {
    set_phase(UpdaterPhase::available(std::move(*update)));
  } else {
    start_check();
  }
}

UpdaterView::~UpdaterView() { i18n::remove_hook(locale_hook_); }

bool UpdaterView::refreshing() const { return refresh_->isActive(); }

void UpdaterView::set_phase(UpdaterPhase phase) {
  phase_ = std::move(phase);
  if (phase_.kind != Kind::Downloading && phase_.kind != Kind::Installing) refresh_->stop();
  ++phase_serial_;
  dlog::log(std::string("updater: phase ") + phase_name(phase_.kind));
  sync();
}

std::optional<UpdateManager> UpdaterView::manager_from_settings() {
  if (!state_) return std::nullopt;
  const auto& settings = *state_->settings;
  const auto feed = orvel_updater::layout::effective_feed(settings.advanced.update_url);
  if (!feed) return std::nullopt;
  if (settings.general.installation_id.empty()) {
    if (auto id = orvel_updater::rollout::new_installation_id())
      state_->settings.change([&id](orvel_app::settings::Settings& s) { s.general.installation_id = *id; });
  }
  std::optional<std::string> proxy = settings.advanced.proxy.uri();
  if (proxy && proxy->find_first_not_of(" \t\r\n\f\v") == std::string::npos) proxy.reset();
  UpdateManager m{*feed, settings.general.installation_id, proxy, orvel_updater::version::current(),
                  ca_file_};
  return m;
}

void UpdaterView::start_check() {
  auto manager = manager_from_settings();
  if (!manager) {
    set_phase(UpdaterPhase::no_feed());
    return;
  }
  set_phase(UpdaterPhase::checking());
  run_in_background(
      this, [m = std::move(*manager)] { return m.check(); },
      [this](orvel_updater::Result<std::optional<AvailableUpdate>> r) {
        if (!r) {
          set_phase(UpdaterPhase::failed(std::move(r).error()));
        } else if (*r) {
          set_phase(UpdaterPhase::available(std::move(**r)));
        } else {
          set_phase(UpdaterPhase::up_to_date());
        }
      });
}

void UpdaterView::start_download(AvailableUpdate update) {
  auto manager = manager_from_settings();
  if (!manager) {
    set_phase(UpdaterPhase::no_feed());
    return;
  }
  downloaded_->store(0);
  cancel_ = std::make_shared<std::atomic<bool>>(false);
  set_phase(UpdaterPhase::downloading(update.manifest.artifact.size));
  refresh_->start();
  QPointer<UpdaterView> self(this);
  // The download and then the verification, on one worker: a download that
  // finishes after the window closed is still verified, and the results of
  // both are dropped when the view is gone.
  wait_pool().start([self, update = std::move(update), agent = manager->agent(false), counter = downloaded_,
                     cancel = cancel_]() mutable {
    auto post = [self](auto fn) {
      detail::post_to_ui([self, fn = std::move(fn)]() mutable {
        if (self) fn(*self);
      });
    };
    auto path = orvel_updater::download::download(
        update.manifest, [counter](uint64_t present, uint64_t) { counter->store(present); }, cancel, agent);
    if (!path) {
      post([update, error = path.error()](UpdaterView& v) mutable {
        v.cancel_.reset();
        if (error.kind == UpdateError::Kind::Cancelled) {
          v.set_phase(UpdaterPhase::available(std::move(update)));
        } else {
          v.set_phase(UpdaterPhase::failed(error));
        }
      });
      return;
    }
    post([](UpdaterView& v) { v.set_phase(UpdaterPhase::verifying()); });
    auto verified = orvel_updater::download::verify_or_discard(*path, update.manifest.artifact);
    post([update = std::move(update), path = *path, verified](UpdaterView& v) mutable {
      v.cancel_.reset();
      if (verified) {
        v.set_phase(UpdaterPhase::ready(std::move(update), std::move(path)));
      } else {
        v.set_phase(UpdaterPhase::failed(verified.error()));
      }
    });
  });
}

void UpdaterView::install_update(AvailableUpdate update, fs::path archive) {
  if (!manager_from_settings()) {
    set_phase(UpdaterPhase::no_feed());
    return;
  }
  // Unpacking a release takes seconds: it runs on a worker with its
  // progress on the bar, and only the hand-over and the quit come back here.
  std::error_code ec;
  const uint64_t total = fs::file_size(archive, ec);
  downloaded_->store(0);
  set_phase(UpdaterPhase::installing(update, ec ? 0 : total));
  refresh_->start();
  QPointer<UpdaterView> self(this);
  wait_pool().start(
      [self, update = std::move(update), archive = std::move(archive), counter = downloaded_]() mutable {
        orvel_updater::installer::Options options;
        options.progress = [counter](uint64_t read, uint64_t) { counter->store(read); };
        auto switched = orvel_updater::installer::install(update.manifest, archive, options);
        detail::post_to_ui([self, update = std::move(update), switched = std::move(switched)]() mutable {
          if (!self) {
            // The window is gone: nobody would quit into the new release, so it
            // is not made current behind the user's back.
            if (switched)
              orvel_updater::supervise::switch_current(switched->root.string(), switched->previous_tree);
            return;
          }
          self->finish_install(update, std::move(switched));
        });
      });
}

void UpdaterView::finish_install(const AvailableUpdate& update,
                                 orvel_updater::Result<orvel_updater::installer::Switched> switched) {
  if (!switched) {
    set_phase(UpdaterPhase::failed(switched.error()));
    return;
  }
  if (auto started = orvel_updater::installer::start_hand_over(*switched); !started) {
    // Without the hand-over nobody would watch the new release start.
    orvel_updater::supervise::switch_current(switched->root.string(), switched->previous_tree);
    set_phase(UpdaterPhase::failed(started.error()));
    return;
  }
  dlog::log("updater: installed " + update.manifest.version + ", quitting");
  shell::quit_app();
}

void UpdaterView::cancel_download() {
  if (cancel_) cancel_->store(true);
  sync();
}

void UpdaterView::clear_layout(QLayout* layout) {
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      // A click handler may still be running inside it.
      w->deleteLater();
    } else if (QLayout* inner = item->layout()) {
      clear_layout(inner);
      delete inner;
    }
    delete item;
  }
}

QLabel* UpdaterView::add_text(const char* id, const QString& text, int px, int weight, const QColor& colour) {
  auto* label = new QLabel(text, this);
  label->setObjectName(id);
  label->setWordWrap(true);
  style_label(label, px, weight, colour);
  body_->addWidget(label);
  label->show();
  return label;
}

UpdaterButton* UpdaterView::add_button(const char* id, const char* label_id, bool primary) {
  auto* b = new UpdaterButton(QString::fromLatin1(id), i18n::t(label_id), primary, this);
  // Return presses the phase's main button (drawn filled); without one, the
  // only button there is.
  b->setDefault(primary);
  b->set_palette(palette_of(state_));
  buttons_->addWidget(b);
  b->show();
  return b;
}

void UpdaterView::rebuild() {
  clear_layout(body_);
  clear_layout(buttons_);
  buttons_->addStretch(1);
  percent_ = nullptr;
  progress_ = nullptr;
  const theme::ThemePalette pal = palette_of(state_);
  const QColor text = theme::to_qcolor(pal.text_primary);
  const QColor secondary = theme::to_qcolor(pal.text_secondary);
  const auto& m = phase_.update.manifest;
  QPointer<UpdaterView> self(this);
  switch (phase_.kind) {
    case Kind::Checking:
      body_->addWidget(status_line(pal, i18n::t("updater-checking"), this));
      body_->itemAt(0)->widget()->show();
      break;
    case Kind::UpToDate: {
      const auto v = orvel_updater::version::current();
      add_text("updater-heading", i18n::t("updater-up-to-date"), 15, 500, text);
      add_text("updater-detail",
               i18n::t_version_build("updater-current-version", v.version.text(), std::to_string(v.build)),
               12, 400, secondary);
      auto* close = add_button("updater-close", "common-close", false);
      close->setDefault(true);
      connect(close, &QPushButton::clicked, this, [this] { window()->close(); });
      break;
    }
    case Kind::Available: {
      add_text("updater-heading",
               i18n::t_version_build("updater-available", m.version, std::to_string(m.build)), 15, 500, text);
      add_text("updater-detail", i18n::t_arg("updater-published", "date", m.published_at), 12, 400,
               secondary);
      if (phase_.update.mandatory)
        add_text("updater-mandatory", i18n::t("updater-mandatory"), 12, 400, theme::to_qcolor(pal.warning));
      if (m.release_notes) {
        auto* link = new NotesLink(QString::fromStdString(m.release_notes->title),
                                   QString::fromStdString(m.release_notes->url), this);
        style_label(link, 12, 400, theme::to_qcolor(pal.accent));
        body_->addWidget(link);
        link->show();
      }
      auto* download = add_button("updater-download", "updater-download", true);
      connect(download, &QPushButton::clicked, this, [self, update = phase_.update] {
        if (self) self->start_download(update);
      });
      if (!phase_.update.mandatory)
        connect(add_button("updater-later", "updater-later", false), &QPushButton::clicked, this,
                [this] { window()->close(); });
      download->setFocus();
      break;
    }
    case Kind::Downloading: {
      percent_ = add_text("updater-percent", QString(), 13, 400, text);
      auto* track = new ProgressTrack(this);
      body_->addWidget(track);
      track->show();
      progress_ = track;
      connect(add_button("updater-cancel", "updater-cancel", false), &QPushButton::clicked, this, [self] {
        if (self) self->cancel_download();
      });
      break;
    }
    case Kind::Verifying:
      body_->addWidget(status_line(pal, i18n::t("updater-verifying"), this));
      body_->itemAt(0)->widget()->show();
      break;
    case Kind::Ready: {
      add_text("updater-heading", i18n::t_arg("updater-ready", "version", m.version), 15, 500, text);
      add_text("updater-detail", i18n::t("updater-ready-hint"), 12, 400, secondary);
      auto* install = add_button("updater-install", "updater-update-now", true);
      connect(install, &QPushButton::clicked, this, [self, update = phase_.update, path = phase_.path] {
        if (self) self->install_update(update, path);
      });
      install->setFocus();
      break;
    }
    case Kind::Installing: {
      percent_ = add_text("updater-percent", QString(), 13, 400, text);
      auto* track = new ProgressTrack(this);
      body_->addWidget(track);
      track->show();
      progress_ = track;
      break;
    }
    case Kind::Notice: {
      add_text("updater-heading", phase_.heading_id.empty() ? phase_.message : i18n::t(phase_.heading_id), 15,
               500, text);
      if (!phase_.detail_id.empty())
        add_text("updater-detail", i18n::t(phase_.detail_id), 12, 400, secondary);
      auto* close = add_button("updater-close", "common-close", true);
      connect(close, &QPushButton::clicked, this, [this] { window()->close(); });
      close->setFocus();
      break;
    }
    case Kind::Failed: {
      add_text("updater-heading", i18n::t("updater-failed"), 15, 500, text);
      if (phase_.error) phase_.message = error_text(*phase_.error);
      add_text("updater-detail", phase_.message, 12, 400, secondary);
      connect(add_button("updater-close", "common-close", false), &QPushButton::clicked, this,
              [this] { window()->close(); });
      auto* retry = add_button("updater-retry", "updater-retry", true);
      connect(retry, &QPushButton::clicked, this, [self] {
        if (self) self->start_check();
      });
      retry->setFocus();
      break;
    }
  }
}

void UpdaterView::sync() {
  // Texts and colours follow the theme and the language: the body is built
  // anew on every change of phase, theme or locale (cheap), and only the
  // percentage and bar move on the 200 ms refresh.
  const theme::ThemePalette pal = palette_of(state_);
  const QString key = QString::number(phase_serial_) + "/" +
                      QString::number(static_cast<int>(state_ ? state_->settings->general.theme
                                                              : orvel_app::settings::ThemeMode{})) +
                      "/" + i18n::t("updater-title");
  if (phase_serial_ != built_serial_ || key != built_key_) {
    built_serial_ = phase_serial_;
    built_key_ = key;
    rebuild();
  }
  title_->setText(i18n::t("updater-title"));
  style_label(title_, 18, 600, theme::to_qcolor(pal.text_primary));
  if ((phase_.kind == Kind::Downloading || phase_.kind == Kind::Installing) && percent_ && progress_) {
    const uint64_t got = downloaded_->load();
    percent_->setText(
        i18n::t_arg_u32(phase_.kind == Kind::Downloading ? "updater-downloading" : "updater-installing",
                        "pct", progress_percent(got, phase_.total)));
    static_cast<ProgressTrack*>(progress_)->set(progress_fraction(got, phase_.total),
                                                theme::to_qcolor(pal.fill_subtle),
                                                theme::to_qcolor(pal.accent));
  }
  update();
}

void UpdaterView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), theme::to_qcolor(palette_of(state_).window_bg));
}

// ---- opening --------------------------------------------------------------------------

namespace {

void open_updater_with(AppState& state, std::optional<AvailableUpdate> update,
                       std::optional<QString> notice) {
  if (QWidget* open = state.registry.registered(WindowSlot::Updater); open && open->isVisible()) {
    if (notice)
      if (auto* view = open->findChild<UpdaterView*>())
        view->set_phase(UpdaterPhase::notice({}, "updater-rolled-back-detail", std::move(*notice)));
    native::force_window_front(open);
    return;
  }
  state.registry.forget(WindowSlot::Updater);
  WindowOptions o;
  o.title = i18n::t("updater-title");
  o.min_size = QSize(360, 320);
  o.focus = true;
  o.show = true;
  o.movable = true;
  o.resizable = false;
  o.minimizable = false;
  o.kind = WindowKind::Normal;
  o.background = WindowBackground::Opaque;
  o.escape_closes = true;
  o.size = kWindowSize;
  auto* view =
      open_window(std::make_unique<UpdaterView>(&state, std::move(update), nullptr, std::move(notice)), o);
  if (!view) {
    std::fprintf(stderr, "Could not open the updater window: %s\n", last_window_error().c_str());
    return;
  }
  state.registry.open(WindowSlot::Updater, view->window());
  view->window()->activateWindow();
}

}  // namespace

void open_updater(AppState& state, std::optional<AvailableUpdate> update) {
  open_updater_with(state, std::move(update), std::nullopt);
}

void show_update_notice(const QString& text) {
  if (AppState* state = state::app_state_if_any()) open_updater_with(*state, std::nullopt, text);
}

void check_updates_in_background(const std::string& feed, const std::string& installation_id,
                                 const std::optional<std::string>& proxy) {
  AppState* state = state::app_state_if_any();
  if (!state) return;
  std::optional<std::string> trimmed;
  if (proxy) {
    const size_t a = proxy->find_first_not_of(" \t\r\n\f\v");
    if (a != std::string::npos) trimmed = proxy->substr(a, proxy->find_last_not_of(" \t\r\n\f\v") - a + 1);
  }
  UpdateManager manager{feed, installation_id, trimmed, orvel_updater::version::current(), {}};
  run_in_background(
      state, [m = std::move(manager)] { return m.check(); },
      [](orvel_updater::Result<std::optional<AvailableUpdate>> r) {
        AppState* s = state::app_state_if_any();
        if (!s || !r || !*r) {
          // Nothing offered, or a failure: the user hears nothing.
          dlog::log(r ? "updater: launch check offered nothing" : "updater: launch check failed");
          return;
        }
        dlog::log("updater: launch check found " + (*r)->manifest.version);
        open_updater(*s, std::move(**r));
      });
}

}  // namespace orvel_ui::windows::updater
