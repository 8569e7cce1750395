#include "ui/windows/shot_dwell/dwell_model.hpp"

#include <QtGui/QKeyEvent>
#include <algorithm>
#include <cctype>

#include "base/text.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/text/text_block.hpp"

namespace orvel_ui::windows::shot_dwell {

Clock::duration dwell_elapsed(DwellTracker& tracker, float x, float y, Clock::time_point now) {
  const float dx = x - static_cast<float>(tracker.anchor.x());
  const float dy = y - static_cast<float>(tracker.anchor.y());
  if (tracker.armed && dx * dx + dy * dy <= 36.0f) {
    return now < tracker.since ? Clock::duration::zero() : now - tracker.since;
  }
  tracker.anchor = QPointF(x, y);
  tracker.since = now;
  tracker.armed = true;
  return Clock::duration::zero();
}

uint32_t snap_dwell_ms(uint32_t ms) {
  if (ms >= 2000) return 2000;
  // Ties go to the smaller step: 250 gives 0, 251 gives 500.
  const uint32_t lower = ms / 500 * 500;
  return ms - lower <= 250 ? lower : lower + 500;
}

uint64_t DwellAction::packed() const {
  return uint64_t{static_cast<uint8_t>(code)} | uint64_t{lang} << 8 | uint64_t{preset} << 16 |
         uint64_t{secs} << 32;
}

DwellAction DwellAction::unpack(uint64_t bits) {
  return DwellAction{static_cast<ActionCode>(bits & 0xFF), static_cast<uint8_t>((bits >> 8) & 0xFF),
                     static_cast<uint16_t>((bits >> 16) & 0xFFFF), static_cast<uint32_t>(bits >> 32)};
}

bool is_sub_page_action(ActionCode code) {
  switch (code) {
    case ActionCode::OpenDelayPage:
    case ActionCode::SetDelay:
    case ActionCode::OpenFixedPage:
    case ActionCode::FixedNone:
    case ActionCode::FixedPreset:
    case ActionCode::EditFixedSize:
    case ActionCode::ManagePresets:
    case ActionCode::ToggleScrollAxis:
    case ActionCode::TranslateNow:
    case ActionCode::OpenTranslatePage:
    case ActionCode::TranslateInto:
    case ActionCode::BackToMain:
      return true;
    default:
      return false;
  }
}

Keystroke Keystroke::from_event(const QKeyEvent& event) {
  const Qt::KeyboardModifiers m = event.modifiers();
  Keystroke k;
  k.command = m.testFlag(Qt::ControlModifier);
  k.control = m.testFlag(Qt::MetaModifier);
  k.alt = m.testFlag(Qt::AltModifier);
  k.shift = m.testFlag(Qt::ShiftModifier);
  k.key = orvel_ui::key_name(event);
  return k;
}

std::optional<Keystroke> parse_keystroke(std::string_view text) {
  Keystroke k;
  std::string_view rest = text;
  while (true) {
    const size_t dash = rest.find('-');
    // A lone "-" (or one at the end) is the minus key itself.
    if (dash == std::string_view::npos || dash + 1 == rest.size() || dash == 0) break;
    const std::string word = orvel_base::text::ascii_lower(rest.substr(0, dash));
    if (word == "cmd" || word == "command") {
      k.command = true;
    } else if (word == "ctrl" || word == "control") {
      k.control = true;
    } else if (word == "alt" || word == "option") {
      k.alt = true;
    } else if (word == "shift") {
      k.shift = true;
    } else if (word == "fn") {
      k.function = true;
    } else {
      return std::nullopt;
    }
    rest.remove_prefix(dash + 1);
  }
  if (rest.empty()) return std::nullopt;
  k.key = std::string(rest);
  return k;
}

ActionCode letter_action(const Keystroke& key) {
  if (key.control || key.alt || key.command || key.function || key.key.empty()) return ActionCode::None;
  // Only single ASCII letters count; "é" or "escape" are not letters of the table.
  if (key.key.size() != 1) return ActionCode::None;
  switch (orvel_base::text::ascii_lower(key.key[0])) {
    case 'a':
      return ActionCode::CaptureAnnotate;
    case 'c':
      return ActionCode::CaptureNow;
    case 'd':
      return ActionCode::CaptureTimed;
    case 'f':
      return ActionCode::CaptureFixed;
    case 'l':
      return ActionCode::TranslateNow;
    case 'q':
      return ActionCode::CaptureQr;
    case 's':
      return ActionCode::CaptureScrolling;
    case 't':
      return ActionCode::CaptureOcr;
    default:
      return ActionCode::None;
  }
}

bool chord_matches(const Keystroke& key, std::string_view chord) {
  size_t b = 0, e = chord.size();
  while (b < e && std::isspace(static_cast<unsigned char>(chord[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(chord[e - 1]))) --e;
  const std::string_view trimmed = chord.substr(b, e - b);
  if (trimmed.empty() || orvel_base::text::ascii_lower(trimmed).starts_with("double-")) return false;
  const std::optional<Keystroke> parsed = parse_keystroke(trimmed);
  if (!parsed) return false;
  return parsed->control == key.control && parsed->alt == key.alt && parsed->shift == key.shift &&
         parsed->command == key.command && parsed->function == key.function &&
         parsed->key.size() == key.key.size() &&
         orvel_base::text::ascii_lower(parsed->key) == orvel_base::text::ascii_lower(key.key);
}

std::string short_label(std::string_view name) {
  const QString s = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
  const QList<uint> scalars = s.toUcs4();
  if (scalars.size() <= 4) return std::string(name);
  return QString::fromUcs4(reinterpret_cast<const char32_t*>(scalars.constData()), 4).toStdString() +
         "\u2026";
}

orvel_app::settings::TranslateTargetLang resolve_translate_lang(
    std::optional<orvel_app::settings::TranslateTargetLang> chosen) {
  if (chosen) return *chosen;
  const std::string tag = orvel_base::text::ascii_lower(i18n::current_locale().to_string());
  return tag.size() >= 2 && tag.starts_with("zh") ? orvel_app::settings::TranslateTargetLang::ZhHans
                                                  : orvel_app::settings::TranslateTargetLang::En;
}

std::optional<char> key_hint_letter(ActionCode code) {
  switch (code) {
    case ActionCode::CaptureNow:
      return 'C';
    case ActionCode::CaptureAnnotate:
      return 'A';
    case ActionCode::CaptureTimed:
      return 'D';
    case ActionCode::CaptureFixed:
      return 'F';
    case ActionCode::CaptureScrolling:
      return 'S';
    case ActionCode::CaptureOcr:
      return 'T';
    case ActionCode::TranslateNow:
      return 'L';
    case ActionCode::CaptureQr:
      return 'Q';
    default:
      return std::nullopt;
  }
}

float page_height(MenuPage page, size_t preset_count) {
  switch (page) {
    case MenuPage::Main:
      return 236;
    case MenuPage::TranslateLanguages:
      return 204;
    case MenuPage::Delay:
      return 140;
    case MenuPage::FixedSizes:
      return static_cast<float>(preset_count + 3) * 32.0f + 12.0f;
    case MenuPage::Closed:
      break;
  }
  return 0;
}

PanelRect panel_rect(QPointF anchor, MenuPage page, size_t preset_count, float w, float h) {
  PanelRect r;
  r.height = page_height(page, preset_count);
  const float ax = static_cast<float>(anchor.x());
  const float ay = static_cast<float>(anchor.y());
  r.left = ax + 16;
  if (ax + 16 + kPanelWidth > w - 8) r.left = ax - kPanelWidth - 12;
  r.left = std::max(r.left, 8.0f);
  r.top = ay + 16;
  if (ay + 16 + r.height > h - 8) r.top = ay - r.height - 12;
  r.top = std::max(r.top, 8.0f);
  return r;
}

uint32_t menu_delay_secs(uint32_t stored) { return std::clamp<uint32_t>(stored == 0 ? 1 : stored, 1, 60); }

}  // namespace orvel_ui::windows::shot_dwell
