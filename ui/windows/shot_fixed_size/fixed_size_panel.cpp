#include "ui/windows/shot_fixed_size/fixed_size_panel.hpp"

#include <QtGui/QFontMetricsF>
#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QVBoxLayout>

#include "ui/i18n/manager.hpp"
#include "ui/widgets/icon.hpp"
#include "ui/widgets/tooltips.hpp"

namespace orvel_ui::windows::shot_fixed_size {

using parts::ButtonLook;
using parts::slot;
using parts::ui_font;

namespace {

QString with_id(const char* pattern, const std::string& id) {
  QString s = QString::fromUtf8(pattern);
  return s.replace(QStringLiteral("{}"), QString::fromStdString(id));
}

const char* field_id(FixedField f) {
  switch (f) {
    case FixedField::X:
      return "fixed-num-x";
    case FixedField::Y:
      return "fixed-num-y";
    case FixedField::Width:
      return "fixed-num-w";
    case FixedField::Height:
      return "fixed-num-h";
    case FixedField::Delay:
      return "fixed-num-delay";
  }
  return "";
}

// The close button of a card's header, with its hover tip.
QWidget* header_close(const char* id, const theme::ThemePalette& pal, std::function<void()> click,
                      QWidget* parent) {
  ButtonLook look;
  look.hover_fill = slot(pal, 3);
  look.radius = 8;
  look.height = 28;
  look.square = true;
  auto* b = new parts::Button(id, {}, parts::Icon::X, 14, slot(pal, 10), look, std::move(click), parent);
  b->setAccessibleName(i18n::t("common-close"));
  const QString label = i18n::t("common-close");
  widgets::set_tooltip(b, [label, pal] { return widgets::chip_hover_tip_keys(label, std::nullopt, pal); });
  return b;
}

// A card of `width` on `parent` with a header of `title` and its close
// button (`close_id`, calling `close`); returns the card's column, which
// holds the header.
QVBoxLayout* titled_card(const char* id, int width, const QString& title, const char* close_id,
                         std::function<void()> close, const theme::ThemePalette& pal, QWidget* parent) {
  auto* card = new parts::Card(id, slot(pal, 1), slot(pal, 7), 12, parent);
  card->setFixedWidth(width);
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* header = new parts::RuledRow(slot(pal, 5), card);
  header->setFixedHeight(44);
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(14, 0, 14, 0);
  row->addWidget(new parts::TextItem(title, ui_font(13, QFont::DemiBold), slot(pal, 8), header), 1);
  row->addWidget(header_close(close_id, pal, std::move(close), header), 0, Qt::AlignVCenter);
  column->addWidget(header);
  return column;
}

// One numeric field: the value (or the text being typed) and, while the
// field is enabled, two steppers.
class NumField : public parts::Pressable {
 public:
  NumField(FixedField field, const FixedSizeEditor& form, bool enabled, const theme::ThemePalette& pal,
           FixedSizeHost& host, QWidget* parent)
      : Pressable(field_id(field),
                  enabled ? std::function<void()>([&host, field] { host.begin_fixed_field(field); })
                          : std::function<void()>(),
                  parent),
        focused_(form.focus == field),
        all_selected_(form.focus == field && form.edit_all_selected),
        enabled_(enabled),
        pal_(pal) {
    text_ = QString::fromStdString(focused_ ? form.edit_text : form.field_text(field));
    setAccessibleName(text_);
    setFixedSize(72, 28);
    if (enabled) {
      const int number = static_cast<int>(field);
      for (int step : {1, -1}) {
        const QString id = QStringLiteral("fixed-step-%1-%2").arg(number).arg(step);
        auto* s = new Stepper(
            id, step, pal,
            [&host, field, step] {
              if (FixedSizeEditor* f = host.fixed_form()) {
                f->commit_field();
                f->step_field(field, step);
              }
              host.fixed_changed();
            },
            this);
        s->move(72 - 8 - 14, step > 0 ? 4 : 15);
      }
    }
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(enabled_ ? 1.0 : 0.45);
    p.setPen(QPen(slot(pal_, focused_ ? 13 : 5), 1));
    p.setBrush(slot(pal_, 3));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    p.setFont(ui_font(12, QFont::Normal, true));
    p.setPen(slot(pal_, 8));
    const qreal right = enabled_ ? 72 - 8 - 14 - 2 : 72 - 8;
    const QRectF area(8, 0, right - 8, height());
    const QString shown = QFontMetricsF(p.font()).elidedText(text_, Qt::ElideRight, area.width());
    if (all_selected_ && !shown.isEmpty()) {
      // The selection, as a text field shows it.
      QColor mark = slot(pal_, 13);
      mark.setAlphaF(0.35f);
      const qreal w = QFontMetricsF(p.font()).horizontalAdvance(shown);
      p.fillRect(QRectF(area.left() - 1, 6, w + 2, height() - 12), mark);
    }
    p.drawText(area, Qt::AlignVCenter | Qt::AlignLeft, shown);
  }

 private:
  class Stepper : public parts::Pressable {
   public:
    Stepper(const QString& id, int step, const theme::ThemePalette& pal, std::function<void()> click,
            QWidget* parent)
        : Pressable(id, std::move(click), parent), up_(step > 0), pal_(pal) {
      setFixedSize(14, 10);
    }

   protected:
    void paintEvent(QPaintEvent*) override {
      QPainter p(this);
      p.setRenderHint(QPainter::Antialiasing);
      if (hovered()) {
        p.setPen(Qt::NoPen);
        p.setBrush(slot(pal_, 4));
        p.drawRoundedRect(QRectF(rect()), 2, 2);
      }
      widgets::paint_icon(p, QRectF(3, 1, 8, 8), up_ ? parts::Icon::CaretUp : parts::Icon::CaretDown,
                          slot(pal_, 10));
    }

   private:
    bool up_;
    theme::ThemePalette pal_;
  };

  QString text_;
  bool focused_;
  bool all_selected_;
  bool enabled_;
  theme::ThemePalette pal_;
};

QWidget* num_pair(FixedField a, FixedField b, const char* sep, const FixedSizeEditor& form, bool enabled,
                  const theme::ThemePalette& pal, FixedSizeHost& host, QWidget* parent) {
  auto* w = new QWidget(parent);
  auto* row = new QHBoxLayout(w);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  row->addWidget(new NumField(a, form, enabled, pal, host, w));
  row->addWidget(new parts::TextItem(QString::fromUtf8(sep), ui_font(11), slot(pal, 10), w));
  row->addWidget(new NumField(b, form, enabled, pal, host, w));
  row->addStretch(1);
  return w;
}

// A row of the presets list (a preset, or one of the two commands).
class ListRow : public parts::Pressable {
 public:
  ListRow(const QString& id, QString text, bool current, const theme::ThemePalette& pal,
          std::function<void()> click, QWidget* parent)
      : Pressable(id, std::move(click), parent), text_(std::move(text)), current_(current), pal_(pal) {
    setAccessibleName(text_);
    setFixedHeight(28);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (current_ || hovered()) {
      p.setPen(Qt::NoPen);
      p.setBrush(slot(pal_, 4));
      p.drawRoundedRect(QRectF(rect()), 6, 6);
    }
    const QFont f = ui_font(12, current_ ? QFont::DemiBold : QFont::Normal);
    p.setFont(f);
    p.setPen(slot(pal_, 8));
    const qreal right = current_ ? width() - 8 - 12 - 6 : width() - 8;
    const QRectF area(8, 0, right - 8, height());
    p.drawText(area, Qt::AlignVCenter | Qt::AlignLeft,
               QFontMetricsF(f).elidedText(text_, Qt::ElideRight, area.width()));
    if (current_)
      widgets::paint_icon(p, QRectF(width() - 8 - 12, 8, 12, 12), parts::Icon::Check, slot(pal_, 13));
  }

 private:
  QString text_;
  bool current_;
  theme::ThemePalette pal_;
};

// The "Default" badge as a fixed-size element of a row.
QWidget* badge(const theme::ThemePalette& pal, QWidget* parent) { return default_preset_badge(pal, parent); }

QWidget* set_default_button(const QString& id, const theme::ThemePalette& pal, std::function<void()> click,
                            QWidget* parent) {
  ButtonLook look;
  look.fill = slot(pal, 1);
  look.hover_fill = slot(pal, 4);
  look.text = slot(pal, 9);
  look.font = ui_font(11);
  look.radius = 6;
  look.pad_x = 8;
  look.height = 26;
  return new parts::Button(id, i18n::t("shot-fixed-set-default"), std::nullopt, 0, {}, look, std::move(click),
                           parent);
}

}  // namespace

HostedScrim::HostedScrim(const QString& id, QColor dim, FixedSizeHost& host, QWidget* parent)
    : parts::Scrim(id, dim, parent), host_(host) {
  hide();
}

void HostedScrim::show_for(const QString& key) {
  if (parentWidget() != nullptr && geometry() != parentWidget()->rect()) setGeometry(parentWidget()->rect());
  if (key != built_key_) {
    built_key_ = key;
    rebuild();
  }
  show();
  raise();
}

void HostedScrim::drop_controls() {
  // The old controls go after the running event: a click's own handler may
  // be what changed them.
  for (QWidget* w : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    w->hide();
    w->deleteLater();
  }
  clear_shadowed();
}

// ---- the form panel ---------------------------------------------------------------

FixedSizePanel::FixedSizePanel(FixedSizeHost& host, QWidget* parent)
    : HostedScrim("shot-fixed-editor-scrim", QColor::fromRgbF(0, 0, 0, 0.4f), host, parent) {}

void FixedSizePanel::sync(const FixedSizeEditor& form, const std::vector<FixedSizePreset>& presets,
                          const theme::ThemePalette& palette) {
  form_ = form;
  presets_ = presets;
  palette_ = palette;
  QString key = QString::fromStdString(form.edit_text) + (form.edit_all_selected ? "|all|" : "|") +
                (form.preset_id ? QString::fromStdString(*form.preset_id) : "-") +
                QStringLiteral("|%1|%2|%3|%4|%5|%6%7%8%9%10|%11|%12")
                    .arg(form.x)
                    .arg(form.y)
                    .arg(form.width)
                    .arg(form.height)
                    .arg(static_cast<double>(form.delay_secs))
                    .arg(form.use_position)
                    .arg(form.use_size)
                    .arg(form.use_delay)
                    .arg(form.lock_aspect)
                    .arg(form.presets_open)
                    .arg(form.focus ? static_cast<int>(*form.focus) : -1)
                    .arg(static_cast<double>(palette.accent.r));
  for (const auto& p : presets)
    key += '|' + QString::fromStdString(p.id) + '=' + QString::fromStdString(p.name);
  show_for(key);
}

void FixedSizePanel::rebuild() {
  drop_controls();
  const theme::ThemePalette& pal = palette_;
  FixedSizeHost& host = host_;
  const FixedSizeEditor& form = form_;

  QVBoxLayout* column = titled_card(
      "shot-fixed-editor", 360, i18n::t("shot-fixed-editor-title"), "fixed-ed-close",
      [&host] { host.cancel_fixed_editor(); }, pal, this);
  QWidget* sheet = column->parentWidget();

  auto* body = new QWidget(sheet);
  auto* rows = new QVBoxLayout(body);
  rows->setContentsMargins(14, 14, 14, 14);
  rows->setSpacing(10);
  auto toggle = [&host](FixedToggle which) {
    return [&host, which] {
      if (FixedSizeEditor* f = host.fixed_form()) f->toggle(which);
      host.fixed_changed();
    };
  };
  auto section = [&](const char* key, bool on, FixedToggle which, const char* label, QWidget* content) {
    auto* row = new QWidget(body);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(10);
    auto* box = new parts::CheckBox(QString::fromUtf8(key) + "-cb", on, pal, 1.0, toggle(which), 28, row);
    box->setAccessibleName(i18n::t(label));
    line->addWidget(box, 0, Qt::AlignTop);
    auto* text = new parts::TextItem(i18n::t(label), ui_font(12, QFont::Medium), slot(pal, 8), row);
    text->setFixedSize(52, 28);
    line->addWidget(text, 0, Qt::AlignTop);
    content->setParent(row);
    line->addWidget(content, 1, Qt::AlignTop);
    rows->addWidget(row);
  };

  section("fixed-pos", form.use_position, FixedToggle::Position, "shot-fixed-position",
          num_pair(FixedField::X, FixedField::Y, ",", form, form.use_position, pal, host, nullptr));

  auto* size = new QWidget;
  auto* size_col = new QVBoxLayout(size);
  size_col->setContentsMargins(0, 0, 0, 0);
  size_col->setSpacing(6);
  size_col->addWidget(
      num_pair(FixedField::Width, FixedField::Height, "×", form, form.use_size, pal, host, size));
  auto* aspect_row = new QWidget(size);
  auto* aspect = new QHBoxLayout(aspect_row);
  aspect->setContentsMargins(4, 0, 0, 0);
  aspect->setSpacing(8);
  auto* lock = new parts::CheckBox(
      "fixed-aspect", form.lock_aspect, pal, form.use_size ? 1.0 : 0.45,
      form.use_size ? std::function<void()>(toggle(FixedToggle::LockAspect)) : std::function<void()>(), 18,
      aspect_row);
  lock->setAccessibleName(i18n::t("shot-fixed-aspect"));
  aspect->addWidget(lock);
  aspect->addWidget(new parts::TextItem(i18n::t("shot-fixed-aspect"), ui_font(11), slot(pal, 9), aspect_row),
                    1);
  size_col->addWidget(aspect_row);
  section("fixed-size", form.use_size, FixedToggle::Size, "shot-fixed-size", size);

  auto* delay = new QWidget;
  auto* delay_row = new QHBoxLayout(delay);
  delay_row->setContentsMargins(0, 0, 0, 0);
  delay_row->setSpacing(6);
  delay_row->addWidget(new NumField(FixedField::Delay, form, form.use_delay, pal, host, delay));
  delay_row->addWidget(new parts::TextItem(i18n::t("shot-fixed-secs"), ui_font(11), slot(pal, 9), delay));
  delay_row->addWidget(new parts::TextItem(QStringLiteral("(0.0–60.0)"), ui_font(10), slot(pal, 10), delay));
  delay_row->addStretch(1);
  section("fixed-delay", form.use_delay, FixedToggle::Delay, "shot-fixed-delay", delay);
  column->addWidget(body);

  auto* footer = new QWidget(sheet);
  auto* foot = new QHBoxLayout(footer);
  foot->setContentsMargins(14, 4, 14, 14);
  foot->setSpacing(8);
  const FixedSizePreset* current = nullptr;
  if (form.preset_id) {
    for (const auto& p : presets_) {
      if (p.id == *form.preset_id) {
        current = &p;
        break;
      }
    }
  }
  ButtonLook presets_look;
  presets_look.fill = slot(pal, 3);
  presets_look.hover_fill = slot(pal, 4);
  presets_look.text = slot(pal, 8);
  presets_look.font = ui_font(12);
  presets_look.radius = 8;
  presets_look.pad_x = 10;
  presets_look.height = 32;
  const QString label = current ? QFontMetricsF(presets_look.font)
                                      .elidedText(QString::fromStdString(current->name), Qt::ElideRight, 120)
                                : i18n::t("shot-fixed-presets");
  presets_button_ = new parts::Button(
      "fixed-preset-btn", label, parts::Icon::CaretDown, 12, slot(pal, 10), presets_look,
      [&host] {
        if (FixedSizeEditor* f = host.fixed_form()) f->presets_open = !f->presets_open;
        host.fixed_changed();
      },
      footer);
  foot->addWidget(presets_button_);
  foot->addStretch(1);
  foot->addWidget(new parts::Button(
      "fixed-cancel", i18n::t("common-cancel"), std::nullopt, 0, {}, parts::quiet_look(pal),
      [&host] { host.cancel_fixed_editor(); }, footer));
  foot->addWidget(new parts::Button(
      "fixed-apply", i18n::t("common-apply"), std::nullopt, 0, {}, parts::accent_look(pal),
      [&host] { host.apply_fixed_editor(); }, footer));
  column->addWidget(footer);
  sheet->adjustSize();
  column->activate();
  sheet->show();
  sheet_ = sheet;
  add_shadowed(sheet, {0.4, 12, 32, 12});

  drop_ = nullptr;
  if (form.presets_open) {
    auto* drop = new parts::Card("fixed-preset-drop", slot(pal, 1), slot(pal, 7), 10, this);
    drop->setFixedWidth(200);
    auto* list = new QVBoxLayout(drop);
    list->setContentsMargins(4, 4, 4, 4);
    list->setSpacing(0);
    for (size_t i = 0; i < presets_.size(); ++i) {
      const FixedSizePreset& p = presets_[i];
      const bool is_current = form.preset_id && *form.preset_id == p.id;
      const std::string id = p.id;
      list->addWidget(new ListRow(
          QStringLiteral("fixed-pre-%1").arg(i), QString::fromStdString(p.name), is_current, pal,
          [&host, id] { host.load_fixed_preset(id); }, drop));
    }
    if (!presets_.empty()) {
      auto* rule = new parts::FilledBox("fixed-pre-divider", slot(pal, 5), 0, drop);
      rule->setFixedHeight(1);
      list->addSpacing(4);
      auto* wrap = new QHBoxLayout;
      wrap->setContentsMargins(4, 0, 4, 0);
      wrap->addWidget(rule);
      list->addLayout(wrap);
      list->addSpacing(4);
    }
    list->addWidget(new ListRow(
        "fixed-pre-save", i18n::t("shot-fixed-save-preset"), false, pal,
        [&host] { host.begin_save_fixed_preset(); }, drop));
    list->addWidget(new ListRow(
        "fixed-pre-manage", i18n::t("shot-fixed-manage"), false, pal, [&host] { host.open_fixed_manager(); },
        drop));
    // At most 240 tall; rows beyond that are cut off (the list does not scroll).
    drop->setFixedHeight(std::min(drop->sizeHint().height(), 240));
    list->activate();
    drop->show();
    drop_ = drop;
    add_shadowed(drop, {0.35, 8, 20, 10});
  }
  place();
  update();
}

void FixedSizePanel::place() {
  if (sheet_ == nullptr) return;
  sheet_->move((width() - sheet_->width()) / 2, (height() - sheet_->height()) / 2);
  if (drop_ != nullptr && presets_button_ != nullptr) {
    const QPoint at = presets_button_->mapTo(this, QPoint(0, 0));
    // The list opens upwards: its bottom edge 36 above the button's bottom.
    drop_->move(at.x(), at.y() + presets_button_->height() - 36 - drop_->height());
    drop_->raise();
  }
}

void FixedSizePanel::resizeEvent(QResizeEvent*) {
  if (sheet_ != nullptr) {
    if (QLayout* l = sheet_->layout()) l->activate();
  }
  place();
}

// ---- the manager overlay -------------------------------------------------------------

void add_manager_rows(QBoxLayout* list, const std::vector<FixedSizePreset>& presets,
                      const std::optional<std::string>& default_id, const theme::ThemePalette& pal,
                      const ManagerRowIds& ids,
                      const std::function<void(std::optional<std::string>)>& set_default,
                      const std::function<void(const std::string&)>& remove) {
  QWidget* owner = list->parentWidget();
  auto* none = new parts::FilledBox(QString::fromUtf8(ids.none_row), slot(pal, 3), 8, owner);
  none->setFixedHeight(44);
  auto* none_line = new QHBoxLayout(none);
  none_line->setContentsMargins(10, 0, 10, 0);
  none_line->setSpacing(8);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(1);
  texts->addStretch(1);
  texts->addWidget(
      new parts::TextItem(i18n::t("shot-fixed-none"), ui_font(12, QFont::Medium), slot(pal, 8), none));
  texts->addWidget(new parts::TextItem(i18n::t("shot-fixed-none-hint"), ui_font(10), slot(pal, 10), none));
  texts->addStretch(1);
  none_line->addLayout(texts, 1);
  if (!default_id) {
    none_line->addWidget(badge(pal, none));
  } else {
    none_line->addWidget(set_default_button(
        QString::fromUtf8(ids.none_default), pal, [set_default] { set_default(std::nullopt); }, none));
  }
  list->addWidget(none);

  for (const FixedSizePreset& p : presets) {
    auto* row = new parts::FilledBox(with_id(ids.row, p.id), slot(pal, 3), 8, owner);
    row->setFixedHeight(40);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(10, 0, 10, 0);
    line->setSpacing(8);
    const QString text =
        QStringLiteral("%1 · %2×%3").arg(QString::fromStdString(p.name)).arg(p.width).arg(p.height);
    line->addWidget(new parts::TextItem(text, ui_font(12, QFont::Medium), slot(pal, 8), row), 1);
    const std::string id = p.id;
    if (default_id && *default_id == p.id) {
      line->addWidget(badge(pal, row));
    } else {
      line->addWidget(set_default_button(
          with_id(ids.set_default, id), pal, [set_default, id] { set_default(id); }, row));
    }
    ButtonLook del;
    del.hover_fill = slot(pal, 4);
    del.radius = 6;
    del.height = 26;
    del.square = true;
    auto* trash = new parts::Button(
        with_id(ids.remove, id), {}, parts::Icon::Trash, 14, slot(pal, 9), del, [remove, id] { remove(id); },
        row);
    trash->setAccessibleName(QString::fromStdString(p.name));
    line->addWidget(trash);
    list->addWidget(row);
  }
}

QWidget* manager_close_button(const char* id, const theme::ThemePalette& pal, std::function<void()> click,
                              QWidget* parent) {
  ButtonLook look = parts::quiet_look(pal);
  look.hover_text = slot(pal, 8);
  return new parts::Button(id, i18n::t("common-close"), std::nullopt, 0, {}, look, std::move(click), parent);
}

FixedSizeManagerOverlay::FixedSizeManagerOverlay(FixedSizeHost& host, QWidget* parent)
    : HostedScrim("shot-fixed-mgr-scrim", QColor(0, 0, 0, 0x88), host, parent) {}

void FixedSizeManagerOverlay::sync(const std::vector<FixedSizePreset>& presets,
                                   const std::optional<std::string>& default_id,
                                   const theme::ThemePalette& palette) {
  presets_ = presets;
  default_id_ = default_id;
  palette_ = palette;
  QString key = (default_id ? QString::fromStdString(*default_id) : QStringLiteral("-")) +
                QStringLiteral("|%1").arg(static_cast<double>(palette.accent.r));
  for (const auto& p : presets) {
    key += QStringLiteral("|%1=%2 %3x%4")
               .arg(QString::fromStdString(p.id), QString::fromStdString(p.name))
               .arg(p.width)
               .arg(p.height);
  }
  show_for(key);
}

void FixedSizeManagerOverlay::rebuild() {
  drop_controls();
  const theme::ThemePalette& pal = palette_;
  FixedSizeHost& host = host_;
  QVBoxLayout* column = titled_card(
      "shot-fixed-mgr", 400, i18n::t("shot-fixed-manage-title"), "fixed-mgr-close",
      [&host] { host.close_fixed_manager(); }, pal, this);
  QWidget* card = column->parentWidget();
  auto* body = new QWidget(card);
  auto* body_col = new QVBoxLayout(body);
  body_col->setContentsMargins(14, 14, 14, 14);
  body_col->setSpacing(8);
  body_col->addWidget(
      new parts::WrapText(i18n::t("shot-fixed-manage-hint"), ui_font(12), slot(pal, 9), body));
  auto* list_box = new QWidget(body);
  auto* list = new QVBoxLayout(list_box);
  list->setContentsMargins(0, 0, 0, 0);
  list->setSpacing(4);
  add_manager_rows(
      list, presets_, default_id_, pal, kOverlayRowIds,
      [&host](std::optional<std::string> id) { host.set_default_fixed_preset(std::move(id)); },
      [&host](const std::string& id) { host.remove_fixed_preset(id); });
  list->addStretch(1);
  // At most 260 tall and without scrolling: further rows are cut off.
  list_box->setFixedHeight(std::min(list_box->sizeHint().height(), 260));
  body_col->addWidget(list_box);
  column->addWidget(body);
  auto* footer = new QWidget(card);
  auto* foot = new QHBoxLayout(footer);
  foot->setContentsMargins(14, 0, 14, 14);
  foot->addStretch(1);
  foot->addWidget(manager_close_button(
      "fs-ov-done", pal, [&host] { host.close_fixed_manager(); }, footer));
  column->addWidget(footer);
  card->setMaximumHeight(420);
  card->adjustSize();
  column->activate();
  card->show();
  card_ = card;
  add_shadowed(card, {0.45, 12, 32, 12});
  place();
  update();
}

void FixedSizeManagerOverlay::place() {
  if (card_ != nullptr) card_->move((width() - card_->width()) / 2, (height() - card_->height()) / 2);
}

void FixedSizeManagerOverlay::resizeEvent(QResizeEvent*) { place(); }

}  // namespace orvel_ui::windows::shot_fixed_size
