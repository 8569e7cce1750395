#include "ui/windows/shot_annotate/export_dialog.hpp"

#include <QtCore/QFile>
#include <QtCore/QPointer>
#include <QtGui/QFontMetricsF>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QFileDialog>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <string>
#include <system_error>

#include "app/annotate/look_handlers.hpp"
#include "app/settings/shot_export_formats.hpp"
#include "render/look/compose.hpp"
#include "ui/background.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/windows/shot_annotate/file_menu.hpp"
#include "ui/windows/shot_annotate/outputs.hpp"
#include "ui/windows/shot_annotate/shot_annotate.hpp"
#include "ui/windows/shot_settings.hpp"

namespace orvel_ui::windows::shot_annotate {

using namespace orvel_app::annotate;
using widgets::Icon;
namespace fs = std::filesystem;

namespace {

constexpr int kPad = 16;
constexpr int kGap = 14;
constexpr int kSegmentH = 28;
constexpr int kSliderH = 24;
constexpr int kFooterH = 36;
constexpr std::array<uint8_t, 4> kPercents{25, 50, 75, 100};

QString format_label(ShotExportFormat f) {
  return i18n::t(orvel_app::settings::export_format_row(f).text_key);
}

QString format_hint(ShotExportFormat f) {
  return i18n::t(std::string(orvel_app::settings::export_format_row(f).text_key) + "-hint");
}

QFont font_px(const QWidget* w, int px, int weight = 400) {
  QFont f = w->font();
  f.setPixelSize(px);
  f.setWeight(static_cast<QFont::Weight>(weight));
  return f;
}

}  // namespace

// ---- slider -----------------------------------------------------------------

ExportSlider::ExportSlider(QWidget* parent, const QString& id, std::function<void(float)> set)
    : QWidget(parent), set_(std::move(set)), palette_(EditorPalette::current()) {
  setObjectName(id);
  setFixedHeight(kSliderH);
  setCursor(Qt::PointingHandCursor);
}

void ExportSlider::set_fraction(float f) {
  fraction_ = std::clamp(f, 0.0f, 1.0f);
  update();
}

float ExportSlider::fraction_at(qreal x) const {
  if (width() <= 1) return 0.0f;
  return std::clamp(static_cast<float>(x / width()), 0.0f, 1.0f);
}

void ExportSlider::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paint_slider(p, size(), fraction_, palette_);
}

void ExportSlider::mousePressEvent(QMouseEvent* e) {
  e->accept();
  if (e->button() == Qt::LeftButton && set_) set_(fraction_at(e->position().x()));
}

void ExportSlider::mouseMoveEvent(QMouseEvent* e) {
  e->accept();
  // A move that has left the row no longer changes the value.
  if ((e->buttons() & Qt::LeftButton) && rect().contains(e->position().toPoint()) && set_)
    set_(fraction_at(e->position().x()));
}

// ---- dialog -----------------------------------------------------------------

ExportDialog* ExportDialog::find(const ShotAnnotateView& view) {
  return view.findChild<ExportDialog*>("shot-export-scrim", Qt::FindDirectChildrenOnly);
}

ExportDialog* ExportDialog::of(ShotAnnotateView& view) {
  if (ExportDialog* d = find(view)) return d;
  return new ExportDialog(view);
}

ExportDialog::ExportDialog(ShotAnnotateView& view)
    : QWidget(&view), view_(view), palette_(EditorPalette::current()) {
  setObjectName("shot-export-scrim");
  hide();
  close_ = new EditorButton(this, "shot-export-close", Icon::X, [this] { close_dialog(); });
  close_->set_box(28, 28, 8, 14);
  for (int i = 0; i < 2; ++i) {
    size_modes_[i] =
        new EditorButton(this, QStringLiteral("shot-export-size-mode%1").arg(i), Icon::X, [this, i] {
          options.scaled = i == 1;
          sync();
        });
  }
  for (size_t i = 0; i < kPercents.size(); ++i) {
    const uint8_t v = kPercents[i];
    pct_chips_[i] =
        new EditorButton(this, QStringLiteral("chip-shot-export-pct-%1").arg(v), Icon::X, [this, v] {
          options.scaled = true;
          options.scale_pct = v;
          sync();
        });
  }
  for (size_t i = 0; i < formats_.size(); ++i) {
    formats_[i] = new EditorButton(this, QStringLiteral("shot-export-fmt%1").arg(i), Icon::X, [this, i] {
      const auto offered = offered_formats();
      options.format = i < offered.size() ? offered[i] : ShotExportFormat::Png;
      sync();
    });
  }
  quality_ = new ExportSlider(this, "shot-export-quality", [this](float t) {
    options.jpeg_quality = jpeg_quality_at(t);
    sync();
  });
  delay_ = new ExportSlider(this, "shot-export-gif-delay", [this](float t) {
    options.gif_delay_ms = gif_delay_at(t);
    sync();
  });
  cancel_ = new EditorButton(this, "shot-export-cancel", Icon::X, [this] { close_dialog(); });
  go_ = new EditorButton(this, "shot-export-go", Icon::DownloadSimple, [this] { run_export(view_); });
  setGeometry(view.rect());
}

std::vector<ShotExportFormat> ExportDialog::offered_formats() const {
  const bool overlays = !view_.model().image_overlays.empty();
  std::vector<ShotExportFormat> out;
  for (const auto& row : orvel_app::settings::kShotExportFormats)
    if (overlays || !row.needs_image_overlays) out.push_back(row.format);
  return out;
}

PixelDims ExportDialog::readout() const {
  const EditorModel& m = view_.model();
  std::optional<float> padding;
  if (m.look.shot3d) {
    padding = orvel_render::shot_background::stage_for_3d(m.look.background, *m.look.shot3d).padding;
  } else if (m.look.background) {
    padding = m.look.background->padding;
  }
  return export_size_readout(m.shot.width, m.shot.height, m.look.transform, padding, m.look.output_size,
                             options);
}

void ExportDialog::open_from_settings() {
  EditorModel& m = view_.model();
  if (m.output_busy) return;
  end_pending_edits(view_);
  m.open_menu = kMenuNone;
  if (m.bg_panel.preset_menu_open) close_preset_menu(m);
  options =
      load_export_options(settings_of(view_.app()).screenshot, !m.image_overlays.empty(), m.compare_flash_ms);
  setGeometry(view_.rect());
  show();
  raise();
  sync();
  m.mark(kDirtyPanels);
  m.notify();
}

void ExportDialog::close_dialog() {
  options.open = false;
  hide();
  view_.setFocus();
}

void ExportDialog::sync() {
  palette_ = EditorPalette::current();
  for (EditorButton* b : {close_, cancel_, go_}) b->set_colours(palette_);
  close_->set_tip(i18n::t("common-close"));
  const QString size_labels[2] = {i18n::t("shot-export-size-canvas"), i18n::t("shot-export-size-scale")};
  for (int i = 0; i < 2; ++i) {
    size_modes_[i]->set_colours(palette_);
    size_modes_[i]->set_label(size_labels[i]);
    size_modes_[i]->set_active(options.scaled == (i == 1));
  }
  for (size_t i = 0; i < kPercents.size(); ++i) {
    pct_chips_[i]->set_colours(palette_);
    pct_chips_[i]->set_label(QStringLiteral("%1%").arg(kPercents[i]));
    pct_chips_[i]->set_active(options.scale_pct == kPercents[i]);
    pct_chips_[i]->setVisible(options.scaled);
  }
  const auto offered = offered_formats();
  for (size_t i = 0; i < formats_.size(); ++i) {
    formats_[i]->set_colours(palette_);
    formats_[i]->setVisible(i < offered.size());
    if (i < offered.size()) {
      formats_[i]->set_label(format_label(offered[i]));
      formats_[i]->set_active(offered[i] == options.format);
    }
  }
  quality_->set_colours(palette_);
  quality_->setVisible(options.format == ShotExportFormat::Jpeg);
  quality_->set_fraction((static_cast<float>(options.jpeg_quality) - 40.0f) / 60.0f);
  delay_->set_colours(palette_);
  delay_->setVisible(options.format == ShotExportFormat::Gif);
  delay_->set_fraction((static_cast<float>(options.gif_delay_ms) - 200.0f) / 800.0f);
  cancel_->set_label(i18n::t("common-cancel"));
  go_->set_label(i18n::t("common-export"));
  go_->set_ink(palette_.on_accent);
  lay_out();
  update();
}

void ExportDialog::resizeEvent(QResizeEvent*) { lay_out(); }

void ExportDialog::lay_out() {
  texts_.clear();
  const int inner = kBoxWidth - 2 * kPad;
  // The box's contents from its top; placed in the window once its height
  // is known.
  int y = kPad;
  auto text = [&](const QString& s, int px, int weight, int role, int height, int x = 0, int w = -1,
                  int align = 0) {
    texts_.push_back({s, QRect(kPad + x, y, w < 0 ? inner - x : w, height), px, weight, role, align});
  };
  auto wrapped_height = [&](const QString& s, int px) {
    return static_cast<int>(std::ceil(QFontMetricsF(font_px(this, px))
                                          .boundingRect(QRectF(0, 0, inner, 1000), Qt::TextWordWrap, s)
                                          .height()));
  };
  std::vector<std::pair<QWidget*, QRect>> placed;

  text(i18n::t("shot-export-dialog"), 15, 600, 0, 28);
  placed.push_back({close_, QRect(kPad + inner - 28, y, 28, 28)});
  y += 28 + kGap;

  text(i18n::t("shot-export-size"), 11, 500, 2, 14);
  y += 14 + 8;
  const int seg_w = (inner - 4) / 2;
  for (int i = 0; i < 2; ++i)
    placed.push_back({size_modes_[i], QRect(kPad + 2 + i * seg_w, y + 2, seg_w, kSegmentH)});
  const QRect size_track(kPad, y, inner, kSegmentH + 4);
  y += kSegmentH + 4 + 8;
  // The rows that come and go with the choices keep their room while
  // hidden: the card keeps its size and nothing below them moves.
  if (options.scaled) {
    int x = kPad;
    for (EditorButton* chip : pct_chips_) {
      chip->set_box(0, 24, 6, 0);
      placed.push_back({chip, QRect(x, y, chip->width(), 24)});
      x += chip->width() + 6;
    }
  }
  y += 24 + 8;
  const PixelDims dims = readout();
  text(i18n::t_arg2_i32("shot-export-px", "width", static_cast<int32_t>(dims.width), "height",
                        static_cast<int32_t>(dims.height)),
       12, 400, 1, 16);
  y += 16 + 8;
  const QString size_hint = i18n::t("shot-export-size-hint");
  const int size_hint_h = wrapped_height(size_hint, 11);
  text(size_hint, 11, 400, 2, size_hint_h, 0, -1, 1);
  y += size_hint_h + kGap;

  text(i18n::t("shot-export-format"), 11, 500, 2, 14);
  y += 14 + 8;
  const auto offered = offered_formats();
  const int fmt_w = (inner - 4) / static_cast<int>(offered.size());
  for (size_t i = 0; i < offered.size(); ++i)
    placed.push_back({formats_[i], QRect(kPad + 2 + static_cast<int>(i) * fmt_w, y + 2, fmt_w, kSegmentH)});
  const QRect format_track(kPad, y, inner, kSegmentH + 4);
  y += kSegmentH + 4 + 8;
  const QString fmt_hint = format_hint(options.format);
  int fmt_hint_room = 0;  // the tallest hint of the formats offered
  for (ShotExportFormat f : offered)
    fmt_hint_room = std::max(fmt_hint_room, wrapped_height(format_hint(f), 11));
  text(fmt_hint, 11, 400, 2, wrapped_height(fmt_hint, 11), 0, -1, 1);
  y += fmt_hint_room;

  // The quality section of JPEG or the delay of GIF, in the room of the
  // taller one (the quality's, with its row under the slider).
  const int format_room = kGap + 14 + 6 + kSliderH + 6 + 14;
  const int format_top = y;
  if (options.format == ShotExportFormat::Jpeg) {
    y += kGap;
    text(i18n::t("shot-export-jpeg-quality"), 11, 500, 2, 14);
    text(QString::number(options.jpeg_quality), 11, 400, 1, 14, 0, -1, 2);
    y += 14 + 6;
    placed.push_back({quality_, QRect(kPad, y, inner, kSliderH)});
    y += kSliderH + 6;
    text(i18n::t("shot-export-jpeg-smaller"), 11, 400, 2, 14);
    text(i18n::t("shot-export-jpeg-sharper"), 11, 400, 2, 14, 0, -1, 2);
  } else if (options.format == ShotExportFormat::Gif) {
    y += kGap;
    text(i18n::t("shot-export-gif-delay"), 11, 500, 2, 14);
    text(QStringLiteral("%1 ms").arg(options.gif_delay_ms), 11, 400, 1, 14, 0, -1, 2);
    y += 14 + 6;
    placed.push_back({delay_, QRect(kPad, y, inner, kSliderH)});
  }
  y = format_top + format_room + kGap;
  const int half = (inner - 8) / 2;
  placed.push_back({cancel_, QRect(kPad, y, half, kFooterH)});
  placed.push_back({go_, QRect(kPad + half + 8, y, inner - half - 8, kFooterH)});
  y += kFooterH + kPad;

  box_ = QRect((width() - kBoxWidth) / 2, (height() - y) / 2, kBoxWidth, y);
  const QPoint at = box_.topLeft();
  for (auto& [w, r] : placed) {
    if (auto* b = dynamic_cast<EditorButton*>(w))
      b->set_box(r.width(), r.height(), b == cancel_ || b == go_ ? 10 : 6, b == go_ || b == close_ ? 14 : 0);
    w->setGeometry(r.translated(at));
  }
  for (Text& t : texts_) t.rect.translate(at);
  size_track_ = size_track.translated(at);
  format_track_ = format_track.translated(at);
}

void ExportDialog::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.fillRect(rect(), QColor(0, 0, 0, 82));
  p.setPen(QPen(palette_.border, 1));
  p.setBrush(palette_.surface);
  p.drawRoundedRect(QRectF(box_).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
  p.setPen(Qt::NoPen);
  p.setBrush(palette_.fill);
  p.drawRoundedRect(QRectF(size_track_), 8, 8);
  p.drawRoundedRect(QRectF(format_track_), 8, 8);
  // The footer: Cancel on the control fill, Export on the accent.
  p.setPen(QPen(palette_.border, 1));
  p.drawRoundedRect(QRectF(cancel_->geometry()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
  p.setPen(Qt::NoPen);
  p.setBrush(palette_.accent);
  p.drawRoundedRect(QRectF(go_->geometry()), 10, 10);
  for (const Text& t : texts_) {
    p.setFont(font_px(this, t.px, t.weight));
    p.setPen(t.role == 0 ? palette_.text : t.role == 1 ? palette_.text2 : palette_.text3);
    const int flags = t.align == 1   ? Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap
                      : t.align == 2 ? Qt::AlignRight | Qt::AlignVCenter
                                     : Qt::AlignLeft | Qt::AlignVCenter;
    p.drawText(t.rect, flags, t.text);
  }
}

void ExportDialog::mousePressEvent(QMouseEvent* e) {
  e->accept();
  // A press on the dim area closes; one on the card stays there.
  if (e->button() == Qt::LeftButton && !box_.contains(e->position().toPoint())) close_dialog();
}

// ---- running the export ---------------------------------------------------------

void run_export(ShotAnnotateView& view) {
  ExportDialog* dialog = ExportDialog::of(view);
  dialog->close_dialog();
  dialog->options = normalised(dialog->options);
  const ExportOptions o = dialog->options;
  EditorModel& m = view.model();
  AppState* app = view.app();
  if (app != nullptr) {
    app->settings.change([&o](orvel_app::settings::Settings& st) {
      auto& s = st.screenshot;
      s.annotate_export_format = o.format;
      s.annotate_export_scaled = o.scaled;
      s.annotate_export_scale_pct = o.scale_pct;
      s.annotate_export_jpeg_quality = o.jpeg_quality;
      s.annotate_export_gif_delay_ms = o.gif_delay_ms;
    });
  }
  m.output_busy = true;
  m.open_menu = kMenuNone;
  m.mark(kDirtyPanels);
  m.notify();
  const orvel_app::settings::Settings settings = settings_of(app);
  const CapturedShot& shot = view.captured_shot();
  const fs::path folder = default_save_folder(m.package_path, shot.saved_path, settings);
  const std::string name = suggested_export_name(m.package_path, shot.saved_path, o.format);
  PanelAsk ask;
  ask.title = i18n::t("shot-export-dialog");
  ask.id = "shot-export-save-panel";
  ask.mode = QFileDialog::AcceptSave;
  ask.accept = i18n::t("shot-export");
  ask.make_folder = true;
  ask.name = [name](const fs::path&) { return name; };
  const ShotExportFormat dialog_format = o.format;
  // Window-modal and asynchronous: the event loop goes on while it is open.
  open_file_panel(view, folder, std::move(ask),
                  [dialog_format](ShotAnnotateView& editor, std::optional<fs::path> chosen) {
                    export_to_path(editor, std::move(chosen), dialog_format);
                  });
}

namespace {

void export_now(ShotAnnotateView& view, const fs::path& path, const ExportOptions& o, bool whole_lines);

}  // namespace

void export_to_path(ShotAnnotateView& view, std::optional<fs::path> chosen, ShotExportFormat dialog_format) {
  EditorModel& m = view.model();
  m.output_busy = false;
  if (!chosen) {
    m.mark(kDirtyPanels);
    m.notify();
    return;
  }
  const fs::path path = settle_export_path(*chosen, dialog_format);
  const ExportDialog* dialog = ExportDialog::find(view);
  const ExportOptions o = dialog ? dialog->options : ExportOptions{};
  // Never a word half hidden in the file: it is written once the hiding has
  // settled.
  QPointer<ShotAnnotateView> waiting_editor(&view);
  when_hiding_settled(view, [waiting_editor, path, o](bool whole_lines) {
    if (waiting_editor) export_now(*waiting_editor, path, o, whole_lines);
  });
}

namespace {

void export_now(ShotAnnotateView& view, const fs::path& path, const ExportOptions& o, bool whole_lines) {
  EditorModel& m = view.model();
  m.output_busy = true;
  const ShotExportFormat format = orvel_app::settings::shot_export_format_from_path(path).value_or(o.format);
  const uint32_t delay = clamp_gif_delay(o.gif_delay_ms);
  AppState* app = view.app();
  if (app != nullptr) {
    app->settings.change([format, delay](orvel_app::settings::Settings& st) {
      auto& s = st.screenshot;
      s.annotate_done_action = orvel_app::settings::AnnotateDoneAction::Export;
      s.annotate_export_format = format;
      s.annotate_export_gif_delay_ms = delay;
    });
  }
  ExportRequest r;
  r.path = path;
  r.snapshot = take_output_snapshot(m);
  r.compare = format == ShotExportFormat::Gif && !m.image_overlays.empty();
  r.settings = settings_of(app);
  r.keep_capture_rect = !m.look.background && !m.look.shot3d;
  r.mode = view.captured_shot().mode;
  r.format = format;
  r.jpeg_quality = o.jpeg_quality;
  r.scale = o.scaled ? static_cast<float>(o.scale_pct) / 100.0f : 1.0f;
  r.gif_delay_ms = delay;
  const uint64_t revision = m.revision;
  m.mark(kDirtyPanels);
  m.notify();
  QPointer<ShotAnnotateView> editor(&view);
  auto ended = std::make_shared<std::atomic<bool>>(false);
  say_if_folder_silent(view, ended, path.parent_path());
  // On the pool for jobs that may wait: the folder may be a share that
  // stopped answering.
  run_on(
      wait_pool(), QCoreApplication::instance(),
      [r = std::move(r), ended] {
        ExportOutcome done = write_export_file(r, look_functions());
        ended->store(true);
        return done;
      },
      [editor, revision, whole_lines](ExportOutcome done) {
        if (!editor) return;
        QString status = i18n::t("shot-failed");
        if (done.path) {
          editor->model().output_revision = revision;
          editor->captured_shot().saved_path = *done.path;
          status = i18n::t(done.mark_lost         ? "shot-exported-mark-lost"
                           : done.history_waiting ? "shot-history-busy"
                                                  : "shot-exported");
          if (whole_lines) status += QStringLiteral(" · ") + i18n::t("shot-hiding-lines");
        }
        finish_output(*editor, status);
      });
}

}  // namespace

}  // namespace orvel_ui::windows::shot_annotate
