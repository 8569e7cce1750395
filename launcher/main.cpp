// Until the application shell exists, starting Glimara loads the settings
// through the real store, writes them back (so upgrades of older files reach
// the disk) and says where they live.
#include <cstdio>
#include <string>

#include "app/settings/settings.hpp"
#include "base/process.hpp"

int main() {
  orvel_base::ignore_broken_pipes();
  namespace settings = orvel_app::settings;
  const settings::Settings current = settings::Settings::load();
  if (auto saved = current.save(); !saved) {
    std::fprintf(stderr, "写入 settings.json 失败：%s\n", saved.error().text().c_str());
  }
  std::printf("%s\n", settings::settings_file().c_str());
  return 0;
}
