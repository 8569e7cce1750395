#include "base/module_path.hpp"

#include <algorithm>

namespace orvel_base {

bool lies_inside(const std::filesystem::path& path, const std::filesystem::path& tree) {
  if (!path.is_absolute() || !tree.is_absolute()) return false;
  const std::filesystem::path p = path.lexically_normal();
  std::filesystem::path t = tree.lexically_normal();
  // "/a/b/" and "/a/b" name one folder.
  if (!t.has_filename()) t = t.parent_path();
  auto pi = p.begin();
  for (auto ti = t.begin(); ti != t.end(); ++ti, ++pi) {
    if (pi == p.end() || *pi != *ti) return false;
  }
  return pi != p.end();
}

std::vector<std::filesystem::path> module_candidates(const std::filesystem::path& executable,
                                                     const std::filesystem::path& name,
                                                     const std::filesystem::path& built_at,
                                                     const std::filesystem::path& build_tree) {
  std::vector<std::filesystem::path> out;
  if (!executable.is_absolute() || name.empty() || name.has_parent_path()) return out;
  const std::filesystem::path dir = executable.lexically_normal().parent_path();
  out.push_back((dir.parent_path() / "lib" / name).lexically_normal());
  out.push_back(dir / name);
  if (built_at.is_absolute() && lies_inside(executable, build_tree) && lies_inside(built_at, build_tree) &&
      std::find(out.begin(), out.end(), built_at.lexically_normal()) == out.end())
    out.push_back(built_at.lexically_normal());
  return out;
}

}  // namespace orvel_base
