#include "ui/windows/shot_fixed_size/fixed_size_editor.hpp"

#include <QtGui/QFont>
#include <QtGui/QFontMetrics>
#include <QtGui/QPainter>
#include <QtWidgets/QWidget>
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>

#include "ui/i18n/manager.hpp"
#include "ui/theme/palette.hpp"
#include "ui/windows/picker_base/selection_geometry.hpp"

namespace orvel_ui::windows::shot_fixed_size {
namespace {

float clamp_delay(float v) { return std::clamp(v, 0.0f, 60.0f); }

// Rounded half away from zero and kept to 1 ..= u32 max, for a side derived
// through the aspect ratio.
uint32_t side_from(float v) {
  const double r = std::round(static_cast<double>(v));
  if (!(r >= 1)) return 1;
  if (r >= static_cast<double>(std::numeric_limits<uint32_t>::max()))
    return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(r);
}

std::string_view trim(std::string_view s) {
  const auto ws = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Optional sign when `signed_ok` ("-" only then), then digits; none beyond range.
template <typename T>
std::optional<T> parse_int(std::string_view s, bool minus_ok) {
  bool neg = false;
  if (!s.empty() && (s.front() == '+' || (minus_ok && s.front() == '-'))) {
    neg = s.front() == '-';
    s.remove_prefix(1);
  }
  if (!all_digits(s)) return std::nullopt;
  int64_t v = 0;
  for (char c : s) {
    v = v * 10 + (c - '0');
    if (v > int64_t{std::numeric_limits<uint32_t>::max()} + 1) return std::nullopt;
  }
  if (neg) v = -v;
  if (v < int64_t{std::numeric_limits<T>::min()} || v > int64_t{std::numeric_limits<T>::max()})
    return std::nullopt;
  return static_cast<T>(v);
}

// Decimal notation only: optional sign, digits, optional point and digits.
std::optional<float> parse_delay(std::string_view s) {
  std::string_view body = s;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) body.remove_prefix(1);
  const size_t point = body.find('.');
  const std::string_view whole = body.substr(0, point);
  const std::string_view frac = point == std::string_view::npos ? std::string_view{} : body.substr(point + 1);
  if (whole.empty() && frac.empty()) return std::nullopt;
  if (!whole.empty() && !all_digits(whole)) return std::nullopt;
  if (!frac.empty() && !all_digits(frac)) return std::nullopt;
  std::string text(s.front() == '+' ? s.substr(1) : s);
  float v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc{} || end != text.data() + text.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

void set_width_locked(FixedSizeEditor& f, uint32_t w) {
  if (f.lock_aspect && f.aspect > 0) f.height = side_from(static_cast<float>(w) / f.aspect);
  f.width = w;
}

void set_height_locked(FixedSizeEditor& f, uint32_t h) {
  if (f.lock_aspect && f.aspect > 0) f.width = side_from(static_cast<float>(h) * f.aspect);
  f.height = h;
}

uint32_t stepped_side(uint32_t side, int32_t steps) {
  const int64_t v = int64_t{side} + steps;
  return static_cast<uint32_t>(std::clamp<int64_t>(v, 1, std::numeric_limits<uint32_t>::max()));
}

class DefaultPresetBadge : public QWidget {
 public:
  DefaultPresetBadge(const theme::ThemePalette& palette, QWidget* parent)
      : QWidget(parent),
        bg_(theme::to_qcolor(palette.slot(16))),
        fg_(theme::to_qcolor(palette.slot(9))),
        text_(i18n::t("shot-fixed-default")) {
    setObjectName(QStringLiteral("fixed-default-badge"));
    font_.setPixelSize(10);
    font_.setWeight(QFont::DemiBold);
    setFixedSize(sizeHint());
  }

  QSize sizeHint() const override {
    const QFontMetrics m(font_);
    return {m.horizontalAdvance(text_) + 12, 18};
  }
  QString text() const { return text_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(bg_);
    p.drawRoundedRect(QRectF(rect()), 4, 4);
    p.setPen(fg_);
    p.setFont(font_);
    p.drawText(rect().adjusted(6, 0, -6, 0), Qt::AlignCenter, text_);
  }

 private:
  QColor bg_, fg_;
  QString text_;
  QFont font_;
};

}  // namespace

FixedSizeEditor fixed_spec_from_preset(const FixedSizePreset& preset, int32_t default_x, int32_t default_y) {
  FixedSizeEditor f;
  f.x = preset.x.value_or(default_x);
  f.y = preset.y.value_or(default_y);
  f.use_position = preset.x.has_value() && preset.y.has_value();
  f.width = std::max<uint32_t>(preset.width, 1);
  f.height = std::max<uint32_t>(preset.height, 1);
  f.use_size = true;
  f.delay_secs = clamp_delay(preset.delay_secs.value_or(0.0f));
  f.use_delay = preset.delay_secs.has_value() && *preset.delay_secs > 0;
  f.aspect = static_cast<float>(f.width) / static_cast<float>(f.height);
  f.lock_aspect = preset.lock_aspect;
  f.preset_id = preset.id;
  return f;
}

FixedSizeEditor fixed_spec_from_selection(const BoxRect& selection) {
  FixedSizeEditor f;
  f.x = selection.x;
  f.y = selection.y;
  f.width = std::max<uint32_t>(selection.width, 1);
  f.height = std::max<uint32_t>(selection.height, 1);
  f.aspect = static_cast<float>(f.width) / static_cast<float>(f.height);
  return f;
}

void FixedSizeEditor::load_preset(const FixedSizePreset& preset, int32_t default_x, int32_t default_y) {
  commit_field();
  const std::optional<QPointF> keep = return_hover;
  *this = fixed_spec_from_preset(preset, default_x, default_y);
  return_hover = keep;
}

void FixedSizeEditor::commit_field() {
  const std::optional<FixedField> field = focus;
  focus.reset();
  if (!field) return;
  const std::string_view text = trim(edit_text);
  switch (*field) {
    case FixedField::X:
      if (auto v = parse_int<int32_t>(text, true)) x = *v;
      break;
    case FixedField::Y:
      if (auto v = parse_int<int32_t>(text, true)) y = *v;
      break;
    case FixedField::Width:
      if (auto v = parse_int<uint32_t>(text, false)) set_width_locked(*this, std::max<uint32_t>(*v, 1));
      break;
    case FixedField::Height:
      if (auto v = parse_int<uint32_t>(text, false)) set_height_locked(*this, std::max<uint32_t>(*v, 1));
      break;
    case FixedField::Delay:
      if (auto v = parse_delay(text)) delay_secs = clamp_delay(*v);
      break;
  }
}

void FixedSizeEditor::step_field(FixedField field, int32_t steps) {
  const auto sat = [steps](int32_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(int64_t{v} + steps, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
  };
  switch (field) {
    case FixedField::X:
      x = sat(x);
      break;
    case FixedField::Y:
      y = sat(y);
      break;
    case FixedField::Width:
      set_width_locked(*this, stepped_side(width, steps));
      break;
    case FixedField::Height:
      set_height_locked(*this, stepped_side(height, steps));
      break;
    case FixedField::Delay:
      delay_secs = clamp_delay(delay_secs + static_cast<float>(steps) * 0.5f);
      break;
  }
}

void FixedSizeEditor::toggle(FixedToggle which) {
  switch (which) {
    case FixedToggle::Position:
      use_position = !use_position;
      break;
    case FixedToggle::Size:
      use_size = !use_size;
      break;
    case FixedToggle::Delay:
      use_delay = !use_delay;
      break;
    case FixedToggle::LockAspect:
      lock_aspect = !lock_aspect;
      if (lock_aspect) aspect = static_cast<float>(width) / static_cast<float>(std::max<uint32_t>(height, 1));
      break;
  }
}

std::string FixedSizeEditor::field_text(FixedField field) const {
  switch (field) {
    case FixedField::X:
      return std::to_string(x);
    case FixedField::Y:
      return std::to_string(y);
    case FixedField::Width:
      return std::to_string(width);
    case FixedField::Height:
      return std::to_string(height);
    case FixedField::Delay: {
      char buf[32];
      std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(delay_secs));
      return buf;
    }
  }
  return {};
}

void FixedSizeEditor::begin_field(FixedField field) {
  commit_field();
  focus = field;
  edit_text = field_text(field);
  edit_all_selected = false;
}

FixedKeyOutcome FixedSizeEditor::handle_key(std::string_view key, bool command_held) {
  if (key == "escape" || key == "esc") {
    if (focus || presets_open) {
      focus.reset();
      presets_open = false;
      return FixedKeyOutcome::Taken;
    }
    return FixedKeyOutcome::Cancel;
  }
  if (focus && command_held && (key == "a" || key == "A")) {
    edit_all_selected = true;
    return FixedKeyOutcome::Taken;
  }
  if (!focus || command_held) return FixedKeyOutcome::NotTaken;
  const bool replace = std::exchange(edit_all_selected, false);
  if (key.size() == 1 && ((key[0] >= '0' && key[0] <= '9') || key[0] == '-' || key[0] == '.')) {
    if (replace) edit_text.clear();
    edit_text.push_back(key[0]);
    return FixedKeyOutcome::Taken;
  }
  if (key == "backspace" || key == "delete") {
    if (replace) {
      edit_text.clear();
    } else if (!edit_text.empty() && key == "backspace") {
      edit_text.pop_back();
    }
    return FixedKeyOutcome::Taken;
  }
  if (key == "up" || key == "down") {
    const FixedField field = *focus;
    commit_field();
    step_field(field, key == "up" ? 1 : -1);
    return FixedKeyOutcome::Taken;
  }
  if (key == "tab" || key == "enter" || key == "return") {
    commit_field();
    return FixedKeyOutcome::Taken;
  }
  return FixedKeyOutcome::NotTaken;
}

FixedBox fixed_box(const FixedSizeEditor& form, const BoxRect& ref, const QRect& desktop) {
  const uint64_t w = form.use_size ? std::max<uint32_t>(form.width, 1) : std::max<uint32_t>(ref.width, 1);
  const uint64_t h = form.use_size ? std::max<uint32_t>(form.height, 1) : std::max<uint32_t>(ref.height, 1);
  FixedBox out;
  out.rect = form.use_position
                 ? shot_area_picker::place_fixed_box(ref, form.x, form.y, w, h, desktop)
                 : shot_area_picker::place_fixed_box(ref, std::nullopt, std::nullopt, w, h, desktop);
  if (form.use_delay && form.delay_secs > 0) {
    out.timer_secs = static_cast<uint32_t>(std::clamp<long>(std::lround(form.delay_secs), 1, 60));
  }
  return out;
}

std::string new_fixed_preset_id(uint64_t unix_ms, const std::vector<FixedSizePreset>& existing) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "fs-%llx", static_cast<unsigned long long>(unix_ms));
  const std::string base = buf;
  const auto taken = [&existing](const std::string& id) {
    return std::any_of(existing.begin(), existing.end(),
                       [&id](const FixedSizePreset& p) { return p.id == id; });
  };
  std::string id = base;
  for (uint64_t n = 2; taken(id); ++n) id = base + "-" + std::to_string(n);
  return id;
}

std::string new_fixed_preset_id(const std::vector<FixedSizePreset>& existing) {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return new_fixed_preset_id(ms > 0 ? static_cast<uint64_t>(ms) : 0, existing);
}

FixedSizePreset begin_save_preset(FixedSizeEditor& form, std::string id, std::string name) {
  form.presets_open = false;
  // What the field shows is what the user means to save: a width typed and
  // not yet confirmed counts, as it does for Capture.
  form.commit_field();
  form.focus.reset();
  FixedSizePreset p;
  p.id = std::move(id);
  p.name = std::move(name);
  if (form.use_position) {
    p.x = form.x;
    p.y = form.y;
  }
  if (form.use_delay && form.delay_secs > 0) p.delay_secs = std::min(form.delay_secs, 60.0f);
  p.width = std::max<uint32_t>(form.width, 1);
  p.height = std::max<uint32_t>(form.height, 1);
  p.lock_aspect = form.lock_aspect;
  return p;
}

QWidget* default_preset_badge(const theme::ThemePalette& palette, QWidget* parent) {
  return new DefaultPresetBadge(palette, parent);
}

}  // namespace orvel_ui::windows::shot_fixed_size
