// Share and Pin. Share writes the composed PNG into the private temporary
// folder and offers it in a small menu: open it with the default
// application (the desktop portal's OpenURI.OpenFile, else xdg-open with
// the path as its one argument), copy its URI (text/uri-list and plain
// text), or show it in the file manager. Pin opens the composed image as a
// pinned shot and closes the editor.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QPoint>
#include <filesystem>

#include "app/annotate/output.hpp"
#include "ui/windows/shot_record/captured_shot.hpp"

class QMenu;

namespace orvel_ui::windows {
class ShotAnnotateView;
}

namespace orvel_ui::windows::shot_annotate {

// The file menu's Share: ignored while an output runs; the file is written
// once every mosaic's words are hidden (when_hiding_settled), and the share
// menu opens then, "shot-share-failed" when it cannot be.
void share_image(ShotAnnotateView& view);
// Opens the share menu for a written file (path and URI as the file
// system's bytes) at `at` (global px). The menu's id is "shot-share-menu".
QMenu* open_share_menu(ShotAnnotateView& view, const QByteArray& path, const QByteArray& uri, QPoint at);

// The menu's three commands.
void open_with_default_app(const QByteArray& path);
void copy_file_uri(const QByteArray& uri);
void reveal_file(const QByteArray& path);

// The top bar's pin button: the composed image as a pinned shot, made once
// every mosaic's words are hidden, then the editor closes. Ignored while an
// output runs.
void pin_image(ShotAnnotateView& view);
// The pinned shot for the composed image C of the snapshot's base B: C's
// pixels, a capture rectangle at B's origin sized C / B's pixel ratio.
CapturedShot pinned_shot(const orvel_app::annotate::ComposedImage& composed,
                         const orvel_app::annotate::BaseImage& base, ShotMode mode);

}  // namespace orvel_ui::windows::shot_annotate
