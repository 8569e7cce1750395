#include "ui/windows/shot_fixed_size/save_dialog.hpp"

#include <xcb/xcb.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QBoxLayout>
#include <algorithm>
#include <atomic>
#include <cstdio>

#include "ui/i18n/manager.hpp"
#include "ui/native/monitors.hpp"
#include "ui/native/window_options.hpp"
#include "ui/native/x11.hpp"
#include "ui/widgets/chips.hpp"
#include "ui/window_error.hpp"
#include "ui/windows/picker_base/picker_grab.hpp"
#include "ui/windows/shot_fixed_size/fixed_size_host.hpp"
#include "ui/windows/shot_fixed_size/fixed_size_parts.hpp"
#include "ui/windows/shot_fixed_size/save_name.hpp"

namespace orvel_ui::windows::shot_fixed_size {

using parts::ButtonLook;
using parts::slot;
using parts::ui_font;

namespace {

// The field's box: a rounded fill with an accent border around the input line.
class NameFieldBox : public QWidget {
 public:
  NameFieldBox(const theme::ThemePalette& pal, QWidget* parent) : QWidget(parent), pal_(pal) {
    setObjectName("fixed-save-name-field");
    setFixedHeight(36);
    setCursor(Qt::IBeamCursor);
  }
  void set_palette(const theme::ThemePalette& pal) {
    pal_ = pal;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(slot(pal_, 13), 1));
    p.setBrush(slot(pal_, 3));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
  }

 private:
  theme::ThemePalette pal_;
};

// The pickers bypass the window manager, which therefore stacks the dialog
// with the ordinary windows, under them. Sending the pickers to the back
// would let every other window show through undimmed; instead each picker
// goes right under the dialog's frame, still above every other window.
// Returns whether a picker had to move.
bool tuck_pickers_under(const QWidget* dialog, const std::vector<QWidget*>& pickers) {
  xcb_connection_t* c = native::x11::connection();
  if (c == nullptr || dialog == nullptr || !dialog->isVisible()) return false;
  const std::optional<xcb_window_t> id = native::x11::window_of(dialog);
  const std::optional<xcb_window_t> frame = id ? native::x11::frame_of(*id) : std::nullopt;
  if (!frame) return false;  // not mapped by the window manager yet
  const std::vector<xcb_window_t> order = native::x11::stacking_order();
  const auto dialog_at = std::find(order.begin(), order.end(), *frame);
  if (dialog_at == order.end()) return false;
  bool moved = false;
  for (const QWidget* w : pickers) {
    if (w == nullptr || dynamic_cast<const FixedSizeHost*>(w) == nullptr || !w->isVisible()) continue;
    const std::optional<xcb_window_t> id_of_picker = native::x11::window_of(w);
    const std::optional<xcb_window_t> picker =
        id_of_picker ? native::x11::frame_of(*id_of_picker) : std::nullopt;
    if (!picker || std::find(dialog_at, order.end(), *picker) == order.end()) continue;
    const uint32_t values[] = {*frame, XCB_STACK_MODE_BELOW};
    xcb_configure_window(c, *picker, XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE, values);
    moved = true;
  }
  if (moved) xcb_flush(c);
  return moved;
}

std::string without_line_breaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '\n' && c != '\r') out.push_back(c);
  }
  return out;
}

// Counts dialog openings, so that a late step of an earlier dialog leaves a
// newer one alone.
std::atomic<uint64_t> g_dialog_generation{0};

// How long the pickers' key monitors keep standing aside after the dialog
// closed: the input monitor reports other applications' keys from its own
// thread, and the Escape or Return that closed the dialog may arrive after
// it is gone, while no window of ours has the focus yet; it must not cancel
// the pickers as well.
constexpr int kKeysSettleMs = 400;

bool ours_alive(const QWidget* w) { return w != nullptr && !w->property("orvel_closing").toBool(); }

}  // namespace

FixedSizeSaveNameView::FixedSizeSaveNameView(ShotPickerHost& host,
                                             orvel_app::settings::FixedSizePreset preset, QWidget* parent)
    : View(parent), host_(host), preset_(std::move(preset)) {
  setObjectName("fixed-save-dialog");
  name_text_ = initial_save_name(preset_);
  const std::size_t n = utf8::count(name_text_);
  sel_ = {n, n};
  palette_ = theme::palette_for(host_.settings().general.theme);
  QPalette qp = palette();
  qp.setColor(QPalette::Window, slot(palette_, 0));
  qp.setColor(QPalette::WindowText, slot(palette_, 8));
  qp.setColor(QPalette::Text, slot(palette_, 8));
  qp.setColor(QPalette::Base, slot(palette_, 3));
  setPalette(qp);
  setFont(ui_font(13));

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 20, 20, 20);
  column->setSpacing(12);
  column->addWidget(
      new parts::WrapText(i18n::t("shot-fixed-save-hint"), ui_font(12), slot(palette_, 9), this));
  auto* box = new NameFieldBox(palette_, this);
  field_box_ = box;
  auto* inside = new QHBoxLayout(box);
  inside->setContentsMargins(12, 0, 12, 0);
  line_ = widgets::input_line(this, name_text_, true, sel_.anchor, sel_.head,
                              host_.settings().general.theme == orvel_app::settings::ThemeMode::Light
                                  ? InputColors::light()
                                  : InputColors::dark(),
                              box);
  line_->setFocusPolicy(Qt::StrongFocus);
  line_->setCursor(Qt::IBeamCursor);
  line_->setAccessibleName(i18n::t("shot-fixed-save-placeholder"));
  inside->addWidget(line_, 1);
  line_->installEventFilter(this);
  box->installEventFilter(this);
  column->addWidget(box);
  error_ = new parts::TextItem(i18n::t("shot-fixed-save-empty"), ui_font(12), slot(palette_, 20), this);
  error_->setObjectName("fixed-save-error");
  error_->hide();
  column->addWidget(error_);
  buttons_ = new QHBoxLayout;
  buttons_->setSpacing(8);
  buttons_->addStretch(1);
  buttons_->addWidget(new parts::Button(
      "fs-save-cancel", i18n::t("common-cancel"), std::nullopt, 0, {}, parts::quiet_look(palette_),
      [this] { this->cancel(); }, this));
  column->addLayout(buttons_);
  column->addStretch(1);
  installEventFilter(this);
  sync();
}

FixedSizeSaveNameView::~FixedSizeSaveNameView() {
  // A dialog opened after this one owns the pickers' state now.
  QWidget* slot_now = host_.fixed_size_save_window();
  if (slot_now != nullptr && slot_now != window() && ours_alive(slot_now)) return;
  restore_shot_picker_level(host_);
}

WindowOptions FixedSizeSaveNameView::window_options() {
  WindowOptions o;
  o.title = i18n::t("shot-fixed-save-title");
  o.title_bar = true;
  // The window manager draws the title bar above the content here.
  o.bounds = std::nullopt;
  o.min_size = QSize(380, 188);
  o.focus = true;
  o.show = true;
  o.movable = true;
  o.resizable = false;
  o.minimizable = false;
  o.kind = WindowKind::Normal;
  o.background = WindowBackground::Opaque;
  // Above the pickers, which yield to it: the stacking helper then keeps
  // them under the dialog instead of raising them over it.
  o.level = WindowLevel::Dialog;
  return o;
}

void FixedSizeSaveNameView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), slot(palette_, 0));
}

void FixedSizeSaveNameView::rebuild_save_button() {
  const bool enabled = !trim_name(name_text_).empty();
  if (save_enabled_ == enabled) return;
  save_enabled_ = enabled;
  ButtonLook look = parts::accent_look(palette_);
  if (!enabled) {
    look.fill = slot(palette_, 3);
    look.hover_fill.reset();
    look.text = slot(palette_, 10);
    look.opacity = 0.45;
  }
  auto* b =
      new parts::Button("fs-save-ok", i18n::t("shot-fixed-save"), std::nullopt, 0, {}, look,
                        enabled ? std::function<void()>([this] { save(); }) : std::function<void()>(), this);
  if (save_ != nullptr) {
    buttons_->replaceWidget(save_, b);
    save_->hide();
    save_->deleteLater();
  } else {
    buttons_->addWidget(b);
  }
  save_ = b;
}

void FixedSizeSaveNameView::sync() {
  line_->set_state(name_text_, true, sel_.anchor, sel_.head,
                   host_.settings().general.theme == orvel_app::settings::ThemeMode::Light
                       ? InputColors::light()
                       : InputColors::dark());
  error_->setVisible(name_error_);
  rebuild_save_button();
  update();
}

void FixedSizeSaveNameView::replace_name_range(std::optional<ime::Utf16Range> range, std::string_view text,
                                               bool mark) {
  const std::string insert = without_line_breaks(text);
  const ime::ReplaceResult r =
      ime::apply_replace(name_text_, range, marked_, sel_.anchor, sel_.head, insert, mark, kPresetNameMax);
  sel_ = {r.anchor, r.head};
  marked_ = r.marked;
  name_error_ = false;
  sync();
}

void FixedSizeSaveNameView::set_input_sel(std::size_t anchor, std::size_t head) {
  sel_ = {anchor, head};
  if (marked_) {
    const std::size_t len = name_text_.size();
    const std::size_t cs = utf8::chars_before(name_text_, std::min(marked_->start, len));
    const std::size_t ce = utf8::chars_before(name_text_, std::min(marked_->end, len));
    if (head < cs || head > ce) marked_.reset();
  }
}

std::optional<std::string> FixedSizeSaveNameView::ime_text_for_range(ime::Utf16Range range,
                                                                     ime::Utf16Range* actual) {
  const ime::ByteRange bytes = ime::utf16_range_to_bytes(name_text_, range);
  if (actual != nullptr) *actual = ime::bytes_to_utf16_range(name_text_, bytes);
  if (bytes.start > bytes.end || !utf8::is_boundary(name_text_, bytes.start) ||
      !utf8::is_boundary(name_text_, bytes.end)) {
    return std::nullopt;
  }
  return name_text_.substr(bytes.start, bytes.end - bytes.start);
}

ime::Utf16Selection FixedSizeSaveNameView::ime_selected_range() const {
  return ime::selection(name_text_, sel_.anchor, sel_.head);
}

std::optional<ime::Utf16Range> FixedSizeSaveNameView::ime_marked_range() const {
  if (!marked_) return std::nullopt;
  return ime::bytes_to_utf16_range(name_text_, *marked_);
}

bool FixedSizeSaveNameView::key_down(const QKeyEvent& e) {
  if (marked_) return false;  // the input method is composing
  const std::string key = key_name(e);
  const bool command = command_held(e);
  const bool control = control_held(e);
  const bool shift = e.modifiers().testFlag(Qt::ShiftModifier);
  if (key == "escape") {
    cancel();
    return true;
  }
  if (command && utf8::count(key) == 1) {
    if (key == "v" || key == "V") {
      const QString clip = QGuiApplication::clipboard()->text();
      if (!clip.isEmpty()) replace_name_range(std::nullopt, clip.toStdString(), false);
      marked_.reset();
      sync();
      return true;
    }
    if (key == "a" || key == "A") {
      sel_ = InputSel::all(name_text_);
    } else if (key == "c" || key == "C") {
      textinput::copy_selection(name_text_, sel_.anchor, sel_.head);
    } else if (key == "x" || key == "X") {
      if (textinput::copy_selection(name_text_, sel_.anchor, sel_.head))
        textinput::delete_backward(name_text_, sel_);
    } else {
      return true;  // swallowed
    }
    marked_.reset();
    sync();
    return true;
  }
  if (!ime::is_text_control_key(key, command, control)) return false;
  if (key == "enter" || key == "return") {
    save();
    return true;
  }
  if (key == "backspace" || key == "delete") {
    if (key == "backspace") {
      textinput::delete_backward(name_text_, sel_);
    } else {
      textinput::delete_forward(name_text_, sel_);
    }
    marked_.reset();
    name_error_ = false;
    sync();
    return true;
  }
  if (!command) {
    const bool left = (key == "left" && !control) || (key == "b" && control);
    const bool right = (key == "right" && !control) || (key == "f" && control);
    if (left || right) {
      widgets::input_move_caret(name_text_, sel_,
                                left ? widgets::CaretDirection::Left : widgets::CaretDirection::Right, shift);
      marked_.reset();
      sync();
    }
  }
  return true;
}

bool FixedSizeSaveNameView::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::KeyPress:
      if (key_down(*static_cast<QKeyEvent*>(event))) {
        event->accept();
        return true;
      }
      return false;
    case QEvent::MouseButtonDblClick:
      if (watched == line_ || watched == field_box_) {
        // A double click on the field selects the whole name.
        line_->setFocus(Qt::MouseFocusReason);
        sel_ = InputSel::all(name_text_);
        marked_.reset();
        sync();
        return true;
      }
      return false;
    case QEvent::MouseButtonPress:
      if (watched == field_box_) line_->setFocus(Qt::MouseFocusReason);
      return false;
    default:
      return false;
  }
}

void FixedSizeSaveNameView::mousePressEvent(QMouseEvent*) { line_->setFocus(Qt::MouseFocusReason); }

void FixedSizeSaveNameView::close_window() {
  if (closing_) return;
  closing_ = true;
  QWidget* w = window();
  w->setProperty("orvel_closing", true);
  QPointer<QWidget> target(w);
  // After the running event: the click or key that asked is still being handled.
  QTimer::singleShot(0, QCoreApplication::instance(), [target] {
    if (target) target->close();
  });
  ShotPickerHost* host = &host_;
  QTimer::singleShot(0, QCoreApplication::instance(), [host] { restore_shot_picker_level(*host); });
}

void FixedSizeSaveNameView::cancel() { close_window(); }

void FixedSizeSaveNameView::save() {
  const std::optional<orvel_app::settings::FixedSizePreset> named = named_preset(preset_, name_text_);
  if (!named) {
    name_error_ = true;
    sync();
    return;
  }
  host_.change_settings([&named](orvel_app::settings::Settings& s) {
    s.screenshot.upsert_fixed_size_preset(*named);
    s.screenshot.set_default_fixed_size_preset(named->id);
  });
  for (QWidget* w : host_.shot_area_picker_windows()) {
    auto* picker = dynamic_cast<FixedSizeHost*>(w);
    if (picker == nullptr) continue;
    FixedSizeEditor* form = picker->fixed_form();
    if (form == nullptr) continue;
    const std::optional<PickRect> sel = picker->selection_rect();
    form->load_preset(*named, sel ? sel->x : form->x, sel ? sel->y : form->y);
    picker->fixed_changed();
  }
  close_window();
}

void open_fixed_size_save_dialog(ShotPickerHost& host, const orvel_app::settings::FixedSizePreset& preset) {
  if (QWidget* open = host.fixed_size_save_window(); ours_alive(open)) {
    QWidget* old = open->window();
    old->setProperty("orvel_closing", true);
    old->close();
  }
  restore_shot_picker_level(host);

  g_dialog_generation.fetch_add(1, std::memory_order_acq_rel);
  native::PICKER_DIALOG_OPEN.store(true, std::memory_order_release);
  native::PICKER_LETTER.store(0, std::memory_order_release);
  native::PICKER_CHORD_HIT.store(0, std::memory_order_release);
  // The pickers let go of the keyboard and the pointer at once (their loop
  // keeps them released while the dialog is open), so that the window
  // manager can give the dialog the focus.
  if (!host.shot_area_picker_windows().empty()) ungrab_picker_input();
  auto* view = open_window(std::make_unique<FixedSizeSaveNameView>(host, preset),
                           FixedSizeSaveNameView::window_options());
  if (view == nullptr) {
    restore_shot_picker_level(host);
    std::fprintf(stderr, "Could not open the fixed size name dialog: %s\n", last_window_error().c_str());
    return;
  }
  QWidget* top = view->window();
  top->raise();
  top->activateWindow();
  view->field()->setFocus(Qt::OtherFocusReason);
  host.set_fixed_size_save_window(top);
  tuck_pickers_under(top, host.shot_area_picker_windows());
}

void restore_shot_picker_level(ShotPickerHost& host) {
  host.set_fixed_size_save_window(nullptr);
  const uint64_t generation = g_dialog_generation.load(std::memory_order_acquire);
  const auto resume = [generation] {
    if (g_dialog_generation.load(std::memory_order_acquire) != generation) return;
    native::PICKER_LETTER.store(0, std::memory_order_release);
    native::PICKER_CHORD_HIT.store(0, std::memory_order_release);
    native::take_picker_nudges();
    native::PICKER_DIALOG_OPEN.store(false, std::memory_order_release);
  };
  if (QCoreApplication* app = QCoreApplication::instance();
      app != nullptr && native::PICKER_DIALOG_OPEN.load()) {
    QTimer::singleShot(kKeysSettleMs, app, resume);
  } else {
    resume();
  }
  QWidget* last = nullptr;
  for (QWidget* w : host.shot_area_picker_windows()) {
    if (w == nullptr || dynamic_cast<FixedSizeHost*>(w) == nullptr || !w->isVisible()) continue;
    w->window()->raise();
    last = w;
  }
  if (last != nullptr) last->activateWindow();
}

}  // namespace orvel_ui::windows::shot_fixed_size
