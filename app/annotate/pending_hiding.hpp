// The editor's side of a mosaic's growth to the words it touches
// (app/redaction/hiding_growth.hpp): the box the hand drew is committed at
// the release and shows at once; the words are read on a thread of the
// growth's own and the grown layers put in its place on the UI thread. An
// output waits for them without the UI thread waiting: it starts once the
// hiding has settled (`on_hiding_settled`), or, past its time limit, once
// the lines the boxes touch are hidden whole.
#pragma once

#include <memory>

#include "app/annotate/editor_model.hpp"
#include "app/redaction/hiding_growth.hpp"

namespace orvel_app::annotate {

// Starts the growth of the mosaic layer at `index` of the document, just
// committed from the box the hand drew. With the editor's `post_to_ui`
// hook the words are read on the growth's own thread and the grown layers
// installed on the UI thread; without it (headless use) at once.
void start_hiding_growth(EditorModel& m, size_t index);

// Puts the grown layers in place of the drawn one (no undo entry: the
// release's entry holds the list before the drag). A drawn layer restyled
// or moved in the meantime keeps its new style and place: the growth is
// laid on it as it is now. When the layer is gone (undone, deleted) the
// growth is kept aside, and laid on it again should a redo bring it back.
// The editor's `on_hiding_settled` hook runs once no growth is pending.
void install_hiding_growth(EditorModel& m, const std::shared_ptr<redaction::HidingGrowth>& growth);

// Lays the growths kept aside on their layers where the document holds
// them again (after an undo or a redo).
void reapply_hiding_growths(EditorModel& m);

// Whether a growth has still to be installed.
bool hiding_growth_pending(const EditorModel& m);

// Settles every growth still pending from the ink alone: each drawn layer
// becomes the whole extent of the lines it touches. The growths end (a
// recogniser answering later changes nothing). Returns how many there were.
size_t settle_hiding_by_lines(EditorModel& m);

// The document's layers as an output shows them. An output is taken once
// no growth is pending; one taken while a growth is still pending (the
// editor going away) gets the whole lines its boxes touch.
SharedLayers settled_layers(const EditorModel& m);

}  // namespace orvel_app::annotate
