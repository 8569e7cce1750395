#include "base/module_path.hpp"

namespace orvel_base {

std::vector<std::filesystem::path> module_candidates(const std::filesystem::path& executable,
                                                     const std::filesystem::path& name,
                                                     const std::filesystem::path& built_at) {
  std::vector<std::filesystem::path> out;
  if (!executable.empty()) {
    const std::filesystem::path dir = executable.parent_path();
    out.push_back((dir.parent_path() / "lib" / name).lexically_normal());
    out.push_back(dir / name);
  }
  out.push_back(built_at);
  out.push_back(name);
  return out;
}

}  // namespace orvel_base
