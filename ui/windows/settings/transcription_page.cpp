// The Transcription page: the speech-to-text service (the cloud one with its
// API key, or the recogniser on this computer), the language and the model
// size, with whether the model file and the recogniser program are there.
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QVBoxLayout>
#include <cstdlib>
#include <memory>

#include "ui/background.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/windows/settings/page_kit.hpp"
#include "ui/windows/settings/page_rules.hpp"

namespace orvel_ui::windows::settings_window {

namespace s = orvel_app::settings;
using i18n::t;

namespace {

// The recogniser's status text; looks the program up off the UI thread each
// time the page comes into view (no child process, nothing per repaint).
class ProgramStatus : public TextLabel {
 public:
  explicit ProgramStatus(QWidget* parent = nullptr) : TextLabel({}, 12, 400, Role::Secondary, parent) {
    setObjectName("tr-cli-status");
  }
  std::function<void()> on_found;
  void look_up(std::optional<std::string> whisper_bin) {
    const char* path = std::getenv("PATH");
    std::string path_env = path ? path : "";
    run_in_background(
        this, [whisper_bin, path_env] { return find_whisper_program(whisper_bin, path_env); },
        [this, whisper_bin](std::optional<std::string> found) {
          found_ = std::move(found);
          looked_for_ = whisper_bin;
          looked_up_ = true;
          if (on_found) on_found();
        });
  }
  bool looked_up() const { return looked_up_; }
  const std::optional<std::string>& found() const { return found_; }
  const std::optional<std::string>& looked_for() const { return looked_for_; }

 protected:
  void showEvent(QShowEvent* event) override {
    TextLabel::showEvent(event);
    if (auto* app = state::app_state_if_any()) look_up(app->settings->transcription.whisper_bin);
  }

 private:
  std::optional<std::string> found_;
  std::optional<std::string> looked_for_;
  bool looked_up_ = false;
};

}  // namespace

void build_transcription(Page* page, SettingsView* view) {
  header(page, Icon::ClosedCaptioning, "settings-transcription", "settings-transcribe-hint");
  Card* c1 = card(page);
  auto* provider = choices(
      page, "tr-provider", {"ElevenLabs", "Whisper"}, 220,
      [view](int i) {
        view->change([i](s::Settings& st) {
          st.transcription.provider =
              i == 0 ? s::TranscriptionProvider::Elevenlabs : s::TranscriptionProvider::Whisper;
        });
      },
      [](const s::Settings& st, int i) { return static_cast<int>(st.transcription.provider) == i; },
      {true, true});
  row(page, c1, Icon::ClosedCaptioning, "settings-transcribe-provider", "settings-transcribe-provider-hint",
      provider);

  auto* key = field_box(view, "tr-api-key", SettingsView::Group::Transcription, 0);
  auto* eye = new EyeButton("tr-api-key-eye");
  QObject::connect(eye, &Pressable::clicked, eye, [view] { view->toggle_transcription_reveal(); });
  row(page, c1, Icon::Keyboard, "settings-transcribe-key", "settings-transcribe-key-hint",
      secret_control(key, eye));
  credential_notice(page, c1, view, s::Credential::ElevenlabsKey, "tr-api-key-keep");
  page->on_sync([=](const s::Settings& st) {
    const bool ed = view->transcription_editing();
    const auto sel = view->selection();
    // Masked unless revealed; never the key in an accessible name.
    key->set_state(QString::fromStdString(secret_display(
                       ed ? view->edit_buffer() : trim_unicode(st.transcription.elevenlabs_api_key), ed,
                       view->reveal_transcription_key())),
                   t("settings-transcribe-key-empty"), ed, sel.anchor, sel.head, true);
    eye->set_revealed(view->reveal_transcription_key());
  });

  auto* lang = choices(
      page, "tr-lang", {"settings-transcribe-lang-auto", "中文", "English"}, 220,
      [view](int i) {
        view->change([i](s::Settings& st) {
          st.transcription.language = i == 1   ? std::optional<std::string>("zh")
                                      : i == 2 ? std::optional<std::string>("en")
                                               : std::nullopt;
        });
      },
      [](const s::Settings& st, int i) {
        const auto& l = st.transcription.language;
        return i == 0 ? !l.has_value() : i == 1 ? l == "zh" : l == "en";
      },
      {false, true, true});
  row(page, c1, Icon::ChatCircle, "settings-transcribe-language", "settings-transcribe-language-hint", lang);

  Card* c2 = card(page);
  auto* model = choices(
      page, "tr-model", {"Tiny", "Base", "Small"}, 220,
      [view](int i) {
        view->change([i](s::Settings& st) {
          st.transcription.whisper_model = i == 0   ? s::WhisperModel::Tiny
                                           : i == 2 ? s::WhisperModel::Small
                                                    : s::WhisperModel::Base;
        });
      },
      [](const s::Settings& st, int i) { return static_cast<int>(st.transcription.whisper_model) == i; },
      {true, true, true});
  Row* model_row = row(page, c2, Icon::DownloadSimple, "settings-transcribe-whisper-model",
                       "settings-transcribe-model-missing", model);
  model_row->setObjectName("tr-model-row");
  page->on_sync([model_row](const s::Settings& st) {
    const bool present = whisper_model_present(s::config_dir(), st.transcription.whisper_model);
    model_row->set_texts(
        t("settings-transcribe-whisper-model"),
        t(present ? "settings-transcribe-model-ready" : "settings-transcribe-model-missing"));
    model_row->setProperty("model-present", present);
  });

  auto* status = new ProgramStatus;
  Row* cli_row =
      row(page, c2, Icon::Gear, "settings-transcribe-whisper-cli", "settings-transcribe-cli-missing", status);
  cli_row->setObjectName("tr-cli-row");
  auto show_status = [status, cli_row] {
    const auto& found = status->found();
    cli_row->set_texts(t("settings-transcribe-whisper-cli"),
                       found ? QString::fromUtf8(found->c_str()) : t("settings-transcribe-cli-missing"));
    status->setText(t(found ? "settings-transcribe-cli-ok" : "settings-transcribe-cli-path-hint"));
  };
  status->on_found = show_status;
  page->on_sync([status, show_status](const s::Settings& st) {
    show_status();
    // A program path written into settings.json meanwhile is looked up again.
    if (status->looked_up() && status->looked_for() != st.transcription.whisper_bin && status->isVisible())
      status->look_up(st.transcription.whisper_bin);
  });
}

}  // namespace orvel_ui::windows::settings_window
