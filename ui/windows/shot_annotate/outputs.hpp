// The editor's outputs as the window starts them: Copy, the copy made on
// closing and when the editor goes away, and the shared start and end of
// every output (pending edits ended, busy flag, snapshot, background job,
// result on the UI thread). The file menu, its chords and the close
// question build on these (file_menu.hpp); nothing here reaches back.
//
// A copy outlives its editor: the job holds the snapshot, the delivery is
// received by the application, and the editor is updated only while it
// still exists.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "app/annotate/output.hpp"
#include "ui/windows/look_functions.hpp"

namespace orvel_ui::windows {
class ShotAnnotateView;
}

namespace orvel_ui::windows::shot_annotate {

using windows::look_functions;

// Ends what is still being typed (text layer, watermark field, step label,
// output size field) so the output sees it.
void end_pending_edits(ShotAnnotateView& view);

// The common start of an output: false while another runs; else pending
// edits ended, busy set, and the snapshot taken.
std::optional<orvel_app::annotate::OutputSnapshot> begin_output(ShotAnnotateView& view);
// The common end, on the UI thread: busy cleared, the status set to
// `status` (none keeps it), the editor notified.
void finish_output(ShotAnnotateView& view, std::optional<QString> status);

// Runs `output` once every mosaic still growing to the words it touches has
// settled: at once when none is, else when the last one is in place. While
// it waits the editor says that it is hiding words and Escape cancels the
// output; past the time limit the touched lines are hidden whole (on the
// canvas too) and `output` runs with `whole_lines` set, so that it says so.
// The UI thread never waits. A second output asked for while one waits is
// ignored.
void when_hiding_settled(ShotAnnotateView& view, std::function<void(bool whole_lines)> output);
// Cancels the output waiting for the hiding; false when none waits.
bool cancel_hiding_wait(ShotAnnotateView& view);
// Whether an output waits for the hiding.
bool hiding_wait_pending(const ShotAnnotateView& view);
// The time limit of that wait (tests shorten it).
void set_hiding_wait_limit(std::chrono::milliseconds limit);

// Copy: the composed image as one PNG on the clipboard, "shot-copied" (or,
// with the touched lines hidden whole, "shot-copied-lines") or
// "shot-failed", once the hiding has settled. Ignored while an output runs.
void copy_image(ShotAnnotateView& view);
// The file menu's Close and Ctrl+W: hides the editor, copies first when the
// setting asks and there is something to copy, and closes it.
void close_with_auto_copy(ShotAnnotateView& view);
// The release hook's copy, from the editor's destructor: copies when the
// close path has not decided and there is something to copy.
void release_copy(ShotAnnotateView& view);

// Writes the PNG to the clipboard (one image/png item).
void put_output_on_clipboard(const std::string& png);

}  // namespace orvel_ui::windows::shot_annotate
