// Walking and emptying folders through descriptors opened without following
// links, for the deletes that a recording bundle goes through (discard,
// delete, empty but the title).
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "capture/contract.hpp"

namespace orvel_app::folder_tree {

// The names in the open folder `dir_fd`, "." and ".." left out.
std::expected<std::vector<std::string>, orvel_capture::IoError> list_names(int dir_fd);

// Removes every entry of the open folder `dir_fd` but `keep` (empty keeps
// nothing). A link inside is removed itself, never followed, and a folder
// swapped for a link meanwhile fails to open; an entry that disappears on its
// own meanwhile is not an error.
std::expected<void, orvel_capture::IoError> remove_entries(int dir_fd, std::string_view keep = {});

}  // namespace orvel_app::folder_tree
