#include "ui/windows/shot_services.hpp"

#include <algorithm>
#include <span>

#include "app/history/library.hpp"
#include "app/screenshot/pipeline.hpp"

namespace orvel_ui::windows {

std::optional<std::filesystem::path> persist_shot_default(const orvel_app::settings::Settings& settings,
                                                          const CapturedShot& shot, std::string* error) {
  if (!shot.complete()) {
    if (error) *error = "encode failed: no picture";
    return std::nullopt;
  }
  orvel_app::screenshot::ScreenshotPipeline::Hooks hooks;
  hooks.stage = std::make_shared<orvel_app::screenshot::NoDesktopStage>();
  hooks.history = std::make_shared<orvel_app::screenshot::LibraryHistory>();
  orvel_app::screenshot::ScreenshotPipeline pipeline(std::move(hooks));
  auto saved =
      pipeline.save(std::span<const uint8_t>(shot.pixels->data(), size_t{shot.width} * shot.height * 4),
                    shot.width, shot.height, shot.mode, shot.rect, settings);
  if (!saved) {
    if (error) *error = saved.error().text();
    return std::nullopt;
  }
  if (shot.baked) {
    // The file holds the composed look, not the capture: its history entry
    // says so, as the default look's own save does.
    auto library = orvel_app::history::ScreenshotLibrary::read(
        settings.screenshot.screenshot_dir(),
        std::max<uint32_t>(settings.screenshot.history_retention_days, 1));
    for (const auto& e : library.list()) {
      if (e.path == *saved) {
        (void)library.update_entry(*saved, e.width, e.height, true);
        break;
      }
    }
  }
  return *saved;
}

}  // namespace orvel_ui::windows
