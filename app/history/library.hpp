// The history of saved screenshots: `.orvel-shots.json` in the screenshot
// folder lists every saved shot, newest first, and forgets entries older than
// the retention period or whose file is gone.
//
// A library is a value read from the file for one operation of its caller;
// every change is written back at once, through a temporary file. Changes
// are serialised, among threads and processes alike, and each one starts
// from the index as it is on disk when the index changed since it was read,
// so captures saved at the same moment all keep their entries. An index
// that fails to parse is copied to `.orvel-shots.json.bak` before the first
// write replaces it, so a damaged history can still be recovered by hand; one
// that cannot be read at all is moved there instead. A backup is never
// replaced: later ones are numbered (".orvel-shots.json.bak.2", ...).
//
// A process remembers of the index it last read or wrote when each entry
// was made and where it stands in the file (not the entries, which a long
// history would keep in memory for as long as the process runs): while the
// file is still that one, recording a shot writes its entry before the
// others' bytes as they stand (copied by the kernel), so a capture costs
// the same with a long history as with a short one. Such a record drops the
// expired entries and looks for gone files a few entries at a time, their
// paths read from the file; every other prune looks at them all. A long
// index is not rewritten for every shot (its sync to disk would grow with
// it), nor read: the newest entries are written to
// `.orvel-shots.json.journal` beside it, which names the index it follows.
// Once the captures pause for kJournalQuiet, or at once when the journal
// holds kJournalMost shots (and the index is known here, or the journal is
// four times that long), the index is written whole with them on a thread
// of the history's own (the fold), so a program that reads the index alone sees every
// shot; the captures meanwhile go on into the journal, which then follows
// the new index. Any other change writes the index whole with the journal
// and removes it. A reader that finds the index replaced while it read
// reads it again, so it never takes a journal for an index it did not
// read. A journal beside an index it does not follow (the index touched,
// copied back from a backup, moved to another disk) is never dropped: its
// entries are taken by their file's path, those the index lacks come in, and
// the next write puts them in the index.
//
// Another process may hold the history's lock for as long as it likes. A
// change waits for it kLockWait at most while the holder writes nothing;
// then it fails with device_or_resource_busy, and a new entry or an update
// is kept in this process instead: every library read here shows it, and it
// is written as soon as the lock comes free (a thread of its own waits for
// that) or with the next change that gets the lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "capture/capture_rect.hpp"
#include "core/stored_forms.hpp"

namespace orvel_app::history {

namespace detail {
struct IndexStamp;
}

// Field order is the key order of the file.
struct ShotEntry {
  std::filesystem::path path;
  uint64_t created_unix = 0;  // seconds since the Unix epoch when recorded
  uint32_t width = 0;
  uint32_t height = 0;
  orvel_core::ShotMode mode = orvel_core::ShotMode::Display;
  std::optional<orvel_capture::CaptureRect> capture_rect;
  bool baked = false;  // the file holds a composed image, not the raw capture

  friend bool operator==(const ShotEntry&, const ShotEntry&) = default;
};

using LibraryResult = std::expected<void, std::error_code>;

class ScreenshotLibrary {
 public:
  static constexpr const char* kIndexName = ".orvel-shots.json";
  static constexpr const char* kBackupName = ".orvel-shots.json.bak";
  static constexpr const char* kWaitingName = ".orvel-shots.json.waiting";
  static constexpr const char* kJournalName = ".orvel-shots.json.journal";
  // An index from this size on takes new entries in the journal; from this
  // many entries on the journal is folded at once, and it takes up to
  // kJournalSlack times as many while the fold has not got through.
  static constexpr uint64_t kJournalFromBytes = uint64_t{1} << 20;
  static constexpr size_t kJournalMost = 64;
  static constexpr size_t kJournalSlack = 16;
  // How long the journal stays after its last change before the index is
  // written whole with it.
  static constexpr std::chrono::milliseconds kJournalQuiet{3000};
  // A list from this length on (an index of some 4 MiB) is given back to the
  // system as soon as a capture or a fold is done with it.
  static constexpr size_t kLongList = 16384;
  // The longest wait for a lock whose holder writes nothing meanwhile.
  static constexpr std::chrono::seconds kLockWait{3};

  // The file's entries, unpruned. A missing, unreadable or invalid index
  // gives an empty list. The file is read when the entries are first used.
  static ScreenshotLibrary read(const std::filesystem::path& folder, uint32_t retention_days);
  // read, then prune.
  static ScreenshotLibrary open(const std::filesystem::path& folder, uint32_t retention_days);

  // Drops expired entries and entries whose file is gone; writes the index
  // only when something was dropped or waited for the lock (a write failure
  // is ignored). Never deletes image files.
  void prune();
  // prune, then all entries, newest first; a value read for this alone
  // hands its list over instead of copying it.
  std::vector<ShotEntry> list() &;
  std::vector<ShotEntry> list() &&;
  // Up to n unexpired entries whose file exists; changes nothing.
  std::vector<ShotEntry> list_head_existing(size_t n) const;
  // The newest entry whose file exists, after list().
  std::optional<ShotEntry> restore_latest();

  // prune, put `entry` first and write the index; device_or_resource_busy
  // when the entry has to wait for the lock (see above).
  LibraryResult record(ShotEntry entry);
  // Sets the size and baked flag of the first entry with `path` and forgets
  // its capture rectangle; writes nothing when no entry has that path. Waits
  // for a held lock as record does.
  LibraryResult update_entry(const std::filesystem::path& path, uint32_t width, uint32_t height, bool baked);
  // Removes the entries listed in `paths` and deletes their files; gives the
  // number of entries removed, or device_or_resource_busy while another
  // process holds the lock (nothing is removed then). Only files the history
  // itself lists are deleted, and only regular files inside the folder (a
  // symlink is never followed). Deletion failures are ignored.
  std::expected<size_t, std::error_code> delete_many(const std::vector<std::filesystem::path>& paths);
  // Deletes every listed file (same rules as delete_many) and empties the
  // index; nothing happens when the list is already empty.
  LibraryResult clear();
  // Writes the list as it stands here, whatever the file holds now. A path
  // that is not UTF-8 has no JSON form: the file is left as it is and
  // illegal_byte_sequence is returned.
  LibraryResult write_index();

  // Writes the changes of this process that waited for `folder`'s lock;
  // false while another process still holds it.
  static bool write_pending(const std::filesystem::path& folder, uint32_t retention_days);
  // Writes the index whole with the journal's entries and removes the
  // journal (or keeps in it the shots recorded meanwhile); false while
  // another process holds the lock. Runs by itself once the captures pause
  // or the journal is full; anyone may call it sooner.
  static bool fold_journal(const std::filesystem::path& folder, uint32_t retention_days);
  // The pause after which the journal is folded (kJournalQuiet), for the
  // process from now on.
  static void set_journal_quiet(std::chrono::milliseconds quiet);

  // Which version of the index file a library read: the read's error, or
  // the text's size and hash.
  struct FileMark {
    int error = 0;
    uint64_t size = 0;
    size_t hash = 0;
    friend bool operator==(const FileMark&, const FileMark&) = default;
  };

  const std::filesystem::path& folder() const { return folder_; }
  const std::vector<ShotEntry>& entries() const {
    ensure_loaded();
    return entries_;
  }
  uint32_t retention_days() const { return retention_days_; }
  std::filesystem::path index_path() const { return folder_ / kIndexName; }

 private:
  // The oldest created_unix still kept, for the current time.
  uint64_t cutoff() const;
  // Reads the index into the list (see read).
  void load() const;
  // load, unless the list was read already.
  void ensure_loaded() const;
  // Takes the text of the index (or the failure to read it) as the list,
  // then what waits beside it (take_beside).
  void take(const std::expected<std::string, std::error_code>& text) const;
  // The index's own entries only.
  void take_index(const std::expected<std::string, std::error_code>& text) const;
  // The journal's entries, those another run left waiting and this
  // process's changes waiting for the lock.
  void take_beside(const detail::IndexStamp& index) const;
  // Puts the entries of the journal first when it follows the index read,
  // stamped `index`; takes them by path otherwise.
  void take_journal(const detail::IndexStamp& index) const;
  // Reads the index again when it changed since this library read it, and
  // takes in the changes that wait for the lock. Called with it held.
  void catch_up();
  // Takes in the changes waiting for the lock that this list has not seen.
  void apply_pending() const;
  // Takes in the entries another run left waiting, and removes their file
  // once they are written.
  void take_waiting() const;
  // Records `entry` in the index this process knows, without reading it,
  // when the file is still that index and nothing waits; none when it is
  // not so (the whole index is read then). Called with the lock held.
  std::optional<LibraryResult> record_known(ShotEntry& entry);
  void drop_waiting_file();
  // Drops expired entries and those whose file is gone; whether any went.
  bool drop_gone();
  // write_index with the history lock held.
  LibraryResult write_locked();
  // Forgets the list (it is read again at the next use) and gives its
  // memory back to the system.
  void release_list();
  // Removes `path` when it is a regular file (not a symlink) inside the folder.
  void delete_owned_file(const std::filesystem::path& path) const;

  std::filesystem::path folder_;
  uint32_t retention_days_ = 0;
  // The list is read at its first use (mutable for that only).
  mutable bool loaded_ = false;
  mutable std::vector<ShotEntry> entries_;  // newest first
  // The index on disk could not be read as a history; it is backed up before
  // the first write replaces it.
  mutable bool needs_backup_ = false;
  // The version of the index the list was read from or last written as.
  mutable FileMark mark_;
  // The last change waiting for the lock that the list holds, and whether
  // any it holds is not written yet.
  mutable uint64_t pending_through_ = 0;
  mutable bool pending_unwritten_ = false;
  // The version of the waiting entries' file taken in, if any.
  mutable std::optional<FileMark> waiting_mark_;
  // The version of the journal read (a missing one is its read's error).
  mutable FileMark journal_mark_;
};

// The text of the index for `entries`; illegal_byte_sequence when a path is
// not UTF-8.
std::expected<std::string, std::error_code> serialize_shot_index(const std::vector<ShotEntry>& entries);
// The entries of an index text; an error for anything the format refuses.
orvel_core::json::Result<std::vector<ShotEntry>> parse_shot_index(std::string_view text);

}  // namespace orvel_app::history
