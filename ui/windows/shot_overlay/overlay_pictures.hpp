// The pictures the overlay's card shows, made from the shot: its thumbnail
// and the blurred backdrop under the buttons of a hovered card (the sizes
// and scaling of both are declared with the overlay, shot_overlay.hpp).
#pragma once

#include <QtGui/QImage>

#include "ui/windows/shot_record/pixels.hpp"

namespace orvel_ui::windows {

struct CapturedShot;

// A picture as an image of its own bytes, copied; null when it is empty.
QImage to_qimage(const Bgra& b);

// The thumbnail as an image over the shot's own (never-changed) pixels when
// it is just their top rows, which saves copying a whole screen on the UI
// thread; null when it needs scaling.
QImage thumb_over_shot(const CapturedShot& shot, bool retina_1x);

// An image that takes over the picture's bytes instead of copying them.
QImage adopt_qimage(Bgra b);

// The image's pixels as a picture (ARGB32 rows, copied).
Bgra bgra_of(const QImage& image);

}  // namespace orvel_ui::windows
