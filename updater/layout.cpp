#include "updater/layout.hpp"

#include <array>
#include <fstream>
#include <sstream>

#include "core/folders.hpp"
#include "core/json.hpp"

namespace orvel_updater::layout {

namespace fs = std::filesystem;
namespace json = orvel_core::json;

fs::path installs_root() {
  const fs::path data = orvel_core::folders::data_home();
  return data.empty() ? fs::path() : data / "Glimara";
}

std::string tree_name(std::string_view version) { return std::string(kTreePrefix) + std::string(version); }

std::optional<fs::path> tree_of_executable(const fs::path& executable) {
  const fs::path bin = executable.parent_path();
  if (bin.filename() != "bin") return std::nullopt;
  const fs::path tree = bin.parent_path();
  const std::string name = tree.filename().string();
  if (name.size() <= kTreePrefix.size() || !name.starts_with(kTreePrefix)) return std::nullopt;
  return tree;
}

std::optional<fs::path> through_current(const fs::path& executable, std::string_view program) {
  const auto tree = tree_of_executable(executable);
  if (!tree) return std::nullopt;
  const fs::path link = tree->parent_path() / kCurrentLink;
  std::error_code ec;
  const fs::path target = fs::read_symlink(link, ec);
  if (ec || !target.string().starts_with(kTreePrefix)) return std::nullopt;
  const fs::path chosen = link / "bin" / program;
  if (!fs::is_regular_file(chosen, ec)) return std::nullopt;
  return chosen;
}

std::optional<Release> read_release(const fs::path& tree) {
  std::ifstream in(tree / kReleaseFile, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (text.str().size() > 65536) return std::nullopt;
  const auto value = json::parse(text.str());
  if (!value) return std::nullopt;
  static constexpr std::array<std::string_view, 4> kFields = {"app", "version", "build", "feed"};
  const auto r = json::RecordReader::open(*value, kFields, "struct Release");
  if (!r) return std::nullopt;
  const json::Value* app = r->get("app");
  const json::Value* version = r->get("version");
  const json::Value* build = r->get("build");
  if (!app || !version || !build) return std::nullopt;
  auto a = json::read_string(*app);
  auto v = json::read_string(*version);
  auto b = json::read_u64(*build);
  if (!a || !v || !b) return std::nullopt;
  std::string feed;
  if (const json::Value* f = r->get("feed"); f && !f->is_null()) {
    auto text = json::read_string(*f);
    if (!text) return std::nullopt;
    feed = std::move(*text);
  }
  return Release{std::move(*a), std::move(*v), *b, std::move(feed)};
}

std::string release_json(const Release& r) {
  json::Writer w;
  w.begin_object();
  w.key("app");
  w.string(r.app);
  w.key("version");
  w.string(r.version);
  w.key("build");
  w.u64(r.build);
  if (!r.feed.empty()) {
    w.key("feed");
    w.string(r.feed);
  }
  w.end_object();
  return w.take();
}

std::optional<std::string> release_feed(const fs::path& executable) {
  const auto tree = tree_of_executable(executable);
  if (!tree) return std::nullopt;
  auto release = read_release(*tree);
  if (!release || release->feed.empty()) return std::nullopt;
  return std::move(release->feed);
}

std::optional<std::string> release_feed() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return release_feed(self);
}

std::optional<std::string> effective_feed(const std::optional<std::string>& update_url) {
  if (update_url) return update_url;
  return release_feed();
}

}  // namespace orvel_updater::layout
