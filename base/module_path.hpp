// Where a module the program loads on first use may lie.
#pragma once

#include <filesystem>
#include <vector>

namespace orvel_base {

// The places to look for the module file `name`, first match wins: lib/
// beside the program's bin/ (an installed tree), the program's own folder (a
// program moved with its module), `built_at` (where the build put it, for a
// test program that is not beside its module), then `name` alone for the
// loader's own search.
std::vector<std::filesystem::path> module_candidates(const std::filesystem::path& executable,
                                                     const std::filesystem::path& name,
                                                     const std::filesystem::path& built_at);

}  // namespace orvel_base
