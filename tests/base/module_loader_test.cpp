// The module loader against small modules of its own: the right one loads
// and is called through its typed table; one from another build, one of
// another size, one without a table and a file that is no module are each
// refused with a reason, and nothing of them stays loaded.
#include "base/module_loader.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/modules/test_table.hpp"

namespace {

namespace fs = std::filesystem;
using orvel_base::ModuleInfo;
using orvel_base::ModuleLoader;

fs::path module_file(const std::string& kind) {
  return fs::path(GLIMARA_TEST_MODULE_DIR) / ("libglimara_test_module_" + kind + ".so");
}

ModuleInfo info() {
  return {.file = "libglimara_test_module_good.so",
          .entry = "glimara_test_table",
          .abi = orvel_test_module::kAbi,
          .size = sizeof(orvel_test_module::Table),
          .built_at = module_file("good"),
          // The test program lies beside its modules, in the build.
          .build_tree = GLIMARA_TEST_MODULE_DIR,
          .features = "the loader's test features are"};
}

bool still_loaded(const fs::path& path) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  dlclose(handle);
  return true;
}

TEST(ModuleLoader, TheRightModuleLoadsAndIsCalledThroughItsTypedTable) {
  orvel_base::LoadedModule l = orvel_base::load_module(module_file("good"), info());
  ASSERT_NE(l.table, nullptr) << l.error;
  EXPECT_EQ(l.error, "");
  const auto* table = static_cast<const orvel_test_module::Table*>(l.table);
  EXPECT_EQ(table->add(2, 3), 5);
  EXPECT_STREQ(table->name(), "good");
  dlclose(l.handle);
}

TEST(ModuleLoader, AWrongFileIsRefusedWithItsReasonAndLeftUnloaded) {
  const fs::path text = fs::path(testing::TempDir()) / "glimara-not-a-module.so";
  std::ofstream(text) << "not a shared object\n";
  struct Case {
    fs::path path;
    std::string says;
  };
  const std::vector<Case> cases = {
      {module_file("old"), "is from another build of Glimara"},
      {module_file("short"), "is from another build of Glimara"},
      {module_file("none"), "is not the module (no glimara_test_table)"},
      {"/nonexistent/libglimara_test_module_good.so", "/nonexistent/libglimara_test_module_good.so"},
      {text, text.string()},
  };
  for (const Case& c : cases) {
    const orvel_base::LoadedModule l = orvel_base::load_module(c.path, info());
    EXPECT_EQ(l.table, nullptr) << c.path;
    EXPECT_EQ(l.handle, nullptr) << c.path;
    EXPECT_NE(l.error.find(c.says), std::string::npos) << c.path << ": " << l.error;
    EXPECT_FALSE(still_loaded(c.path)) << c.path;
  }
  fs::remove(text);
}

TEST(ModuleLoader, AHeldModuleStaysUntilItsLastHoldEnds) {
  ModuleLoader loader(info());
  EXPECT_TRUE(loader.available());
  {
    ModuleLoader::Hold a = loader.hold();
    ASSERT_TRUE(a) << loader.error();
    ModuleLoader::Hold b = std::move(a);
    EXPECT_FALSE(a);
    EXPECT_EQ(loader.holders(), 1);
    EXPECT_FALSE(loader.unload_if_unheld());
    EXPECT_EQ(static_cast<const orvel_test_module::Table*>(b.table())->add(20, 22), 42);
  }
  EXPECT_EQ(loader.holders(), 0);
  bool ran_before = false;
  EXPECT_TRUE(loader.unload_if_unheld([&](const void* table) {
    ran_before = static_cast<const orvel_test_module::Table*>(table)->add(1, 1) == 2;
  }));
  EXPECT_TRUE(ran_before);
  EXPECT_FALSE(loader.loaded());
  // The next hold loads it again.
  ModuleLoader::Hold again = loader.hold();
  EXPECT_TRUE(again);
}

TEST(ModuleLoader, AModuleThatCannotLoadGivesEmptyHoldsAndItsReason) {
  ModuleLoader loader(info());
  loader.use_for_tests(module_file("old"));
  EXPECT_FALSE(loader.hold());
  EXPECT_FALSE(loader.available());
  EXPECT_NE(loader.error().find("is from another build"), std::string::npos) << loader.error();
  EXPECT_EQ(loader.holders(), 0);
}

}  // namespace
