// The default look of new captures: with a default background preset, every
// new screenshot gets that look (transform, watermark, background and 3D,
// canvas corners) before it is copied, saved, pinned or shown, and when it is
// kept on disk the composed picture is written as a PNG and recorded in the
// history.
//
// Which file may be written is the caller's to say: only the PNG this
// capture saved itself is ever rewritten. A file the capture did not write (a
// history picture, a user's JPEG opened by a link, a package) is never
// touched; the composed picture then becomes a new file in the screenshot
// folder when auto-save is on. A clipboard copy writes no file at all.
//
// Runs off the UI thread: it composes, encodes and writes files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "app/screenshot/bg_presets.hpp"
#include "app/settings/settings.hpp"
#include "core/stored_forms.hpp"

namespace orvel_render::shot_background {

// What the default look may do with files.
enum class LookFile : uint8_t {
  RewriteOwn,  // `saved_path` is the PNG this capture auto-saved: rewrite it
  NewFile,     // `saved_path` (if any) is someone else's: write a new file when auto-save is on
  NoFile,      // a clipboard copy: write nothing
};

// The parts of a captured shot the default look reads.
struct LookShot {
  std::vector<uint8_t> pixels;  // BGRA, width x height
  uint32_t width = 0;
  uint32_t height = 0;
  std::optional<std::filesystem::path> saved_path;
  orvel_core::ShotMode mode = orvel_core::ShotMode::Area;
};

// What became of the shot.
struct LookedShot {
  bool changed = false;  // false: the shot stays exactly as it came (no look, or the look failed)
  std::vector<uint8_t> pixels;
  uint32_t width = 0;
  uint32_t height = 0;
  // The picture is a new canvas: its capture rectangle becomes (0, 0, width,
  // height) and the cursor position no longer applies.
  bool new_canvas = false;
  // Only turned a quarter: the capture rectangle's sides swap.
  bool swapped_sides = false;
  std::optional<std::filesystem::path> saved_path;
  std::optional<std::string> error;  // what was logged when the look failed
};

// True when `look` changes nothing (an output size alone changes nothing).
bool look_is_empty(const orvel_app::shot_bg_preset::ShotBgLast& look);

// Applies `look` to `shot`. Never fails: a composition error leaves the shot
// unchanged (no transform, no watermark); a write error keeps the composed
// shot with its previous path.
LookedShot apply_look_to_shot(const LookShot& shot, const orvel_app::shot_bg_preset::ShotBgLast& look,
                              const orvel_app::settings::Settings& settings, LookFile file);

// The same with the opening look of the preset store (the default preset).
LookedShot apply_default_look(const LookShot& shot, const orvel_app::settings::Settings& settings,
                              LookFile file);

}  // namespace orvel_render::shot_background
