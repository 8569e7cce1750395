#include "ui/windows/record_aids/speaker_notes.hpp"

#include <QtCore/QCoreApplication>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QScreen>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>

#include "ui/i18n/manager.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/text/selectable.hpp"
#include "ui/text/text_block.hpp"
#include "ui/text/textinput.hpp"
#include "ui/theme/palette.hpp"
#include "ui/widgets/icon.hpp"

namespace orvel_ui::windows::speaker_notes {

namespace {

using orvel_icons::kind::Icon;

// The record bar's slot the panel stands beside.
constexpr int kSlotWidth = 300;
constexpr int kBottomGap = 28;
constexpr int kGap = 12;

QColor col(const theme::Rgba& c) { return theme::to_qcolor(c); }

void set_text_colour(QWidget* w, const QColor& c) {
  QPalette p = w->palette();
  p.setColor(QPalette::WindowText, c);
  p.setColor(QPalette::Text, c);
  w->setPalette(p);
}

// The close button: 22 x 22, rounded, a fill while hovered.
class CloseButton : public QWidget {
 public:
  explicit CloseButton(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("notes-close"));
    setFixedSize(22, 22);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setAccessibleName(i18n::t("common-close"));
  }
  QColor hover_fill;
  std::function<void()> on_click;

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!underMouse()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 6, 6);
    p.fillPath(path, hover_fill);
  }
  void enterEvent(QEnterEvent*) override { update(); }
  void leaveEvent(QEvent*) override { update(); }
  void mousePressEvent(QMouseEvent* e) override { e->accept(); }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && on_click) {
      auto f = on_click;
      f();
    }
  }
};

// Nothing behind the body: the panel's own fill shows through.
void clear_background(QWidget* w) {
  w->setAutoFillBackground(false);
  QPalette p = w->palette();
  p.setColor(QPalette::Base, Qt::transparent);
  p.setColor(QPalette::Window, Qt::transparent);
  w->setPalette(p);
}

}  // namespace

ime::ByteRange utf16_range_to_bytes(std::string_view text, std::size_t start, std::size_t end) {
  if (text.empty()) return {0, 0};
  return ime::utf16_range_to_bytes(text, ime::Utf16Range{start, end});
}

ime::Utf16Range bytes_to_utf16_range(std::string_view text, std::size_t start, std::size_t end) {
  if (text.empty()) return {0, 0};
  return ime::bytes_to_utf16_range(text, ime::ByteRange{start, end});
}

QPoint panel_origin(QRect d) {
  const int slot_left = d.x() + (d.width() - kSlotWidth) / 2;
  const int y = d.y() + d.height() - kBottomGap - kPanelHeight;
  const int right_x = slot_left + kSlotWidth + kGap;
  const int max_x = d.x() + d.width() - kGap - kPanelWidth;
  const int x = right_x <= max_x ? right_x : slot_left - kPanelWidth - kGap;
  return {std::max(x, d.x() + kGap), std::max(y, d.y() + kGap)};
}

QPoint panel_origin_beside(QRect d, QRect bar) {
  const int min_x = d.x() + kGap;
  const int max_x = d.x() + d.width() - kGap - kPanelWidth;
  const int min_y = d.y() + kGap;
  const int max_y = d.y() + d.height() - kGap - kPanelHeight;
  auto clamp = [](int v, int lo, int hi) { return std::max(lo, std::min(v, hi)); };
  // Level with the bar's bottom edge, beside it: right when there is room, else left.
  const int beside_y = clamp(bar.y() + bar.height() - kPanelHeight, min_y, std::max(min_y, max_y));
  const int right_x = bar.x() + bar.width() + kGap;
  if (right_x <= max_x) return {right_x, beside_y};
  const int left_x = bar.x() - kGap - kPanelWidth;
  if (left_x >= min_x) return {left_x, beside_y};
  // No room on either side: above the bar, centred on it, kept on the display.
  const int above_x = clamp(bar.x() + (bar.width() - kPanelWidth) / 2, min_x, std::max(min_x, max_x));
  return {above_x, std::max(bar.y() - kGap - kPanelHeight, min_y)};
}

WindowOptions SpeakerNotesView::window_options(QScreen* screen) {
  WindowOptions o;
  o.title = i18n::t("common-speaker-notes");
  o.title_bar = false;
  o.kind = WindowKind::PopUp;
  o.focus = true;
  o.show = true;
  o.movable = false;
  o.resizable = false;
  o.minimizable = false;
  o.background = WindowBackground::Blurred;
  o.corner_radius = 14;
  o.level = WindowLevel::Bar;
  // The notes are for the presenter's eyes only.
  o.capture = CaptureVisibility::Never;
  o.min_size = QSize(kPanelWidth, kPanelHeight);
  if (screen == nullptr) screen = pointer_screen();
  o.display = screen;
  if (screen != nullptr) o.bounds = QRect(panel_origin(screen->geometry()), QSize(kPanelWidth, kPanelHeight));
  return o;
}

SpeakerNotesView::SpeakerNotesView(AppState* state, QWidget* parent) : View(parent), state_(state) {
  setObjectName(QStringLiteral("speaker-notes"));
  setFocusPolicy(Qt::ClickFocus);
  if (state_) text_ = state_->settings->recording.speaker_notes;
  selection_ = {text_.size(), text_.size()};
  last_sel_ = InputSel{utf8::count(text_), utf8::count(text_)};

  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(1, 1, 1, 1);
  root->setSpacing(0);

  header_ = new QWidget(this);
  header_->setObjectName(QStringLiteral("notes-header"));
  // At least a row's height; a note that needs a second line gets it.
  header_->setMinimumHeight(36);
  auto* hl = new QHBoxLayout(header_);
  hl->setContentsMargins(12, 0, 12, 0);
  hl->setSpacing(8);
  lock_ = new widgets::IconWidget(Icon::Lock, QColor(), 14, header_);
  hl->addWidget(lock_, 0, Qt::AlignVCenter);
  title_ = new selectable::SelectableText(i18n::t("common-speaker-notes"), header_);
  title_->setObjectName(QStringLiteral("notes-title"));
  {
    QFont f = title_->font();
    f.setPixelSize(12);
    f.setWeight(QFont::Medium);
    title_->setFont(f);
  }
  hl->addWidget(title_, 0, Qt::AlignVCenter);
  // The note reads whole beside the title: it wraps where the narrow panel
  // has no room for it on one line, rather than lose its end.
  not_exported_ = new QLabel(i18n::t("record-notes-not-exported"), header_);
  not_exported_->setObjectName(QStringLiteral("notes-not-exported"));
  not_exported_->setWordWrap(true);
  not_exported_->setAccessibleName(not_exported_->text());
  {
    QFont f = not_exported_->font();
    f.setPixelSize(11);
    not_exported_->setFont(f);
  }
  hl->addWidget(not_exported_, 1, Qt::AlignVCenter);
  auto* close = new CloseButton(header_);
  close_ = close;
  auto* cl = new QHBoxLayout(close);
  cl->setContentsMargins(0, 0, 0, 0);
  close_icon_ = new widgets::IconWidget(Icon::X, QColor(), 12, close);
  cl->addWidget(close_icon_, 0, Qt::AlignCenter);
  QPointer<SpeakerNotesView> self(this);
  close->on_click = [self] {
    if (self) self->hide_speaker_notes();
  };
  hl->addWidget(close, 0, Qt::AlignVCenter);
  root->addWidget(header_);

  body_ = new QScrollArea(this);
  body_->setObjectName(QStringLiteral("notes-body"));
  body_->setFrameShape(QFrame::NoFrame);
  body_->setWidgetResizable(true);
  body_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  clear_background(body_);
  clear_background(body_->viewport());
  page_ = new QWidget(body_);
  clear_background(page_);
  auto* pl = new QVBoxLayout(page_);
  pl->setContentsMargins(12, 12, 12, 12);
  pl->setSpacing(0);
  editor_ = new InputLine(this, page_);
  editor_->setObjectName(QStringLiteral("notes-text"));
  {
    QFont f = editor_->font();
    f.setPixelSize(13);
    editor_->setFont(f);
  }
  editor_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  editor_->installEventFilter(this);
  pl->addWidget(editor_);
  pl->addStretch(1);
  body_->setWidget(page_);
  page_->installEventFilter(this);
  root->addWidget(body_, 1);

  save_timer_.setSingleShot(true);
  save_timer_.setInterval(kSaveDelayMs);
  connect(&save_timer_, &QTimer::timeout, this, &SpeakerNotesView::flush_notes);
  tick_timer_.setInterval(400);
  connect(&tick_timer_, &QTimer::timeout, this, &SpeakerNotesView::sync);
  tick_timer_.start();
  // A quit never waits for the delayed write.
  if (QCoreApplication* app = QCoreApplication::instance()) {
    connect(app, &QCoreApplication::aboutToQuit, this, &SpeakerNotesView::flush_notes);
  }
  if (state_) follow(state_, StateChange::Settings | StateChange::Appearance);
  sync();
}

SpeakerNotesView::~SpeakerNotesView() { flush_notes(); }

// ---- offsets ----------------------------------------------------------------------

std::pair<std::size_t, std::size_t> SpeakerNotesView::selection_chars() const {
  const std::size_t a = std::min(selection_.start, text_.size());
  const std::size_t b = std::min(selection_.end, text_.size());
  return {utf8::chars_before(text_, a), utf8::chars_before(text_, b)};
}

void SpeakerNotesView::set_input_sel(std::size_t anchor, std::size_t head) {
  const std::size_t a = utf8::byte_of(text_, anchor);
  const std::size_t h = utf8::byte_of(text_, head);
  selection_ = {std::min(a, h), std::max(a, h)};
  const std::size_t n = utf8::count(text_);
  last_sel_ = InputSel{std::min(anchor, n), std::min(head, n)};
}

InputSel SpeakerNotesView::input_sel() const {
  const auto [s, e] = selection_chars();
  // The text field extends a drag from the anchor it set; the stored range
  // has no direction, so answer with the ends it gave while they still match.
  if (std::min(last_sel_.anchor, last_sel_.head) == s && std::max(last_sel_.anchor, last_sel_.head) == e) {
    return last_sel_;
  }
  return InputSel{s, e};
}

bool SpeakerNotesView::editor_focused() const { return editor_ && editor_->hasFocus(); }

// ---- editing ------------------------------------------------------------------------

ime::ByteRange SpeakerNotesView::replacement_target(std::optional<ime::Utf16Range> range) const {
  ime::ByteRange t;
  if (range) {
    t = utf16_range_to_bytes(text_, range->start, range->end);
  } else if (marked_) {
    t = *marked_;
  } else {
    t = selection_;
  }
  const std::size_t n = text_.size();
  t.start = std::min(t.start, n);
  t.end = std::max(std::min(t.end, n), t.start);
  // A stored range that the text has outgrown still lands on characters.
  t.start = utf8::floor_boundary(text_, t.start);
  t.end = std::max(utf8::floor_boundary(text_, t.end), t.start);
  return t;
}

void SpeakerNotesView::edited() {
  const std::size_t n = utf8::count(text_);
  last_sel_ =
      InputSel{utf8::chars_before(text_, selection_.start), utf8::chars_before(text_, selection_.end)};
  last_sel_.anchor = std::min(last_sel_.anchor, n);
  last_sel_.head = std::min(last_sel_.head, n);
  save_notes();
  sync();
  scroll_to_caret();
}

void SpeakerNotesView::insert_text(std::string_view insert) {
  ime::ByteRange t = marked_ ? *marked_ : selection_;
  const std::size_t n = text_.size();
  t.start = utf8::floor_boundary(text_, std::min(t.start, n));
  t.end = std::max(utf8::floor_boundary(text_, std::min(t.end, n)), t.start);
  text_.replace(t.start, t.end - t.start, insert);
  const std::size_t caret = t.start + insert.size();
  selection_ = {caret, caret};
  marked_.reset();
  edited();
}

void SpeakerNotesView::ime_replace_text(std::optional<ime::Utf16Range> range, std::string_view insert) {
  const ime::ByteRange t = replacement_target(range);
  text_.replace(t.start, t.end - t.start, insert);
  const std::size_t caret = t.start + insert.size();
  selection_ = {caret, caret};
  marked_.reset();
  edited();
}

void SpeakerNotesView::ime_replace_and_mark(std::optional<ime::Utf16Range> range, std::string_view insert) {
  ime_replace_and_mark(range, insert, std::nullopt);
}

void SpeakerNotesView::ime_replace_and_mark(std::optional<ime::Utf16Range> range, std::string_view insert,
                                            std::optional<ime::Utf16Range> selected) {
  const ime::ByteRange t = replacement_target(range);
  text_.replace(t.start, t.end - t.start, insert);
  if (insert.empty()) {
    marked_.reset();
  } else {
    marked_ = ime::ByteRange{t.start, t.start + insert.size()};
  }
  if (selected) {
    // The input method's caret inside its composition, never inside a character.
    const ime::ByteRange in = utf16_range_to_bytes(insert, selected->start, selected->end);
    selection_ = {t.start + std::min(in.start, in.end), t.start + std::max(in.start, in.end)};
  } else {
    selection_ = {t.start + insert.size(), t.start + insert.size()};
  }
  edited();
}

std::optional<std::string> SpeakerNotesView::ime_text_for_range(ime::Utf16Range range,
                                                                ime::Utf16Range* actual) {
  if (range.start > range.end) return std::nullopt;
  const ime::ByteRange b = utf16_range_to_bytes(text_, range.start, range.end);
  if (actual != nullptr) *actual = bytes_to_utf16_range(text_, b.start, b.end);
  if (b.start > b.end || !utf8::is_boundary(text_, b.start) || !utf8::is_boundary(text_, b.end))
    return std::nullopt;
  return text_.substr(b.start, b.end - b.start);
}

ime::Utf16Selection SpeakerNotesView::ime_selected_range() const {
  return ime::Utf16Selection{bytes_to_utf16_range(text_, selection_.start, selection_.end), false};
}

std::optional<ime::Utf16Range> SpeakerNotesView::ime_marked_range() const {
  if (!marked_) return std::nullopt;
  return bytes_to_utf16_range(text_, marked_->start, marked_->end);
}

// ---- saving ----------------------------------------------------------------------------

// The settings follow every edit at once; the file is written once a burst
// of typing ends (or the view does).
void SpeakerNotesView::save_notes() {
  if (!state_) return;
  state_->settings.change_unwritten(
      [this](orvel_app::settings::Settings& s) { s.recording.speaker_notes = text_; });
  save_pending_ = true;
  // The first edit of a burst starts the clock; later ones ride along.
  if (!save_timer_.isActive()) save_timer_.start();
}

void SpeakerNotesView::flush_notes() {
  save_timer_.stop();
  if (!save_pending_) return;
  save_pending_ = false;
  if (!state_) return;
  state_->settings.change([this](orvel_app::settings::Settings& s) { s.recording.speaker_notes = text_; });
}

void SpeakerNotesView::hide_speaker_notes() {
  QPointer<AppState> st = state_;
  if (st) {
    save_timer_.stop();
    save_pending_ = false;
    st->settings.change(
        [this](orvel_app::settings::Settings& s) {
          s.recording.show_speaker_notes = false;
          s.recording.speaker_notes = text_;
        },
        StateChange::Windows);
  }
  QWidget* win = window();
  if (win != this) {
    win->setProperty("orvel_removed", true);
    win->hide();
    win->deleteLater();
  } else {
    hide();
  }
  if (st) {
    QTimer::singleShot(0, st.data(), [st] {
      if (!st) return;
      if (auto& f = window_layer().close_speaker_notes) f();
    });
  }
}

// ---- keys -------------------------------------------------------------------------------

bool SpeakerNotesView::notes_key_down(std::string_view key, bool command) {
  if (key == "escape") {
    hide_speaker_notes();
    return true;
  }
  if (command && key.size() == 1) {
    const char k = static_cast<char>(key[0] | 0x20);
    if (k == 'a') {
      selection_ = {0, text_.size()};
      last_sel_ = InputSel::all(text_);
      sync();
      return true;
    }
    if (k == 'c') {
      if (auto label = selectable::selected_label(); label && !label->empty()) {
        QGuiApplication::clipboard()->setText(QString::fromStdString(*label));
      } else if (selection_.start < selection_.end) {
        QGuiApplication::clipboard()->setText(
            QString::fromStdString(text_.substr(selection_.start, selection_.end - selection_.start)));
      }
      sync();
      return true;
    }
    if (k == 'x') {
      if (selection_.start < selection_.end) {
        QGuiApplication::clipboard()->setText(
            QString::fromStdString(text_.substr(selection_.start, selection_.end - selection_.start)));
        insert_text({});
      }
      sync();
      return true;
    }
    if (k == 'v') {
      const QString clip = QGuiApplication::clipboard()->text();
      if (!clip.isEmpty()) insert_text(clip.toStdString());
      sync();
      return true;
    }
    return false;
  }
  if (key == "backspace") {
    if (selection_.start == selection_.end && !marked_) {
      std::size_t s = std::min(selection_.start, text_.size());
      if (s > 0) s = utf8::floor_boundary(text_, s - 1);
      selection_.start = s;
    }
    insert_text({});
    return true;
  }
  if (key == "enter" || key == "return") {
    insert_text("\n");
    return true;
  }
  // Caret keys and forward delete work on the same byte selection.
  if (key == "left" || key == "right" || key == "home" || key == "end" || key == "delete") {
    const auto [s, e] = selection_chars();
    InputSel sel{s, e};
    if (key == "delete") {
      textinput::delete_forward(text_, sel);
    } else {
      const CaretMotion m = key == "left"    ? CaretMotion::Left
                            : key == "right" ? CaretMotion::Right
                            : key == "home"  ? CaretMotion::Home
                                             : CaretMotion::End;
      textinput::move_caret(text_, sel, m, false);
    }
    const std::size_t a = utf8::byte_of(text_, sel.anchor), h = utf8::byte_of(text_, sel.head);
    selection_ = {std::min(a, h), std::max(a, h)};
    marked_.reset();
    if (key == "delete") {
      edited();
    } else {
      last_sel_ = sel;
      sync();
      scroll_to_caret();
    }
    return true;
  }
  return false;
}

bool SpeakerNotesView::input_key(std::string_view key, bool, bool command) {
  return notes_key_down(key, command);
}

void SpeakerNotesView::keyPressEvent(QKeyEvent* event) {
  if (notes_key_down(key_name(*event), command_held(*event))) {
    event->accept();
    return;
  }
  View::keyPressEvent(event);
}

void SpeakerNotesView::focus_editor() {
  if (editor_) editor_->setFocus(Qt::MouseFocusReason);
  if (text_.empty()) selection_ = {0, 0};
  sync();
}

void SpeakerNotesView::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) focus_editor();
  event->accept();
}

bool SpeakerNotesView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == editor_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
    sync();
  } else if (watched == page_ && event->type() == QEvent::MouseButtonPress) {
    // A press below the text still starts editing.
    auto* me = static_cast<QMouseEvent*>(event);
    if (me->button() == Qt::LeftButton) {
      focus_editor();
      return true;
    }
  }
  return View::eventFilter(watched, event);
}

void SpeakerNotesView::hideEvent(QHideEvent* event) {
  flush_notes();
  View::hideEvent(event);
}

// ---- drawing ------------------------------------------------------------------------------

void SpeakerNotesView::sync() {
  const AppState* s = state_.data();
  const theme::ThemePalette pal =
      theme::palette_for(s ? s->settings->general.theme : orvel_app::settings::ThemeMode::Dark);
  lock_->set_colour(col(pal.accent));
  set_text_colour(title_, col(pal.text_primary));
  set_text_colour(not_exported_, col(pal.text_tertiary));
  close_icon_->set_colour(col(pal.text_secondary));
  static_cast<CloseButton*>(close_)->hover_fill = col(pal.fill_subtle);

  const bool focused = editor_focused();
  const bool empty = text_.empty();
  set_text_colour(editor_, empty && !focused ? col(pal.text_tertiary) : col(pal.text_primary));
  const auto [a, b] = selection_chars();
  const InputColors colours =
      s && theme::choose_palette(s->settings->general.theme, theme::system_appearance()) ==
                  theme::ThemePalette::light()
          ? InputColors::light()
          : InputColors::dark();
  if (empty) {
    editor_->set_state(i18n::t("record-notes-hint"), false, 0, 0, colours);
  } else {
    editor_->set_state(text_, focused, a, b, colours);
  }
  update();
}

void SpeakerNotesView::scroll_to_caret() {
  if (!editor_ || !body_) return;
  if (auto caret = editor_->caret_rect()) {
    const QPoint p = editor_->mapTo(page_, caret->center().toPoint());
    body_->ensureVisible(p.x(), p.y(), 0, int(caret->height()));
  }
}

std::optional<QRect> SpeakerNotesView::element_rect(QStringView id) const {
  if (id == u"speaker-notes") return rect();
  return View::element_rect(id);
}

void SpeakerNotesView::paintEvent(QPaintEvent*) {
  const theme::ThemePalette pal =
      theme::palette_for(state_ ? state_->settings->general.theme : orvel_app::settings::ThemeMode::Dark);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath path;
  path.addRoundedRect(r, 14, 14);
  p.fillPath(path, col(pal.surface_glass));
  // The header's bottom border.
  p.fillRect(QRectF(1, header_->geometry().bottom() + 1, width() - 2, 1), col(pal.border));
  p.setPen(QPen(col(pal.border_muted), 1));
  p.drawPath(path);
}

}  // namespace orvel_ui::windows::speaker_notes
