// The selected image overlay's panel: its picture (replace, swap with the
// shot, centre, fit), the before/after compare (steady or flashing), and in
// the steady mode its blend and opacity. It keeps no state: every control
// calls an operation of app/annotate/overlays.hpp and the model's change
// lays the panel out again.
#include <QtGui/QFontDatabase>
#include <QtGui/QPainter>
#include <array>
#include <cmath>

#include "app/annotate/overlays.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/windows/shot_annotate/overlay_loading.hpp"
#include "ui/windows/shot_annotate/panel_chip.hpp"
#include "ui/windows/shot_annotate/shot_annotate.hpp"
#include "ui/windows/shot_annotate/side_panel.hpp"

namespace orvel_ui::windows::shot_annotate {

using namespace orvel_app::annotate;
using orvel_app::ImageBlend;
using orvel_app::ShotImageOverlay;
using widgets::Icon;

namespace {

constexpr std::array<uint32_t, 5> kIntervals{200, 350, 500, 750, 1000};

// The flash row: the play button, the label "Interval" and the read-out of
// the stored interval.
class FlashRow : public QWidget {
 public:
  FlashRow(QWidget* parent, EditorModel& m) : QWidget(parent) {
    setObjectName("shot-ov-flash-row");
    play_ = new EditorButton(this, "shot-ov-play", Icon::Play, [&m] { toggle_compare_flash(m); });
    play_->set_box(28, 28, 8, 14);
    play_->set_filled(true);
    play_->move(0, 0);
  }
  void set_state(const EditorPalette& palette, bool playing, const QString& label, const QString& readout) {
    palette_ = palette;
    play_->set_colours(palette);
    play_->set_icon(playing ? Icon::Pause : Icon::Play);
    play_->set_active(playing);
    play_->set_tip(label);
    label_ = label;
    readout_ = readout;
    update();
  }
  EditorButton* play() const { return play_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    QFont f = font();
    f.setPixelSize(11);
    p.setFont(f);
    p.setPen(palette_.text2);
    const QRect text_box(28 + 10, 0, width() - 28 - 10, height());
    p.drawText(text_box, Qt::AlignLeft | Qt::AlignVCenter, label_);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setFamily("SF Mono");
    mono.setPixelSize(11);
    p.setFont(mono);
    p.drawText(text_box, Qt::AlignRight | Qt::AlignVCenter, readout_);
  }

 private:
  EditorButton* play_ = nullptr;
  EditorPalette palette_;
  QString label_;
  QString readout_;
};

class ImageOverlayPanel : public PanelColumn {
 public:
  ImageOverlayPanel(ShotAnnotateView& view, QWidget* parent)
      : PanelColumn(view, parent, "shot-overlay-panel") {
    EditorModel& m = view.model();
    ShotAnnotateView* v = &view;
    auto button = [this](const char* id, std::function<void()> click) {
      auto* b = new PanelChip(this, id, std::move(click));
      b->set_look(11, 6);
      return b;
    };
    replace_ = button("shot-ov-replace", [v] { replace_image_overlay_from_file(*v); });
    swap_ = button("shot-ov-swap", [&m] { swap_image_overlay_with_base(m); });
    center_ = button("shot-ov-center", [&m] { center_image_overlay(m); });
    fit_ = button("shot-ov-fit", [&m] { fit_image_overlay(m); });
    for (int i = 0; i < 2; ++i) {
      modes_[i] = new PanelChip(this, QStringLiteral("shot-ov-mode%1").arg(i),
                                [&m, i] { set_compare_mode(m, i == 1); });
      modes_[i]->set_look(12, 6);
      blends_[i] = new PanelChip(this, QStringLiteral("shot-ov-blend%1").arg(i), [&m, i] {
        set_image_overlay_blend(m, i == 1 ? ImageBlend::Difference : ImageBlend::Normal);
      });
      blends_[i]->set_look(12, 6);
    }
    opacity_ = new PanelSlider(
        this, "shot-ov-opacity", [&m](float t) { set_overlay_opacity_live(m, t); },
        [&m] { commit_overlay_opacity(m); });
    flash_ = new FlashRow(this, m);
    for (size_t i = 0; i < kIntervals.size(); ++i) {
      const uint32_t ms = kIntervals[i];
      intervals_[i] = new PanelChip(this, QStringLiteral("chip-shot-ov-ms-%1").arg(ms),
                                    [&m, ms] { set_flash_interval(m, ms); });
      intervals_[i]->set_look(11, 6);
    }
  }

  void sync(const EditorPalette& palette) override {
    const EditorModel& m = view().model();
    begin_layout(palette);
    section_label(i18n::t("shot-overlay-title"));
    const std::pair<PanelChip*, const char*> buttons[] = {{replace_, "shot-overlay-replace"},
                                                          {swap_, "shot-overlay-swap"},
                                                          {center_, "shot-overlay-center"},
                                                          {fit_, "shot-overlay-fit"}};
    for (auto [b, id] : buttons) {
      b->set_colours(palette);
      b->set_label(i18n::t(id));
    }
    row({replace_, swap_}, 26);
    row({center_, fit_}, 26);

    section_label(i18n::t("shot-overlay-mode"));
    const char* mode_ids[] = {"shot-overlay-mode-stacked", "shot-overlay-mode-flash"};
    for (int i = 0; i < 2; ++i) {
      modes_[i]->set_colours(palette);
      modes_[i]->set_label(i18n::t(mode_ids[i]));
      modes_[i]->set_selected(m.compare_flash == (i == 1));
    }
    row({modes_[0], modes_[1]}, 28);

    // Only the rows of the current mode show; the others are hidden, never
    // the held slider (hiding it would end its pointer grab).
    const bool flash = m.compare_flash;
    for (QWidget* w : std::initializer_list<QWidget*>{blends_[0], blends_[1], opacity_})
      w->setVisible(!flash);
    flash_->setVisible(flash);
    for (PanelChip* c : intervals_) c->setVisible(flash);
    if (!flash) {
      section_label(i18n::t("shot-overlay-blend"));
      const ShotImageOverlay* o = selected();
      const bool difference = o != nullptr && o->blend == ImageBlend::Difference;
      const char* blend_ids[] = {"shot-overlay-blend-normal", "shot-overlay-blend-difference"};
      for (int i = 0; i < 2; ++i) {
        blends_[i]->set_colours(palette);
        blends_[i]->set_label(i18n::t(blend_ids[i]));
        blends_[i]->set_selected(difference == (i == 1));
      }
      row({blends_[0], blends_[1]}, 28);
      const float shown = shown_opacity();
      section_label(i18n::t("shot-overlay-opacity"), QStringLiteral("%1%").arg(std::lround(shown * 100.0f)));
      space(-kGap + 4);
      opacity_->set_colours(palette);
      opacity_->setAccessibleName(i18n::t("shot-overlay-opacity"));
      if (!opacity_->held()) opacity_->set_fraction(shown);
      place(opacity_, 24);
    } else {
      flash_->set_state(palette, m.compare_flash_phase, i18n::t("shot-overlay-interval"),
                        QStringLiteral("%1 ms").arg(m.compare_flash_ms));
      place(flash_, 28);
      std::vector<QWidget*> chips;
      for (size_t i = 0; i < kIntervals.size(); ++i) {
        intervals_[i]->set_colours(palette);
        intervals_[i]->set_label(QString::number(kIntervals[i]));
        intervals_[i]->set_selected(m.compare_flash_ms == kIntervals[i]);
        chips.push_back(intervals_[i]);
      }
      row(chips, 24, 4);
    }
    hint(i18n::t("shot-overlay-nudge-hint"));
    end_layout();
  }

 private:
  const ShotImageOverlay* selected() const {
    const EditorModel& m = view().model();
    if (!m.selected_overlay || *m.selected_overlay >= m.image_overlays.size()) return nullptr;
    return &m.image_overlays[*m.selected_overlay];
  }

  // The live value while the slider is held, else the stored one.
  float shown_opacity() const {
    const EditorModel& m = view().model();
    if (m.gesture.overlay_opacity_live) return std::clamp(*m.gesture.overlay_opacity_live, 0.0f, 1.0f);
    const ShotImageOverlay* o = selected();
    return o ? std::clamp(o->opacity, 0.0f, 1.0f) : 0.5f;
  }

  PanelChip* replace_ = nullptr;
  PanelChip* swap_ = nullptr;
  PanelChip* center_ = nullptr;
  PanelChip* fit_ = nullptr;
  std::array<PanelChip*, 2> modes_{};
  std::array<PanelChip*, 2> blends_{};
  PanelSlider* opacity_ = nullptr;
  FlashRow* flash_ = nullptr;
  std::array<PanelChip*, 5> intervals_{};
};

}  // namespace

PanelColumn* make_image_overlay_panel(ShotAnnotateView& view, QWidget* parent) {
  return new ImageOverlayPanel(view, parent);
}

}  // namespace orvel_ui::windows::shot_annotate
