// The watermark tab: the text field, the kind (visible or hidden in the
// pixels), and for a visible watermark its position, four sliders, font,
// bold and colour. Each change goes through app/annotate/watermark.hpp (one
// undo entry, the look detached from its preset) and is then remembered in
// the settings; typing changes the text at once and is remembered when the
// edit ends.
#include <QtGui/QFocusEvent>
#include <QtGui/QPainter>
#include <array>

#include "app/annotate/crop.hpp"
#include "app/annotate/style_edit.hpp"
#include "app/annotate/text_edit.hpp"
#include "app/annotate/watermark.hpp"
#include "base/text.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/text/input_line.hpp"
#include "ui/windows/shot_annotate/font_menu.hpp"
#include "ui/windows/shot_annotate/panel_blocks.hpp"
#include "ui/windows/shot_annotate/panel_chip.hpp"
#include "ui/windows/shot_annotate/shot_annotate.hpp"
#include "ui/windows/shot_annotate/side_panel.hpp"

namespace orvel_ui::windows::shot_annotate {

using namespace orvel_app::annotate;
using orvel_app::ShotWatermark;
using orvel_app::WatermarkAnchor;

namespace {

constexpr std::array<const char*, 5> kAnchorShort{"shot-watermark-tile-short", "shot-watermark-tl-short",
                                                  "shot-watermark-tr-short", "shot-watermark-bl-short",
                                                  "shot-watermark-br-short"};
constexpr std::array<const char*, 5> kAnchorTips{"shot-watermark-tile", "shot-watermark-top-left",
                                                 "shot-watermark-top-right", "shot-watermark-bottom-left",
                                                 "shot-watermark-bottom-right"};
constexpr std::array<const char*, 4> kSliderLabels{"shot-props-opacity", "shot-props-size",
                                                   "shot-watermark-spacing", "shot-watermark-angle"};

// The field's box: a 32 px rounded frame around the text line, its border
// in the accent colour while the text is being edited, and the placeholder
// while there is no text and no edit.
class FieldBox : public QWidget {
 public:
  FieldBox(QWidget* parent, InputHost* host) : QWidget(parent) {
    setObjectName("shot-watermark-field");
    setCursor(Qt::IBeamCursor);
    line_ = new InputLine(host, this);
    line_->setObjectName("shot-watermark-field-line");
    QFont f = line_->font();
    f.setPixelSize(12);
    line_->setFont(f);
  }
  InputLine* line() const { return line_; }
  void set_state(const EditorPalette& palette, const std::string& text, bool editing, InputSel sel,
                 const QString& placeholder) {
    palette_ = palette;
    editing_ = editing;
    placeholder_ = text.empty() && !editing ? placeholder : QString();
    QPalette pal = line_->palette();
    pal.setColor(QPalette::WindowText, palette.text);
    pal.setColor(QPalette::Text, palette.text);
    line_->setPalette(pal);
    QColor selection = palette.accent;
    selection.setAlpha(0x66);
    line_->set_state(text, editing, sel.anchor, sel.head, InputColors{palette.accent, selection});
    line_->setAttribute(Qt::WA_InputMethodEnabled, editing);
    update();
  }

 protected:
  void resizeEvent(QResizeEvent*) override {
    const int h = line_->heightForWidth(width() - 20);
    line_->setGeometry(10, (height() - h) / 2, width() - 20, h);
  }
  // A press beside the text still starts the edit.
  void mousePressEvent(QMouseEvent* e) override {
    e->accept();
    line_->setFocus(Qt::MouseFocusReason);
    QMouseEvent forwarded(e->type(), line_->mapFrom(this, e->position()), e->globalPosition(), e->button(),
                          e->buttons(), e->modifiers());
    QCoreApplication::sendEvent(line_, &forwarded);
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(editing_ ? palette_.accent : palette_.border, 1));
    p.setBrush(palette_.fill);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    if (!placeholder_.isEmpty()) {
      p.setFont(line_->font());
      p.setPen(palette_.text3);
      p.drawText(QRectF(10, 0, width() - 20, height()), Qt::AlignLeft | Qt::AlignVCenter, placeholder_);
    }
  }

 private:
  InputLine* line_ = nullptr;
  EditorPalette palette_;
  QString placeholder_;
  bool editing_ = false;
};

class WatermarkPanel : public PanelColumn, public InputHost {
 public:
  WatermarkPanel(ShotAnnotateView& view, QWidget* parent)
      : PanelColumn(view, parent, "shot-watermark-panel") {
    text_.max_chars = kWatermarkMaxChars;
    text_.filter = [](std::string_view t) { return watermark_line(t); };
    field_ = new FieldBox(this, this);
    field_->line()->installEventFilter(this);
    QObject::connect(field_->line(), &InputLine::pressed, this, [this] { begin_edit(); });
    badge_ = new PanelChip(this, "shot-wm-digital-chip", {});
    badge_->set_look(10, 6);
    badge_->setCursor(Qt::ArrowCursor);
    for (int i = 0; i < 2; ++i) {
      kinds_[i] = new PanelChip(this, i == 0 ? QStringLiteral("shot-wm-vis") : QStringLiteral("shot-wm-dig"),
                                [this, i] { change([i](ShotWatermark& w) { w.digital = i == 1; }); });
    }
    for (int a = 0; a < 5; ++a) {
      anchors_[a] = new PanelChip(this, QStringLiteral("shot-wm-%1").arg(a), [this, a] {
        change([a](ShotWatermark& w) { w.anchor = static_cast<WatermarkAnchor>(a); });
      });
    }
    for (int s = 0; s < 4; ++s) {
      const auto slider = static_cast<WatermarkSlider>(s);
      sliders_[s] = new PanelSlider(
          this, QStringLiteral("shot-wm-slider%1").arg(s),
          [this, slider](float t) { set_watermark_slider_live(model(), slider, t, remembered()); },
          [this] {
            if (commit_watermark_slider(model(), remembered())) remember();
          });
    }
    bold_ =
        new PanelChip(this, "shot-wm-bold", [this] { change([](ShotWatermark& w) { w.bold = !w.bold; }); });
    bold_->set_look(12, 6);
    font_ = new FontMenu(
        this, view, QStringLiteral("shot-wm-font"), true, [this] { return watermark_shown(model()).font; },
        [this](const std::string& family) { change([&family](ShotWatermark& w) { w.font = family; }); });
    colours_ = new SwatchBlock(view, this, ColorTarget{ColorTarget::Tag::Watermark});
    // Outputs end the edit before they take their picture.
    auto before = view.end_pending_edits;
    view.end_pending_edits = [this, before] {
      if (before) before();
      end_edit();
    };
  }

  void leave() override {
    end_edit();
    // The font list is the watermark's only while this tab shows.
    if (model().open_menu == kMenuFont) close_menu(model());
    font_->sync(palette());
  }

  void sync(const EditorPalette& palette) override {
    EditorModel& m = model();
    if (!m.watermark_editing) text_.marked.reset();
    const ShotWatermark w = watermark_shown(m);
    begin_layout(palette);
    hint(i18n::t(w.digital ? "shot-watermark-digital-hint" : "shot-watermark-hint"));
    small_label(i18n::t("shot-watermark-text"), 10);
    field_->set_state(palette, w.text, m.watermark_editing, text_.sel, i18n::t("shot-watermark-placeholder"));
    place(field_, 32);
    const bool badge = w.digital && !orvel_base::text::is_blank(w.text);
    badge_->setVisible(badge);
    if (badge) {
      badge_->set_colours(palette);
      badge_->set_label(i18n::t("shot-watermark-digital-on"));
      badge_->set_selected(true);
      badge_->resize(badge_->natural_width(8), 22);
      wrap_row({badge_}, 22);
    }
    small_label(i18n::t("shot-watermark-kind"), 10);
    const char* kind_ids[] = {"shot-watermark-visible", "shot-watermark-digital"};
    for (int i = 0; i < 2; ++i) {
      kinds_[i]->set_colours(palette);
      kinds_[i]->set_label(i18n::t(kind_ids[i]));
      kinds_[i]->set_selected(w.digital == (i == 1));
    }
    row({kinds_[0], kinds_[1]}, 28, 4);

    // A hidden mark has no look: the rest stays hidden (its values kept).
    // The held slider is never hidden, which would end its pointer grab.
    for (PanelChip* c : anchors_) c->setVisible(!w.digital);
    for (PanelSlider* s : sliders_) s->setVisible(!w.digital || s->held());
    bold_->setVisible(!w.digital);
    font_->setVisible(!w.digital);
    colours_->setVisible(!w.digital);
    if (!w.digital) {
      small_label(i18n::t("shot-watermark-position"), 10);
      std::vector<QWidget*> anchors;
      for (int a = 0; a < 5; ++a) {
        anchors_[a]->set_colours(palette);
        anchors_[a]->set_label(i18n::t(kAnchorShort[a]));
        anchors_[a]->set_tip(i18n::t(kAnchorTips[a]));
        anchors_[a]->set_selected(static_cast<int>(w.anchor) == a);
        anchors.push_back(anchors_[a]);
      }
      row(anchors, 28, 4);
      for (int s = 0; s < 4; ++s) {
        const auto slider = static_cast<WatermarkSlider>(s);
        const float v = watermark_slider_field(w, slider);
        section_label(i18n::t(kSliderLabels[s]), QString::fromStdString(watermark_slider_readout(slider, v)));
        space(-kGap + 4);
        sliders_[s]->set_colours(palette);
        sliders_[s]->setAccessibleName(i18n::t(kSliderLabels[s]));
        if (!sliders_[s]->held()) sliders_[s]->set_fraction(watermark_slider_fraction(slider, v));
        place(sliders_[s], 24);
      }
      // The font menu takes the row's width beside the 32 px bold button.
      small_label(i18n::t("shot-props-font"), 10);
      bold_->set_colours(palette);
      bold_->set_label(QStringLiteral("B"));
      bold_->set_tip(i18n::t("shot-props-text-bold"));
      bold_->set_selected(w.bold);
      const int y = next_y();
      font_->setGeometry(kPad, y + (32 - font_->height()) / 2, std::max(0, inner_width() - 32 - 6),
                         font_->height());
      bold_->setGeometry(kPad + inner_width() - 32, y, 32, 32);
      space(32 + kGap);
      small_label(i18n::t("shot-props-color"), 10);
      place_swatches(*this, colours_, w.color, false);
    }
    end_layout();
    // The font list hangs under its chip once the chip has its place.
    font_->sync(palette);
  }

  // ---- the text field's host ---------------------------------------------------

  void set_input_sel(std::size_t anchor, std::size_t head) override {
    text_.sel = {anchor, head};
    text_.marked.reset();
  }
  InputSel input_sel() const override { return text_.sel; }
  bool input_dragging() const override { return dragging_; }
  void set_input_dragging(bool d) override { dragging_ = d; }
  void set_input_clicked() override {}
  void input_notify() override {
    EditorModel& m = model();
    m.mark(kDirtyPanels);
    m.notify();
  }
  bool input_accepts_text() const override {
    const EditorModel& m = model();
    return m.watermark_editing && m.look.watermark.has_value();
  }
  bool input_key(std::string_view key, bool shift, bool command) override {
    EditorModel& m = model();
    if (!m.watermark_editing) return false;
    if (key == "enter" || key == "return" || key == "escape") {
      end_edit();
      return true;
    }
    if (!m.look.watermark) return !command;
    text_.text = m.look.watermark->text;
    const std::string before = text_.text;
    if (!text_.handle_key(key, shift, command)) {
      // Other chords reach the editor (save, undo); other keys stay here, so
      // that the arrows do not nudge what is selected on the canvas.
      return !command;
    }
    if (text_.text != before) {
      store_text();
    } else {
      input_notify();
    }
    return true;
  }
  std::optional<std::string> ime_text_for_range(ime::Utf16Range range, ime::Utf16Range* actual) override {
    load_text();
    return text_.text_for_range(range, actual);
  }
  ime::Utf16Selection ime_selected_range() const override {
    return ime::selection(current_text(), text_.sel.anchor, text_.sel.head);
  }
  std::optional<ime::Utf16Range> ime_marked_range() const override {
    if (!text_.marked) return std::nullopt;
    return ime::bytes_to_utf16_range(current_text(), *text_.marked);
  }
  void ime_unmark() override { text_.marked.reset(); }
  void ime_replace_text(std::optional<ime::Utf16Range> range, std::string_view text) override {
    replace(range, text, false);
  }
  void ime_replace_and_mark(std::optional<ime::Utf16Range> range, std::string_view text) override {
    replace(range, text, true);
  }
  std::string_view ime_text() const override { return current_text(); }
  std::optional<ime::ByteRange> ime_marked_bytes() const override { return text_.marked; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == field_->line()) {
      if (event->type() == QEvent::MouseButtonPress) click_count_ = 1;
      if (event->type() == QEvent::MouseButtonDblClick) click_count_ = 2;
      // Focus going elsewhere in the window (the canvas, another field)
      // ends the edit; the window losing the focus does not.
      if (event->type() == QEvent::FocusOut) {
        const auto reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) end_edit();
      }
    }
    return PanelColumn::eventFilter(watched, event);
  }

 private:
  EditorModel& model() const { return view().model(); }

  std::string_view current_text() const {
    const EditorModel& m = model();
    return m.look.watermark ? std::string_view(m.look.watermark->text) : std::string_view();
  }
  void load_text() { text_.text = std::string(current_text()); }

  // Typed or composed text: no undo entry per keystroke (the click that
  // began the edit pushed one), nothing remembered until the edit ends.
  void replace(std::optional<ime::Utf16Range> range, std::string_view text, bool mark) {
    EditorModel& m = model();
    if (!m.look.watermark) return;
    load_text();
    text_.replace(range, text, mark);
    store_text();
  }

  void store_text() {
    EditorModel& m = model();
    if (!m.look.watermark) return;
    m.look.watermark->text = text_.text;
    detach_look_preset(m);
    m.compose_dirty = true;
    m.mark(kDirtyLook | kDirtyCanvas | kDirtyPanels);
    m.notify();
  }

  void begin_edit() {
    EditorModel& m = model();
    // A crop size being typed is applied before this field takes the keys.
    if (!m.watermark_editing) end_crop_size_edit(m);
    ensure_watermark(m, remembered());
    if (!m.look.watermark) return;
    const std::string& text = m.look.watermark->text;
    if (!m.watermark_editing) {
      m.push_undo_entry();
      m.watermark_editing = true;
      text_.marked.reset();
      text_.sel = InputSel::all(text);
    }
    if (click_count_ >= 2) text_.sel = InputSel::all(text);
    m.mark(kDirtyPanels | kDirtyHistory | kDirtyLook);
    m.notify();
  }

  void end_edit() {
    EditorModel& m = model();
    if (!m.watermark_editing) return;
    m.watermark_editing = false;
    text_.marked.reset();
    if (m.look.watermark)
      m.look.watermark->text = std::string(orvel_base::text::trim_unicode(m.look.watermark->text));
    detach_look_preset(m);
    remember();
    m.compose_dirty = true;
    m.mark(kDirtyLook | kDirtyCanvas | kDirtyPanels);
    m.notify();
    // The keyboard goes back to the editor.
    if (field_->line()->hasFocus()) view().setFocus(Qt::OtherFocusReason);
  }

  RememberedWatermark remembered() const {
    const AppState* app = view().app();
    if (app == nullptr) return std::nullopt;
    return app->settings->screenshot.annotate_style_memory.watermark;
  }

  void remember() {
    AppState* app = view().app();
    if (app != nullptr)
      app->settings.change(
          [this](orvel_app::settings::Settings& s) { return remember_watermark(model(), s.screenshot); });
  }

  template <class F>
  void change(F&& f) {
    edit_watermark(model(), remembered(), std::forward<F>(f));
    remember();
  }

  TextField text_;
  bool dragging_ = false;
  int click_count_ = 1;
  FieldBox* field_ = nullptr;
  PanelChip* badge_ = nullptr;
  std::array<PanelChip*, 2> kinds_{};
  std::array<PanelChip*, 5> anchors_{};
  std::array<PanelSlider*, 4> sliders_{};
  PanelChip* bold_ = nullptr;
  FontMenu* font_ = nullptr;
  SwatchBlock* colours_ = nullptr;
};

}  // namespace

PanelColumn* make_watermark_panel(ShotAnnotateView& view, QWidget* parent) {
  return new WatermarkPanel(view, parent);
}

}  // namespace orvel_ui::windows::shot_annotate
