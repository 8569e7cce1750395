// Unsaved editor work and the end of the session: when the system asks the
// application to end (a logout, SIGTERM), every editor with unsaved edits
// writes its document as a package to the recovery folder, as part of the
// quit's saves; the next start offers those documents back (restore opens
// each in an editor, discard deletes them).
#pragma once

#include <filesystem>

namespace orvel_ui {
class AppState;
}

namespace orvel_ui::windows::shot_annotate {

// Writes the document of every open editor that has unsaved edits into
// `folder` (by default the recovery folder) off the UI thread; the quit
// waits for the writes as for any save.
void keep_unsaved_documents(AppState& app);
void keep_unsaved_documents_in(AppState& app, const std::filesystem::path& folder);

// Asks whether to restore the documents the recovery folder holds; nothing
// when it holds none. Closing the question keeps them for the next start.
void offer_recovered_documents(AppState& app);

}  // namespace orvel_ui::windows::shot_annotate
