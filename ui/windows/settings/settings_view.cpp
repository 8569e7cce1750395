#include "ui/windows/settings/settings_view.hpp"

#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <tuple>
#include <vector>

#include "ui/i18n/manager.hpp"
#include "ui/native/window_options.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/shell/keymap.hpp"
#include "ui/text/selectable.hpp"
#include "ui/text/text_block.hpp"
#include "ui/theme/scroll_bar.hpp"
#include "ui/widgets/chips.hpp"
#include "ui/widgets/icon.hpp"
#include "ui/windows/settings/pages.hpp"
#include "ui/windows/settings/persist.hpp"
#include "ui/windows/settings/settings_widgets.hpp"
#include "ui/windows/window_ports.hpp"

namespace orvel_ui::windows::settings_window {

namespace s = orvel_app::settings;
using i18n::t;

QString chord_label(std::string_view chord) { return widgets::shortcut_glyphs(chord); }

SettingsView* settings_view_of(QWidget* window) { return view_in<SettingsView>(window); }

// ---- the sidebar's tabs --------------------------------------------------------------

namespace {

// Every page has a tab, in the order of the pages; each shows the icon and
// title of its page's header.
struct TabEntry {
  SettingsPage page;
  Icon icon;
  const char* label_id;
};
constexpr TabEntry kTabs[] = {
    {SettingsPage::General, Icon::Gear, "settings-general"},
    {SettingsPage::Recording, Icon::Scan, "settings-recording"},
    {SettingsPage::Screenshot, Icon::Camera, "shot-settings"},
    {SettingsPage::Editing, Icon::PencilSimple, "settings-group-editing"},
    {SettingsPage::Export, Icon::UploadSimple, "settings-quick-export"},
    {SettingsPage::Shortcuts, Icon::Keyboard, "common-shortcuts"},
    {SettingsPage::Transcription, Icon::ClosedCaptioning, "settings-transcription"},
    {SettingsPage::Ai, Icon::ChatCircle, "settings-ai-chat"},
    {SettingsPage::Advanced, Icon::SlidersHorizontal, "settings-advanced"},
};
static_assert(std::size(kTabs) == kPageCount);

}  // namespace

class TabButton : public Pressable, public Themed {
 public:
  TabButton(SettingsPage page, Icon icon, QWidget* parent) : Pressable(parent), page_(page) {
    setObjectName(QString::fromUtf8(tab_element_id(page).data()));
    setFixedHeight(34);
    auto* l = new QHBoxLayout(this);
    l->setContentsMargins(12, 8, 12, 8);
    l->setSpacing(8);
    icon_ = widgets::icon(icon, text_secondary(palette_), 16, this);
    l->addWidget(icon_);
    label_ = new QLabel(this);
    l->addWidget(label_, 1);
  }
  void set_state(const QString& text, bool selected) {
    selected_ = selected;
    label_->setText(text);
    setAccessibleName(text);
    QFont f = label_->font();
    f.setPixelSize(13);
    f.setWeight(selected ? QFont::Medium : QFont::Normal);
    label_->setFont(f);
    restyle();
  }
  bool selected() const { return selected_; }
  void apply_palette(const Palette& p) override {
    palette_ = p;
    restyle();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor fill = selected_   ? chip_selected_bg(palette_)
                        : hovered() ? track_bg(palette_)
                                    : QColor(Qt::transparent);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(rect(), 10, 10);
  }

 private:
  void restyle() {
    const QColor c = selected_ ? text_primary(palette_) : text_secondary(palette_);
    icon_->set_colour(c);
    QPalette pal = label_->palette();
    pal.setColor(QPalette::WindowText, c);
    label_->setPalette(pal);
    update();
  }
  SettingsPage page_;
  widgets::IconWidget* icon_;
  QLabel* label_;
  bool selected_ = false;
  Palette palette_ = Palette::dark();
};

// ---- the conflict dialog -------------------------------------------------------------

class ConflictDialog : public QWidget, public Themed {
 public:
  static constexpr int kCardWidth = 400;
  static constexpr int kCardPadding = 20;
  static constexpr int kButtonGap = 10;

  explicit ConflictDialog(SettingsView* view) : QWidget(view), view_(view) {
    setObjectName("shortcut-conflict-scrim");
    auto* outer = new QVBoxLayout(this);
    outer->setAlignment(Qt::AlignCenter);
    card_ = new CardBox(this);
    card_->setObjectName("shortcut-conflict-card");
    card_->setFixedWidth(kCardWidth);
    auto* col = new QVBoxLayout(card_);
    col->setContentsMargins(kCardPadding, kCardPadding, kCardPadding, kCardPadding);
    col->setSpacing(14);
    title_ = new TextLabel({}, 16, 600, TextLabel::Role::Primary, card_);
    title_->setWordWrap(true);
    body_ = new TextLabel({}, 13, 400, TextLabel::Role::Secondary, card_);
    body_->setObjectName("shortcut-conflict-body");
    body_->setWordWrap(true);
    col->addWidget(title_);
    col->addWidget(body_);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(kButtonGap);
    keep_ = new Button("shortcut-keep-owner", Button::Style::KeepOwner, card_);
    use_ = new Button("shortcut-use-here", Button::Style::UseHere, card_);
    buttons->addWidget(keep_, 1);
    buttons->addWidget(use_, 1);
    col->addLayout(buttons);
    outer->addWidget(card_);
    connect(keep_, &Pressable::clicked, this, [this] { view_->cancel_capture(); });
    connect(use_, &Pressable::clicked, this, [this] { view_->use_conflict_chord_here(); });
  }
  void show_for(const ShortcutConflict& c) {
    const QString owner = t(shortcut_label_id(c.owner));
    const QString action = t(shortcut_label_id(c.action));
    title_->setText(t("settings-shortcut-taken-title"));
    body_->setText(QString::fromStdString(
        i18n::lookup("settings-shortcut-taken-body", {{"key", chord_label(c.chord).toStdString()},
                                                      {"owner", owner.toStdString()},
                                                      {"action", action.toStdString()}})));
    keep_->set_label(i18n::t_arg_shared("settings-shortcut-keep-owner", "owner", owner));
    use_->set_label(i18n::t_arg_shared("settings-shortcut-use-here", "action", action));
    fit_card();
    setGeometry(parentWidget()->rect());
    show();
    raise();
  }
  void apply_palette(const Palette& p) override {
    card_->palette_ = p;
    update();
  }
  // The card is 400 px wide, wider where a button's label needs it (the two
  // buttons share the row equally), and as tall as its wrapped body.
  void fit_card() {
    const int half = std::max(keep_->sizeHint().width(), use_->sizeHint().width());
    int width = std::max(kCardWidth, 2 * half + kButtonGap + 2 * kCardPadding);
    if (QWidget* window = parentWidget()) width = std::min(width, std::max(kCardWidth, window->width() - 48));
    card_->setFixedWidth(width);
    const int inner = width - 2 * kCardPadding;
    title_->setFixedHeight(title_->heightForWidth(inner));
    body_->setFixedHeight(body_->heightForWidth(inner));
    card_->layout()->activate();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), QColor(0, 0, 0, 102));
  }
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    if (isVisible()) fit_card();
  }
  void mousePressEvent(QMouseEvent* event) override {
    // A press on the backdrop (the card takes its own) cancels the capture.
    event->accept();
    if (event->button() == Qt::LeftButton) view_->cancel_capture();
  }

 private:
  class CardBox : public QWidget {
   public:
    using QWidget::QWidget;
    Palette palette_ = Palette::dark();

   protected:
    void paintEvent(QPaintEvent*) override {
      QPainter p(this);
      p.setRenderHint(QPainter::Antialiasing);
      p.setPen(QPen(border_strong(palette_), 1));
      p.setBrush(card_bg(palette_));
      p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    }
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
  };

  SettingsView* view_;
  CardBox* card_;
  TextLabel* title_;
  TextLabel* body_;
  Button* keep_;
  Button* use_;
};

// ---- construction ---------------------------------------------------------------------

SettingsView::SettingsView(AppState* app, QWidget* parent) : View(parent), app_(app) {
  setObjectName("settings-view");
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_InputMethodEnabled, true);
  typing_save_.setSingleShot(true);
  typing_save_.setInterval(kTypingSaveDelayMs);
  connect(&typing_save_, &QTimer::timeout, this, [this] {
    if (app_) note_write(app_->settings.write());
    sync();
  });

  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 52, 0, 0);
  root->setSpacing(0);
  notice_ = new TextLabel({}, 12, 500, TextLabel::Role::Primary, this);
  notice_->setObjectName("settings-save-failed");
  notice_->setWordWrap(true);
  notice_->setContentsMargins(28, 0, 28, 10);
  notice_->hide();
  root->addWidget(notice_);
  auto* row = new QHBoxLayout;
  row->setContentsMargins(28, 0, 28, 28);
  row->setSpacing(18);
  row_ = row;
  sidebar_ = new QWidget(this);
  sidebar_->setObjectName("settings-tabs");
  sidebar_->setFixedWidth(180);
  auto* tabs = new QVBoxLayout(sidebar_);
  tabs->setContentsMargins(0, 0, 0, 0);
  tabs->setSpacing(2);
  for (const TabEntry& e : kTabs) {
    auto* tab = new TabButton(e.page, e.icon, sidebar_);
    const SettingsPage page = e.page;
    connect(tab, &Pressable::clicked, this, [this, page] { switch_page(page); });
    tabs->addWidget(tab);
    tabs_[static_cast<size_t>(e.page)] = tab;
  }
  tabs->addStretch(1);
  auto* tab_scroll = new QScrollArea(this);
  tab_scroll->setObjectName("settings-tabs-scroll");
  tab_scroll->setFrameShape(QFrame::NoFrame);
  tab_scroll->setWidgetResizable(true);
  tab_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  tab_scroll->setFixedWidth(180);
  // Tab goes from control to control, not to the scrolling frames.
  tab_scroll->setFocusPolicy(Qt::ClickFocus);
  tab_scroll->setWidget(sidebar_);
  tab_scroll->viewport()->setAutoFillBackground(false);
  sidebar_->setAutoFillBackground(false);
  tabs_scroll_ = tab_scroll;
  row->addWidget(tab_scroll);
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName("settings-body");
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  // A window narrower than the pages (a 2x desktop on a small monitor
  // leaves less than the window's least width) scrolls them sideways too,
  // rather than cut their right-hand controls off.
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scroll->setFocusPolicy(Qt::ClickFocus);
  body_inner_ = new QWidget;
  body_inner_->setObjectName("settings-body-column");
  auto* col = new QVBoxLayout(body_inner_);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  scroll->setWidget(body_inner_);
  scroll->viewport()->setAutoFillBackground(false);
  body_inner_->setAutoFillBackground(false);
  body_ = scroll;
  row->addWidget(scroll, 1);
  root->addLayout(row, 1);
  dialog_ = new ConflictDialog(this);
  dialog_->hide();

  if (app_) {
    // The pages show the settings, the shortcut being recorded and the chords
    // held elsewhere, the input access a hotkey needs, the free space of the
    // recordings folder (which the library fills) and the texts.
    follow(app_, StateChange::Settings | StateChange::Shortcuts | StateChange::Permissions |
                     StateChange::Library | StateChange::Appearance);
    app_->refresh_permissions();
    if (const auto& keep = window_flows().keep_shot_hotkeys_alive) keep(*app_);
  }
  sync();
}

SettingsView::~SettingsView() {
  // The window closes: what is still being typed is written, and the key
  // bindings a capture took away come back.
  if (app_) {
    commit_field();
    const bool waiting = typing_save_.isActive();
    typing_save_.stop();
    if (waiting) note_write(app_->settings.write());
    if ((capturing_ || conflict_) && state::app_state_if_any()) apply_keymap();
  }
  typing_save_.stop();
}

Page* SettingsView::page_widget(SettingsPage page) {
  Page*& p = pages_[static_cast<size_t>(page)];
  if (!p) {
    p = build_page(page, this, body_inner_);
    static_cast<QVBoxLayout*>(body_inner_->layout())->addWidget(p);
    apply_palette_tree(p, palette_);
  }
  return p;
}

// ---- sync -------------------------------------------------------------------------------

void SettingsView::sync() {
  if (syncing_) return;
  syncing_ = true;
  take_recorded_chord();
  if (!app_) {
    syncing_ = false;
    return;
  }
  const s::Settings& settings = *app_->settings;
  const theme::ThemePalette p = theme::palette_for(settings.general.theme);
  if (!palette_applied_ || !(p == palette_)) {
    palette_ = p;
    palette_applied_ = true;
    apply_palette_tree(this, palette_);
    theme::style_scroll_bar(static_cast<QScrollArea*>(body_)->verticalScrollBar(), palette_);
    theme::style_scroll_bar(static_cast<QScrollArea*>(tabs_scroll_)->verticalScrollBar(), palette_);
    QPalette notice = notice_->palette();
    notice.setColor(QPalette::WindowText, danger(palette_));
    notice_->setPalette(notice);
    update();
  }
  window()->setWindowTitle(t("common-settings"));
  for (const TabEntry& e : kTabs)
    tabs_[static_cast<size_t>(e.page)]->set_state(t(e.label_id), page_ == e.page);
  for (size_t i = 0; i < kPageCount; ++i) {
    const bool current = static_cast<SettingsPage>(i) == page_;
    if (current) page_widget(page_);
    if (pages_[i]) {
      if (current) pages_[i]->sync(settings);
      pages_[i]->setVisible(current);
    }
  }
  // Pages built or switched now are laid out before the next paint.
  for (QWidget* w : body_inner_->findChildren<QWidget*>())
    if (w->layout()) w->layout()->activate();
  body_inner_->layout()->activate();
  const auto& status = save_status();
  notice_->setVisible(status.error.has_value());
  if (status.error) notice_->setText(i18n::t_arg("settings-save-failed", "error", *status.error));
  if (conflict_) {
    dialog_->show_for(*conflict_);
  } else {
    dialog_->hide();
  }
  syncing_ = false;
}

void SettingsView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), window_bg(palette_));
}

void SettingsView::resizeEvent(QResizeEvent* event) {
  View::resizeEvent(event);
  // Below the width the window is laid out for, the margins and the gap
  // beside the tabs give their room to the page first.
  const bool narrow = width() < kLeastWidth;
  row_->setContentsMargins(narrow ? 10 : 28, 0, narrow ? 10 : 28, narrow ? 10 : 28);
  row_->setSpacing(narrow ? 8 : 18);
  if (dialog_->isVisible()) dialog_->setGeometry(rect());
}

void SettingsView::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) sync();
  View::changeEvent(event);
}

// Tab walks the shown controls and text fields in reading order: the
// sidebar, then the page from top to bottom and left to right (rows a page
// fills in later, the shortcut chips say, among the others), or the conflict
// card's buttons alone while it is up. Tab into a field begins editing it;
// Tab out of one ends the edit, written as when the field is left by a
// click. While a chord is being recorded the view keeps the keyboard, whose
// keys it takes itself.
bool SettingsView::focusNextPrevChild(bool next) {
  if (capturing_ && !conflict_) return true;
  const QWidget* within = dialog_->isVisible() ? static_cast<QWidget*>(dialog_) : this;
  struct Stop {
    QWidget* control;
    bool in_body;
    QPoint at;
  };
  std::vector<Stop> stops;
  const auto add = [&](QWidget* w) {
    if (!w->isVisible() || !w->isEnabled()) return;
    stops.push_back({w, !sidebar_->isAncestorOf(w), w->mapTo(this, QPoint(0, 0))});
  };
  for (Pressable* p : within->findChildren<Pressable*>())
    if (p->focusPolicy() & Qt::TabFocus) add(p);
  for (FieldBox* f : within->findChildren<FieldBox*>()) add(f);
  if (stops.empty()) return true;
  std::stable_sort(stops.begin(), stops.end(), [](const Stop& a, const Stop& b) {
    return std::tuple(a.in_body, a.at.y(), a.at.x()) < std::tuple(b.in_body, b.at.y(), b.at.x());
  });
  // Where the ring is now: a control, a field's box, or the field being
  // edited (its line holds the keyboard).
  QWidget* here_widget = QApplication::focusWidget();
  if (edited_group() != Group::None) {
    if (FieldBox* box = edited_box()) here_widget = box;
    commit_field();
    keyboard_edit_ = false;
    end_every_edit();
    flush_typing();
    sync();
  } else if (here_widget && qobject_cast<FieldBox*>(here_widget->parentWidget())) {
    here_widget = here_widget->parentWidget();
  }
  const auto here =
      std::find_if(stops.begin(), stops.end(), [&](const Stop& s) { return s.control == here_widget; });
  const auto count = static_cast<std::ptrdiff_t>(stops.size());
  std::ptrdiff_t to = 0;
  if (here == stops.end()) {
    to = next ? 0 : count - 1;
  } else {
    to = ((here - stops.begin()) + (next ? 1 : count - 1)) % count;
  }
  QWidget* target = stops[static_cast<size_t>(to)].control;
  if (auto* field = qobject_cast<FieldBox*>(target)) {
    emit field->entered();
  } else {
    target->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
  }
  return true;
}

void SettingsView::mousePressEvent(QMouseEvent* event) {
  setFocus(Qt::MouseFocusReason);
  View::mousePressEvent(event);
}

// ---- pages --------------------------------------------------------------------------

void SettingsView::open_on_page(SettingsPage page) {
  page_ = page;
  if (page == SettingsPage::Screenshot) shortcut_group_ = 1;
  sync();
}

void SettingsView::switch_page(SettingsPage page) {
  if (capturing_ || conflict_) {
    capturing_.reset();
    pending_double_tap_.reset();
    conflict_.reset();
    apply_keymap();
  }
  commit_field();
  flush_typing();
  reveal_ai_key_ = reveal_advanced_ = reveal_transcription_ = false;
  corner_menu_open_ = false;
  transcription_editing_ = false;
  marked_.reset();
  ai_editing_.reset();
  advanced_editing_.reset();
  page_ = page;
  // The keyboard leaves the page's fields; a tab that the keyboard pressed
  // keeps it, so that Tab goes on from there.
  QWidget* focused = QApplication::focusWidget();
  if (!qobject_cast<Pressable*>(focused) || !isAncestorOf(focused)) setFocus();
  sync();
}

void SettingsView::set_corner_menu_open(bool open) {
  corner_menu_open_ = open;
  sync();
}

void SettingsView::set_shortcut_group(uint8_t group) {
  shortcut_group_ = std::min<uint8_t>(group, 2);
  sync();
}

// ---- changes ---------------------------------------------------------------------------

void SettingsView::change(const std::function<void(s::Settings&)>& edit) {
  if (!app_) return;
  // This save also carries any typing that was waiting.
  typing_save_.stop();
  if (note_write(app_->settings.change(edit))) sync();
}

void SettingsView::flush_typing() {
  if (!typing_save_.isActive()) return;
  typing_save_.stop();
  if (app_) note_write(app_->settings.write());
  sync();
}

void SettingsView::schedule_typing_save() { typing_save_.start(); }

}  // namespace orvel_ui::windows::settings_window
