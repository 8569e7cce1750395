// The UI's side of the opening gate (app/opening/gate.hpp): what the windows
// that hold no share of the windows budget hold, the user's words for a
// refusal, and the toolkit's readers for formats the project's decoder does
// not read.
#pragma once

#include <QtCore/QString>
#include <cstdint>
#include <optional>

#include "app/opening/gate.hpp"
#include "ui/windows/shot_record/captured_shot.hpp"

namespace orvel_ui {
class AppState;
}

namespace orvel_ui::windows::open_gate {

namespace opening = orvel_app::opening;

// What the open editors, pins and overlays that hold no share hold (shots
// captured from the screen): the gate counts the rest by their shares. UI
// thread only; 0 until the windows' wiring sets the counter.
uint64_t windows_elsewhere(AppState& app);
using WindowsCounter = uint64_t (*)(AppState& app);
void set_windows_counter(WindowsCounter count);

// Why a picture did not open, as the user reads it.
QString refusal_text(const opening::Refused& refused, bool package);

// Logs the refusal and toasts it.
void tell_refusal(const opening::Refused& refused, bool package);

// Qt's readers for TIFF, AVIF and the other formats screenshots may be saved in.
const opening::OtherFormats& toolkit_formats();

// An opened image (not a package) as a shot that keeps the window's share.
std::optional<CapturedShot> shot_of(opening::Opened opened, ShotMode mode, std::optional<CaptureRect> rect,
                                    bool baked, const std::filesystem::path& source);

// An opened package's base picture as a shot (for a pin, a copy or an overlay).
std::optional<CapturedShot> package_shot_of(opening::Opened opened, std::optional<CaptureRect> rect);

}  // namespace orvel_ui::windows::open_gate
