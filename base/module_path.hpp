// Where a module the program loads on first use may lie: only in the
// program's own folders, found from the running executable, never on the
// loader's search path or by a bare name.
#pragma once

#include <filesystem>
#include <vector>

namespace orvel_base {

// The places to look for the module file `name`, first match wins, each an
// absolute path: lib/ beside the program's bin/ (an installed tree), the
// program's own folder (a program moved with its module), and `built_at`
// (where the build put it) only while the program itself lies inside
// `build_tree`, the build it was built in (a test program that is not
// beside its module). None without a known program.
std::vector<std::filesystem::path> module_candidates(const std::filesystem::path& executable,
                                                     const std::filesystem::path& name,
                                                     const std::filesystem::path& built_at,
                                                     const std::filesystem::path& build_tree);

// Whether `path` lies inside the folder `tree` (both absolute, compared as
// written after normalising).
bool lies_inside(const std::filesystem::path& path, const std::filesystem::path& tree);

}  // namespace orvel_base
