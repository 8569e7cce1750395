#include "ui/windows/shot_annotate/preset_menu.hpp"

#include <QtGui/QKeyEvent>
#include <QtGui/QLinearGradient>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QLineEdit>
#include <chrono>

#include "app/annotate/look_handlers.hpp"
#include "render/look/mesh_gradient.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/windows/shot_annotate/bg_widgets.hpp"
#include "ui/windows/shot_annotate/input.hpp"
#include "ui/windows/shot_annotate/shot_annotate.hpp"

namespace orvel_ui::windows::shot_annotate {

using namespace orvel_app::annotate;
using orvel_app::BackgroundFill;
using widgets::Icon;

namespace {

constexpr int kPad = 6;

uint64_t now_ms() {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

// The name field: Return saves, Escape closes the menu; line breaks become
// spaces.
class NameField : public QLineEdit {
 public:
  NameField(QWidget* parent, EditorModel& m) : QLineEdit(parent), m_(m) {
    setObjectName("shot-bg-preset-name");
    setMaxLength(48);
    connect(this, &QLineEdit::textEdited, this, [this](const QString& t) {
      QString clean = t;
      clean.replace('\n', ' ').replace('\r', ' ');
      if (clean != t) setText(clean);
      m_.bg_panel.preset_name = clean.left(48).toStdString();
    });
  }

 protected:
  void keyPressEvent(QKeyEvent* e) override {
    if (is_window_chord(*e)) {
      e->ignore();
      return;
    }
    if (e->key() == Qt::Key_Escape) {
      close_preset_menu(m_);
      return;
    }
    QLineEdit::keyPressEvent(e);
  }
  void mousePressEvent(QMouseEvent* e) override {
    QLineEdit::mousePressEvent(e);
    if (!m_.bg_panel.preset_name_editing) {
      m_.bg_panel.preset_name_editing = true;
      m_.bg_panel.default_list_open = false;
      m_.mark(kDirtyPanels);
      m_.notify();
    }
  }
  void mouseDoubleClickEvent(QMouseEvent* e) override {
    QLineEdit::mouseDoubleClickEvent(e);
    selectAll();
  }

 private:
  EditorModel& m_;
};

}  // namespace

void paint_look_swatch(QPainter& p, const QRectF& box, const std::optional<orvel_app::BackgroundStyle>& bg,
                       const EditorPalette& palette) {
  const QRectF r = box.adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath clip;
  clip.addRoundedRect(r, 8, 8);
  p.save();
  p.setClipPath(clip);
  if (!bg || bg->fill == BackgroundFill::Transparent) {
    p.fillRect(r, palette.surface);
  } else if (bg->fill == BackgroundFill::Solid) {
    p.fillRect(r, swatch_colour(bg->color));
  } else if (bg->fill == BackgroundFill::Gradient) {
    if (const auto img = orvel_render::mesh_gradient::gradient_swatch(*bg)) {
      const QImage q(reinterpret_cast<const uchar*>(img->pixels.data()), static_cast<int>(img->width),
                     static_cast<int>(img->height), static_cast<qsizetype>(img->width) * 4,
                     QImage::Format_RGBA8888);
      p.drawImage(r, q);
    }
  } else {
    // 135 degrees: from the top left to the bottom right.
    QLinearGradient g(r.topLeft(), r.bottomRight());
    g.setColorAt(0, swatch_colour(bg->color));
    g.setColorAt(1, swatch_colour(bg->color2));
    p.fillRect(r, g);
  }
  p.restore();
  p.setPen(QPen(palette.border, 1));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(r, 8, 8);
}

std::string current_look_summary(const ShotAnnotateView& view) {
  const Look& l = view.model().look;
  const auto s = orvel_app::look::look_summary(l.background, l.watermark.has_value(), l.shot3d.has_value(),
                                               l.transform, l.output_size);
  return orvel_app::look::format_look_summary(s,
                                              [](std::string_view id) { return i18n::t(id).toStdString(); });
}

void toggle_preset_menu(ShotAnnotateView& view) {
  orvel_app::annotate::toggle_preset_menu(view.model(), current_look_summary(view));
}

PresetMenu* PresetMenu::find(const ShotAnnotateView& view) {
  return view.findChild<PresetMenu*>("shot-bg-preset-menu", Qt::FindDirectChildrenOnly);
}

namespace {

// Over the whole window behind the open menu: a press anywhere else closes
// the menu and does nothing more (no tool draws under it).
class PresetDismiss : public QWidget {
 public:
  explicit PresetDismiss(ShotAnnotateView& view) : QWidget(&view), view_(view) {
    setObjectName("shot-bg-preset-dismiss");
    hide();
  }

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    event->accept();
    if (event->button() != Qt::LeftButton) return;
    if (view_.model().bg_panel.preset_menu_open) orvel_app::annotate::close_preset_menu(view_.model());
    view_.setFocus(Qt::MouseFocusReason);
  }

 private:
  ShotAnnotateView& view_;
};

}  // namespace

void PresetMenu::sync_for(ShotAnnotateView& view, const EditorPalette& palette, QPoint anchor) {
  PresetMenu* menu = find(view);
  auto* scrim = view.findChild<PresetDismiss*>("shot-bg-preset-dismiss", Qt::FindDirectChildrenOnly);
  if (!view.model().bg_panel.preset_menu_open) {
    if (menu && !menu->isHidden()) menu->hide();
    if (scrim && !scrim->isHidden()) scrim->hide();
    return;
  }
  if (!scrim) scrim = new PresetDismiss(view);
  scrim->setGeometry(view.rect());
  scrim->show();
  scrim->raise();
  if (!menu) menu = new PresetMenu(view);
  menu->sync(palette, anchor);
  menu->raise();
}

PresetMenu::PresetMenu(ShotAnnotateView& view)
    : QWidget(&view), view_(view), palette_(EditorPalette::current()) {
  setObjectName("shot-bg-preset-menu");
  EditorModel& m = view.model();
  name_ = new NameField(this, m);
  connect(name_, &QLineEdit::returnPressed, this, [this] { save(); });
  save_ = new EditorButton(this, "shot-bg-preset-save", Icon::Check, [this] { save(); });
  add_ = new EditorButton(this, "shot-bg-preset-add", Icon::Plus, [this, &m] {
    begin_preset_name(m, current_look_summary(view_), now_ms());
    name_->setText(QString::fromStdString(m.bg_panel.preset_name));
    name_->setFocus();
    name_->selectAll();
  });
  hide();
}

void PresetMenu::save() {
  EditorModel& m = view_.model();
  m.bg_panel.preset_name = name_->text().toStdString();
  save_preset(m, current_look_summary(view_), i18n::t("shot-bg-preset-save-failed").toStdString());
}

void PresetMenu::sync(const EditorPalette& palette, QPoint anchor) {
  palette_ = palette;
  EditorModel& m = view_.model();
  const BackgroundPanelState& st = m.bg_panel;
  for (QWidget* w : rows_) w->deleteLater();
  rows_.clear();
  const int inner = kWidth - 2 * kPad;
  int y = kPad;
  auto row = [&](const QString& id, const std::optional<orvel_app::BackgroundStyle>& bg, const QString& label,
                 bool active, bool check, std::function<void()> press) {
    auto* r = new PaintBox(
        this, id,
        [this, bg, label, active, check](QPainter& p, const QRectF& box, bool hovered) {
          if (active || hovered) {
            p.setPen(Qt::NoPen);
            p.setBrush(active ? palette_.accent_soft : palette_.hover);
            p.drawRoundedRect(box, 6, 6);
          }
          paint_look_swatch(p, QRectF(8, (box.height() - 22) / 2, 36, 22), bg, palette_);
          QFont f = font();
          f.setPixelSize(12);
          p.setFont(f);
          p.setPen(palette_.text);
          const QRectF text(52, 0, box.width() - 52 - 34, box.height());
          p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetricsF(f).elidedText(label, Qt::ElideRight, text.width()));
          if (check) {
            widgets::paint_icon(p, QRectF(box.width() - 22, (box.height() - 12) / 2, 12, 12), Icon::Check,
                                palette_.accent);
          }
        },
        std::move(press));
    r->setAccessibleName(label);
    r->setGeometry(kPad, y, inner, kRowHeight);
    r->show();
    rows_.push_back(r);
    y += kRowHeight;
    return r;
  };

  // The saved looks.
  row("shot-bg-pre-none", std::nullopt, i18n::t("shot-bg-preset-none"), look_is_empty(m.look), false,
      [&m] { clear_look(m); });
  for (const auto& preset : st.presets) {
    const QString id = QString::fromStdString(preset.id);
    PaintBox* r = row("shot-bg-pre-" + id, preset.bg, QString::fromStdString(preset.name),
                      m.look.preset_id == preset.id, false, [&m, pid = preset.id] { apply_preset(m, pid); });
    auto* del = new EditorButton(r, "shot-bg-pre-del-" + id, Icon::Trash,
                                 [&m, pid = preset.id] { delete_preset(m, pid); });
    del->set_colours(palette);
    del->set_box(24, 24, 6, 12);
    del->set_tip(i18n::t("common-delete"));
    del->move(inner - 28, (kRowHeight - 24) / 2);
    del->show();
  }
  y += 4;

  // The name field and Save, or New Preset.
  if (st.preset_name_editing) {
    if (name_->text().toStdString() != st.preset_name) name_->setText(QString::fromStdString(st.preset_name));
    name_->setPlaceholderText(i18n::t("shot-bg-preset-name"));
    name_->setStyleSheet(
        QStringLiteral("QLineEdit { background: %1; color: %2; border: 1px solid %3; "
                       "border-radius: 6px; padding: 0 6px; font-size: 12px; }")
            .arg(palette.surface.name(QColor::HexArgb), palette.text.name(), palette.accent.name()));
    save_->set_colours(palette);
    save_->set_label(i18n::t("shot-bg-preset-save"));
    save_->set_box(0, 28, 6, 0);
    save_->set_filled(true);
    name_->setGeometry(kPad, y, inner - save_->width() - 6, 28);
    save_->move(kPad + inner - save_->width(), y);
    name_->show();
    save_->show();
    add_->hide();
    y += 28 + 6;
  } else {
    add_->set_colours(palette);
    add_->set_label(i18n::t("shot-bg-preset-add"));
    add_->set_box(inner, 28, 6, 12);
    add_->move(kPad, y);
    add_->show();
    name_->hide();
    save_->hide();
    y += 28 + 6;
  }

  // The default preset.
  QString default_name = i18n::t("shot-bg-preset-none");
  for (const auto& preset : st.presets)
    if (st.default_preset_id == preset.id) default_name = QString::fromStdString(preset.name);
  auto* def = new PaintBox(
      this, "shot-bg-preset-default",
      [this, default_name, open = st.default_list_open](QPainter& p, const QRectF& box, bool hovered) {
        if (hovered) {
          p.setPen(Qt::NoPen);
          p.setBrush(palette_.hover);
          p.drawRoundedRect(box, 6, 6);
        }
        QFont f = font();
        f.setPixelSize(12);
        p.setFont(f);
        p.setPen(palette_.text2);
        const QString label = i18n::t("shot-bg-preset-default");
        p.drawText(QRectF(8, 0, box.width(), box.height()), Qt::AlignLeft | Qt::AlignVCenter, label);
        const qreal lx = 8 + QFontMetricsF(f).horizontalAdvance(label) + 10;
        f.setPixelSize(11);
        p.setFont(f);
        p.setPen(palette_.text);
        const QRectF name(lx, 0, box.width() - lx - 28, box.height());
        p.drawText(name, Qt::AlignRight | Qt::AlignVCenter,
                   QFontMetricsF(f).elidedText(default_name, Qt::ElideRight, name.width()));
        widgets::paint_icon(p, QRectF(box.width() - 20, (box.height() - 12) / 2, 12, 12),
                            open ? Icon::CaretDown : Icon::CaretRight, palette_.text2);
      },
      [&m] { toggle_default_list(m); });
  def->setGeometry(kPad, y, inner, 28);
  def->show();
  rows_.push_back(def);
  y += 28;
  if (st.default_list_open) {
    y += 4;
    const bool none = !st.default_preset_id;
    row("shot-bg-pre-def-none", std::nullopt, i18n::t("shot-bg-preset-none"), none, none,
        [&m] { set_default_preset(m, std::nullopt); });
    for (const auto& preset : st.presets) {
      const bool on = st.default_preset_id == preset.id;
      row("shot-bg-pre-def-" + QString::fromStdString(preset.id), preset.bg,
          QString::fromStdString(preset.name), on, on, [&m, pid = preset.id] { set_default_preset(m, pid); });
    }
  }
  y += kPad;
  setGeometry(anchor.x() - kWidth, anchor.y(), kWidth, y);
  show();
  raise();
  update();
}

void PresetMenu::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(palette_.border_strong, 1));
  p.setBrush(palette_.surface);
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
}

// A press on the menu stays on the menu.
void PresetMenu::mousePressEvent(QMouseEvent* e) { e->accept(); }

}  // namespace orvel_ui::windows::shot_annotate
