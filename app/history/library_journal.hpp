// The history's journal, beside its index: the newest entries of a long
// history, and the fold that writes them into the index once captures pause.
// Internal to the history (library.cpp and library_journal.cpp).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/history/library.hpp"
#include "app/history/library_text.hpp"
#include "core/files.hpp"
#include "core/json.hpp"

namespace orvel_app::history::detail {

// The journal: the index it follows (its stamp) and the entries recorded
// since, newest first.
struct Journal {
  IndexStamp follows;
  std::vector<ShotEntry> entries;
};

std::filesystem::path journal_path(const std::filesystem::path& folder);
// Its text; illegal_byte_sequence for a path that is not UTF-8.
std::expected<std::string, std::error_code> journal_text(const Journal& journal);
// None for a journal that is not one (damaged, or of another form).
std::optional<Journal> parse_journal(std::string_view text);
// The journal beside the index; none for no journal or a damaged one.
std::optional<Journal> read_journal(const std::filesystem::path& folder,
                                    ScreenshotLibrary::FileMark* mark = nullptr);
// Whether `journal` holds the entries recorded on the index stamped `index`
// since it was written, and nothing of it.
bool follows(const Journal& journal, const IndexStamp& index);

// Folds `folder`'s journal into its index once nothing has changed it for
// the pause (ScreenshotLibrary::kJournalQuiet, or as set), or as soon as
// the fold's thread is free when `full`; a full journal's fold is not put
// off by the captures after it.
void schedule_journal_fold(const std::filesystem::path& folder, uint32_t retention_days, bool full = false);
void set_journal_fold_quiet(std::chrono::milliseconds quiet);

}  // namespace orvel_app::history::detail
