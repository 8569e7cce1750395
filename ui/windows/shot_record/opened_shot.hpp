// A shot read from disk for the annotate editor: a decoded image, or a shot
// package with its layers.
#pragma once

#include <QtGui/QImage>
#include <filesystem>
#include <memory>

#include "app/document/shot_package.hpp"
#include "core/stored_forms.hpp"

namespace orvel_ui::windows {

struct OpenedShot {
  std::filesystem::path path;
  QImage image;                                           // the decoded image (for a package: its base image)
  std::shared_ptr<orvel_app::LoadedShotPackage> package;  // set for a package
  orvel_core::ShotMode mode = orvel_core::ShotMode::Area;
  // The image's share of the windows budget, for its editor to hold (a
  // package carries its own).
  std::shared_ptr<const void> window_share;
};

}  // namespace orvel_ui::windows
