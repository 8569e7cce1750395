// The picker's pause menu actions and its fixed-size form.
#include <algorithm>

#include "ui/i18n/manager.hpp"
#include "ui/windows/shot_area_picker/picker_detail.hpp"
#include "ui/windows/shot_area_picker/shot_area_picker.hpp"
#include "ui/windows/shot_fixed_size/fixed_size_panel.hpp"
#include "ui/windows/shot_fixed_size/save_dialog.hpp"

namespace orvel_ui::windows {

using namespace shot_area_picker;
using shot_dwell::ActionCode;
using shot_dwell::DwellAction;
using shot_dwell::MenuPage;
using theme::to_qcolor;

// ---- the fixed-size form --------------------------------------------------------

void ShotAreaPickerView::begin_fixed_field(shot_fixed_size::FixedField field) {
  if (fixed_editor_) fixed_editor_->begin_field(field);
  sync();
}

void ShotAreaPickerView::load_fixed_preset(const std::string& id) {
  const PickRect base = selection_rect().value_or(PickRect{0, 0, 500, 500});
  const auto& presets = host_.settings().screenshot.fixed_size_presets;
  const auto it = std::find_if(presets.begin(), presets.end(), [&id](const auto& p) { return p.id == id; });
  if (it == presets.end()) return;
  const orvel_app::settings::FixedSizePreset preset = *it;
  if (!fixed_editor_) {
    fixed_editor_ = shot_fixed_size::fixed_spec_from_preset(preset, base.x, base.y);
    if (menu_page_ != MenuPage::Closed) fixed_editor_->return_hover = menu_anchor_;
  } else {
    fixed_editor_->load_preset(preset, base.x, base.y);
  }
  const PickRect placed = shot_fixed_size::fixed_box(*fixed_editor_, base, options_.virtual_desktop).rect;
  set_box_from_capture_rect(placed.x, placed.y, placed.width, placed.height);
  set_default_fixed_preset(preset.id);
}

void ShotAreaPickerView::apply_fixed_editor() {
  const std::optional<PickRect> base = selection_rect();
  if (!base || !fixed_editor_) return;
  fixed_editor_->commit_field();
  const shot_fixed_size::FixedBox placed =
      shot_fixed_size::fixed_box(*fixed_editor_, *base, options_.virtual_desktop);
  fixed_editor_.reset();
  set_box_from_capture_rect(placed.rect.x, placed.rect.y, placed.rect.width, placed.rect.height);
  if (!placed.timer_secs) return;
  ShotPickerHost* host = &host_;
  const PickRect r = placed.rect;
  const uint32_t secs = *placed.timer_secs;
  remove_window();
  defer([host, secs, r] {
    host->close_shot_pickers();
    host->start_timed_shot_target(secs, orvel_capture::LiveSource::Area{r.x, r.y, r.width, r.height},
                                  std::nullopt);
  });
}

void ShotAreaPickerView::remove_fixed_preset(const std::string& id) {
  host_.change_settings(
      [&id](orvel_app::settings::Settings& s) { s.screenshot.remove_fixed_size_preset(id); });
  sync();
}

void ShotAreaPickerView::begin_save_fixed_preset() {
  if (!fixed_editor_) return;
  const auto& presets = host_.settings().screenshot.fixed_size_presets;
  orvel_app::settings::FixedSizePreset preset =
      shot_fixed_size::begin_save_preset(*fixed_editor_, shot_fixed_size::new_fixed_preset_id(presets),
                                         i18n::t("shot-fixed-untitled").toStdString());
  ShotPickerHost* host = &host_;
  defer([host, preset = std::move(preset)] { shot_fixed_size::open_fixed_size_save_dialog(*host, preset); });
  sync();
}

void ShotAreaPickerView::cancel_fixed_editor() {
  if (!fixed_editor_) return;
  const std::optional<QPointF> back = fixed_editor_->return_hover;
  fixed_editor_.reset();
  if (back) {
    menu_anchor_ = *back;
    menu_page_ = MenuPage::Main;
    dwell_ = shot_dwell::DwellTracker{Clock::now(), *back, true};
  }
  sync();
}

void ShotAreaPickerView::open_fixed_manager() {
  if (fixed_editor_) fixed_editor_->presets_open = false;
  close_menu();
  if (box()) selection_done_ = true;
  manager_open_ = true;
  sync();
}

void ShotAreaPickerView::close_fixed_manager() {
  manager_open_ = false;
  sync();
}

void ShotAreaPickerView::set_default_fixed_preset(std::optional<std::string> id) {
  host_.change_settings(
      [&id](orvel_app::settings::Settings& s) { s.screenshot.set_default_fixed_size_preset(id); });
  sync();
}

void ShotAreaPickerView::apply_dwell(DwellAction action) {
  const bool open = menu_page_ != MenuPage::Closed;
  auto close = [this] {
    close_menu();
    grabbed_edge_.reset();
  };
  const auto& shot = host_.settings().screenshot;
  switch (action.code) {
    case ActionCode::CaptureNow:
      close();
      after_capture_.reset();
      finish_selection();
      return;
    case ActionCode::CaptureAnnotate:
      close();
      after_capture_ = AfterCaptureAction::Annotate;
      finish_selection();
      return;
    case ActionCode::CaptureTimed: {
      close();
      const std::optional<PickRect> r = selection_rect();
      if (!r || r->width < 8 || r->height < 8) {
        sync();
        return;
      }
      save_last_area();
      const uint32_t secs =
          std::clamp<uint32_t>(shot.timed_delay_secs == 0 ? 1 : shot.timed_delay_secs, 1, 60);
      ShotPickerHost* host = &host_;
      const PickRect rect = *r;
      remove_window();
      defer([host, secs, rect] {
        host->close_shot_pickers();
        host->start_timed_shot_target(
            secs, orvel_capture::LiveSource::Area{rect.x, rect.y, rect.width, rect.height}, std::nullopt);
      });
      return;
    }
    case ActionCode::OpenDelayPage:
      if (open) menu_page_ = MenuPage::Delay;
      break;
    case ActionCode::SetDelay:
      host_.change_settings(
          [secs = action.secs](orvel_app::settings::Settings& s) { s.screenshot.timed_delay_secs = secs; });
      if (open) menu_page_ = MenuPage::Main;
      break;
    case ActionCode::CaptureFixed:
      close();
      apply_default_fixed_preset();
      return;
    case ActionCode::OpenFixedPage:
      if (open) menu_page_ = MenuPage::FixedSizes;
      break;
    case ActionCode::FixedNone:
      host_.change_settings(
          [](orvel_app::settings::Settings& s) { s.screenshot.set_default_fixed_size_preset(std::nullopt); });
      if (open) menu_page_ = MenuPage::Main;
      break;
    case ActionCode::FixedPreset: {
      if (action.preset >= shot.fixed_size_presets.size()) return;
      const orvel_app::settings::FixedSizePreset preset = shot.fixed_size_presets[action.preset];
      host_.change_settings([&preset](orvel_app::settings::Settings& s) {
        s.screenshot.set_default_fixed_size_preset(preset.id);
      });
      close();
      apply_fixed_preset(preset);
      return;
    }
    case ActionCode::EditFixedSize: {
      const std::optional<PickRect> r = selection_rect();
      if (!r) return;
      FixedSizeEditor e = shot_fixed_size::fixed_spec_from_selection(*r);
      // Cancel puts the pause menu back where the form replaced it.
      if (open) e.return_hover = menu_anchor_;
      close_menu();
      fixed_editor_ = e;
      break;
    }
    case ActionCode::ManagePresets:
      close_menu();
      manager_open_ = true;
      break;
    case ActionCode::CaptureScrolling:
      close();
      mode_ = ShotPickMode::Scrolling;
      finish_selection();
      return;
    case ActionCode::ToggleScrollAxis:
      host_.change_settings([](orvel_app::settings::Settings& s) {
        s.screenshot.scroll_horizontal = !s.screenshot.scroll_horizontal;
      });
      break;
    case ActionCode::CaptureOcr:
      close();
      mode_ = ShotPickMode::Ocr;
      finish_selection();
      return;
    case ActionCode::TranslateNow:
      host_.set_translate_lang_once(std::nullopt);
      close();
      mode_ = ShotPickMode::Translate;
      finish_selection();
      return;
    case ActionCode::OpenTranslatePage:
      if (open) menu_page_ = MenuPage::TranslateLanguages;
      break;
    case ActionCode::TranslateInto:
      host_.set_translate_lang_once(
          static_cast<orvel_app::settings::TranslateTargetLang>(std::min<uint8_t>(action.lang, 4)));
      close();
      mode_ = ShotPickMode::Translate;
      finish_selection();
      return;
    case ActionCode::BackToMain:
      if (open) menu_page_ = MenuPage::Main;
      break;
    case ActionCode::CaptureQr:
      close();
      mode_ = ShotPickMode::Qr;
      finish_selection();
      return;
    case ActionCode::CaptureOcrToClipboard:
      close();
      mode_ = ShotPickMode::OcrToClipboard;
      finish_selection();
      return;
    case ActionCode::CapturePin:
      close();
      mode_ = ShotPickMode::Capture;
      after_capture_ = AfterCaptureAction::Pin;
      finish_selection();
      return;
    case ActionCode::None:
      return;
  }
  sync();
}

}  // namespace orvel_ui::windows
