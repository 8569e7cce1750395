// Loads the loader's good test module as the application loads its own
// modules, from the folders of wherever this program runs, and says what it
// got: "loaded <name>" or "unavailable: <why>" (the loader's own lines go to
// standard error).
#include <cstdio>

#include "base/module_loader.hpp"
#include "base/modules/test_table.hpp"

int main() {
  orvel_base::ModuleLoader loader({.file = "libglimara_test_module_good.so",
                                   .entry = "glimara_test_table",
                                   .abi = orvel_test_module::kAbi,
                                   .size = sizeof(orvel_test_module::Table),
                                   .built_at = GLIMARA_TEST_MODULE_BUILT,
                                   .build_tree = GLIMARA_TEST_BUILD_TREE,
                                   .features = "the probe's features are"});
  const orvel_base::ModuleLoader::Hold hold = loader.hold();
  if (!hold) {
    std::printf("unavailable: %s\n", loader.error().c_str());
    return 0;
  }
  const auto* table = static_cast<const orvel_test_module::Table*>(hold.table());
  std::printf("loaded %s\n", table->name());
  return 0;
}
