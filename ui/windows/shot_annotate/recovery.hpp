// Unsaved editor work and the end of the session: when the system asks the
// application to end (a logout, SIGTERM), every editor with unsaved edits
// writes its document as a package to the recovery folder, as part of the
// quit's saves; the next start offers those documents back (restore opens
// each in an editor, discard deletes them).
#pragma once

#include <filesystem>
#include <vector>

namespace orvel_ui {
class AppState;
}

namespace orvel_ui::windows::shot_annotate {

// Writes the document of every open editor that has unsaved edits into the
// first of `folders` (by default the recovery folders) that takes it, off
// the UI thread; the quit waits for the writes as for any save.
void keep_unsaved_documents(AppState& app);
void keep_unsaved_documents_in(AppState& app, const std::vector<std::filesystem::path>& folders);

// Says how many documents the last session could not keep, and which
// recovery folder cannot be read; then asks whether to restore the
// documents the recovery folders hold (nothing when they hold none).
// Closing the question keeps them for the next start. A package document
// comes back as its own file, unsaved.
void offer_recovered_documents(AppState& app);

}  // namespace orvel_ui::windows::shot_annotate
