// Saving the editor's whole editable state as a shot package (".snip"),
// and the name rules of the save panel. The job runs off the UI thread on a
// snapshot that shares the pixel buffers.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/annotate/editor_model.hpp"
#include "app/settings/settings.hpp"

namespace orvel_app::annotate {

// The input of one package save.
struct PackageRequest {
  std::filesystem::path path;
  BaseImage base;  // without the image overlays: they are stored apart
  orvel_core::ShotMode mode = orvel_core::ShotMode::Display;
  SharedLayers layers;
  uint32_t step_start = 1;
  StepNumberFormat step_format = StepNumberFormat::Decimal;
  std::optional<BackgroundStyle> background;
  float radius = 0.0f;
  std::optional<orvel_core::OutSize> output_size;
  std::vector<CanvasCapture> captures;
  std::vector<ShotImageOverlay> overlays;
  bool compare_flash = false;
  uint32_t compare_flash_ms = 500;
  std::optional<ShotWatermark> watermark;
  ShotTransform transform;
  std::optional<Shot3d> shot3d;
  uint64_t created_at = 0;
  // Pixels per point the document was opened with (0: none); what the
  // package says when the base has no capture rectangle to tell it.
  double pixel_ratio = 0;
  settings::Settings settings;
  // The package file the document was opened from, when it was: a kept
  // document comes back as that document.
  std::optional<std::filesystem::path> origin;
};

PackageRequest take_package_request(const EditorModel& m, std::filesystem::path path,
                                    orvel_core::ShotMode mode, settings::Settings settings);

// A path that is not a package name gets the extension "snip" (added, or in
// place of another).
std::filesystem::path settle_package_path(const std::filesystem::path& path);

// The name the save panel proposes: the shot file's stem, else a fresh
// package name of the folder, with "snip".
std::string suggested_package_name(const std::optional<std::filesystem::path>& shot_path,
                                   const std::filesystem::path& folder);

struct PackageOutcome {
  std::optional<std::filesystem::path> path;  // the package written
  bool history_failed = false;                // written, but not entered in the history
  bool history_waiting = false;               // ...because another program holds it: listed later
  std::string error;                          // why nothing was written
  std::error_code io{};                       // the system's error behind it, when there is one
};

// Writes the package, then enters it in the history. A package that was
// written counts as saved even when the history cannot take it (logged).
PackageOutcome write_shot_package(const PackageRequest& r);

// ---- documents kept when the session ends ----------------------------------

// Where the editors' unsaved documents go when the application is told to
// end: "recovery" in the configuration folder.
std::filesystem::path recovery_folder();
// Every folder a kept document may go to, in the order they are tried: the
// recovery folder, then "recovery" in the program's state and data folders,
// for when the first refuses.
std::vector<std::filesystem::path> recovery_folders();

// What the end of a session kept.
struct KeepOutcome {
  size_t kept = 0;
  size_t lost = 0;  // no folder took them
};
// Writes the documents, smallest first (on a slow disk the quit's limit
// then cuts as few as it can), each into the first of `folders` that takes
// it. Before the first, a note says how many are to be kept and when, so
// the next start can tell how many never arrived even when the process is
// cut short or no folder takes them: the note prepared at the start,
// rewritten in place, else a new one in the first folder that takes it. It
// goes when all arrived.
KeepOutcome keep_documents(std::vector<PackageRequest> requests,
                           const std::vector<std::filesystem::path>& folders);

// What the next start finds in the recovery folders.
struct FoundDocuments {
  std::vector<std::filesystem::path> packages;       // oldest first
  size_t not_kept = 0;                               // announced by a note, never written
  std::optional<std::filesystem::path> note_folder;  // where the first such note lay
  std::vector<std::filesystem::path> unreadable;     // folders that exist but cannot be listed
};
FoundDocuments find_kept_documents(const std::vector<std::filesystem::path>& folders);
// Makes the note that keep_documents rewrites in place, in the first of
// `folders` that takes it, while the disk has room: at the end of a session
// on a full disk, or with every folder refusing new files, the count of what
// could not be kept still reaches the next start. A note already there is
// kept. Called at start-up, after the last session's notes were read.
void prepare_keeping_note(const std::vector<std::filesystem::path>& folders);
// Removes the notes of documents that were not kept, once that was said.
void forget_not_kept(const std::vector<std::filesystem::path>& folders);
// Writes the document as a package named by the time into `folder` (made
// when missing), readable by the owner only and never entered in the
// history. The path written, or none.
std::optional<std::filesystem::path> write_recovery_package(const PackageRequest& r,
                                                            const std::filesystem::path& folder);
// The package file a kept document was opened from, noted beside it
// ("<kept>.origin"); none for a document that had no package.
std::optional<std::filesystem::path> kept_origin(const std::filesystem::path& kept);
// Removes a kept package and its note.
void remove_kept(const std::filesystem::path& kept);

// ---- saves cut short ---------------------------------------------------------

// A package save under way, noted in `folder` (the recovery folder) for as
// long as this lives: a process killed in the middle of the save leaves the
// note, which names the package it was saving.
class SaveUnderWay {
 public:
  SaveUnderWay(const std::filesystem::path& target, const std::filesystem::path& folder);
  ~SaveUnderWay();
  SaveUnderWay(const SaveUnderWay&) = delete;
  SaveUnderWay& operator=(const SaveUnderWay&) = delete;

 private:
  std::filesystem::path note_;  // empty when the note could not be written
};
// At start-up: for every note a process that is gone left in `folders`, the
// whole package its save left in a temporary file beside the target is
// copied into the first folder as a kept document whose origin is that
// target, so the question of unsaved documents offers it; the temporary
// file stays where it is until the user has answered (remove_kept). A
// temporary file cut off in its writing is not offered. How many came in.
size_t adopt_cut_short_saves(const std::vector<std::filesystem::path>& folders);
// Removes the temporary file a kept document was taken from, if any.
void remove_cut_short_leftover(const std::filesystem::path& kept);

// A kept document about to be reopened as the package at `origin`: the
// editor that takes that package over opens it marked unsaved, so that its
// edits still count and Save writes the user's file. Main thread only.
void expect_restored_document(const std::filesystem::path& origin);
bool take_restored_document(const std::filesystem::path& origin);

}  // namespace orvel_app::annotate
