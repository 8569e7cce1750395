#include "ui/windows/shot_dwell/dwell_menu.hpp"

#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <functional>
#include <utility>

#include "ui/i18n/manager.hpp"
#include "ui/widgets/icon.hpp"

namespace orvel_ui::windows::shot_dwell {
namespace {

using theme::to_qcolor;
using widgets::Icon;

QFont ui_font(qreal size, int weight = QFont::Normal, bool mono = false) {
  QFont f(mono ? "SF Mono" : "SF Pro Text");
  f.setPixelSize(static_cast<int>(size));
  f.setWeight(static_cast<QFont::Weight>(weight));
  return f;
}

// A small clickable chip inside a row; its press never reaches the row.
class Chip : public QWidget {
 public:
  Chip(const QString& id, QString text, bool caret, const theme::ThemePalette& pal,
       std::function<void()> click, QWidget* parent, Icon glyph = Icon::PencilSimple)
      : QWidget(parent),
        text_(std::move(text)),
        caret_(caret),
        glyph_(glyph),
        pal_(pal),
        click_(std::move(click)) {
    setObjectName(id);
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    const QFontMetricsF fm(ui_font(11, QFont::Medium));
    const qreal w = text_.isEmpty() ? 20 : 12 + fm.horizontalAdvance(text_) + (caret_ ? 12 : 0);
    setFixedSize(static_cast<int>(std::ceil(w)), 20);
    setAccessibleName(text_.isEmpty() ? id : text_);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(to_qcolor(underMouse() ? pal_.fill_control : pal_.fill_subtle));
    p.drawRoundedRect(rect(), 4, 4);
    p.setPen(to_qcolor(pal_.text_secondary));
    if (text_.isEmpty()) {
      widgets::paint_icon(p, QRectF(4, 4, 12, 12), glyph_, to_qcolor(pal_.text_secondary));
      return;
    }
    p.setFont(ui_font(11, QFont::Medium));
    p.drawText(QRectF(6, 0, width() - 6, height()), Qt::AlignVCenter | Qt::AlignLeft, text_);
    if (caret_)
      widgets::paint_icon(p, QRectF(width() - 6 - 10, 5, 10, 10), Icon::CaretDown,
                          to_qcolor(pal_.text_tertiary));
  }
  void mousePressEvent(QMouseEvent* e) override {
    e->accept();
    if (e->button() == Qt::LeftButton && click_) click_();
  }
  // The press acted; its release ends here instead of reaching the row.
  void mouseReleaseEvent(QMouseEvent* e) override { e->accept(); }

 private:
  QString text_;
  bool caret_;
  Icon glyph_;  // of a chip without text
  theme::ThemePalette pal_;
  std::function<void()> click_;
};

class Row : public QWidget {
 public:
  Row(const QString& id, Icon glyph, QString label, std::optional<char> letter,
      const theme::ThemePalette& pal, std::function<void()> click, QWidget* parent)
      : QWidget(parent),
        glyph_(glyph),
        label_(std::move(label)),
        letter_(letter),
        pal_(pal),
        click_(std::move(click)) {
    setObjectName(id);
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(32);
    setAccessibleName(label_);
  }
  // Chips sit right of the label and left of the key letter.
  void add_chip(QWidget* chip) { chips_.push_back(chip); }
  void layout_chips() {
    qreal x = width() - 8 - (letter_ ? 20 + 8 : 0);
    for (auto it = chips_.rbegin(); it != chips_.rend(); ++it) {
      x -= (*it)->width();
      (*it)->move(static_cast<int>(x), 6);
      x -= 4;
    }
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (underMouse()) {
      p.setPen(Qt::NoPen);
      p.setBrush(to_qcolor(pal_.fill_control));
      p.drawRoundedRect(rect(), 8, 8);
    }
    widgets::paint_icon(p, QRectF(8, 8, 16, 16), glyph_, to_qcolor(pal_.text_secondary));
    p.setPen(to_qcolor(pal_.text_primary));
    p.setFont(ui_font(12, QFont::Medium));
    p.drawText(QRectF(8 + 16 + 8, 0, width() - 40, height()), Qt::AlignVCenter | Qt::AlignLeft, label_);
    if (letter_) {
      const QRectF badge(width() - 8 - 20, 6, 20, 20);
      p.setPen(Qt::NoPen);
      p.setBrush(to_qcolor(pal_.fill_subtle));
      p.drawRoundedRect(badge, 4, 4);
      p.setPen(to_qcolor(pal_.text_secondary));
      p.setFont(ui_font(11, QFont::Normal, true));
      p.drawText(badge, Qt::AlignCenter, QString(QChar(*letter_)));
    }
  }
  void mousePressEvent(QMouseEvent* e) override {
    e->accept();
    if (e->button() == Qt::LeftButton) pressed_ = true;
  }
  // Only a release that ends this row's own press runs it: the release of a
  // chip's press (which acted already, maybe rebuilding the page under the
  // pointer) is not a click on the row.
  void mouseReleaseEvent(QMouseEvent* e) override {
    e->accept();
    if (e->button() != Qt::LeftButton || !std::exchange(pressed_, false)) return;
    if (rect().contains(e->position().toPoint()) && click_) click_();
  }
  void resizeEvent(QResizeEvent*) override { layout_chips(); }

 private:
  Icon glyph_;
  QString label_;
  std::optional<char> letter_;
  theme::ThemePalette pal_;
  std::function<void()> click_;
  std::vector<QWidget*> chips_;
  bool pressed_ = false;  // the left button went down on this row itself
};

QString lang_name(uint8_t lang) {
  static const char* ids[] = {"shot-lang-zh-hans", "shot-lang-en", "shot-lang-ja", "shot-lang-ko",
                              "shot-lang-zh-hant"};
  return i18n::t(ids[lang < 5 ? lang : 1]);
}

}  // namespace

DwellMenu::DwellMenu(DwellHost& host, QWidget* parent) : QWidget(parent), host_(host) {
  setObjectName("shot-dwell-menu");
  hide();
}

void DwellMenu::sync(const DwellMenuInputs& inputs, const theme::ThemePalette& palette) {
  inputs_ = inputs;
  palette_ = palette;
  const PanelRect r =
      panel_rect(inputs.anchor, inputs.page, inputs.presets.size(), inputs.viewport_w, inputs.viewport_h);
  setGeometry(QRectF(r.left, r.top, r.width, r.height).toRect());
  // Rows are rebuilt only when what they show changed, so that hover state
  // survives the picker's frequent syncs.
  QString key = QString::number(static_cast<int>(inputs.page)) + "|" + QString::number(inputs.delay_secs) +
                "|" + QString::number(inputs.scroll_horizontal) + "|" +
                QString::fromStdString(inputs.fixed_label) + "|" + QString::number(inputs.presets.size()) +
                "|" + QString::number(palette.surface_glass.r);
  for (const auto& [i, label] : inputs.presets) key += QString::fromStdString(label);
  if (key != built_key_) {
    built_key_ = key;
    rebuild();
  }
  show();
  raise();
}

void DwellMenu::rebuild() {
  // A chip's press may rebuild the page from inside its own handler: the old
  // rows go once the event is done, out of the menu at once.
  for (QWidget* w : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    w->hide();
    w->setParent(nullptr);
    w->deleteLater();
  }
  const theme::ThemePalette& pal = palette_;
  DwellHost* host = &host_;
  int y = 6;
  const int w = width() - 12;
  auto add_row = [&](const QString& id, Icon glyph, const QString& label, DwellAction action) {
    auto* row = new Row(
        id, glyph, label, key_hint_letter(action.code), pal, [host, action] { host->apply_dwell(action); },
        this);
    row->setGeometry(6, y, w, 32);
    row->show();
    y += 32;
    return row;
  };
  auto set_page = [host](MenuPage page) {
    return [host, page] {
      if (host->dwell_page() != MenuPage::Closed) host->set_dwell_page(page);
    };
  };
  auto act = [host](ActionCode c) { return [host, c] { host->apply_dwell(DwellAction{c}); }; };
  const DwellMenuInputs& in = inputs_;
  switch (in.page) {
    case MenuPage::Main: {
      Row* now = add_row("dwell-now", Icon::Stack, i18n::t("shot-dwell-overlay"), {ActionCode::CaptureNow});
      now->add_chip(new Chip("dwell-annotate", {}, false, pal, act(ActionCode::CaptureAnnotate), now));
      Row* delay =
          add_row("dwell-delay", Icon::Clock, i18n::t_arg_u32("shot-dwell-delay", "secs", in.delay_secs),
                  {ActionCode::CaptureTimed});
      delay->add_chip(new Chip("dwell-delay-secs", QString::number(in.delay_secs) + "s", true, pal,
                               set_page(MenuPage::Delay), delay));
      Row* fixed =
          add_row("dwell-fixed", Icon::CornersOut, i18n::t("shot-dwell-fixed"), {ActionCode::CaptureFixed});
      fixed->add_chip(new Chip("dwell-fixed-edit", {}, false, pal, act(ActionCode::EditFixedSize), fixed));
      fixed->add_chip(new Chip("dwell-fixed-preset", QString::fromStdString(in.fixed_label), true, pal,
                               set_page(MenuPage::FixedSizes), fixed));
      Row* scroll = add_row("dwell-scroll", Icon::ArrowDown, i18n::t("shot-dwell-scroll"),
                            {ActionCode::CaptureScrolling});
      auto* axis =
          new Chip("dwell-scroll-axis", {}, false, pal, act(ActionCode::ToggleScrollAxis), scroll,
                   in.scroll_horizontal ? Icon::ArrowsOutLineHorizontal : Icon::ArrowsOutLineVertical);
      axis->setToolTip(
          i18n::t(in.scroll_horizontal ? "shot-dwell-scroll-horizontal" : "shot-dwell-scroll-vertical"));
      scroll->add_chip(axis);
      add_row("dwell-ocr", Icon::TextT, i18n::t("shot-dwell-ocr"), {ActionCode::CaptureOcr});
      add_row("dwell-qr", Icon::Scan, i18n::t("shot-dwell-qr"), {ActionCode::CaptureQr});
      // The seventh row makes the language page reachable and gives L a row.
      Row* tr = add_row("dwell-translate", Icon::Globe, i18n::t("shot-dwell-translate"),
                        {ActionCode::TranslateNow});
      const uint8_t lang = static_cast<uint8_t>(resolve_translate_lang(std::nullopt));
      static const char* short_ids[] = {"shot-lang-zh-hans-short", "shot-lang-en-short", "shot-lang-ja-short",
                                        "shot-lang-ko-short", "shot-lang-zh-hant-short"};
      tr->add_chip(new Chip("dwell-translate-lang", i18n::t(short_ids[lang]), true, pal,
                            set_page(MenuPage::TranslateLanguages), tr));
      break;
    }
    case MenuPage::TranslateLanguages: {
      add_row("dwell-tr-back", Icon::ArrowLeft, i18n::t("shot-dwell-translate-into"),
              {ActionCode::BackToMain});
      static const char* ids[] = {"zh-Hans", "en", "ja", "ko", "zh-Hant"};
      for (uint8_t i = 0; i < 5; ++i)
        add_row(ids[i], Icon::Globe, lang_name(i), DwellAction{ActionCode::TranslateInto, i});
      break;
    }
    case MenuPage::Delay:
      add_row("dwell-delay-back", Icon::ArrowLeft, i18n::t("shot-dwell-delay-for"), {ActionCode::BackToMain});
      for (uint32_t s : {3u, 5u, 10u}) {
        add_row(QString("dwell-delay-%1").arg(s), Icon::Clock, i18n::t_arg_u32("shot-dwell-delay", "secs", s),
                DwellAction{ActionCode::SetDelay, 0, 0, s});
      }
      break;
    case MenuPage::FixedSizes:
      add_row("dwell-fixed-back", Icon::ArrowLeft, i18n::t("shot-dwell-fixed"), {ActionCode::BackToMain});
      add_row("dwell-fixed-none", Icon::CornersOut, i18n::t("shot-fixed-none"), {ActionCode::FixedNone});
      for (const auto& [i, label] : in.presets) {
        add_row(QString("dwell-fixed-%1").arg(i), Icon::CornersOut, QString::fromStdString(label),
                DwellAction{ActionCode::FixedPreset, 0, i});
      }
      add_row("dwell-fixed-manage", Icon::SlidersHorizontal, i18n::t("shot-fixed-manage"),
              {ActionCode::ManagePresets});
      break;
    case MenuPage::Closed:
      break;
  }
  for (Row* r : findChildren<Row*>(Qt::FindDirectChildrenOnly)) r->layout_chips();
  for (QWidget* c : findChildren<Chip*>()) c->show();
}

QStringList DwellMenu::element_ids() const {
  QStringList out;
  for (QWidget* w : findChildren<QWidget*>()) out << w->objectName();
  return out;
}

void DwellMenu::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  p.setPen(QPen(to_qcolor(palette_.border_muted), 1));
  p.setBrush(to_qcolor(palette_.surface_glass));
  p.drawRoundedRect(r, 12, 12);
}

void DwellMenu::mousePressEvent(QMouseEvent* e) { e->accept(); }

}  // namespace orvel_ui::windows::shot_dwell
